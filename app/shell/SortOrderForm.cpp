/*
 * Builds a window from a descriptor and switches a data module table between four indexes. The
 * label and the checked button are refreshed from the table at each show, and the set button
 * writes the checked choice straight back to the table. Both directions pair button i with
 * FDesc.Indexes[i], so the two arrays must stay in step.
 */
#include "app/shell/SortOrderForm.h"

#include <string>

#include "app/shell/DataModule.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

// FDesc is a reference, so the descriptor must outlive the form.
TSortOrderForm::TSortOrderForm(const TSortOrderDesc& Desc) : TForm(Desc.Name), FDesc(Desc) {
  SetCaption(Desc.Caption);
  SetClientSize(420, 260);
  auto& current = Create<TGroupBox>(u"GroupBox1");
  current.SetCaption(u" Jelenlegi index ");
  current.SetBounds(8, 8, 404, 52);
  FLabel1 = &current.Create<TLabel>(u"Label1");
  FLabel1->SetCaption(u"Label1");
  FLabel1->SetBounds(12, 22, 380, 20);
  auto& wanted = Create<TGroupBox>(u"GroupBox2");
  wanted.SetCaption(u" Kívánt rendezettség ");
  wanted.SetBounds(8, 66, 404, 140);
  // Indexes needs at least four entries, as nothing checks its size. Tops run 22, 50, 78, 106, so
  // the last button ends at 128 inside the 140-high box.
  for (int i = 0; i < 4; ++i) {
    FButtons[i] = &wanted.Create<TRadioButton>(u"RadioButton" + tvl::db::IntToStr(i + 1));
    FButtons[i]->SetCaption(FDesc.Indexes[i].Caption);
    FButtons[i]->SetBounds(12, 22 + i * 28, 300, 22);
  }
  auto& set = Create<TBitBtn>(u"BitBtn2");
  set.SetCaption(u"Beállít");
  set.SetHint(u"Kiválasztott index beállítása !");
  set.SetBounds(180, 218, 110, 30);
  set.OnClick = [this](TComponent&) { SetClick(); };
  auto& close = Create<TBitBtn>(u"BitBtn1");
  close.SetCaption(u"Befejezés");
  if (!Desc.CloseHint.empty()) close.SetHint(Desc.CloseHint);
  close.SetBounds(300, 218, 110, 30);
  close.OnClick = [this](TComponent&) { Close(); };
  OnShow = [this](TComponent&) { FormShow(); };
}

void TSortOrderForm::FormShow() {
  const std::u16string active = DataModule2()->tbl(FDesc.Table).IndexName();
  // An active index outside the four leaves label and buttons as they were.
  for (int i = 0; i < 4; ++i) {
    if (FDesc.Indexes[i].Index != active) continue;
    FLabel1->SetCaption(FDesc.Indexes[i].Caption);
    FButtons[i]->SetChecked(true);
  }
}

void TSortOrderForm::SetClick() {
  for (int i = 0; i < 4; ++i) {
    if (!FButtons[i]->Checked()) continue;
    DataModule2()->tbl(FDesc.Table).SetIndexName(FDesc.Indexes[i].Index);
    FLabel1->SetCaption(FDesc.Indexes[i].Caption);
    return;
  }
}

}  // namespace tvl::app
