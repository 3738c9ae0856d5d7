#include "app/motors/MotorSearch.h"

#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "platform/dataset/DB.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

namespace {

struct TSearchColumn {
  std::u16string_view Field, Title;
};

constexpr TSearchColumn kSearchColumns[] = {
    {u"NYSZAM", u"Nyilvántartási szám"},
    {u"GYART", u"Gyártó"},
    {u"TIP", u"Típus"},
    {u"FESZ", u"Feszültség"},
    {u"FREKVENC", u"Frekvencia"},
    {u"TELJKW", u"Teljesítmény [Kw]"},
    {u"FORDSZ", u"Fordulat szám"},
    {u"NEVLARAM", u"Névl. áramfelvétel"},
    {u"INDARAM", u"Ind.-i áramfelvétel"},
    {u"TENGD", u"Teng. átmérő"},
    {u"TENGM", u"Teng. magasság"},
    {u"SZIGOSZT", u"Szig.-i oszt."},
    {u"VEDBES", u"Véd.-i bes."},
    {u"TOMEG", u"Tömeg"},
    {u"EPFORMA", u"Építési forma"},
    {u"FHGYE", u"Felsz.- i hely - GyE"},
    {u"FHUZEM", u"Felsz.-i hely üzem"},
    {u"FHBEREND", u"Felsz.-i hely berend."},
    {u"UZEMEL", u"Üzemel"},
    {u"HIBAS", u"Hibás"},
    {u"RAKTBAN", u"Raktárban"},
    {u"RAKTTH", u"Raktári tárhely"},
};

// The windows that take a handed-over number, in the order they are asked.
constexpr std::u16string_view kHandOverTargets[] = {u"TForm157", u"TForm160", u"TForm119",
                                                    u"TForm121"};

struct TSortIndex {
  std::u16string_view Index, Caption;
};

constexpr TSortIndex kSortIndexes[] = {
    {u"NYSZAM", u"Nyilvántartási szám"},
    {u"TIPSZ", u"Típus szám"},
    {u"GYARSZ", u"Gyári szám"},
    {u"RAKTTH", u"Raktári tárhely"},
};

comp::TTdbTable& MotorTable() {
  return DataModule2()->tbl(u"Motor");
}

TButton& AddButton(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                   std::u16string_view Hint, int Left) {
  auto& button = Parent.Create<TBitBtn>(Name);
  button.SetCaption(Caption);
  button.SetHint(Hint);
  button.SetBounds(Left, 10, 110, 28);
  return button;
}

}  // namespace

TMotorSearchForm::TMotorSearchForm(std::u16string_view Name, bool HandOver) : TForm(Name) {
  SetCaption(u" Motor adatok keresése:");
  SetClientSize(1000, 520);
  auto& top = Create<TPanel>(u"Panel1");
  top.SetAlign(TAlign::alTop);
  top.SetBounds(0, 0, 1000, 48);
  FEdit1 = &top.Create<TEdit>(u"Edit1");
  FEdit1->SetBounds(8, 12, 200, 24);
  FEdit1->SetMaxLength(20);
  FEdit1->SetHint(u"Keresendő nyilvántartási szám megadása !");
  FEdit1->OnChange = [this](TComponent&) { Search(); };
  FEdit1->OnKeyPress = [this](TComponent&, char16_t& Key) {
    if (Key != 13) return;
    Key = 0;
    SelectNext(FEdit1, true, true);
  };
  auto& grid = Create<TDBGrid>(u"DBGrid1");
  grid.SetAlign(TAlign::alClient);
  grid.SetReadOnly(true);
  grid.SetHint(u"Dupla click: rekord megtekintése|Dupla click: rekord megtekintése !");
  grid.SetDataSource(DataModule2()->dsr(u"Motor"));
  for (const TSearchColumn& column : kSearchColumns)
    grid.AddColumn(column.Field, column.Title, 110);
  grid.OnDblClick = [](TComponent&) { Forms().Form(u"TForm74").ShowModal(); };
  if (HandOver) {
    AddButton(top, u"BitBtn2", u"Átadás", u"Adatok átadása !", 220).OnClick = [this](TComponent&) {
      HandOverClick();
    };
  } else {
    AddButton(top, u"BitBtn2", u"Megtekint", u"Kiválasztott rekord megtekintése !", 220).OnClick =
        [](TComponent&) { Forms().Form(u"TForm74").ShowModal(); };
    auto& navigator = top.Create<TDBNavigator>(u"DBNavigator1");
    navigator.SetBounds(340, 10, 40, 28);
    navigator.SetDataSource(DataModule2()->dsr(u"Motor"));
    navigator.SetVisibleButtons(TButtonSet{TNavigateBtn::nbRefresh});
  }
  AddButton(top, u"BitBtn1", u"Befejezés", u"Befejezés !", 880).OnClick = [this](TComponent&) {
    Close();
  };
  OnShow = [this](TComponent&) { FEdit1->SetText(u""); };
}

void TMotorSearchForm::Search() {
  try {
    auto& motor = MotorTable();
    motor.SetIndexName(u"NYSZAM");
    motor.FindNearest({tvl::db::TVariant(FEdit1->Text())});
  } catch (const tvl::db::EDatabaseError&) {
    ExecuteMessageBox(u"Hiba történt !!!", u"Motor keresés:", MB_OK);
  }
}

void TMotorSearchForm::HandOverClick() {
  const std::u16string number = MotorTable().FieldByName(u"NYSZAM").AsString();
  for (std::u16string_view target : kHandOverTargets) {
    if (!Forms().Showing(target)) continue;
    if (auto* edit = Forms().Coupling<IRegNumberTarget>(target)) edit->HandOverRegNumber(number);
    return;
  }
}

// ---------------------------------------------------------------------------

TForm152::TForm152() : TForm(u"Form152") {
  SetCaption(u" Motor adatok rendezettsége:");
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
  for (int i = 0; i < 4; ++i) {
    FButtons[i] = &wanted.Create<TRadioButton>(u"RadioButton" + tvl::db::IntToStr(i + 1));
    FButtons[i]->SetCaption(kSortIndexes[i].Caption);
    FButtons[i]->SetBounds(12, 22 + i * 28, 300, 22);
  }
  auto& set = Create<TBitBtn>(u"BitBtn2");
  set.SetCaption(u"Beállít");
  set.SetHint(u"Kiválasztott index beállítása !");
  set.SetBounds(180, 218, 110, 30);
  set.OnClick = [this](TComponent&) { SetClick(); };
  auto& close = Create<TBitBtn>(u"BitBtn1");
  close.SetCaption(u"Befejezés");
  close.SetBounds(300, 218, 110, 30);
  close.OnClick = [this](TComponent&) { Close(); };
  OnShow = [this](TComponent&) { FormShow(); };
}

void TForm152::FormShow() {
  const std::u16string active = MotorTable().IndexName();
  for (int i = 0; i < 4; ++i) {
    if (kSortIndexes[i].Index != active) continue;
    FLabel1->SetCaption(kSortIndexes[i].Caption);
    FButtons[i]->SetChecked(true);
  }
}

void TForm152::SetClick() {
  for (int i = 0; i < 4; ++i) {
    if (!FButtons[i]->Checked()) continue;
    MotorTable().SetIndexName(kSortIndexes[i].Index);
    FLabel1->SetCaption(kSortIndexes[i].Caption);
    return;
  }
}

}  // namespace tvl::app
