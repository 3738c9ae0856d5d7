// Tervalin: the register of electric motors, started in its working
// directory, which it opens as its database.
#include "app/motors/MotorDelete.h"
#include "app/motors/MotorEntry.h"
#include "app/partners/PartnerForms.h"
#include "app/service/ServiceForms.h"
#include "app/shell/Startup.h"
#include "app/statistics/StatisticsForms.h"

int main(int argc, char** argv) {
  tvl::app::TStartupHooks hooks;
  // The windows written so far take their places in the registry.
  hooks.Created = [](tvl::app::TForm1&, tvl::app::TDataModule2&) {
    tvl::app::partners::RegisterPartnerWindows();
    tvl::app::RegisterMotorForms();
    tvl::app::RegisterMotorChangeForms();
    tvl::app::statistics::RegisterStatisticsWindows();
    // Inspections, maintenance and scrapping.
    tvl::app::service::RegisterServiceWindows();
  };
  return tvl::app::RunProgram(argc, argv, hooks);
}
