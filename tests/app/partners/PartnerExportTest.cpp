// The supplier and manufacturer exports driven as a user does, their files
// compared with the golden files in ExportGolden.
#include "app/partners/PartnerExport.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/DataModule.h"
#include "platform/dataset/SysUtils.h"
#include "tests/app/shell/ExportFlowFixture.h"

namespace tvl_test {
namespace {

using namespace tvl::ui;
namespace fs = std::filesystem;

// Exports suppliers and manufacturers through their windows and compares the files byte for byte
// with stored ones or with literals. A test seeds the register, names the window with UseWindow
// and then, while it shows, picks a target with Choose and runs it with Start. The file checks
// come after the window has closed. Filters and existing files have to be in place before the
// window or the export meets them.
std::string Golden(const std::string& Name) {
  return GoldenBytes(fs::path(TDB_TEST_SOURCE_DIR) / "ExportGolden" / Name);
}

class PartnerExport : public ExportFlowFixture {
 protected:
  void SetUp() override {
    // The base fixture comes first, since the window registration builds on what it sets up.
    ExportFlowFixture::SetUp();
    SetUpWindows(tvl::app::partners::RegisterExportWindows);
  }
  // Three suppliers: a full one with a ";" in its name, one without an
  // address, one with only a town.
  void AddSuppliers() {
    // AddRow pairs names and values by position, so each row below needs its eleven values in this
    // order.
    const std::vector<std::u16string_view> fields = {u"SZALL", u"ADOSZ", u"BANKSZLA", u"IRSZ",
                                                     u"TELEP", u"UTCA",  u"HAZSZ",    u"TEL",
                                                     u"FAX",   u"EMAIL", u"INTERNET"};
    // The semicolon is also the separator of the CSV file, and the street has blanks at both ends;
    // both are there to test how the text is written.
    AddRow(u"Szall", fields,
           {u"Alfa; Kft.", u"12345678-2-03", u"11773016-11111018", u"6000", u"Kecskemét",
            u" Fő utca ", u"12/A", u"76/123-456", u"76/123-457", u"alfa@alfa.hu", u"www.alfa.hu"});
    AddRow(u"Szall", fields, {u"Béta Bt.", u"", u"", u"", u"", u"", u"", u"", u"", u"", u""});
    AddRow(u"Szall", fields,
           {u"Gamma Zrt.", u"", u"", u"", u"Budapest", u"", u"", u"", u"", u"", u""});
  }
  // Three manufacturers: three short paragraphs, no description, and one
  // paragraph wider than the box.
  void AddManufacturers() {
    const std::vector<std::u16string_view> fields = {u"GYART", u"ORSZ",  u"CIM", u"TEL", u"FAX",
                                                     u"UINT",  u"EMAIL", u"WWW", u"LEIR"};
    AddRow(u"T_Gyarto", fields,
           {u"Kiss Motor", u"Magyarország", u"Szeged, Gyár u. 1.", u"62/111-222", u"62/111-223",
            u"Kiss Ödön", u"info@kiss.hu", u"www.kiss.hu",
            u"Első bekezdés.\r\nMásodik.\r\nHarmadik."});
    AddRow(u"T_Gyarto", fields, {u"Nagy Gépgyár", u"", u"", u"", u"", u"", u"", u"", u""});
    AddRow(u"T_Gyarto", fields,
           {u"Óriás Művek", u"Ausztria", u"", u"", u"", u"", u"", u"",
            u"Motorok, hajtások és tekercselt alkatrészek gyártója 1950 óta."});
  }
};

TEST_F(PartnerExport, SupplierFilesMatchTheGoldenFiles) {
  AddSuppliers();
  UseWindow(u"TForm66");
  WhileShown([&] {
    EXPECT_EQ(Form().Caption(), u" Szállító adatok exportálása:");
    EXPECT_EQ(Label(u"Label3"), u"Kikapcsolva.");
    EXPECT_EQ(Label(u"Label4"), u"3");
    // No extension is given, so the chosen file type supplies it: 1 makes .csv and 2 makes .txt,
    // as the labels show.
    Choose(FOut / "szallitok", 1);
    EXPECT_EQ(Label(u"Label8"), (FOut / "szallitok.csv").u16string());
    EXPECT_EQ(Label(u"Label7"), u"CSV állomány.");
    Start();
    Choose(FOut / "szallitok", 2);
    EXPECT_EQ(Label(u"Label8"), (FOut / "szallitok.txt").u16string());
    EXPECT_EQ(Label(u"Label7"), u"TEXT állomány.");
    Start();
    EXPECT_EQ(Label(u"Label10"), u"3");
    EXPECT_EQ(Label(u"Label12"), u"100 %");
    test::SaveScreenshot(Form(), "partners", "TForm66");
  });
  // Neither file existed before, so no overwrite question may appear.
  EXPECT_TRUE(Script.Boxes().empty());
  EXPECT_EQ(FileBytes(FOut / "szallitok.csv"), Golden("szallitok.csv"));
  EXPECT_EQ(FileBytes(FOut / "szallitok.txt"), Golden("szallitok.txt"));
}

TEST_F(PartnerExport, ManufacturerFilesMatchTheGoldenFiles) {
  AddManufacturers();
  UseWindow(u"TForm67");
  WhileShown([&] {
    EXPECT_EQ(Form().Caption(), u" Gyártó adatok exportálása:");
    // The file type says the opposite of the extension here; the extension given in the name wins.
    Choose(FOut / "gyartok.csv", 2);
    EXPECT_EQ(Label(u"Label7"), u"CSV állomány.");
    Start();
    Choose(FOut / "gyartok.txt", 1);
    EXPECT_EQ(Label(u"Label7"), u"TEXT állomány.");
    Start();
  });
  EXPECT_EQ(FileBytes(FOut / "gyartok.csv"), Golden("gyartok.csv"));
  EXPECT_EQ(FileBytes(FOut / "gyartok.txt"), Golden("gyartok.txt"));
}

TEST_F(PartnerExport, AFilteredRegisterExportsOnlyItsRows) {
  AddSuppliers();
  auto& szall = FData->tbl(u"Szall");
  szall.SetFilterText(u"SZALL='Gamma Zrt.'");
  // Switched on before the window shows, because its labels report the filter state and the
  // filtered count of 1.
  szall.SetFiltered(true);
  UseWindow(u"TForm66");
  WhileShown([&] {
    EXPECT_EQ(Label(u"Label3"), u"Bekapcsolva.");
    EXPECT_EQ(Label(u"Label4"), u"1");
    Choose(FOut / "szallitok.csv", 1);
    Start();
  });
  // The file uses a single-byte encoding, with á as E1 and ó as F3. The row keeps all eleven
  // columns: ten semicolons, with the town in the fifth place.
  EXPECT_EQ(FileBytes(FOut / "szallitok.csv"),
            "Sz\xE1ll\xEDt\xF3;Ad\xF3sz\xE1m;Banksz\xE1mla sz\xE1m;Ir. sz.;Telep\xFCl\xE9s;Utca; "
            "H\xE1z sz\xE1m;Telefon;Fax;E-mail;Internet c\xEDm\r\n"
            "Gamma Zrt.;;;;Budapest;;;;;;\r\n");
}

TEST_F(PartnerExport, ALongDescriptionIsWrittenWhole) {
  std::u16string description;
  // 300 short lines, each with its own line break, including the last one.
  for (int i = 1; i <= 300; ++i)
    description += u"sor " + tvl::db::IntToStr(i) + u"\r\n";
  AddRow(u"T_Gyarto", {u"GYART", u"LEIR"}, {u"Hosszú", description});
  UseWindow(u"TForm67");
  WhileShown([&] {
    Choose(FOut / "gyartok", 2);
    Start();
  });
  const std::string text = FileBytes(FOut / "gyartok.txt");
  // "Leírás", padding, colon and blank take 15 characters, so the following lines are indented by
  // 15 blanks to stand under the first.
  EXPECT_NE(text.find("Le\xEDr\xE1s       : sor 1\r\n               sor 2\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n               sor 300\r\n---"), std::string::npos);
}

TEST_F(PartnerExport, ADeclinedOverwriteKeepsTheFile) {
  AddSuppliers();
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // export looks for the file.
  std::ofstream(FOut / "szallitok.txt") << "old";
  UseWindow(u"TForm66");
  WhileShown([&] {
    Choose(FOut / "szallitok", 2);
    // The answer No is handed over with the start, ready for the question the export will ask.
    Start({IDNO});
    EXPECT_EQ(Label(u"Label10"), u"0");
  });
  // An ASSERT, since the next check reads the first box and needs it to exist.
  ASSERT_EQ(Asked(),
            std::vector<std::u16string>{u"A megadott állománynév már létezik !  Felülírható?"});
  EXPECT_EQ(Script.Boxes()[0].Caption, u"Felülírás:");
  EXPECT_EQ(FileBytes(FOut / "szallitok.txt"), "old");
}

}  // namespace
}  // namespace tvl_test
