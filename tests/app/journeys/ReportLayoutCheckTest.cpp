// Every printed report of the program, on tables that hold rows, written
// as PDF and read back word by word with the boxes that `pdftotext
// -bbox-layout` (poppler-utils) gives: no word is drawn over another on its
// line, and no label runs into its value ("Névl. nyomat.:49,4" is one word
// when the value starts before the label's colon ends).
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/motors/MotorSheets.h"
#include "app/service/Reports.h"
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

// The words of each line of every page, as pdftotext lays them out.
std::vector<std::vector<Word>> Lines(const std::string& BboxXhtml) {
  std::vector<std::vector<Word>> lines;
  QXmlStreamReader xml(QString::fromStdString(BboxXhtml));
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == u"line") {
      lines.emplace_back();
    } else if (xml.name() == u"word" && !lines.empty()) {
      const auto at = xml.attributes();
      Word word{at.value(QLatin1String("xMin")).toDouble(),
                at.value(QLatin1String("yMin")).toDouble(),
                at.value(QLatin1String("xMax")).toDouble(),
                at.value(QLatin1String("yMax")).toDouble(),
                {}};
      word.Text = xml.readElementText().toStdString();
      lines.back().push_back(word);
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return lines;
}

// A label glued to the text after its colon: "Ár:1200", "[Kw]:5,5". A time
// of day ("12:30") has a digit before its colon.
bool LabelRunsIntoValue(const std::string& Text) {
  const size_t colon = Text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= Text.size()) return false;
  const char before = Text[colon - 1];
  return !(before >= '0' && before <= '9');
}

// What breaks the rules in the word boxes of one PDF.
std::vector<std::string> Breaches(const std::string& BboxXhtml) {
  std::vector<std::string> out;
  for (const std::vector<Word>& line : Lines(BboxXhtml)) {
    for (size_t i = 0; i < line.size(); ++i) {
      if (LabelRunsIntoValue(line[i].Text))
        out.push_back("\"" + line[i].Text + "\": a label runs into its value");
      for (size_t j = i + 1; j < line.size(); ++j) {
        const Word& a = line[i];
        const Word& b = line[j];
        const bool across = a.XMin < b.XMax - 0.1 && b.XMin < a.XMax - 0.1;
        const bool down = a.YMin < b.YMax - 0.1 && b.YMin < a.YMax - 0.1;
        if (across && down)
          out.push_back("\"" + a.Text + "\" and \"" + b.Text + "\" are drawn over each other");
      }
    }
  }
  return out;
}

// The checker itself: boxes of a line as pdftotext writes them.
TEST(ReportLayoutCheckRules, GluedAndOverlappingWordsAreFoundAndApartOnesPass) {
  auto page = [](const std::string& Words) {
    return "<html><body><doc><page><flow><block><line>" + Words +
           "</line></block></flow></page></doc></body></html>";
  };
  auto word = [](double XMin, double XMax, const std::string& Text) {
    return "<word xMin=\"" + std::to_string(XMin) + "\" yMin=\"10\" xMax=\"" +
           std::to_string(XMax) + "\" yMax=\"18\">" + Text + "</word>";
  };
  struct Case {
    const char* What;
    std::string Page;
    size_t Breaches;
  };
  const Case cases[] = {
      {"label and value apart",
       page(word(10, 40, "Névl.") + word(42, 60, "nyomat.:") + word(63, 70, "49,4")), 0},
      {"a time of day", page(word(10, 40, "12:30:05")), 0},
      {"label glued to its value", page(word(10, 60, "nyomat.:49,4")), 1},
      {"value over the label's end", page(word(10, 60, "tárhely:") + word(55, 80, "R-12/4")), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Breaches(c.Page).size(), c.Breaches);
  }
}

class ReportLayoutCheck : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    SeedEveryTable(*Data);
  }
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
};

TEST_F(ReportLayoutCheck, NoLabelOfAnyReportRunsIntoItsValue) {
  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
    GTEST_SKIP() << "pdftotext (poppler-utils) is missing; scripts/setup.sh installs it";
  struct Printed {
    std::string Name;
    std::function<void()> Print;
  };
  // The program's own previews, without the test's stand-ins for the
  // templates that print from elsewhere.
  tvl::app::Reports().Reset();
  tvl::app::RegisterProgramWindows();
  std::vector<Printed> reports;
  for (std::u16string_view name : tvl::app::TFormRegistry::ClassNames())
    if (tvl::app::IsReportClass(name) && tvl::app::Reports().HasPreview(name))
      reports.push_back({tvl::ui::test::Utf8(name), [name] { tvl::app::Reports().Preview(name); }});
  // The one-motor data sheets print from the motor overview's row.
  for (const tvl::app::TMotorReportDesc& desc : tvl::app::MotorReports())
    reports.push_back({"Sheet" + std::to_string(desc.SheetNumber), [this, desc] {
                         tvl::app::MakeMotorReport(desc.SheetNumber, T(u"Motor"))->Preview();
                       }});
  // The results of one motor print from the result windows.
  struct Results {
    int Number;
    std::u16string_view Rows, Items;
  };
  for (const Results results :
       {Results{165, u"Bevizsg", u"Bevizsg_tet"}, Results{125, u"Karbant", u"Karbant_tet"}})
    reports.push_back({"Results" + std::to_string(results.Number), [this, results] {
                         tvl::app::service::MakeServiceReport(results.Number, T(results.Rows),
                                                              &T(results.Items))
                             ->Preview();
                       }});
  std::vector<std::string> report;
  for (const Printed& printed : reports) {
    SCOPED_TRACE(printed.Name);
    const std::string pdf = Exported(printed.Print, printed.Name);
    if (pdf.empty()) {
      report.push_back(printed.Name + ": no preview showed");
      continue;
    }
    // Kept beside the windows' pictures, for a look at the printed pages.
    const std::filesystem::path kept = std::filesystem::path(TDB_SCREENSHOT_DIR) / "reports";
    std::filesystem::create_directories(kept);
    std::filesystem::copy_file(pdf, kept / (printed.Name + ".pdf"),
                               std::filesystem::copy_options::overwrite_existing);
    for (const std::string& breach : Breaches(BoundingBoxes(pdf)))
      report.push_back(printed.Name + ": " + breach);
  }
  std::string all;
  for (const std::string& line : report)
    all += "\n  " + line;
  EXPECT_TRUE(report.empty()) << report.size() << " breaches in " << reports.size()
                              << " reports:" << all;
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
