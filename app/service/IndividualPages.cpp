#include "app/service/IndividualPages.h"

#include <string>
#include <vector>

#include "app/motors/MotorPages.h"
#include "app/service/ResultParts.h"
#include "app/service/ServiceWindow.h"
#include "app/shell/DataModule.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/FormBuilder.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using namespace tvl::ui;

namespace {

struct TCoilColumn {
  std::u16string_view Field;
  std::u16string_view Title;
  std::u16string_view Caption;  // of the edit of the current row
};

constexpr TCoilColumn kCoilColumns[] = {
    {u"TEKMEGN", u"Megnevezés", u"Megnevezés"},
    {u"MENETSZ", u"Menetszám", u"Menetszám"},
    {u"HUZTIP", u"Huzal típus", u"Huzal típus"},
    {u"HUZATM", u"Huzal átmérő", u"Huzal átmérő"},
    {u"KOTES", u"Kötés", u"Kötés"},
    {u"TEKSZ", u"Tekercsek száma", u"Tek.-ek sz."},
    {u"TEKLSZ", u"Tek. lábak sz.", u"Tek. lábak sz."},
    {u"LEPESK", u"Lépésköz", u"Lépésköz"},
    {u"ELTOL", u"Eltolás", u"Eltolás"},
};

TControlKind KindOf(TMotorEntry Entry) {
  switch (Entry) {
    case TMotorEntry::meCheck:
      return TControlKind::ckDBCheckBox;
    case TMotorEntry::meMemo:
      return TControlKind::ckDBMemo;
    case TMotorEntry::mePhoto:
      return TControlKind::ckDBImage;
    default:
      return TControlKind::ckDBEdit;
  }
}

std::u16string Numbered(std::u16string_view Stem, int Number) {
  return std::u16string(Stem) + tvl::db::IntToStr(Number);
}

}  // namespace

TMotorPages::TMotorPages(TControl& Parent) {
  TDataModule2* data = DataModule2();
  FBuilder = std::make_unique<TFormBuilder>(Parent, data ? data->dsr(u"Motor") : nullptr);
  // The rows keep the register's order; the controls are named as the
  // data-aware kinds count them.
  std::vector<std::u16string> names;
  int edits = 0, boxes = 0;
  for (const TMotorField& field : MotorFields()) {
    const TControlKind kind = KindOf(field.Entry);
    if (kind == TControlKind::ckDBEdit)
      names.push_back(Numbered(u"DBEdit", ++edits));
    else if (kind == TControlKind::ckDBCheckBox)
      names.push_back(Numbered(u"DBCheckBox", ++boxes));
    else if (kind == TControlKind::ckDBMemo)
      names.push_back(u"DBMemo1");
    else
      names.push_back(u"DBImage1");
  }
  std::vector<TFormRow> rows;
  size_t i = 0;
  for (const TMotorField& field : MotorFields()) {
    const TControlKind kind = KindOf(field.Entry);
    const int width = kind == TControlKind::ckDBMemo    ? 400
                      : kind == TControlKind::ckDBImage ? 600
                                                        : 150;
    rows.push_back({field.Page, u"", field.Caption, kind, names[i++], field.Field, width, u""});
  }
  FBuilder->Build(rows);
  for (const std::u16string& name : names) {
    TControl* control = FBuilder->Find(name);
    if (auto* edit = dynamic_cast<TDBEdit*>(control)) edit->SetReadOnly(true);
    if (auto* box = dynamic_cast<TDBCheckBox*>(control)) box->SetReadOnly(true);
    if (auto* memo = dynamic_cast<TDBMemo*>(control)) memo->SetReadOnly(true);
    if (auto* image = dynamic_cast<TDBImage*>(control)) {
      image->SetReadOnly(true);
      TControl& photoPage = *image->Parent();
      auto& centre = photoPage.Create<TBitBtn>(u"BitBtn11");
      centre.SetCaption(u"Igazítás középre");
      centre.SetHint(u"Fotó igazítása a mező közepére !");
      centre.SetBounds(640, 8, 150, 28);
      centre.OnClick = [image](TComponent&) { image->SetCenter(!image->Center()); };
      auto& fill = photoPage.Create<TBitBtn>(u"BitBtn12");
      fill.SetCaption(u"Kitöltés");
      fill.SetHint(u"Fotó kitöltése az egész mezőre !");
      fill.SetBounds(640, 44, 150, 28);
      fill.OnClick = [image](TComponent&) { image->SetStretch(!image->Stretch()); };
    }
  }

  // The coil groups beside the stator and rotor data.
  int coilEdits = 0;
  for (int rotor = 0; rotor < 2; ++rotor) {
    TTabSheet& page = FBuilder->Pages()->Page(2 + rotor);
    TGroupBox& group = page.Create<TGroupBox>(Numbered(u"GroupBox", 1 + rotor));
    group.SetCaption(u" Tekercsek ");
    group.SetBounds(360, 8, 600, 440);
    tvl::db::TDataSource* source =
        data ? data->dsr(rotor ? u"Motor_Fr_Tek" : u"Motor_Allr_tek") : nullptr;
    TLabel& title = group.Create<TLabel>(Numbered(u"Label", 77 + rotor * 22));
    title.SetCaption(u"Tárolt tekercs adatok száma:");
    title.SetBounds(12, 24, 180, 18);
    TLabel& count = group.Create<TLabel>(rotor ? u"Label100" : u"Label78");
    count.SetCaption(u"0");
    count.SetBounds(196, 24, 60, 18);
    (rotor ? FLabel100 : FLabel78) = &count;
    TDBNavigator& navigator = group.Create<TDBNavigator>(Numbered(u"DBNavigator", 2 + rotor));
    navigator.SetDataSource(source);
    navigator.SetVisibleButtons(
        {TNavigateBtn::nbFirst, TNavigateBtn::nbPrior, TNavigateBtn::nbNext, TNavigateBtn::nbLast});
    SetNavigatorHints(navigator);
    navigator.SetBounds(400, 18, 180, 26);
    TDBGrid& grid = group.Create<TDBGrid>(Numbered(u"DBGrid", 1 + rotor));
    grid.SetDataSource(source);
    grid.SetReadOnly(true);
    grid.SetBounds(12, 50, 576, 180);
    const int columns = rotor ? 9 : 8;
    for (int c = 0; c < columns; ++c)
      grid.AddColumn(kCoilColumns[c].Field, kCoilColumns[c].Title, 96);
    for (int c = 0; c < columns; ++c) {
      const std::u16string_view caption =
          rotor && kCoilColumns[c].Field == u"HUZATM" ? u"Huzal átm." : kCoilColumns[c].Caption;
      TLabel& label = group.Create<TLabel>(Numbered(u"CoilLabel", ++coilEdits));
      label.SetCaption(caption);
      label.SetBounds(12 + (c % 2) * 290, 240 + (c / 2) * 30, 100, 18);
      TDBEdit& edit = group.Create<TDBEdit>(Numbered(u"CoilEdit", coilEdits));
      edit.SetDataSource(source);
      edit.SetDataField(kCoilColumns[c].Field);
      edit.SetReadOnly(true);
      edit.SetBounds(116 + (c % 2) * 290, 236 + (c / 2) * 30, 160, 24);
    }
  }
}

TMotorPages::~TMotorPages() = default;

TControl* TMotorPages::FieldControl(std::u16string_view Field) const {
  for (TControl* control : FBuilder->Controls())
    if (auto* bound = dynamic_cast<TDataBound*>(control); bound && bound->DataField() == Field)
      return control;
  return nullptr;
}

void TMotorPages::ShowFirstPage() {
  FBuilder->Pages()->SetActivePageIndex(0);
}

void TMotorPages::SetCoilCounts(int32_t Stator, int32_t Rotor) {
  FLabel78->SetCaption(tvl::db::IntToStr(Stator));
  FLabel100->SetCaption(tvl::db::IntToStr(Rotor));
}

TLabel* TMotorPages::CountLabel(std::u16string_view Name) const {
  return Name == u"Label78" ? FLabel78 : Name == u"Label100" ? FLabel100 : nullptr;
}

TOneMotorForm::TOneMotorForm(std::u16string_view Name, std::u16string_view Caption,
                             TButtonSet Buttons, int CountLeft)
    : TForm(Name) {
  SetCaption(Caption);
  SetClientSize(980, 620);
  TDataModule2* data = DataModule2();
  TPanel& top = Create<TPanel>(u"Panel1");
  top.SetAlign(TAlign::alTop);
  top.SetBounds(0, 0, 980, 64);
  FTop = &top;
  FNavigator = &top.Create<TDBNavigator>(u"DBNavigator1");
  FNavigator->SetDataSource(data ? data->dsr(u"Motor") : nullptr);
  FNavigator->SetVisibleButtons(Buttons);
  SetNavigatorHints(*FNavigator);
  FNavigator->SetBounds(8, 16, Buttons.Contains(TNavigateBtn::nbPost) ? 240 : 140, 30);
  PlaceLabel(top, u"Label1", u"Tárolt rekordok száma", CountLeft, 4, 160);
  FLabel2 = &PlaceLabel(top, u"Label2", u"0", CountLeft, 26, 100);
  TButton& close = PlaceButton(top, u"BitBtn1", u"Befejezés", 872, 16);
  close.SetHint(u"Befejezés !");
  close.OnClick = [this](TComponent&) { Close(); };
  TPanel& body = Create<TPanel>(u"Panel2");
  body.SetAlign(TAlign::alClient);
  FPages = std::make_unique<TMotorPages>(body);
}

TOneMotorForm::~TOneMotorForm() = default;

void TOneMotorForm::WriteCounts(bool Coils) {
  TDataModule2& data = *DataModule2();
  FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(data.tbl(u"Motor"))));
  if (Coils)
    FPages->SetCoilCounts(TrueRecordCount(data.tbl(u"Motor_Allr_tek")),
                          TrueRecordCount(data.tbl(u"Motor_Fr_Tek")));
}

}  // namespace tvl::app::service
