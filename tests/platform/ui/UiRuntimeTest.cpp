// The application, modal forms, the dispatcher, focus moves and hints.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/UiScript.h"
#include "tests/platform/ui/GuiTest.h"

namespace tvl::ui::test {
namespace {

// A form with one button, as the windows build theirs.
class ButtonForm : public TForm {
 public:
  // Button1 is a reference, so it must be bound in the initializer list. The base TForm is fully
  // constructed by then, which is what lets Create be called on it this early.
  explicit ButtonForm(std::u16string_view Name)
      : TForm(Name), Button1(Create<TButton>(u"Button1")) {
    SetCaption(u" Próba ablak:");
    Button1.SetCaption(u"Tárol");
    Button1.SetBounds(10, 10, 80, 25);
    // The handlers capture this and count into the form's own members, so they are valid only
    // while the form stays at its address. OnCreate is assigned inside the constructor, so it can
    // count only if it is fired after construction.
    OnCreate = [this](TComponent&) { ++Created; };
    // A test that assigns its own OnShow replaces this counter, and Shown then stays at 0 for that
    // form.
    OnShow = [this](TComponent&) { ++Shown; };
  }
  TButton& Button1;
  int Created = 0;
  int Shown = 0;
};

using UiRuntime = GuiTest;

TEST_F(UiRuntime, ButtonExceptionReachesHandlerWithButtonAsSenderAndLoopGoesOn) {
  auto& Form = Application().CreateForm<ButtonForm>(u"Form15");
  std::vector<std::string> Log;
  Application().OnException = [&](TComponent* Sender, const std::exception& E) {
    Log.push_back(Utf8(Sender->Name()) + "@" + Utf8(Sender->OwnerForm()->Name()) + ": " + E.what());
  };
  Form.Button1.OnClick = [](TComponent&) { throw std::runtime_error("Hibás az ár adat !!!"); };
  // The click and the close are two separate queued steps. The second can run only if the modal
  // loop survives the exception thrown in the first, so "still running" in the log is the proof of
  // that.
  Script.OnShowForm(u"Form15", [&](TForm& F) {
    Later([&] { QTest::mouseClick(Form.Button1.Handle(), Qt::LeftButton); });
    Later([&] {
      Log.push_back("still running");
      F.Close();
    });
  });
  // The form is closed without a modal result being set, and such a closing comes back as
  // mrCancel.
  EXPECT_EQ(Form.ShowModal(), mrCancel);
  EXPECT_EQ(Log,
            (std::vector<std::string>{"Button1@Form15: Hibás az ár adat !!!", "still running"}));
}

TEST_F(UiRuntime, SilentAbortShowsNothingAndOtherFailuresShowTheirMessage) {
  Application().SetTitle(u"Tervalin - V2.0.0.0");
  auto& Form = Application().CreateForm<ButtonForm>(u"Form1");
  Form.Button1.OnClick = [](TComponent&) { Abort(); };
  // The form is never shown in this test. The click goes straight to the button's widget, so the
  // failure handling is exercised without a modal loop around it.
  QTest::mouseClick(Form.Button1.Handle(), Qt::LeftButton);
  EXPECT_TRUE(Script.Boxes().empty());

  // Without a handler of its own the application shows the message itself.
  Form.Button1.OnClick = [](TComponent&) { throw std::runtime_error("Nincs ilyen állomány"); };
  // The answer must be queued before the click, because the message box opens and is answered
  // inside the click itself. When mouseClick returns, the box has already been recorded.
  Script.QueueAnswer(IDOK);
  QTest::mouseClick(Form.Button1.Handle(), Qt::LeftButton);
  // An ASSERT rather than an EXPECT, since the lines below index the first box and must not run on
  // an empty list.
  ASSERT_EQ(Script.Boxes().size(), 1u);
  EXPECT_EQ(Script.Boxes()[0].Text, u"Nincs ilyen állomány");
  EXPECT_EQ(Script.Boxes()[0].Caption, u"Tervalin - V2.0.0.0");
  EXPECT_EQ(Script.Boxes()[0].Flags, MB_OK);
}

TEST_F(UiRuntime, HandlerCalledFromHandlerPassesItsFailureToTheCaller) {
  auto& Form = Application().CreateForm<ButtonForm>(u"Form1");
  auto& Check = Form.Create<TCheckBox>(u"CheckBox1");
  // Only the inner handler throws, so whatever name the log shows as sender tells which event the
  // failure was caught at.
  Check.OnClick = [](TComponent&) { throw std::runtime_error("inner"); };
  std::vector<std::string> Log;
  Application().OnException = [&](TComponent* Sender, const std::exception& E) {
    Log.push_back(Utf8(Sender->Name()) + ": " + E.what());
  };
  Form.Button1.OnClick = [&](TComponent&) {
    // SetChecked fires the check box's OnClick before it returns, and the exception passes through
    // SetChecked into this handler. The push after it is therefore skipped, and the failure is
    // reported once, with the outermost event's control, Button1, as its sender.
    Check.SetChecked(true);
    Log.push_back("not reached");
  };
  QTest::mouseClick(Form.Button1.Handle(), Qt::LeftButton);
  EXPECT_EQ(Log, (std::vector<std::string>{"Button1: inner"}));
}

TEST_F(UiRuntime, ModalFormOpenedFromHandlerClosesByQueuedActionAndOuterHandlerResumes) {
  auto& Outer = Application().CreateForm<ButtonForm>(u"Form1");
  auto& Inner = Application().CreateForm<ButtonForm>(u"Form3");
  std::vector<std::string> Log;
  Outer.Button1.OnClick = [&](TComponent&) {
    Log.push_back("open");
    // This call runs a second modal loop inside the click handler of the outer form. The handler
    // stays suspended here until Inner closes, which is why "inner shown" lands in the log between
    // "open" and "back with 1".
    TModalResult Result = Inner.ShowModal();
    Log.push_back("back with " + std::to_string(Result));
    // Nothing else closes the outer form, so without this call the ShowModal at the end of the
    // test would not return by itself.
    Outer.Close();
  };
  Script.OnShowForm(u"Form1", [&](TForm&) {
    Later([&] { QTest::mouseClick(Outer.Button1.Handle(), Qt::LeftButton); });
  });
  Script.OnShowForm(u"Form3", [&](TForm& F) {
    Log.push_back("inner shown");
    // Setting a result from within the show action is enough to end Inner's loop. The value mrOk
    // is 1, the number the outer handler logs.
    F.SetModalResult(mrOk);
  });
  Outer.ShowModal();
  EXPECT_EQ(Log, (std::vector<std::string>{"open", "inner shown", "back with 1"}));
  EXPECT_EQ(Inner.Shown, 1);
  EXPECT_FALSE(Inner.Showing());
}

TEST_F(UiRuntime, ShowingAndActiveFollowTheModalStack) {
  auto& A = Application().CreateForm<ButtonForm>(u"FormA");
  auto& B = Application().CreateForm<ButtonForm>(u"FormB");
  auto& C = Application().CreateForm<ButtonForm>(u"FormC");
  // Showing and active of A, B and C, one letter each ('-' not showing).
  auto State = [&] {
    std::string S;
    // The casts give the braced list a single element type, which a range-for over it needs.
    // Active is tested before Showing because an active form shows as well, and the other order
    // would never yield 'A'.
    for (TForm* F : {static_cast<TForm*>(&A), static_cast<TForm*>(&B), static_cast<TForm*>(&C)})
      S += F->Active() ? 'A' : F->Showing() ? 'S' : '-';
    return S;
  };
  std::vector<std::string> States;
  Script.OnShowForm(u"FormA", [&](TForm& F) {
    States.push_back(State());
    // ShowModal blocks until B is closed, so the state pushed before it is taken with A on top and
    // the one after it with A on top again. B does the same with C.
    B.ShowModal();
    States.push_back(State());
    F.Close();
  });
  Script.OnShowForm(u"FormB", [&](TForm& F) {
    States.push_back(State());
    C.ShowModal();
    States.push_back(State());
    F.Close();
  });
  Script.OnShowForm(u"FormC", [&](TForm& F) {
    States.push_back(State());
    EXPECT_EQ(Application().ActiveForm(), &C);
    F.Close();
  });
  States.push_back(State());
  A.ShowModal();
  States.push_back(State());
  // Read as a stack that grows and unwinds: nothing shown, A alone, B over A, C over both, then
  // the same states backwards. In "SSA" only C is active while A and B still show beneath it.
  EXPECT_EQ(States, (std::vector<std::string>{"---", "A--", "SA-", "SSA", "SA-", "A--", "---"}));
}

TEST_F(UiRuntime, FormsAreCreatedOnceRegisteredByNameAndShownAgain) {
  auto& Main = Application().CreateForm<ButtonForm>(u"Form1");
  auto& Other = Application().CreateForm<ButtonForm>(u"Form74");
  // Form1 was created first and counts as the main form; creating Form74 afterwards does not
  // change that.
  EXPECT_EQ(Application().MainForm(), &Main);
  EXPECT_EQ(Application().FindForm(u"Form74"), &Other);
  EXPECT_EQ(Application().FindForm(u"Form99"), nullptr);
  EXPECT_EQ(Other.Created, 1);

  // A form that shows cannot be made modal again.
  Script.OnShowForm(u"Form1", [&](TForm& F) {
    // The refused call must leave the running modal state intact, because the Close that follows
    // still has to end the first ShowModal.
    EXPECT_THROW(F.ShowModal(), EInvalidOperation);
    F.Close();
  });
  Main.ShowModal();
  // The references Main and Other dangle from here on. The checks below only look the forms up
  // through the application and do not touch the objects.
  Application().DestroyForms();
  EXPECT_EQ(Application().FindForm(u"Form74"), nullptr);
  EXPECT_EQ(Application().MainForm(), nullptr);
}

TEST_F(UiRuntime, OnShowRunsAtEveryShowingAndOnCloseMayRefuse) {
  auto& Form = Application().CreateForm<ButtonForm>(u"Form1");
  int Refusals = 1;
  Form.OnClose = [&](TComponent&, TCloseAction& Action) {
    // The counter drops on each closing, refused or not. The first closing tests 1 > 0, refuses
    // and leaves 0; the second tests 0 > 0, lets the form close and leaves -1.
    if (Refusals-- > 0) Action = TCloseAction::caNone;
  };
  Script.OnShowForm(u"Form1", [&](TForm& F) {
    F.Dialog()->close();  // the close box: refused once
    Later([&] {
      EXPECT_TRUE(F.Showing());
      F.Dialog()->close();
    });
  });
  EXPECT_EQ(Form.ShowModal(), mrCancel);
  // A value of -1 means OnClose ran exactly twice, once for each close(). A third call would leave
  // -2.
  EXPECT_EQ(Refusals, -1);

  // The quit question's No: a silent abort in OnClose keeps the form open.
  int Asked = 0;
  Form.OnClose = [&](TComponent&, TCloseAction&) {
    // Only the first question aborts. Unlike the handler above, this one leaves Action alone, so
    // the refusal comes from the exception.
    if (++Asked == 1) Abort();
  };
  Script.OnShowForm(u"Form1", [&](TForm& F) {
    F.Dialog()->close();
    // A closing by modal result also goes through OnClose. It is the second time the handler is
    // asked, so it passes, and Asked ends at 2.
    Later([&] { F.SetModalResult(mrOk); });
  });
  EXPECT_EQ(Form.ShowModal(), mrOk);
  EXPECT_EQ(Asked, 2);
  // Two ShowModal calls give two OnShow events. A refused closing does not fire OnShow again,
  // though the form goes on showing after it.
  EXPECT_EQ(Form.Shown, 2);
  EXPECT_TRUE(Script.Boxes().empty());
}

TEST_F(UiRuntime, ModalFormWithNothingQueuedFailsInsteadOfHanging) {
  auto& Form = Application().CreateForm<ButtonForm>(u"Form1");
  TModalResult Result = mrNone;
  // The macro swallows the expected failure, so this test passes only if ShowModal reports exactly
  // one non-fatal failure containing that text. Result starts as mrNone, so mrCancel afterwards
  // shows that the call returned with a value of its own.
  EXPECT_NONFATAL_FAILURE(Result = Form.ShowModal(), "Form1 shown with no action queued");
  EXPECT_EQ(Result, mrCancel);
}

TEST_F(UiRuntime, TerminateEndsEveryModalLoop) {
  auto& A = Application().CreateForm<ButtonForm>(u"FormA");
  auto& B = Application().CreateForm<ButtonForm>(u"FormB");
  TModalResult Inner = mrNone;
  // Inner is assigned only once B's loop has returned. Neither form is closed by the test, so a
  // single Terminate, called two loops deep, has to end both.
  Script.OnShowForm(u"FormA", [&](TForm&) { Inner = B.ShowModal(); });
  Script.OnShowForm(u"FormB", [&](TForm&) { Application().Terminate(); });
  EXPECT_EQ(A.ShowModal(), mrCancel);
  EXPECT_EQ(Inner, mrCancel);
  EXPECT_TRUE(Application().Terminated());
}

TEST_F(UiRuntime, MainFormRunsTheLoopUntilItsCloseIsAnsweredYes) {
  Application().SetTitle(u"Tervalin - V2.0.0.0");
  auto& Main = Application().CreateForm<ButtonForm>(u"Form1");
  // This form is created but not shown, so the state check below can tell that running the
  // application shows the main form alone.
  auto& Other = Application().CreateForm<ButtonForm>(u"Form3");
  // A failure while the main form first shows is reported; the form shows.
  Main.OnShow = [](TComponent&) { throw std::runtime_error("Table does not exist"); };
  Main.OnClose = [](TComponent&, TCloseAction&) {
    if (Application().MessageBox(u"Biztosan befejezi a program használatát ?", u"Figyelem:",
                                 MB_YESNO) != IDYES) {
      Abort();
    }
  };
  // Answers are used in the order in which the boxes open: IDOK for the failure raised in OnShow,
  // IDNO for the first closing, IDYES for the second.
  Script.QueueAnswer(IDOK);
  Script.QueueAnswer(IDNO);
  Script.QueueAnswer(IDYES);
  std::vector<std::string> States;
  Script.OnShowForm(u"Form1", [&](TForm& F) {
    States.push_back(F.Showing() && F.Active() && !Other.Showing() ? "main active" : "?");
    F.Dialog()->close();  // No: keeps running
    Later([&] {
      States.push_back(F.Showing() ? "still shown" : "closed");
      F.Dialog()->close();  // Yes: ends the run
    });
  });
  Application().Run();
  EXPECT_TRUE(Application().Terminated());
  EXPECT_FALSE(Main.Showing());
  EXPECT_EQ(States, (std::vector<std::string>{"main active", "still shown"}));
  // One box for the failure and one for each of the two questions. The failure carries the
  // application's title as its caption, while the question keeps the caption it was given.
  ASSERT_EQ(Script.Boxes().size(), 3u);
  EXPECT_EQ(Script.Boxes()[0].Text, u"Table does not exist");
  EXPECT_EQ(Script.Boxes()[0].Caption, u"Tervalin - V2.0.0.0");
  EXPECT_EQ(Script.Boxes()[2].Caption, u"Figyelem:");
}

TEST_F(UiRuntime, FocusTakenByTheMouseFiresExitAndEnter) {
  auto& Form = Application().CreateForm<TForm>(u"Form30");
  auto& Edit1 = Form.Create<TEdit>(u"Edit1");
  Edit1.SetBounds(10, 10, 100, 22);
  auto& Edit2 = Form.Create<TEdit>(u"Edit2");
  Edit2.SetBounds(10, 40, 100, 22);
  std::vector<std::string> Log;
  // The handlers take the name from S, not from C. They capture by reference and outlive the loop,
  // so using C in them would leave a dangling reference.
  for (TControl* C : {static_cast<TControl*>(&Edit1), static_cast<TControl*>(&Edit2)}) {
    C->OnEnter = [&](TComponent& S) { Log.push_back("enter " + Utf8(S.Name())); };
    C->OnExit = [&](TComponent& S) { Log.push_back("exit " + Utf8(S.Name())); };
  }
  Script.OnShowForm(u"Form30", [&](TForm& F) {
    // Edit1 receives the focus as the window becomes active, which gives the log its first "enter
    // Edit1" before the click moves the focus on.
    QApplication::setActiveWindow(F.Dialog());
    Later([&] {
      QTest::mouseClick(Edit2.Handle(), Qt::LeftButton);
      Later([&] { F.Close(); });
    });
  });
  Form.ShowModal();
  EXPECT_EQ(Form.ActiveControl(), &Edit2);
  // The click fires the exit of the old control before the enter of the new one. Closing the form
  // adds no "exit Edit2".
  EXPECT_EQ(Log, (std::vector<std::string>{"enter Edit1", "exit Edit1", "enter Edit2"}));
}

// A window that gives the focus to its first field as it shows: that field
// is entered once each time, and the control the clerk left at the last
// closing is not left again at the next showing.
TEST_F(UiRuntime, FocusGivenOnShowEntersItsControlOnce) {
  auto& Form = Application().CreateForm<TForm>(u"Form31");
  auto& Button = Form.Create<TButton>(u"BitBtn2");
  Button.SetBounds(10, 10, 80, 24);
  auto& Edit1 = Form.Create<TEdit>(u"Edit1");
  Edit1.SetBounds(10, 40, 100, 22);
  auto& Edit2 = Form.Create<TEdit>(u"Edit2");
  Edit2.SetBounds(10, 70, 100, 22);
  std::vector<std::string> Log;
  for (TControl* C : std::initializer_list<TControl*>{&Button, &Edit1, &Edit2}) {
    C->OnEnter = [&](TComponent& S) { Log.push_back("enter " + Utf8(S.Name())); };
    C->OnExit = [&](TComponent& S) { Log.push_back("exit " + Utf8(S.Name())); };
  }
  // The button is created first and would come first in the tab order, so the focus lands in Edit1
  // only because this handler puts it there.
  Form.OnShow = [&](TComponent&) { Edit1.SetFocus(); };
  // Shown, the clerk clicks into the other field and closes the window.
  for (int showing = 0; showing < 2; ++showing) {
    // The action is registered anew for each pass, since each ShowModal needs one queued.
    Script.OnShowForm(u"Form31", [&](TForm& F) {
      QApplication::setActiveWindow(F.Dialog());
      Later([&] {
        // This marker separates the focus events of the showing itself from those of the click
        // that follows.
        Log.push_back("shown");
        QTest::mouseClick(Edit2.Handle(), Qt::LeftButton);
        Later([&] { F.Close(); });
      });
    });
    Form.ShowModal();
  }
  // One showing gives these four entries, so two showings must give exactly eight. A late exit of
  // Edit2, where the focus was at the first closing, would appear as a fifth entry ahead of the
  // second "enter Edit1".
  const std::vector<std::string> once = {"enter Edit1", "shown", "exit Edit1", "enter Edit2"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(Log, twice);
}

TEST_F(UiRuntime, TabKeyFollowsTheFormsTabOrder) {
  auto& Form = Application().CreateForm<TForm>(u"Form33");
  auto& Edit1 = Form.Create<TEdit>(u"Edit1");
  auto& Edit2 = Form.Create<TEdit>(u"Edit2");
  auto& Edit3 = Form.Create<TEdit>(u"Edit3");
  // Position 1 moves Edit3 in front of Edit2, so the order becomes Edit1, Edit3, Edit2 and differs
  // from the order of creation.
  Edit3.SetTabOrder(1);
  std::vector<std::string> Log;
  Edit3.OnEnter = [&](TComponent&) { Log.push_back("enter Edit3"); };
  Script.OnShowForm(u"Form33", [&](TForm& F) {
    QApplication::setActiveWindow(F.Dialog());
    Later([&] {
      // Tab goes from Edit1 to Edit3 and from there to Edit2; Shift+Tab then leads back to Edit3.
      // Only Edit3 has an OnEnter, so it is logged twice, each time just before the name of the
      // active control.
      QTest::keyClick(Edit1.Handle(), Qt::Key_Tab);
      Log.push_back(Utf8(F.ActiveControl()->Name()));
      QTest::keyClick(Edit3.Handle(), Qt::Key_Tab);
      Log.push_back(Utf8(F.ActiveControl()->Name()));
      QTest::keyClick(Edit2.Handle(), Qt::Key_Tab, Qt::ShiftModifier);
      Log.push_back(Utf8(F.ActiveControl()->Name()));
      F.Close();
    });
  });
  EXPECT_FALSE(Form.Visible());
  Form.ShowModal();
  EXPECT_EQ(Log,
            (std::vector<std::string>{"enter Edit3", "Edit3", "Edit2", "enter Edit3", "Edit3"}));
}

TEST_F(UiRuntime, EnterFiresExitOfTheControlLeftThenEnterOfTheNext) {
  auto& Form = Application().CreateForm<TForm>(u"Form13");
  auto& Edit1 = Form.Create<TEdit>(u"Edit1");
  // The label and the invisible Edit9 stand between the two edits on purpose: SelectNext has to
  // pass over both to get from Edit1 to Edit2.
  Form.Create<TLabel>(u"Label1");
  auto& Hidden = Form.Create<TEdit>(u"Edit9");
  Hidden.SetVisible(false);
  auto& Edit2 = Form.Create<TEdit>(u"Edit2");
  auto& Check = Form.Create<TCheckBox>(u"CheckBox1");
  std::vector<std::string> Log;
  for (TControl* C : std::initializer_list<TControl*>{&Edit1, &Edit2, &Check}) {
    C->OnEnter = [&](TComponent& S) { Log.push_back("enter " + Utf8(S.Name())); };
    C->OnExit = [&](TComponent& S) { Log.push_back("exit " + Utf8(S.Name())); };
  }
  auto EnterMoves = [&](TComponent& S, char16_t& Key) {
    if (Key == 13) {
      // The downcast holds because this handler is assigned to edits only.
      Form.SelectNext(static_cast<TControl*>(&S));
      // Key is passed by reference, and setting it to 0 marks the keystroke as used up.
      Key = 0;
    }
  };
  Edit1.OnKeyPress = EnterMoves;
  Edit2.OnKeyPress = EnterMoves;
  Check.OnKeyPress = [&](TComponent&, char16_t& Key) {
    // The check box keeps the focus on Enter and toggles instead. SetChecked fires OnClick, so two
    // key presses log "ticked" and then "unticked".
    if (Key == 13) Check.SetChecked(!Check.Checked());
  };
  Check.OnClick = [&](TComponent&) { Log.push_back(Check.Checked() ? "ticked" : "unticked"); };

  // The form is not shown here. Making Edit1 active this way logs no "enter Edit1", so the
  // expected list starts with its exit.
  Form.SetActiveControl(&Edit1);
  QTest::keyClick(Edit1.Handle(), Qt::Key_Return);
  EXPECT_EQ(Form.ActiveControl(), &Edit2);
  QTest::keyClick(Edit2.Handle(), Qt::Key_Return);
  EXPECT_EQ(Form.ActiveControl(), &Check);
  QTest::keyClick(Check.Handle(), Qt::Key_Return);
  QTest::keyClick(Check.Handle(), Qt::Key_Return);
  EXPECT_EQ(Log, (std::vector<std::string>{"exit Edit1", "enter Edit2", "exit Edit2",
                                           "enter CheckBox1", "ticked", "unticked"}));
}

TEST_F(UiRuntime, ExitEventThatFailsKeepsTheFocus) {
  auto& Form = Application().CreateForm<TForm>(u"Form53");
  auto& Edit1 = Form.Create<TEdit>(u"Edit14");
  auto& Edit2 = Form.Create<TEdit>(u"Edit15");
  std::vector<std::string> Log;
  Application().OnException = [&](TComponent* Sender, const std::exception& E) {
    Log.push_back(Utf8(Sender->Name()) + ": " + E.what());
  };
  Edit1.OnExit = [](TComponent&) { throw std::runtime_error("'x' is not a valid integer value"); };
  Edit2.OnEnter = [&](TComponent&) { Log.push_back("entered"); };
  Edit1.OnKeyPress = [&](TComponent& S, char16_t& Key) {
    // SelectNext runs the exit event of Edit1 first. When that throws, the exception leaves
    // through this handler, the focus does not move and Edit2's OnEnter is not reached, so the log
    // holds the failure alone, with Edit14 as its sender.
    if (Key == 13) Form.SelectNext(static_cast<TControl*>(&S));
  };
  Form.SetActiveControl(&Edit1);
  QTest::keyClick(Edit1.Handle(), Qt::Key_Return);
  EXPECT_EQ(Form.ActiveControl(), &Edit1);
  EXPECT_EQ(Log, (std::vector<std::string>{"Edit14: 'x' is not a valid integer value"}));
}

TEST_F(UiRuntime, LongHintFromModalFormReachesTheMainStatusPanel) {
  auto& Main = Application().CreateForm<TForm>(u"Form1");
  auto& Bar = Main.Create<TStatusBar>(u"StatusBar1");
  // The first entry gives only a width and leaves the alignment at its default. Panel 0 is the one
  // the hint is expected in.
  const TStatusPanel Panels[] = {{500}, {280, TAlignment::taCenter}, {50, TAlignment::taCenter}};
  Bar.SetPanels(Panels);
  Bar.SetAutoHint(true);
  auto& Dialog = Application().CreateForm<ButtonForm>(u"Form29");
  // The bar separates the two halves of a hint: the part before it becomes the tool tip, the part
  // after it the long text for the status panel.
  Dialog.Button1.SetHint(u"Befejezés|Befejezés !");

  std::u16string Seen;
  Script.OnShowForm(u"Form29", [&](TForm& F) {
    // The enter and leave events are made by hand and sent directly, so the test does not depend
    // on where the real pointer is.
    QEnterEvent Enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(Dialog.Button1.Handle(), &Enter);
    // The text must be read between the two events, because leaving the button empties the panel
    // again.
    Seen = Bar.PanelText(0);
    QEvent Leave(QEvent::Leave);
    QCoreApplication::sendEvent(Dialog.Button1.Handle(), &Leave);
    F.Close();
  });
  Dialog.ShowModal();
  EXPECT_EQ(Seen, u"Befejezés !");
  EXPECT_EQ(Bar.PanelText(0), u"");
  EXPECT_EQ(Dialog.Button1.Handle()->toolTip().toStdU16String(), u"Befejezés");

  // Switching hints off on the form reaches the button on it, but takes away only the tool tip.
  // The long text stays in the status tip.
  Dialog.SetShowHint(false);
  EXPECT_TRUE(Dialog.Button1.Handle()->toolTip().isEmpty());
  EXPECT_EQ(Dialog.Button1.Handle()->statusTip().toStdU16String(), u"Befejezés !");
}

TEST_F(UiRuntime, TimerEventsRunThroughTheDispatcher) {
  auto& Form = Application().CreateForm<TForm>(u"Form1");
  auto& Timer = Form.Create<TTimer>(u"Timer1");
  Timer.SetInterval(1);
  std::vector<std::string> Log;
  Application().OnException = [&](TComponent* Sender, const std::exception& E) {
    Log.push_back(Utf8(Sender->Name()) + ": " + E.what());
    // Switching the timer off at the first failure keeps the log at one entry, however long the
    // wait below still processes events.
    Timer.SetEnabled(false);
  };
  Timer.OnTimer = [](TComponent&) { throw std::runtime_error("tick"); };
  // qWait processes events, which lets the timer fire without a modal loop. The loop stops at the
  // first entry and gives up after 500 rounds of 5 ms, about 2.5 seconds.
  for (int I = 0; I < 500 && Log.empty(); ++I)
    QTest::qWait(5);
  EXPECT_EQ(Log, (std::vector<std::string>{"Timer1: tick"}));
}

TEST_F(UiRuntime, HourglassCursorGoesBackToTheDefault) {
  Screen().SetCursor(TCursor::crHourGlass);
  // An ASSERT, because the next line dereferences this pointer.
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Qt keeps override cursors on a stack. Asking for the hourglass twice must not leave a second
  // entry behind, or the single return to the default would still leave an override in place.
  Screen().SetCursor(TCursor::crHourGlass);
  Screen().SetCursor(TCursor::crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(Screen().Cursor(), TCursor::crDefault);
}

TEST_F(UiRuntime, FormIsSavedAsScreenshot) {
  auto& Form = Application().CreateForm<TForm>(u"UiRuntimeForm");
  Form.SetCaption(u" Szállító adatok felvétele:");
  Form.SetClientSize(420, 160);
  Form.SetColor(clCream);
  auto& Label = Form.Create<TLabel>(u"Label1");
  Label.SetCaption(u"Árvíztűrő tükörfúrógép ŐŰőű");
  Label.SetBounds(10, 10, 300, 20);
  auto& Edit = Form.Create<TEdit>(u"Edit1");
  Edit.SetBounds(10, 40, 200, 22);
  auto& Button = Form.Create<TButton>(u"BitBtn1");
  Button.SetCaption(u"Befejezés");
  Button.SetBounds(10, 80, 100, 28);
  auto& Bar = Form.Create<TStatusBar>(u"StatusBar1");
  const TStatusPanel Panels[] = {{200}, {100}};
  Bar.SetPanels(Panels);
  Bar.SetPanelText(0, u"Készen áll");
  // The dialog is shown directly instead of by ShowModal, so the test keeps control and can type
  // and take the picture without queued steps.
  Form.Dialog()->show();
  Retype(Edit, u"Győr");
  EXPECT_EQ(Edit.Text(), u"Győr");

  ASSERT_TRUE(SaveScreenshot(Form, "platform", "UiRuntimeForm"));
  QFileInfo File(QString(TDB_SCREENSHOT_DIR) + "/platform/UiRuntimeForm.png");
  EXPECT_TRUE(File.exists());
  EXPECT_GT(File.size(), 0);
  // The bar was given no bounds of its own, so its bottom edge meets the client height only if the
  // form placed it there.
  EXPECT_EQ(Bar.Top() + Bar.Height(), Form.ClientHeight()) << "status bar docked at the bottom";
}

}  // namespace
}  // namespace tvl::ui::test
