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
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <string>

#include "platform/dataset/DataSet.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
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
  QChar Prev;
  for (QChar C : Text) {
    QWidget* Target = QApplication::focusWidget();
    if (Target == nullptr) {
      ADD_FAILURE() << "no widget has the focus for " << Text.toStdString();
      return;
    }
    const bool Break = C == u'\r' || C == u'\n';
    const bool SecondOfPair = C == u'\n' && Prev == u'\r';
    Prev = C;
    if (SecondOfPair) continue;
    if (Break)  // a line break of a memo is the Enter key
      QTest::keyClick(Target, Qt::Key_Return);
    else if (C.unicode() < 128)
      QTest::keyClick(Target, static_cast<char>(C.unicode()));
    else  // a Hungarian letter, as a keyboard layout delivers it
      QTest::sendKeyEvent(QTest::Click, Target, Qt::Key_unknown, QString(C), Qt::NoModifier);
  }
}

// Brings the pages that hold Control to the front with clicks on their tabs.
inline void ShowPageOf(const TControl& Control) {
  for (QWidget* Page = Control.Handle(); Page != nullptr; Page = Page->parentWidget()) {
    QWidget* Stack = Page->parentWidget();
    auto* Tabs = qobject_cast<QTabWidget*>(Stack != nullptr ? Stack->parentWidget() : nullptr);
    if (Tabs == nullptr || Tabs->indexOf(Page) < 0 || Tabs->currentWidget() == Page) continue;
    QTest::mouseClick(Tabs->tabBar(), Qt::LeftButton, {},
                      Tabs->tabBar()->tabRect(Tabs->indexOf(Page)).center());
  }
}

// A click on the control's middle, its page turned to first; the click makes
// its window the active one, as the window manager does (after a modal
// window closed, the offscreen platform activates none).
inline void ClickOn(const TControl& Control) {
  QApplication::setActiveWindow(Control.Handle()->window());
  ShowPageOf(Control);
  QTest::mouseClick(Control.Handle(), Qt::LeftButton);
}

// Whether the focus is in Control (on it or on its inner editor).
inline bool HasFocusIn(const TControl& Control) {
  QWidget* Focused = QApplication::focusWidget();
  return Focused != nullptr &&
         (Focused == Control.Handle() || Control.Handle()->isAncestorOf(Focused));
}

// Opens the drop-down list with a click and picks row Row with the keys
// (a click into a list that has just opened is ignored, as for a user).
inline void PickFromList(QComboBox* Box, int Row) {
  QApplication::setActiveWindow(Box->window());
  // On the arrow: a click into an editable box's text opens no list.
  QTest::mouseClick(Box, Qt::LeftButton, {}, QPoint(Box->width() - 6, Box->height() / 2));
  QWidget* List = Box->view();
  QTest::keyClick(List, Qt::Key_Home);
  for (int I = 0; I < Row; ++I)
    QTest::keyClick(List, Qt::Key_Down);
  QTest::keyClick(List, Qt::Key_Return);
}

// A clerk correcting a field: a click into Control, its text selected with
// the keys and typed over with Text (an empty Text deletes it); from a list
// without a text of its own the item Text is picked.
inline void Retype(const TControl& Control, const QString& Text) {
  if (auto* Box = qobject_cast<QComboBox*>(Control.Handle());
      Box != nullptr && !Box->isEditable()) {
    // A list without a text of its own: the item is picked from it.
    const int Row = Box->findText(Text, Qt::MatchExactly);
    ASSERT_GE(Row, 0) << "no item " << Text.toStdString() << " in " << Utf8(Control.Name());
    PickFromList(Box, Row);
    return;
  }
  ClickOn(Control);
  ASSERT_TRUE(HasFocusIn(Control)) << "the click left the focus outside " << Utf8(Control.Name());
  QWidget* Target = QApplication::focusWidget();
  if (qobject_cast<QPlainTextEdit*>(Target) != nullptr) {
    QTest::keyClick(Target, Qt::Key_A, Qt::ControlModifier);
  } else {
    QTest::keyClick(Target, Qt::Key_Home);
    QTest::keyClick(Target, Qt::Key_End, Qt::ShiftModifier);
  }
  QTest::keyClick(Target, Qt::Key_Delete);
  TypeText(Text);
  // What an editable list completed beyond the typed text stands selected;
  // the clerk who meant only that text deletes it.
  auto* Box = qobject_cast<QComboBox*>(QApplication::focusWidget());
  QLineEdit* Line = Box != nullptr ? Box->lineEdit() : nullptr;
  if (Line != nullptr && Line->hasSelectedText() && Line->text() != Text)
    QTest::keyClick(Box, Qt::Key_Delete);
}
inline void Retype(const TControl& Control, std::u16string_view Text) {
  Retype(Control, QString::fromStdU16String(std::u16string(Text)));
}

// A click on the navigator's button Button.
inline void Press(const TDBNavigator& Navigator, TNavigateBtn Button) {
  auto Buttons = Navigator.Handle()->findChildren<QToolButton*>();
  ASSERT_LT(static_cast<int>(Button), Buttons.size());
  QApplication::setActiveWindow(Navigator.Handle()->window());
  QTest::mouseClick(Buttons.at(static_cast<int>(Button)), Qt::LeftButton);
}

// A click into the grid's cell of the shown row Row and column Column.
inline void ClickCell(const TDBGrid& Grid, int Row, int Column = 0) {
  const QRect Cell = Grid.View()->visualRect(Grid.View()->model()->index(Row, Column));
  QTest::mouseClick(Grid.View()->viewport(), Qt::LeftButton, {}, Cell.center());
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
