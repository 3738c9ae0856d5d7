// The PDF printer of report jobs: driven call by call, and installed into
// the engine's print adapter to print a job, its PDF read back with poppler.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/TdbEngJobs.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "engine/query/tpl/TplSystem.h"
#include "platform/report/JobPrinter.h"
#include "tests/TempDir.h"
#include "tests/platform/report/PdfText.h"
#include "tests/platform/ui/GuiTest.h"

namespace tvl::report::test {
namespace {

// Gives each test its own temporary directory, since GoogleTest builds a new fixture object for
// every test. File turns a bare name into a path inside it without creating anything.
class JobPrinter : public tvl::ui::test::GuiTest {
 protected:
  std::string File(const std::string& Name) const { return Dir.Path() + "/" + Name; }
  tvl_test::TempDir Dir{"job_printer"};
};

TEST_F(JobPrinter, DrawsTextLinesAndPicturesOnItsPages) {
  TJobPdfPrinter printer(File("direct.pdf"));
  int32_t w = 0, h = 0;
  printer.GetTextSize(u"abc", 3, w, h);
  EXPECT_EQ(w, 0) << "nothing is measured before printing begins";
  ASSERT_EQ(printer.BeginPrinting(), 0);
  int32_t dpiX = 0, dpiY = 0, pageW = 0, pageH = 0;
  printer.GetResolution(dpiX, dpiY);
  printer.GetPageSize(pageW, pageH);
  // The page is A4 in dots at 300 dpi: 210 / 25.4 * 300 rounds to 2480 and 297 / 25.4 * 300 to
  // 3508.
  EXPECT_EQ(dpiX, 300);
  EXPECT_EQ(pageW, 2480);
  EXPECT_EQ(pageH, 3508);
  // The second argument limits how many characters are measured, so 1 gives the width of "M" alone
  // and 2 that of "Mi".
  int32_t w1 = 0, w2 = 0;
  printer.GetTextSize(u"Mi", 1, w1, h);
  printer.GetTextSize(u"Mi", 2, w2, h);
  EXPECT_GT(w1, 0);
  EXPECT_GT(w2, w1);
  EXPECT_GT(h, 0);
  int32_t cw = 0, ch = 0;
  printer.GetCharSize(cw, ch);
  // The character size is the width of an "M", the value measured above with a count of 1.
  EXPECT_EQ(cw, w1);

  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "BMP");

  ASSERT_EQ(printer.BeginPage(), 0);
  // Positions are in dots of the printer's resolution, so 300, 300 lies one inch from each edge at
  // 300 dpi.
  printer.PrintXY(300, 300, u"Első oldal");
  EXPECT_EQ(printer.MoveTo(300, 600), 0);
  EXPECT_EQ(printer.LineTo(1500, 600), 0);
  EXPECT_EQ(printer.DrawPicture(bytes.constData(), int32_t(bytes.size()), 0, 300, 700, 400, 800),
            0);
  // Four bytes that are no picture give -1 but do not spoil the job: the page can still be ended
  // and another one begun.
  EXPECT_EQ(printer.DrawPicture("nope", 4, 0, 300, 700, 400, 800), -1);
  EXPECT_EQ(printer.EndPage(1), 0);
  ASSERT_EQ(printer.BeginPage(), 0);
  printer.PrintXY(300, 300, u"Második oldal");
  printer.EndPage(2);
  // The file is complete only after this call, so it must come before the PDF is read back.
  printer.EndPrinting();
  EXPECT_TRUE(printer.Written());
  EXPECT_EQ(printer.PageCount(), 2);
  const std::vector<std::string> pages = ReadPdf(File("direct.pdf")).Pages;
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(pages[0].find("Első oldal"), std::string::npos) << pages[0];
  EXPECT_NE(pages[1].find("Második oldal"), std::string::npos) << pages[1];
}

TEST_F(JobPrinter, UnwritableFileIsRefused) {
  // The folder does not exist in the fresh temporary directory, so the file cannot be created. The
  // calls that follow must cope with a job that never began: no page starts, and ending it does
  // not count as written.
  TJobPdfPrinter printer(File("missing/dir/x.pdf"));
  EXPECT_EQ(printer.BeginPrinting(), -1);
  EXPECT_EQ(printer.BeginPage(), -1);
  printer.EndPrinting();
  EXPECT_FALSE(printer.Written());
}

TEST_F(JobPrinter, ReportJobPrintsIntoThePdf) {
  tdb::TplEnsureSystemLibrary();
  // A small page, so that the job's lines fill three of them.
  TReportPage page;
  page.Width = 100;
  page.Length = 40;
  TJobPdfPrinter printer(File("job.pdf"), page);
  // The adapter is reached by reference and outlives this test. Its callbacks capture the local
  // printer by reference, so they have to be replaced before the test returns.
  tdb::TPrintAdapter& adapter = tdb::TdbPrintAdapter();
  adapter.SetPrintCtlProcs(
      [&] { return printer.BeginPrinting(); }, [&] { return printer.BeginPage(); },
      [&](int16_t No) { return printer.EndPage(No); }, [&] { printer.EndPrinting(); });
  adapter.SetPrintProcs(
      [&](int32_t& X, int32_t& Y) { printer.GetResolution(X, Y); },
      [&](int32_t& W, int32_t& H) { printer.GetPageSize(W, H); },
      [&](int32_t X, int32_t Y, const char16_t* S) { printer.PrintXY(X, Y, S); },
      [&](int32_t& W, int32_t& H) { printer.GetCharSize(W, H); },
      [&](const char16_t* S, int32_t N, int32_t& W, int32_t& H) {
        printer.GetTextSize(S, N, W, H);
      },
      [&](int16_t X, int16_t Y) { return printer.MoveTo(X, Y); },
      [&](int16_t X, int16_t Y) { return printer.LineTo(X, Y); },
      [&](const void* D, int32_t L, tdb::api::TTdbBlobFormat F, int16_t A, int16_t B, int16_t C,
          int16_t E) { return printer.DrawPicture(D, L, int(F), A, B, C, E); });

  // Twenty-four numbered lines, so that the first and the last can be looked for on the first and
  // the last page.
  std::u16string body;
  for (int i = 1; i <= 24; ++i)
    body += u"Sor " + QString::number(i).toStdU16String() + u"\n";
  // The unit is named "lista.job" and the job is started as "lista". The footer prints the page
  // number, which shows on each page whether the engine's count agrees with the PDF's.
  tdb::TTplUnitList units{{u"lista.job", u"", u"",
                           u".prologue\n.ML 60, MT 60\n" + body + u".footer\nOldal $(Seite)\n",
                           false}};
  tdb::TTplDbEnvironment env(&tdb::GetSystemLibrary(), nullptr);
  tdb::TTPlProgram program;
  tdb::TTplCompiler compiler;
  compiler.Compile(units, u"", program, &env);
  tdb::TTplInterpreter interpreter;
  adapter.PrintJob(interpreter, u"lista", program, nullptr);
  // Takes the callbacks out again; left in place, they would refer to a printer that no longer
  // exists once the test ends.
  adapter.SetPrintCtlProcs(nullptr, nullptr, nullptr, nullptr);
  adapter.SetPrintProcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);

  EXPECT_TRUE(printer.Written());
  const std::vector<std::string> pages = ReadPdf(File("job.pdf")).Pages;
  // Only a minimum is asked for, because the exact number of pages depends on the height of the
  // font. The PDF and the printer must still agree on it.
  ASSERT_GE(pages.size(), 3u);
  EXPECT_EQ(int(pages.size()), printer.PageCount());
  EXPECT_NE(pages[0].find("Sor 1"), std::string::npos) << pages[0];
  EXPECT_NE(pages[0].find("Oldal 1"), std::string::npos) << pages[0];
  EXPECT_NE(pages.back().find("Sor 24"), std::string::npos) << pages.back();
  // The number in the last footer has to equal the page count, so a page skipped or counted twice
  // is noticed.
  EXPECT_NE(pages.back().find("Oldal " + std::to_string(pages.size())), std::string::npos)
      << pages.back();
}

}  // namespace
}  // namespace tvl::report::test
