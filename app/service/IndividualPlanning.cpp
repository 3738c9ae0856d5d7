#include "app/service/IndividualPlanning.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/motors/EntryText.h"
#include "app/service/IndividualPages.h"
#include "app/service/ResultParts.h"
#include "app/service/ServiceWindow.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/Glyphs.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/os/Clock.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using namespace tvl::ui;
using tdb::components::TTdbTable;

const TIndividualPlanDesc& InspectionIndividualDesc() {
  static const TIndividualPlanDesc desc{
      u"TForm155",
      u" Bevizsgálás tervezés - Egyedi:",
      u"TERVKBEV",
      u"UTBEV",
      u"Terv. követk. bevizsgálás",
      u"Hibás a tervezett következő bevizsgálás dátuma !!!",
      u"A tervezett következő bevizsgálás dátuma kisebb, mint a mai nap !!!",
      u"A tervezett következő bevizsgálás dátuma kisebb, mint az utolsó bevizsgálás dátuma !!!",
      u"A tervezett következő bevizsgálás dátuma nagyobb, mint mától számított 500 nap !!!",
      true};
  return desc;
}

const TIndividualPlanDesc& MaintenanceIndividualDesc() {
  static const TIndividualPlanDesc desc{
      u"TForm117",
      u" Karbantartás tervezés - Egyedi:",
      u"TERVKKARB",
      u"UTKARB",
      u"Terv. követk. karbantartás",
      u"Hibás a tervezett következő karbantartás dátuma !!!",
      u"A tervezett következő karbantartás dátuma kisebb, mint a mai nap !!!",
      u"A tervezett következő karbantartás dátuma kisebb, mint az utolsó karbantartás dátuma !!!",
      u"A tervezett következő karbantartás dátuma nagyobb, mint mától számított 500 nap !!!",
      false};
  return desc;
}

namespace {

constexpr std::u16string_view kEmptyMask = u"    .  .  ";

// The day of a planned date, taken only as "YYYY.MM.DD"; any other text
// raises the conversion error the main window reports as a date format.
int32_t PlannedDay(std::u16string_view Text) {
  if (!IsCalendarDate(Text))
    throw tvl::db::EConvertError(u"'" + std::u16string(Text) + u"' is not a valid date");
  return static_cast<int32_t>(std::floor(tvl::db::StrToDate(Text)));
}

class TIndividualPlanForm : public TOneMotorForm {
 public:
  explicit TIndividualPlanForm(const TIndividualPlanDesc& Desc)
      : TOneMotorForm(TFormRegistry::InstanceName(Desc.ClassName), Desc.Caption,
                      {TNavigateBtn::nbFirst, TNavigateBtn::nbPrior, TNavigateBtn::nbNext,
                       TNavigateBtn::nbLast, TNavigateBtn::nbPost, TNavigateBtn::nbCancel,
                       TNavigateBtn::nbRefresh},
                      // clear of the planned date's caption before it
                      490),
        FDesc(Desc) {
    TDataModule2* data = DataModule2();
    TControl& top = *FTop;
    FNavigator->BeforeAction = [this](TComponent&, TNavigateBtn Button) { CheckAction(Button); };
    TSpeedButton& filter = top.Create<TSpeedButton>(u"SpeedButton1");
    ShowGlyph(filter, TGlyph::Filter);
    filter.SetHint(u"Szűrés|Megjelenítendő rekordok körének szűrése !");
    filter.SetBounds(256, 16, 32, 30);
    filter.OnClick = [this](TComponent&) { FilterClick(); };
    PlaceLabel(top, u"Label3", Desc.PlannedCaption, 300, 4, 160);
    FPlanned = &top.Create<TDBEdit>(u"DBEdit123");
    FPlanned->SetDataSource(data ? data->dsr(u"Motor") : nullptr);
    FPlanned->SetDataField(Desc.PlannedField);
    FPlanned->SetBounds(300, 24, 120, 24);
    EnterMovesOn(*FPlanned);

    OnShow = [this](TComponent&) { FormShow(); };
    OnClose = [this](TComponent&, TCloseAction&) {
      // The data module honours a raised flag while this window shows;
      // none is left for the next showing.
      Flag() = 0;
      CancelPending(T(u"Motor"));
    };
  }

 private:
  TTdbTable& T(std::u16string_view Name) { return DataModule2()->tbl(Name); }
  uint8_t& Flag() { return Forms().Flags(FDesc.ClassName).v_hiba; }

  void FormShow() {
    if (FDesc.RefreshOnShow)
      for (std::u16string_view name : {u"Motor", u"Motor_Allr_tek", u"Motor_Fr_Tek"})
        T(name).Refresh();
    WriteCounts(true);
    ShowFirstPage();
  }

  void Say(std::u16string_view Text, std::u16string_view Caption) {
    Application().MessageBox(Text, Caption, MB_OK);
  }

  // The check of the planned date; false when it raised the flag.
  bool CheckPlanned() {
    const std::u16string typed = FPlanned->Text();
    if (typed == kEmptyMask) return true;
    const std::u16string_view planned = Trim(typed);
    for (char16_t c : planned)
      if ((c < u'0' || c > u'9') && c != u'.') return Refuse(FDesc.BadCharacter);
    if (planned.empty()) return true;
    const int32_t day = PlannedDay(planned);
    const int32_t today = static_cast<int32_t>(std::floor(tvl::os::Now()));
    if (today > day) return Refuse(FDesc.BeforeToday);
    const tvl::db::TField& lastField = T(u"Motor").FieldByName(FDesc.LastField);
    const std::u16string lastText = lastField.IsNull() ? std::u16string() : lastField.AsString();
    const std::u16string_view last = Trim(lastText);
    // The empty mask stored as a last date is no date given.
    if (!last.empty() && last != u".  .") {
      const int32_t lastDay = static_cast<int32_t>(std::floor(tvl::db::StrToDate(last)));
      if (day < lastDay) return Refuse(FDesc.BeforeLast);
    }
    if (day > today + kPlanLimitDays) {
      Say(FDesc.BeyondLimit, u"Figyelem:");
      return false;
    }
    return true;
  }
  bool Refuse(std::u16string_view Text) {
    Say(Text, u"Hiba történt:");
    Flag() = 1;
    return false;
  }

  // A date typed while the filter shows no motor began a new motor row,
  // which the navigator's post would store blank: the window plans stored
  // motors and stores none of its own. The clerk hears why the date went,
  // as the menu tells of a window with no motor to show.
  bool DropNewRow() {
    TTdbTable& motor = T(u"Motor");
    if (motor.State() != tvl::db::TDataSetState::dsInsert) return false;
    motor.Cancel();
    Say(u"Üres a motor adattábla !!!", u"Figyelem:");
    return true;
  }

  void CheckAction(TNavigateBtn Button) {
    Flag() = 0;
    if (Button != TNavigateBtn::nbCancel && DropNewRow()) tvl::db::Abort();
    TTdbTable& motor = T(u"Motor");
    if (motor.State() == tvl::db::TDataSetState::dsEdit && Button != TNavigateBtn::nbCancel &&
        !CheckPlanned())
      return;
    if (Button != TNavigateBtn::nbRefresh) return;
    for (std::u16string_view name : {u"Motor", u"Motor_Allr_tek", u"Motor_Fr_Tek"})
      T(name).Refresh();
    WriteCounts(true);
  }

  // The filter dialog would post a pending date unchecked: the date passes
  // Post's check first, or the dialog does not open.
  void FilterClick() {
    Flag() = 0;
    TTdbTable& motor = T(u"Motor");
    if (motor.State() == tvl::db::TDataSetState::dsEdit && !CheckPlanned()) {
      // A refusal must not outlive this click: the dialog never opened.
      if (Flag() == 1) {
        Flag() = 0;
        return;
      }
    }
    Forms().Form(u"TForm59").ShowModal();
    FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(motor)));
  }

  const TIndividualPlanDesc& FDesc;
  TDBEdit* FPlanned = nullptr;
};

}  // namespace

TForm& MakeIndividualPlanForm(const TIndividualPlanDesc& Desc) {
  return Application().CreateForm<TIndividualPlanForm>(Desc);
}

}  // namespace tvl::app::service
