// The grid views of the partner and invoice registers: TForm135 (suppliers),
// TForm136 (manufacturers), TForm238 (address book) and TForm148 (invoices
// with the items and linked motors of the selected one), every column shown
// or hidden through its grid's right-click menu for the rest of the run.
#include <string>

#include "app/partners/BrowseWindows.h"
#include "app/partners/FormParts.h"
#include "app/partners/InvoiceParts.h"
#include "app/shell/ColumnChooser.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/Glyphs.h"
#include "app/shell/MainMenu.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::partners {

using namespace tvl::ui;
using tdb::components::TTdbTable;

namespace {

// The first text in a row is the table field, the same eleven as in kSupplierLabels of the filter
// dialog. A field added to the table needs a row in both places to be seen and filtered.
constexpr TChooserColumn kSupplierColumns[] = {
    {u"SZALL", {}, u"", u"Szllt1", false, true},
    {u"ADOSZ", {}, u"", u"Adszm1", true, false},
    {u"BANKSZLA", {}, u"", u"Bankszmlaszm1", false, true},
    {u"IRSZ", {}, u"", u"Irszm1", true, false},
    {u"TELEP", {}, u"", u"elepls1", false, false},
    {u"UTCA", {}, u"", u"Utca1", false, false},
    {u"HAZSZ", {}, u"", u"Hzszm1", true, true},
    {u"TEL", {}, u"", u"elefon1", false, false},
    {u"FAX", {}, u"", u"Fax1", false, true},
    {u"EMAIL", {}, u"", u"Email1", false, false},
    {u"INTERNET", u"Internet", u"", u"Internet1", false, false},
};
// The same fields as in kManufacturerLabels; the web address is in WWW here, not in INTERNET as
// for suppliers.
constexpr TChooserColumn kManufacturerColumns[] = {
    {u"GYART", {}, u"", u"Gyrt1", false, true},   {u"ORSZ", {}, u"", u"Orszg1", false, false},
    {u"CIM", {}, u"", u"Cm1", false, true},       {u"TEL", {}, u"", u"elefon1", false, false},
    {u"FAX", {}, u"", u"Fax1", false, false},     {u"UINT", {}, u"", u"gyintz1", false, true},
    {u"EMAIL", {}, u"", u"Email1", false, false}, {u"WWW", {}, u"", u"Internet1", false, false},
};
constexpr TChooserColumn kAddressColumns[] = {
    {u"NEV", {}, u"", u"Nv1", false, true},       {u"TIP", {}, u"", u"pus1", false, true},
    {u"IRSZ", {}, u"", u"Irszm1", true, false},   {u"TELEP", {}, u"", u"elepls1", false, false},
    {u"UTCA", {}, u"", u"Utca1", false, false},   {u"HAZSZ", {}, u"", u"Hzszm1", true, true},
    {u"TEL", {}, u"", u"elefon1", false, false},  {u"FAX", {}, u"", u"Fax1", false, true},
    {u"EMAIL", {}, u"", u"Email1", false, false}, {u"WWW", {}, u"", u"Internet1", false, false},
};
// The same eighteen fields as in kInvoiceLabels, where the three SUM fields are marked as numbers.
constexpr TChooserColumn kInvoiceColumns[] = {
    {u"SZALL", {}, u"", u"Szllt1", false, true},
    {u"ADOSZ", u"Adószám", u"", u"Adszm1", false, false},
    {u"BANKSZLA", u"Bankszámla szám", u"", u"Bankszmlaszm1", false, true},
    {u"IRSZ", u"Ir. sz.", u"Irányító szám", u"Irnytszm1", true, false},
    {u"TELEP", u"Település", u"", u"elepls1", false, false},
    {u"UTCA", u"Utca", u"", u"Utca1", false, false},
    {u"HAZSZ", u"Ház szám", u"", u"Hzszm1", false, true},
    {u"SZLASZ", u"Számla száma", u"Számla szám", u"Szmlaszm1", false, true},
    {u"SZLAKELET", {}, u"", u"Szmlakelte1", true, false},
    {u"TKELET", {}, u"", u"eljestskelte1", true, false},
    {u"FIZHI", {}, u"", u"Fizetsihatrid1", true, true},
    {u"FIZMOD", u"Fizetés módja", u"", u"Fizetsmdja1", false, true},
    {u"RENDSZAM", {}, u"", u"Rendelsszm1", false, false},
    {u"SZLEVSZ", {}, u"", u"Szlltlevlszm1", false, false},
    {u"KERESKAZ", {}, u"", u"Kereskedazonost1", false, true},
    {u"SUMNETT", {}, u"", u"Nettsszesen1", true, false},
    {u"SUMAFA", {}, u"", u"FAsszesen1", true, false},
    {u"SUMBR", {}, u"", u"Bruttsszesen1", true, false},
};
// Fields of the invoice items. TETSZ, the item number, is also a column of the linked motors'
// grid, so the clerk can tell which item a motor belongs to.
constexpr TChooserColumn kItemColumns[] = {
    {u"TETSZ", {}, u"", u"telszm1", true, true},
    {u"CIKKSZ", {}, u"", u"Cikkszm1", false, false},
    {u"MEGNEV", {}, u"", u"Megnevezs1", false, true},
    {u"MENNY", {}, u"", u"Mennyisg1", true, false},
    {u"EGYSAR", {}, u"", u"Egysgr1", true, false},
    {u"NETTAR", {}, u"", u"Nettr1", true, false},
    {u"AFASZ", {}, u"", u"FA1", true, false},
    {u"AFA", {}, u"", u"FA2", true, false},
    {u"BRAR", {}, u"", u"Bruttr1", true, true},
    {u"MEGJ", {}, u"", u"Megjegyzs1", false, false},
};

// Two texts parted by a bar, a short and a long form of the same hint.
constexpr std::u16string_view kChooserHint =
    u"Használja a jobb egér gombot|Oszlopok megjelenítéséhez és elrejtéséhez használja a jobb "
    u"egér gombot !";

// Asks the data module for the table at each use, so the windows keep no table reference of their
// own.
TTdbTable& GridTbl(std::u16string_view Name) {
  return DataModule2()->tbl(Name);
}

// Offers moving and refreshing but no button that changes data, as these windows are for viewing.
// The navigator is returned so that the caller can attach its own refresh step.
TDBNavigator& AddNavigator(TControl& Parent, std::u16string_view Table, int Left) {
  auto& navigator = Parent.Create<TDBNavigator>(u"DBNavigator1");
  navigator.SetBounds(Left, 10, 150, 28);
  navigator.SetDataSource(DataModule2()->dsr(Table));
  using B = TNavigateBtn;
  navigator.SetVisibleButtons(
      TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast, B::nbRefresh});
  SetNavigatorHints(navigator);
  return navigator;
}

// Read-only, so nothing can be typed into a cell. The data source is the data module's shared one:
// moving in the grid also moves the row in other windows bound to the same table.
TDBGrid& AddGrid(TControl& Parent, std::u16string_view Name, std::u16string_view Table) {
  auto& grid = Parent.Create<TDBGrid>(Name);
  grid.SetReadOnly(true);
  grid.SetDataSource(DataModule2()->dsr(Table));
  return grid;
}

// View is the class name of the window that "Normál" opens.
struct TPartnerGridDesc {
  std::u16string_view ClassName, Caption, Table, View;
  std::span<const TChooserColumn> Columns;
};

// The windows and their factories keep references to these rows, so the array has to last for the
// whole run, as it does at namespace scope.
const TPartnerGridDesc kPartnerGrids[] = {
    {u"TForm135", u" Szállító törzsadat megjelenítés - Táblázatos:", u"Szall", u"TForm133",
     kSupplierColumns},
    {u"TForm136", u" Gyártó törzsadat megjelenítés - Táblázatos:", u"T_Gyarto", u"TForm71",
     kManufacturerColumns},
    {u"TForm238", u" Címtár megjelenítés - Táblázatos:", u"Cimtar", u"TForm236", kAddressColumns},
};

// What the grids share: the count label the filter dialogs write too.
class TCountedForm : public TForm, public ICountLabels {
 public:
  using TForm::TForm;
  // Lets another window, such as a filter dialog, write the count by label name. Other names are
  // ignored, and so is a call before AddCount has made the label.
  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override {
    if (LabelName == u"Label2" && FLabel2 != nullptr) FLabel2->SetCaption(tvl::db::IntToStr(Count));
  }

 protected:
  void AddCount(TControl& Parent, std::u16string_view Title, int Left) {
    AddText(Parent, u"Label1", Title, Left, 6, 200);
    FLabel2 = &AddText(Parent, u"Label2", u"0", Left, 24, 100);
  }
  // Writes the count as the table stands, without a refresh. AddCount has to come first, as the
  // label is not tested here.
  void WriteCount(TTdbTable& Table) { FLabel2->SetCaption(tvl::db::IntToStr(Table.RecordCount())); }

 private:
  TLabel* FLabel2 = nullptr;
};

class TPartnerGrid : public TCountedForm {
 public:
  // Builds one register's grid from its row in kPartnerGrids: a top panel with count, navigator
  // and buttons, and the grid filling the rest.
  explicit TPartnerGrid(const TPartnerGridDesc& Desc)
      : TCountedForm(TFormRegistry::InstanceName(Desc.ClassName)), FDesc(Desc) {
    SetCaption(Desc.Caption);
    SetClientSize(1100, 600);
    auto& top = Create<TPanel>(u"Panel1");
    top.SetAlign(TAlign::alTop);
    top.SetBounds(0, 0, 1100, 48);
    AddCount(top, u"Tárolt rekordok száma", 8);
    auto& normal = top.Create<TBitBtn>(u"BitBtn2");
    normal.SetCaption(u"Normál");
    normal.SetHint(u"Váltás normál nézetre !");
    normal.SetBounds(870, 10, 100, 28);
    // Opens on top of the grid, which stays open beneath it and is back when that window closes.
    normal.OnClick = [this](TComponent&) { Forms().Form(FDesc.View).ShowModal(); };
    AddCloseButton(top, 980);
    // Only a refresh needs work here; the other buttons go straight to the navigator. The table is
    // refreshed first and counted second, or the label would show the old number.
    AddNavigator(top, Desc.Table, 220).BeforeAction = [this](TComponent&, TNavigateBtn Button) {
      if (Button != TNavigateBtn::nbRefresh) return;
      GridTbl(FDesc.Table).Refresh();
      WriteCount(GridTbl(FDesc.Table));
    };
    auto& grid = AddGrid(*this, u"DBGrid1", Desc.Table);
    grid.SetAlign(TAlign::alClient);
    grid.SetHint(kChooserHint);
    BuildColumnChooser(grid, u"PopupMenu1", Desc.Columns, 100, Desc.Table);
    // Showing the window counts but does not refresh, so the number matches the rows the table
    // already holds.
    OnShow = [this](TComponent&) { WriteCount(GridTbl(FDesc.Table)); };
  }

 private:
  const TPartnerGridDesc& FDesc;
};

// Shows invoices above, with the items and linked motors below. The invoice table leads: after a
// showing or a filter the items are filtered again on the selected invoice.
class TInvoiceGrid : public TCountedForm {
 public:
  TInvoiceGrid() : TCountedForm(u"Form148") {
    SetCaption(u" Számla adatok megjelenítése - Táblázatos:");
    SetClientSize(1180, 720);
    auto& top = Create<TPanel>(u"Panel1");
    top.SetAlign(TAlign::alTop);
    top.SetBounds(0, 0, 1180, 48);
    // The navigator is bound to the invoices alone, so the tables in kInvoiceTables are refreshed
    // here by name; otherwise the two lower grids could keep old rows.
    AddNavigator(top, u"Szamla", 8).BeforeAction = [this](TComponent&, TNavigateBtn Button) {
      if (Button != TNavigateBtn::nbRefresh) return;
      for (std::u16string_view name : kInvoiceTables)
        GridTbl(name).Refresh();
      WriteCount(GridTbl(u"Szamla"));
    };
    auto& filter = top.Create<TSpeedButton>(u"SpeedButton1");
    ShowGlyph(filter, TGlyph::Filter);
    filter.SetHint(u"Szűrés|Számla adatok szűrése !");
    filter.SetBounds(170, 10, 32, 28);
    // ShowModal returns once the dialog is closed. A new filter can put the table on another
    // invoice, so the items have to be filtered again after it, not before.
    filter.OnClick = [this](TComponent&) {
      Forms().Form(u"TForm164").ShowModal();
      WriteCount(GridTbl(u"Szamla"));
      FilterItemsOnInvoice();
    };
    auto& print = top.Create<TSpeedButton>(u"SpeedButton2");
    ShowGlyph(print, TGlyph::Print);
    print.SetHint(u"Nyomtatás|Nyomtatás !");
    print.SetBounds(206, 10, 32, 28);
    // The captions are set before the preview is opened, so that the sheet is shown with them.
    print.OnClick = [](TComponent&) {
      SetSheet147Captions();
      Reports().Preview(u"TQuickReport147");
    };
    AddCount(top, u"Tárolt számla adatok száma", 260);
    AddCloseButton(top, 1070);

    auto& invoices = Create<TGroupBox>(u"GroupBox1");
    invoices.SetCaption(u" Számla adatok ");
    // The three groups leave a margin of 4 in the 1180 by 720 window: this one ends at 4 + 1172 =
    // 1176, the lower two at 386 + 330 = 716.
    invoices.SetBounds(4, 52, 1172, 330);
    auto& grid1 = AddGrid(invoices, u"DBGrid1", u"Szamla");
    grid1.SetBounds(8, 18, 1156, 304);
    grid1.SetHint(kChooserHint);
    BuildColumnChooser(grid1, u"PopupMenu1", kInvoiceColumns, 100, u"Szamla");

    auto& items = Create<TGroupBox>(u"GroupBox2");
    items.SetCaption(u" Számla tételek ");
    items.SetBounds(4, 386, 860, 330);
    auto& grid2 = AddGrid(items, u"DBGrid2", u"Szamla_Tet");
    grid2.SetBounds(8, 18, 844, 304);
    grid2.SetHint(kChooserHint);
    // Has its own menu name and table, so hiding an item column does not touch the invoice grid.
    BuildColumnChooser(grid2, u"PopupMenu2", kItemColumns, 80, u"Szamla_Tet");

    auto& links = Create<TGroupBox>(u"GroupBox3");
    links.SetCaption(u" Számla tételekhez társított albumok ");
    links.SetBounds(868, 386, 308, 330);
    // Two fixed columns and no column chooser. Their widths of 80 and 180 take 260 of the 292
    // available.
    auto& grid3 = AddGrid(links, u"DBGrid3", u"Szamla_Tet_Mtars");
    grid3.SetBounds(8, 18, 292, 304);
    grid3.AddColumn(u"TETSZ", u"Tétel szám", 80, TAlignment::taCenter);
    grid3.AddColumn(u"TMOTOR", u"Társított motor", 180);

    // The items are filtered here too, as another window may have moved the invoice table since
    // the last showing.
    OnShow = [this](TComponent&) {
      WriteCount(GridTbl(u"Szamla"));
      FilterItemsOnInvoice();
    };
  }
};

}  // namespace

void RegisterGridWindows() {
  // desc refers to the array element itself, which is why the factory may capture it by reference.
  // With a loop variable held by value the reference would dangle once the loop had ended.
  for (const TPartnerGridDesc& desc : kPartnerGrids)
    Forms().SetFactory(desc.ClassName, [&desc]() -> TForm& {
      return Application().CreateForm<TPartnerGrid>(desc);
    });
  // The invoice window has no row in kPartnerGrids, since its three grids do not fit that
  // description, and so gets a factory of its own.
  Forms().SetFactory(u"TForm148",
                     []() -> TForm& { return Application().CreateForm<TInvoiceGrid>(); });
}

}  // namespace tvl::app::partners
