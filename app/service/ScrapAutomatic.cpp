/*
 * Scraps motors in one pass over the shared Motor table, choosing them by the criteria ticked in a
 * window. The start button leads to Run, which checks the typed criterion, lifts the table's
 * filter and opens the export, then hands over to Walk. Walk marks each matching motor, adds up
 * the prices, writes the export block and finally appends one log row, even after a failure. Run
 * passes the old filter switch to Walk, which has to put it back. The caption of FLabel1 holds the
 * chosen export file between the dialog and the run, and FWriter is set only while a run exports.
 */
#include "app/service/ScrapAutomatic.h"

#include <QComboBox>
#include <QLineEdit>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/service/ResultParts.h"
#include "app/service/ScrapCommon.h"
#include "app/service/ServiceWindow.h"
#include "app/shell/DataModule.h"
#include "app/shell/ExportText.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/Glyphs.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ProgressThrottle.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using namespace tvl::ui;
using tdb::components::TTdbTable;

namespace {

// Doubles as the marker for "no export": OpenExport compares the caption of FLabel1 with this
// text, so whatever clears the choice must write exactly this constant.
constexpr std::u16string_view kNoFile = u"Nem készül.";
constexpr std::u16string_view kCriterionCaption = u"Selejtezési hiba::";

// Null counts as false. A motor whose SELEJT was never filled in is therefore still open to
// scrapping, and one with a null UZEMEL meets the "not running" criterion.
bool IsTrue(const tvl::db::TField& Field) {
  return !Field.IsNull() && Field.AsBoolean();
}

class TAutoScrapForm : public TForm {
 public:
  TAutoScrapForm() : TForm(u"Form137") {
    SetCaption(u" Selejtezési eljárás - Automata:");
    SetClientSize(520, 352);
    FStart = &PlaceButton(*this, u"BitBtn2", u"Indul", 8);
    FReset = &PlaceButton(*this, u"BitBtn3", u"Alaphelyzet", 112);
    FClose = &PlaceButton(*this, u"BitBtn1", u"Befejezés", 416);
    FStart->OnClick = [this](TComponent&) { Run(); };
    FReset->OnClick = [this](TComponent&) { ResetWindow(); };
    FClose->OnClick = [this](TComponent&) { Close(); };

    TGroupBox& criteria = Create<TGroupBox>(u"GroupBox1");
    criteria.SetCaption(u" Azon motorok selejtezése, melyek ");
    criteria.SetBounds(8, 48, 504, 124);
    FState = &Box(criteria, u"CheckBox2", u"Állapota", 20);
    FState->OnClick = [this](TComponent&) {
      FRelation->SetEnabled(FState->Checked());
      FValue->SetEnabled(FState->Checked());
      UpdateScrapRunControls();
    };
    FRelation = &criteria.Create<TComboBox>(u"ComboBox2");
    FRelation->SetItems({u"=", u"<=", u"<"});
    FRelation->SetBounds(140, 20, 56, 24);
    FValue = &criteria.Create<TComboBox>(u"ComboBox3");
    FValue->SetItems({u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9"});
    FValue->SetBounds(204, 20, 56, 24);
    // One character is enough for a state and keeps the text comparison in Matches in numeric
    // order: as text, "10" would sort below "9". The line edit exists only while the combo box is
    // editable, hence the check.
    if (auto* combo = qobject_cast<QComboBox*>(FValue->Handle()); combo && combo->lineEdit())
      combo->lineEdit()->setMaxLength(1);
    EnterMovesOn(*FRelation);
    EnterMovesOn(*FValue);
    FIdle = &Box(criteria, u"CheckBox1", u"Nem üzemelnek", 54);
    FFaulty = &Box(criteria, u"CheckBox3", u"Hibásak", 88);
    for (TCheckBox* box : {FIdle, FFaulty})
      box->OnClick = [this](TComponent&) { UpdateScrapRunControls(); };

    TGroupBox& file = Create<TGroupBox>(u"GroupBox2");
    file.SetCaption(u" Export állomány ");
    file.SetBounds(8, 180, 504, 56);
    FChoose = &file.Create<TSpeedButton>(u"SpeedButton1");
    ShowGlyph(*FChoose, TGlyph::OpenFile);
    FChoose->SetBounds(12, 20, 28, 26);
    FChoose->OnClick = [this](TComponent&) { ChooseExportFile(); };
    FLabel1 = &PlaceLabel(file, u"Label1", kNoFile, 48, 24, 444);
    FSaveDialog1 = &Create<TSaveDialog>(u"SaveDialog1");
    FSaveDialog1->Title = u"Export állomány:";
    FSaveDialog1->Filter = u"Text állomány|*.txt|Minden állomány|*.*";
    FSaveDialog1->FilterIndex = 1;

    TGroupBox& run = Create<TGroupBox>(u"GroupBox3");
    run.SetCaption(u" Eljárás ");
    run.SetBounds(8, 244, 504, 100);
    FLabel2 = &PlaceLabel(run, u"Label2", u"Selejtezve:", 12, 24, 90);
    FLabel3 = &PlaceLabel(run, u"Label3", u"0", 104, 24, 80);
    const TProgressLine line = PlaceProgress(run, 60);
    FLabel4 = line.Label4;
    FLabel5 = line.Label5;
    FProgressBar1 = line.Bar;

    OnShow = [this](TComponent&) { ResetWindow(); };
    // Walk processes messages while it holds the table's cursor and an open writer, so a close
    // request that arrives during a run is turned down.
    OnClose = [this](TComponent&, TCloseAction& Action) {
      if (FRunning) Action = TCloseAction::caNone;
    };
  }

 private:
  static TCheckBox& Box(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                        int Top) {
    TCheckBox& box = Parent.Create<TCheckBox>(Name);
    box.SetCaption(Caption);
    box.SetBounds(12, Top, 120, 24);
    // Enter toggles the box, and clearing Key keeps the key press from being handled any further.
    box.OnKeyPress = [&box](TComponent&, char16_t& Key) {
      if (Key != 13) return;
      Key = 0;
      box.SetChecked(!box.Checked());
    };
    return box;
  }

  TTdbTable& T(std::u16string_view Name) { return DataModule2()->tbl(Name); }

  void RefreshMotorTables() {
    for (std::u16string_view name : {u"Motor", u"Motor_Allr_tek", u"Motor_Fr_Tek"})
      T(name).Refresh();
  }

  // A run needs at least one criterion, so the start button, the export choice and the progress
  // display are enabled only while some box is ticked.
  void UpdateScrapRunControls() {
    const bool any = FState->Checked() || FIdle->Checked() || FFaulty->Checked();
    for (TControl* control : std::initializer_list<TControl*>{
             FChoose, FLabel1, FLabel2, FLabel3, FLabel4, FLabel5, FProgressBar1, FStart})
      control->SetEnabled(any);
  }

  // Runs at every opening as well as on the reset button, so no choice survives from an earlier
  // use. The boxes are cleared before UpdateScrapRunControls, which reads them and so disables the
  // start button.
  void ResetWindow() {
    for (TCheckBox* box : {FState, FIdle, FFaulty})
      box->SetChecked(false);
    FRelation->SetEnabled(false);
    FValue->SetEnabled(false);
    FRelation->SetText(u"=");
    FValue->SetText(u"0");
    FLabel1->SetCaption(kNoFile);
    FLabel3->SetCaption(u"0");
    FLabel4->SetCaption(u"Elkészült:");
    FProgressBar1->SetPosition(0);
    FLabel5->SetCaption(u"0%");
    UpdateScrapRunControls();
    RefreshMotorTables();
  }

  void ChooseExportFile() {
    // The outcome is judged by the name alone. Clearing it first means that a dialog left without
    // a choice yields an empty name, which drops any file chosen earlier.
    FSaveDialog1->FileName.clear();
    FSaveDialog1->Execute();
    const std::u16string name = FSaveDialog1->FileName;
    if (name.empty()) {
      FLabel1->SetCaption(kNoFile);
      return;
    }
    // Adds ".txt" only when the name has no extension and the text filter, index 1, is selected:
    // "list" becomes "list.txt", while "list.dat" stays as it is, and so does "list" under the
    // all-files filter.
    const std::u16string extension = std::filesystem::path(name).extension().u16string();
    if (Trim(extension).empty() && FSaveDialog1->FilterIndex == 1 && !Trim(name).empty())
      FLabel1->SetCaption(name + u".txt");
    else
      FLabel1->SetCaption(name);
  }

  // Always returns false, so that CheckCriterion can report and fail in a single return statement.
  static bool Refuse(std::u16string_view Text) {
    Application().MessageBox(Text, kCriterionCaption, MB_OK);
    return false;
  }

  // The combo boxes accept typed text, so both parts are checked again here. Run calls this only
  // when the state criterion is ticked; otherwise their contents don't matter.
  bool CheckCriterion() {
    const std::u16string relation = FRelation->Text();
    if (relation != u"=" && relation != u"<=" && relation != u"<")
      return Refuse(u"Hibás selejtezési feltétel (Állapot reláció) !!!");
    const std::u16string typed = FValue->Text();
    const std::u16string_view value = Trim(typed);
    if (value.empty()) return Refuse(u"Hibás selejtezési feltétel (Állapot nincs megadva) !!!");
    for (char16_t c : value)
      if (c < u'0' || c > u'9') return Refuse(u"Hibás selejtezési feltétel (Állapot) !!!");
    return true;
  }

  // The criteria in their order; the first that holds scraps the motor.
  bool Matches(TTdbTable& Motor, std::u16string_view Relation, std::u16string_view Value) const {
    // Criteria are joined by "or": with several boxes ticked, a motor needs to meet just one of
    // them.
    if (FIdle->Checked() && !IsTrue(Motor.FieldByName(u"UZEMEL"))) return true;
    if (FState->Checked()) {
      const tvl::db::TField& field = Motor.FieldByName(u"ALLAP");
      // The state is compared as text. With "<=" and "3", a state of "2" gives a negative order
      // and matches, while "4" gives a positive one and doesn't. A null state becomes empty text,
      // which sorts before every digit, so it meets "<" and "<=" but never "=".
      const std::u16string state = field.IsNull() ? std::u16string() : field.AsString();
      const int order = std::u16string_view(state).compare(Value);
      if (Relation == u"=" ? order == 0 : Relation == u"<=" ? order <= 0 : order < 0) return true;
    }
    return FFaulty->Checked() && IsTrue(Motor.FieldByName(u"HIBAS"));
  }

  // Opens the export file unless none is chosen or the user keeps the one
  // that exists.
  void OpenExport() {
    FWriter.reset();
    const std::u16string name = FLabel1->Caption();
    if (name == kNoFile) return;
    // With an error code, exists() doesn't throw but returns false when the path can't be
    // examined. The question is then skipped and opening the writer decides.
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::path(name), error) &&
        Application().MessageBox(u"A megadott export állománynév már létezik !  Felülírható?",
                                 u"Felülírás:", MB_YESNO) != IDYES)
      return;
    FWriter = std::make_unique<TExportWriter>(std::filesystem::path(name));
    FExportName = name;
  }

  void Run() {
    if (FState->Checked() && !CheckCriterion()) return;
    // Built only after the criterion has passed, so a refused start changes nothing. The cleanup
    // passed in drops the writer if the run ends before Walk has done so.
    TBatchRun run(*this, FRunning, {FStart, FReset, FClose}, [this] { FWriter.reset(); });
    RefreshMotorTables();
    TTdbTable& motor = T(u"Motor");
    // The walk has to see the whole table, not the part another window has filtered. The old
    // switch is kept because Walk restores it; if opening the export fails, Walk is never reached
    // and the catch below does it instead.
    const bool filtered = motor.Filtered();
    motor.SetFiltered(false);
    try {
      OpenExport();
    } catch (...) {
      motor.SetFiltered(filtered);
      throw;
    }
    Walk(filtered);
  }

  void Walk(bool Filtered) {
    TTdbTable& motor = T(u"Motor");
    TTdbTable& stator = T(u"Motor_Allr_tek");
    TTdbTable& rotor = T(u"Motor_Fr_Tek");
    const std::u16string relation = FRelation->Text();
    const std::u16string valueText = FValue->Text();
    const std::u16string_view value = Trim(valueText);
    // Counted after Run has switched the filter off, so the progress range covers all motors, not
    // only those that will match.
    const int32_t count = TrueRecordCount(motor);
    FProgressBar1->SetRange(0, count);
    // Starts at 1 because Step is called before the increment: the first motor reports 1 and the
    // last one reports count.
    int32_t visited = 1;
    int32_t scrapped = 0;
    int64_t sum = 0;
    bool overflow = false;
    // The export writes the coils of each motor scrapped; without it the
    // coils need not follow the walk.
    std::optional<TDetachedCoils> detached;
    if (!FWriter) detached.emplace();
    std::exception_ptr failure;
    try {
      tvl::ui::TProgressThrottle progress(count, [&](int64_t Done) {
        ShowScrapProgress(*FLabel3, scrapped, *FLabel5, *FProgressBar1, static_cast<int32_t>(Done),
                          count);
      });
      motor.First();
      while (!motor.Eof()) {
        // Motors already scrapped are passed over, so neither the logged count nor the price sum
        // includes them a second time.
        if (!IsTrue(motor.FieldByName(u"SELEJT")) && Matches(motor, relation, value)) {
          motor.Edit();
          motor.FieldByName(u"SELEJT").SetAsBoolean(true);
          motor.Post();
          // Added only after Post, so a refused motor costs nothing. A price that WholeOf can't
          // deliver, or a sum beyond 64 bits, sets overflow for the rest of the run, and the log
          // then gets no price at all rather than a partial one.
          const std::optional<int64_t> price = WholeOf(motor.FieldByName(u"AR"));
          if (!price || __builtin_add_overflow(sum, *price, &sum)) overflow = true;
          // Counted before the export block is written: if that write fails, the motor is already
          // marked in the table and belongs in the log.
          ++scrapped;
          if (FWriter) WriteScrapExportBlock(*FWriter, motor, stator, rotor);
        }
        const bool shown = progress.Step(visited);
        motor.Next();
        // Messages are handled only on steps where the throttle reports a display update, which
        // keeps a long walk from pausing at every motor.
        if (shown) Application().ProcessMessages();
        ++visited;
      }
      progress.Finish();
      // Closed inside the try block, so that an error on closing is kept in failure like any other
      // and the log row is still written.
      if (FWriter) FWriter->Close();
    } catch (...) {
      failure = std::current_exception();
    }
    // However the walk ended, its motors are logged and the filter is back.
    CancelPending(motor);
    // Noted before the writer is dropped, because the log row below needs to know whether this run
    // had an export.
    const bool exported = FWriter != nullptr;
    FWriter.reset();
    TScrapLogRow row;
    if (FIdle->Checked()) row.FeltA = u"Nem üzemelnek";
    if (FState->Checked())
      row.FeltB = u"Állapot " + std::u16string(Trim(relation)) + u" " + std::u16string(value);
    if (FFaulty->Checked()) row.FeltC = u"Hibásak";
    row.ExportFile = exported ? FExportName : std::u16string(kNoExport);
    row.Count = scrapped;
    // The log column takes 32 bits while the sum has 64. Two motors at 2000000000 each add up to
    // 4000000000, above 2147483647, so Price stays empty and the user is told further down.
    if (!overflow && sum >= INT32_MIN && sum <= INT32_MAX) row.Price = static_cast<int32_t>(sum);
    bool logged = false;
    try {
      AppendScrapLog(T(u"S_naplo"), row);
      logged = true;
    } catch (...) {
      // The first error wins: a later one from logging or from restoring the filter doesn't
      // replace it. Both steps are tried in any case, and the kept error is rethrown at the very
      // end.
      if (!failure) failure = std::current_exception();
    }
    try {
      motor.SetFiltered(Filtered);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    if (logged && !row.Price)
      Application().MessageBox(
          u"A selejtezett motorok árának összege nem fér el a selejtezési naplóban, az ár "
          u"nem került a naplóba !!!",
          u"Figyelem:", MB_OK);
    if (failure) std::rethrow_exception(failure);
  }

  TButton* FStart = nullptr;
  TButton* FReset = nullptr;
  TButton* FClose = nullptr;
  TCheckBox* FState = nullptr;   // CheckBox2
  TCheckBox* FIdle = nullptr;    // CheckBox1
  TCheckBox* FFaulty = nullptr;  // CheckBox3
  TComboBox* FRelation = nullptr;
  TComboBox* FValue = nullptr;
  TButton* FChoose = nullptr;
  TLabel* FLabel1 = nullptr;
  TLabel* FLabel2 = nullptr;
  TLabel* FLabel3 = nullptr;
  TLabel* FLabel4 = nullptr;
  TLabel* FLabel5 = nullptr;
  TProgressBar* FProgressBar1 = nullptr;
  TSaveDialog* FSaveDialog1 = nullptr;
  // Open while a run writes its export.
  std::unique_ptr<TExportWriter> FWriter;
  // Set together with FWriter in OpenExport and read by Walk only when there was a writer, so a
  // name left from an earlier run never reaches the log.
  std::u16string FExportName;
  bool FRunning = false;
};

}  // namespace

TForm& MakeAutoScrapForm() {
  return Application().CreateForm<TAutoScrapForm>();
}

}  // namespace tvl::app::service
