// Tervalin: the register of electric motors, started in its working
// directory, which it opens as its database.
#include "app/motors/MotorDelete.h"
#include "app/motors/MotorEntry.h"
#include "app/motors/MotorExport.h"
#include "app/motors/MotorViews.h"
#include "app/motors/ScannerForm.h"
#include "app/partners/BrowseWindows.h"
#include "app/partners/InvoiceForms.h"
#include "app/partners/PartnerExport.h"
#include "app/partners/PartnerForms.h"
#include "app/service/ServiceForms.h"
#include "app/shell/Startup.h"
#include "app/statistics/StatisticsForms.h"

int main(int argc, char** argv) {
  tvl::app::TStartupHooks hooks;
  // The windows written so far take their places in the registry.
  hooks.Created = [](tvl::app::TForm1&, tvl::app::TDataModule2&) {
    tvl::app::partners::RegisterPartnerWindows();
    // Invoice entry, modification, item links and deletion.
    tvl::app::partners::RegisterInvoiceWindows();
    tvl::app::RegisterMotorForms();
    // Motor modification, renumbering and deletion.
    tvl::app::RegisterMotorChangeForms();
    // Motor overview, filter, grid, searches and sort order.
    tvl::app::RegisterMotorViewForms();
    tvl::app::statistics::RegisterStatisticsWindows();
    // Inspections, maintenance and scrapping.
    tvl::app::service::RegisterServiceWindows();
    // The scanner window with its image effects.
    tvl::app::RegisterScannerForm();
    // The export windows.
    tvl::app::RegisterMotorExport();
    tvl::app::partners::RegisterExportWindows();
    // Invoice view and reports; partner and invoice filters, grids, searches.
    tvl::app::partners::RegisterBrowseWindows();
  };
  return tvl::app::RunProgram(argc, argv, hooks);
}
