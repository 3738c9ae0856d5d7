#include "app/service/AutoPlanning.h"
#include "app/service/IndividualGradePlanning.h"
#include "app/service/IndividualPlanning.h"
#include "app/service/IndividualScrapping.h"
#include "app/service/ScrapAutomatic.h"
#include "app/service/ScrapUndoDelete.h"
#include "app/service/ServiceForms.h"
#include "app/shell/FormRegistry.h"

namespace tvl::app::service {

void RegisterServiceWindows() {
  for (const TAutoPlanDesc* desc : {&InspectionPlanDesc(), &MaintenancePlanDesc()})
    Forms().SetFactory(desc->ClassName,
                       [desc]() -> tvl::ui::TForm& { return MakeAutoPlanForm(*desc); });
  Forms().SetFactory(u"TForm115", []() -> tvl::ui::TForm& { return MakeGradePlanForm(); });
  // Scrapping.
  Forms().SetFactory(u"TForm137", []() -> tvl::ui::TForm& { return MakeAutoScrapForm(); });
  for (const TScrapBatchDesc* desc : {&ScrapUndoDesc(), &ScrapDeleteDesc()})
    Forms().SetFactory(desc->ClassName,
                       [desc]() -> tvl::ui::TForm& { return MakeScrapBatchForm(*desc); });
  Forms().SetFactory(u"TForm138", []() -> tvl::ui::TForm& { return MakeIndividualScrapForm(); });
  for (const TIndividualPlanDesc* desc :
       {&InspectionIndividualDesc(), &MaintenanceIndividualDesc()})
    Forms().SetFactory(desc->ClassName,
                       [desc]() -> tvl::ui::TForm& { return MakeIndividualPlanForm(*desc); });
}

}  // namespace tvl::app::service
