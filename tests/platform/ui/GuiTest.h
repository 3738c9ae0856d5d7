// Shared pieces of the window tests: a fixture with a UI script that drops
// the forms a test made, running code later from the event loop, typing to
// the focused widget, the check that a window left alone stays quiet, and
// the screenshot folder of the build tree.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

#include "platform/dataset/DataSet.h"
#include "platform/ui/Controls.h"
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

// After the last input of a piece of work: lets what that input set going
// end, then runs Turns idle turns of the event loop, in which the window
// layer must receive no data event, show nothing again and the data sets
// must hold no more record buffers than before. A control that keeps
// scheduling its own refresh fails here.
inline void ExpectGoesQuiet(int Turns = 200) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  const TUiActivity Before = UiActivity();
  const int64_t Buffers = db::TDataSet::LiveRecordBuffers();
  for (int I = 0; I < Turns; ++I) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  const TUiActivity After = UiActivity();
  EXPECT_EQ(After.DataEvents - Before.DataEvents, 0u) << "data events while left alone";
  EXPECT_EQ(After.Repaints - Before.Repaints, 0u) << "controls shown again while left alone";
  EXPECT_LE(db::TDataSet::LiveRecordBuffers(), Buffers) << "record buffers grew while left alone";
}

// Types Text as key clicks, each to the widget that has the focus then (a
// cell editor that the first key opened takes the rest).
inline void TypeText(const QString& Text) {
  for (QChar C : Text) {
    QWidget* Target = QApplication::focusWidget();
    if (Target == nullptr) {
      ADD_FAILURE() << "no widget has the focus for " << Text.toStdString();
      return;
    }
    if (C.unicode() < 128)
      QTest::keyClick(Target, static_cast<char>(C.unicode()));
    else  // a Hungarian letter, as a keyboard layout delivers it
      QTest::sendKeyEvent(QTest::Click, Target, Qt::Key_unknown, QString(C), Qt::NoModifier);
  }
}

// Opens the drop-down list with a click and picks row Row with the keys
// (a click into a list that has just opened is ignored, as for a user).
inline void PickFromList(QComboBox* Box, int Row) {
  QTest::mouseClick(Box, Qt::LeftButton);
  QWidget* List = Box->view();
  QTest::keyClick(List, Qt::Key_Home);
  for (int I = 0; I < Row; ++I)
    QTest::keyClick(List, Qt::Key_Down);
  QTest::keyClick(List, Qt::Key_Return);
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
