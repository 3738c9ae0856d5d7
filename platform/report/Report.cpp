/*
 * Lays out a report and sends the result to a preview window, the printer, a PDF or XML file, or a
 * PNG image. The outputs first call Prepare, which replaces the stored layout, and then work from
 * its pages. Printer, PDF and PNG share one page painter and differ in device and scale, while the
 * XML output walks the laid bands and items itself. PrintLayout, PdfOfLayout and XmlOfLayout use
 * the layout without testing for it, so Prepare must have succeeded before them. Failures detected
 * here are raised as EReportError.
 */
#include "platform/report/Report.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "platform/report/ReportLayout.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Graphics.h"

namespace tvl::report {

namespace {

std::u16string U16(const std::string& Utf8) {
  return QString::fromStdString(Utf8).toStdU16String();
}

// The page has no margins, so the painter's origin is the corner of the paper. The sizes are
// floating-point values and are therefore compared with a tolerance.
QPageLayout PageLayoutOf(const TReportPage& Page) {
  const QSizeF Size(Page.Width, Page.Length);
  QPageSize PageSize(Size, QPageSize::Millimeter);
  if (std::abs(Page.Width - 210) < 0.01 && std::abs(Page.Length - 297) < 0.01)
    PageSize = QPageSize(QPageSize::A4);
  return QPageLayout(PageSize, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                     QPageLayout::Millimeter);
}

// Paints every page of Layout on a device that the painter has begun.
void PaintAll(QPainter& Painter, QPagedPaintDevice& Device, const TReportLayout& Layout) {
  // At 1200 dots per inch this is 1200 / 25.4 = 47.24 dots per millimetre. The horizontal
  // resolution serves for both directions.
  const double DotsPerMm = Device.logicalDpiX() / 25.4;
  for (size_t I = 0; I < Layout.Pages.size(); ++I) {
    // The device already stands on its first page; a new page before index 0 would put a blank
    // sheet in front.
    if (I > 0) Device.newPage();
    PaintPage(Painter, Layout, I, DotsPerMm);
  }
}

const char* BandTypeName(TReportBandType Type) {
  switch (Type) {
    case TReportBandType::rbPageHeader:
      return "PageHeader";
    case TReportBandType::rbDetail:
      return "Detail";
    case TReportBandType::rbSubDetail:
      return "SubDetail";
    case TReportBandType::rbPageFooter:
      return "PageFooter";
  }
  return "";
}

// These words become element names in the XML export, so they must be valid XML names, and
// changing one changes the format for whoever reads the files.
const char* ItemKindName(TReportItemKind Kind) {
  switch (Kind) {
    case TReportItemKind::Label:
      return "label";
    case TReportItemKind::DBText:
      return "text";
    case TReportItemKind::DBRichText:
      return "memo";
    case TReportItemKind::DBImage:
      return "image";
    case TReportItemKind::SysData:
      return "sysdata";
    case TReportItemKind::Rule:
      return "rule";
  }
  return "";
}

// Text as UTF-8 with the five XML entities; control characters other than
// tab, which XML cannot hold, become U+FFFD.
std::string Xml(std::u16string_view Text) {
  std::string Out;
  // Going byte by byte is enough: all bytes of a multi-byte UTF-8 character are 0x80 or higher, so
  // none of them can be mistaken for markup.
  for (const char C :
       QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())).toStdString()) {
    switch (C) {
      case '&':
        Out += "&amp;";
        break;
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '"':
        Out += "&quot;";
        break;
      case '\'':
        Out += "&apos;";
        break;
      default:
        // Without the cast such bytes would be negative where char is signed and would be replaced
        // too. Line feeds and carriage returns fall under this rule as well.
        if (static_cast<unsigned char>(C) < 0x20 && C != '\t') {
          Out += "\xEF\xBF\xBD";
          break;
        }
        Out += C;
    }
  }
  return Out;
}

[[noreturn]] void CannotCreate(const std::string& Path) {
  throw EReportError(u"Cannot create file \"" + U16(Path) + u"\"");
}

// One rule for the whole process, shared by all reports; null means that no file is held back. The
// PDF and XML outputs ask it before they write.
TReport::TKeptFileRule KeptFileRule = nullptr;

// An export's file is written only where no kept file would be lost.
void CheckWritable(const std::string& Path) {
  // The rule answers true for a file that must be kept. The user then gets the same message as
  // when the file cannot be created.
  if (KeptFileRule != nullptr && KeptFileRule(Path)) CannotCreate(Path);
}

}  // namespace

// --- items and bands

std::u16string TReportRule::Text() const {
  // Counts how many characters of Pitch width fit: a width of 50 with a pitch of 2 gives 25, so a
  // heading of 5 characters is followed by 20 fill characters. A longer heading is not cut. A
  // negative width counts as 0, since converting a negative number to size_t would be undefined.
  const auto Count = static_cast<size_t>(std::max(0.0, std::floor(Bounds.Width / Pitch)));
  std::u16string Out = Heading;
  if (Count > Out.size()) Out.append(Count - Out.size(), Char);
  return Out;
}

TReportItem* TReportBand::FindItem(std::u16string_view Name) const {
  for (const auto& Item : FItems)
    if (Item->Name() == Name) return Item.get();
  return nullptr;
}

// --- the report

TReport::TReport(std::u16string_view AName) : FName(AName) {}

TReport::~TReport() = default;

TReportBand& TReport::AddBand(TReportBandType AType, std::u16string_view AName, double AHeight) {
  // Sub-detail bands may occur repeatedly, the other types once each. The test comes before the
  // band is added, so a refused one leaves the report unchanged.
  if (AType != TReportBandType::rbSubDetail) {
    for (const auto& Band : FBands)
      if (Band->Type() == AType)
        throw EReportError(u"Report " + FName + u" already has a band of the type of " +
                           std::u16string(AName));
  }
  FBands.push_back(std::make_unique<TReportBand>(AType, AName, AHeight));
  // The band has its own place on the heap, so the reference stays good when later calls make the
  // list grow.
  return *FBands.back();
}

TReportBand* TReport::FindBand(std::u16string_view Name) const {
  for (const auto& Band : FBands)
    if (Band->Name() == Name) return Band.get();
  return nullptr;
}

// Bands are searched in the order they were added and the first match wins, so an item name used
// in two bands finds only the earlier one.
TReportItem* TReport::FindItem(std::u16string_view Name) const {
  for (const auto& Band : FBands)
    if (TReportItem* Item = Band->FindItem(Name)) return Item;
  return nullptr;
}

int TReport::Prepare() {
  // The old layout goes first: if laying out throws, PageCount gives 0 and not the count of an
  // outdated layout.
  FLayout.reset();
  FLayout = LayOut(*this);
  return PageCount();
}

int TReport::PageCount() const {
  return FLayout ? static_cast<int>(FLayout->Pages.size()) : 0;
}

void TReport::Preview() {
  Prepare();
  TReportPreview Form(*this);
  Form.ShowModal();
}

void TReport::Print() {
  Prepare();
  PrintLayout();
}

void TReport::ReadyPrinter() {
  QPrinter& Printer = tvl::ui::SharedPrinter();
  // Full-page mode puts the origin at the edge of the paper and not at the printable area, which
  // fits the layout's zero margins.
  Printer.setFullPage(true);
  Printer.setPageLayout(PageLayoutOf(Page));
  Printer.setDocName(QString::fromStdU16String(ReportTitle.empty() ? FName : ReportTitle));
}

void TReport::PrintLayout() {
  if (FLayout->Pages.empty()) return;  // nothing to print: no blank sheet either
  ReadyPrinter();
  QPrinter& Printer = tvl::ui::SharedPrinter();
  // The list of printers matters for native output only; a printer set to write a file works on a
  // machine that has none installed.
  if (!Printer.isValid() || (Printer.outputFormat() == QPrinter::NativeFormat &&
                             QPrinterInfo::availablePrinterNames().isEmpty()))
    throw EReportError(u"No printer is available");
  QPainter Painter;
  if (!Painter.begin(&Printer)) throw EReportError(u"Printing failed: the printer cannot start");
  PaintAll(Painter, Printer, *FLayout);
  // Some failures show only when the painter finishes, so its result is tested as well as that of
  // begin.
  if (!Painter.end()) throw EReportError(u"Printing failed");
}

void TReport::ExportToPdf(const std::string& Path) {
  Prepare();
  PdfOfLayout(Path);
}

void TReport::SetKeptFileRule(TKeptFileRule Rule) {
  KeptFileRule = Rule;
}

void TReport::PdfOfLayout(const std::string& Path) {
  // This has to come before the painter begins, because that overwrites an existing file.
  CheckWritable(Path);
  const QString Name = QString::fromStdString(Path);
  {
    QPdfWriter Writer(Name);
    Writer.setResolution(1200);
    Writer.setPageLayout(PageLayoutOf(Page));
    Writer.setTitle(QString::fromStdU16String(ReportTitle.empty() ? FName : ReportTitle));
    Writer.setCreator(QStringLiteral("Tervalin"));
    QPainter Painter;
    if (!Painter.begin(&Writer)) CannotCreate(Path);
    PaintAll(Painter, Writer, *FLayout);
    if (Painter.end()) return;
  }
  // Reached only when the painter could not finish. The block above has already destroyed the
  // painter and the writer, so the file is no longer in use when it is removed.
  QFile::remove(Name);
  CannotCreate(Path);
}

void TReport::ExportToXml(const std::string& Path) {
  Prepare();
  XmlOfLayout(Path);
}

void TReport::XmlOfLayout(const std::string& Path) {
  CheckWritable(Path);
  // The whole text is built in memory first, so an error while building it leaves an existing file
  // untouched.
  std::string Out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  Out += "<report name=\"" + Xml(FName) + "\" title=\"" + Xml(ReportTitle) + "\" pages=\"" +
         std::to_string(FLayout->Pages.size()) + "\">\n";
  for (size_t P = 0; P < FLayout->Pages.size(); ++P) {
    Out += "  <page number=\"" + std::to_string(P + 1) + "\">\n";
    for (const TLaidBand& Band : FLayout->Pages[P].Bands) {
      // The "continued" attribute is written only for a band marked as continued; its absence
      // means false.
      Out += "    <band type=\"" + std::string(BandTypeName(Band.Band->Type())) + "\" name=\"" +
             Xml(Band.Band->Name()) + "\"" + (Band.Continued ? " continued=\"true\"" : "") + ">\n";
      for (const TLaidItem& Item : Band.Items) {
        const std::string Kind = ItemKindName(Item.Item->Kind());
        Out += "      <" + Kind + " name=\"" + Xml(Item.Item->Name()) + "\"";
        // Items take three shapes: an image is an empty element that gives the picture's size when
        // there is one, a memo has one element for each laid line, and any other kind holds its
        // first line or nothing.
        if (Item.Item->Kind() == TReportItemKind::DBImage) {
          if (Item.Picture) {
            Out += " width=\"" + std::to_string(Item.Picture->Width()) + "\" height=\"" +
                   std::to_string(Item.Picture->Height()) + "\"";
          }
          Out += "/>\n";
        } else if (Item.Item->Kind() == TReportItemKind::DBRichText) {
          Out += ">\n";
          for (const std::u16string& Line : Item.Lines)
            Out += "        <line>" + Xml(Line) + "</line>\n";
          Out += "      </" + Kind + ">\n";
        } else {
          Out += ">" + Xml(Item.Lines.empty() ? std::u16string() : Item.Lines.front()) + "</" +
                 Kind + ">\n";
        }
      }
      Out += "    </band>\n";
    }
    Out += "  </page>\n";
  }
  Out += "</report>\n";

  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  if (!File) CannotCreate(Path);
  File.write(Out.data(), static_cast<std::streamsize>(Out.size()));
  // Buffered data may reach the disk only on closing, so a full disk can show up here; this is why
  // the stream is tested after the close.
  File.close();
  if (!File) {
    std::remove(Path.c_str());
    CannotCreate(Path);
  }
}

void TReport::SavePageImage(int PageNumber, const std::string& Path, int Dpi) {
  Prepare();
  // Pages count from 1 here and from 0 in the layout. A report without pages refuses any number.
  if (PageNumber < 1 || PageNumber > PageCount())
    throw EReportError(u"Report " + FName + u" has no page " + tvl::db::IntToStr(PageNumber));
  // At 96 dots per inch this is 3.78 dots per millimetre, and an A4 sheet becomes 794 by 1123
  // pixels.
  const double DotsPerMm = Dpi / 25.4;
  QImage Image(static_cast<int>(std::lround(Page.Width * DotsPerMm)),
               static_cast<int>(std::lround(Page.Length * DotsPerMm)), QImage::Format_RGB32);
  // Qt sizes fonts given in points by the image's resolution, so it is set before the painter
  // starts; 96 dots per inch are 3780 per metre.
  const int DotsPerMeter = static_cast<int>(std::lround(DotsPerMm * 1000));
  Image.setDotsPerMeterX(DotsPerMeter);
  Image.setDotsPerMeterY(DotsPerMeter);
  // A new QImage holds undefined pixels, so the sheet is made white first.
  Image.fill(Qt::white);
  {
    // The painter lives in a block of its own so that it has finished with the image before the
    // image is saved.
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setRenderHint(QPainter::TextAntialiasing);
    PaintPage(Painter, *FLayout, static_cast<size_t>(PageNumber - 1), DotsPerMm);
  }
  const QString Name = QString::fromStdString(Path);
  // Creates the missing folders of the path. The result is not tested; if the folder is still
  // missing, the save below fails.
  QDir().mkpath(QFileInfo(Name).absolutePath());
  if (!Image.save(Name, "PNG")) {
    QFile::remove(Name);
    CannotCreate(Path);
  }
}

}  // namespace tvl::report
