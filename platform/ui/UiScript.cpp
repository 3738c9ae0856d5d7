/*
 * Serves each request of the window layer by logging it and then drawing the oldest answer of the
 * matching queue through Take. Form actions are looked up by form name instead. Reports from every
 * script pass through Fail to one shared handler, or to standard error when none is set.
 */
#include "platform/ui/UiScript.h"

#include <cstdio>

#include "platform/ui/UiInternal.h"

namespace tvl::ui {

namespace {

// Built on first use, so a handler can be set before any script exists.
TUiScript::FailureHandler& Failures() {
  static TUiScript::FailureHandler Handler;
  return Handler;
}

}  // namespace

// SetScript hands back the script it replaces, so scripts nest. They must end in reverse order of
// creation, or an ended one would be installed again.
TUiScript::TUiScript() : FPrevious(Application().SetScript(this)) {}

// A failure handler must not throw from here: an exception leaving a destructor ends the program.
TUiScript::~TUiScript() {
  Application().SetScript(FPrevious);
  if (!FAnswers.empty()) Fail(std::to_string(FAnswers.size()) + " box answer(s) left unused");
  if (!FFileAnswers.empty()) Fail("file dialog answer(s) left unused");
  if (!FColorAnswers.empty()) Fail("colour dialog answer(s) left unused");
  if (!FPrinterAnswers.empty()) Fail("printer set-up answer(s) left unused");
  for (const QueuedAction& Action : FActions)
    Fail("action for form " + detail::Utf8(Action.FormName) + " left unused");
}

void TUiScript::SetFailureHandler(FailureHandler Handler) {
  Failures() = std::move(Handler);
}

void TUiScript::Fail(const std::string& What) {
  if (Failures()) {
    Failures()(What);
  } else {
    std::fprintf(stderr, "UI script: %s\n", What.c_str());
  }
}

// On an empty queue Answer keeps the value the caller gave it, so callers preset a refusal: 0 for
// a box, Accept false for a dialog.
template <class T>
bool TUiScript::Take(std::deque<T>& Queue, T& Answer, const std::string& What) {
  if (Queue.empty()) {
    Fail("Unscripted " + What);
    return false;
  }
  Answer = std::move(Queue.front());
  Queue.pop_front();
  return true;
}

int TUiScript::AnswerBox(std::u16string_view Text, std::u16string_view Caption, int Flags) {
  FBoxes.push_back({std::u16string(Text), std::u16string(Caption), Flags});
  int Answer = 0;
  Take(FAnswers, Answer,
       "message box \"" + detail::Utf8(Text) + "\" (caption \"" + detail::Utf8(Caption) + "\")");
  return Answer;
}

bool TUiScript::AnswerFileDialog(TFileDialog& Dialog) {
  FFileDialogs.push_back(
      {Dialog.Kind(), Dialog.Title, Dialog.Filter, Dialog.FilterIndex, Dialog.FileName});
  FileAnswer Answer{false, {}, 0};
  // A queued cancel is used up without a report; only an empty queue is reported. Both leave
  // Dialog unchanged.
  if (!Take(FFileAnswers, Answer, "file dialog \"" + detail::Utf8(Dialog.Title) + "\"") ||
      !Answer.Accept) {
    return false;
  }
  Dialog.FileName = std::move(Answer.FileName);
  if (Answer.FilterIndex != 0) Dialog.FilterIndex = Answer.FilterIndex;
  return true;
}

bool TUiScript::AnswerColorDialog(TColor& Color) {
  ++FColorDialogs;
  ColorAnswer Answer{false, 0};
  if (!Take(FColorAnswers, Answer, "colour dialog") || !Answer.Accept) return false;
  Color = Answer.Color;
  return true;
}

bool TUiScript::AnswerPrinterSetup() {
  ++FPrinterSetups;
  bool Accept = false;
  return Take(FPrinterAnswers, Accept, "printer set-up dialog") && Accept;
}

void TUiScript::OnShowForm(std::u16string_view FormName, FormAction Action) {
  FActions.push_back({std::u16string(FormName), std::move(Action)});
}

bool TUiScript::TakeFormAction(const TForm& Form, FormAction& Action) {
  // The earliest match wins, so two actions queued for one form serve its first and second
  // showing. The erase invalidates It, hence the return straight after.
  for (auto It = FActions.begin(); It != FActions.end(); ++It) {
    if (It->FormName == Form.Name()) {
      Action = std::move(It->Action);
      FActions.erase(It);
      return true;
    }
  }
  return false;
}

}  // namespace tvl::ui
