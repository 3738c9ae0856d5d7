// Shared pieces of the window tests: a fixture with a UI script that drops
// the forms a test made, running code later from the event loop, and the
// screenshot folder of the build tree.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>

#include "platform/ui/Forms.h"
#include "platform/ui/UiScript.h"

namespace tvl::ui::test {

// Runs Work from the event loop once the current handler has returned, as a
// user's input would arrive.
inline void Later(std::function<void()> Work) {
  QTimer::singleShot(0, QCoreApplication::instance(), std::move(Work));
}

// Text as UTF-8, for messages and logs.
inline std::string Utf8(std::u16string_view Text) {
  return QString::fromStdU16String(std::u16string(Text)).toStdString();
}

// Saves Form as screenshots/<Area>/<Name>.png in the build tree.
inline bool SaveScreenshot(const TForm& Form, const std::string& Area, const std::string& Name) {
  return Form.SaveImage(std::string(TDB_SCREENSHOT_DIR) + "/" + Area + "/" + Name + ".png");
}

class GuiTest : public ::testing::Test {
 protected:
  ~GuiTest() override {
    Application().OnException = nullptr;
    Application().OnHint = nullptr;
    Application().DestroyForms();
  }
  TUiScript Script;
};

}  // namespace tvl::ui::test
