// Every window of the program, opened on tables that hold rows, keeps the
// rules of a finished window (tests/platform/ui/LayoutRules.h) on each of
// its pages: captions whole, accents kept, no control on top of a sibling.
// Each window's picture goes to screenshots/layout/ for the contact sheet
// (scripts/contact-sheet.sh).
#include <QTabBar>
#include <QTabWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/journeys/SeededTables.h"
#include "tests/platform/ui/LayoutRules.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;

class WindowLayout : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    SeedEveryTable(*Data);
    // The scanner window lists the sources of no scanner backend: the
    // machine's own configuration would load every backend it names.
    const std::string sane = DataDir() + "/sane";
    std::filesystem::create_directories(sane);
    std::ofstream(sane + "/dll.conf") << "";
    setenv("SANE_CONFIG_DIR", sane.c_str(), 1);
    // A backup log with two runs, for the window that shows it (the
    // system's code page: plain ASCII here).
    std::ofstream(DataDir() + "/M_Naplo.txt", std::ios::binary)
        << "2024.05.20 08:00:00 Mentes: 39 tabla\r\n2024.05.21 08:00:00 Mentes: 39 tabla\r\n";
  }

  // The breaches of Form on every page of its page controls, each page
  // turned to with a click on its tab; a picture of each page.
  static void CheckAllPages(TForm& Form, const std::string& Name, std::set<std::string>& Out) {
    auto Check = [&](const std::string& Shot) {
      for (const std::string& breach : tvl::ui::test::LayoutBreaches(Form))
        Out.insert(breach);
      EXPECT_TRUE(tvl::ui::test::SaveScreenshot(Form, "layout", Shot));
    };
    Check(Name);
    int page = 0;
    for (QTabWidget* tabs : Form.Dialog()->findChildren<QTabWidget*>()) {
      if (!tabs->isVisibleTo(Form.Dialog())) continue;
      const int first = tabs->currentIndex();
      for (int i = 0; i < tabs->count(); ++i) {
        if (i == first || !tabs->isTabEnabled(i)) continue;
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
        Check(Name + "-" + std::to_string(++page));
      }
    }
  }
};

TEST_F(WindowLayout, EveryWindowKeepsItsTextsWholeAndItsControlsApart) {
  std::vector<std::string> report;
  auto Take = [&](const std::string& Window, const std::set<std::string>& Breaches) {
    for (const std::string& breach : Breaches)
      report.push_back(Window + ": " + breach);
  };
  {
    std::set<std::string> breaches;
    Main->Dialog()->show();
    CheckAllPages(*Main, "Form1", breaches);
    Take("TForm1", breaches);
  }
  for (std::u16string_view name : tvl::app::TFormRegistry::ClassNames()) {
    if (!name.starts_with(u"TForm") || name == u"TForm1") continue;
    const std::string window = tvl::ui::test::Utf8(name);
    SCOPED_TRACE(window);
    TForm& form = tvl::app::Forms().Form(name);
    bool shown = false;
    std::set<std::string> breaches;
    const std::string title = tvl::ui::test::Utf8(form.Caption());
    WhenShown(name, [&](TForm& shownForm) {
      shown = true;
      CheckAllPages(shownForm, tvl::ui::test::Utf8(tvl::app::TFormRegistry::InstanceName(name)),
                    breaches);
    });
    form.ShowModal();
    EXPECT_TRUE(shown) << window << " did not show";
    Take(window + " (" + title + ")", breaches);
  }
  std::string all;
  for (const std::string& line : report)
    all += "\n  " + line;
  EXPECT_TRUE(report.empty()) << report.size() << " breaches:" << all;
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
