// The invoice view TForm146 and the invoice reports: the sheet of one
// invoice (Sheet147) and the lists of the invoices tbl_Szamla presents
// (List149 plain, List150 with items, List151 with items and linked
// motors); also the register lists List101, List103 and List235.
#include <functional>
#include <optional>
#include <string>

#include "app/partners/BrowseWindows.h"
#include "app/partners/FormParts.h"
#include "app/partners/InvoiceItems.h"
#include "app/partners/InvoiceParts.h"
#include "app/partners/PartnerViews.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/Glyphs.h"
#include "app/shell/MainMenu.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/report/Report.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::partners {

using namespace tvl::ui;
using namespace tvl::report;
using tdb::components::TTdbTable;

namespace {

// The sheet's captions are stored, read and previewed under this one name. RegisterInvoiceView
// builds the same text from "TQuickReport" and 147, so a change here has to be made there too.
constexpr std::u16string_view kSheet = u"TQuickReport147";

// The table belongs to the data module, not to the caller, so a filter or index set through the
// reference stays set after the caller returns.
TTdbTable& Tbl(std::u16string_view Name) {
  return DataModule2()->tbl(Name);
}

// ---------------------------------------------------------------------------
// Reports

// Lays items out on one band from the top down, in millimetres.
class TBandWriter {
 public:
  // Rows may be null for a band that gets only texts and rules; Data hands it on to the items it
  // makes, so a band with fields needs a real data set.
  TBandWriter(TReportBand& Band, TDataSet* Rows) : FBand(Band), FRows(Rows) {}

  // Names itself from the counter that Data and Rule share, so numbers run across the kinds: a
  // text followed by a field gives QRText1 and QRDBText2.
  void Text(std::u16string_view Caption, double Left, double Width,
            TAlignment Align = TAlignment::taLeftJustify) {
    Text(u"QRText" + tvl::db::IntToStr(++FCount), Caption, Left, Width, Align);
  }
  // For labels that need a fixed name, such as the sheet's QRLabel3; the counter does not move.
  void Text(std::u16string_view Name, std::u16string_view Caption, double Left, double Width,
            TAlignment Align = TAlignment::taLeftJustify) {
    FBand.Add<TReportLabel>(Name, TReportBounds{Left, FTop, Width, 5}, Caption).Alignment = Align;
  }
  void Data(std::u16string_view Field, double Left, double Width,
            TAlignment Align = TAlignment::taLeftJustify) {
    FBand
        .Add<TReportDBText>(u"QRDBText" + tvl::db::IntToStr(++FCount),
                            TReportBounds{Left, FTop, Width, 5}, FRows, Field)
        .Alignment = Align;
  }
  // Spans the full 190 mm and moves to the next line itself, so callers don't call Line after it.
  void Rule(char16_t Char, std::u16string_view Heading = {}) {
    FBand.Add<TReportRule>(u"QRRule" + tvl::db::IntToStr(++FCount), TReportBounds{0, FTop, 190, 5},
                           Char, Heading);
    Line();
  }
  // Items are 5 mm high, so a step of 6 leaves 1 mm between lines.
  void Line() { FTop += 6; }
  // Comes last, because it takes the height from the lines written so far and replaces the one
  // given to AddBand. An item band made with 7 holds one line: FTop goes from 1 to 7 and the
  // height becomes 8.
  void Close() { FBand.Height = FTop + 1; }

 private:
  TReportBand& FBand;
  TDataSet* FRows;
  double FTop = 1;
  int FCount = 0;
};

// Serves two scales: Left and Width are millimetres in the report tables, but window units in
// kViewBoxes, where they are cast to int.
struct TColumnSpot {
  std::u16string_view Head, Field;
  double Left, Width;
  bool Centred = false;
};

// A row of heads with the values printed on the line below at the same Left and Width. The order
// matters: kSheetHeadLabels is matched to these entries by position alone.
constexpr TColumnSpot kHeadRow1[] = {
    {u"Számla száma", u"SZLASZ", 0, 45},
    {u"Számla kelte", u"SZLAKELET", 48, 45},
    {u"Teljesítés kelte", u"TKELET", 96, 45},
    {u"Fizetési határidő", u"FIZHI", 144, 46},
};
constexpr TColumnSpot kHeadRow2[] = {
    {u"Fizetés módja", u"FIZMOD", 0, 45},
    {u"Rendelés szám", u"RENDSZAM", 48, 45},
    {u"Szállítólevél szám", u"SZLEVSZ", 96, 45},
    {u"Kereskedő azonosító", u"KERESKAZ", 144, 46},
};
// AddInvoiceDetail and SetSheet147Captions both walk these rows with one running index into
// kSheetHeadLabels. The 4 + 4 spots use up its eight names, so a column added here needs a label
// there, or the index runs past the end.
const std::span<const TColumnSpot> kHeadRows[] = {kHeadRow1, kHeadRow2};
// The item lines under their heads.
constexpr TColumnSpot kItemSpots[] = {
    {u"T. sz.", u"TETSZ", 0, 11, true},  {u"Cikkszám", u"CIKKSZ", 12, 26},
    {u"Megnevezés", u"MEGNEV", 39, 46},  {u"Menny.", u"MENNY", 86, 14},
    {u"Egys. ár", u"EGYSAR", 101, 18},   {u"Nettó ár", u"NETTAR", 120, 18},
    {u"ÁFA %", u"AFASZ", 139, 12, true}, {u"ÁFA", u"AFA", 152, 17},
    {u"Bruttó ár", u"BRAR", 170, 20},
};
// Sheet 147's labels of the header that the showing window fills in, in the
// order of kHeadRow1 and kHeadRow2.
constexpr std::u16string_view kSheetHeadLabels[] = {u"QRLabel15", u"QRLabel16", u"QRLabel17",
                                                    u"QRLabel18", u"QRLabel23", u"QRLabel24",
                                                    u"QRLabel25", u"QRLabel26"};
// The three totals arrays are parallel: index i means the same total in each. The view's DBText
// controls use these fields too.
constexpr std::u16string_view kTotalFields[] = {u"SUMNETT", u"SUMAFA", u"SUMBR"};
constexpr std::u16string_view kTotalLabels[] = {u"QRLabel45", u"QRLabel47", u"QRLabel49"};
constexpr std::u16string_view kTotalCaptions[] = {u"Nettó össz.:", u"ÁFA össz.:", u"Bruttó össz.:"};

// Reads the caption as it stands while the report is being built, so SetSheet147Captions has to
// run first.
std::u16string SheetCaption(std::u16string_view Label) {
  return Reports().LabelCaption(kSheet, Label);
}

// With a subtitle the header grows from 14 to 20 mm, since the subtitle occupies 12 to 18 mm,
// below the title that ends at 11.
void AddPageFrame(TReport& Report, std::u16string_view Title, std::u16string_view Subtitle) {
  TReportBand& header =
      Report.AddBand(TReportBandType::rbPageHeader, u"PageHeaderBand1", Subtitle.empty() ? 14 : 20);
  TReportLabel& title = header.Add<TReportLabel>(u"QRLabel1", TReportBounds{0, 2, 190, 9}, Title);
  title.Alignment = TAlignment::taCenter;
  title.Font.Size = 14;
  title.Font.Bold = true;
  if (!Subtitle.empty())
    header.Add<TReportLabel>(u"QRLabel2", TReportBounds{0, 12, 190, 6}, Subtitle).Alignment =
        TAlignment::taCenter;
  TReportBand& footer = Report.AddBand(TReportBandType::rbPageFooter, u"PageFooterBand1", 10);
  footer.Add<TReportSysData>(u"QRSysData1", TReportBounds{0, 2, 80, 6},
                             TReportSysDataKind::sdDateTime);
  footer
      .Add<TReportSysData>(u"QRSysData2", TReportBounds{110, 2, 80, 6},
                           TReportSysDataKind::sdPageNumber, u". oldal")
      .Alignment = TAlignment::taRightJustify;
}

// The invoice's detail band: Invoices is null for the sheet, whose values
// are the captions the showing window published.
void AddInvoiceDetail(TReport& Report, TDataSet* Invoices, bool Totals, bool ItemHeads) {
  // The height of 10 is provisional; w.Close() sets the real one.
  TReportBand& band = Report.AddBand(TReportBandType::rbDetail, u"DetailBand1", 10);
  TBandWriter w(band, Invoices);
  const bool sheet = Invoices == nullptr;
  // One layout serves both kinds of report: the sheet gets a fixed text under the label's name, a
  // list gets an item bound to the field. Label is unused in a list and Field is unused in the
  // sheet.
  auto value = [&](std::u16string_view Label, std::u16string_view Field, double Left,
                   double Width) {
    if (sheet)
      w.Text(Label, SheetCaption(Label), Left, Width);
    else
      w.Data(Field, Left, Width);
  };
  w.Text(u"Szállító:", 0, 33);
  value(u"QRLabel3", u"SZALL", 35, 155);
  w.Line();
  w.Text(u"Adószám:", 0, 33);
  value(u"QRLabel7", u"ADOSZ", 35, 60);
  w.Text(u"Bankszámla szám:", 100, 33);
  value(u"QRLabel8", u"BANKSZLA", 135, 55);
  w.Line();
  // SetSheet147Captions joins the address into the single label QRLabel9, so the sheet needs one
  // line where a list prints four separate fields on two.
  if (sheet) {
    w.Text(u"Cím:", 0, 33);
    // No field is needed here, because in this branch value() takes the text from the label's
    // caption.
    value(u"QRLabel9", {}, 35, 155);
    w.Line();
  } else {
    w.Text(u"Ir. szám:", 0, 33);
    w.Data(u"IRSZ", 35, 60);
    w.Text(u"Település:", 100, 33);
    w.Data(u"TELEP", 135, 55);
    w.Line();
    w.Text(u"Utca:", 0, 33);
    w.Data(u"UTCA", 35, 60);
    w.Text(u"Ház szám:", 100, 33);
    w.Data(u"HAZSZ", 135, 55);
    w.Line();
  }
  w.Rule(u'-');
  // Runs on across both rows and is not reset: the first row takes labels 0 to 3, the second 4 to
  // 7.
  int n = 0;
  for (std::span<const TColumnSpot> row : kHeadRows) {
    for (const TColumnSpot& spot : row)
      w.Text(spot.Head, spot.Left, spot.Width);
    w.Line();
    for (const TColumnSpot& spot : row)
      value(kSheetHeadLabels[n++], spot.Field, spot.Left, spot.Width);
    w.Line();
  }
  // These totals are bound fields, so this part needs a data set; the sheet passes false and gets
  // its totals from AddTotalsBand.
  if (Totals) {
    w.Rule(u'-');
    // Each total takes 64 mm: captions start at 0, 64 and 128, values at 28, 92 and 156. The last
    // value ends at 188, inside the 190 mm line.
    for (int i = 0; i < 3; ++i) {
      w.Text(kTotalCaptions[i], i * 64, 28);
      w.Data(kTotalFields[i], i * 64 + 28, 32, TAlignment::taRightJustify);
    }
    w.Line();
    w.Rule(u'=');
  }
  // The heads close the invoice's own band, and the item lines follow in a band of their own. Both
  // take their places from kItemSpots, which keeps the columns aligned.
  if (ItemHeads) {
    w.Rule(u'-', u"Számla tételek ");
    for (const TColumnSpot& spot : kItemSpots)
      w.Text(spot.Head, spot.Left, spot.Width,
             spot.Centred ? TAlignment::taCenter : TAlignment::taLeftJustify);
    w.Line();
  }
  w.Close();
}

// Adds the item lines and, with Links, a heading and the lines of the linked motors, in printing
// order. Each band has its own writer, so positions and name numbers start afresh in each.
void AddItemBands(TReport& Report, bool Links) {
  TDataSet& items = Tbl(u"Szamla_Tet");
  TReportBand& itemBand = Report.AddBand(TReportBandType::rbSubDetail, u"SubDetailBand1", 7);
  // The report itself runs over the invoices or has no data set, so the band must be given the
  // item table.
  itemBand.DataSet = &items;
  TBandWriter iw(itemBand, &items);
  for (const TColumnSpot& spot : kItemSpots)
    iw.Data(spot.Field, spot.Left, spot.Width,
            spot.Centred ? TAlignment::taCenter : TAlignment::taLeftJustify);
  iw.Line();
  iw.Close();
  if (!Links) return;
  TReportBand& heading = Report.AddBand(TReportBandType::rbSubDetail, u"SubDetailBand2", 14);
  // The heading has only a rule and fixed texts, so its writer needs no data set.
  TBandWriter hw(heading, nullptr);
  hw.Rule(u'-', u"Számla tételekhez társított motorok ");
  hw.Text(u"T. sz.", 0, 11, TAlignment::taCenter);
  hw.Text(u"Társított motor", 12, 80);
  hw.Line();
  hw.Close();
  TDataSet& links = Tbl(u"Szamla_Tet_Mtars");
  TReportBand& linkBand = Report.AddBand(TReportBandType::rbSubDetail, u"SubDetailBand3", 7);
  linkBand.DataSet = &links;
  TBandWriter lw(linkBand, &links);
  lw.Data(u"TETSZ", 0, 11, TAlignment::taCenter);
  lw.Data(u"TMOTOR", 12, 80);
  lw.Line();
  lw.Close();
}

// A null Invoices means the sheet, whose totals come from the published captions; otherwise the
// values are bound to the invoice fields.
void AddTotalsBand(TReport& Report, TDataSet* Invoices) {
  TReportBand& band = Report.AddBand(TReportBandType::rbSubDetail, u"SubDetailBand4", 20);
  TBandWriter w(band, Invoices);
  w.Rule(u'-', u"Számla végösszege ");
  for (int i = 0; i < 3; ++i) {
    w.Text(kTotalCaptions[i], i * 64, 28);
    if (Invoices == nullptr)
      w.Text(kTotalLabels[i], SheetCaption(kTotalLabels[i]), i * 64 + 28, 32,
             TAlignment::taRightJustify);
    else
      w.Data(kTotalFields[i], i * 64 + 28, 32, TAlignment::taRightJustify);
  }
  w.Line();
  // In a list the double rule marks where one invoice ends. It also sets the height: FTop goes 1,
  // 7, 13 for the sheet, giving 14, and on to 19 for a list, giving 20.
  if (Invoices != nullptr) w.Rule(u'=');
  w.Close();
}

// Number must be 149, 150 or 151, as it indexes kSubtitles: 150 gives 1, the middle list.
// MakeRegisterReport passes no other. List 149 puts the totals in the detail band; the other two
// print item heads there and move the totals below the items.
std::unique_ptr<TReport> MakeInvoiceList(int Number) {
  constexpr std::u16string_view kSubtitles[] = {u" /Egyszerűsített lista/", u" /Középszintű lista/",
                                                u" /Teljes lista/"};
  auto report = std::make_unique<TReport>(u"List" + tvl::db::IntToStr(Number));
  report->ReportTitle = u"Számla adatok listája";
  TTdbTable& invoices = Tbl(u"Szamla");
  report->DataSet = &invoices;
  AddPageFrame(*report, report->ReportTitle, kSubtitles[Number - 149]);
  AddInvoiceDetail(*report, &invoices, Number == 149, Number != 149);
  if (Number != 149) {
    AddItemBands(*report, Number == 151);
    AddTotalsBand(*report, &invoices);
  }
  return report;
}

// The report gets no data set of its own: header and totals are captions, while items and motors
// come from their tables as filtered at that moment. Both must therefore be set for the same
// invoice before this runs, by SetSheet147Captions and FilterItemsOnInvoice.
std::unique_ptr<TReport> MakeSheet147() {
  auto report = std::make_unique<TReport>(u"Sheet147");
  report->ReportTitle = u"Tárolt számla adatai";
  AddPageFrame(*report, report->ReportTitle, {});
  AddInvoiceDetail(*report, nullptr, false, true);
  AddItemBands(*report, true);
  AddTotalsBand(*report, nullptr);
  return report;
}

// ---------------------------------------------------------------------------
// The invoice view

constexpr TColumnSpot kViewBoxes[] = {
    {u"Szállító", u"SZALL", 8, 280},
    {u"Adószám", u"ADOSZ", 296, 160},
    {u"Bankszámla szám", u"BANKSZLA", 464, 260},
    {u"Ir. sz.", u"IRSZ", 8, 60},
    {u"Település", u"TELEP", 76, 200},
    {u"Utca", u"UTCA", 284, 300},
    {u"Ház szám", u"HAZSZ", 592, 100},
    {u"Számla száma", u"SZLASZ", 8, 180},
    {u"Számla kelte", u"SZLAKELET", 196, 100},
    {u"Teljesítés kelte", u"TKELET", 304, 100},
    {u"Fizetési határidő", u"FIZHI", 412, 100},
    {u"Fizetés módja", u"FIZMOD", 8, 180},
    {u"Rendelés szám", u"RENDSZAM", 196, 160},
    {u"Szállítólevél szám", u"SZLEVSZ", 364, 160},
    {u"Kereskedő azonosító", u"KERESKAZ", 532, 160},
};

// Boxes and totals are bound to the invoice table and follow its current row. The two grids show
// separate tables that do not follow by themselves, so whatever can change the current invoice has
// to end in FilterItemsOnInvoice.
class TInvoiceView : public TForm, public ICountLabels {
 public:
  TInvoiceView() : TForm(u"Form146") {
    SetCaption(u" Számla adatok megjelenítése:");
    SetClientSize(1000, 760);
    TDataModule2& data = *DataModule2();
    auto& top = Create<TPanel>(u"Panel1");
    top.SetAlign(TAlign::alTop);
    top.SetBounds(0, 0, 1000, 48);
    AddText(top, u"Label1", u"Tárolt számla adatok száma", 8, 6, 200);
    FLabel2 = &AddText(top, u"Label2", u"0", 8, 24, 100);
    auto& filter = top.Create<TSpeedButton>(u"SpeedButton1");
    ShowGlyph(filter, TGlyph::Filter);
    filter.SetHint(u"Szűrés|Számla adatok szűrése !");
    filter.SetBounds(220, 10, 32, 28);
    // The filter window is modal, so the next lines run after it closes. The selection may then be
    // different, which makes both the count and the item filters stale.
    filter.OnClick = [this](TComponent&) {
      Forms().Form(u"TForm164").ShowModal();
      WriteCount();
      FilterItemsOnInvoice();
    };
    auto& print = top.Create<TSpeedButton>(u"SpeedButton2");
    ShowGlyph(print, TGlyph::Print);
    print.SetHint(u"Nyomtatás|Nyomtatás !");
    print.SetBounds(256, 10, 32, 28);
    // The order matters: the sheet copies the captions while Preview builds it, so publishing them
    // later would print the values of an earlier invoice.
    print.OnClick = [](TComponent&) {
      SetSheet147Captions();
      Reports().Preview(kSheet);
    };
    auto& navigator = top.Create<TDBNavigator>(u"DBNavigator1");
    navigator.SetBounds(300, 10, 150, 28);
    navigator.SetDataSource(data.dsr(u"Szamla"));
    using B = TNavigateBtn;
    // Only moving and refreshing are offered; with the read-only boxes and grids this keeps the
    // window from changing data.
    navigator.SetVisibleButtons(
        TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast, B::nbRefresh});
    SetNavigatorHints(navigator);
    // Refresh has to reach the item and motor tables as well as the invoices, or the grids would
    // keep old rows beside a fresh header. The other buttons pass through untouched.
    navigator.BeforeAction = [this](TComponent&, TNavigateBtn Button) {
      if (Button != TNavigateBtn::nbRefresh) return;
      for (std::u16string_view name : kInvoiceTables)
        Tbl(name).Refresh();
      WriteCount();
    };
    // The item condition is made from the current invoice's key, so it is built again after a
    // button has been used.
    navigator.OnClick = [](TComponent&, TNavigateBtn) { FilterItemsOnInvoice(); };
    AddCloseButton(top, 890);

    auto& supplier = Create<TGroupBox>(u"GroupBox1");
    supplier.SetCaption(u" Szállító adatok ");
    supplier.SetBounds(4, 52, 992, 104);
    auto& invoice = Create<TGroupBox>(u"GroupBox2");
    invoice.SetCaption(u" Számla adatok ");
    invoice.SetBounds(4, 158, 992, 104);
    // The first 7 entries of kViewBoxes go to the supplier group, the other 8 to the invoice
    // group. The loop's bounds and splits follow that order, so an entry added or moved means
    // changing them too.
    for (int i = 0; i < 15; ++i) {
      const TColumnSpot& spot = kViewBoxes[i];
      TGroupBox& group = i < 7 ? supplier : invoice;
      // Entries 0 to 2 and 7 to 10 form the upper row of their group, 3 to 6 and 11 to 14 the
      // lower. The lower row has y = 58 and its boxes reach from 76 to 100, within the group's
      // height of 104.
      const int row = i < 3 || (i >= 7 && i < 11) ? 0 : 1;
      const int y = 14 + row * 44;
      const std::u16string name = u"DBEdit" + tvl::db::IntToStr(i + 1);
      AddText(group, u"Label_" + name, spot.Head, static_cast<int>(spot.Left), y,
              static_cast<int>(spot.Width));
      auto& box = group.Create<TDBEdit>(name);
      box.SetBounds(static_cast<int>(spot.Left), y + 18, static_cast<int>(spot.Width), 24);
      box.SetDataSource(data.dsr(u"Szamla"));
      box.SetDataField(spot.Field);
      box.SetReadOnly(true);
      EnterMovesOn(box);
      if (i == 0) {
        box.SetHint(u"Szállító keresés|Szállító adatok keresése és megjelenítése !");
        // The capture refers to the control itself, not to the loop's local name, so it stays
        // valid for as long as the box exists.
        box.OnDblClick = [&box](TComponent&) { ShowSupplier(box.Text()); };
      }
    }

    auto& items = Create<TGroupBox>(u"GroupBox3");
    items.SetCaption(u" Számla tételek ");
    items.SetBounds(4, 264, 992, 250);
    auto& grid1 = items.Create<TDBGrid>(u"DBGrid1");
    grid1.SetReadOnly(true);
    grid1.SetBounds(8, 18, 976, 224);
    grid1.SetDataSource(data.dsr(u"Szamla_Tet"));
    AddItemColumns(grid1, 180, 80);

    auto& links = Create<TGroupBox>(u"GroupBox4");
    links.SetCaption(u" Számla tételekhez társított albumok");
    links.SetBounds(4, 516, 500, 236);
    auto& grid2 = links.Create<TDBGrid>(u"DBGrid2");
    grid2.SetReadOnly(true);
    grid2.SetBounds(8, 18, 484, 210);
    grid2.SetDataSource(data.dsr(u"Szamla_Tet_Mtars"));
    grid2.SetHint(u"Motor keresés|Motor adatok keresése és megjelenítése !");
    grid2.AddColumn(u"TETSZ", u"Tétel szám", 80);
    grid2.AddColumn(u"TMOTOR", u"Társított motor", 300);
    grid2.OnDblClick = [](TComponent&) { ShowMotor(); };

    auto& totals = Create<TGroupBox>(u"GroupBox5");
    totals.SetCaption(u" Számla végösszege ");
    totals.SetBounds(508, 516, 488, 236);
    constexpr std::u16string_view captions[] = {u"Nettó összesen:", u"ÁFA összesen:",
                                                u"Bruttó összesen:"};
    for (int i = 0; i < 3; ++i) {
      AddText(totals, u"Label_Total" + tvl::db::IntToStr(i + 1), captions[i], 12, 30 + i * 40, 160);
      auto& text = totals.Create<TDBText>(u"DBText" + tvl::db::IntToStr(i + 1));
      text.SetBounds(180, 30 + i * 40, 200, 18);
      text.SetDataSource(data.dsr(u"Szamla"));
      text.SetDataField(kTotalFields[i]);
    }

    // Done at each showing, not once in the constructor: closing turns the motor table's filter
    // off, and the current invoice may have changed in the meantime.
    OnShow = [this](TComponent&) {
      WriteCount();
      FilterItemsOnInvoice();
    };
    // The item table keeps selecting the last invoice shown; the export
    // relies on it.
    OnClose = [](TComponent&, TCloseAction&) { Tbl(u"Szamla_Tet_Mtars").SetFiltered(false); };
  }

  // A name other than Label2 is ignored, since the window has no other count.
  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override {
    if (LabelName == u"Label2") FLabel2->SetCaption(tvl::db::IntToStr(Count));
  }

 private:
  void WriteCount() { FLabel2->SetCaption(tvl::db::IntToStr(Tbl(u"Szamla").RecordCount())); }

  static void ShowSupplier(const std::u16string& Name) {
    constexpr std::u16string_view caption = u"Szállító keresés:";
    TTdbTable& suppliers = Tbl(u"Szall");
    // A supplier the clerk's filter hides is shown all the same.
    std::optional<TKeyedRow> row;
    // The index is chosen before the look-up because the name is searched as its key. If either
    // step fails, row stays empty.
    if (DatabaseFailed([&] {
          suppliers.SetIndexName(u"SZALL");
          row.emplace(suppliers, Name);
        }))
      ExecuteMessageBox(u"Hiba történt !!!", caption, MB_OK);
    // row lives until the function returns, so the supplier it found is still held while the modal
    // window is open.
    if (row && row->Found())
      Forms().Form(u"TForm133").ShowModal();
    else
      ExecuteMessageBox(u"Nincs ilyen szállító az adatbázisban !!!", caption, MB_OK);
  }

  // The motor found becomes current and its overview shows it.
  static void ShowMotor() {
    constexpr std::u16string_view caption = u"Motor keresés:";
    TTdbTable& motors = Tbl(u"Motor");
    // The number comes from the current row of the motor grid, the one double-clicked.
    const std::u16string number = Tbl(u"Szamla_Tet_Mtars").FieldByName(u"TMOTOR").AsString();
    // A motor the clerk's filter hides is shown all the same.
    std::optional<TKeyedRow> row;
    // Works as in ShowSupplier, with the motor number as the key in the index NYSZAM; row again
    // outlasts the modal window.
    if (DatabaseFailed([&] {
          motors.SetIndexName(u"NYSZAM");
          row.emplace(motors, number);
        }))
      ExecuteMessageBox(u"Hiba történt !!!", caption, MB_OK);
    if (row && row->Found())
      Forms().Form(u"TForm74").ShowModal();
    else
      ExecuteMessageBox(u"Nincs ilyen motor az adatbázisban !!!", caption, MB_OK);
  }

  TLabel* FLabel2 = nullptr;
};

}  // namespace

// Selects the items and linked motors of the current invoice. The condition needs supplier and
// number together, the pair that identifies an invoice.
void FilterItemsOnInvoice() {
  TTdbTable& invoices = Tbl(u"Szamla");
  const std::u16string condition = InvoiceCondition(invoices.FieldByName(u"SZALL").AsString(),
                                                    invoices.FieldByName(u"SZLASZ").AsString());
  for (std::u16string_view name : {u"Szamla_Tet", u"Szamla_Tet_Mtars"}) {
    TTdbTable& table = Tbl(name);
    // The text is set before the filter is switched on, so a table that was unfiltered never
    // selects by an earlier invoice's condition.
    table.SetFilterText(condition);
    table.SetFiltered(true);
  }
}

// Takes a snapshot of the current invoice, so it must be called again after moving to another one.
// The labels set here are those AddInvoiceDetail and AddTotalsBand read; a label added on one side
// needs its partner on the other.
void SetSheet147Captions() {
  TTdbTable& invoices = Tbl(u"Szamla");
  auto field = [&](std::u16string_view Name) { return invoices.FieldByName(Name).AsString(); };
  Reports().SetLabelCaption(kSheet, u"QRLabel3", field(u"SZALL"));
  Reports().SetLabelCaption(kSheet, u"QRLabel7", field(u"ADOSZ"));
  Reports().SetLabelCaption(kSheet, u"QRLabel8", field(u"BANKSZLA"));
  // The parts are joined as they are with one blank between them; an empty part still leaves its
  // blank.
  Reports().SetLabelCaption(
      kSheet, u"QRLabel9",
      field(u"IRSZ") + u" " + field(u"TELEP") + u" " + field(u"UTCA") + u" " + field(u"HAZSZ"));
  int n = 0;
  for (std::span<const TColumnSpot> row : kHeadRows)
    for (const TColumnSpot& spot : row)
      Reports().SetLabelCaption(kSheet, kSheetHeadLabels[n++], field(spot.Field));
  for (int i = 0; i < 3; ++i)
    Reports().SetLabelCaption(kSheet, kTotalLabels[i], field(kTotalFields[i]));
}

// Builds a new report at each call from the tables and captions as they are then. A number without
// a case throws, so the list in RegisterInvoiceView may hold only numbers handled here.
std::unique_ptr<TReport> MakeRegisterReport(int Number) {
  switch (Number) {
    case 147:
      return MakeSheet147();
    case 149:
    case 150:
    case 151:
      return MakeInvoiceList(Number);
    case 101:
      return MakeRegisterList(u"TForm71", Tbl(u"T_Gyarto"));
    case 103:
      return MakeRegisterList(u"TForm133", Tbl(u"Szall"));
    case 235:
      return MakeRegisterList(u"TForm236", Tbl(u"Cimtar"));
    default:
      throw std::out_of_range("no such register report");
  }
}

void RegisterInvoiceView() {
  Forms().SetFactory(u"TForm146",
                     []() -> TForm& { return Application().CreateForm<TInvoiceView>(); });
  // Only the recipe is stored; the report is built when its preview is asked for and so sees the
  // filters of that moment. number is captured by value because the lambda outlives the loop.
  for (int number : {101, 103, 147, 149, 150, 151, 235})
    Reports().SetPreview(u"TQuickReport" + tvl::db::IntToStr(number),
                         [number] { MakeRegisterReport(number)->Preview(); });
}

// The single call that makes the browse windows known by name; the invoice view itself is created
// only when its factory runs.
void RegisterBrowseWindows() {
  RegisterFilterWindows();
  RegisterGridWindows();
  RegisterSearchWindows();
  RegisterInvoiceView();
}

}  // namespace tvl::app::partners
