// The plain controls: memo text, menus from tables, pop-up menus, tool bar,
// page control, string grid, check and radio buttons, combo boxes, picture
// buttons.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <string>
#include <vector>

#include "platform/ui/ComCtrls.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "tests/platform/ui/GuiTest.h"

namespace tvl::ui::test {
namespace {

using UiControls = GuiTest;

// A button that carries only a picture shows it, its corner colour letting
// the button through; an empty picture leaves the button bare again.
TEST_F(UiControls, PictureButtonShowsItsGlyph) {
  auto& Form = Application().CreateForm<TForm>(u"Form157");
  auto& Search = Form.Create<TSpeedButton>(u"SpeedButton2");
  // The bounds are larger than the 16 × 16 picture, so the picture can be shown at its own size
  // without being scaled down.
  Search.SetBounds(10, 10, 28, 28);
  EXPECT_FALSE(Search.HasGlyph());
  QImage Drawn(16, 16, QImage::Format_RGB32);
  Drawn.fill(QColor(0, 128, 128));
  // The diagonal runs from (3, 3) to (12, 12). It leaves all four corners in the fill colour and
  // passes through (5, 5), so the two pixels read back below are one of each kind.
  for (int I = 3; I < 13; ++I)
    Drawn.setPixel(I, I, qRgb(0, 0, 128));
  TBitmap Glyph(Drawn);
  Search.SetGlyph(Glyph);
  ASSERT_TRUE(Search.HasGlyph());
  // The picture is read back from the Qt button's own icon, so the check covers what Qt will draw.
  // Converting to ARGB32 gives a format with an alpha channel, whatever format the platform's
  // pixmap has.
  const QImage Shown = static_cast<QAbstractButton*>(Search.Handle())
                           ->icon()
                           .pixmap(16, 16)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(Shown.pixel(0, 15)), 0) << "the corner colour shows the button through";
  EXPECT_EQ(Shown.pixel(5, 5), qRgba(0, 0, 128, 255)) << "the picture's own pixels stay";
  // A default TBitmap is the empty picture. Setting it after a real one checks that the old icon
  // is removed, which the first HasGlyph check could not show.
  Search.SetGlyph(TBitmap());
  EXPECT_FALSE(Search.HasGlyph());
}

TEST_F(UiControls, MemoTextBreaksLinesWithCrLf) {
  auto& Form = Application().CreateForm<TForm>(u"Form244");
  Form.SetClientSize(320, 200);
  auto& Memo = Form.Create<TMemo>(u"Memo1");
  Memo.SetBounds(10, 10, 300, 180);
  Form.Dialog()->show();
  // An empty memo counts no lines at all, not one empty line.
  EXPECT_EQ(Memo.LineCount(), 0);
  // Pasted text keeps its lines whichever breaks it came with.
  QGuiApplication::clipboard()->setText(QStringLiteral("első\nmásodik\r\nharmadik\rnegyedik"));
  ClickOn(Memo);
  // The keys below go to whatever widget has the focus. Without this fatal check a missing focus
  // would hand keyClick a null widget.
  ASSERT_TRUE(HasFocusIn(Memo));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
  // The three breaks came in as LF, CRLF and a lone CR, and each reads back as CRLF. The CRLF pair
  // must count as one break, or an empty line would appear after the second word.
  EXPECT_EQ(Memo.Text(), u"első\r\nmásodik\r\nharmadik\r\nnegyedik");
  EXPECT_EQ(Memo.LineCount(), 4);
  // Lines are counted from 0, so index 2 is the third of the four, and it comes back without its
  // break.
  EXPECT_EQ(Memo.Line(2), u"harmadik");
  // Typed lines, the last one ended with Enter.
  Retype(Memo, u"a");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  TypeText(QStringLiteral("b"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  // Two Enters leave two breaks in the text. Cutting the text at its breaks would give three
  // parts, "a", "b" and an empty one, but the empty last part is not counted as a line.
  EXPECT_EQ(Memo.Text(), u"a\r\nb\r\n");
  EXPECT_EQ(Memo.LineCount(), 2) << "a break after the last line starts no line";
  Memo.Clear();
  Memo.AddLine(u"SZALL = 'Kft' And");
  Memo.AddLine(u"GYART = 'Ganz'");
  // AddLine puts the break between lines and not after the last: two calls on a cleared memo give
  // one CRLF. Typed text ended with Enter, as above, does keep its closing break.
  EXPECT_EQ(Memo.Text(), u"SZALL = 'Kft' And\r\nGYART = 'Ganz'");
  Form.Dialog()->hide();
}

// The limit of an edit holds what the user types; a longer text the
// program puts in stays whole, and the user may shorten it but not lengthen
// it until it is within the limit again.
TEST_F(UiControls, EditLimitsTypingButKeepsALongerTextWhole) {
  auto& Form = Application().CreateForm<TForm>(u"Form29");
  Form.SetClientSize(320, 80);
  auto& Edit = Form.Create<TEdit>(u"Edit1");
  Edit.SetBounds(10, 10, 300, 24);
  Edit.SetMaxLength(5);
  Form.Dialog()->show();
  Retype(Edit, u"abcdefgh");
  EXPECT_EQ(Edit.Text(), u"abcde") << "typing stops at the limit";
  // Nine characters go in against a limit of 5. Text set by code passes the limit unchanged, while
  // the typed text above was cut to five letters.
  Edit.SetText(u"Őrség Kft");
  EXPECT_EQ(Edit.Text(), u"Őrség Kft");
  // Lowering the limit while the text is already too long must leave the text alone. The limit
  // then goes back to 5, the value the steps below count with.
  Edit.SetMaxLength(3);
  EXPECT_EQ(Edit.Text(), u"Őrség Kft") << "a smaller limit cuts no text";
  Edit.SetMaxLength(5);
  struct Step {
    Qt::Key Key;  // Qt::Key_unknown: the letter x typed
    std::u16string_view Shown;
  };
  ClickOn(Edit);
  // The click puts the cursor wherever the mouse hits. End moves it behind the last character, so
  // that each Backspace takes one from the end and each x would be added there.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
  // The lengths run 9, 8, 8, 7, 6, 5, 4, 5, 5. An x is refused at 9 and at 8, accepted at 4, where
  // it fills the text to the limit of 5, and refused again at 5. The order matters, since each
  // step starts from the text the last one left.
  for (const Step& S : {Step{Qt::Key_unknown, u"Őrség Kft"}, Step{Qt::Key_Backspace, u"Őrség Kf"},
                        Step{Qt::Key_unknown, u"Őrség Kf"}, Step{Qt::Key_Backspace, u"Őrség K"},
                        Step{Qt::Key_Backspace, u"Őrség "}, Step{Qt::Key_Backspace, u"Őrség"},
                        Step{Qt::Key_Backspace, u"Őrsé"}, Step{Qt::Key_unknown, u"Őrséx"},
                        Step{Qt::Key_unknown, u"Őrséx"}}) {
    if (S.Key == Qt::Key_unknown)
      TypeText(QStringLiteral("x"));
    else
      QTest::keyClick(QApplication::focusWidget(), S.Key);
    EXPECT_EQ(Edit.Text(), S.Shown);
  }
  Form.Dialog()->hide();
}

TEST_F(UiControls, MainMenuFromTableCarriesHintsAndClicks) {
  auto& Form = Application().CreateForm<TForm>(u"Form1");
  Form.SetClientSize(600, 300);
  auto& Menu = Form.Create<TMainMenu>(u"MainMenu1");
  std::vector<std::string> Clicked;
  // One handler serves several rows: it writes down the name of the item that was clicked, so the
  // list shows both which items fired and in what order. It holds Clicked by reference, so Clicked
  // has to live as long as clicks can come.
  auto Record = [&](TComponent& S) { Clicked.push_back(Utf8(S.Name())); };
  // The first value of a row is its depth. A row hangs under the nearest row above it that is one
  // level higher: Felvtel1 at 2 goes under Motor1 at 1, and jraindexels1 at 1 goes back under the
  // first top menu. The empty braces at the end mean no handler.
  const TMenuRow Rows[] = {
      {0, u"Adatbziskarbantarts1", u"Adatbázis karbantartás", u"|Adatok karbantartása !", {}},
      {1, u"Motor1", u"Motor", u"", {}},
      {2, u"Felvtel1", u"Felvétel", u"|Motor adatok felvétele !", Record},
      {2, u"N1", u"-", u"", {}},
      {2, u"sszesadattrlse1", u"Összes adat törlése", u"", Record},
      {1, u"jraindexels1", u"Újraindexelés", u"", Record},
      {0, u"Vge1", u"Vége", u"|Program használatának befejezése !", {}},
      {1, u"Programvge1", u"Program vége", u"|Program használatának befejezése !", Record},
  };
  Menu.AddRows(Rows);
  ASSERT_EQ(Menu.Items().Count(), 2);
  // Motor1 holds Felvtel1, N1 and sszesadattrlse1. The separator counts as an item like the
  // others.
  EXPECT_EQ(Menu.Items().Item(0).Item(0).Count(), 3);
  TMenuItem* Add = Menu.Find(u"Felvtel1");
  ASSERT_NE(Add, nullptr);
  EXPECT_EQ(Add->Caption(), u"Felvétel");
  // A hint has two parts split by a bar. Here the part before the bar is empty, and what follows
  // it becomes the status tip, without the bar itself.
  EXPECT_EQ(Add->Action()->statusTip().toStdU16String(), u"Motor adatok felvétele !");
  EXPECT_TRUE(Menu.Find(u"N1")->Action()->isSeparator());
  Add->Click();
  Menu.Find(u"Programvge1")->Click();
  // A disabled item swallows its click. Its row does have the handler, so its absence from the
  // list below is due to SetEnabled alone.
  Menu.Find(u"sszesadattrlse1")->SetEnabled(false);
  Menu.Find(u"sszesadattrlse1")->Click();
  EXPECT_EQ(Clicked, (std::vector<std::string>{"Felvtel1", "Programvge1"}));
  EXPECT_GT(Form.Dialog()->height(), 300) << "the menu bar sits above the client area";
  // The bar's height is added to the dialog and not taken from the client area, so controls placed
  // by client coordinates keep their room.
  EXPECT_EQ(Form.ClientHeight(), 300);

  // Depth 2 with no row of depth 1 before it in the same table is refused. The items added by the
  // first call do not count as parents, although the menu already has some at that depth.
  const TMenuRow Orphan[] = {{2, u"X1", u"X", u"", {}}};
  EXPECT_THROW(Menu.AddRows(Orphan), EInvalidOperation);
}

TEST_F(UiControls, FormGrowsToShowItsWholeMainMenu) {
  auto& Form = Application().CreateForm<TForm>(u"Form1");
  Form.SetClientSize(200, 300);
  auto& Menu = Form.Create<TMainMenu>(u"MainMenu1");
  const TMenuRow Rows[] = {
      {0, u"Adatbziskarbantarts1", u"Adatbázis karbantartás", u"", {}},
      {0, u"Lekrdezsek1", u"Lekérdezések", u"", {}},
      {0, u"Archivls1", u"Archiválás", u"", {}},
      {0, u"Informci1", u"Információ", u"", {}},
      {0, u"Vge1", u"Vége", u"", {}},
  };
  Menu.AddRows(Rows);
  auto* Bar = Form.Dialog()->findChild<QMenuBar*>();
  ASSERT_NE(Bar, nullptr);
  // Qt moves the menus that do not fit behind an extension button. A bar at least as wide as its
  // size hint has room for them all.
  EXPECT_GE(Bar->width(), Bar->sizeHint().width()) << "menus hidden behind the chevron";
  EXPECT_GE(Form.ClientWidth(), Bar->sizeHint().width());
  // Making room for the bar may change the width alone; the client height stays at the 300 set
  // above.
  EXPECT_EQ(Form.ClientHeight(), 300);
  // An action that Qt has moved behind the extension button has an empty rectangle, so this names
  // the very menu that was hidden.
  for (QAction* Top : Bar->actions())
    EXPECT_FALSE(Bar->actionGeometry(Top).isEmpty()) << Top->text().toStdString();
  ExpectGoesQuiet();
}

TEST_F(UiControls, PopupMenuItemsTickThemselvesBeforeTheirClick) {
  auto& Form = Application().CreateForm<TForm>(u"Form111");
  auto& Grid = Form.Create<TStringGrid>(u"DBGrid1");
  auto& Popup = Form.Create<TPopupMenu>(u"PopupMenu1");
  Grid.SetPopupMenu(&Popup);
  TMenuItem& Column = Popup.Items().Add(u"NYSZAM1", u"Nyilvántartási szám");
  Column.SetAutoCheck(true);
  Column.SetChecked(true);
  // A "-" item, as the windows make theirs, is a bare separator: a style
  // draws a separator's text as a title, which would show a stray dash.
  TMenuItem& Separator = Popup.Items().Add(u"N1", u"-");
  TMenuItem& Plain = Popup.Items().Add(u"Mdosts1", u"Módosítás");
  Plain.SetChecked(true);
  std::vector<std::string> Seen;
  // The handler reads the tick during the click. It would report the old state if the tick were
  // changed after OnClick had run.
  Column.OnClick = [&](TComponent&) { Seen.push_back(Column.Checked() ? "shown" : "hidden"); };
  Plain.OnClick = [&](TComponent&) { Seen.push_back(Plain.Checked() ? "plain ticked" : "plain"); };
  int Popups = 0;
  Popup.OnPopup = [&](TComponent&) { ++Popups; };

  Column.Click();
  Column.Click();
  Plain.Click();
  // Column starts ticked, so its first click unticks it before the handler runs and the second
  // ticks it again. Plain has no auto-check, and its click leaves the tick as it was set.
  EXPECT_EQ(Seen, (std::vector<std::string>{"hidden", "shown", "plain ticked"}));

  QContextMenuEvent RightClick(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
  // sendEvent delivers the event at once, so OnPopup has run when it returns. The menu must open
  // without blocking, as the checks that follow run while it is still on the screen.
  QCoreApplication::sendEvent(Grid.Handle(), &RightClick);
  EXPECT_EQ(Popups, 1);
  ASSERT_NE(Popup.Items().Menu(), nullptr);
  EXPECT_TRUE(Popup.Items().Menu()->isVisible());
  EXPECT_TRUE(Separator.Action()->isSeparator());
  EXPECT_TRUE(Separator.Action()->text().isEmpty());
  // Row heights exist once the menu is laid out, so this comparison belongs before the close. A
  // separator drawn with a title would be about as high as the text item below it.
  EXPECT_LT(Popup.Items().Menu()->actionGeometry(Separator.Action()).height(),
            Popup.Items().Menu()->actionGeometry(Plain.Action()).height())
      << "the separator is laid out as a line of text";
  // An open pop-up takes mouse and keyboard input for itself, which would disturb whatever runs
  // next.
  Popup.Items().Menu()->close();
}

TEST_F(UiControls, ToolBarFromTableWithRightAlignedLastButton) {
  auto& Form = Application().CreateForm<TForm>(u"Form1");
  Form.SetClientSize(640, 200);
  auto& Tools = Form.Create<TToolBar>(u"ToolBar1");
  std::vector<std::string> Clicked;
  auto Record = [&](TComponent& S) { Clicked.push_back(Utf8(S.Name())); };
  // The hint is split at its bar: the first part becomes the tool tip, the second the status tip.
  // The true at the end of the last row puts that button at the right end; the row of empty braces
  // carries no name and no handler.
  const TToolButtonRow Rows[] = {
      {u"SpeedButton1", u"", u"Motor adatok felvétele|Motor adatok felvétele !", Record},
      {},
      {u"SpeedButton6", u"T", u"Motor típus törzs|Motor típus törzs karbantartása !", Record},
      {u"SpeedButton31", u"", u"Program vége|Program használatának befejezése !", Record, true},
  };
  Tools.AddButtons(Rows);
  TButton* Type = Tools.Button(u"SpeedButton6");
  TButton* Quit = Tools.Button(u"SpeedButton31");
  ASSERT_NE(Type, nullptr);
  ASSERT_NE(Quit, nullptr);
  // Asking for a name that is not in the table gives null and does not raise, so callers have to
  // check the result.
  EXPECT_EQ(Tools.Button(u"SpeedButton2"), nullptr);
  EXPECT_EQ(Type->Caption(), u"T");
  EXPECT_EQ(Type->Handle()->toolTip().toStdU16String(), u"Motor típus törzs");
  EXPECT_EQ(Type->Handle()->statusTip().toStdU16String(), u"Motor típus törzs karbantartása !");
  Type->Click();
  Quit->Click();
  EXPECT_EQ(Clicked, (std::vector<std::string>{"SpeedButton6", "SpeedButton31"}));

  Form.Dialog()->show();
  // Positions are settled by layout and resize events that come with showing the form. They have
  // to be handled before the places of the buttons are read.
  QCoreApplication::processEvents();
  EXPECT_EQ(Tools.Top(), 0);
  EXPECT_EQ(Tools.Width(), 640);
  // Half of the 640 client width is 320. Quit must start to the right of it and Type to the left,
  // so the flag in the last row moves its own button and not the others.
  EXPECT_GT(Quit->Left(), Form.ClientWidth() / 2) << "the last button stands at the right end";
  EXPECT_LT(Type->Left(), Form.ClientWidth() / 2);
  Form.Dialog()->hide();
}

TEST_F(UiControls, PageControlHidesOtherPagesFromTheTabOrder) {
  auto& Form = Application().CreateForm<TForm>(u"Form13");
  auto& Pages = Form.Create<TPageControl>(u"PageControl1");
  // A sheet is created through its page control, not through the form. The first one becomes the
  // active page without a call.
  auto& General = Pages.Create<TTabSheet>(u"TabSheet1");
  General.SetCaption(u"Általános adatok");
  auto& Other = Pages.Create<TTabSheet>(u"TabSheet2");
  Other.SetCaption(u"Mechanikai adatok");
  auto& Edit1 = General.Create<TEdit>(u"Edit1");
  auto& Edit2 = Other.Create<TEdit>(u"Edit2");
  auto& After = Form.Create<TEdit>(u"Edit3");
  int Changes = 0;
  Pages.OnChange = [&](TComponent&) { ++Changes; };

  EXPECT_EQ(Pages.PageCount(), 2);
  EXPECT_EQ(Pages.ActivePage(), &General);
  auto* Tabs = static_cast<QTabWidget*>(Pages.Handle());
  EXPECT_EQ(Tabs->tabText(1).toStdU16String(), u"Mechanikai adatok");

  // Edit2 comes right after Edit1 in order of creation, but its page is not shown, so the search
  // has to pass over it to Edit3 on the form itself.
  Form.SetActiveControl(&Edit1);
  Form.SelectNext(&Edit1);
  EXPECT_EQ(Form.ActiveControl(), &After) << "Edit2 lies on a hidden page";

  Pages.SetActivePageIndex(1);
  EXPECT_EQ(Changes, 0) << "turned by code";
  // Setting the index on the Qt widget goes past the page control's own setter, as a click on a
  // tab does, and so it counts as the user's change and fires OnChange.
  Tabs->setCurrentIndex(0);
  EXPECT_EQ(Changes, 1);
  Pages.SetActivePage(&Other);
  // Now the second page is in front. Edit1 can still be made the active control though its own
  // page is hidden, and the next control from there is Edit2, which can now be reached.
  Form.SetActiveControl(&Edit1);
  Form.SelectNext(&Edit1);
  EXPECT_EQ(Form.ActiveControl(), &Edit2);

  // A tab sheet needs a page control as its parent; a form is refused.
  EXPECT_THROW(Form.Create<TTabSheet>(u"TabSheet9"), EInvalidOperation);
}

// Ctrl+Tab and Ctrl+Shift+Tab turn the pages from whichever control of a
// page has the focus; a list box without a text of its own once took the
// key as a search letter, and the clerk stayed on the page.
TEST_F(UiControls, CtrlTabTurnsThePagesFromEveryKindOfControl) {
  auto& Form = Application().CreateForm<TForm>(u"Form13");
  auto& Pages = Form.Create<TPageControl>(u"PageControl1");
  // With three pages the two directions can be told apart: forward from page 0 ends on 1, backward
  // on 2. With two pages both would end on 1.
  auto& First = Pages.Create<TTabSheet>(u"TabSheet1");
  Pages.Create<TTabSheet>(u"TabSheet2").Create<TEdit>(u"Edit9");
  Pages.Create<TTabSheet>(u"TabSheet3");
  std::vector<TControl*> Controls{
      &First.Create<TEdit>(u"Edit1"),
      &First.Create<TMaskEdit>(u"MaskEdit1"),
      &First.Create<TComboBox>(u"ComboBox1"),
      &First.Create<TComboBox>(u"ComboBox2", TComboBoxStyle::csDropDownList),
      &First.Create<TMemo>(u"Memo1"),
      &First.Create<TCheckBox>(u"CheckBox1"),
      &First.Create<TButton>(u"Button1"),
  };
  // Index 3 is the drop-down list, and the cast is not checked at run time, so a control added
  // before it in the list means changing this index. The items give the box something to search
  // when it gets a key.
  static_cast<TComboBox*>(Controls[3])->SetItems({u"Egyen", u"Váltó"});
  int Top = 0;
  for (TControl* Control : Controls) {
    Control->SetBounds(8, Top += 30, 120, 24);
  }
  Form.Dialog()->show();
  // Qt gives the keyboard focus to widgets of the active window, so the window is made active
  // before the loop sets any focus.
  QApplication::setActiveWindow(Form.Dialog());
  for (TControl* Control : Controls) {
    SCOPED_TRACE(Utf8(Control->Name()));
    // The key press of the last pass left another page in front. The first page has to be shown
    // again before one of its controls can take the focus.
    Pages.SetActivePageIndex(0);
    Control->Handle()->setFocus();
    ASSERT_TRUE(HasFocusIn(*Control));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(Pages.ActivePageIndex(), 1);
    Pages.SetActivePageIndex(0);
    Control->Handle()->setFocus();
    // Qt reports Tab with Shift as Key_Backtab, so the backward key is that one with both
    // modifiers held.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Pages.ActivePageIndex(), 2) << "backwards from the first page to the last";
  }
  Form.Dialog()->hide();
}

TEST_F(UiControls, StringGridCellsAndFixedHeadings) {
  auto& Form = Application().CreateForm<TForm>(u"Form900");
  auto& Grid = Form.Create<TStringGrid>(u"StringGrid1");
  Grid.SetColCount(3);
  Grid.SetRowCount(3);
  // No fixed columns or rows: each cell can be edited until SetFixed(1, 1) below.
  Grid.SetFixed(0, 0);
  Grid.SetEditing(true);
  for (int R = 0; R < 3; ++R) {
    for (int C = 0; C < 3; ++C)
      Grid.SetCell(C, R, R == C ? u"1" : u"0");
  }
  // The cell lies outside the 3 × 3 grid. Writing there is ignored and reading it back gives an
  // empty text; neither raises.
  Grid.SetCell(5, 5, u"x");
  EXPECT_EQ(Grid.Cell(1, 1), u"1");
  EXPECT_EQ(Grid.Cell(2, 1), u"0");
  EXPECT_EQ(Grid.Cell(5, 5), u"");
  auto* Table = static_cast<QTableWidget*>(Grid.Handle());
  EXPECT_TRUE(Table->item(0, 0)->flags() & Qt::ItemIsEditable);
  Grid.SetFixed(1, 1);
  // The Qt table takes row before column, while Cell takes column before row. So this is the
  // heading row's third cell, and the next line checks the fixed column's third cell.
  EXPECT_FALSE(Table->item(0, 2)->flags() & Qt::ItemIsEditable);
  EXPECT_FALSE(Table->item(2, 0)->flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(Table->item(2, 2)->flags() & Qt::ItemIsEditable);
  EXPECT_EQ(Grid.Cell(0, 0), u"1") << "fixing keeps the text";
}

TEST_F(UiControls, CheckRadioAndComboEvents) {
  auto& Form = Application().CreateForm<TForm>(u"Form59");
  Form.SetClientSize(300, 240);
  Form.Dialog()->show();
  auto& Check = Form.Create<TCheckBox>(u"CheckBox1");
  Check.SetCaption(u"Hibás");
  Check.SetBounds(10, 10, 220, 24);
  int CheckClicks = 0;
  Check.OnClick = [&](TComponent&) { ++CheckClicks; };
  Check.SetChecked(true);
  // The first call changes the tick and fires OnClick even though code made the change; this one
  // changes nothing and stays silent. The mouse click then brings the count to 2.
  Check.SetChecked(true);
  // Without a position the click lands in the middle of the control, about 110 pixels in.
  QTest::mouseClick(Check.Handle(), Qt::LeftButton);
  EXPECT_EQ(CheckClicks, 2) << "a change fires, an unchanged tick does not";
  EXPECT_FALSE(Check.Checked()) << "a click beside the short caption ticks too";

  auto& Group = Form.Create<TGroupBox>(u"GroupBox1");
  auto& On = Group.Create<TRadioButton>(u"RadioButton1");
  auto& Off = Group.Create<TRadioButton>(u"RadioButton2");
  Off.SetChecked(true);
  // Both buttons have the same parent, the group box, so ticking one unticks the other.
  On.SetChecked(true);
  EXPECT_FALSE(Off.Checked());

  auto& Combo = Form.Create<TComboBox>(u"ComboBox1", TComboBoxStyle::csDropDownList);
  int ComboChanges = 0;
  Combo.OnChange = [&](TComponent&) { ++ComboChanges; };
  Combo.SetItems({u"<", u">", u"=", u"<=", u">=", u"<>"});
  // Filling the list selects nothing. A plain Qt drop-down list would take its first item at this
  // point.
  EXPECT_EQ(Combo.ItemIndex(), -1);
  Combo.SetItemIndex(5);
  EXPECT_EQ(Combo.Text(), u"<>");
  EXPECT_EQ(ComboChanges, 0) << "changed by code";
  // Up goes from index 5 to 4, which is ">=". A key is the user's change, so OnChange fires here,
  // although the SetItemIndex above did not fire it.
  QTest::keyClick(Combo.Handle(), Qt::Key_Up);
  EXPECT_EQ(Combo.Text(), u">=");
  EXPECT_EQ(ComboChanges, 1);
  PickFromList(static_cast<QComboBox*>(Combo.Handle()), 3);
  EXPECT_EQ(Combo.Text(), u"<=");
  EXPECT_EQ(Combo.ItemIndex(), 3);
  EXPECT_EQ(ComboChanges, 2);

  auto& Edit = Form.Create<TComboBox>(u"ComboBox2");
  Edit.SetItems({u"And", u"Or", u"Xor"});
  int Keys = 0;
  Edit.OnKeyPress = [&](TComponent&, char16_t&) { ++Keys; };
  ClickOn(Edit);
  ASSERT_TRUE(HasFocusIn(Edit));
  TypeText(QStringLiteral("Or"));
  EXPECT_EQ(Edit.Text(), u"Or");
  // Typed text that equals an item also selects that item: "Or" is at index 1.
  EXPECT_EQ(Edit.ItemIndex(), 1);
  EXPECT_EQ(Keys, 2) << "each key once, though the box and its editor both see it";
  // A small first letter typed over the completed item stays when the focus
  // moves on.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
  // After Home, Shift+Right selects just the first letter, so the typed "o" replaces the "O" and
  // the text becomes "or".
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right, Qt::ShiftModifier);
  TypeText(QStringLiteral("o"));
  ClickOn(Combo);
  EXPECT_EQ(Edit.Text(), u"or");
  // Items are matched by exact case: "or" is not "Or", so no item is selected once the focus has
  // left.
  EXPECT_EQ(Edit.ItemIndex(), -1);
  Form.Dialog()->hide();
}

}  // namespace
}  // namespace tvl::ui::test
