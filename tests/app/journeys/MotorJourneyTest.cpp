// Motors as a clerk enters and browses them: two motors typed into the entry
// window, the price clicked into and typed, the first with a stator coil and
// a photo from a file; then "Motor adatok áttekintése -
// Táblázatos" shows both from the first row and stays quiet while another
// workstation stores motors.
#include <QImage>
#include <QLineEdit>
#include <QTabBar>
#include <QTableView>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class MotorJourney : public JourneyFixture {
 protected:
  // A click behind the blanks of an empty mask, where a clerk aims.
  static void ClickAtEnd(const tvl::ui::TControl& Control) {
    QWidget* widget = Control.Handle();
    QTest::mouseClick(widget, Qt::LeftButton, {},
                      QPoint(widget->width() - 3, widget->height() / 2));
  }
  // A click on the tab of page Index of the entry window's page control.
  static void Page(const TForm& Form, int Index) {
    auto* tabs = Ctl<tvl::ui::TControl>(Form, u"PageControl1").Handle()->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(Index).center());
  }
  // A photo of 300 × 200 pixels as a BMP file of the working directory.
  std::string PhotoFile() {
    QImage drawn(300, 200, QImage::Format_RGB32);
    drawn.fill(QColor(51, 102, 204));
    tvl::ui::TBitmap picture(drawn);
    const std::string path = DataDir() + "/motor.bmp";
    std::ofstream out(path, std::ios::binary);
    picture.SaveToStream(out);
    return path;
  }
  static tvl::ui::TDBGrid& FirstGrid(const TForm& Form) {
    for (tvl::ui::TControl* control : Form.TabOrderList())
      if (auto* grid = dynamic_cast<tvl::ui::TDBGrid*>(control)) return *grid;
    throw std::runtime_error("no grid");
  }
};

TEST_F(MotorJourney, TwoMotorsEnteredWithTheirPricesShowInTheGridFromTheFirst) {
  bool entered = false;
  WhenShown(u"TForm13", [&](TForm& form) {
    entered = true;
    struct Motor {
      const char* Number;
      const char* Price;
    };
    for (const Motor& motor : {Motor{"M-100", "4321"}, Motor{"M-200", "75"}}) {
      Page(form, 0);
      Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
      TypeText(QString::fromLatin1(motor.Number));
      ClickAtEnd(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"));
      TypeText(QString::fromLatin1(motor.Price));
      if (std::string(motor.Number) == "M-100") {
        Shot(form, "motor-entry");
        // A stator coil on its page, stored into the work list.
        Page(form, 2);
        Click(Ctl<tvl::ui::TEdit>(form, u"Edit38"));
        TypeText(QStringLiteral("Főtekercs"));
        ClickAtEnd(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit22"));
        TypeText(QStringLiteral("120"));
        ClickAtEnd(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit23"));
        TypeText(QStringLiteral("0150"));
        Click(Ctl<tvl::ui::TButton>(form, u"BitBtn4"));
        Shot(form, "motor-entry-coil");
        // The photo from a file.
        Page(form, 6);
        Script.QueueFile(std::filesystem::path(PhotoFile()).u16string());
        Click(Ctl<tvl::ui::TButton>(form, u"BitBtn8"));
        Shot(form, "motor-entry-photo");
      }
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    }
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Felvétel"});
  ASSERT_TRUE(entered);
  EXPECT_EQ(Stored(u"Motor", u"NYSZAM"), (std::vector<std::u16string>{u"M-100", u"M-200"}));
  EXPECT_EQ(Stored(u"Motor", u"AR"), (std::vector<std::u16string>{u"4321", u"75"}));
  // The coil table follows the motor row: the first motor's coil and photo.
  T(u"Motor").First();
  EXPECT_FALSE(T(u"Motor").FieldByName(u"FOTO").IsNull()) << "the photo is stored";
  EXPECT_EQ(Stored(u"Motor_Allr_tek", u"NYSZAM"), std::vector<std::u16string>{u"M-100"});
  EXPECT_EQ(Stored(u"Motor_Allr_tek", u"TEKMEGN"), std::vector<std::u16string>{u"Főtekercs"});
  EXPECT_EQ(Stored(u"Motor_Allr_tek", u"MENETSZ"), std::vector<std::u16string>{u"120"});

  bool browsed = false;
  WhenShown(u"TForm111", [&](TForm& form) {
    browsed = true;
    auto& grid = FirstGrid(form);
    ASSERT_GE(grid.RowCount(), 2);
    const int nyszam = ColumnOf(grid, u"NYSZAM");
    ASSERT_GE(nyszam, 0);
    EXPECT_EQ(grid.CellText(0, nyszam), u"M-100") << "the list starts at its first row";
    EXPECT_EQ(grid.CellText(1, nyszam), u"M-200");
    Shot(form, "motor-grid");
    ExpectGoesQuiet();
    // Another workstation stores three motors while the grid shows the
    // table: the window stays still, and shows them when the clerk next
    // moves through the table.
    AnotherStationStoresMotors(3);
    QTest::mouseClick(grid.View()->viewport(), Qt::LeftButton, {},
                      grid.View()->visualRect(grid.View()->model()->index(0, nyszam)).center());
    QTest::keyClick(grid.View(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(grid.CellText(grid.Row(), nyszam), u"P000003");
    Shot(form, "motor-grid-other-station");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Listázás", u"Motor", u"Áttekintés", u"Táblázatos"});
  EXPECT_TRUE(browsed);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// A manufacturer the clerk adds from the open motor window: its
// master-data button opens the chooser, "Gyártó" the manufacturer entry;
// back in the motor window the new name is in the maker's list, picked and
// stored with the motor.
TEST_F(MotorJourney, AMakerAddedFromTheMotorWindowIsPickedThere) {
  StoreMakers({u"Ganz"});
  StoreMotors({u"M-1"}, [](tdb::components::TTdbTable& Motor) {
    Motor.FieldByName(u"GYART").SetAsString(u"Ganz");
  });
  WhenShown(u"TForm15", [&](TForm& form) {
    auto& maker = Ctl<tvl::ui::TDBLookupComboBox>(form, u"DBLookupComboBox1");
    EXPECT_EQ(maker.Text(), u"Ganz");
    WhenShown(u"TForm39", [&](TForm& chooser) {
      WhenShown(u"TForm33", [&](TForm& entry) {
        Click(Ctl<tvl::ui::TEdit>(entry, u"Edit1"));
        TypeText(QStringLiteral("Tungsram"));
        Click(Ctl<tvl::ui::TButton>(entry, u"BitBtn2"));
        EXPECT_EQ(Ctl<tvl::ui::TLabel>(entry, u"Label2").Caption(), u"2");
        Click(Ctl<tvl::ui::TButton>(entry, u"BitBtn1"));
      });
      tvl::ui::test::Choose(Ctl<tvl::ui::TComboBox>(chooser, u"ComboBox1"), u"Gyártó");
      Click(Ctl<tvl::ui::TButton>(chooser, u"BitBtn2"));
      Click(Ctl<tvl::ui::TButton>(chooser, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton2"));
    ExpectGoesQuiet();
    EXPECT_EQ(maker.Text(), u"Ganz") << "the motor still shows its maker";
    tvl::ui::test::Choose(maker, u"Tungsram");
    tvl::ui::test::Press(Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1"),
                         tvl::ui::TNavigateBtn::nbPost);
    EXPECT_EQ(maker.Text(), u"Tungsram");
    Shot(form, "motor-new-maker");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
  EXPECT_EQ(Stored(u"T_Gyarto", u"GYART"), (std::vector<std::u16string>{u"Ganz", u"Tungsram"}));
  EXPECT_EQ(Stored(u"Motor", u"GYART"), std::vector<std::u16string>{u"Tungsram"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
