// A clerk who names an export file (of an export window, of the automatic
// scrapping, of a report's preview) after one of the database's own files
// in the data directory (a table, an index, a memo, a blob, a lock file,
// the backup log) and answers "Felülírható?" with Yes: the export is
// refused as a file that cannot be created, the file keeps its bytes, the
// rows stay as stored, and the window goes quiet.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/journeys/SeededTables.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

namespace fs = std::filesystem;
using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

struct TExportCase {
  const char* Label;
  // The command under "Adatbázis karbantartás" > "Exportálás".
  const char16_t* Command;
  const char16_t* Window;
  // The file chosen in the data directory ("*.x": the first file whose
  // name ends so), and the dialog's filter.
  const char* Target;
  int FilterIndex;
};

void PrintTo(const TExportCase& Case, std::ostream* Out) {
  *Out << Case.Label;
}

// The bytes of the file at Path.
std::string Bytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OwnFilesFixture : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    SeedEveryTable(*Data);
    // The tables closed once write out what the engine keeps of the rows,
    // so that their files stay as they are while the windows only read.
    Data->CloseTables();
    Data->OpenTables();
    // The backup log, as a backup leaves it.
    std::ofstream(DataDir() + "/M_Naplo.txt", std::ios::binary) << "2024.05.21 Mentés\r\n";
    FMotors = EngineRows(u"Motor", u"NYSZAM, SELEJT", u"NYSZAM");
    FSuppliers = EngineRows(u"Szall", u"SZALL", u"SZALL");
    FLog = EngineRows(u"S_naplo", u"SDAT, EXPALL");
  }

  // Target as the clerk chose it, its bytes kept.
  std::string Chosen(const std::string& Target) {
    FBytes = Bytes(Target);
    EXPECT_FALSE(FBytes.empty()) << Target;
    return Target;
  }

  // The clerk was told Message alone, Target holds its bytes and the stored
  // rows are as they were.
  void ExpectRefusedAndUntouched(const std::string& Target, const std::string& Message) {
    EXPECT_EQ(Failures, std::vector<std::string>{Message});
    EXPECT_TRUE(Bytes(Target) == FBytes) << Target << " was written over";
    EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, SELEJT", u"NYSZAM"), FMotors);
    EXPECT_EQ(EngineRows(u"Szall", u"SZALL", u"SZALL"), FSuppliers);
    EXPECT_EQ(EngineRows(u"S_naplo", u"SDAT, EXPALL"), FLog);
  }

 private:
  std::vector<std::string> FMotors, FSuppliers, FLog;
  std::string FBytes;
};

class ExportOverDataFilesJourney : public OwnFilesFixture,
                                   public ::testing::WithParamInterface<TExportCase> {};

TEST_P(ExportOverDataFilesJourney, TheExportIsRefusedAndTheFileKeepsItsBytes) {
  const TExportCase& c = GetParam();
  std::string target = DataDir() + "/" + c.Target;
  if (c.Target[0] == '*')
    for (const fs::directory_entry& entry : fs::directory_iterator(DataDir()))
      if (entry.path().filename().string().ends_with(c.Target + 1)) target = entry.path().string();
  Chosen(target);

  size_t seen = 0;
  BoxesSince(seen);
  WhenShown(c.Window, [&](TForm& form) {
    Script.QueueFile(fs::path(target).u16string(), c.FilterIndex);
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton1"));
    // The clerk agrees to overwrite the file.
    Script.QueueAnswer(IDYES);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    ExpectGoesQuiet();
    Shot(form, std::string("export-over-") + c.Label);
  });
  ClickCommand({u"Adatbázis karbantartás", u"Exportálás", c.Command});

  EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{
                                  "Felülírás: A megadott állománynév már létezik !  Felülírható?"});
  ExpectRefusedAndUntouched(target, "I/O error 13: " + target);
}

INSTANTIATE_TEST_SUITE_P(
    EveryExportWindow, ExportOverDataFilesJourney,
    ::testing::Values(TExportCase{"motor-table", u"Motor", u"TForm68", "Motor.tdbt", 1},
                      TExportCase{"motor-index", u"Motor", u"TForm68", "Motor!NYSZAM.tdbi", 2},
                      TExportCase{"lock-file", u"Motor", u"TForm68", "*.tdbl", 2},
                      TExportCase{"motor-blob", u"Motor", u"TForm68", "Motor.tdbb", 1},
                      TExportCase{"supplier-table", u"Szállító", u"TForm66", "Szall.tdbt", 2},
                      TExportCase{"maker-memo", u"Gyártó", u"TForm67", "T_Gyarto.tdbm", 1},
                      TExportCase{"invoice-log", u"Számla", u"TForm70", "M_Naplo.txt", 2},
                      TExportCase{"invoice-table", u"Számla", u"TForm70", "Szamla.tdbt", 1}),
    [](const ::testing::TestParamInfo<TExportCase>& Info) {
      std::string name;
      for (const char* p = Info.param.Label; *p != 0; ++p)
        name += *p == '-' ? '_' : *p;
      return name;
    });

using ScrapExportOverDataFilesJourney = OwnFilesFixture;

// The automatic scrapping writes its export as it scraps: refused before
// any motor is scrapped or the run logged.
TEST_F(ScrapExportOverDataFilesJourney, TheRunIsRefusedBeforeAnyMotorIsScrapped) {
  const std::string target = Chosen(DataDir() + "/Motor.tdbt");
  size_t seen = 0;
  BoxesSince(seen);
  WhenShown(u"TForm137", [&](TForm& form) {
    tvl::ui::test::Tick(Ctl<tvl::ui::TControl>(form, u"CheckBox1"));
    Script.QueueFile(fs::path(target).u16string());
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton1"));
    Script.QueueAnswer(IDYES);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    ExpectGoesQuiet();
  });
  ClickCommand({u"Selejtezés", u"Végrehajtás", u"Automata"});
  EXPECT_EQ(BoxesSince(seen),
            std::vector<std::string>{
                "Felülírás: A megadott export állománynév már létezik !  Felülírható?"});
  ExpectRefusedAndUntouched(target, "I/O error 13: " + target);
}

using PreviewExportOverDataFilesJourney = OwnFilesFixture;

// The preview of a printed list saves PDF and XML files: neither replaces a
// file of the database; the preview stays open for another try.
TEST_F(PreviewExportOverDataFilesJourney, SavingAsPdfOrXmlIsRefused) {
  struct TCase {
    const char16_t* Button;
    const char* Target;
  };
  for (const TCase& c : {TCase{u"SavePdf", "Motor.tdbt"}, TCase{u"SaveXml", "Motor.tdbm"}}) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Button));
    Failures.clear();
    const std::string target = Chosen(DataDir() + "/" + c.Target);
    bool open = false;
    WhenShown(tvl::report::TReport::PreviewFormName, [&](TForm& form) {
      Script.QueueFile(fs::path(target).u16string());
      Click(*dynamic_cast<tvl::report::TReportPreview&>(form).Button(c.Button));
      ExpectGoesQuiet();
      open = form.Showing();
    });
    ClickCommand({u"Listázás", u"Motor", u"Listázás", u"Állórész adatok"});
    EXPECT_TRUE(open);
    ExpectRefusedAndUntouched(target, "Cannot create file \"" + target + "\"");
  }
}

}  // namespace
}  // namespace tvl_test
