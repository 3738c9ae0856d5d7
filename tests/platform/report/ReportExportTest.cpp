// Output of the laid-out pages: PDF read back with poppler, the XML dump
// against its golden file, printing on the shared printer, the modal
// preview driven by the UI script, and the picture of a page.
#include <gtest/gtest.h>

#include <poppler-document.h>
#include <poppler-font.h>
#include <poppler-page.h>

#include <QBuffer>
#include <QImage>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/report/ReportPreview.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"
#include "tests/platform/report/PdfText.h"
#include "tests/platform/report/ReportFixture.h"

namespace tvl::report::test {
namespace {

using ReportExport = tvl::ui::test::GuiTest;

// Looks for a part of the text, because poppler returns a whole page as one string.
bool Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

// Shared by the export and the print test, which must give the same document. A failed ASSERT
// leaves only this function, not the test that called it.
void ExpectSixtyRowList(const PdfText& Pdf) {
  ASSERT_EQ(Pdf.Pages.size(), 2u);
  for (size_t P = 0; P < 2; ++P) {
    SCOPED_TRACE(P + 1);
    // PDF sizes are in points, 72 to the inch: 210 mm / 25.4 * 72 is 595.3 and 297 mm gives 841.9.
    EXPECT_NEAR(Pdf.Widths[P], 595.3, 0.5) << "A4 portrait";
    EXPECT_NEAR(Pdf.Heights[P], 841.9, 0.5);
    EXPECT_TRUE(Contains(Pdf.Pages[P], Utf8(kListTitle))) << Pdf.Pages[P];
    EXPECT_TRUE(Contains(Pdf.Pages[P], std::to_string(P + 1) + ". oldal")) << Pdf.Pages[P];
  }
  // The character after the 1 matters: without it "Tőrűs motor 10" would match as well and hide a
  // missing first row.
  EXPECT_TRUE(Contains(Pdf.Pages[0], "Tőrűs motor 1\n") || Contains(Pdf.Pages[0], "Tőrűs motor 1 "))
      << "ő and ű survive: " << Pdf.Pages[0];
  EXPECT_TRUE(Contains(Pdf.Pages[1], "Tőrűs motor 60"));
  EXPECT_FALSE(Contains(Pdf.Pages[0], "Tőrűs motor 60"));
  // FontsEmbedded starts as true and stays so in a PDF without fonts, so the check below means
  // something only if at least one font was found.
  EXPECT_GT(Pdf.Fonts, 0u);
  EXPECT_TRUE(Pdf.FontsEmbedded);
}

TEST_F(ReportExport, PdfOfASixtyRowListReadsBackAsTwoA4Pages) {
  TempDir Dir;
  TNamedList List(60);
  List.Report.ExportToPdf(Dir.File("list.pdf"));
  ExpectSixtyRowList(ReadPdf(Dir.File("list.pdf")));
}

TEST_F(ReportExport, CaptionSetBeforeTheExportIsPrinted) {
  TempDir Dir;
  TNamedList List(2);
  // The label is added to a list that is already built, and its caption is set later still. Both
  // must reach the PDF, since the pages are laid out by the export. The band is found by the name
  // it was given when the list was built.
  auto& Subtitle = List.Report.FindBand(u"PageHeaderBand1")
                       ->Add<TReportLabel>(u"Label62", TReportBounds{0, 8, 190, 5}, u"");
  Subtitle.Alignment = TAlignment::taCenter;
  Subtitle.SetCaption(u"/Raktári tárhely szerinti rendezettség/");
  List.Report.ExportToPdf(Dir.File("removal.pdf"));
  const PdfText Pdf = ReadPdf(Dir.File("removal.pdf"));
  ASSERT_EQ(Pdf.Pages.size(), 1u);
  EXPECT_TRUE(Contains(Pdf.Pages[0], "/Raktári tárhely szerinti rendezettség/")) << Pdf.Pages[0];
}

TEST_F(ReportExport, EmptyDataSetGivesOnePageWithHeaderAndFooter) {
  TempDir Dir;
  TNamedList List(0);
  List.Report.ExportToPdf(Dir.File("empty.pdf"));
  const PdfText Pdf = ReadPdf(Dir.File("empty.pdf"));
  ASSERT_EQ(Pdf.Pages.size(), 1u);
  EXPECT_TRUE(Contains(Pdf.Pages[0], Utf8(kListTitle)));
  EXPECT_TRUE(Contains(Pdf.Pages[0], "1. oldal"));
}

TEST_F(ReportExport, UnwritablePathsRaiseAndLeaveNoFile) {
  TempDir Dir;
  TNamedList List(3);
  // The parent folders do not exist, and the export is expected to raise instead of creating them.
  const std::string Missing = Dir.File("no/such/folder/list");
  EXPECT_THROW(List.Report.ExportToPdf(Missing + ".pdf"), EReportError);
  EXPECT_THROW(List.Report.ExportToXml(Missing + ".xml"), EReportError);
  // Three rows fill a single page, so page 3 does not exist, although the folder for the picture
  // does.
  EXPECT_THROW(List.Report.SavePageImage(3, Dir.File("page3.png")), EReportError);
  EXPECT_FALSE(std::filesystem::exists(Missing + ".pdf"));
  EXPECT_FALSE(std::filesystem::exists(Dir.File("page3.png")));
}

// Reads in binary mode so that line ends are compared byte for byte. A file that cannot be opened
// gives an empty string.
std::string ReadFile(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  std::stringstream Out;
  Out << File.rdbuf();
  return Out.str();
}

// A small sheet with every kind of item, two rows and a sub-detail.
TEST_F(ReportExport, XmlDumpOfASmallReportEqualsItsGoldenFile) {
  // The footer prints the date and time, which would otherwise differ from the golden file on
  // every run.
  FixedPrintTime Time;
  TempDir Dir;
  QImage Photo(4, 3, QImage::Format_RGB32);
  Photo.fill(Qt::red);
  QByteArray Bmp;
  {
    // The inner block ends the buffer's life before the bytes are copied into the data set.
    QBuffer Buffer(&Bmp);
    Buffer.open(QIODevice::WriteOnly);
    Photo.save(&Buffer, "BMP");
  }
  TRowsDataSet Motors{{{u"NYSZAM", TFieldType::ftString, 20},
                       {u"TELJKW", TFieldType::ftFloat},
                       {u"UZEMEL", TFieldType::ftBoolean},
                       {u"MEGJ", TFieldType::ftMemo},
                       {u"FOTO", TFieldType::ftBlob}}};
  // The memo contains a line break, angle brackets, an ampersand and quotes, so the dump has to
  // escape them to remain valid XML.
  Motors.AddRow({std::u16string(u"M-1"), 5.5, true,
                 std::u16string(u"Első sor\r\nMásodik <sor> & \"idézet\""),
                 std::vector<uint8_t>(Bmp.begin(), Bmp.end())});
  // The second row has neither memo nor photo, which brings the dump of missing values into the
  // golden file.
  Motors.AddRow({std::u16string(u"M-2"), 0.25, false, TCell{}, TCell{}});
  Motors.Open();
  // Nothing links the coils to the motors, so no filter changes between the rows and the single
  // coil is printed under both of them.
  TRowsDataSet Coils{{{u"TEKMEGN", TFieldType::ftString, 20}}};
  Coils.AddRow({std::u16string(u"Főtekercs")});
  Coils.Open();

  TReport Report(u"MotorSheet");
  Report.ReportTitle = u"Tárolt motor adatai";
  Report.DataSet = &Motors;
  TReportBand& Header = Report.AddBand(TReportBandType::rbPageHeader, u"PageHeaderBand1", 15);
  Header.Add<TReportLabel>(u"Label1", TReportBounds{0, 2, 190, 8}, u"Tárolt motor adatai");
  TReportBand& Detail = Report.AddBand(TReportBandType::rbDetail, u"DetailBand1", 40);
  Detail.Add<TReportLabel>(u"Label2", TReportBounds{0, 0, 40, 5}, u"Nyilvántartási szám:");
  Detail.Add<TReportDBText>(u"DBText1", TReportBounds{40, 0, 30, 5}, &Motors, u"NYSZAM");
  Detail.Add<TReportDBText>(u"DBText2", TReportBounds{80, 0, 20, 5}, &Motors, u"TELJKW").Alignment =
      TAlignment::taRightJustify;
  Detail.Add<TReportDBText>(u"DBText3", TReportBounds{110, 0, 20, 5}, &Motors, u"UZEMEL");
  Detail.Add<TReportRule>(u"Rule1", TReportBounds{0, 6, 40, 4}, u'-', u"Általános adatok ");
  Detail.Add<TReportDBRichText>(u"RichText1", TReportBounds{0, 11, 150, 5}, &Motors, u"MEGJ");
  Detail.Add<TReportDBImage>(u"DBImage1", TReportBounds{0, 17, 30, 20}, &Motors, u"FOTO");
  TReportBand& Sub = Report.AddBand(TReportBandType::rbSubDetail, u"SubDetailBand1", 5);
  Sub.DataSet = &Coils;
  Sub.Add<TReportDBText>(u"DBText4", TReportBounds{10, 0, 40, 5}, &Coils, u"TEKMEGN");
  TReportBand& Footer = Report.AddBand(TReportBandType::rbPageFooter, u"PageFooterBand1", 10);
  Footer.Add<TReportSysData>(u"SysData1", TReportBounds{0, 2, 60, 5},
                             TReportSysDataKind::sdDateTime);
  Footer.Add<TReportSysData>(u"SysData2", TReportBounds{150, 2, 40, 5},
                             TReportSysDataKind::sdPageNumber, u". oldal");

  Report.ExportToXml(Dir.File("sheet.xml"));
  // The picture is only saved for people to look at; the test compares nothing but the XML.
  Report.SavePageImage(1, std::string(TDB_SCREENSHOT_DIR) + "/platform/ReportSheet.png");
  // Holds the expected dump of exactly this sheet. A change to the bands, items or rows above, or
  // to the XML format, needs a matching change in that file.
  const std::string Golden = std::string(TDB_TEST_SOURCE_DIR) + "/MotorSheet.xml";
  EXPECT_EQ(ReadFile(Dir.File("sheet.xml")), ReadFile(Golden)) << "against " << Golden;
}

TEST_F(ReportExport, PrintGoesToTheSharedPrinterOfThePrinterSetUp) {
  TempDir Dir;
  QPrinter& Printer = tvl::ui::SharedPrinter();
  // Sends the output to a PDF file, so the test needs no real printer and can read the result
  // back.
  Printer.setOutputFormat(QPrinter::PdfFormat);
  Printer.setOutputFileName(QString::fromStdString(Dir.File("printed.pdf")));
  TNamedList List(60);
  List.Report.Print();
  ExpectSixtyRowList(ReadPdf(Dir.File("printed.pdf")));
  // The printer is shared by the whole process. Clearing the name keeps later prints from going to
  // this test's temporary folder.
  Printer.setOutputFileName({});
}

TEST_F(ReportExport, PrintWithoutAPrinterRaises) {
  // With a printer installed, Print would really print instead of raising, so the test is skipped
  // there.
  if (!QPrinterInfo::availablePrinterNames().isEmpty()) GTEST_SKIP() << "this machine has printers";
  QPrinter& Printer = tvl::ui::SharedPrinter();
  // Undoes a file name or PDF format that an earlier test may have left on the shared printer,
  // since with either of them printing could succeed.
  Printer.setOutputFileName({});
  Printer.setOutputFormat(QPrinter::NativeFormat);
  TNamedList List(3);
  EXPECT_THROW(List.Report.Print(), EReportError);
}

TEST_F(ReportExport, PreviewIsClosedByTheScriptAndReturns) {
  TempDir Dir;
  TNamedList List(60);
  int Shown = 0;
  int Pages = 0;
  int PageAfterNext = 0;
  bool A4 = false;
  // Puts a different paper on the shared printer first, so that finding A4 in the preview shows
  // that the preview set it.
  tvl::ui::SharedPrinter().setPageSize(QPageSize(QPageSize::Letter));
  // The answer to the file dialog that SaveXml opens. It has to be queued beforehand, because
  // Preview blocks until the window is closed.
  Script.QueueFile(QString::fromStdString(Dir.File("from-preview.xml")).toStdU16String());
  // Runs while Preview is blocking, and its click on Close is what lets that call return. The
  // values are stored in the test's variables and checked afterwards, when the form is gone.
  Script.OnShowForm(TReport::PreviewFormName, [&](tvl::ui::TForm& Form) {
    ++Shown;
    auto& Preview = dynamic_cast<TReportPreview&>(Form);
    Pages = Preview.PageCount();
    A4 = tvl::ui::SharedPrinter().pageLayout().pageSize().id() == QPageSize::A4;
    Preview.Button(u"Next")->Click();
    PageAfterNext = Preview.CurrentPage();
    Preview.Button(u"SaveXml")->Click();
    tvl::ui::test::SaveScreenshot(Form, "platform", "ReportPreview");
    Preview.Button(u"Close")->Click();
  });
  List.Report.Preview();
  // Proves that the callback ran exactly once; the values checked below are set nowhere else.
  EXPECT_EQ(Shown, 1);
  EXPECT_EQ(Pages, 2);
  EXPECT_EQ(PageAfterNext, 2);
  EXPECT_TRUE(A4) << "the preview shows the report's paper, not the printer's last one";
  EXPECT_TRUE(Contains(ReadFile(Dir.File("from-preview.xml")), "<page number=\"2\">"));
  EXPECT_EQ(tvl::ui::Application().FindForm(TReport::PreviewFormName), nullptr)
      << "the preview lives only while it shows";
}

TEST_F(ReportExport, FailedExportInThePreviewShowsItsMessageAndKeepsThePreview) {
  TempDir Dir;
  TNamedList List(2);
  Script.QueueFile(QString::fromStdString(Dir.File("no/such/folder/x.pdf")).toStdU16String());
  // Answers the message box that reports the failed save.
  Script.QueueAnswer(tvl::ui::IDOK);
  bool StillShowing = false;
  Script.OnShowForm(TReport::PreviewFormName, [&](tvl::ui::TForm& Form) {
    auto& Preview = dynamic_cast<TReportPreview&>(Form);
    // As the user's clicks: each from the event loop.
    tvl::ui::test::Later([&Preview] { Preview.Button(u"SavePdf")->Click(); });
    // Scheduled after the save, so it finds the preview as the failure left it. The callback has
    // returned by then, but StillShowing belongs to the test body, which waits in Preview until
    // this Close.
    tvl::ui::test::Later([&] {
      StillShowing = Form.Showing();
      Preview.Button(u"Close")->Click();
    });
  });
  List.Report.Preview();
  EXPECT_TRUE(StillShowing);
  ASSERT_EQ(Script.Boxes().size(), 1u);
  EXPECT_TRUE(Script.Boxes()[0].Text.find(u"Cannot create file") != std::u16string::npos);
}

TEST_F(ReportExport, FirstPageRenderedAsScreenshot) {
  FixedPrintTime Time;
  TNamedList List(60);
  const std::string Path = std::string(TDB_SCREENSHOT_DIR) + "/platform/ReportPage1.png";
  // Removes the picture of an earlier run, so that a stale file cannot pass for a new one.
  std::filesystem::remove(Path);
  List.Report.SavePageImage(1, Path);
  QImage Image(QString::fromStdString(Path));
  ASSERT_FALSE(Image.isNull());
  // 210 mm / 25.4 * 96 is 793.7, rounded to 794, and 297 mm gives 1122.5, rounded to 1123.
  EXPECT_EQ(Image.width(), 794) << "A4 at 96 dpi";
  EXPECT_EQ(Image.height(), 1123);
  // Counts the pixels darker than middle grey. A blank page would have none, while 2000 is only
  // about 0.2 percent of the 794 * 1123 pixels, so the check does not depend on how exactly the
  // letters are drawn.
  long Dark = 0;
  for (int Y = 0; Y < Image.height(); ++Y)
    for (int X = 0; X < Image.width(); ++X)
      Dark += qGray(Image.pixel(X, Y)) < 128 ? 1 : 0;
  EXPECT_GT(Dark, 2000) << "the page carries its texts";
}

}  // namespace
}  // namespace tvl::report::test
