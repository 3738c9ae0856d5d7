/*
 * Gives the export windows their common frame: the choice of file and type, the start, the
 * progress display and some text helpers. ResetWindow shows the table's state and leaves Start
 * disabled; ChooseFile fills in the name and type and enables it; Start then runs ExportCsv or
 * ExportText, whichever the type label calls for. The labels themselves hold the chosen name and
 * type, so changing a caption changes what is exported. StartProgress, Step once per row and
 * FinishProgress keep the count, percentage and bar together.
 */
#include "app/shell/ExportFlow.h"

#include <filesystem>

#include "app/shell/Glyphs.h"
#include "app/shell/WindowParts.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

namespace {

// Changes only a to z, which is enough to compare with ".CSV" and ".TXT"; accented letters stay as
// they are.
std::u16string Upper(std::u16string_view Text) {
  std::u16string upper(Text);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return upper;
}

std::u16string Extension(std::u16string_view FileName) {
  return std::filesystem::path(FileName).extension().u16string();
}

}  // namespace

// Any extension the user typed is kept, even a foreign one: "lista.dat" stays. A bare "lista"
// becomes "lista.csv" under filter 1 and "lista.txt" under filter 2. An empty choice gives an
// empty name, by which ChooseFile knows to keep the earlier one.
std::u16string ExportFileName(std::u16string_view Chosen, int FilterIndex) {
  if (Chosen.empty()) return {};
  std::u16string ext = Extension(Chosen);
  ext.erase(ext.find_last_not_of(u' ') + 1);
  if (!ext.empty()) return std::u16string(Chosen);
  if (FilterIndex == 1) return std::u16string(Chosen) + u".csv";
  if (FilterIndex == 2) return std::u16string(Chosen) + u".txt";
  return std::u16string(Chosen);
}

// A known extension outweighs the filter: "lista.txt" is text even under filter 1. The filter
// decides for other names, and anything but 2 means CSV.
std::u16string_view ExportTypeText(std::u16string_view FileName, int FilterIndex) {
  const std::u16string ext = Upper(Extension(FileName));
  if (ext == u".CSV") return kExportCsvType;
  if (ext == u".TXT") return kExportTextType;
  return FilterIndex == 2 ? kExportTextType : kExportCsvType;
}

// Puts the suffix between stem and extension and stays in the same directory: "lista.csv" with
// "_2" gives "lista_2.csv".
std::u16string CompanionFileName(std::u16string_view FileName, std::u16string_view Suffix) {
  const std::filesystem::path path(FileName);
  std::u16string name = path.stem().u16string();
  name += Suffix;
  name += path.extension().u16string();
  return (path.parent_path() / name).u16string();
}

std::vector<std::u16string> WrapLines(std::u16string_view Text, size_t Width) {
  std::vector<std::u16string> lines;
  // A Width of 0 must stop here: the cut below would be 0 and the paragraph would never get
  // shorter.
  if (Text.empty() || Width == 0) return lines;
  size_t start = 0;
  while (start <= Text.size()) {
    size_t end = Text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) end = Text.size();
    std::u16string_view paragraph = Text.substr(start, end - start);
    // An empty paragraph still yields a line, so "a", two line feeds and "b" give three lines.
    if (paragraph.empty()) lines.emplace_back();
    while (!paragraph.empty()) {
      if (paragraph.size() <= Width) {
        lines.emplace_back(paragraph);
        break;
      }
      // The break goes after the last blank that still fits; the blanks at
      // the break stay on the line, as the box shows them.
      size_t cut = paragraph.substr(0, Width + 1).find_last_of(u' ');
      // The search covers Width + 1 characters so that a word ending exactly at the width still
      // fits: "abcd ef" at width 4 finds the blank at 4 and gives "abcd" and "ef". Without a
      // usable blank the word is split: "abcdefgh" gives "abcd" and "efgh".
      if (cut == std::u16string_view::npos || cut == 0)
        cut = Width;
      else
        ++cut;
      std::u16string_view line = paragraph.substr(0, cut);
      while (!line.empty() && line.back() == u' ')
        line.remove_suffix(1);
      lines.emplace_back(line);
      paragraph.remove_prefix(cut);
      while (!paragraph.empty() && paragraph.front() == u' ')
        paragraph.remove_prefix(1);
    }
    if (end == Text.size()) break;
    // CR LF is one break.
    start = end + (Text[end] == u'\r' && end + 1 < Text.size() && Text[end + 1] == u'\n' ? 2 : 1);
    // A break at the very end of the text adds no empty last line.
    if (start == Text.size()) break;
  }
  return lines;
}

// The factor 100.0 makes the product a double, so a large Done cannot overflow 32 bits. 1 of 3
// gives "33 %"; a Total of 0 gives "0 %" without dividing.
std::u16string PercentText(int32_t Done, int32_t Total) {
  const int64_t percent = Total == 0 ? 0 : tvl::db::Round(Done * 100.0 / Total);
  return tvl::db::IntToStr(percent) + u" %";
}

std::u16string JoinedFields(tvl::db::TDataSet& Table, std::span<const std::u16string_view> Fields) {
  std::u16string line;
  for (size_t i = 0; i < Fields.size(); ++i) {
    if (i > 0) line += u';';
    line += Table.FieldByName(Fields[i]).DisplayText();
  }
  return line;
}

// A negative RecordCount means the number is not known, and the rows are then counted by walking
// the table. The bookmark brings the cursor back to its row, and the controls are disabled so that
// bound ones do not follow the walk.
int32_t SelectedRows(tvl::db::TDataSet& Table) {
  const int32_t known = Table.RecordCount();
  if (known >= 0) return known;
  const tvl::db::TBookmark place = Table.GetBookmark();
  Table.DisableControls();
  int32_t rows = 0;
  try {
    for (Table.First(); !Table.Eof(); Table.Next())
      ++rows;
    if (!place.empty()) Table.GotoBookmark(place);
  } catch (...) {
    // Each DisableControls needs its EnableControls, also when the walk fails.
    Table.EnableControls();
    throw;
  }
  Table.EnableControls();
  return rows;
}

// Only lays out the controls; the values appear with ResetWindow. The four labels for filter
// state, row count, file name and file type take their names from Labels, while the other names
// are fixed.
TExportForm::TExportForm(std::u16string_view Name, std::u16string_view Caption,
                         const TExportLabels& Labels)
    : TForm(Name), FNames(Labels) {
  SetCaption(Caption);
  SetClientSize(470, 330);
  constexpr int kLeft = 12;
  constexpr int kValue = 200;

  TGroupBox& state = Create<TGroupBox>(u"GroupBox1");
  state.SetCaption(u" Végrehajthatóság ");
  state.SetBounds(8, 8, 454, 66);
  TLabel& filterText = state.Create<TLabel>(u"Label1");
  filterText.SetCaption(u"Szűrő állapot:");
  filterText.SetBounds(kLeft, 20, 180, 18);
  FFilterState = &state.Create<TLabel>(FNames.FilterState);
  FFilterState->SetBounds(kValue, 20, 240, 18);
  TLabel& countText = state.Create<TLabel>(u"Label2");
  countText.SetCaption(u"Exportálható rekordok száma:");
  countText.SetBounds(kLeft, 40, 180, 18);
  FRowCount = &state.Create<TLabel>(FNames.RowCount);
  FRowCount->SetBounds(kValue, 40, 240, 18);

  TGroupBox& file = Create<TGroupBox>(u"GroupBox2");
  file.SetCaption(u" Létrehozandó állomány ");
  file.SetBounds(8, 80, 454, 74);
  FFileButton = &file.Create<TSpeedButton>(u"SpeedButton1");
  ShowGlyph(*FFileButton, TGlyph::OpenFile);
  FFileButton->SetHint(
      u"Létrehozandó állomány nevének és típusának megadása|Létrehozandó állomány nevének és "
      u"típusának megadása !");
  FFileButton->SetShowHint(true);
  FFileButton->SetBounds(kLeft, 24, 32, 32);
  FFileButton->OnClick = [this](TComponent&) { ChooseFile(); };
  TLabel& nameText = file.Create<TLabel>(u"Label5");
  nameText.SetCaption(u"Név:");
  nameText.SetBounds(56, 20, 50, 18);
  FFileName = &file.Create<TLabel>(FNames.FileName);
  FFileName->SetBounds(110, 20, 336, 18);
  TLabel& typeText = file.Create<TLabel>(u"Label6");
  typeText.SetCaption(u"Típus:");
  typeText.SetBounds(56, 42, 50, 18);
  FFileType = &file.Create<TLabel>(FNames.FileType);
  FFileType->SetBounds(110, 42, 336, 18);

  TGroupBox& process = Create<TGroupBox>(u"GroupBox3");
  process.SetCaption(u" Eljárás ");
  process.SetBounds(8, 160, 454, 110);
  TLabel& doneText = process.Create<TLabel>(u"Label9");
  doneText.SetCaption(u"Exportált rekordok száma:");
  doneText.SetBounds(kLeft, 20, 180, 18);
  FDone = &process.Create<TLabel>(u"Label10");
  FDone->SetBounds(kValue, 20, 240, 18);
  TLabel& percentText = process.Create<TLabel>(u"Label11");
  percentText.SetCaption(u"Elkészült:");
  percentText.SetBounds(kLeft, 40, 180, 18);
  FPercent = &process.Create<TLabel>(u"Label12");
  FPercent->SetBounds(kValue, 40, 240, 18);
  FBar = &process.Create<TProgressBar>(u"ProgressBar1");
  FBar->SetBounds(kLeft, 70, 430, 22);

  TButton& close = Create<TButton>(u"BitBtn1");
  close.SetCaption(u"Befejezés");
  close.SetHint(u"Befejezés !");
  close.SetShowHint(true);
  close.SetBounds(8, 284, 110, 32);
  close.OnClick = [this](TComponent&) { Close(); };
  FStart = &Create<TButton>(u"BitBtn2");
  FStart->SetCaption(u"Indul");
  FStart->SetHint(u"Exportálási eljárás indítása !");
  FStart->SetShowHint(true);
  FStart->SetBounds(230, 284, 110, 32);
  FStart->OnClick = [this](TComponent&) { Start(); };
  FReset = &Create<TButton>(u"BitBtn3");
  FReset->SetCaption(u"Alaphelyzet");
  FReset->SetHint(u"Adatok és értékek alaphelyzetbe állítása !");
  FReset->SetShowHint(true);
  FReset->SetBounds(352, 284, 110, 32);
  FReset->OnClick = [this](TComponent&) { ResetWindow(); };

  FDialog = &Create<TSaveDialog>(u"SaveDialog1");
  FDialog->Filter = std::u16string(kExportFilter);
  // Filter numbers count from 1; ExportFileName and ExportTypeText rely on 1 being CSV and 2 being
  // text.
  FDialog->FilterIndex = 1;
}

std::u16string TExportForm::FileName() const {
  return FFileName->Caption();
}

std::u16string TExportForm::FileType() const {
  return FFileType->Caption();
}

// Sets the name alone: the type label and the Start button stay as they were.
void TExportForm::SetFileName(std::u16string_view Value) {
  FFileName->SetCaption(Value);
}

int32_t TExportForm::ShowTableState(tvl::db::TDataSet& Table) {
  const int32_t rows = SelectedRows(Table);
  ShowState(Table.Filtered(), rows);
  return rows;
}

void TExportForm::ShowState(bool Filtered, int32_t Rows) {
  FFilterState->SetCaption(Filtered ? u"Bekapcsolva." : u"Kikapcsolva.");
  FRowCount->SetCaption(tvl::db::IntToStr(Rows));
}

// Start stays disabled until ChooseFile has a name. With no rows the file button is disabled too,
// so an empty selection cannot get that far by clicking.
void TExportForm::ResetWindow() {
  const int32_t rows = ShowTableState(Exported());
  FFileName->SetCaption(kExportNotGiven);
  FFileType->SetCaption(kExportNotGiven);
  StartProgress(rows);
  FStart->SetEnabled(false);
  FFileButton->SetEnabled(rows > 0);
  FReset->SetEnabled(rows > 0);
}

void TExportForm::ChooseFile() {
  // The result of Execute is not looked at, so the old name must go first: otherwise a cancelled
  // dialog could pass for a new choice.
  FDialog->FileName.clear();
  FDialog->Execute();
  const std::u16string name = ExportFileName(FDialog->FileName, FDialog->FilterIndex);
  if (!name.empty()) FFileName->SetCaption(name);
  FFileType->SetCaption(ExportTypeText(FFileName->Caption(), FDialog->FilterIndex));
  if (FFileName->Caption() != kExportNotGiven) FStart->SetEnabled(true);
}

void TExportForm::Start() {
  // The window repaints its progress as the rows go out; a click that
  // arrives meanwhile must not start a second export into the same file.
  TInputHeld held(*this);
  TBusyCursor busy;
  RefreshTables();
  const std::u16string type = FFileType->Caption();
  // However the export ends, the rows written are on view.
  try {
    // A type label that holds neither text exports nothing.
    if (type == kExportCsvType)
      ExportCsv();
    else if (type == kExportTextType)
      ExportText();
  } catch (...) {
    FinishProgress();
    throw;
  }
  FinishProgress();
}

bool TExportForm::MayWrite(std::u16string_view FileName) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::path(FileName), error)) return true;
  return ExecuteMessageBox(u"A megadott állománynév már létezik !  Felülírható?", u"Felülírás:",
                           MB_YESNO) == IDYES;
}

bool TExportForm::AskContinue(std::u16string_view Question) {
  // Brings the display up to the last row before the question appears over it.
  FinishProgress();
  return ExecuteMessageBox(Question, u"Folytatás:", MB_YESNO) == IDYES;
}

void TExportForm::StartProgress(int32_t Total) {
  // Must come before the new totals are set: the earlier run's callback reads FTotal and would
  // work out its percentage from the wrong one.
  FinishProgress();
  FTotal = Total;
  FCount = 0;
  FDone->SetCaption(u"0");
  FPercent->SetCaption(u"0 %");
  FBar->SetRange(0, Total);
  FBar->SetPosition(0);
  FProgress.emplace(Total, [this](int64_t Done) {
    const auto count = static_cast<int32_t>(Done);
    FDone->SetCaption(tvl::db::IntToStr(count));
    // An empty run keeps its text here; otherwise a closing report would replace the " 100%" of
    // ShowEmptyDone with "0 %".
    if (FTotal > 0) FPercent->SetCaption(PercentText(count, FTotal));
    FBar->SetPosition(count);
  });
}

void TExportForm::Step() {
  ++FCount;
  // Messages are processed only when the progress object's Step returns true, not for every row.
  // Clicks can arrive at this point, which is why Start holds the input.
  if (FProgress && FProgress->Step(FCount)) Application().ProcessMessages();
}

void TExportForm::FinishProgress() {
  if (FProgress) FProgress->Finish();
}

// PercentText gives "0 %" for a total of 0, so a finished export without rows has its text set
// directly.
void TExportForm::ShowEmptyDone() {
  FPercent->SetCaption(u" 100%");
}

}  // namespace tvl::app
