// The script through which a test drives the windows headless. While a
// script is alive it answers every message box and common dialog from its
// queues and records what was asked, and it runs the actions queued for a
// form when that form shows. A box or dialog with no answer queued, or a
// modal form shown with no action queued for it, is reported through
// OnFailure at once and then given up (the box returns 0, the dialog is
// cancelled, the form closes with mrCancel), so a flow never hangs. Answers
// and actions left unused when the script ends are reported too.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

namespace tvl::ui {

class TUiScript {
 public:
  struct Box {
    std::u16string Text;
    std::u16string Caption;
    int Flags;
  };
  struct FileDialogCall {
    TFileDialogKind Kind;
    std::u16string Title;
    std::u16string Filter;
    int FilterIndex;
    std::u16string FileName;
  };
  struct FileAnswer {
    bool Accept;
    std::u16string FileName;
    int FilterIndex;  // 0: keep the dialog's
  };
  using FormAction = std::function<void(TForm& Form)>;
  using FailureHandler = std::function<void(const std::string& What)>;

  // Installs the script on the application (restored when it ends).
  TUiScript();
  ~TUiScript();
  TUiScript(const TUiScript&) = delete;
  TUiScript& operator=(const TUiScript&) = delete;

  // Answers for the next message boxes, in order (IDOK, IDYES, IDNO).
  void QueueAnswer(int Answer) { FAnswers.push_back(Answer); }
  // Every box shown so far, in order.
  const std::vector<Box>& Boxes() const { return FBoxes; }

  void QueueFile(std::u16string_view FileName, int FilterIndex = 0) {
    FFileAnswers.push_back({true, std::u16string(FileName), FilterIndex});
  }
  void QueueFileCancel() { FFileAnswers.push_back({false, {}, 0}); }
  const std::vector<FileDialogCall>& FileDialogs() const { return FFileDialogs; }

  // Answers of colour dialogs: a colour, or a cancel.
  void QueueColor(TColor Color) { FColorAnswers.push_back({true, Color}); }
  void QueueColorCancel() { FColorAnswers.push_back({false, 0}); }
  int ColorDialogCount() const { return FColorDialogs; }

  void QueuePrinterSetup(bool Accept) { FPrinterAnswers.push_back(Accept); }
  int PrinterSetupCount() const { return FPrinterSetups; }

  // Runs Action (inside the dispatcher, the form as sender) the next time the
  // form named FormName shows, after its OnShow.
  void OnShowForm(std::u16string_view FormName, FormAction Action);

  // Where failures go; the tests' main reports them as test failures.
  static void SetFailureHandler(FailureHandler Handler);

  // Used by the window layer.
  int AnswerBox(std::u16string_view Text, std::u16string_view Caption, int Flags);
  bool AnswerFileDialog(TFileDialog& Dialog);
  bool AnswerColorDialog(TColor& Color);
  bool AnswerPrinterSetup();
  // Takes the action queued for Form; false when there is none.
  bool TakeFormAction(const TForm& Form, FormAction& Action);
  void Fail(const std::string& What);

 private:
  struct ColorAnswer {
    bool Accept;
    TColor Color;
  };
  struct QueuedAction {
    std::u16string FormName;
    FormAction Action;
  };
  // The next answer of Queue; reports an unscripted What when none is queued.
  template <class T>
  bool Take(std::deque<T>& Queue, T& Answer, const std::string& What);
  TUiScript* FPrevious;
  std::deque<int> FAnswers;
  std::vector<Box> FBoxes;
  std::deque<FileAnswer> FFileAnswers;
  std::vector<FileDialogCall> FFileDialogs;
  std::deque<ColorAnswer> FColorAnswers;
  int FColorDialogs = 0;
  std::deque<bool> FPrinterAnswers;
  int FPrinterSetups = 0;
  std::deque<QueuedAction> FActions;
};

}  // namespace tvl::ui
