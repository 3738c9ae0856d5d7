#include "app/motors/MotorDelete.h"

#include "app/motors/MotorModify.h"
#include "app/motors/MotorRecordPages.h"
#include "app/motors/MotorRenumber.h"
#include "app/shell/DataModule.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

namespace {

tdb::components::TTdbTable& Table(std::u16string_view Name) {
  return DataModule2()->tbl(Name);
}

int32_t Refreshed(std::u16string_view Name) {
  auto& table = Table(Name);
  table.Refresh();
  return table.RecordCount();
}

}  // namespace

TForm14::TForm14() : TForm(u"Form14") {
  SetCaption(u" Motor adatok törlése:");
  SetClientSize(1240, 800);
  auto& top = Create<TPanel>(u"Panel1");
  top.SetAlign(TAlign::alTop);
  top.SetBounds(0, 0, 1240, 44);
  auto& caption = top.Create<TLabel>(u"Label1");
  caption.SetCaption(u"Tárolt rekordok száma");
  caption.SetBounds(10, 12, 150, 20);
  FLabel2 = &top.Create<TLabel>(u"Label2");
  FLabel2->SetCaption(u"0");
  FLabel2->SetBounds(165, 12, 80, 20);
  auto& navigator = top.Create<TDBNavigator>(u"DBNavigator1");
  navigator.SetBounds(260, 8, 240, 28);
  navigator.SetDataSource(DataModule2()->dsr(u"Motor"));
  using B = TNavigateBtn;
  navigator.SetVisibleButtons(
      TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast, B::nbDelete, B::nbRefresh});
  navigator.SetHints({u"Első rekord|Első rekord !", u"Előző rekord|Előző rekord !",
                      u"Következő rekord|Következő rekord !", u"Utolsó rekord|Utolsó rekord !",
                      u"Új rekord|Új rekord !", u"Rekord törlése|Rekord törlése !",
                      u"Rekord szerkesztése|Rekord szerkesztése !",
                      u"Rekord tárolása|Rekord tárolása !", u"Elvetés|Elvetés !",
                      u"Frissítés|Frissítés !"});
  // The data module asks before a motor goes.
  navigator.SetConfirmDelete(false);
  navigator.BeforeAction = [this](TComponent&, TNavigateBtn Button) { BeforeAction(Button); };
  auto& close = top.Create<TBitBtn>(u"BitBtn1");
  close.SetCaption(u"Befejezés");
  close.SetHint(u"Befejezés !");
  close.SetBounds(520, 8, 110, 28);
  close.OnClick = [this](TComponent&) { Close(); };
  auto& body = Create<TPanel>(u"Panel2");
  body.SetAlign(TAlign::alClient);
  FPages = std::make_unique<TMotorRecordPages>(body, TRecordPagesOptions{false, false});
  OnShow = [this](TComponent&) {
    ShowCounts();
    FPages->Pages().SetActivePageIndex(0);
  };
}

TForm14::~TForm14() = default;

TControl* TForm14::FindControl(std::u16string_view Name) const {
  if (TControl* made = FPages->Find(Name)) return made;
  for (TControl* control : TabOrderList())
    if (control->Name() == Name) return control;
  throw std::out_of_range("no control " + tvl::db::Utf8Of(Name));
}

void TForm14::SetCountLabel(std::u16string_view LabelName, int32_t Count) {
  const std::u16string text = tvl::db::IntToStr(Count);
  if (LabelName == u"Label2") FLabel2->SetCaption(text);
  if (LabelName == u"Label78") FPages->CountLabel(false).SetCaption(text);
  if (LabelName == u"Label100") FPages->CountLabel(true).SetCaption(text);
}

void TForm14::ShowCounts() {
  FLabel2->SetCaption(tvl::db::IntToStr(Refreshed(u"Motor")));
  FPages->CountLabel(false).SetCaption(tvl::db::IntToStr(Refreshed(u"Motor_Allr_tek")));
  FPages->CountLabel(true).SetCaption(tvl::db::IntToStr(Refreshed(u"Motor_Fr_Tek")));
}

void TForm14::BeforeAction(TNavigateBtn Button) {
  if (Button == TNavigateBtn::nbRefresh) ShowCounts();
  if (Button != TNavigateBtn::nbDelete) return;
  const int32_t count = Refreshed(u"Motor");
  FLabel2->SetCaption(tvl::db::IntToStr(count));
  if (count <= 0) {
    ExecuteMessageBox(u"Üres a motor adattábla !", u"Figyelem:", MB_OK);
    tvl::db::Abort();
  }
}

void RegisterMotorChangeForms() {
  Forms().SetFactory(u"TForm14", []() -> TForm& { return Application().CreateForm<TForm14>(); });
  Forms().SetFactory(u"TForm15", []() -> TForm& { return Application().CreateForm<TForm15>(); });
  Forms().SetFactory(u"TForm16", []() -> TForm& { return Application().CreateForm<TForm16>(); });
}

}  // namespace tvl::app
