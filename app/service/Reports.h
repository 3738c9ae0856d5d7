// The printed lists and sheets of inspections, maintenance, planned dates,
// scrapped motors and the scrapping log, one layout family: a centred
// title (and subtitle) on the first page, a detail band per row of the
// data set in its own index order and under its own filter, the items of
// each result in a sub-detail band, and a footer with the printing time and
// "<n>. oldal" on the last page. Every report prints when empty.
#pragma once

#include <memory>
#include <string_view>

#include "platform/report/Report.h"

namespace tvl::db {
class TDataSet;
}

namespace tvl::app::service {

// The report Number (165, 125, 167, 168, 130, 129, 156, 118, 139, 140,
// 228) over Rows; the result reports print Items after each row (the item
// table following its header, or a copy filtered on the result). Raises
// std::out_of_range for another number and std::invalid_argument when a
// result report has no Items.
std::unique_ptr<tvl::report::TReport> MakeServiceReport(int Number, tvl::db::TDataSet& Rows,
                                                        tvl::db::TDataSet* Items = nullptr);

// The template's class name in the registry of reports ("Tquickreport167",
// "TQuickReport228").
std::u16string ServiceReportClass(int Number);

// Gives the main window's list commands (167, 168, 130, 129, 156, 118,
// 139, 140) their previews over the data module's tables.
void RegisterServiceReports();

}  // namespace tvl::app::service
