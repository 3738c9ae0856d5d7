// Laying reports out: pages, bands and their flags, walking the data sets,
// sub-details, stretching memos across pages and the texts of the items.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dataset/DB.h"
#include "platform/ui/Graphics.h"
#include "tests/platform/report/ReportFixture.h"

namespace tvl::report::test {
namespace {

using BandReports = tvl::ui::test::GuiTest;
using Texts = std::vector<std::u16string>;

// Matches a whole text, not a part of one: looking for "1. oldal" does not find "11. oldal". An
// empty page gives false.
bool Has(const Texts& Page, std::u16string_view Text) {
  return std::find(Page.begin(), Page.end(), Text) != Page.end();
}

TEST_F(BandReports, RowsFillPagesWithHeaderAndFooterOnEveryPage) {
  // Must live until the pages are laid out, because the footer prints the time and the test
  // compares it with a fixed text.
  FixedPrintTime Time;
  TNamedList List(60);
  const auto Pages = List.Report.PageTexts();
  ASSERT_EQ(Pages.size(), 2u);
  Texts Rows;
  for (size_t P = 0; P < Pages.size(); ++P) {
    SCOPED_TRACE(P + 1);
    // The positions rely on the order in which a page's texts come: the header's first, then the
    // rows, then the footer's print time and page number. On page 2 the last text is "2. oldal".
    EXPECT_EQ(Pages[P].front(), kListTitle);
    EXPECT_EQ(Pages[P].back(), QString("%1. oldal").arg(P + 1).toStdU16String());
    EXPECT_EQ(Pages[P][Pages[P].size() - 2], u"2026.12.12 10:30:00") << "print time at the left";
    // The prefix picks out the row texts, leaving the title and the footer behind. Both pages feed
    // one list, so a row lost, repeated or swapped at the page break shows up below.
    for (const std::u16string& Text : Pages[P])
      if (Text.starts_with(u"Tőrűs")) Rows.push_back(Text);
  }
  ASSERT_EQ(Rows.size(), 60u) << "every row once";
  for (int I = 0; I < 60; ++I)
    EXPECT_EQ(Rows[static_cast<size_t>(I)], RowName(I + 1));
}

// Runs the list through the flags at three sizes: no rows, 10 rows on one page and 60 rows on two.
// Only the two-page cases can tell the first page from the last; with 10 rows they are the same
// page, so both flags off leave it without header and footer.
TEST_F(BandReports, PageFlagsDecideHeaderFooterAndEmptyReports) {
  struct Case {
    int Rows;
    bool FirstPageHeader;
    bool LastPageFooter;
    bool PrintIfEmpty;
    size_t Pages;
    bool HeaderOnFirst;
    bool FooterOnLast;
  };
  const Case Cases[] = {
      {0, true, true, true, 1, true, true},     // an empty set: header and footer
      {0, true, true, false, 0, false, false},  // nothing to print
      {60, false, true, true, 2, false, true},   {60, true, false, true, 2, true, false},
      {10, false, false, true, 1, false, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message()
                 << C.Rows << " rows, first header " << C.FirstPageHeader << ", last footer "
                 << C.LastPageFooter << ", if empty " << C.PrintIfEmpty);
    FixedPrintTime Time;
    // Declared before the report, so it is destroyed after it; the report's items point into this
    // data set.
    auto Data = NamedRows(C.Rows);
    TInspectableReport Report(u"List");
    BuildList(Report, Data.get());
    // The flags have to be set before PageTexts, which returns the pages laid out under them.
    Report.FirstPageHeader = C.FirstPageHeader;
    Report.LastPageFooter = C.LastPageFooter;
    Report.PrintIfEmpty = C.PrintIfEmpty;
    const auto Pages = Report.PageTexts();
    ASSERT_EQ(Pages.size(), C.Pages);
    // The case without pages ends here, since front() and back() need at least one page.
    if (Pages.empty()) continue;
    EXPECT_EQ(Has(Pages.front(), kListTitle), C.HeaderOnFirst);
    // The last page's number equals the page count: two pages end with "2. oldal".
    const std::u16string LastNumber = QString("%1. oldal").arg(Pages.size()).toStdU16String();
    EXPECT_EQ(Has(Pages.back(), LastNumber), C.FooterOnLast);
    // The flags touch only the first header and the last footer. With two pages, the header of
    // page 2 and the footer of page 1 must be there whatever the flags say.
    if (Pages.size() > 1) {
      EXPECT_TRUE(Has(Pages.back(), kListTitle)) << "later pages always have the header";
      EXPECT_TRUE(Has(Pages.front(), u"1. oldal")) << "earlier pages always have the footer";
    }
  }
}

// Lays out the same list with and without a filter and compares three things with the expected
// names: what the caller's AfterScroll saw, what was printed, and what state the data set is left
// in.
TEST_F(BandReports, AfterScrollFiresOncePerRowInTheDataSetsOrderUnderItsFilter) {
  struct Case {
    int Rows;
    bool EvenOnly;
    std::vector<std::u16string> Expected;
  };
  const Case Cases[] = {
      {0, false, {}},
      {1, false, {RowName(1)}},
      {4, false, {RowName(1), RowName(2), RowName(3), RowName(4)}},
      {5, true, {RowName(2), RowName(4)}},
      {1, true, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Rows << " rows, even only " << C.EvenOnly);
    auto Data = NamedRows(0);
    // Closed first, so that the rows, the filter and the Filtered flag are all in place when Open
    // is called.
    Data->Close();
    for (int I = 1; I <= C.Rows; ++I)
      Data->AddRow({RowName(I)});
    // Keeps the rows with an even number, judged by the last character of the name: for row 4 that
    // is u'4' - u'0' = 4, and 4 % 2 is 0. The cases stay below ten rows, but the last digit would
    // settle the parity of longer numbers too.
    Data->RowFilter = [](const std::vector<TCell>& Row) {
      const std::u16string& Name = std::get<std::u16string>(Row[0]);
      return (Name.back() - u'0') % 2 == 0;
    };
    // This text does not choose the rows: no name equals 'even', yet rows 2 and 4 are expected. It
    // is there to be compared after the layout.
    Data->SetFilterText(u"TIP = 'even'");
    Data->SetFiltered(C.EvenOnly);
    Data->Open();
    std::vector<std::u16string> Seen;
    Data->AfterScroll = [&Seen](TDataSet& Sender) {
      Seen.push_back(Sender.FieldByName(u"TIP").AsString());
    };
    // Only the scrolls of the layout itself may count, so the list is emptied right before the
    // report is built.
    Seen.clear();
    TInspectableReport Report(u"List");
    BuildList(Report, Data.get());
    const auto Pages = Report.PageTexts();
    // An exact comparison, so a rewind or a return to the old position that reached the caller's
    // handler would fail here as an additional name.
    EXPECT_EQ(Seen, C.Expected);
    // Taking the first page also in the cases without rows relies on an empty list still giving a
    // page with header and footer.
    Texts Printed;
    for (const std::u16string& Text : Pages.front())
      if (Text.starts_with(u"Tőrűs")) Printed.push_back(Text);
    EXPECT_EQ(Printed, C.Expected);
    EXPECT_EQ(Data->Filter(), u"TIP = 'even'") << "the filter is the caller's";
    EXPECT_EQ(Data->Filtered(), C.EvenOnly);
    ASSERT_TRUE(Data->AfterScroll) << "the caller's handler is back";
    // A handler can be present and still be the wrong one. One call of First must therefore add
    // exactly one name to Seen.
    Seen.clear();
    Data->First();
    EXPECT_EQ(Seen.size(), 1u) << "and still the one called";
  }
}

// Invoices with items: the invoice's AfterScroll filters the items on the
// current invoice, as the application's lists do.
struct Invoices {
  TRowsDataSet Master{{{u"SZLASZ", TFieldType::ftString, 20}}};
  TRowsDataSet Items{
      {{u"SZLASZ", TFieldType::ftString, 20}, {u"MEGNEV", TFieldType::ftString, 40}}};
  // The invoice number the items' filter compares with. It is empty until the master first
  // scrolls, and no item has an empty number, so Items opens with no matching rows.
  std::u16string Current;

  // Items is opened before the master because the master's handler calls Items.First(). Both
  // lambdas capture this, so an object of this type must stay where it was built and not be copied
  // or moved.
  Invoices() {
    for (const char16_t* Number : {u"A-1", u"B-2", u"C-3"})
      Master.AddRow({std::u16string(Number)});
    // The items are deliberately out of invoice order, A-1, C-3, A-1, and B-2 has none. The
    // grouping in the print can come only from the filter.
    Items.AddRow({std::u16string(u"A-1"), std::u16string(u"Csapágy")});
    Items.AddRow({std::u16string(u"C-3"), std::u16string(u"Ékszíj")});
    Items.AddRow({std::u16string(u"A-1"), std::u16string(u"Tekercs")});
    Items.RowFilter = [this](const std::vector<TCell>& Row) {
      return std::get<std::u16string>(Row[0]) == Current;
    };
    Items.SetFiltered(true);
    Items.Open();
    Master.AfterScroll = [this](TDataSet& Sender) {
      // Current has to change before the rewind, so that First looks for rows of the new invoice
      // and not of the one before.
      Current = Sender.FieldByName(u"SZLASZ").AsString();
      Items.First();
    };
    Master.Open();
  }
};

TEST_F(BandReports, SubDetailPrintsTheRowsOfTheCurrentMasterRowOnly) {
  Invoices Data;
  TInspectableReport Report(u"Invoices");
  // The report walks the master only. The items are reached through the DataSet of the sub-detail
  // band, once for each master row.
  Report.DataSet = &Data.Master;
  Report.AddBand(TReportBandType::rbDetail, u"DetailBand1", 6)
      .Add<TReportDBText>(u"DBText1", TReportBounds{0, 0, 40, 5}, &Data.Master, u"SZLASZ");
  TReportBand& Lines = Report.AddBand(TReportBandType::rbSubDetail, u"SubDetail1", 5);
  Lines.DataSet = &Data.Items;
  Lines.Add<TReportDBText>(u"DBText2", TReportBounds{10, 0, 60, 5}, &Data.Items, u"MEGNEV");
  // A sub-detail without a data set: once per detail row.
  Report.AddBand(TReportBandType::rbSubDetail, u"SubDetail2", 5)
      .Add<TReportRule>(u"Rule1", TReportBounds{0, 0, 20, 5}, u'=');
  const auto Pages = Report.PageTexts();
  ASSERT_EQ(Pages.size(), 1u);
  // B-2 has no items, so its number is followed directly by the rule. The rule is ten characters
  // long because each one takes 2 units of the width: 20 / 2 = 10.
  const Texts Expected = {u"A-1",        u"Csapágy", u"Tekercs", u"==========", u"B-2",
                          u"==========", u"C-3",     u"Ékszíj",  u"=========="};
  EXPECT_EQ(Pages[0], Expected);
}

TEST_F(BandReports, ReportWithoutDataSetPrintsItsDetailOnce) {
  TInspectableReport Report(u"Sheet");
  TReportBand& Detail = Report.AddBand(TReportBandType::rbDetail, u"DetailBand1", 10);
  // Created with an empty caption and filled afterwards, so the text printed has to be the one set
  // last before the layout.
  auto& Supplier = Detail.Add<TReportLabel>(u"Label3", TReportBounds{30, 0, 80, 5}, u"");
  Supplier.SetCaption(u"Villamosgép Kft.");
  const auto Pages = Report.PageTexts();
  ASSERT_EQ(Pages.size(), 1u);
  EXPECT_EQ(Pages[0], Texts{u"Villamosgép Kft."});
}

// A motor sheet: a heading, the remarks memo and a label under it.
struct MemoSheet {
  // Stands before Report so that it is constructed first and destroyed last; the report and its
  // memo item keep its address.
  TRowsDataSet Data{{{u"NYSZAM", TFieldType::ftString, 20}, {u"MEGJ", TFieldType::ftMemo}}};
  TInspectableReport Report{u"Sheet"};

  explicit MemoSheet(const std::u16string& Memo) {
    Data.AddRow({std::u16string(u"M-100"), Memo});
    Data.Open();
    BuildHeaderAndFooter();
    // The band is 15 high and holds three items of 5 one under the other. The memo in the middle
    // may need more than its 5, which must push Label2 down and make the band taller.
    TReportBand& Detail = Report.AddBand(TReportBandType::rbDetail, u"DetailBand1", 15);
    Detail.Add<TReportLabel>(u"Label1", TReportBounds{0, 0, 40, 5}, u"Megjegyzés:");
    Detail.Add<TReportDBRichText>(u"RichText1", TReportBounds{0, 5, 100, 5}, &Data, u"MEGJ");
    Detail.Add<TReportLabel>(u"Label2", TReportBounds{0, 10, 40, 5}, u"Vége");
  }
  void BuildHeaderAndFooter() {
    Report.DataSet = &Data;
    // A header of 20 and a footer of 10 leave the range from 30 to 277 for the body on an A4 page
    // with margins of 10: 10 + 20 = 30 at the top and 297 - 10 - 10 = 277 at the bottom.
    Report.AddBand(TReportBandType::rbPageHeader, u"PageHeaderBand1", 20)
        .Add<TReportLabel>(u"Title", TReportBounds{0, 2, 190, 8}, u"Tárolt motor adatai");
    Report.AddBand(TReportBandType::rbPageFooter, u"PageFooterBand1", 10)
        .Add<TReportSysData>(u"Page", TReportBounds{150, 2, 40, 5},
                             TReportSysDataKind::sdPageNumber, u". oldal");
  }
};

TEST_F(BandReports, LongMemoContinuesOnTheNextPageWithoutLosingALine) {
  // Eighty numbered lines, more than one page body takes. Each ends with a line break, the last
  // one too, so the check below counts only texts that begin with "Sor ".
  std::u16string Memo;
  for (int I = 1; I <= 80; ++I)
    Memo += u"Sor " + QString::number(I).toStdU16String() + u"\r\n";
  MemoSheet Sheet(Memo);
  const auto Pages = Sheet.Report.PageTexts();
  ASSERT_EQ(Pages.size(), 2u);
  Texts Lines;
  for (const auto& Page : Pages)
    for (const std::u16string& Text : Page)
      if (Text.starts_with(u"Sor ")) Lines.push_back(Text);
  // The count is asserted before the loop indexes up to 79. The numbers then prove that no line
  // was dropped, repeated or moved where the memo was cut.
  ASSERT_EQ(Lines.size(), 80u);
  for (int I = 0; I < 80; ++I)
    EXPECT_EQ(Lines[static_cast<size_t>(I)], u"Sor " + QString::number(I + 1).toStdU16String());
  EXPECT_TRUE(Has(Pages[0], u"Megjegyzés:"));
  EXPECT_FALSE(Has(Pages[0], u"Vége"));
  // The page number is the last text of the page, so the label is the one before it.
  EXPECT_EQ(Pages[1][Pages[1].size() - 2], u"Vége") << "what stood under the memo follows it";
  for (const auto& Page : Pages)
    EXPECT_EQ(Page.front(), u"Tárolt motor adatai");

  // The continued part sits under the second page's header, inside the body.
  const TReportLayout& Layout = Sheet.Report.Layout();
  // Band 0 of a page is its header, so band 1 is the rest of the detail. It must start at 30, the
  // top margin of 10 plus the header of 20.
  const TLaidBand& Rest = Layout.Pages[1].Bands[1];
  EXPECT_TRUE(Rest.Continued);
  EXPECT_DOUBLE_EQ(Rest.Top, 30.0);
  for (const auto& Page : Layout.Pages) {
    for (const TLaidBand& Band : Page.Bands) {
      if (Band.Band->Type() == TReportBandType::rbDetail) {
        // 277 is where the footer begins. The small allowance absorbs rounding when many line
        // heights are added up.
        EXPECT_LE(Band.Top + Band.Height, 277.0 + 1e-9);
      }
    }
  }
}

// Prints only memos, so the texts of all pages together must equal the memo lines in order. The
// geometry of the laid bands is then checked page by page: no overlap, no band below its minimum
// height and no item in the footer.
TEST_F(BandReports, MemosOfManyRowsKeepEveryLineInsideThePageBody) {
  struct Case {
    std::vector<int> Lines;  // memo lines of each row
    size_t Pages;
  };
  const Case Cases[] = {
      {{40, 40}, 2},         // the second memo fits a fresh page: moved whole
      {{20, 60, 60}, 3},     // taller than a page: cut where they stand
      {{200}, 4},            // over several pages
      {{0, 0, 0, 1, 0}, 1},  // empty memos keep the band's own height
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Lines.size() << " rows, first " << C.Lines.front());
    TRowsDataSet Data{{{u"MEGJ", TFieldType::ftMemo}}};
    std::vector<std::u16string> Expected;
    for (size_t Row = 0; Row < C.Lines.size(); ++Row) {
      std::u16string Memo;
      for (int I = 1; I <= C.Lines[Row]; ++I) {
        // Row and line number make each text unique, as in "Sor 1/3", so lines swapped between two
        // memos are noticed.
        const std::u16string Line = QString("Sor %1/%2").arg(Row).arg(I).toStdU16String();
        // Each line brings its break, yet Expected gets no empty text for the last one. An empty
        // memo adds nothing at all: the case {0, 0, 0, 1, 0} expects the single text "Sor 3/1".
        Memo += Line + u"\n";
        Expected.push_back(Line);
      }
      Data.AddRow({Memo});
    }
    Data.Open();
    TInspectableReport Report(u"Memos");
    Report.DataSet = &Data;
    // The header and the footer have no items. They take up their height but add no texts, so the
    // pages hold nothing but memo lines.
    Report.AddBand(TReportBandType::rbPageHeader, u"PageHeaderBand1", 20);
    Report.AddBand(TReportBandType::rbDetail, u"DetailBand1", 10)
        .Add<TReportDBRichText>(u"RichText1", TReportBounds{0, 5, 150, 5}, &Data, u"MEGJ");
    Report.AddBand(TReportBandType::rbPageFooter, u"PageFooterBand1", 10);
    const auto Pages = Report.PageTexts();
    EXPECT_EQ(Pages.size(), C.Pages);
    std::vector<std::u16string> Printed;
    for (const auto& Page : Pages)
      Printed.insert(Printed.end(), Page.begin(), Page.end());
    EXPECT_EQ(Printed, Expected);
    for (const TLaidPage& Page : Report.Layout().Pages) {
      double Below = 30;  // under the header
      for (const TLaidBand& Band : Page.Bands) {
        // Only detail bands are measured; the header lies above the starting value of Below.
        if (Band.Band->Type() != TReportBandType::rbDetail) continue;
        EXPECT_GE(Band.Top, Below - 1e-9) << "bands do not overlap";
        // The first part of a row keeps at least the band's designed height of 10. A continued
        // part may be shorter, as it holds only what was left over.
        EXPECT_GE(Band.Height, Band.Continued ? 0.0 : 10.0 - 1e-9);
        for (const TLaidItem& Item : Band.Items)
          EXPECT_LE(Item.Rect.Top + Item.Rect.Height, 277 + 1e-9) << "clear of the footer";
        // The bottom of this band is the earliest place where the next one on the page may start.
        Below = Band.Top + Band.Height;
      }
    }
  }
}

TEST_F(BandReports, MemoStretchesItsBandAndWrapsLongLines) {
  // The words are separated by single spaces and there is no line break inside, so joining the
  // wrapped lines with one space must restore the text exactly.
  const std::u16string Long =
      u"A motor tekercselését tavaly cserélték, a csapágyakat évente kenni kell, "
      u"a ventillátor fedele repedt, a kapocsdoboz tömszelencéje hiányzik.";
  MemoSheet Sheet(Long + u"\n\nUtolsó sor");
  const auto Pages = Sheet.Report.PageTexts();
  ASSERT_EQ(Pages.size(), 1u);
  // The detail is band 1 after the header, although MemoSheet adds the footer before it. Its items
  // keep the order in which they were added: heading, memo, label.
  const TLaidBand& Detail = Sheet.Report.Layout().Pages[0].Bands[1];
  const TLaidItem& Memo = Detail.Items[1];
  ASSERT_GE(Memo.Lines.size(), 4u) << "the paragraph wraps, the empty line stays";
  std::u16string Joined;
  size_t Empty = 0;
  for (size_t I = 0; I + 2 < Memo.Lines.size(); ++I)
    Joined += (I ? u" " : u"") + Memo.Lines[I];
  for (const std::u16string& Line : Memo.Lines)
    Empty += Line.empty() ? 1 : 0;
  EXPECT_EQ(Joined, Long) << "wrapping loses no word";
  EXPECT_EQ(Empty, 1u);
  EXPECT_EQ(Memo.Lines.back(), u"Utolsó sor");
  const TLaidItem& Below = Detail.Items[2];
  EXPECT_GE(Below.Rect.Top, Memo.Rect.Top + Memo.Rect.Height - 1e-9);
  // The band grows by what the memo takes beyond its designed 5: a memo 20 high would make it 15 +
  // 20 - 5 = 30.
  EXPECT_NEAR(Detail.Height, 15.0 + Memo.Rect.Height - 5.0, 1e-9);
}

TEST_F(BandReports, ItemsPrintTheFieldsDisplayTexts) {
  TRowsDataSet Data{{{u"TIP", TFieldType::ftString, 20},
                     {u"TELJKW", TFieldType::ftFloat},
                     {u"POLUS", TFieldType::ftInteger},
                     {u"UZEMEL", TFieldType::ftBoolean},
                     {u"UTBEV", TFieldType::ftString, 10}}};
  // The integer field is filled with the double 4.0 and must still print as "4", while the float
  // 12.5 prints with a decimal comma.
  Data.AddRow({std::u16string(u"Aszinkron őrlő"), 12.5, 4.0, true, std::u16string(u"2024.03.05")});
  Data.AddRow({std::u16string(u"Ű"), 0.75, 2.0, false, TCell{}});
  Data.Open();
  TInspectableReport Report(u"Fields");
  Report.DataSet = &Data;
  TReportBand& Detail = Report.AddBand(TReportBandType::rbDetail, u"DetailBand1", 5);
  // The boxes are 30 wide and start 32 apart, so none touches its neighbour; the fifth ends at 4 *
  // 32 + 30 = 158.
  double Left = 0;
  for (const char16_t* Field : {u"TIP", u"TELJKW", u"POLUS", u"UZEMEL", u"UTBEV"}) {
    Detail.Add<TReportDBText>(std::u16string(u"DB") + Field, TReportBounds{Left, 0, 30, 5}, &Data,
                              Field);
    Left += 32;
  }
  const auto Pages = Report.PageTexts();
  ASSERT_EQ(Pages.size(), 1u);
  // Five texts for each row, in the order the items were added. The missing value at the end
  // prints as an empty text and keeps its place instead of being left out.
  const Texts Expected = {u"Aszinkron őrlő", u"12,5", u"4",     u"True", u"2024.03.05", u"Ű",
                          u"0,75",           u"2",    u"False", u""};
  EXPECT_EQ(Pages[0], Expected);
}

// A text of one line stays inside its item: a long value or caption is
// cut at the item's right edge (and says so with "…") instead of running
// over the item beside it or past the page.
TEST_F(BandReports, OneLineTextsWiderThanTheirItemAreCutAtItsRightEdge) {
  const std::u16string Long = u"Villamosgépgyártó és Tekercselő Műhely Árvíztűrő Kft. Győr";
  TRowsDataSet Data{{{u"GYART", TFieldType::ftString, 60}}};
  Data.AddRow({Long});
  Data.Open();
  // Text is what the item would print if it had room. For the page number that is the number with
  // its suffix, "1. oldal", which the item puts together itself.
  struct Case {
    const char* What;
    TReportItemKind Kind;
    std::u16string Text;
    double Width;
  };
  const Case Cases[] = {
      {"a value that fits", TReportItemKind::DBText, Long, 190},
      {"a long value", TReportItemKind::DBText, Long, 40},
      {"a long caption", TReportItemKind::Label, Long, 40},
      {"page number in a box too small", TReportItemKind::SysData, u"1. oldal", 5},
      {"a box with no room", TReportItemKind::DBText, Long, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TInspectableReport Report(u"Cut");
    Report.DataSet = &Data;
    TReportBand& Detail = Report.AddBand(TReportBandType::rbDetail, u"DetailBand1", 5);
    const TReportBounds Box{20, 0, C.Width, 5};
    // Kept so that the printed text can be measured in the item's own font. It points to an item
    // of the band and is valid only while Report lives.
    TReportItem* Item = nullptr;
    if (C.Kind == TReportItemKind::DBText)
      Item = &Detail.Add<TReportDBText>(u"Value", Box, &Data, u"GYART");
    else if (C.Kind == TReportItemKind::Label)
      Item = &Detail.Add<TReportLabel>(u"Caption", Box, C.Text);
    else
      Item =
          &Detail.Add<TReportSysData>(u"Page", Box, TReportSysDataKind::sdPageNumber, u". oldal");
    const auto Pages = Report.PageTexts();
    ASSERT_EQ(Pages.size(), 1u);
    // Holds for the box of width 0 too: an item without room still counts as one text, even if
    // that text is empty.
    ASSERT_EQ(Pages[0].size(), 1u);
    const std::u16string& Printed = Pages[0][0];
    EXPECT_LE(TextWidth(Printed, Item->Font), C.Width + 1e-6) << Utf8(Printed);
    // Three outcomes are allowed. A text that fits is printed unchanged, a cut one ends with "…",
    // and where not even that fits the text may be empty, with only the width check above
    // applying.
    if (TextWidth(C.Text, Item->Font) <= C.Width) {
      EXPECT_EQ(Printed, C.Text);
    } else if (!Printed.empty()) {
      EXPECT_TRUE(Printed.ends_with(u"…")) << Utf8(Printed);
      // The "…" is a single char16_t, so dropping the last one leaves the part that must be the
      // beginning of the full text.
      EXPECT_TRUE(C.Text.starts_with(Printed.substr(0, Printed.size() - 1))) << Utf8(Printed);
    }
  }
}

TEST_F(BandReports, RulesFillTheirWidthAfterTheirHeading) {
  struct Case {
    double Width;
    char16_t Char;
    std::u16string Heading;
    std::u16string Expected;
  };
  // One character takes 2 units of width and a remainder is dropped: 11.9 gives 5. The heading
  // counts towards the total: 30 gives 15 characters, of which "- Tételek " uses 10, leaving 5 for
  // the rule. At width 4 there is room for 2, so no rule characters follow the heading.
  const Case Cases[] = {
      {10, u'-', u"", u"-----"},
      {11.9, u'=', u"", u"====="},
      {30, u'-', u"- Tételek ", u"- Tételek -----"},
      {4, u'-', u"- Tételek ", u"- Tételek "},  // a heading is never cut
      {0, u'-', u"", u""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf8(C.Heading) + " " + std::to_string(C.Width));
    TReportRule Rule(u"Rule", TReportBounds{0, 0, C.Width, 5}, C.Char, C.Heading);
    EXPECT_EQ(Rule.Text(), C.Expected);
  }
}

// Encodes a picture as BMP in memory, giving the bytes a blob field would hold. Buffer writes
// straight into Bytes, which therefore has to be declared first.
QByteArray BmpOf(int Width, int Height) {
  QImage Image(Width, Height, QImage::Format_RGB32);
  Image.fill(Qt::darkBlue);
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  Image.save(&Buffer, "BMP");
  return Bytes;
}

TEST_F(BandReports, PhotosPrintWhenReadableAndEmptyOtherwise) {
  const QByteArray Bmp = BmpOf(40, 20);
  struct Case {
    const char* What;
    TCell Value;
    bool Printed;
  };
  // The truncated stream stops after 30 bytes, inside the BMP headers, which take at least 54. The
  // last case starts with the right signature "BM", so it can be turned down only by what follows.
  const Case Cases[] = {
      {"a BMP stream", std::vector<uint8_t>(Bmp.begin(), Bmp.end()), true},
      {"no photo", TCell{}, false},
      {"a truncated stream", std::vector<uint8_t>(Bmp.begin(), Bmp.begin() + 30), false},
      {"not a picture", std::vector<uint8_t>{'B', 'M', 0, 1, 2, 3}, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TRowsDataSet Data{{{u"FOTO", TFieldType::ftBlob}}};
    Data.AddRow({C.Value});
    Data.Open();
    TInspectableReport Report(u"Photo");
    Report.DataSet = &Data;
    Report.AddBand(TReportBandType::rbDetail, u"DetailBand1", 60)
        .Add<TReportDBImage>(u"DBImage1", TReportBounds{0, 0, 100, 50}, &Data, u"FOTO");
    ASSERT_EQ(Report.Prepare(), 1);
    const TLaidItem& Item = Report.Layout().Pages[0].Bands[0].Items[0];
    // A value that cannot be read is no error: the item is still laid out, with a null Picture,
    // and nothing is thrown.
    ASSERT_EQ(Item.Picture != nullptr, C.Printed);
    if (C.Printed) {
      EXPECT_EQ(Item.Picture->Width(), 40);
    }
  }
}

// Both cases share one data set, so each must leave it usable for the next. The handler counts the
// scrolls that reach the caller.
TEST_F(BandReports, FailuresReachTheCallerAndLeaveTheDataSetAsItWas) {
  auto Data = NamedRows(3);
  int Calls = 0;
  Data->AfterScroll = [&Calls](TDataSet&) { ++Calls; };
  struct Case {
    const char* What;
    std::u16string Field;
    bool Close;
  };
  const Case Cases[] = {
      {"a field the data set lacks", u"NINCS", false},
      {"a closed data set", u"TIP", true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    if (C.Close) Data->Close();
    TInspectableReport Report(u"Broken");
    Report.DataSet = Data.get();
    Report.AddBand(TReportBandType::rbDetail, u"DetailBand1", 5)
        .Add<TReportDBText>(u"DBText1", TReportBounds{0, 0, 50, 5}, Data.get(), C.Field);
    // The data set's own exception must come through unchanged; it is not turned into an
    // EReportError.
    EXPECT_THROW(Report.Prepare(), tvl::db::Exception);
    ASSERT_TRUE(Data->AfterScroll) << "the caller's handler is back";
    // Opens the set again after the second case closed it. Scrolls made by the failed layout or by
    // this call are then wiped from the counter, so that First alone accounts for the 1.
    Data->Open();
    Calls = 0;
    Data->First();
    EXPECT_EQ(Calls, 1);
  }
}

// The second band is turned down by AddBand itself, before any layout. Sub-details are the
// exception, as a report may have several of them, each walking its own rows.
TEST_F(BandReports, SecondHeaderDetailOrFooterBandIsRefused) {
  for (TReportBandType Type :
       {TReportBandType::rbPageHeader, TReportBandType::rbDetail, TReportBandType::rbPageFooter}) {
    TReport Report(u"Twice");
    Report.AddBand(Type, u"Band1", 5);
    EXPECT_THROW(Report.AddBand(Type, u"Band2", 5), EReportError);
  }
  TReport Report(u"Subs");
  Report.AddBand(TReportBandType::rbSubDetail, u"Sub1", 5);
  EXPECT_NO_THROW(Report.AddBand(TReportBandType::rbSubDetail, u"Sub2", 5));
}

}  // namespace
}  // namespace tvl::report::test
