// The program's start-up and shut-down on builder-made tables: the main
// window, its first showing, the quit question from its three places, and
// a start on a directory that lacks a table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>

#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/DataModule.h"
#include "app/shell/MainForm.h"
#include "app/shell/Startup.h"
#include "platform/os/Clock.h"
#include "platform/ui/Dialogs.h"
#include "tests/app/shell/ShellFixture.h"

namespace tvl_test {
namespace {

using ::testing::HasSubstr;
using tvl::app::TDataModule2;
using tvl::app::TForm1;
using tvl::app::TStartupHooks;
using tvl::ui::Application;
using tvl::ui::Dispatch;

constexpr std::u16string_view kQuestion = u"Biztosan befejezi a program használatát ?";

class StartupShutdown : public ShellFixture {
 protected:
  // The program's run with Work done from its event loop once the main
  // window shows; the exit status.
  int Run(std::function<void(TForm1&)> Work, TStartupHooks Hooks = {}) {
    Hooks.MainShown = std::move(Work);
    // The run starts from the shell's windows alone, as the program does;
    // the others stand in for the modules this test program does not link.
    Hooks.Created = [Created = std::move(Hooks.Created)](TForm1& Main, TDataModule2& Data) {
      tvl::app::test::UseStandIns();
      if (Created) Created(Main, Data);
    };
    return tvl::app::RunMainLoop(Hooks);
  }
  // The boxes shown, as their texts.
  std::vector<std::u16string> BoxTexts() const {
    std::vector<std::u16string> texts;
    for (const auto& box : Script.Boxes())
      texts.push_back(box.Text);
    return texts;
  }
};

TEST_F(StartupShutdown, TheMainWindowOpensEveryTableAndYesAtTheCloseBoxClosesThem) {
  tvl::os::FixedDateTime now(45387.0 + (9 * 3600 + 8 * 60 + 7) / 86400.0);
  tvl::os::ScopedDateTimeSource clock(now);
  Script.QueueAnswer(tvl::ui::IDYES);
  int32_t openAtEnd = -1;
  TStartupHooks hooks;
  hooks.LoopEnded = [&](TForm1&, TDataModule2& Data) { openAtEnd = Data.OpenTableCount(); };
  const int status = Run(
      [&](TForm1& Main) {
        EXPECT_EQ(Main.Caption(), u"Tervalin - V2.0.0.0");
        EXPECT_EQ(Application().Title(), u"Tervalin - V2.0.0.0");
        // At least the designed width, and wide enough for the whole menu
        // bar, which would otherwise hide its last menus behind a chevron.
        EXPECT_GE(Main.ClientWidth(), 830);
        const auto* Bar = Main.Dialog()->findChild<QMenuBar*>();
        ASSERT_NE(Bar, nullptr);
        EXPECT_GE(Main.ClientWidth(), Bar->sizeHint().width());
        ASSERT_NE(tvl::app::DataModule2(), nullptr);
        EXPECT_EQ(tvl::app::DataModule2()->OpenTableCount(), 39);
        EXPECT_TRUE(tvl::app::DataModule2()->TdbDatabase1().Connected());
        EXPECT_EQ(Main.v_prdir, std::filesystem::current_path().u16string());
        EXPECT_EQ(Main.StatusBar1->PanelCount(), 3);
        EXPECT_EQ(Main.Timer1->Interval(), 1000u);
        EXPECT_TRUE(Main.Timer1->Enabled());
        Main.Timer1Timer(*Main.Timer1);
        EXPECT_EQ(Main.StatusBar1->PanelText(2), u"9:08:07");
        Application().SetHint(u"Motor adatok felvétele !");
        EXPECT_EQ(Main.StatusBar1->PanelText(0), u"Motor adatok felvétele !");
        EXPECT_TRUE(tvl::app::Forms().Active(u"TForm1"));
        EXPECT_TRUE(tvl::ui::test::SaveScreenshot(Main, "shell", "TForm1"));
        Main.Dialog()->close();
      },
      hooks);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(Script.Boxes().size(), 1u);
  EXPECT_EQ(Script.Boxes()[0].Text, kQuestion);
  EXPECT_EQ(Script.Boxes()[0].Caption, u"Figyelem:");
  EXPECT_EQ(Script.Boxes()[0].Flags, tvl::ui::MB_YESNO);
  EXPECT_EQ(openAtEnd, 0);
}

// The status line's panels show their whole texts in the window's font,
// the clock at its longest time of day included, and the bar keeps them
// all inside the window.
TEST_F(StartupShutdown, TheStatusLinePanelsFitTheirLongestTexts) {
  tvl::os::FixedDateTime now(45387.0 + (23 * 3600 + 59 * 60 + 59) / 86400.0);
  tvl::os::ScopedDateTimeSource clock(now);
  Script.QueueAnswer(tvl::ui::IDYES);
  const int status = Run([&](TForm1& Main) {
    Main.Timer1Timer(*Main.Timer1);
    Application().SetHint(u"Program használatának befejezése !");
    Application().ProcessMessages();
    const auto Panels =
        Main.StatusBar1->Handle()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(Panels.size(), 3);
    EXPECT_EQ(Main.StatusBar1->PanelText(2), u"23:59:59");
    const int BarRight = Main.StatusBar1->Handle()->contentsRect().right();
    for (const QLabel* Panel : Panels) {
      SCOPED_TRACE(Panel->text().toStdString());
      EXPECT_GE(Panel->contentsRect().width(),
                Panel->fontMetrics().horizontalAdvance(Panel->text()));
      EXPECT_LE(Panel->geometry().right(), BarRight);
    }
    EXPECT_LE(Main.StatusBar1->Width(), Main.ClientWidth());
    Main.Dialog()->close();
  });
  EXPECT_EQ(status, 0);
}

TEST_F(StartupShutdown, NoToTheQuitQuestionFromItsThreePlacesKeepsTheProgramRunning) {
  for (int i = 0; i < 3; ++i)
    Script.QueueAnswer(tvl::ui::IDNO);
  Script.QueueAnswer(tvl::ui::IDYES);
  int32_t openAtEnd = -1;
  TStartupHooks hooks;
  hooks.LoopEnded = [&](TForm1&, TDataModule2& Data) { openAtEnd = Data.OpenTableCount(); };
  const int status = Run(
      [&](TForm1& Main) {
        const std::vector<std::function<void()>> quits = {
            [&] { Main.Dialog()->close(); },
            [&] { Dispatch(&Main, [&] { Main.Programvge1Click(Main); }); },
            [&] { Dispatch(&Main, [&] { Main.SpeedButton31Click(Main); }); },
        };
        for (size_t i = 0; i < quits.size(); ++i) {
          SCOPED_TRACE(i);
          Application().SetHint(u"Kilépés !");
          quits[i]();
          EXPECT_EQ(Main.StatusBar1->PanelText(0), u"");
          EXPECT_EQ(tvl::app::DataModule2()->OpenTableCount(), 39);
          EXPECT_TRUE(Main.Showing());
          EXPECT_FALSE(Application().Terminated());
        }
        // Yes from the menu item ends the run at once, without the closing
        // steps of the close box.
        Dispatch(&Main, [&] { Main.Programvge1Click(Main); });
        EXPECT_TRUE(Application().Terminated());
      },
      hooks);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>(4, std::u16string(kQuestion)));
  EXPECT_EQ(openAtEnd, 39);
  // The data module went at the end of the run with every table: another
  // connection may have the database to itself. (The run stopped the
  // engine's interface.)
  tdb::TdbStartInterface();
  tdb::components::TTdbDatabase check(nullptr);
  check.SetDatabaseName(u"Check");
  check.SetLocation(std::filesystem::current_path().u16string());
  check.SetExclusive(true);
  check.Open();
  tdb::components::TTdbTable motors(nullptr);
  motors.SetDatabaseName(u"Check");
  motors.SetTableName(u"Motor");
  motors.SetExclusive(true);
  EXPECT_NO_THROW(motors.Open());
  motors.Close();
  check.Close();
}

TEST_F(StartupShutdown, MinimisingAndRestoringDoNotShowTheMainWindowAnew) {
  Script.QueueAnswer(tvl::ui::IDYES);
  const int status = Run([&](TForm1& Main) {
    tvl::app::DataModule2()->tbl(u"AZ_tmp").Close();
    const std::u16string dir = Main.v_prdir;
    Main.Dialog()->showMinimized();
    Application().ProcessMessages();
    Main.Dialog()->showNormal();
    Application().ProcessMessages();
    EXPECT_FALSE(tvl::app::DataModule2()->tbl(u"AZ_tmp").Active());
    EXPECT_EQ(tvl::app::DataModule2()->OpenTableCount(), 38);
    EXPECT_EQ(Main.v_prdir, dir);
    Dispatch(&Main, [&] { Main.SpeedButton31Click(Main); });
  });
  EXPECT_EQ(status, 0);
}

TEST_F(StartupShutdown, AMissingTableFileShowsItsMessageAndEndsTheProgramCleanly) {
  std::filesystem::remove(DataPath("Karbant.tdbt"));
  Script.QueueAnswer(tvl::ui::IDOK);
  std::vector<std::u16string> openAtFailure;
  bool shown = false;
  int32_t openAtEnd = -1;
  std::u16string dirAtEnd = u"?";
  TStartupHooks hooks;
  hooks.Created = [&](TForm1&, TDataModule2& Data) {
    // Which tables were open when the failure reached the handler.
    auto handler = Application().OnException;
    Application().OnException = [&, handler](tvl::ui::TComponent* Sender, const std::exception& E) {
      for (const tvl::app::TTableDesc& desc : tvl::app::DataModelTables())
        if (Data.tbl(desc.Name).Active()) openAtFailure.emplace_back(desc.Name);
      handler(Sender, E);
    };
  };
  hooks.LoopEnded = [&](TForm1& Main, TDataModule2& Data) {
    openAtEnd = Data.OpenTableCount();
    dirAtEnd = Main.v_prdir;
  };
  const int status = Run([&](TForm1&) { shown = true; }, hooks);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(shown);
  ASSERT_EQ(Script.Boxes().size(), 1u);
  EXPECT_THAT(tvl::ui::test::Utf8(Script.Boxes()[0].Text), HasSubstr("Karbant"));
  EXPECT_EQ(Script.Boxes()[0].Caption, u"Tervalin - V2.0.0.0");
  // Opened in order up to the missing table, none after it.
  std::vector<std::u16string> before;
  for (const tvl::app::TTableDesc& desc : tvl::app::DataModelTables()) {
    if (desc.Name == u"Karbant") break;
    before.emplace_back(desc.Name);
  }
  EXPECT_EQ(openAtFailure, before);
  EXPECT_EQ(openAtEnd, 0);
  EXPECT_EQ(dirAtEnd, u"");
}

// A build that left out the class of a window never shows its main window.
TEST_F(StartupShutdown, AWindowWithoutItsClassStopsTheStartBeforeAnythingShows) {
  bool shown = false;
  tvl::app::TStartupHooks hooks;
  hooks.MainShown = [&](TForm1&) { shown = true; };
  EXPECT_EQ(tvl::app::RunMainLoop(hooks), tvl::app::kUnregisteredWindows);
  EXPECT_FALSE(shown);
  EXPECT_TRUE(Script.Boxes().empty());
}

}  // namespace
}  // namespace tvl_test
