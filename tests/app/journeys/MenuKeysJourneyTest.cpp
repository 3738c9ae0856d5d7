// The main menu without the mouse, as a clerk used to another system's
// keyboard reaches it: the Alt key alone wakes the menu bar, the
// arrows walk its menus and items, Enter runs the command and Escape backs
// out. Here to "Archiválás" > "Mentési napló", whose window shows the log.
#include <QMenu>
#include <QMenuBar>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/shell/BackupForms.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Utf8;

class MenuKeysJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    Main->Dialog()->show();
    QApplication::setActiveWindow(Main->Dialog());
    Bar = Main->Dialog()->findChild<QMenuBar*>();
    ASSERT_NE(Bar, nullptr);
    // One entry in the log, so that the command shows its window.
    std::ofstream(std::filesystem::path(tvl::app::DatabaseDirectory()) / "M_Naplo.txt",
                  std::ios::binary)
        << "2026.01.02. 8:00:00 Mentes\r\n";
  }
  // The key to the main window, wherever its focus is.
  void KeyToMain(Qt::Key Which) {
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr || target->window() != Main->Dialog()) target = Main->Dialog();
    QTest::keyClick(target, Which);
  }
  // The caption of the menu the bar has highlighted, or "" when none.
  std::string Highlighted() const {
    return Bar->activeAction() != nullptr ? Bar->activeAction()->text().toStdString() : "";
  }
  // The menu that is open on top, or nullptr.
  static QMenu* OpenMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

  QMenuBar* Bar = nullptr;
};

TEST_F(MenuKeysJourney, AltWakesTheMenuBarAndEscapeLeavesIt) {
  KeyToMain(Qt::Key_Alt);
  EXPECT_EQ(Highlighted(), "Adatbázis karbantartás") << "the first menu is highlighted";
  QTest::keyClick(Bar, Qt::Key_Down);
  ASSERT_TRUE(QTest::qWaitFor([] { return OpenMenu() != nullptr; }, 5000)) << "the menu opens";
  // Escape closes the menu, a second one leaves the bar.
  QTest::keyClick(OpenMenu(), Qt::Key_Escape);
  EXPECT_EQ(OpenMenu(), nullptr);
  QTest::keyClick(Bar, Qt::Key_Escape);
  EXPECT_EQ(Highlighted(), "");
  ExpectGoesQuiet();
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(MenuKeysJourney, ArrowsAndEnterRunACommand) {
  bool shown = false;
  WhenShown(u"TForm244", [&](TForm& form) {
    shown = true;
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");
    ExpectGoesQuiet();
  });
  KeyToMain(Qt::Key_Alt);
  // Right along the bar to "Archiválás".
  for (int i = 0; i < 20 && Highlighted() != "Archiválás"; ++i)
    QTest::keyClick(OpenMenu() != nullptr ? static_cast<QWidget*>(OpenMenu()) : Bar, Qt::Key_Right);
  ASSERT_EQ(Highlighted(), "Archiválás");
  if (OpenMenu() == nullptr) QTest::keyClick(Bar, Qt::Key_Down);
  ASSERT_TRUE(QTest::qWaitFor([] { return OpenMenu() != nullptr; }, 5000)) << "the menu opens";
  QMenu* menu = OpenMenu();
  for (int i = 0; i < 20 && (menu->activeAction() == nullptr ||
                             menu->activeAction()->text() != QStringLiteral("Mentési napló"));
       ++i)
    QTest::keyClick(menu, Qt::Key_Down);
  ASSERT_NE(menu->activeAction(), nullptr);
  ASSERT_EQ(menu->activeAction()->text().toStdString(), "Mentési napló");
  QTest::keyClick(menu, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown; }, 5000)) << "the command ran";
  ExpectGoesQuiet();
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
