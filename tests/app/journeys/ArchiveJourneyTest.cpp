// Backup and restore as a clerk runs them: "Archiválás" > "Mentés" with the
// archive chosen and "Indul"; a lookup row clicked and deleted in its
// dialog; then
// "Archiválás" > "Visszaállítás" brings the row back, and "Mentési napló"
// shows both runs. Each window goes quiet once the clerk stops.
#include <QTableView>
#include <QToolButton>

#include <filesystem>

#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/TempDir.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::IDOK;
using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

class ArchiveJourney : public JourneyFixture {
 protected:
  // Chooses the archive with the "..." button and starts the run; the
  // closing notice is answered.
  void ChooseAndRun(TForm& Form, const std::string& Archive, int Notices) {
    Script.QueueFile(std::filesystem::path(Archive).u16string());
    Click(Ctl<tvl::ui::TButton>(Form, u"SpeedButton1"));
    for (int i = 0; i < Notices; ++i)
      Script.QueueAnswer(IDOK);
    Click(Ctl<tvl::ui::TButton>(Form, u"BitBtn2"));
  }
  std::u16string LastBox() const {
    return Script.Boxes().empty() ? std::u16string() : Script.Boxes().back().Text;
  }
  TempDir FOut{"tvl_journey_archive"};
};

TEST_F(ArchiveJourney, ABackupRestoresALookupRowDeletedAfterIt) {
  auto& types = T(u"T_Mtip");
  for (const char16_t* type : {u"Aszinkron", u"Egyenáramú"}) {
    types.Append();
    types.FieldByName(u"TIP").SetAsString(type);
    types.Post();
  }
  const std::string archive = FOut.Path() + "/mentes.zip";

  WhenShown(u"TForm242", [&](TForm& form) {
    ChooseAndRun(form, archive, 1);
    EXPECT_EQ(LastBox(), u"Adatmentés véget ért, az archív állomány elkészült !!!");
    Shot(form, "backup");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Archiválás", u"Mentés"});

  WhenShown(u"TForm3", [&](TForm& form) {
    auto buttons =
        Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1").Handle()->findChildren<QToolButton*>();
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    QTest::mouseClick(grid.View()->viewport(), Qt::LeftButton, {},
                      grid.View()->visualRect(grid.View()->model()->index(0, 0)).center());
    EXPECT_EQ(grid.CellText(grid.Row(), 0), u"Aszinkron");
    Script.QueueAnswer(IDYES);
    QTest::mouseClick(buttons.at(static_cast<int>(tvl::ui::TNavigateBtn::nbDelete)),
                      Qt::LeftButton);
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Motor típus"});
  EXPECT_EQ(Stored(u"T_Mtip", u"TIP"), std::vector<std::u16string>{u"Egyenáramú"});

  WhenShown(u"TForm243", [&](TForm& form) {
    ChooseAndRun(form, archive, 1);
    EXPECT_EQ(LastBox(), u"Adatállományok visszaállítása megtörtént !");
    Shot(form, "restore");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Archiválás", u"Visszaállítás"});
  EXPECT_EQ(Stored(u"T_Mtip", u"TIP"), (std::vector<std::u16string>{u"Aszinkron", u"Egyenáramú"}));

  // The log shows both runs: four lines each, the archive named in each.
  bool logged = false;
  WhenShown(u"TForm244", [&](TForm& form) {
    logged = true;
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"8");
    const QString log = QString::fromStdU16String(Ctl<tvl::ui::TMemo>(form, u"Memo1").Text());
    for (const char* line :
         {" Mentés készítése az adatállományokról !", "Tömörítve: 96 állomány.",
          " Mentett adatállományok visszaállítása !", "Adatállományok visszaállítása megtörtént."})
      EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line << " in\n" << log.toStdString();
    EXPECT_EQ(log.count(QString::fromStdString(archive)), 2) << log.toStdString();
    Shot(form, "backup-log");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Archiválás", u"Mentési napló"});
  EXPECT_TRUE(logged);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
