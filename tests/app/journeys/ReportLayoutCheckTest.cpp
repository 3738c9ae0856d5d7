// Every printed report of the program, on tables that hold rows, written
// as PDF and read back word by word with the boxes that `pdftotext
// -bbox-layout` (poppler-utils) gives: no word is drawn over another, no
// label runs into its value ("Névl. nyomat.:49,4" is one word when the value
// starts before the label's colon ends), and nothing passes the right
// margin, also when every text field holds as much as it can.
#include <QProcess>
#include <QStandardPaths>
#include <QTabBar>
#include <QXmlStreamReader>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/motors/MotorSheets.h"
#include "app/shell/MainMenu.h"
#include "platform/report/Report.h"
#include "platform/report/ReportPreview.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/journeys/SeededTables.h"

namespace tvl_test {
namespace {

struct Word {
  double XMin, YMin, XMax, YMax;
  std::string Text;
};

struct Page {
  double Width = 0;  // points
  std::vector<Word> Words;
};

// The words of every page, as pdftotext lays them out.
std::vector<Page> Pages(const std::string& BboxXhtml) {
  std::vector<Page> pages;
  QXmlStreamReader xml(QString::fromStdString(BboxXhtml));
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    const auto at = xml.attributes();
    if (xml.name() == u"page") {
      pages.push_back({at.value(QLatin1String("width")).toDouble(), {}});
    } else if (xml.name() == u"word" && !pages.empty()) {
      Word word{at.value(QLatin1String("xMin")).toDouble(),
                at.value(QLatin1String("yMin")).toDouble(),
                at.value(QLatin1String("xMax")).toDouble(),
                at.value(QLatin1String("yMax")).toDouble(),
                {}};
      word.Text = xml.readElementText().toStdString();
      pages.back().Words.push_back(word);
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return pages;
}

// A label glued to the text after its colon: "Ár:1200", "[Kw]:5,5". A time
// of day ("12:30") has a digit before its colon.
bool LabelRunsIntoValue(const std::string& Text) {
  const size_t colon = Text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= Text.size()) return false;
  const char before = Text[colon - 1];
  return !(before >= '0' && before <= '9');
}

// The reports' right margin, in points.
constexpr double kRightMargin = 10 / 25.4 * 72;

// What breaks the rules in the word boxes of one PDF. A text cut at the end
// of its box ends in "…", which only values longer than any ordinary one may
// show: with ordinary values it is a box too small for its text.
std::vector<std::string> Breaches(const std::string& BboxXhtml, bool CutAllowed) {
  std::vector<std::string> out;
  for (const Page& page : Pages(BboxXhtml)) {
    const std::vector<Word>& words = page.Words;
    for (size_t i = 0; i < words.size(); ++i) {
      const Word& a = words[i];
      if (LabelRunsIntoValue(a.Text))
        out.push_back("\"" + a.Text + "\": a label runs into its value");
      if (a.XMax > page.Width - kRightMargin + 0.5)
        out.push_back("\"" + a.Text + "\" passes the right margin");
      if (!CutAllowed && a.Text.find("…") != std::string::npos)
        out.push_back("\"" + a.Text + "\" is cut short");
      for (size_t j = i + 1; j < words.size(); ++j) {
        const Word& b = words[j];
        const bool across = a.XMin < b.XMax - 0.1 && b.XMin < a.XMax - 0.1;
        const bool down = a.YMin < b.YMax - 0.1 && b.YMin < a.YMax - 0.1;
        if (across && down)
          out.push_back("\"" + a.Text + "\" and \"" + b.Text + "\" are drawn over each other");
      }
    }
  }
  return out;
}

// The checker itself: boxes of a page as pdftotext writes them.
TEST(ReportLayoutCheckRules, GluedOverlappingCutAndOverflowingWordsAreFound) {
  auto page = [](const std::string& Lines) {
    return "<html><body><doc><page width=\"595.3\" height=\"841.9\"><flow><block>" + Lines +
           "</block></flow></page></doc></body></html>";
  };
  auto word = [](double XMin, double XMax, const std::string& Text, double YMin = 10) {
    return "<word xMin=\"" + std::to_string(XMin) + "\" yMin=\"" + std::to_string(YMin) +
           "\" xMax=\"" + std::to_string(XMax) + "\" yMax=\"" + std::to_string(YMin + 8) + "\">" +
           Text + "</word>";
  };
  auto line = [](const std::string& Words) { return "<line>" + Words + "</line>"; };
  struct Case {
    const char* What;
    std::string Page;
    bool CutAllowed;
    size_t Breaches;
  };
  const Case cases[] = {
      {"label and value apart",
       page(line(word(10, 40, "Névl.") + word(42, 60, "nyomat.:") + word(63, 70, "49,4"))), false,
       0},
      {"a time of day", page(line(word(10, 40, "12:30:05"))), false, 0},
      {"label glued to its value", page(line(word(10, 60, "nyomat.:49,4"))), false, 1},
      {"value over the label's end", page(line(word(10, 60, "tárhely:") + word(55, 80, "R-12/4"))),
       false, 1},
      {"a value laid out as a line of its own over the next label",
       page(line(word(10, 40, "Gyártó:") + word(42, 200, "Villamosgépgyártó")) +
            line(word(190, 230, "Típus:", 11))),
       false, 1},
      {"a word past the right margin", page(line(word(500, 580, "Árvíztűrő"))), false, 1},
      {"a word that ends at the margin", page(line(word(500, 566, "Árvíztűrő"))), false, 0},
      {"a value cut where values are ordinary", page(line(word(10, 60, "Árvíz…"))), false, 1},
      {"a value cut where values are long", page(line(word(10, 60, "Árvíz…"))), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Breaches(c.Page, c.CutAllowed).size(), c.Breaches);
  }
}

// The reports are checked in shards, each a test of its own (and a process of
// its own under CTest): all in one took two minutes on a loaded CI machine.
// The build names their number, as it names their time-outs.
constexpr int kReportShards = TVL_REPORT_SHARDS;

class ReportLayoutCheck : public JourneyFixture, public testing::WithParamInterface<int> {
 protected:
  // The word boxes of Pdf, as pdftotext writes them.
  static std::string BoundingBoxes(const std::string& Pdf) {
    QProcess run;
    run.start(QStringLiteral("pdftotext"),
              {QStringLiteral("-bbox-layout"), QString::fromStdString(Pdf), QStringLiteral("-")});
    EXPECT_TRUE(run.waitForFinished(60000)) << "pdftotext did not end on " << Pdf;
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    return run.readAllStandardOutput().toStdString();
  }
  // The PDF that the preview of Print writes through its export button;
  // empty when no preview showed.
  std::string Exported(const std::function<void()>& Print, const std::string& Name) {
    const std::string pdf = (std::filesystem::current_path() / (Name + ".pdf")).string();
    bool shown = false;
    Script.OnShowForm(tvl::report::TReport::PreviewFormName, [&](tvl::ui::TForm& form) {
      shown = true;
      auto& preview = dynamic_cast<tvl::report::TReportPreview&>(form);
      Script.QueueFile(std::filesystem::path(pdf).u16string());
      tvl::ui::TNestedLoop user;
      preview.Button(u"SavePdf")->Click();
      form.Close();
    });
    Print();
    return shown ? pdf : std::string();
  }

  struct Printed {
    std::string Name;
    std::function<void()> Print;
  };
  // Opens the window by Open, turns to its page Page (when not negative)
  // with a click on the tab and clicks its print button, as the clerk
  // prints the record a window shows.
  std::function<void()> FromWindow(std::u16string_view Window, std::u16string_view Button,
                                   std::function<void()> Open, int Page = -1) {
    return [this, Window, Button, Open = std::move(Open), Page] {
      WhenShown(Window, [Button, Page](tvl::ui::TForm& form) {
        if (Page >= 0) {
          auto* tabs = form.Dialog()->findChild<QTabBar*>();
          ASSERT_NE(tabs, nullptr);
          QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(Page).center());
        }
        Click(Ctl<tvl::ui::TButton>(form, Button));
      });
      Open();
    };
  }
  // Every report the program prints: the lists from the main menu's
  // templates, the sheets of one record from the print buttons of the
  // windows that show it.
  std::vector<Printed> EveryReport() {
    // The program's own previews, without the test's stand-ins for the
    // templates that print from elsewhere.
    tvl::app::Reports().Reset();
    tvl::app::RegisterProgramWindows();
    std::vector<Printed> reports;
    for (std::u16string_view name : tvl::app::TFormRegistry::ClassNames())
      if (tvl::app::IsReportClass(name) && tvl::app::Reports().HasPreview(name))
        reports.push_back(
            {tvl::ui::test::Utf8(name), [name] { tvl::app::Reports().Preview(name); }});
    // The motor overview prints the sheet of the page it shows.
    const auto motors = tvl::app::MotorReports();
    for (size_t page = 0; page < motors.size(); ++page)
      reports.push_back({"Sheet" + std::to_string(motors[page].SheetNumber),
                         FromWindow(
                             u"TForm74", u"SpeedButton2",
                             [this] {
                               ClickCommand({u"Listázás", u"Motor", u"Áttekintés", u"Normál"});
                             },
                             static_cast<int>(page))});
    reports.push_back(
        {"Results165", FromWindow(u"TForm163", u"SpeedButton2", [this] {
           ClickCommand({u"Bevizsgálás", u"Eredmények listázása", u"Áttekintés", u"Normál"});
         })});
    reports.push_back(
        {"Results125", FromWindow(u"TForm124", u"SpeedButton2", [this] {
           ClickCommand({u"Karbantartás", u"Eredmények listázása", u"Áttekintés", u"Normál"});
         })});
    reports.push_back(
        {"Sheet134", FromWindow(u"TForm133", u"SpeedButton2", [this] {
           ClickCommand({u"Listázás", u"Törzsadatok", u"Szállító", u"Áttekintés", u"Normál"});
         })});
    reports.push_back(
        {"Sheet72", FromWindow(u"TForm71", u"SpeedButton2", [this] {
           ClickCommand({u"Listázás", u"Törzsadatok", u"Gyártó", u"Áttekintés", u"Normál"});
         })});
    reports.push_back({"Sheet237", FromWindow(u"TForm236", u"SpeedButton2", [this] {
                         ClickCommand({u"Címtár", u"Áttekintés", u"Normál"});
                       })});
    reports.push_back({"Log228", FromWindow(u"TForm144", u"SpeedButton1", [this] {
                         ClickCommand({u"Selejtezés", u"Selejtezési napló"});
                       })});
    return reports;
  }

  // Prints every report as PDF, keeps the files under screenshots/Kept
  // for a look at the printed pages, and checks their word boxes.
  void CheckEveryReport(bool CutAllowed, const std::string& Kept) {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
      GTEST_SKIP() << "pdftotext (poppler-utils) is missing; scripts/setup.sh installs it";
    const std::vector<Printed> reports = EveryReport();
    std::vector<std::string> report;
    size_t checked = 0;
    for (size_t i = static_cast<size_t>(GetParam()); i < reports.size(); i += kReportShards) {
      const Printed& printed = reports[i];
      ++checked;
      SCOPED_TRACE(printed.Name);
      const std::string pdf = Exported(printed.Print, printed.Name);
      if (pdf.empty()) {
        report.push_back(printed.Name + ": no preview showed");
        continue;
      }
      const std::filesystem::path kept = std::filesystem::path(TDB_SCREENSHOT_DIR) / Kept;
      std::filesystem::create_directories(kept);
      std::filesystem::copy_file(pdf, kept / (printed.Name + ".pdf"),
                                 std::filesystem::copy_options::overwrite_existing);
      for (const std::string& breach : Breaches(BoundingBoxes(pdf), CutAllowed))
        report.push_back(printed.Name + ": " + breach);
    }
    std::string all;
    for (const std::string& line : report)
      all += "\n  " + line;
    EXPECT_TRUE(report.empty()) << report.size() << " breaches in " << checked
                                << " reports:" << all;
    EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
    tvl::ui::test::ExpectGoesQuiet();
  }
};

TEST_P(ReportLayoutCheck, NoLabelOfAnyReportRunsIntoItsValue) {
  SeedEveryTable(*Data);
  CheckEveryReport(false, "reports");
}

// Every text field filled to its width: a value is cut at the end of its
// box, and never reaches the label after it or the right margin.
TEST_P(ReportLayoutCheck, LongestValuesStayInsideTheirBoxes) {
  SeedEveryTable(*Data, TSeed::Longest);
  CheckEveryReport(true, "reports-long");
}

INSTANTIATE_TEST_SUITE_P(Shard, ReportLayoutCheck, testing::Range(0, kReportShards));

}  // namespace
}  // namespace tvl_test
