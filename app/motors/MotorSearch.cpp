/*
 * Lets the user find a motor by typing its registration number, and offers the choice of the motor
 * table's sort order. The search moves the data module's shared Motor table rather than a copy, so
 * the grid follows it and other users of that table see the same current row. One form class
 * serves both search windows: a constructor flag decides whether the top button opens the record
 * or hands its number to another window.
 */
#include "app/motors/MotorSearch.h"

#include "app/shell/DataModel.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/WindowParts.h"
#include "platform/dataset/DB.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

namespace {

// The search grid's columns, in order; a title where the grid names its
// field otherwise than the data model's long label does.
constexpr TFieldLabel kSearchColumns[] = {
    {u"NYSZAM", {}},
    {u"GYART", {}},
    {u"TIP", {}},
    {u"FESZ", {}},
    {u"FREKVENC", {}},
    {u"TELJKW", {}},
    {u"FORDSZ", u"Fordulat szám"},
    {u"NEVLARAM", u"Névl. áramfelvétel"},
    {u"INDARAM", u"Ind.-i áramfelvétel"},
    {u"TENGD", u"Teng. átmérő"},
    {u"TENGM", u"Teng. magasság"},
    {u"SZIGOSZT", u"Szig.-i oszt."},
    {u"VEDBES", u"Véd.-i bes."},
    {u"TOMEG", {}},
    {u"EPFORMA", {}},
    {u"FHGYE", u"Felsz.- i hely - GyE"},
    {u"FHUZEM", u"Felsz.-i hely üzem"},
    {u"FHBEREND", u"Felsz.-i hely berend."},
    {u"UZEMEL", {}},
    {u"HIBAS", {}},
    {u"RAKTBAN", {}},
    {u"RAKTTH", {}},
};

// The windows that take a handed-over number, in the order they are asked.
constexpr std::u16string_view kHandOverTargets[] = {u"TForm157", u"TForm160", u"TForm119",
                                                    u"TForm121"};

constexpr TSortIndex kMotorOrders[] = {
    {u"NYSZAM", u"Nyilvántartási szám"},
    {u"TIPSZ", u"Típus szám"},
    {u"GYARSZ", u"Gyári szám"},
    {u"RAKTTH", u"Raktári tárhely"},
};

// All that distinguishes TForm152 is this description, which its constructor passes to the base
// class; a further order is added in kMotorOrders.
constexpr TSortOrderDesc kMotorOrder{
    u"Form152", u" Motor adatok rendezettsége:", u"Motor", {}, kMotorOrders};

comp::TTdbTable& MotorTable() {
  return DataModule2()->tbl(u"Motor");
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
  EnterMovesOn(*FEdit1);
  auto& grid = Create<TDBGrid>(u"DBGrid1");
  grid.SetAlign(TAlign::alClient);
  grid.SetReadOnly(true);
  grid.SetHint(u"Dupla click: rekord megtekintése|Dupla click: rekord megtekintése !");
  grid.SetDataSource(DataModule2()->dsr(u"Motor"));
  // The table and each column's field must exist in the data model, since both lookups are
  // dereferenced directly.
  const TTableDesc& motor = *FindTable(u"Motor");
  for (const TFieldLabel& column : kSearchColumns)
    grid.AddColumn(
        column.Field,
        column.Label.empty() ? LongLabelOf(*motor.FindField(column.Field), {}) : column.Label, 110);
  grid.OnDblClick = [](TComponent&) { Forms().Form(u"TForm74").ShowModal(); };
  // Only the top panel differs between the two modes; a double click on the grid opens TForm74 in
  // both.
  if (HandOver) {
    AddTopButton(top, u"BitBtn2", u"Átadás", u"Adatok átadása !", 220).OnClick =
        [this](TComponent&) { HandOverClick(); };
  } else {
    AddTopButton(top, u"BitBtn2", u"Megtekint", u"Kiválasztott rekord megtekintése !", 220)
        .OnClick = [](TComponent&) { Forms().Form(u"TForm74").ShowModal(); };
    auto& navigator = top.Create<TDBNavigator>(u"DBNavigator1");
    navigator.SetBounds(340, 10, 40, 28);
    navigator.SetDataSource(DataModule2()->dsr(u"Motor"));
    navigator.SetVisibleButtons(TButtonSet{TNavigateBtn::nbRefresh});
  }
  AddTopButton(top, u"BitBtn1", u"Befejezés", u"Befejezés !", 880).OnClick = [this](TComponent&) {
    Close();
  };
  OnShow = [this](TComponent&) { FEdit1->SetText(u""); };
}

// Runs at each change of the edit. The index is set first because the nearest key is sought in the
// table's current order; with 1005 and 1020 stored, typing 101 lands on 1020. The shared table
// stays in registration number order afterwards, whatever order was chosen before.
void TMotorSearchForm::Search() {
  try {
    auto& motor = MotorTable();
    motor.SetIndexName(u"NYSZAM");
    motor.FindNearest({tvl::db::TVariant(FEdit1->Text())});
  } catch (const tvl::db::EDatabaseError&) {
    ExecuteMessageBox(u"Hiba történt !!!", u"Motor keresés:", MB_OK);
  }
}

// The number comes from the table's current row, not from the text typed, so a row picked in the
// grid counts.
void TMotorSearchForm::HandOverClick() {
  const std::u16string number = MotorTable().FieldByName(u"NYSZAM").AsString();
  for (std::u16string_view target : kHandOverTargets) {
    // The first target showing ends the loop, so at most one window gets the number: with TForm160
    // and TForm119 both open, it is TForm160. If none is showing, nothing happens. This window
    // stays open either way.
    if (!Forms().Showing(target)) continue;
    if (auto* edit = Forms().Coupling<IRegNumberTarget>(target)) edit->HandOverRegNumber(number);
    return;
  }
}

// ---------------------------------------------------------------------------

TForm152::TForm152() : TSortOrderForm(kMotorOrder) {}

}  // namespace tvl::app
