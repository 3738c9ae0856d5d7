/*
 * Turns inspection grades into planned maintenance dates for motors. The clerk gives a cut-off
 * date and ten day counts, one for each grade from 0 to 9; Run checks them and hands Walk plain
 * numbers. Walk reads the inspection table once, moves the shared motor table to the motor of each
 * row it takes, and lets Plan write to that current row. The order matters: Plan knows its motor
 * only by the table's position, so a successful FindMotor has to come first.
 */
#include "app/service/IndividualGradePlanning.h"

#include <array>
#include <cmath>
#include <set>
#include <string>

#include "app/service/ResultParts.h"
#include "app/service/ServiceWindow.h"
#include "app/shell/DataModule.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/os/Clock.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/ProgressThrottle.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using namespace tvl::ui;
using tdb::components::TTdbTable;

namespace {

// The index is the grade: 0 gives 7 days, 3 gives 45, 9 gives 500. ResetWindow copies these texts
// into the edits, so each must fit the three-digit mask.
constexpr std::array<std::u16string_view, 10> kDefaultDays = {
    u"7", u"15", u"30", u"45", u"60", u"90", u"180", u"365", u"425", u"500"};

class TGradePlanForm : public TForm {
 public:
  TGradePlanForm() : TForm(u"Form115") {
    SetCaption(u" Bevizsgálás tervezés - Automata - vizsg. er.:");
    SetClientSize(560, 640);
    FStart = &PlaceButton(*this, u"BitBtn2", u"Indul", 8);
    FReset = &PlaceButton(*this, u"BitBtn3", u"Alaphelyzet", 112);
    FClose = &PlaceButton(*this, u"BitBtn1", u"Befejezés", 456);
    FStart->OnClick = [this](TComponent&) { Run(); };
    FReset->OnClick = [this](TComponent&) { ResetWindow(); };
    FClose->OnClick = [this](TComponent&) { Close(); };

    TGroupBox& plan = Create<TGroupBox>(u"GroupBox1");
    plan.SetCaption(u" Ütemezés ");
    plan.SetBounds(8, 48, 544, 400);
    PlaceLabel(plan, u"Label1", u"Azon vizsgálati eredmények figyelembe vétele, melyek dátuma", 12,
               24, 404);
    PlaceLabel(plan, u"Label2", u">=", 418, 24, 20);
    FFrom = &Mask(plan, u"MaskEdit1", u"9999.99.99;1; ", 440, 20, 96);
    PlaceLabel(plan, u"Label3", u"Ha a vizsgálati eredmény (osztályzat):", 12, 60, 380);
    // Each row follows from its grade. Grade 3 gets top 88 + 3 * 30 = 178 and the controls
    // Label14, Label24, MaskEdit5 and Label34; FDays[3] keeps the edit, so the array index stays
    // the grade.
    for (int grade = 0; grade < 10; ++grade) {
      const int top = 88 + grade * 30;
      const std::u16string digit(1, char16_t(u'0' + grade));
      PlaceLabel(plan, u"Label" + tvl::db::IntToStr(11 + grade), digit, 24, top + 4, 20);
      PlaceLabel(plan, u"Label" + tvl::db::IntToStr(21 + grade), u"- karbantartás szükséges:", 48,
                 top + 4, 190);
      FDays[static_cast<size_t>(grade)] =
          &Mask(plan, u"MaskEdit" + tvl::db::IntToStr(2 + grade), u"999;1; ", 244, top, 52);
      PlaceLabel(plan, u"Label" + tvl::db::IntToStr(31 + grade), u"napon belül.", 304, top + 4,
                 100);
    }

    TGroupBox& progress = Create<TGroupBox>(u"GroupBox2");
    progress.SetCaption(u" Eljárás ");
    progress.SetBounds(8, 456, 544, 64);
    const TProgressLine line = PlaceProgress(progress, 26, 380);
    FLabel5 = line.Label5;
    FProgressBar1 = line.Bar;

    TGroupBox& results = Create<TGroupBox>(u"GroupBox3");
    results.SetCaption(u" Eredmények ");
    results.SetBounds(8, 528, 544, 80);
    PlaceLabel(results, u"Label6", u"Most ütemezett karbantartás:", 12, 24, 380);
    FLabel8 = &PlaceLabel(results, u"Label8", u"0", 400, 24, 80);
    PlaceLabel(results, u"Label7", u"Karbantartás ütemezésből kimaradt:", 12, 50, 380);
    FLabel10 = &PlaceLabel(results, u"Label10", u"0", 400, 50, 80);

    OnShow = [this](TComponent&) { ResetWindow(); };
    // The window frame can ask to close as well as the button, and Walk still writes to the labels
    // and the bar, so a close during a run is turned down.
    OnClose = [this](TComponent&, TCloseAction& Action) {
      if (FRunning) Action = TCloseAction::caNone;
    };
  }

 private:
  static TMaskEdit& Mask(TControl& Parent, std::u16string_view Name, std::u16string_view EditMask,
                         int Left, int Top, int Width) {
    TMaskEdit& edit = Parent.Create<TMaskEdit>(Name);
    edit.SetEditMask(EditMask);
    edit.SetBounds(Left, Top, Width, 24);
    EnterMovesOn(edit);
    return edit;
  }
  TTdbTable& T(std::u16string_view Name) { return DataModule2()->tbl(Name); }

  // Runs at every showing and on Alaphelyzet, so day counts the clerk changed do not outlast a
  // showing. The cut-off date is left empty and has to be typed before a run.
  void ResetWindow() {
    FLabel5->SetCaption(u"0%");
    TTdbTable& inspections = T(u"Bevizsg");
    inspections.Refresh();
    T(u"Motor").Refresh();
    FProgressBar1->SetRange(0, TrueRecordCount(inspections));
    FProgressBar1->SetPosition(0);
    FLabel8->SetCaption(u"0");
    FLabel10->SetCaption(u"0");
    FFrom->Clear();
    for (size_t grade = 0; grade < 10; ++grade)
      FDays[grade]->SetText(kDefaultDays[grade]);
  }

  static void Say(std::u16string_view Text, std::u16string_view Caption = u"Figyelem:") {
    Application().MessageBox(Text, Caption, MB_OK);
  }

  void Run() {
    TBatchRun run(*this, FRunning, {FStart, FReset, FClose});
    const std::u16string typed = FFrom->Text();
    const std::u16string_view from = Trim(typed);
    // The mask keeps its points in the text, so an untouched edit trims to the four characters ".
    // ." and stops here. A blank left inside the date keeps the length at ten and is caught by the
    // character check below.
    if (from.size() < 10) {
      Say(u"Nincs megadva, vagy hibás a vizsgálati eredmények dátuma !!!");
      return;
    }
    for (char16_t c : from)
      if ((c < u'0' || c > u'9') && c != u'.') {
        Say(u"Hibás a vizsgálati eredmények dátuma !!!");
        return;
      }
    // The whole day number is what VDAT is compared with, so a time of day cannot push a row of
    // the chosen day out.
    const int32_t fromDay = static_cast<int32_t>(std::floor(tvl::db::StrToDate(from)));
    for (TMaskEdit* days : FDays)
      if (Trim(days->Text()).empty()) {
        Say(u"Vizsgálati eredmények függvényébeni napok számának megadása kötelező !!!");
        return;
      }
    // Every days value converts before a motor is touched.
    std::array<int32_t, 10> days{};
    for (size_t grade = 0; grade < 10; ++grade) {
      const std::u16string text(Trim(FDays[grade]->Text()));
      if (!tvl::db::TryStrToInt(text, days[grade]))
        throw tvl::db::EConvertError(u"'" + text + u"' is not a valid integer value");
    }
    Walk(fromDay, days);
  }

  void Walk(int32_t FromDay, const std::array<int32_t, 10>& Days) {
    const TDetachedCoils detached;
    TTdbTable& inspections = T(u"Bevizsg");
    TTdbTable& motor = T(u"Motor");
    // The inspections chosen plan their motors whatever the clerk's motor
    // filter shows, and the motors left out are counted among all of them;
    // the filter and the motor shown come back afterwards.
    const TAllRowsShown all(motor);
    const int32_t today = static_cast<int32_t>(std::floor(tvl::os::Now()));
    const int32_t count = TrueRecordCount(inspections);
    FProgressBar1->SetRange(0, count);
    int32_t processed = 0;
    int32_t scheduled = 0;
    std::set<std::u16string> updated;
    tvl::ui::TProgressThrottle progress(count, [&](int64_t Done) {
      FProgressBar1->SetPosition(static_cast<int32_t>(Done));
      FLabel5->SetCaption(PercentText(static_cast<int32_t>(Done), TrueRecordCount(inspections)));
      FLabel8->SetCaption(tvl::db::IntToStr(scheduled));
      FProgressBar1->Repaint();
      FLabel5->Repaint();
      FLabel8->Repaint();
    });
    for (inspections.First(); !inspections.Eof(); inspections.Next()) {
      ++processed;
      const int32_t day = static_cast<int32_t>(
          std::floor(tvl::db::StrToDate(inspections.FieldByName(u"VDAT").AsString())));
      if (day >= FromDay) {
        const std::u16string number = inspections.FieldByName(u"NYSZAM").AsString();
        // Also moves the motor table: Plan edits whatever row is current, so without found a date
        // could land on another motor.
        const bool found = FindMotor(number, u"Motor adatok keresése:");
        const tvl::db::TField& gradeField = inspections.FieldByName(u"OSZT");
        const std::u16string grade = gradeField.IsNull() ? std::u16string() : gradeField.AsString();
        // Just one digit passes, which keeps the index within Days; an empty grade or "10" leaves
        // the motor as it was. The row still counts as processed.
        if (found && grade.size() == 1 && grade[0] >= u'0' && grade[0] <= u'9') {
          // Counted from today, not from the inspection: with the default days, grade 3 gives
          // today + 45. When a motor has several graded inspections in the period, each overwrites
          // the date before it and the last one in table order stands.
          Plan(motor, today + Days[static_cast<size_t>(grade[0] - u'0')]);
          // Counts inspections, while updated counts motors. Three inspections of two motors out
          // of ten show 3 in Label8 and 10 - 2 = 8 in Label10.
          ++scheduled;
          updated.insert(motor.FieldByName(u"NYSZAM").AsString());
        }
      }
      progress.Step(processed);
    }
    progress.Finish();
    // Motors planned twice are left out of nothing twice.
    FLabel10->SetCaption(
        tvl::db::IntToStr(TrueRecordCount(motor) - static_cast<int32_t>(updated.size())));
    FLabel10->Repaint();
  }

  // One edit and one post; a refused or abandoned post leaves no pending
  // change behind on the shared motor component.
  static void Plan(TTdbTable& Motor, int32_t Day) {
    // Outside the try, as a refused Edit has no change to cancel. An exception from here or below
    // ends the whole walk; motors posted earlier keep their new dates.
    Motor.Edit();
    try {
      Motor.FieldByName(u"TERVKKARB").SetAsString(DateText(Day));
      Motor.Post();
    } catch (...) {
      CancelPending(Motor);
      throw;
    }
  }

  TButton* FStart = nullptr;
  TButton* FReset = nullptr;
  TButton* FClose = nullptr;
  TMaskEdit* FFrom = nullptr;
  std::array<TMaskEdit*, 10> FDays{};
  TLabel* FLabel5 = nullptr;
  TLabel* FLabel8 = nullptr;
  TLabel* FLabel10 = nullptr;
  TProgressBar* FProgressBar1 = nullptr;
  bool FRunning = false;
};

}  // namespace

TForm& MakeGradePlanForm() {
  return Application().CreateForm<TGradePlanForm>();
}

}  // namespace tvl::app::service
