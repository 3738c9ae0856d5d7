#include "platform/ui/UiScript.h"

#include <QString>

#include <cstdio>

namespace tvl::ui {

namespace {

TUiScript::FailureHandler& Failures() {
  static TUiScript::FailureHandler Handler;
  return Handler;
}

std::string Utf8(std::u16string_view Text) {
  return QString::fromStdU16String(std::u16string(Text)).toStdString();
}

}  // namespace

TUiScript::TUiScript() : FPrevious(Application().SetScript(this)) {}

TUiScript::~TUiScript() {
  Application().SetScript(FPrevious);
  if (!FAnswers.empty()) Fail(std::to_string(FAnswers.size()) + " box answer(s) left unused");
  if (!FFileAnswers.empty()) Fail("file dialog answer(s) left unused");
  if (!FColorAnswers.empty()) Fail("colour dialog answer(s) left unused");
  if (!FPrinterAnswers.empty()) Fail("printer set-up answer(s) left unused");
  for (const QueuedAction& Action : FActions)
    Fail("action for form " + Utf8(Action.FormName) + " left unused");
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

int TUiScript::AnswerBox(std::u16string_view Text, std::u16string_view Caption, int Flags) {
  FBoxes.push_back({std::u16string(Text), std::u16string(Caption), Flags});
  if (FAnswers.empty()) {
    Fail("Unscripted message box \"" + Utf8(Text) + "\" (caption \"" + Utf8(Caption) + "\")");
    return 0;
  }
  int Answer = FAnswers.front();
  FAnswers.pop_front();
  return Answer;
}

bool TUiScript::AnswerFileDialog(TFileDialog& Dialog) {
  FFileDialogs.push_back(
      {Dialog.Kind(), Dialog.Title, Dialog.Filter, Dialog.FilterIndex, Dialog.FileName});
  if (FFileAnswers.empty()) {
    Fail("Unscripted file dialog \"" + Utf8(Dialog.Title) + "\"");
    return false;
  }
  FileAnswer Answer = std::move(FFileAnswers.front());
  FFileAnswers.pop_front();
  if (!Answer.Accept) return false;
  Dialog.FileName = std::move(Answer.FileName);
  if (Answer.FilterIndex != 0) Dialog.FilterIndex = Answer.FilterIndex;
  return true;
}

bool TUiScript::AnswerColorDialog(TColor& Color) {
  ++FColorDialogs;
  if (FColorAnswers.empty()) {
    Fail("Unscripted colour dialog");
    return false;
  }
  ColorAnswer Answer = FColorAnswers.front();
  FColorAnswers.pop_front();
  if (Answer.Accept) Color = Answer.Color;
  return Answer.Accept;
}

bool TUiScript::AnswerPrinterSetup() {
  ++FPrinterSetups;
  if (FPrinterAnswers.empty()) {
    Fail("Unscripted printer set-up dialog");
    return false;
  }
  bool Accept = FPrinterAnswers.front();
  FPrinterAnswers.pop_front();
  return Accept;
}

void TUiScript::OnShowForm(std::u16string_view FormName, FormAction Action) {
  FActions.push_back({std::u16string(FormName), std::move(Action)});
}

bool TUiScript::TakeFormAction(const TForm& Form, FormAction& Action) {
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
