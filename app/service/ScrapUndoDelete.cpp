/*
 * Takes back the scrapped mark from all flagged motors, or deletes them together with their coils;
 * one window class does both, steered by a TScrapBatchDesc. Opening the window filters the shared
 * Motor table to the flagged motors and counts them, and closing it restores the earlier filter.
 * Run depends on that filter: each motor handled drops out of the filtered rows, so the loop keeps
 * taking the current row until none is left.
 */
#include "app/service/ScrapUndoDelete.h"

#include <cmath>
#include <optional>
#include <string>

#include "app/service/ResultParts.h"
#include "app/service/ScrapCommon.h"
#include "app/service/ServiceWindow.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ProgressThrottle.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using namespace tvl::ui;
using tdb::components::TTdbTable;

// The description is a function-local static because the window keeps only a reference to it for
// its whole life.
const TScrapBatchDesc& ScrapUndoDesc() {
  static const TScrapBatchDesc desc{u"TForm142", u" Selejtezett jelölés visszavonása:",
                                    u"Jelölés visszavonás indítása !", u"Visszavonva:", false};
  return desc;
}

const TScrapBatchDesc& ScrapDeleteDesc() {
  static const TScrapBatchDesc desc{u"TForm143", u" Selejtezett motorok törlése:",
                                    u"Jelölt motorok törlésének indítása !", u"Törölve:", true};
  return desc;
}

namespace {

class TScrapBatchForm : public TForm {
 public:
  explicit TScrapBatchForm(const TScrapBatchDesc& Desc)
      : TForm(TFormRegistry::InstanceName(Desc.ClassName)), FDesc(Desc) {
    SetCaption(Desc.Caption);
    SetClientSize(520, 220);
    FStart = &PlaceButton(*this, u"BitBtn2", u"Indul", 8);
    FStart->SetHint(Desc.StartHint);
    FStart->OnClick = [this](TComponent&) { Run(); };
    FClose = &PlaceButton(*this, u"BitBtn1", u"Befejezés", 416);
    FClose->SetHint(u"Befejezés !");
    FClose->OnClick = [this](TComponent&) { Close(); };
    PlaceLabel(*this, u"Label1", u"Selejtezettként megjelölt motorok száma:", 8, 56, 280);
    FLabel6 = &PlaceLabel(*this, u"Label6", u"0", 292, 56, 80);
    TGroupBox& run = Create<TGroupBox>(u"GroupBox1");
    run.SetCaption(u" Eljárás ");
    run.SetBounds(8, 88, 504, 120);
    PlaceLabel(run, u"Label2", Desc.DoneCaption, 12, 26, 90);
    FLabel3 = &PlaceLabel(run, u"Label3", u"0", 104, 26, 80);
    const TProgressLine line = PlaceProgress(run, 62);
    FLabel5 = line.Label5;
    FProgressBar1 = line.Bar;

    OnShow = [this](TComponent&) { FormShow(); };
    OnClose = [this](TComponent&, TCloseAction& Action) {
      // While a run is active the window stays open and the filter stays in place, since the loop
      // in Run would otherwise reach motors that aren't flagged.
      if (FRunning) {
        Action = TCloseAction::caNone;
        return;
      }
      FKept.Restore(T(u"Motor"));
    };
  }

 private:
  TTdbTable& T(std::u16string_view Name) { return DataModule2()->tbl(Name); }

  void FormShow() {
    for (std::u16string_view name : {u"Motor", u"Motor_Allr_tek", u"Motor_Fr_Tek"})
      T(name).Refresh();
    TTdbTable& motor = T(u"Motor");
    // Paired with the Restore in OnClose. The tables are refreshed beforehand so that the count
    // below includes marks set elsewhere.
    FKept.Replace(motor, u"SELEJT = " + q(u"True"));
    FFlagged = TrueRecordCount(motor);
    FLabel6->SetCaption(tvl::db::IntToStr(FFlagged));
    FStart->SetEnabled(FFlagged > 0);
    // With nothing flagged the bar keeps its old range; the start button is disabled then, so no
    // run can use it.
    if (FFlagged > 0) FProgressBar1->SetRange(0, FFlagged);
    FLabel5->SetCaption(u"0%");
    FLabel3->SetCaption(u"0");
    FProgressBar1->SetPosition(0);
  }

  void Run() {
    if (FDesc.Delete &&
        Application().MessageBox(
            u"Biztosan végrehajtja a törlést (a törölt adatok nem visszaállíthatók) ?",
            u"Törlés jóváhagyás:", MB_YESNO) != IDYES)
      return;
    // However the run ends, "Indul" stays usable exactly while flagged
    // motors are left.
    TBatchRun run(*this, FRunning, {FStart, FClose}, [this] {
      TTdbTable& motor = T(u"Motor");
      CancelPending(motor);
      FStart->SetEnabled(TrueRecordCount(motor) > 0);
    });
    TTdbTable& motor = T(u"Motor");
    // A deleted motor takes its coils along; reinstating reads none.
    std::optional<TDetachedCoils> detached;
    if (!FDesc.Delete) detached.emplace();
    int32_t done = 0;
    tvl::ui::TProgressThrottle progress(FFlagged, [&](int64_t Done) {
      ShowScrapProgress(*FLabel3, Done, *FLabel5, *FProgressBar1, static_cast<int32_t>(Done),
                        FFlagged);
    });
    // There is no Next in this loop on purpose. Unflagging or deleting a motor removes it from the
    // filtered rows and the following one becomes current. With motors A, B and C, handling A
    // leaves the table on B; a Next would jump to C and leave B flagged.
    motor.First();
    while (!motor.Eof() && !motor.IsEmpty()) {
      if (FDesc.Delete)
        DeleteMotor(motor);
      else
        UndoMotor(motor);
      ++done;
      progress.Step(done);
    }
    progress.Finish();
  }

  // Post is what takes the motor out of the filter and so moves the loop in Run forward.
  static void UndoMotor(TTdbTable& Motor) {
    Motor.Edit();
    Motor.FieldByName(u"SELEJT").SetAsBoolean(false);
    Motor.Post();
  }

  // The motor and its coils go together: the probe only shows that nobody
  // edits the motor, the transaction keeps the coils when the motor stays.
  void DeleteMotor(TTdbTable& Motor) {
    // Edit raises an error if the motor can't be locked, and it does so before the transaction
    // starts, so nothing has to be rolled back in that case.
    Motor.Edit();
    Motor.Cancel();
    comp::TTdbDatabase& db = DataModule2()->TdbDatabase1();
    db.StartTransaction();
    try {
      // The coil tables follow the current motor, so they must be emptied before the motor goes;
      // afterwards they would show the coils of the next one.
      for (std::u16string_view name : {u"Motor_Allr_tek", u"Motor_Fr_Tek"}) {
        TTdbTable& coils = T(name);
        coils.First();
        while (!coils.Eof() && !coils.IsEmpty())
          coils.Delete();
      }
      Motor.Delete();
      // Each motor has its own transaction. If a later one fails, the motors deleted before it
      // stay deleted.
      db.Commit();
    } catch (...) {
      db.Rollback();
      // The rollback brings the rows back in the database; the refresh makes the open tables show
      // them again before the error ends the run.
      for (std::u16string_view name : {u"Motor", u"Motor_Allr_tek", u"Motor_Fr_Tek"})
        T(name).Refresh();
      throw;
    }
  }

  // Only a reference, so the description passed in must outlive the window.
  const TScrapBatchDesc& FDesc;
  TButton* FStart = nullptr;
  TButton* FClose = nullptr;
  TLabel* FLabel6 = nullptr;
  TLabel* FLabel3 = nullptr;
  TLabel* FLabel5 = nullptr;
  TProgressBar* FProgressBar1 = nullptr;
  // Taken when the window is shown and used as the whole for the percentage and the bar; it isn't
  // counted again during a run.
  int32_t FFlagged = 0;
  TKeptFilter FKept;
  bool FRunning = false;
};

}  // namespace

TForm& MakeScrapBatchForm(const TScrapBatchDesc& Desc) {
  return Application().CreateForm<TScrapBatchForm>(Desc);
}

}  // namespace tvl::app::service
