// The export windows' common layout and flow (motors, suppliers,
// manufacturers, invoices): the exported table's filter state and row
// count, the save dialog whose choice gives the file name and type, "Indul"
// once a name is chosen, the overwrite question and the progress of the
// exported count, percentage and bar. Each window names its labels as its
// own template does and writes its files; the flow keeps the state in the
// labels, from where the writers read it.
//
// Used on the user-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Forms.h"
#include "platform/ui/ProgressThrottle.h"

namespace tvl::db {
class TDataSet;
}

namespace tvl::ui {
class TButton;
class TLabel;
class TProgressBar;
class TSaveDialog;
}  // namespace tvl::ui

namespace tvl::app {

inline constexpr std::u16string_view kExportNotGiven = u"Nem megadott.";
inline constexpr std::u16string_view kExportCsvType = u"CSV állomány.";
inline constexpr std::u16string_view kExportTextType = u"TEXT állomány.";
inline constexpr std::u16string_view kExportFilter = u"CSV állomány|*.csv|TEXT állomány|*.txt";

// The file name a save-dialog choice gives: Chosen as it is when it has an
// extension, else with ".csv" (filter index 1) or ".txt" (index 2); empty
// for an empty choice.
std::u16string ExportFileName(std::u16string_view Chosen, int FilterIndex);
// The type of FileName: by its extension (".csv", ".txt", any case), else
// by the filter index.
std::u16string_view ExportTypeText(std::u16string_view FileName, int FilterIndex);
// The companion of FileName D/N.E: D/N + Suffix + .E.
std::u16string CompanionFileName(std::u16string_view FileName, std::u16string_view Suffix);
// Text broken into lines as a word-wrapping box of Width characters shows
// it: every line break ends a line, a longer line breaks after its last
// blank that fits (a word longer than the box is cut). Empty text: none.
std::vector<std::u16string> WrapLines(std::u16string_view Text, size_t Width);
// Done × 100 / Total, rounded half to even, and " %".
std::u16string PercentText(int32_t Done, int32_t Total);
// The texts of Table's Fields on its current row joined by ";" (none after
// the last); an unset field gives an empty text.
std::u16string JoinedFields(tvl::db::TDataSet& Table, std::span<const std::u16string_view> Fields);
// The rows Table selects: its count when it knows it, else walked (the
// current row comes back).
int32_t SelectedRows(tvl::db::TDataSet& Table);

// The label names of one window: the filter state, the row count, the file
// name and the file type.
struct TExportLabels {
  std::u16string_view FilterState;
  std::u16string_view RowCount;
  std::u16string_view FileName;
  std::u16string_view FileType;
};

class TExportForm : public tvl::ui::TForm {
 public:
  // The file name and type as the labels show them.
  std::u16string FileName() const;
  std::u16string FileType() const;

 protected:
  TExportForm(std::u16string_view Name, std::u16string_view Caption, const TExportLabels& Labels);

  // The table whose rows are exported.
  virtual tvl::db::TDataSet& Exported() = 0;
  // Re-reads the tables before an export.
  virtual void RefreshTables() = 0;
  virtual void ExportCsv() = 0;
  virtual void ExportText() = 0;

  // The state of a fresh window: the exported table's filter state and
  // count, no file, no progress, the file button only when there are rows.
  void ResetWindow();
  // Shows Table's filter state and row count; the count.
  int32_t ShowTableState(tvl::db::TDataSet& Table);
  void ShowState(bool Filtered, int32_t Rows);
  void SetFileName(std::u16string_view Value);
  // True when FileName may be written: it does not exist, or the user
  // agrees to overwrite it.
  bool MayWrite(std::u16string_view FileName);
  // A Yes/No question captioned "Folytatás:"; true for Yes.
  bool AskContinue(std::u16string_view Question);
  // The progress from 0 of Total.
  void StartProgress(int32_t Total);
  // One more line or block written.
  void Step();
  // What the progress shows after a companion file of no rows.
  void ShowEmptyDone();
  // Shows the rows written so far unless they are on view.
  void FinishProgress();

 private:
  void ChooseFile();
  void Start();

  TExportLabels FNames;
  tvl::ui::TLabel* FFilterState = nullptr;
  tvl::ui::TLabel* FRowCount = nullptr;
  tvl::ui::TLabel* FFileName = nullptr;
  tvl::ui::TLabel* FFileType = nullptr;
  tvl::ui::TLabel* FDone = nullptr;
  tvl::ui::TLabel* FPercent = nullptr;
  tvl::ui::TProgressBar* FBar = nullptr;
  tvl::ui::TButton* FFileButton = nullptr;
  tvl::ui::TButton* FStart = nullptr;
  tvl::ui::TButton* FReset = nullptr;
  tvl::ui::TSaveDialog* FDialog = nullptr;
  int32_t FTotal = 0;
  int32_t FCount = 0;
  std::optional<tvl::ui::TProgressThrottle> FProgress;
};

}  // namespace tvl::app
