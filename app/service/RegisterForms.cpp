#include "app/service/AutoPlanning.h"
#include "app/service/ServiceForms.h"
#include "app/shell/FormRegistry.h"

namespace tvl::app::service {

void RegisterServiceWindows() {
  for (const TAutoPlanDesc* desc : {&InspectionPlanDesc(), &MaintenancePlanDesc()})
    Forms().SetFactory(desc->ClassName,
                       [desc]() -> tvl::ui::TForm& { return MakeAutoPlanForm(*desc); });
}

}  // namespace tvl::app::service
