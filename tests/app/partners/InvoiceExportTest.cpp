// The invoice export driven as a user does, its files compared with the
// golden files in ExportGolden.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/partners/PartnerExport.h"
#include "app/shell/DataModule.h"
#include "tests/app/shell/ExportFlowFixture.h"

namespace tvl_test {
namespace {

using namespace tvl::ui;
namespace fs = std::filesystem;

// Fills the invoice tables with known rows, runs the export window as a scripted user would and
// checks the labels, the questions and the bytes of the files written. SetUp picks the window and
// adds the rows first; a test then chooses a file, starts the export with its answers and reads
// the files once the window is closed. One chosen name can lead to three files: the invoices,
// their items and the motors linked to the items. The last test needs no window and checks the
// layout of a text line.
std::string Golden(const std::string& Name) {
  return GoldenBytes(fs::path(TDB_TEST_SOURCE_DIR) / "ExportGolden" / Name);
}

constexpr std::u16string_view kItemsAsked =
    u"Számla adatok exportálása elkészült ! Kívánja exportálni a számla tételeket is ?";
// Expected when no item file was written, either because the items were declined or because
// overwriting their file was.
constexpr std::u16string_view kLinksAsked =
    u"Kívánja exportálni a számla tételekhez társított motorok adatait is ?";
constexpr std::u16string_view kLinksAfterItems =
    u"Számla tétel adatok exportálása elkészült ! Kívánja exportálni a tételekhez társított "
    u"motorok adatait is ?";
constexpr std::u16string_view kOverwrite = u"A megadott állománynév már létezik !  Felülírható?";

class InvoiceExport : public ExportFlowFixture {
 protected:
  void SetUp() override {
    ExportFlowFixture::SetUp();
    SetUpWindows(tvl::app::partners::RegisterExportWindows);
    UseWindow(u"TForm70");
    AddInvoices();
  }
  // Three invoices: one with two items and two links, one with neither, and
  // one of a supplier with an apostrophe with one item and no link.
  void AddInvoices() {
    // Names and values are matched by position, so each row below must give 18 values in this
    // order, with an empty text for a column left blank.
    const std::vector<std::u16string_view> invoice = {
        u"SZALL",    u"ADOSZ",   u"BANKSZLA",  u"IRSZ",    u"TELEP",  u"UTCA",
        u"HAZSZ",    u"SZLASZ",  u"SZLAKELET", u"TKELET",  u"FIZHI",  u"FIZMOD",
        u"RENDSZAM", u"SZLEVSZ", u"KERESKAZ",  u"SUMNETT", u"SUMAFA", u"SUMBR"};
    // The sums agree with the two items of A-1: 5000 + 10000 = 15000 net, 1350 + 2700 = 4050 tax
    // and 19050 gross.
    AddRow(u"Szamla", invoice,
           {u"Alfa Kft.", u"12345678-2-03", u"11773016-11111018", u"6000", u"Kecskemét", u"Fő utca",
            u"12/A", u"A-1", u"2026.03.01", u"2026.02.27", u"2026.03.31", u"Átutalás", u"R-55",
            u"SZL-9", u"K1", u"15000", u"4050", u"19050"});
    AddRow(u"Szamla", invoice,
           {u"Béta Bt.", u"", u"", u"", u"", u"", u"", u"B-7", u"2026.04.02", u"", u"", u"Készpénz",
            u"", u"", u"", u"0", u"0", u"0"});
    // A filter text such as SZALL='Alfa Kft.' puts the name between apostrophes, so a name with an
    // apostrophe of its own is a case apart.
    AddRow(u"Szamla", invoice,
           {u"O'Neil Kft.", u"", u"", u"1011", u"Budapest", u"", u"", u"N/3", u"2026.05.05", u"",
            u"", u"", u"", u"", u"", u"800", u"216", u"1016"});
    const std::vector<std::u16string_view> item = {u"SZALL",  u"SZLASZ", u"TETSZ",  u"CIKKSZ",
                                                   u"MEGNEV", u"MENNY",  u"EGYSAR", u"NETTAR",
                                                   u"AFASZ",  u"AFA",    u"BRAR",   u"MEGJ"};
    // The name holds a semicolon, which is also the separator of the CSV file, so the golden file
    // pins how such a value is written.
    AddRow(u"Szamla_Tet", item,
           {u"Alfa Kft.", u"A-1", u"1", u"CS-8", u"Csavar; M8", u"100", u"50", u"5000", u"27",
            u"1350", u"6350", u"doboz"});
    AddRow(u"Szamla_Tet", item,
           {u"Alfa Kft.", u"A-1", u"2", u"MT-1", u"Motor tekercselés", u"1", u"10000", u"10000",
            u"27", u"2700", u"12700", u""});
    AddRow(u"Szamla_Tet", item,
           {u"O'Neil Kft.", u"N/3", u"1", u"", u"Csapágy", u"2", u"400", u"800", u"27", u"216",
            u"1016", u""});
    const std::vector<std::u16string_view> link = {u"SZALL", u"SZLASZ", u"TETSZ", u"TMOTOR"};
    AddRow(u"Szamla_Tet_Mtars", link, {u"Alfa Kft.", u"A-1", u"2", u"M-001"});
    AddRow(u"Szamla_Tet_Mtars", link, {u"Alfa Kft.", u"A-1", u"2", u"M-002"});
  }
  // The item table left on one invoice, as the invoice view leaves it.
  void FilterItemsOn(std::u16string_view Condition) {
    auto& items = FData->tbl(u"Szamla_Tet");
    items.SetFilterText(Condition);
    items.SetFiltered(true);
  }
};

TEST_F(InvoiceExport, CsvFilesMatchTheGoldenFilesWhateverTheItemFilter) {
  // This filter hides the item of O'Neil Kft., so an export that merely walked the table as it
  // stands would miss it.
  FilterItemsOn(u"SZALL='Alfa Kft.' and SZLASZ='A-1'");
  WhileShown([&] {
    EXPECT_EQ(Form().Caption(), u" Számla adatok exportálása:");
    EXPECT_EQ(Label(u"Label4"), u"Kikapcsolva.");
    EXPECT_EQ(Label(u"Label3"), u"3");
    // The name is given without an extension; file type 1 adds .csv, as the label shows next.
    Choose(FOut / "invoices", 1);
    EXPECT_EQ(Label(u"Label7"), (FOut / "invoices.csv").u16string());
    Start({IDYES, IDYES});
    EXPECT_EQ(Asked(), (std::vector<std::u16string>{std::u16string(kItemsAsked),
                                                    std::u16string(kLinksAfterItems)}));
    // The label has moved on to the last file written, and the count below is now that of the two
    // links, no longer of the three invoices.
    EXPECT_EQ(Label(u"Label7"), (FOut / "invoices_Tet_Mtars.csv").u16string());
    EXPECT_EQ(Label(u"Label3"), u"2");
    EXPECT_EQ(Label(u"Label12"), u"100 %");
  });
  EXPECT_EQ(FileBytes(FOut / "invoices.csv"), Golden("invoices.csv"));
  EXPECT_EQ(FileBytes(FOut / "invoices_Tet.csv"), Golden("invoices_Tet.csv"));
  EXPECT_EQ(FileBytes(FOut / "invoices_Tet_Mtars.csv"), Golden("invoices_Tet_Mtars.csv"));
  // Closing gave the item table its filter back.
  auto& items = FData->tbl(u"Szamla_Tet");
  EXPECT_EQ(items.Filter(), u"SZALL='Alfa Kft.' and SZLASZ='A-1'");
  EXPECT_TRUE(items.Filtered());
  EXPECT_FALSE(FData->tbl(u"Szamla_Tet_Mtars").Filtered());
}

TEST_F(InvoiceExport, TextFileMatchesTheGoldenFileAndClosingRestoresTheFilters) {
  WhileShown([&] {
    Choose(FOut / "invoices", 2);
    EXPECT_EQ(Label(u"Label8"), u"TEXT állomány.");
    Start();
    // The text export asks nothing, so no answers are queued and no companion files are offered.
    EXPECT_TRUE(Script.Boxes().empty());
    EXPECT_EQ(Label(u"Label10"), u"3");
    test::SaveScreenshot(Form(), "partners", "TForm70");
  });
  EXPECT_EQ(FileBytes(FOut / "invoices.txt"), Golden("invoices.txt"));
  // Neither table had a filter before the window was shown, so restoring means an empty text and
  // the filter switched off.
  for (std::u16string_view table : {u"Szamla_Tet", u"Szamla_Tet_Mtars"}) {
    EXPECT_FALSE(FData->tbl(table).Filtered());
    EXPECT_EQ(FData->tbl(table).Filter(), u"");
  }
}

TEST_F(InvoiceExport, TheAnswersNameTheCompanionFiles) {
  const std::u16string I(kItemsAsked), L(kLinksAsked), A(kLinksAfterItems), O(kOverwrite);
  const struct {
    const char* Case;
    bool ItemFileExists;
    std::vector<int> Answers;
    std::vector<std::u16string> Asked;
    // The companion files expected besides invoices.csv. The link file's name depends on the first
    // answer: _Mtars if the items were declined, _Tet_Mtars if they were accepted, even when the
    // item file was then not overwritten.
    std::vector<const char*> Written;
  } cases[] = {
      {"items declined, links taken", false, {IDNO, IDYES}, {I, L}, {"invoices_Mtars.csv"}},
      {"nothing more", false, {IDNO, IDNO}, {I, L}, {}},
      {"items only", false, {IDYES, IDNO}, {I, A}, {"invoices_Tet.csv"}},
      {"item overwrite declined",
       true,
       {IDYES, IDNO, IDYES},
       {I, O, L},
       {"invoices_Tet_Mtars.csv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    // Files left by the case before would bring up overwrite questions that this case does not
    // expect.
    fs::remove_all(FOut);
    fs::create_directories(FOut);
    if (c.ItemFileExists) std::ofstream(FOut / "invoices_Tet.csv") << "old";
    // The script keeps the boxes of the earlier cases, so only those from this index on belong to
    // the current one.
    const size_t from = Script.Boxes().size();
    WhileShown([&] {
      Choose(FOut / "invoices.csv", 1);
      Start(c.Answers);
    });
    EXPECT_EQ(Asked(from), c.Asked);
    std::vector<std::string> written;
    // A file that still reads "old" was not overwritten and does not count as written. No case
    // expects more than one name, so the unspecified order of the directory listing does not
    // matter.
    for (const auto& entry : fs::directory_iterator(FOut))
      if (entry.path().filename() != "invoices.csv" && FileBytes(entry.path()) != "old")
        written.push_back(entry.path().filename().string());
    EXPECT_EQ(written, std::vector<std::string>(c.Written.begin(), c.Written.end()));
  }
}

TEST_F(InvoiceExport, AFilteredInvoiceTableExportsItsInvoicesWithTheirItemsAndLinks) {
  auto& invoice = FData->tbl(u"Szamla");
  invoice.SetFilterText(u"SZLASZ='B-7'");
  invoice.SetFiltered(true);
  WhileShown([&] {
    EXPECT_EQ(Label(u"Label4"), u"Bekapcsolva.");
    EXPECT_EQ(Label(u"Label3"), u"1");
    // The extension wins over the filter.
    Choose(FOut / "invoices.csv", 2);
    // File type 2 stands for text, yet the .csv in the name decides.
    EXPECT_EQ(Label(u"Label8"), u"CSV állomány.");
    Start({IDYES, IDYES});
    // No links belong to the invoice: the file holds its header only.
    EXPECT_EQ(Label(u"Label4"), u"Bekapcsolva.");
    EXPECT_EQ(Label(u"Label3"), u"0");
    EXPECT_EQ(Label(u"Label10"), u"0");
    // With no rows to write the caption is " 100%", while an export with rows ends on "100 %"; the
    // two spellings are compared exactly.
    EXPECT_EQ(Label(u"Label12"), u" 100%");
  });
  const std::string invoices = FileBytes(FOut / "invoices.csv");
  // Taking all that follows the first line end proves that B-7 is the single row after the header.
  EXPECT_EQ(invoices.substr(invoices.find("\r\n") + 2),
            "B\xE9ta Bt.;;;;;;;B-7;2026.04.02;;;K\xE9szp\xE9nz;;;;0;0;0\r\n");
  // The literal is split after \xC1 because the letters f and a are hex digits too and would be
  // read as part of the escape.
  EXPECT_EQ(FileBytes(FOut / "invoices_Tet.csv"),
            "Sz\xE1ll\xEDt\xF3;Sz\xE1mla sz\xE1m;T\xE9tel sz\xE1m;Cikksz\xE1m;Megnevez\xE9s;"
            "Mennyis\xE9g;Egys\xE9g\xE1r;Nett\xF3 \xE1r;\xC1"
            "fa %;\xC1"
            "fa;Brutt\xF3 \xE1r;"
            "Megjegyz\xE9s\r\n");
  EXPECT_EQ(FileBytes(FOut / "invoices_Tet_Mtars.csv"),
            "Sz\xE1ll\xEDt\xF3;Sz\xE1mla sz\xE1m;T\xE9tel sz\xE1m;T\xE1rs\xEDtott motor\r\n");
}

TEST(InvoiceValueLine, ColumnsStandUnderTheirHeadingsAndLongTextsPush) {
  using tvl::app::partners::InvoiceValueLine;
  const std::vector<std::u16string> party = {u"Alfa Kft.", u"12345678-2-03", u"11773016"};
  const std::u16string line = InvoiceValueLine(0, party);
  // The first column takes 40 characters and a gap of two, so the second starts at 42 and the
  // third at 57; the last one is padded, which gives 83.
  EXPECT_EQ(line.size(), 83u);
  EXPECT_EQ(line.substr(42, 13), u"12345678-2-03");
  EXPECT_EQ(line.substr(57, 8), u"11773016");
  std::vector<std::u16string> longer = party;
  longer[0] = std::u16string(45, u'x');
  const std::u16string pushed = InvoiceValueLine(0, longer);
  // A text of 45 characters is not cut: it keeps the gap of two and pushes the next column from 42
  // to 47.
  EXPECT_EQ(pushed.substr(0, 47), std::u16string(45, u'x') + u"  ");
  EXPECT_EQ(pushed.substr(47, 13), u"12345678-2-03");
  EXPECT_EQ(
      InvoiceValueLine(1, std::vector<std::u16string>{u"6000", u"Kecskemét", u"Fő utca", u"1"})
          .substr(9, 9),
      u"Kecskemét");
}

}  // namespace
}  // namespace tvl_test
