/*
 * Plans the next inspection or maintenance day of the motors in one batch, with a single form
 * class serving both through a TAutoPlanDesc. The start button checks the interval and the chosen
 * motor kinds, then bookmarks the records that pass the table's filter and visits them one by one.
 * For a motor of a chosen kind PlanMotor decides the day from the stored dates, and the form
 * writes it and counts the outcome. Dates are handled as whole day numbers throughout. Messages
 * are processed during the walk, so the buttons and closing must stay blocked until it ends.
 */
#include "app/service/AutoPlanning.h"

#include <cmath>
#include <string>
#include <vector>

#include "app/service/ResultParts.h"
#include "app/service/ServiceWindow.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/DB.h"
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

// Values are positional and must follow the members of TAutoPlanDesc. The object is a function
// static, built at the first call, so the form can keep a reference to it.
const TAutoPlanDesc& InspectionPlanDesc() {
  static const TAutoPlanDesc desc{u"TForm154",
                                  u" Bevizsgálás tervezés - Automata:",
                                  u"UTBEV",
                                  u"TERVKBEV",
                                  u"Bevizsgálás szükséges:",
                                  u"Bevizsgálás ütemezés azon motorok esetében, melyek:",
                                  u"Most ütemezett bevizsgálás:",
                                  u"Már volt érvényes ütemezett bevizsgálás:",
                                  u"Bevizsgálás ütemezésből kimaradt:",
                                  u"Nincs megadva, hány naponként szükséges a bevizsgálás !!!",
                                  u"Hibás adat (Hány naponként szükséges bevizsgálás) !!!"};
  return desc;
}

const TAutoPlanDesc& MaintenancePlanDesc() {
  static const TAutoPlanDesc desc{u"TForm116",
                                  u" Karbantartás tervezés - Automata:",
                                  u"UTKARB",
                                  u"TERVKKARB",
                                  u"Karbantartás szükséges:",
                                  u"Karbantartás ütemezés azon motorok esetében, melyek:",
                                  u"Most ütemezett karbantartás:",
                                  u"Már volt érvényes ütemezett karbantartás:",
                                  u"Karbantartás ütemezésből kimaradt:",
                                  u"Nincs megadva, hány naponként szükséges a karbantartás !!!",
                                  u"Hibás adat (Hány naponként szükséges karbantartás) !!!"};
  return desc;
}

// Works on day numbers and touches no table. Take Today 1000 and Interval 90. Planned 1010 is
// still ahead: counted valid, no new day. Planned 1000 no longer counts as ahead. From there, Last
// 950 is due on 1040 and gets 1040, while Last 900 was due on 990 and gets 1000 + kGraceDays. With
// no Last, a motor never planned gets 1090, and one whose plan has run out gets 1000 + kGraceDays.
TPlanOutcome PlanMotor(std::optional<int32_t> Last, std::optional<int32_t> Planned, int32_t Today,
                       int32_t Interval) {
  if (Planned && Today < *Planned) return {TPlanCounter::pcValid, std::nullopt};
  if (!Last) return {TPlanCounter::pcScheduled, Planned ? Today + kGraceDays : Today + Interval};
  const int32_t due = *Last + Interval;
  return {TPlanCounter::pcScheduled, Today < due ? due : Today + kGraceDays};
}

namespace {

// Runs parallel to kKindCaptions and FBoxes: index i must mean the same kind in all three.
constexpr std::u16string_view kKindFields[] = {u"UZEMEL", u"RAKTBAN", u"HIBAS", u"SELEJT"};
constexpr std::u16string_view kKindCaptions[] = {u"Üzemelnek", u"Raktárban vannak", u"Hibásak",
                                                 u"Selejtezettek"};

// A day from a stored text date; nullopt for an empty field. A text that is
// no date raises the conversion error the main window's handler reports.
std::optional<int32_t> DayOf(const tvl::db::TField& Field) {
  const std::u16string text = Field.IsNull() ? std::u16string() : Field.AsString();
  if (text.empty()) return std::nullopt;
  // The date value counts days, with the time as fraction. Rounding down gives whole days, the
  // form Walk also brings today's date into before the two are compared.
  return static_cast<int32_t>(std::floor(tvl::db::StrToDate(text)));
}

// The records of Table that pass its filter, in index order; taken before
// a run writes anything, so that a motor leaving the filter by its new date
// neither skips the next one nor changes the count.
std::vector<tvl::db::TBookmark> PassingRecords(TTdbTable& Table) {
  std::vector<tvl::db::TBookmark> marks;
  for (Table.First(); !Table.Eof(); Table.Next())
    marks.push_back(Table.GetBookmark());
  return marks;
}

class TAutoPlanForm : public TForm {
 public:
  explicit TAutoPlanForm(const TAutoPlanDesc& Desc)
      : TForm(TFormRegistry::InstanceName(Desc.ClassName)), FDesc(Desc) {
    SetCaption(Desc.Caption);
    SetClientSize(520, 400);
    FStart = &PlaceButton(*this, u"BitBtn2", u"Indul", 8);
    FReset = &PlaceButton(*this, u"BitBtn3", u"Alaphelyzet", 112);
    FClose = &PlaceButton(*this, u"BitBtn1", u"Befejezés", 416);
    FStart->OnClick = [this](TComponent&) { Run(); };
    FReset->OnClick = [this](TComponent&) { ResetWindow(); };
    FClose->OnClick = [this](TComponent&) { Close(); };

    TGroupBox& schedule = Create<TGroupBox>(u"GroupBox1");
    schedule.SetCaption(u" Ütemezés ");
    schedule.SetBounds(8, 48, 504, 160);
    PlaceLabel(schedule, u"Label1", Desc.Label1, 12, 24, 170);
    FMaskEdit1 = &schedule.Create<TMaskEdit>(u"MaskEdit1");
    // Up to three optional digits with a space as the blank, so the interval is at most 999 and
    // the text can carry spaces that Interval has to trim.
    FMaskEdit1->SetEditMask(u"999;1; ");
    FMaskEdit1->SetBounds(186, 20, 44, 24);
    EnterMovesOn(*FMaskEdit1);
    PlaceLabel(schedule, u"Label2", u"naponként.", 236, 24, 100);
    PlaceLabel(schedule, u"Label11", Desc.Label11, 12, 56, 480);
    for (int i = 0; i < 4; ++i) {
      TCheckBox& box =
          schedule.Create<TCheckBox>(u"CheckBox" + std::u16string(1, char16_t(u'1' + i)));
      box.SetCaption(kKindCaptions[i]);
      // Two columns and two rows: i = 3 gives column 1 and row 1, so left 252 and top 116.
      box.SetBounds(12 + (i % 2) * 240, 84 + (i / 2) * 32, 220, 24);
      // Enter toggles the box; setting Key to 0 stops the key from being handled further.
      box.OnKeyPress = [&box](TComponent&, char16_t& Key) {
        if (Key != 13) return;
        Key = 0;
        box.SetChecked(!box.Checked());
      };
      FBoxes[i] = &box;
    }

    TGroupBox& progress = Create<TGroupBox>(u"GroupBox2");
    progress.SetCaption(u" Eljárás ");
    progress.SetBounds(8, 216, 504, 64);
    const TProgressLine line = PlaceProgress(progress, 26);
    FLabel5 = line.Label5;
    FProgressBar1 = line.Bar;

    TGroupBox& results = Create<TGroupBox>(u"GroupBox3");
    results.SetCaption(u" Eredmények ");
    results.SetBounds(8, 288, 504, 104);
    PlaceLabel(results, u"Label6", Desc.Label6, 12, 24, 380);
    // The position in FCounts is the numeric value of TPlanCounter that Walk counts under, so
    // labels and enumeration must keep the same order.
    FCounts[0] = &PlaceLabel(results, u"Label8", u"0", 400, 24, 80);
    PlaceLabel(results, u"Label3", Desc.Label3, 12, 48, 380);
    FCounts[1] = &PlaceLabel(results, u"Label9", u"0", 400, 48, 80);
    PlaceLabel(results, u"Label7", Desc.Label7, 12, 72, 380);
    FCounts[2] = &PlaceLabel(results, u"Label10", u"0", 400, 72, 80);

    OnShow = [this](TComponent&) { ResetWindow(); };
    // Refuses to close during a run: Walk processes messages, and a close let through there would
    // end the window under the loop.
    OnClose = [this](TComponent&, TCloseAction& Action) {
      if (FRunning) Action = TCloseAction::caNone;
    };
  }

 private:
  TTdbTable& Motor() { return DataModule2()->tbl(u"Motor"); }

  void ResetWindow() {
    FMaskEdit1->Clear();
    for (TCheckBox* box : FBoxes)
      box->SetChecked(true);
    FLabel5->SetCaption(u"0%");
    TTdbTable& motor = Motor();
    motor.Refresh();
    // The engine answers -1 for a large filtered table.
    FProgressBar1->SetRange(0, TrueRecordCount(motor));
    FProgressBar1->SetPosition(0);
    for (TLabel* label : FCounts)
      label->SetCaption(u"0");
  }

  static void Say(std::u16string_view Text) { Application().MessageBox(Text, u"Figyelem:", MB_OK); }

  // The interval typed, or nullopt after the check's message.
  std::optional<int32_t> Interval() {
    const std::u16string typed = FMaskEdit1->Text();
    // A view into typed, which therefore has to live as long as the parsing does.
    std::u16string_view text = typed;
    while (!text.empty() && text.front() == u' ')
      text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ')
      text.remove_suffix(1);
    if (text.empty()) {
      Say(FDesc.NoInterval);
      return std::nullopt;
    }
    int32_t days = 0;
    // Builds the number digit by digit: 365 goes 3, 36, 365. A space between digits survives the
    // trimming and is reported as bad input.
    for (char16_t c : text) {
      if (c < u'0' || c > u'9') {
        Say(FDesc.BadInterval);
        return std::nullopt;
      }
      days = days * 10 + (c - u'0');
    }
    return days;
  }

  // One match is enough: a motor flagged both faulty and stored is selected if either box is
  // checked. An empty flag counts as not set.
  bool Selected(TTdbTable& Motor) const {
    for (int i = 0; i < 4; ++i) {
      const tvl::db::TField& flag = Motor.FieldByName(kKindFields[i]);
      if (FBoxes[i]->Checked() && !flag.IsNull() && flag.AsBoolean()) return true;
    }
    return false;
  }

  // Runs the planning with the window's buttons and close box held off and
  // the hourglass on; whatever ends the run gives both back.
  void Run() {
    TBatchRun run(*this, FRunning, {FStart, FReset, FClose});
    // Both checks come before Walk, so a bad interval or an empty selection ends the run with no
    // record written.
    const std::optional<int32_t> interval = Interval();
    if (!interval) return;
    bool any = false;
    for (TCheckBox* box : FBoxes)
      any = any || box->Checked();
    if (!any) {
      Say(u"Nincs kiválasztva, mely motorok esetében legyen ütemezés !!!");
      return;
    }
    Walk(*interval);
  }

  void Walk(int32_t Interval) {
    const TDetachedCoils detached;
    TTdbTable& motor = Motor();
    // Taken once, so a run that passes midnight still plans all motors from the same day.
    const int32_t today = static_cast<int32_t>(std::floor(tvl::os::Now()));
    int32_t counters[3] = {0, 0, 0};
    const std::vector<tvl::db::TBookmark> marks = PassingRecords(motor);
    const auto total = static_cast<int32_t>(marks.size());
    // The callback refers to counters and total, so both must be declared before it and outlive
    // it. It repaints the labels and the bar at once, as the loop does not return to the message
    // queue after each record.
    tvl::ui::TProgressThrottle progress(total, [&](int64_t Done) {
      const auto processed = static_cast<int32_t>(Done);
      FLabel5->SetCaption(PercentText(processed, total));
      FProgressBar1->SetPosition(processed);
      for (int i = 0; i < 3; ++i)
        FCounts[i]->SetCaption(tvl::db::IntToStr(counters[i]));
      FLabel5->Repaint();
      FProgressBar1->Repaint();
      for (TLabel* label : FCounts)
        label->Repaint();
    });
    int32_t processed = 0;
    for (const tvl::db::TBookmark& mark : marks) {
      motor.GotoBookmark(mark);
      // The default for a motor of no selected kind: counted as left out, its dates neither read
      // nor changed.
      TPlanOutcome outcome{TPlanCounter::pcLeftOut, std::nullopt};
      if (Selected(motor))
        outcome = PlanMotor(DayOf(motor.FieldByName(FDesc.LastField)),
                            DayOf(motor.FieldByName(FDesc.PlannedField)), today, Interval);
      // Written before it is counted, so a write that raises ends the walk with that motor missing
      // from the figures.
      if (outcome.NewDay) Write(motor, *outcome.NewDay);
      ++counters[static_cast<int>(outcome.Counter)];
      ++processed;
      if (progress.Step(processed)) Application().ProcessMessages();
    }
    progress.Finish();
  }

  // One edit and one post; a refused or abandoned post leaves no pending
  // change behind on the shared motor component.
  void Write(TTdbTable& Motor, int32_t Day) {
    // Stands outside the try block: if Edit itself raises, no change has been started that would
    // need cancelling.
    Motor.Edit();
    try {
      Motor.FieldByName(FDesc.PlannedField).SetAsString(DateText(Day));
      Motor.Post();
    } catch (...) {
      // Cancels just when something is still pending, then rethrows so that the walk stops and the
      // error is reported further up.
      if (Motor.State() != tvl::db::TDataSetState::dsBrowse) Motor.Cancel();
      throw;
    }
  }

  const TAutoPlanDesc& FDesc;
  TButton* FStart = nullptr;
  TButton* FReset = nullptr;
  TButton* FClose = nullptr;
  TMaskEdit* FMaskEdit1 = nullptr;
  TCheckBox* FBoxes[4] = {};
  TLabel* FLabel5 = nullptr;
  TProgressBar* FProgressBar1 = nullptr;
  TLabel* FCounts[3] = {};  // Label8, Label9, Label10
  // Handed to TBatchRun by Run and read by OnClose to refuse closing.
  bool FRunning = false;
};

}  // namespace

TForm& MakeAutoPlanForm(const TAutoPlanDesc& Desc) {
  return Application().CreateForm<TAutoPlanForm>(Desc);
}

}  // namespace tvl::app::service
