/*
 * Ties window names to factories and then registers the motor lists; no window is created here.
 * Callers open a window by name alone, as the top bar does with TForm59, so this has to run before
 * the first such request.
 */
#include "app/motors/MotorViews.h"

#include "app/motors/MotorFilter.h"
#include "app/motors/MotorGrid.h"
#include "app/motors/MotorOverview.h"
#include "app/motors/MotorSearch.h"
#include "app/motors/MotorSheets.h"
#include "app/shell/FormRegistry.h"

namespace tvl::app {

using tvl::ui::Application;
using tvl::ui::TForm;

void RegisterMotorViewForms() {
  Forms().SetFactory(u"TForm59", []() -> TForm& { return Application().CreateForm<TForm59>(); });
  Forms().SetFactory(u"TForm74", []() -> TForm& { return Application().CreateForm<TForm74>(); });
  Forms().SetFactory(u"TForm111", []() -> TForm& { return Application().CreateForm<TForm111>(); });
  Forms().SetFactory(u"TForm73", []() -> TForm& { return Application().CreateForm<TForm73>(); });
  Forms().SetFactory(u"TForm158", []() -> TForm& { return Application().CreateForm<TForm158>(); });
  Forms().SetFactory(u"TForm152", []() -> TForm& { return Application().CreateForm<TForm152>(); });
  RegisterMotorLists();
}

}  // namespace tvl::app
