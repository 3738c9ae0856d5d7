/*
 * Builds a form with a row of buttons above a Qt print preview widget, and wires everything in the
 * constructor. The widget asks for its pages through a signal, and the handler draws them from the
 * report's layout with PaintPage. Buttons either steer the widget or call the report itself, which
 * the form holds by reference, so the report must outlive the form.
 */
#include "platform/report/ReportPreview.h"

#include <QPainter>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QString>

#include "platform/report/Report.h"
#include "platform/report/ReportLayout.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::report {

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 700;
constexpr int kBarHeight = 36;

struct TButtonRow {
  const char16_t* Name;
  const char16_t* Caption;
  int Width;
};

// The handlers find their buttons by these names, so a renamed row needs the same change in the
// constructor. With gaps of 4 the row ends at 836, within kWidth; a wider row would run off the
// form.
constexpr TButtonRow kButtons[] = {
    {u"First", u"|<", 32},
    {u"Prior", u"<", 32},
    {u"Next", u">", 32},
    {u"Last", u">|", 32},
    {u"ZoomIn", u"Nagyítás", 80},
    {u"ZoomOut", u"Kicsinyítés", 80},
    {u"WholePage", u"Teljes oldal", 90},
    {u"PrinterSetup", u"Nyomtató", 80},
    {u"Print", u"Nyomtatás", 80},
    {u"SavePdf", u"PDF mentés", 85},
    {u"SaveXml", u"XML mentés", 85},
    {u"Close", u"Bezárás", 80},
};

}  // namespace

TReportPreview::TReportPreview(TReport& Report) : TForm(TReport::PreviewFormName), FReport(Report) {
  SetCaption(Report.ReportTitle.empty() ? Report.Name() : Report.ReportTitle);
  SetClientSize(kWidth, kHeight);
  int Left = 4;
  for (const TButtonRow& Row : kButtons) {
    auto& B = Create<tvl::ui::TButton>(Row.Name);
    B.SetCaption(Row.Caption);
    B.SetBounds(Left, 4, Row.Width, kBarHeight - 8);
    Left += Row.Width + 4;
  }

  Report.ReadyPrinter();
  QPrinter& Printer = tvl::ui::SharedPrinter();
  FView = new QPrintPreviewWidget(&Printer, ClientWidget());
  FView->setGeometry(0, kBarHeight, kWidth, kHeight - kBarHeight);
  // Must be connected before updatePreview below, which emits this signal. The layout is fetched
  // anew at each repaint.
  QObject::connect(FView, &QPrintPreviewWidget::paintRequested, FView, [this](QPrinter* Target) {
    QPainter Painter(Target);
    // Millimetres to device units: at 300 dpi this is 300 / 25.4, about 11.8.
    const double DotsPerMm = Target->logicalDpiX() / 25.4;
    const TReportLayout& Layout = FReport.Layout();
    for (size_t I = 0; I < Layout.Pages.size(); ++I) {
      // The painter starts on a first page already, so only later pages need a new one.
      if (I > 0) Target->newPage();
      PaintPage(Painter, Layout, I, DotsPerMm);
    }
  });
  FView->setZoomMode(QPrintPreviewWidget::CustomZoom);
  // Page.Zoom is a percentage: 75 becomes a factor of 0.75.
  FView->setZoomFactor(Report.Page.Zoom / 100.0);
  FView->updatePreview();

  Button(u"First")->OnClick = [this](auto&) { FView->setCurrentPage(1); };
  Button(u"Prior")->OnClick = [this](auto&) { FView->setCurrentPage(FView->currentPage() - 1); };
  Button(u"Next")->OnClick = [this](auto&) { FView->setCurrentPage(FView->currentPage() + 1); };
  Button(u"Last")->OnClick = [this](auto&) { FView->setCurrentPage(FView->pageCount()); };
  Button(u"ZoomIn")->OnClick = [this](auto&) { FView->zoomIn(); };
  Button(u"ZoomOut")->OnClick = [this](auto&) { FView->zoomOut(); };
  Button(u"WholePage")->OnClick = [this](auto&) { FView->fitInView(); };
  Button(u"PrinterSetup")->OnClick = [this](auto&) {
    tvl::ui::TPrinterSetupDialog Dialog(*this, u"PrinterSetupDialog1");
    // Repaints because the chosen settings can change the resolution and paper the pages are drawn
    // for.
    if (Dialog.Execute()) FView->updatePreview();
  };
  Button(u"Print")->OnClick = [this](auto&) { FReport.PrintLayout(); };
  Button(u"SavePdf")->OnClick = [this](auto&) {
    const std::string Path = AskFileName(u"PDF állomány|*.pdf", u"pdf");
    if (!Path.empty()) FReport.PdfOfLayout(Path);
  };
  Button(u"SaveXml")->OnClick = [this](auto&) {
    const std::string Path = AskFileName(u"XML állomány|*.xml", u"xml");
    if (!Path.empty()) FReport.XmlOfLayout(Path);
  };
  Button(u"Close")->OnClick = [this](auto&) { Close(); };
}

int TReportPreview::PageCount() const {
  return FView->pageCount();
}

int TReportPreview::CurrentPage() const {
  return FView->currentPage();
}

// A control of that name that is not a button also gives nullptr. The constructor uses the result
// unchecked.
tvl::ui::TButton* TReportPreview::Button(std::u16string_view Name) const {
  for (tvl::ui::TControl* Control : Controls())
    if (Control->Name() == Name) return dynamic_cast<tvl::ui::TButton*>(Control);
  return nullptr;
}

std::string TReportPreview::AskFileName(std::u16string_view Filter, std::u16string_view Extension) {
  tvl::ui::TSaveDialog Dialog(*this, u"SaveDialog1");
  Dialog.Filter = Filter;
  Dialog.DefaultExt = Extension;
  if (!Dialog.Execute()) return {};
  // The path is returned as UTF-8.
  return QString::fromStdU16String(Dialog.FileName).toStdString();
}

}  // namespace tvl::report
