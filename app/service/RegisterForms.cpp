/*
 * Tells the form registry how to build each service window, keyed by class name. Twin windows
 * share a factory function and differ in the descriptor or result kind their lambda carries; the
 * others have a lambda without a capture. The loops build no window themselves: one comes into
 * being when its factory is called.
 */
#include "app/service/AutoPlanning.h"
#include "app/service/IndividualGradePlanning.h"
#include "app/service/IndividualPlanning.h"
#include "app/service/IndividualScrapping.h"
#include "app/service/Reports.h"
#include "app/service/ResultCorrection.h"
#include "app/service/ResultDeletion.h"
#include "app/service/ResultEntry.h"
#include "app/service/ResultFilters.h"
#include "app/service/ResultKinds.h"
#include "app/service/ResultViews.h"
#include "app/service/ScrapAutomatic.h"
#include "app/service/ScrapLog.h"
#include "app/service/ScrapUndoDelete.h"
#include "app/service/ServiceForms.h"
#include "app/shell/FormRegistry.h"

namespace tvl::app::service {

void RegisterServiceWindows() {
  // desc is captured by value, because the loop variable is gone when the factory runs. Only the
  // pointer is copied, so the descriptor has to stay alive as long as the factory may be called,
  // as a function's static object does.
  for (const TAutoPlanDesc* desc : {&InspectionPlanDesc(), &MaintenancePlanDesc()})
    Forms().SetFactory(desc->ClassName,
                       [desc]() -> tvl::ui::TForm& { return MakeAutoPlanForm(*desc); });
  // Recording, correcting and deleting results.
  for (const TResultKind* kind : {&InspectionResults(), &MaintenanceResults()}) {
    // Five windows for each of the two kinds make ten keys, and each key has to stand for one
    // window.
    Forms().SetFactory(kind->EntryClass,
                       [kind]() -> tvl::ui::TForm& { return MakeResultEntryForm(*kind); });
    Forms().SetFactory(kind->ModifyClass,
                       [kind]() -> tvl::ui::TForm& { return MakeResultModifyForm(*kind); });
    Forms().SetFactory(kind->NumberClass,
                       [kind]() -> tvl::ui::TForm& { return MakeResultNumberForm(*kind); });
    Forms().SetFactory(kind->DateClass,
                       [kind]() -> tvl::ui::TForm& { return MakeResultDateForm(*kind); });
    Forms().SetFactory(kind->DeleteClass,
                       [kind]() -> tvl::ui::TForm& { return MakeResultDeleteForm(*kind); });
  }
  // Individual and grade planning.
  for (const TIndividualPlanDesc* desc :
       {&InspectionIndividualDesc(), &MaintenanceIndividualDesc()})
    Forms().SetFactory(desc->ClassName,
                       [desc]() -> tvl::ui::TForm& { return MakeIndividualPlanForm(*desc); });
  // The key has the leading T, while the window itself is constructed as Form115; a lookup in the
  // registry goes by the key.
  Forms().SetFactory(u"TForm115", []() -> tvl::ui::TForm& { return MakeGradePlanForm(); });
  // Scrapping.
  Forms().SetFactory(u"TForm137", []() -> tvl::ui::TForm& { return MakeAutoScrapForm(); });
  Forms().SetFactory(u"TForm138", []() -> tvl::ui::TForm& { return MakeIndividualScrapForm(); });
  // Both batch windows come from one form factory, told apart by the descriptor alone.
  for (const TScrapBatchDesc* desc : {&ScrapUndoDesc(), &ScrapDeleteDesc()})
    Forms().SetFactory(desc->ClassName,
                       [desc]() -> tvl::ui::TForm& { return MakeScrapBatchForm(*desc); });
  // Result views, searches and filters, the scrapping log and the reports.
  for (const TResultKind* kind : {&InspectionResults(), &MaintenanceResults()}) {
    // names is read only while registering; the lambdas keep kind, from which each view is made.
    const TResultViewNames& names = ResultViewNames(*kind);
    Forms().SetFactory(names.Record,
                       [kind]() -> tvl::ui::TForm& { return MakeResultRecordView(*kind); });
    Forms().SetFactory(names.Grid,
                       [kind]() -> tvl::ui::TForm& { return MakeResultGridView(*kind); });
    Forms().SetFactory(names.Search,
                       [kind]() -> tvl::ui::TForm& { return MakeResultSearch(*kind); });
    Forms().SetFactory(names.Filter,
                       [kind]() -> tvl::ui::TForm& { return MakeResultFilter(*kind); });
  }
  Forms().SetFactory(u"TForm144", []() -> tvl::ui::TForm& { return MakeScrapLogForm(); });
  Forms().SetFactory(u"TForm145", []() -> tvl::ui::TForm& { return MakeScrapLogFilter(); });
  RegisterServiceReports();
}

}  // namespace tvl::app::service
