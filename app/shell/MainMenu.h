// The main window's menu bar and tool bar, both made from one table of
// commands (caption, hint, shape, tables, target, notice), and the
// commands that do more than open a window: emptying whole tables, the
// lists over scrapped and planned motors, the invoice reports with their
// items, the manual, the backup log and the printer set-up.
//
// Windows open through the registry (FormRegistry.h); report templates
// preview through the registry of reports below, where a template not
// written yet is a stub window named after it ("quickreport105").
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tvl::app {

class TForm1;

class TReportRegistry {
 public:
  using TPreview = std::function<void()>;
  // Replaces the preview of a template ("Tquickreport105") before use.
  void SetPreview(std::u16string_view ClassName, TPreview Preview);
  // Shows the template's print preview; returns when it closes. Raises
  // std::logic_error for a template whose preview nobody registered.
  void Preview(std::u16string_view ClassName);
  bool HasPreview(std::u16string_view ClassName) const;
  // Captions a command sets on a template's labels before its preview;
  // the template reads them when it prints.
  void SetLabelCaption(std::u16string_view ClassName, std::u16string_view Label,
                       std::u16string_view Caption);
  std::u16string LabelCaption(std::u16string_view ClassName, std::u16string_view Label) const;
  // Every preview but the shell's own lookup lists forgotten (the program
  // registers the others), every caption cleared.
  void Reset();

 private:
  std::map<std::u16string, TPreview, std::less<>> FPreviews;
  std::map<std::u16string, std::u16string, std::less<>> FLabels;
};

// The program's report templates.
TReportRegistry& Reports();

// Whether a class of the start-up list is a report template.
bool IsReportClass(std::u16string_view ClassName);

// Builds the menu bar (MainMenu1) and tool bar (ToolBar1) of Form.
void BuildMainMenu(TForm1& Form);

}  // namespace tvl::app
