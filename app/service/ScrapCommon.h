// What the scrapping windows share: the price of a motor as the log sums
// it, the log row of a scrapping, and the text block of a scrapped motor in
// the export file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::db {
class TDataSet;
class TField;
}  // namespace tvl::db

#include "app/motors/MotorExport.h"

namespace tvl::ui {
class TLabel;
class TProgressBar;
}  // namespace tvl::ui

namespace tvl::app {
class TExportWriter;
}

namespace tvl::app::service {

// A price as the log sums it (MotorExport.h).
using tvl::app::WholeOf;

// The log's text of a run without export.
inline constexpr std::u16string_view kNoExport = u"Nem készült";

// One row of the scrapping log.
struct TScrapLogRow {
  std::u16string FeltA, FeltB, FeltC;
  std::u16string ExportFile;  // kNoExport without export
  int32_t Count = 0;
  std::optional<int32_t> Price;    // nullopt: the sum has no place in the column
  std::optional<bool> Individual;  // nullopt: left unset
};

// Appends Row to ScrapLog with today's date and posts it; a refused or
// abandoned post leaves no pending row behind.
void AppendScrapLog(tvl::db::TDataSet& ScrapLog, const TScrapLogRow& Row);

// The filter text and switch of a table, kept while a window puts its own.
class TKeptFilter {
 public:
  // Keeps Table's filter and switches Filter on in its place.
  void Replace(tvl::db::TDataSet& Table, std::u16string_view Filter);
  // Puts the kept text back, then the kept switch.
  void Restore(tvl::db::TDataSet& Table) const;

 private:
  std::u16string FText;
  bool FOn = false;
};

// Writes the block of the current motor with its stator and rotor coil rows
// (the detail components follow the motor); the writer raises EInOutError
// on a failed write.
void WriteScrapExportBlock(tvl::app::TExportWriter& Writer, tvl::db::TDataSet& Motor,
                           tvl::db::TDataSet& Stator, tvl::db::TDataSet& Rotor);

// A scrapping run's progress: Count in CountLabel, Done of Whole as the
// percentage and the bar, each repainted at once.
void ShowScrapProgress(tvl::ui::TLabel& CountLabel, int64_t Count, tvl::ui::TLabel& Percent,
                       tvl::ui::TProgressBar& Bar, int32_t Done, int32_t Whole);

}  // namespace tvl::app::service
