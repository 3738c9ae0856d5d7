// The scrapping log: TForm144 shows S_naplo in a grid with its count,
// finds a date, prints the log (QuickReport228) and opens the date-range
// filter TForm145, which sets "SDAT >= '<from>'AND SDAT <= '<to>'" on the
// shared log table (both bounds inclusive, compared as text) and starts
// empty and switched off at every opening.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/Forms.h"

namespace tvl::app::service {

tvl::ui::TForm& MakeScrapLogForm();
tvl::ui::TForm& MakeScrapLogFilter();

// The log's condition for the two typed dates, untrimmed, quotes doubled.
std::u16string ScrapLogCondition(std::u16string_view From, std::u16string_view To);

}  // namespace tvl::app::service
