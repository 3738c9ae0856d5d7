// The backup and restore windows driven by hand, as a clerk fumbles with
// them: a name (with Hungarian letters) chosen without extension, the
// dialog cancelled, the choice reset with "Alaphelyzet", the name with its
// own extension, the run started from the keyboard; a second click on
// "Indul" during the run; an archive that cannot be made or that names a
// file of the database; a restore whose dialog is cancelled or whose file
// is gone. After each step the labels, the "Indul" button, the archive,
// the log and the tables as the engine reads them; every window goes quiet
// once the clerk stops.
#include <QApplication>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/shell/BackupForms.h"
#include "platform/locale/CodePages.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "platform/zip/ZipArchive.h"
#include "tests/TempDir.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::IDOK;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
namespace fs = std::filesystem;

constexpr std::u16string_view kNotChosen = u"Nem megadott.";

class ArchiveByHandJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    auto& types = T(u"T_Mtip");
    for (const char16_t* type : {u"Aszinkron", u"Egyenáramú"}) {
      types.Append();
      types.FieldByName(u"TIP").SetAsString(type);
      types.Post();
    }
  }

  static std::u16string Caption(const TForm& Form, std::u16string_view Label) {
    return Ctl<tvl::ui::TLabel>(Form, Label).Caption();
  }
  static bool CanRun(const TForm& Form) {
    return Ctl<tvl::ui::TButton>(Form, u"BitBtn2").Enabled();
  }
  // The archive button clicked with the dialog answered by File (a cancel
  // when empty).
  void Choose(const TForm& Form, const std::string& File) {
    if (File.empty())
      Script.QueueFileCancel();
    else
      Script.QueueFile(fs::path(File).u16string());
    Click(Ctl<tvl::ui::TButton>(Form, u"SpeedButton1"));
  }
  // The button is reached by Tab and pressed with the space bar, as a clerk
  // without a mouse does.
  static void PressByKeyboard(const char* Button) {
    TabTo(Button);
    Key(Qt::Key_Space);
  }
  // The log as UTF-8; it is stored in the system's ANSI code page.
  static std::string Log() {
    std::ifstream in(fs::path(tvl::app::DatabaseDirectory()) / "M_Naplo.txt", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return tvl::ui::test::Utf8(tvl::locale::FromSystemAnsi(bytes));
  }
  // The lookup rows as the engine reads them: the tables are open and whole.
  void ExpectTablesOpen() {
    EXPECT_TRUE(T(u"T_Mtip").Active());
    EXPECT_EQ(Stored(u"T_Mtip", u"TIP"),
              (std::vector<std::u16string>{u"Aszinkron", u"Egyenáramú"}));
  }
  std::u16string U16(const std::string& Path) const { return fs::path(Path).u16string(); }
  TempDir FOut{"tvl_journey_archive_hand"};
};

TEST_F(ArchiveByHandJourney, TheChoiceIsShownResetKeptOverACancelAndRunFromTheKeyboard) {
  const std::string bare = FOut.Path() + "/heti_mentés_őű", text = bare + ".txt";
  size_t seen = 0;
  bool shown = false;
  WhenShown(u"TForm242", [&](TForm& form) {
    shown = true;
    EXPECT_EQ(Caption(form, u"Label2"), kNotChosen);
    EXPECT_EQ(Caption(form, u"Label4"), kNotChosen);
    EXPECT_FALSE(CanRun(form));

    // A name without extension gets ".zip" and the ZIP type.
    Choose(form, bare);
    EXPECT_EQ(Caption(form, u"Label2"), U16(bare) + u".zip");
    EXPECT_EQ(Caption(form, u"Label4"), u"ZIP állomány.");
    EXPECT_TRUE(CanRun(form));
    // A cancelled dialog keeps the earlier choice and its button.
    Choose(form, "");
    EXPECT_EQ(Caption(form, u"Label2"), U16(bare) + u".zip");
    EXPECT_TRUE(CanRun(form));

    // "Alaphelyzet" forgets it.
    PressByKeyboard("BitBtn3");
    EXPECT_EQ(Caption(form, u"Label2"), kNotChosen);
    EXPECT_EQ(Caption(form, u"Label4"), kNotChosen);
    EXPECT_EQ(Caption(form, u"Label8"), u"0%");
    EXPECT_EQ(Ctl<tvl::ui::TProgressBar>(form, u"ProgressBar1").Position(), 0);
    EXPECT_FALSE(CanRun(form));

    // Any extension is taken as typed and shown in upper case.
    Choose(form, text);
    EXPECT_EQ(Caption(form, u"Label2"), U16(text));
    EXPECT_EQ(Caption(form, u"Label4"), u"TXT állomány.");
    Script.QueueAnswer(IDOK);
    PressByKeyboard("BitBtn2");
    EXPECT_EQ(BoxesSince(seen),
              std::vector<std::string>{
                  "Eljárás: Adatmentés véget ért, az archív állomány elkészült !!!"});
    EXPECT_EQ(Ctl<tvl::ui::TProgressBar>(form, u"ProgressBar1").Position(), 96);
    EXPECT_EQ(Caption(form, u"Label8"), u"");
    // The button stays for another run onto the same archive.
    EXPECT_TRUE(CanRun(form));
    Shot(form, "backup-by-hand");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Archiválás", u"Mentés"});
  ASSERT_TRUE(shown);
  EXPECT_TRUE(tvl::zip::ZipArchive::IsZipFile(text));
  EXPECT_FALSE(fs::exists(bare + ".zip"));
  const std::string log = Log();
  EXPECT_NE(log.find("Cél állomány: " + text + "  " + std::to_string(fs::file_size(text)) +
                     " byte.\r\nTömörítve: 96 állomány.\r\n\r\n"),
            std::string::npos)
      << log;
  ExpectTablesOpen();

  // Shown again, the window starts with nothing chosen.
  shown = false;
  WhenShown(u"TForm242", [&](TForm& form) {
    shown = true;
    EXPECT_EQ(Caption(form, u"Label2"), kNotChosen);
    EXPECT_FALSE(CanRun(form));
    EXPECT_EQ(Ctl<tvl::ui::TProgressBar>(form, u"ProgressBar1").Position(), 0);
    PressByKeyboard("BitBtn1");
    EXPECT_EQ(form.ModalResult(), tvl::ui::mrCancel) << "Befejezés closes the window";
  });
  ClickCommand({u"Archiválás", u"Mentés"});
  EXPECT_TRUE(shown);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// "Indul" clicked twice in a hurry: the second click arrives while the
// first run writes the archive, and is dropped. One run, reported and logged
// once, and the archive written is whole; no failure the run did not have.
TEST_F(ArchiveByHandJourney, ASecondClickOnIndulDuringTheRunIsDropped) {
  const std::string archive = FOut.Path() + "/dupla.zip";
  WhenShown(u"TForm242", [&](TForm& form) {
    Choose(form, archive);
    auto& run = Ctl<tvl::ui::TButton>(form, u"BitBtn2");
    Script.QueueAnswer(IDOK);
    ClickArrivingLater(run);
    Click(run);
    ExpectGoesQuiet();
    // The window takes clicks again once the run is over.
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn3"));
    EXPECT_FALSE(CanRun(form)) << "Alaphelyzet after the run";
  });
  ClickCommand({u"Archiválás", u"Mentés"});
  size_t seen = 0;
  EXPECT_EQ(
      BoxesSince(seen),
      std::vector<std::string>{"Eljárás: Adatmentés véget ért, az archív állomány elkészült !!!"});
  const std::string log = Log();
  EXPECT_EQ(log.find("Tömörítve: 96 állomány."), log.rfind("Tömörítve: 96 állomány.")) << log;
  EXPECT_NE(log.find("Tömörítve: 96 állomány."), std::string::npos) << log;
  const std::string out = FOut.Path() + "/kibontva";
  fs::create_directories(out);
  EXPECT_NO_THROW(tvl::zip::ZipArchive::ExtractAll(archive, out));
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 96);
  ExpectTablesOpen();
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(ArchiveByHandJourney, AnArchiveThatCannotBeMadeIsReportedAndLeavesTheTablesOpen) {
  const std::string archive = FOut.Path() + "/nincs-ilyen-mappa/mentes.zip";
  size_t seen = 0;
  WhenShown(u"TForm242", [&](TForm& form) {
    Choose(form, archive);
    Script.QueueAnswer(IDOK);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(BoxesSince(seen),
              std::vector<std::string>{"Figyelem: Tömörítvény nem hozható létre !!!"});
    ExpectGoesQuiet();
  });
  ClickCommand({u"Archiválás", u"Mentés"});
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_EQ(Log(), "") << "a failed backup writes no log entry";
  ExpectTablesOpen();
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// The clerk names one of the database's own files, or the backup log, as
// the archive (the save dialog asks nothing before an existing file): the
// backup must not empty it. It is refused as an archive that cannot be
// made; the table keeps its rows and the log its entries.
TEST_F(ArchiveByHandJourney, AnArchiveNamedAfterAFileOfTheDatabaseIsRefused) {
  const std::string dir = tvl::ui::test::Utf8(tvl::app::DatabaseDirectory());
  const std::string entry = tvl::locale::ToSystemAnsi(u"2026.01.02. 8:00:00 Mentés\r\n");
  std::ofstream(dir + "M_Naplo.txt", std::ios::binary) << entry;
  for (const char* name : {"T_Mtip.tdbt", "T_Mtip!TIP.tdbi", "M_Naplo.txt"}) {
    SCOPED_TRACE(name);
    const std::string archive = dir + name;
    size_t seen = Script.Boxes().size();
    WhenShown(u"TForm242", [&](TForm& form) {
      Choose(form, archive);
      Script.QueueAnswer(IDOK);
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      EXPECT_EQ(BoxesSince(seen),
                std::vector<std::string>{"Figyelem: Tömörítvény nem hozható létre !!!"});
      ExpectGoesQuiet();
    });
    ClickCommand({u"Archiválás", u"Mentés"});
    ExpectTablesOpen();
  }
  EXPECT_EQ(Log(), "2026.01.02. 8:00:00 Mentés\r\n") << "the log keeps its entry and gains none";
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(ArchiveByHandJourney, ARestoreOfNothingOrOfAFileGoneIsRefusedAndLogged) {
  // A file the clerk picks without its extension; the window adds ".zip",
  // under which no file exists.
  const std::string picked = FOut.Path() + "/regi";
  std::ofstream(picked) << "nem tömörítvény";
  size_t seen = 0;
  WhenShown(u"TForm243", [&](TForm& form) {
    EXPECT_FALSE(CanRun(form));
    Script.QueueAnswer(IDOK);
    Choose(form, "");
    EXPECT_EQ(BoxesSince(seen),
              std::vector<std::string>{"Hiba: A megadott állomány nem található !!!"});
    EXPECT_EQ(Caption(form, u"Label2"), kNotChosen);
    EXPECT_FALSE(CanRun(form));

    Choose(form, picked);
    EXPECT_EQ(Caption(form, u"Label2"), U16(picked) + u".zip");
    EXPECT_EQ(Caption(form, u"Label4"), u"ZIP állomány.");
    Script.QueueAnswer(IDOK);
    PressByKeyboard("BitBtn2");
    EXPECT_EQ(BoxesSince(seen),
              std::vector<std::string>{"Figyelem: Nem elérhető, vagy hibás a megadott fájl !!!"});
    Shot(form, "restore-refused");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Archiválás", u"Visszaállítás"});
  const std::string log = Log();
  EXPECT_NE(
      log.find(" Mentett adatállományok visszaállítása !\r\nForrás állomány: " + picked + ".zip  "),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("\r\nHiba lépett fel, adatállományok visszaállítása nem történt meg.\r\n\r\n"),
            std::string::npos)
      << log;
  ExpectTablesOpen();

  // The log viewer shows that entry's four lines.
  bool viewed = false;
  WhenShown(u"TForm244", [&](TForm& form) {
    viewed = true;
    EXPECT_EQ(Caption(form, u"Label2"), u"4");
    Shot(form, "restore-refused-log");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Archiválás", u"Mentési napló"});
  EXPECT_TRUE(viewed);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
