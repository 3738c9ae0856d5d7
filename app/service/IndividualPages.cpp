/*
 * Builds the frame that the one-motor windows share: a top panel over a body that the motor pages
 * fill. Derived windows put their own controls on FTop, then call WriteCounts and ShowFirstPage
 * when shown; until then the count reads 0.
 */
#include "app/service/IndividualPages.h"

#include "app/motors/MotorPages.h"
#include "app/service/ResultParts.h"
#include "app/service/ServiceWindow.h"
#include "app/shell/DataModule.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using namespace tvl::ui;

TOneMotorForm::TOneMotorForm(std::u16string_view Name, std::u16string_view Caption,
                             TButtonSet Buttons, int CountLeft)
    : TForm(Name) {
  SetCaption(Caption);
  SetClientSize(1240, 800);
  TDataModule2* data = DataModule2();
  TPanel& top = Create<TPanel>(u"Panel1");
  top.SetAlign(TAlign::alTop);
  top.SetBounds(0, 0, 1240, 64);
  FTop = &top;
  FNavigator = &top.Create<TDBNavigator>(u"DBNavigator1");
  FNavigator->SetDataSource(data ? data->dsr(u"Motor") : nullptr);
  FNavigator->SetVisibleButtons(Buttons);
  SetNavigatorHints(*FNavigator);
  // Room for seven buttons or four. The navigator ends at 248 or at 148, just short of the first
  // control a derived window places, at 256 or 160.
  FNavigator->SetBounds(8, 16, Buttons.Contains(TNavigateBtn::nbPost) ? 240 : 140, 30);
  PlaceLabel(top, u"Label1", u"Tárolt rekordok száma", CountLeft, 4, 160);
  FLabel2 = &PlaceLabel(top, u"Label2", u"0", CountLeft, 26, 100);
  TButton& close = PlaceButton(top, u"BitBtn1", u"Befejezés", 1132, 16);
  close.SetHint(u"Befejezés !");
  close.OnClick = [this](TComponent&) { Close(); };
  TPanel& body = Create<TPanel>(u"Panel2");
  body.SetAlign(TAlign::alClient);
  FPages = std::make_unique<TMotorPageSet>(body);
}

// Defined here because the header only declares TMotorPageSet, and the unique_ptr needs the full
// type to delete it.
TOneMotorForm::~TOneMotorForm() = default;

void TOneMotorForm::WriteCounts(bool Coils) {
  // Unlike the constructor, this needs the data module to exist.
  TDataModule2& data = *DataModule2();
  FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(data.tbl(u"Motor"))));
  if (!Coils) return;
  FPages->StatorCount().SetCaption(tvl::db::IntToStr(TrueRecordCount(data.tbl(u"Motor_Allr_tek"))));
  FPages->RotorCount().SetCaption(tvl::db::IntToStr(TrueRecordCount(data.tbl(u"Motor_Fr_Tek"))));
}

void TOneMotorForm::ShowFirstPage() {
  FPages->ShowPage(0);
}

}  // namespace tvl::app::service
