#include "app/service/AutoPlanning.h"
#include "app/service/ResultEntry.h"
#include "app/service/ResultKinds.h"
#include "app/service/ServiceForms.h"
#include "app/shell/FormRegistry.h"

namespace tvl::app::service {

void RegisterServiceWindows() {
  for (const TAutoPlanDesc* desc : {&InspectionPlanDesc(), &MaintenancePlanDesc()})
    Forms().SetFactory(desc->ClassName,
                       [desc]() -> tvl::ui::TForm& { return MakeAutoPlanForm(*desc); });
  // Recording, correcting and deleting results.
  for (const TResultKind* kind : {&InspectionResults(), &MaintenanceResults()})
    Forms().SetFactory(kind->EntryClass,
                       [kind]() -> tvl::ui::TForm& { return MakeResultEntryForm(*kind); });
}

}  // namespace tvl::app::service
