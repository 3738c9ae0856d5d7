/*
 * Draws text, lines and pictures of a report job into a PDF file through a Qt painter.
 * BeginPrinting builds the writer, the painter and the font as one state object, the page and
 * drawing calls work on it, and EndPrinting ends the painter and releases it. The existence of
 * that state is what marks a job as running. Page size and resolution come from the constructor
 * and can be asked for at any time.
 */
#include "platform/report/JobPrinter.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include <cmath>
#include <utility>

namespace tvl::report {

// The order of the members matters: Painter is declared after Writer, so it is destroyed first and
// does not outlive the device it paints on. Current is the pen position in dots and carries over
// from page to page.
struct TJobPdfPrinter::TState {
  explicit TState(const QString& Name) : Writer(Name) {}
  QPdfWriter Writer;
  QPainter Painter;
  QFont Font{QStringLiteral("DejaVu Sans")};
  QPoint Current;
};

TJobPdfPrinter::TJobPdfPrinter(std::string Path, TReportPage Page, double FontSize,
                               int32_t Resolution)
    : FPath(std::move(Path)), FPage(Page), FFontSize(FontSize), FResolution(Resolution) {}

TJobPdfPrinter::~TJobPdfPrinter() {
  if (FState) EndPrinting();
}

int16_t TJobPdfPrinter::BeginPrinting() {
  if (FState) EndPrinting();
  FPages = 0;
  FWritten = false;
  auto state = std::make_unique<TState>(QString::fromStdString(FPath));
  state->Writer.setResolution(FResolution);
  QPageSize size(QSizeF(FPage.Width, FPage.Length), QPageSize::Millimeter);
  // The sizes are floating-point values, hence the tolerance of 0.01 mm.
  if (std::abs(FPage.Width - 210) < 0.01 && std::abs(FPage.Length - 297) < 0.01)
    size = QPageSize(QPageSize::A4);
  state->Writer.setPageLayout(
      QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
  state->Writer.setCreator(QStringLiteral("Tervalin"));
  if (!state->Painter.begin(&state->Writer)) {
    QFile::remove(QString::fromStdString(FPath));
    return -1;
  }
  state->Font.setPointSizeF(FFontSize);
  state->Painter.setFont(state->Font);
  // The state is taken over only once the painter has begun, so a failed start leaves the object
  // as not printing.
  FState = std::move(state);
  return 0;
}

int16_t TJobPdfPrinter::BeginPage() {
  if (!FState) return -1;
  if (FPages > 0 && !FState->Writer.newPage()) return -1;
  ++FPages;
  return 0;
}

// Nothing needs closing here; the next BeginPage or EndPrinting completes the page.
int16_t TJobPdfPrinter::EndPage(int16_t) {
  return FState ? 0 : -1;
}

void TJobPdfPrinter::EndPrinting() {
  if (!FState) return;
  FWritten = FState->Painter.end();
  // The writer goes away before a failed file is removed, so it no longer holds the file open.
  FState.reset();
  if (!FWritten) QFile::remove(QString::fromStdString(FPath));
}

void TJobPdfPrinter::GetResolution(int32_t& X, int32_t& Y) {
  X = Y = FResolution;
}

void TJobPdfPrinter::GetPageSize(int32_t& Width, int32_t& Height) {
  // Millimetres become inches and then dots: 210 mm at 300 dots per inch is 210 / 25.4 * 300 =
  // 2480.3, so 2480, and 297 mm gives 3508.
  Width = static_cast<int32_t>(std::lround(FPage.Width / 25.4 * FResolution));
  Height = static_cast<int32_t>(std::lround(FPage.Length / 25.4 * FResolution));
}

void TJobPdfPrinter::PrintXY(int32_t X, int32_t Y, const char16_t* Text) {
  if (!FState || Text == nullptr) return;
  const QFontMetrics metrics(FState->Painter.font(), &FState->Writer);
  // Qt places text by its baseline, so the ascent is added to get there from the top edge in Y.
  // The metrics are those of the PDF device, as a size in points has a different number of dots on
  // the screen.
  FState->Painter.drawText(X, Y + metrics.ascent(), QString::fromUtf16(Text));
}

void TJobPdfPrinter::GetCharSize(int32_t& Width, int32_t& Height) {
  Width = Height = 0;
  if (!FState) return;
  const QFontMetrics metrics(FState->Painter.font(), &FState->Writer);
  Width = metrics.horizontalAdvance(QLatin1Char('M'));
  Height = metrics.lineSpacing();
}

void TJobPdfPrinter::GetTextSize(const char16_t* Text, int32_t Count, int32_t& Width,
                                 int32_t& Height) {
  Width = Height = 0;
  // A negative Count is refused because Qt would read it as "up to the terminating null". A Count
  // of 0 gives width 0 but still the height of a line.
  if (!FState || Text == nullptr || Count < 0) return;
  const QFontMetrics metrics(FState->Painter.font(), &FState->Writer);
  Width = metrics.horizontalAdvance(QString::fromUtf16(Text, Count));
  Height = metrics.lineSpacing();
}

int16_t TJobPdfPrinter::MoveTo(int16_t X, int16_t Y) {
  if (!FState) return -1;
  FState->Current = QPoint(X, Y);
  return 0;
}

int16_t TJobPdfPrinter::LineTo(int16_t X, int16_t Y) {
  if (!FState) return -1;
  const QPoint to(X, Y);
  FState->Painter.drawLine(FState->Current, to);
  FState->Current = to;
  return 0;
}

int16_t TJobPdfPrinter::DrawPicture(const void* Data, int32_t Length, int, int16_t X1, int16_t Y1,
                                    int16_t X2, int16_t Y2) {
  if (!FState || Data == nullptr || Length <= 0) return -1;
  QImage image;
  if (!image.loadFromData(static_cast<const uchar*>(Data), Length)) return -1;
  // The rectangle includes both corner points: X1 = 10 and X2 = 19 make it ten dots wide. The
  // picture is stretched to fill it, whatever its own proportions.
  FState->Painter.drawImage(QRect(QPoint(X1, Y1), QPoint(X2, Y2)), image);
  return 0;
}

}  // namespace tvl::report
