// Shared pieces of the window tests: a fixture with a UI script that drops
// the forms a test made, running code later from the event loop, typing to
// the focused widget, the check that a window left alone stays quiet, and
// the screenshot folder of the build tree.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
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
#include "platform/ui/Menus.h"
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

// The input helpers below deliver real mouse and key events, each at the
// event loop's level (`TNestedLoop User`) as a user's input arrives: a
// failure that the input raises is shown to the user there, not handed to
// the test code that sent it.

// Types Text as key clicks, each to the widget that has the focus then (a
// cell editor that the first key opened takes the rest).
inline void TypeText(const QString& Text) {
  TNestedLoop User;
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
  TNestedLoop User;
  QApplication::setActiveWindow(Control.Handle()->window());
  ShowPageOf(Control);
  QTest::mouseClick(Control.Handle(), Qt::LeftButton);
}

// A double click on the control's middle, its page turned to first.
inline void DoubleClickOn(const TControl& Control) {
  TNestedLoop User;
  QApplication::setActiveWindow(Control.Handle()->window());
  ShowPageOf(Control);
  QTest::mouseDClick(Control.Handle(), Qt::LeftButton);
}

// Clicks a check box or radio button if it is not yet in state On (a
// radio button is only ever clicked on).
inline void Tick(const TControl& Box, bool On = true) {
  auto* Button = qobject_cast<QAbstractButton*>(Box.Handle());
  ASSERT_NE(Button, nullptr) << Utf8(Box.Name()) << " is no check box";
  if (Button->isChecked() != On) ClickOn(Box);
  ASSERT_EQ(Button->isChecked(), On) << "the click left " << Utf8(Box.Name()) << " as it was";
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
  TNestedLoop User;
  QApplication::setActiveWindow(Box->window());
  // On the arrow: a click into an editable box's text opens no list.
  QTest::mouseClick(Box, Qt::LeftButton, {}, QPoint(Box->width() - 6, Box->height() / 2));
  QWidget* List = Box->view();
  QTest::keyClick(List, Qt::Key_Home);
  for (int I = 0; I < Row; ++I)
    QTest::keyClick(List, Qt::Key_Down);
  QTest::keyClick(List, Qt::Key_Return);
}

// Opens the list box's list with a click and picks the item Item.
inline void Choose(const TControl& Box, std::u16string_view Item) {
  auto* Combo = qobject_cast<QComboBox*>(Box.Handle());
  ASSERT_NE(Combo, nullptr) << Utf8(Box.Name()) << " is no list box";
  const int Row =
      Combo->findText(QString::fromStdU16String(std::u16string(Item)), Qt::MatchExactly);
  ASSERT_GE(Row, 0) << "no item " << Utf8(Item) << " in " << Utf8(Box.Name());
  PickFromList(Combo, Row);
}

// Leaves Control with Tab, clicking into it first unless the focus is
// there already.
inline void TabOutOf(const TControl& Control) {
  TNestedLoop User;
  if (!HasFocusIn(Control)) ClickOn(Control);
  ASSERT_TRUE(HasFocusIn(Control)) << "the click left the focus outside " << Utf8(Control.Name());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
}

// A clerk correcting a field: a click into Control, its text selected with
// the keys and typed over with Text (an empty Text deletes it); from a list
// without a text of its own the item Text is picked.
inline void Retype(const TControl& Control, const QString& Text) {
  TNestedLoop User;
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
  TNestedLoop User;
  auto Buttons = Navigator.Handle()->findChildren<QToolButton*>();
  ASSERT_LT(static_cast<int>(Button), Buttons.size());
  QToolButton* Target = Buttons.at(static_cast<int>(Button));
  QApplication::setActiveWindow(Navigator.Handle()->window());
  ShowPageOf(Navigator);
  ASSERT_TRUE(Target->isVisible()) << "the navigator shows no button " << static_cast<int>(Button);
  QTest::mouseClick(Target, Qt::LeftButton);
}

// A click into the grid's cell of the shown row Row and column Column.
inline void ClickCell(const TDBGrid& Grid, int Row, int Column = 0) {
  TNestedLoop User;
  const QRect Cell = Grid.View()->visualRect(Grid.View()->model()->index(Row, Column));
  QTest::mouseClick(Grid.View()->viewport(), Qt::LeftButton, {}, Cell.center());
}

// A double click into the grid's current row, or into its empty middle
// when it shows no row.
inline void DoubleClickGrid(const TDBGrid& Grid) {
  TNestedLoop User;
  QApplication::setActiveWindow(Grid.Handle()->window());
  QWidget* Viewport = Grid.View()->viewport();
  const QModelIndex Current = Grid.View()->currentIndex();
  const QPoint At =
      Current.isValid() ? Grid.View()->visualRect(Current).center() : Viewport->rect().center();
  QTest::mouseDClick(Viewport, Qt::LeftButton, {}, At);
}

// A right click on the control's middle, as the window system reports it to
// the widget under the mouse, then a click on the item named Name of the
// menu that opens (the item at Position when Name is empty, separators
// counted).
inline void ChooseFromPopup(const TControl& Control, std::u16string_view Name, int Position = -1) {
  TNestedLoop User;
  TPopupMenu* Popup = Control.PopupMenu();
  ASSERT_NE(Popup, nullptr) << Utf8(Control.Name()) << " has no menu";
  TMenuItem* Wanted = Name.empty() ? &Popup->Items().Item(Position) : Popup->Items().Find(Name);
  ASSERT_NE(Wanted, nullptr) << "no item " << Utf8(Name) << " in the menu of "
                             << Utf8(Control.Name());
  QApplication::setActiveWindow(Control.Handle()->window());
  ShowPageOf(Control);
  QWidget* Target = Control.Handle();
  if (auto* View = qobject_cast<QAbstractItemView*>(Target)) Target = View->viewport();
  const QPoint At = Target->rect().center();
  QContextMenuEvent Event(QContextMenuEvent::Mouse, At, Target->mapToGlobal(At));
  QApplication::sendEvent(Target, &Event);
  auto* Menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(Menu, nullptr) << "a right click on " << Utf8(Control.Name()) << " opened no menu";
  ASSERT_TRUE(Menu->actions().contains(Wanted->Action())) << "another menu opened";
  ASSERT_TRUE(Wanted->Action()->isEnabled() && Wanted->Action()->isVisible()) << Utf8(Name);
  QTest::mouseClick(Menu, Qt::LeftButton, {}, Menu->actionGeometry(Wanted->Action()).center());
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
