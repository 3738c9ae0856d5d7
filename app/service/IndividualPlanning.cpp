#include "app/service/IndividualPlanning.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/motors/EntryText.h"
#include "app/service/IndividualPages.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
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

// Without leading and trailing blanks and control characters.
std::u16string_view TrimControls(std::u16string_view Text) {
  while (!Text.empty() && Text.front() <= u' ')
    Text.remove_prefix(1);
  while (!Text.empty() && Text.back() <= u' ')
    Text.remove_suffix(1);
  return Text;
}

// The day of a planned date, taken only as "YYYY.MM.DD"; any other text
// raises the conversion error the main window reports as a date format.
int32_t PlannedDay(std::u16string_view Text) {
  if (!IsCalendarDate(Text))
    throw tvl::db::EConvertError(u"'" + std::u16string(Text) + u"' is not a valid date");
  return static_cast<int32_t>(std::floor(tvl::db::StrToDate(Text)));
}

const std::vector<std::u16string> kNavigatorHints = {u"Első rekord|Első rekord !",
                                                     u"Előző rekord|Előző rekord !",
                                                     u"Következő rekord|Következő rekord !",
                                                     u"Utolsó rekord|Utolsó rekord !",
                                                     u"",  // insert
                                                     u"",  // delete
                                                     u"",  // edit
                                                     u"Rekord tárolása|Rekord tárolása !",
                                                     u"Elvetés|Elvetés !",
                                                     u"Frissítés|Frissítés !"};

class TIndividualPlanForm : public TForm {
 public:
  explicit TIndividualPlanForm(const TIndividualPlanDesc& Desc)
      : TForm(TFormRegistry::InstanceName(Desc.ClassName)), FDesc(Desc) {
    SetCaption(Desc.Caption);
    SetClientSize(980, 620);
    TDataModule2* data = DataModule2();
    TPanel& top = Create<TPanel>(u"Panel1");
    top.SetAlign(TAlign::alTop);
    top.SetBounds(0, 0, 980, 64);
    FNavigator = &top.Create<TDBNavigator>(u"DBNavigator1");
    FNavigator->SetDataSource(data ? data->dsr(u"Motor") : nullptr);
    FNavigator->SetVisibleButtons({TNavigateBtn::nbFirst, TNavigateBtn::nbPrior,
                                   TNavigateBtn::nbNext, TNavigateBtn::nbLast, TNavigateBtn::nbPost,
                                   TNavigateBtn::nbCancel, TNavigateBtn::nbRefresh});
    FNavigator->SetHints(kNavigatorHints);
    FNavigator->SetBounds(8, 16, 240, 30);
    FNavigator->BeforeAction = [this](TComponent&, TNavigateBtn Button) { CheckAction(Button); };
    TSpeedButton& filter = top.Create<TSpeedButton>(u"SpeedButton1");
    filter.SetCaption(u"Sz");
    filter.SetHint(u"Szűrés|Megjelenítendő rekordok körének szűrése !");
    filter.SetBounds(256, 16, 32, 30);
    filter.OnClick = [this](TComponent&) { FilterClick(); };
    TLabel& caption = top.Create<TLabel>(u"Label1");
    caption.SetCaption(Desc.PlannedCaption);
    caption.SetBounds(300, 4, 200, 18);
    FPlanned = &top.Create<TDBEdit>(u"DBEdit123");
    FPlanned->SetDataSource(data ? data->dsr(u"Motor") : nullptr);
    FPlanned->SetDataField(Desc.PlannedField);
    FPlanned->SetBounds(300, 24, 120, 24);
    FPlanned->OnKeyPress = [this](TComponent&, char16_t& Key) {
      if (Key != 13) return;
      Key = 0;
      SelectNext(FPlanned);
    };
    TLabel& stored = top.Create<TLabel>(u"Label3");
    stored.SetCaption(u"Tárolt rekordok száma");
    stored.SetBounds(460, 4, 160, 18);
    FLabel2 = &top.Create<TLabel>(u"Label2");
    FLabel2->SetCaption(u"0");
    FLabel2->SetBounds(460, 26, 100, 18);
    TButton& close = top.Create<TBitBtn>(u"BitBtn1");
    close.SetCaption(u"Befejezés");
    close.SetHint(u"Befejezés !");
    close.SetBounds(872, 16, 96, 30);
    close.OnClick = [this](TComponent&) { Close(); };

    TPanel& body = Create<TPanel>(u"Panel2");
    body.SetAlign(TAlign::alClient);
    FPages = std::make_unique<TMotorPages>(body);

    OnShow = [this](TComponent&) { FormShow(); };
    OnClose = [this](TComponent&, TCloseAction&) {
      // The data module honours a raised flag while this window shows;
      // none is left for the next showing.
      Flag() = 0;
      TTdbTable& motor = T(u"Motor");
      if (motor.State() == tvl::db::TDataSetState::dsEdit ||
          motor.State() == tvl::db::TDataSetState::dsInsert)
        motor.Cancel();
    };
  }

 private:
  TTdbTable& T(std::u16string_view Name) { return DataModule2()->tbl(Name); }
  uint8_t& Flag() { return Forms().Flags(FDesc.ClassName).v_hiba; }

  void WriteCounts() {
    FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(T(u"Motor"))));
    FPages->SetCoilCounts(TrueRecordCount(T(u"Motor_Allr_tek")),
                          TrueRecordCount(T(u"Motor_Fr_Tek")));
  }

  void FormShow() {
    if (FDesc.RefreshOnShow)
      for (std::u16string_view name : {u"Motor", u"Motor_Allr_tek", u"Motor_Fr_Tek"})
        T(name).Refresh();
    WriteCounts();
    FPages->ShowFirstPage();
  }

  void Say(std::u16string_view Text, std::u16string_view Caption) {
    Application().MessageBox(Text, Caption, MB_OK);
  }

  // The check of the planned date; false when it raised the flag.
  bool CheckPlanned() {
    const std::u16string typed = FPlanned->Text();
    if (typed == kEmptyMask) return true;
    const std::u16string_view planned = TrimControls(typed);
    for (char16_t c : planned)
      if ((c < u'0' || c > u'9') && c != u'.') return Refuse(FDesc.BadCharacter);
    if (planned.empty()) return true;
    const int32_t day = PlannedDay(planned);
    const int32_t today = static_cast<int32_t>(std::floor(tvl::os::Now()));
    if (today > day) return Refuse(FDesc.BeforeToday);
    const tvl::db::TField& lastField = T(u"Motor").FieldByName(FDesc.LastField);
    const std::u16string lastText = lastField.IsNull() ? std::u16string() : lastField.AsString();
    const std::u16string_view last = TrimControls(lastText);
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

  void CheckAction(TNavigateBtn Button) {
    Flag() = 0;
    TTdbTable& motor = T(u"Motor");
    if (motor.State() == tvl::db::TDataSetState::dsEdit && Button != TNavigateBtn::nbCancel &&
        !CheckPlanned())
      return;
    if (Button != TNavigateBtn::nbRefresh) return;
    for (std::u16string_view name : {u"Motor", u"Motor_Allr_tek", u"Motor_Fr_Tek"})
      T(name).Refresh();
    WriteCounts();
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
  TDBNavigator* FNavigator = nullptr;
  TDBEdit* FPlanned = nullptr;
  TLabel* FLabel2 = nullptr;
  std::unique_ptr<TMotorPages> FPages;
};

}  // namespace

TForm& MakeIndividualPlanForm(const TIndividualPlanDesc& Desc) {
  return Application().CreateForm<TIndividualPlanForm>(Desc);
}

}  // namespace tvl::app::service
