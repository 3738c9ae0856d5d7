/*
 * Runs forms as Qt dialogs with their own rules for focus, closing and modal showing, and holds
 * the application that lists, runs and ends them. ShowModal puts the form on the stack FShown,
 * whose last entry is the active form, and spins a local event loop until a modal result passes
 * OnClose. Terminate quits these loops and the main one. Focus changes by Tab, by code or by the
 * window system all end in MoveFocus, which runs the exit handler before the change and the enter
 * handler after it.
 */
#include "platform/ui/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QPixmap>
#include <QPrinter>
#include <QScreen>
#include <QStatusTipEvent>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <cstdio>

#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/UiScript.h"

namespace tvl::ui {

using detail::Q;
using detail::U;

namespace {

// Runs Work of the form reached from Qt code: from the event loop the form's
// own dispatching applies; within a handler a failure must not unwind
// through Qt.
template <class F>
void FromQt(TComponent* Sender, F&& Work) {
  if (detail::DispatchDepth() == 0) {
    Work();
  } else {
    detail::RunSlot(Sender, Work);
  }
}

}  // namespace

// The form's window: closing by the window system goes through the form's
// close rules, and Enter and Escape do not press or cancel anything by
// themselves (the controls' key events decide).
class FormDialog : public QDialog {
 public:
  explicit FormDialog(TForm* AForm) : FForm(AForm) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
  }
  // QDialog's own reject would hide the window without asking OnClose.
  void reject() override { FForm->CloseFromWindow(); }

 protected:
  void closeEvent(QCloseEvent* Event) override {
    // Refused each time: Close, or the end of ShowModal, hides the window. Qt hiding it as well
    // would overrule an OnClose that says no.
    Event->ignore();
    FForm->CloseFromWindow();
  }
  void keyPressEvent(QKeyEvent* Event) override {
    if (Event->key() == Qt::Key_Escape || Event->key() == Qt::Key_Return ||
        Event->key() == Qt::Key_Enter) {
      return;
    }
    QDialog::keyPressEvent(Event);
  }
  // Tab and Shift+Tab follow the form's tab order and fire its focus events.
  bool focusNextPrevChild(bool Next) override {
    FromQt(FForm, [&] { FForm->SelectNext(FForm->ActiveControl(), Next, true); });
    // Reports the move as done even when no control took the focus, so Qt does not look for one
    // itself.
    return true;
  }
  void resizeEvent(QResizeEvent* Event) override {
    QDialog::resizeEvent(Event);
    FForm->LayoutFrame();
  }

 private:
  TForm* FForm;
};

// Lives on the stack of ShowModal; through FLoop, SetModalResult and Terminate can end it.
struct TForm::Loop {
  QEventLoop EventLoop;
};

namespace {

// Routes the status tips of every window to the application's hint (Qt keeps
// them inside one window) and the window system's focus changes to the forms.
class Router : public QObject {
 public:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::StatusTip) {
      Application().SetHint(U(static_cast<QStatusTipEvent*>(Event)->tip()));
      // Stops the tip here, so it does not also travel up to a status bar of the window.
      return true;
    }
    return QObject::eventFilter(Watched, Event);
  }
};

}  // namespace

// ---------------------------------------------------------------------------

TForm::TForm(std::u16string_view AName) : TControl(nullptr, AName, new FormDialog(this)) {
  FClient = new QWidget(Handle());
  WatchWidget(FClient);
  Dialog()->setModal(true);
  SetClientSize(300, 200);
  Application().RegisterForm(*this);
}

TForm::~TForm() {
  // Tearing the widgets down moves pages and focus; no handler hears of it.
  FDestroying = true;
  // Off the lists first, so FindForm and ActiveForm no longer return a form that is being taken
  // apart.
  Application().UnregisterForm(*this);
  // Emptied here and not left to the base class, so the components go while the form is still a
  // whole TForm.
  while (!FOwned.empty())
    FOwned.pop_back();
  FActiveControl = nullptr;
}

QDialog* TForm::Dialog() const {
  // The cast holds because the constructor made the widget as a FormDialog.
  return static_cast<QDialog*>(Handle());
}

QWidget* TForm::ClientWidget() const {
  return FClient;
}

std::u16string TForm::Caption() const {
  return U(Dialog()->windowTitle());
}

void TForm::SetCaption(std::u16string_view Value) {
  Dialog()->setWindowTitle(Q(Value));
}

void TForm::SetClientSize(int AWidth, int AHeight) {
  FClientWidth = AWidth;
  FClientHeight = AHeight;
  int MenuHeight = FMenuBar != nullptr ? FMenuBar->sizeHint().height() : 0;
  // The menu bar comes on top of the client height: 200 with a bar of 22 makes a window 222 high.
  Dialog()->setFixedSize(AWidth, AHeight + MenuHeight);
  // A hidden window gets its resize event only when shown, so the frame is laid out here too.
  LayoutFrame();
}

int TForm::ClientWidth() const {
  return FClientWidth;
}
int TForm::ClientHeight() const {
  return FClientHeight;
}

void TForm::LayoutFrame() {
  // The window exists before its client widget; a resize in between has nothing to lay out.
  if (FClient == nullptr) return;
  int MenuHeight = 0;
  if (FMenuBar != nullptr) {
    MenuHeight = FMenuBar->sizeHint().height();
    FMenuBar->setGeometry(0, 0, Dialog()->width(), MenuHeight);
  }
  FClient->setGeometry(0, MenuHeight, Dialog()->width(), Dialog()->height() - MenuHeight);
  AlignControls();
}

bool TForm::Showing() const {
  const auto& Shown = Application().ShownForms();
  return std::find(Shown.begin(), Shown.end(), this) != Shown.end();
}

bool TForm::Active() const {
  return Application().ActiveForm() == this;
}

void TForm::ShowOnStack(bool Modal) {
  QDialog* Window = Dialog();
  Window->setWindowModality(Modal ? Qt::ApplicationModal : Qt::NonModal);
  if (QScreen* Screen = QGuiApplication::primaryScreen()) {
    QRect Area = Screen->availableGeometry();
    Window->move(Area.center() - QPoint(Window->width() / 2, Window->height() / 2));
  }
  // On the stack before show(), so Showing() and ActiveForm() already hold for the events that
  // show() sets off.
  Application().FShown.push_back(this);
  Window->show();
}

TModalResult TForm::ShowModal() {
  if (Showing()) throw EInvalidOperation("Cannot make a visible window modal");
  TApplication& App = Application();
  // The result of an earlier showing would otherwise end this one before its loop ran.
  FModalResult = mrNone;
  // Set before OnShow, so a Close called there leaves a result for the loop below instead of
  // hiding the window.
  FModal = true;
  ShowOnStack(true);
  // Leaves the stack however the showing ends (an exception of OnShow
  // travels to the opener, as from a direct call).
  struct Unwind {
    TForm& Form;
    ~Unwind() {
      Form.Dialog()->hide();
      auto& Shown = Application().FShown;
      Shown.erase(std::remove(Shown.begin(), Shown.end(), &Form), Shown.end());
      Form.FModal = false;
      Form.FLoop = nullptr;
    }
  } Guard{*this};

  // The control chosen before the showing, or left focused by the last
  // one, takes the focus unless OnShow gives it to another: that control
  // is then entered once, and the control of a window hidden long ago is
  // not left again.
  TControl* First = FActiveControl;
  FActiveControl = nullptr;
  FFocusSetOnShow = false;
  if (OnShow) Dispatch(this, [this] { OnShow(*this); });
  if (FFocusSetOnShow) {
    First = nullptr;
  } else {
    // The window system may have focused a control while OnShow ran. If that were First, MoveFocus
    // would see no change and skip its OnEnter.
    FActiveControl = nullptr;
    if (First == nullptr) {
      for (TControl* C : TabOrderList()) {
        // Asked relative to the window, which passes over a control on a hidden page or in a
        // disabled panel.
        if (C->TabStop() && C->Handle()->isVisibleTo(Dialog()) &&
            C->Handle()->isEnabledTo(Dialog())) {
          First = C;
          break;
        }
      }
    }
  }
  TNestedLoop Nested;
  if (First != nullptr) MoveFocus(First);
  // A script's action is only put on a timer here; it runs once the loop below turns.
  App.FormShown(*this);

  Loop ModalLoop;
  FLoop = &ModalLoop;
  while (!App.Terminated()) {
    // Tested before exec, since OnShow or the first focus change may have set a result while FLoop
    // was still null and there was no loop to quit.
    if (FModalResult != mrNone) {
      if (QueryClose()) break;
      // OnClose refused, so the result is dropped and the next exec waits for a new one.
      FModalResult = mrNone;
    }
    ModalLoop.EventLoop.exec();
  }
  // Termination can end the loop without a result; the opener then gets mrCancel, not mrNone.
  if (App.Terminated() && FModalResult == mrNone) FModalResult = mrCancel;
  return FModalResult;
}

void TForm::SetModalResult(TModalResult Value) {
  FModalResult = Value;
  // Ends only the current exec: ShowModal still asks OnClose and may go on waiting.
  if (FLoop != nullptr && Value != mrNone) FLoop->EventLoop.quit();
}

bool TForm::QueryClose() {
  TCloseAction Action = TCloseAction::caHide;
  // When Dispatch returns false the form stays open, whatever Action the handler had set.
  if (OnClose && !Dispatch(this, [&] { OnClose(*this, Action); })) return false;
  return Action != TCloseAction::caNone;
}

void TForm::Close() {
  // OnClose is not called here for a modal form, because ShowModal asks it through QueryClose. A
  // result already set is kept.
  if (FModal) {
    if (FModalResult == mrNone) SetModalResult(mrCancel);
    return;
  }
  TCloseAction Action = TCloseAction::caHide;
  // Called directly, so an exception reaches the caller of Close; CloseFromWindow, entered from
  // Qt, puts RunSlot around it.
  if (OnClose) OnClose(*this, Action);
  if (Action == TCloseAction::caNone) return;
  // The main form stays visible here; Run hides it after its loop has ended.
  if (Application().MainForm() == this) {
    Application().Terminate();
    return;
  }
  Dialog()->hide();
  auto& Shown = Application().FShown;
  Shown.erase(std::remove(Shown.begin(), Shown.end(), this), Shown.end());
}

void TForm::CloseFromWindow() {
  detail::RunSlot(this, [this] { Close(); });
}

void TForm::SetActiveControl(TControl* Control) {
  // On a shown form the focus moves at once, and the flag tells ShowModal that OnShow has chosen.
  // Before the showing the control is only remembered, for ShowModal to start with.
  if (Showing() && Control != nullptr) {
    FFocusSetOnShow = true;
    MoveFocus(Control);
  } else {
    FActiveControl = Control;
  }
}

bool TForm::MoveFocus(TControl* Next) {
  // An exit handler or setFocus can ask for the focus again. Such a nested move is refused, so one
  // change does not run DoExit twice.
  if (FMoving) return false;
  struct Moving {
    bool& Flag;
    Moving(bool& F) : Flag(F) { Flag = true; }
    ~Moving() { Flag = false; }
  };
  TControl* Previous = FActiveControl;
  if (Next != Previous && Previous != nullptr) {
    bool Left;
    {
      Moving Guard(FMoving);
      Left = Dispatch(Previous, [&] { Previous->DoExit(); });
    }
    if (!Left) {
      // The window system may already have moved the focus, so it is put back. FActiveControl is
      // still Previous, so FocusChangedTo ignores the signal this causes.
      Previous->Handle()->setFocus();
      return false;
    }
  }
  {
    Moving Guard(FMoving);
    FActiveControl = Next;
    if (Next != nullptr) Next->Handle()->setFocus();
  }
  // Runs after the guard is released, so OnEnter may itself send the focus on to another control.
  if (Next != Previous && Next != nullptr && Next->OnEnter) {
    Dispatch(Next, [&] { Next->OnEnter(*Next); });
  }
  return true;
}

void TForm::FocusChangedTo(TControl* Control) {
  // Skips the signals of MoveFocus's own setFocus, and keeps the active control when the form
  // itself takes the focus.
  if (FMoving || Control == FActiveControl || Control == this) return;
  if (!MoveFocus(Control) && FActiveControl != nullptr) FActiveControl->Handle()->setFocus();
}

std::vector<TControl*> TForm::TabOrderList() const {
  std::vector<TControl*> List;
  // A parent comes before its children: a panel with two edits, then a button, gives panel, edit,
  // edit, button.
  std::function<void(const TControl&)> Walk = [&](const TControl& Parent) {
    for (TControl* C : Parent.Controls()) {
      List.push_back(C);
      Walk(*C);
    }
  };
  Walk(*this);
  return List;
}

void TForm::SelectNext(TControl* Current, bool GoForward, bool CheckTabStop) {
  std::vector<TControl*> List = TabOrderList();
  if (List.empty()) return;
  auto Count = static_cast<long>(List.size());
  long Start = std::find(List.begin(), List.end(), Current) - List.begin();
  // An unlisted Current starts just outside the list, so the first step reaches index 0 going
  // forward and the last index going back.
  if (Start == Count) Start = GoForward ? -1 : Count;
  for (long Step = 1; Step <= Count; ++Step) {
    // C++ keeps the sign of a remainder, hence the added Count: one step back from 0 among 5 gives
    // (-1 + 5) % 5 = 4.
    long I = ((Start + (GoForward ? Step : -Step)) % Count + Count) % Count;
    TControl* C = List[static_cast<size_t>(I)];
    // Back at Current after a full round: no other control can take the focus.
    if (C == Current) return;
    if (CheckTabStop && !C->TabStop()) continue;
    // A control made of several widgets (a grid's view beside its scroll
    // bar) takes the focus through its proxy; its frame never takes it.
    QWidget* Taker = C->Handle();
    while (Taker->focusProxy() != nullptr)
      Taker = Taker->focusProxy();
    if (Taker->focusPolicy() == Qt::NoFocus) continue;
    if (!C->Handle()->isVisibleTo(Dialog()) || !C->Handle()->isEnabledTo(Dialog())) continue;
    MoveFocus(C);
    return;
  }
}

bool TForm::SaveImage(const std::string& Path) const {
  QFileInfo Info(QString::fromStdString(Path));
  // Saving does not create missing directories.
  QDir().mkpath(Info.absolutePath());
  const_cast<TForm*>(this)->LayoutFrame();
  return Dialog()->grab().save(Info.absoluteFilePath(), "PNG");
}

// ---------------------------------------------------------------------------

void TScreen::SetCursor(TCursor Value) {
  FCursor = Value;
  if (QGuiApplication::instance() == nullptr) return;
  if (Value == TCursor::crDefault) {
    // Qt stacks override cursors, so all of them are taken off to reach the normal one.
    while (QGuiApplication::overrideCursor() != nullptr)
      QGuiApplication::restoreOverrideCursor();
    return;
  }
  QCursor Shape(Value == TCursor::crHourGlass ? Qt::WaitCursor : Qt::ArrowCursor);
  // Replaces the top cursor instead of stacking another, so repeated calls add no further entries.
  if (QGuiApplication::overrideCursor() != nullptr) {
    QGuiApplication::changeOverrideCursor(Shape);
  } else {
    QGuiApplication::setOverrideCursor(Shape);
  }
}

TScreen& Screen() {
  static TScreen TheScreen;
  return TheScreen;
}

// ---------------------------------------------------------------------------

TApplication& Application() {
  static TApplication TheApplication;
  return TheApplication;
}

TApplication::~TApplication() = default;

void TApplication::Initialize(int& Argc, char** Argv) {
  // An application that already exists is used but not owned: FQtApp stays empty and Finalize
  // leaves it alone.
  if (QApplication::instance() == nullptr) FQtApp = std::make_unique<QApplication>(Argc, Argv);
  // Ending is left to Terminate; closing the last window must not quit the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  // The file, print and page dialogs are Qt's; without its Hungarian texts
  // they would speak English in a Hungarian program. A missing translation
  // file leaves them English rather than stopping the program.
  if (!FQtTexts) {
    auto Texts = std::make_unique<QTranslator>();
    if (Texts->load(QStringLiteral("qtbase_hu"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(Texts.get()))
      FQtTexts = std::move(Texts);
  }
  // A second Initialize replaces the router; the old filter and focus connection end with it, so
  // no event is handled twice.
  FRouter = std::make_unique<Router>();
  qApp->installEventFilter(FRouter.get());
  QObject::connect(qApp, &QApplication::focusChanged, FRouter.get(), [](QWidget*, QWidget* Now) {
    TControl* Control = TControl::FromWidget(Now);
    // Focus on a widget that belongs to no control leaves the form's active control as it is.
    if (Control == nullptr) return;
    TForm* Form = Control->OwnerForm();
    if (Form != nullptr) FromQt(Control, [&] { Form->FocusChangedTo(Control); });
  });
}

void TApplication::Finalize() {
  // Widgets must not outlive the QApplication, so the forms go first and FQtApp last.
  DestroyForms();
  FPrinter.reset();
  FRouter.reset();
  FQtTexts.reset();
  FQtApp.reset();
}

QPrinter& SharedPrinter() {
  TApplication& App = Application();
  if (!App.FPrinter) App.FPrinter = std::make_unique<QPrinter>();
  return *App.FPrinter;
}

void TApplication::SetTitle(std::u16string_view Value) {
  FTitle = Value;
}

void TApplication::AddForm(std::unique_ptr<TForm> Form) {
  TForm& Made = *Form;
  FForms.push_back(std::move(Form));
  // The first form added becomes the main form, and does so before its OnCreate, which can already
  // find it there.
  if (FMainForm == nullptr) FMainForm = &Made;
  if (Made.OnCreate) Dispatch(&Made, [&] { Made.OnCreate(Made); });
}

void TApplication::DestroyForms() {
  // The form added last goes first; each destructor takes its form off the registry and the shown
  // stack.
  while (!FForms.empty())
    FForms.pop_back();
  FMainForm = nullptr;
  // Lets Run be used again with new forms.
  FTerminated = false;
}

void TApplication::RegisterForm(TForm& Form) {
  // Takes in each form from its constructor, while FForms holds just those the application owns.
  FRegistry.push_back(&Form);
}

void TApplication::UnregisterForm(TForm& Form) {
  FRegistry.erase(std::remove(FRegistry.begin(), FRegistry.end(), &Form), FRegistry.end());
  // A form destroyed while shown must leave the stack too, or ActiveForm would return a dangling
  // pointer.
  FShown.erase(std::remove(FShown.begin(), FShown.end(), &Form), FShown.end());
  if (FMainForm == &Form) FMainForm = nullptr;
}

TForm* TApplication::FindForm(std::u16string_view Name) const {
  for (TForm* Form : FRegistry) {
    if (Form->Name() == Name) return Form;
  }
  return nullptr;
}

TForm* TApplication::ActiveForm() const {
  return FShown.empty() ? nullptr : FShown.back();
}

void TApplication::Run() {
  if (FMainForm != nullptr && !FTerminated) {
    TForm& Main = *FMainForm;
    Main.ShowOnStack(false);
    if (Main.OnShow) Dispatch(&Main, [&] { Main.OnShow(Main); });
    for (TControl* C : Main.TabOrderList()) {
      if (C->TabStop() && C->Handle()->isVisibleTo(Main.Dialog())) {
        Main.MoveFocus(C);
        break;
      }
    }
    FormShown(Main);
  }
  // Any quit() ends exec, so it is started again until Terminate has set the flag. If OnShow
  // already terminated, it is not entered at all.
  while (!FTerminated && QCoreApplication::instance() != nullptr) {
    TNestedLoop Nested;
    QCoreApplication::exec();
  }
  if (FMainForm != nullptr) {
    FMainForm->Dialog()->hide();
    FShown.erase(std::remove(FShown.begin(), FShown.end(), FMainForm), FShown.end());
  }
}

void TApplication::Terminate() {
  // Set before the loops are quit, because ShowModal and Run test it when their exec returns and
  // would otherwise start again.
  FTerminated = true;
  for (TForm* Form : FShown) {
    if (Form->FLoop != nullptr) Form->FLoop->EventLoop.quit();
  }
  QCoreApplication::quit();
}

void TApplication::ProcessMessages() {
  TNestedLoop Nested;
  QCoreApplication::processEvents();
}

void TApplication::HandleException(TComponent* Sender, const std::exception& E) {
  if (!OnException) {
    ShowException(E);
    return;
  }
  // A failure of OnException is not thrown on to the caller: EAbort passes silently, another
  // std::exception is shown, and anything else is dropped.
  try {
    OnException(Sender, E);
  } catch (const EAbort&) {
  } catch (const std::exception& Inner) {
    ShowException(Inner);
  } catch (...) {
  }
}

void TApplication::ShowException(const std::exception& E) {
  ExecuteMessageBox(U(QString::fromUtf8(E.what())), FTitle, MB_OK);
}

int TApplication::MessageBox(std::u16string_view Text, std::u16string_view Caption, int Flags) {
  return ExecuteMessageBox(Text, Caption.empty() ? std::u16string_view(FTitle) : Caption, Flags);
}

void TApplication::SetHint(std::u16string_view LongHint) {
  FHint = LongHint;
  if (OnHint) detail::RunSlot(nullptr, [&] { OnHint(FHint); });
  if (FMainForm != nullptr && FMainForm->HintBar() != nullptr)
    FMainForm->HintBar()->SetPanelText(0, FHint);
}

TUiScript* TApplication::SetScript(TUiScript* Value) {
  // Handed back so the caller can reinstall it later; the application deletes neither script.
  TUiScript* Previous = FScript;
  FScript = Value;
  return Previous;
}

void TApplication::FormShown(TForm& Form) {
  if (FScript == nullptr) return;
  TUiScript::FormAction Action;
  if (FScript->TakeFormAction(Form, Action)) {
    // The zero timer puts the action off until the form's event loop runs. With the dialog as
    // context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, Form.Dialog(), [&Form, Action = std::move(Action)] {
      Dispatch(&Form, [&] { Action(Form); });
    });
  } else if (Form.FModal) {
    // Nothing would ever close it: report and close, so the test goes on.
    FScript->Fail("Modal form " + detail::Utf8(Form.Name()) + " shown with no action queued");
    QTimer::singleShot(0, Form.Dialog(), [&Form] { Form.SetModalResult(mrCancel); });
  }
}

}  // namespace tvl::ui
