// The motor register's reports, one layout family: the one-motor data
// sheets Sheet75 .. Sheet82 (no 80), printed from a copy of the current
// motor, and the lists List104 .. List110 of the motors tbl_Motor
// presents. A sheet and its list share their bands; the stator and rotor
// ones print the coils of each motor in a sub-detail band on the coil
// table, which follows tbl_Motor.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "platform/report/Report.h"

namespace tvl::db {
class TDataSet;
}

namespace tvl::app {

struct TMotorReportDesc {
  int SheetNumber;           // 75 .. 82
  int ListNumber;            // 104 .. 110
  std::u16string_view Page;  // the overview page and title suffix
};

// The seven pairs, in the order of the overview's pages.
std::span<const TMotorReportDesc> MotorReports();

// The report Number (a sheet or a list number) over Motors: a one-row copy
// for a sheet, tbl_Motor for a list. Raises std::out_of_range for another
// number.
std::unique_ptr<tvl::report::TReport> MakeMotorReport(int Number, tvl::db::TDataSet& Motors);

// Gives the main window's list commands (Tquickreport104 .. 110) their
// previews over tbl_Motor.
void RegisterMotorLists();

}  // namespace tvl::app
