// The program's windows, each taking its place in the registry
// (shell/FormRegistry.h); for the program and for tests that walk the whole
// program. Needs every application library linked.
#pragma once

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
#include "app/statistics/StatisticsForms.h"

namespace tvl::app {

inline void RegisterProgramWindows() {
  partners::RegisterPartnerWindows();
  // Invoice entry, modification, item links and deletion.
  partners::RegisterInvoiceWindows();
  RegisterMotorForms();
  // Motor modification, renumbering and deletion.
  RegisterMotorChangeForms();
  // Motor overview, filter, grid, searches and sort order.
  RegisterMotorViewForms();
  statistics::RegisterStatisticsWindows();
  // Inspections, maintenance and scrapping.
  service::RegisterServiceWindows();
  // The scanner window with its image effects.
  RegisterScannerForm();
  // The export windows.
  RegisterMotorExport();
  partners::RegisterExportWindows();
  // Invoice view and reports; partner and invoice filters, grids, searches.
  partners::RegisterBrowseWindows();
}

}  // namespace tvl::app
