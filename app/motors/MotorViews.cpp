#include "app/motors/MotorViews.h"

#include "app/motors/MotorFilter.h"
#include "app/shell/FormRegistry.h"

namespace tvl::app {

using tvl::ui::Application;
using tvl::ui::TForm;

void RegisterMotorViewForms() {
  Forms().SetFactory(u"TForm59", []() -> TForm& { return Application().CreateForm<TForm59>(); });
}

}  // namespace tvl::app
