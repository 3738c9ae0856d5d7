// A damaged table file as a clerk meets it: a backup made through
// "Archiválás" > "Mentés", then bytes of the motor table's file
// overwritten (a failing disk, a stray copy); the program says what is
// damaged instead of crashing, and "Archiválás" > "Visszaállítás" from the
// archive brings every row back.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/ExceptionHandler.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/TempDir.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::IDOK;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

class DamageRestoreJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMotors({u"M-1", u"M-2", u"M-3"}, [](tdb::components::TTdbTable& Motor) {
      Motor.FieldByName(u"GYART").SetAsString(u"Ganz");
    });
  }
  // Chooses the archive with the "..." button and starts the run; the
  // closing notice is answered.
  void ChooseAndRun(TForm& Form, const std::string& Archive) {
    Script.QueueFile(std::filesystem::path(Archive).u16string());
    Click(Ctl<tvl::ui::TButton>(Form, u"SpeedButton1"));
    Script.QueueAnswer(IDOK);
    Click(Ctl<tvl::ui::TButton>(Form, u"BitBtn2"));
  }
  void Backup(const std::string& Archive) {
    WhenShown(u"TForm242", [&](TForm& form) {
      ChooseAndRun(form, Archive);
      ExpectGoesQuiet();
    });
    ClickCommand({u"Archiválás", u"Mentés"});
  }
  void Restore(const std::string& Archive) {
    WhenShown(u"TForm243", [&](TForm& form) {
      ChooseAndRun(form, Archive);
      Shot(form, "restore-after-damage");
      ExpectGoesQuiet();
    });
    ClickCommand({u"Archiválás", u"Visszaállítás"});
  }
  // Overwrites Count bytes of the file from Offset on.
  void Damage(const std::string& File, std::streamoff Offset, size_t Count) {
    std::fstream file(DataDir() + "/" + File, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open());
    file.seekp(Offset);
    const std::string junk(Count, '\xA5');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  TempDir FOut{"tvl_journey_damage"};
};

// The table file's header, or the head of its key index, overwritten after
// the backup. The next opening of the tables (the backup's own, here) tells
// the damage in the engine's words; the restore from the earlier archive
// is not refused, and the rows are back in the motor list.
TEST_F(DamageRestoreJourney, ADamagedMotorFileIsToldAndTheBackupBringsItsRowsBack) {
  tvl::ui::Application().OnException = tvl::app::MyExceptionHandler;
  const std::string archive = FOut.Path() + "/mentes.zip";
  Backup(archive);
  ASSERT_TRUE(std::filesystem::exists(archive));

  struct Case {
    const char* File;
    std::vector<std::string> Told;  // the backup's boxes, "caption text"
  };
  const Case cases[] = {
      {"Motor.tdbt",
       {"Figyelem: A tömörítvényhez nem adhatók az állományok !!!",
        " Opening table \"Motor\": Cannot open table. Old version of table file. Please "
        "repair/upgrade with a current version of DuzudOZ Viewer and try again"}},
      {"Motor!NYSZAM.tdbi",
       {"Eljárás: Adatmentés véget ért, az archív állomány elkészült !!!",
        " The index NYSZAM does not exist"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    Damage(c.File, 0, 512);
    size_t seen = Script.Boxes().size();
    Script.QueueAnswer(IDOK);
    Backup(FOut.Path() + "/after.zip");
    EXPECT_EQ(BoxesSince(seen), c.Told);

    Restore(archive);
    EXPECT_EQ(BoxesSince(seen),
              std::vector<std::string>{"Eljárás Adatállományok visszaállítása megtörtént !"});
    EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM", u"NYSZAM"),
              (std::vector<std::string>{"M-1", "M-2", "M-3"}));
    bool listed = false;
    WhenShown(u"TForm111", [&](TForm& form) {
      listed = true;
      auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
      EXPECT_EQ(grid.RowCount(), 3);
      Shot(form, "motor-grid-restored");
      ExpectGoesQuiet();
    });
    ClickCommand({u"Listázás", u"Motor", u"Áttekintés", u"Táblázatos"});
    EXPECT_TRUE(listed);
    EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tvl_test
