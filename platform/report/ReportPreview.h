// The modal preview of a prepared report: the pages as they print, page
// turning, zoom, the printer set-up, printing on the shared printer and
// export to PDF and XML through a save dialog. A failing print or export
// shows its message and leaves the preview open. The form is made for one
// Preview call under the name TReport::PreviewFormName, so a test script
// can act on it when it shows.
#pragma once

#include <string_view>

#include "platform/ui/Forms.h"

class QPrintPreviewWidget;

namespace tvl::ui {
class TButton;
}

namespace tvl::report {

class TReport;

class TReportPreview : public tvl::ui::TForm {
 public:
  // requires: Report is prepared.
  explicit TReportPreview(TReport& Report);

  int PageCount() const;
  // The page on view, from 1.
  int CurrentPage() const;
  // The button named Name ("First", "Prior", "Next", "Last", "ZoomIn",
  // "ZoomOut", "WholePage", "PrinterSetup", "Print", "SavePdf", "SaveXml",
  // "Close"); nullptr for none.
  tvl::ui::TButton* Button(std::u16string_view Name) const;
  QPrintPreviewWidget* View() const { return FView; }

 private:
  // Asks for a file name through a save dialog; empty when cancelled.
  std::string AskFileName(std::u16string_view Filter, std::u16string_view Extension);

  TReport& FReport;
  QPrintPreviewWidget* FView;  // owned by the form's client widget
};

}  // namespace tvl::report
