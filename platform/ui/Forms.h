// Forms and the application object.
//
// A form is a dialog window with a fixed border, centred on the screen. The
// application creates each form once (CreateForm) and keeps it, under its
// name, until the end of the run; the first form created is the main form.
// ShowModal runs a nested loop until the form closes. The layer keeps its own
// stack of shown forms: the main form at the bottom (once Run shows it), each
// modal form above the one that opened it. "Showing" means on the stack and
// "active" means on top of it, whatever the window system's focus says.
//
// Message boxes and the file, colour and printer dialogs go through one
// function each (Dialogs.h) which a test script (UiScript.h) may answer.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Controls.h"

class QApplication;
class QTranslator;
class QDialog;
class QObject;
class QPrinter;

namespace tvl::ui {

class TStatusBar;
class TUiScript;

using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TComponent& Sender, TCloseAction& Action)>;

class TForm : public TControl {
 public:
  explicit TForm(std::u16string_view AName);
  ~TForm() override;

  std::u16string Caption() const;
  void SetCaption(std::u16string_view Value);
  // Fixes the size of the client area; the border is not resizable.
  void SetClientSize(int AWidth, int AHeight);
  int ClientWidth() const;
  int ClientHeight() const;

  // Shows the form modally and returns its modal result once it closes.
  // Raises EInvalidOperation when the form is already showing.
  TModalResult ShowModal();
  // Asks the form to close: OnClose may refuse (caNone); a modal form then
  // ends its loop with mrCancel unless a result is set, the main form ends
  // the application.
  void Close();
  TModalResult ModalResult() const { return FModalResult; }
  // A result other than mrNone closes a modal form (OnClose may refuse).
  void SetModalResult(TModalResult Value);

  // On the layer's stack of shown forms.
  bool Showing() const;
  bool Visible() const override { return Showing(); }
  // On top of that stack.
  bool Active() const;

  // The control that has (or gets, when shown) the input focus.
  TControl* ActiveControl() const { return FActiveControl; }
  void SetActiveControl(TControl* Control);
  // Moves the focus from Current to the next (or previous) control in tab
  // order that is visible, enabled and, with CheckTabStop, a tab stop,
  // firing the exit event of the control left and then the enter event of
  // the next. The exit event may refuse by raising; then the focus stays.
  void SelectNext(TControl* Current, bool GoForward = true, bool CheckTabStop = true);
  // Every control of the form in tab order, containers before their children.
  std::vector<TControl*> TabOrderList() const;

  // The status bar whose first panel shows the long hints (main form).
  TStatusBar* HintBar() const { return FHintBar; }

  QDialog* Dialog() const;
  // Saves the form's picture as PNG at Path (folders made as needed).
  bool SaveImage(const std::string& Path) const;

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TCloseEvent OnClose;

 protected:
  QWidget* ClientWidget() const override;

 private:
  friend class TApplication;
  friend class TControl;
  friend class TComponent;
  friend class TStatusBar;
  friend class FormDialog;
  friend class TMainMenu;
  friend bool Dispatch(TComponent*, const std::function<void()>&);
  // Fires exit of the current control and enter of Next. False when refused.
  bool MoveFocus(TControl* Next);
  // Focus moved by the window system (a click, the Tab key).
  void FocusChangedTo(TControl* Control);
  // Lays out the menu bar and the client area.
  void LayoutFrame();
  void ShowOnStack(bool Modal);
  // Runs OnClose; false when it refused or raised.
  bool QueryClose();
  void CloseFromWindow();

  std::vector<std::unique_ptr<TComponent>> FOwned;
  QWidget* FClient = nullptr;   // owned by the dialog
  QWidget* FMenuBar = nullptr;  // owned by the dialog
  TControl* FActiveControl = nullptr;
  TStatusBar* FHintBar = nullptr;
  TModalResult FModalResult = mrNone;
  bool FModal = false;
  // Set when the focus was given while shown: OnShow's choice stands.
  bool FFocusSetOnShow = false;
  bool FMoving = false;
  bool FDestroying = false;  // no more events once set
  int FClientWidth = 0;
  int FClientHeight = 0;
  struct Loop;
  Loop* FLoop = nullptr;
};

enum class TCursor { crDefault, crHourGlass, crArrow };

// The screen: the mouse cursor of the whole application.
class TScreen {
 public:
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value);

 private:
  TCursor FCursor = TCursor::crDefault;
};

TScreen& Screen();

using TExceptionEvent = std::function<void(TComponent* Sender, const std::exception& E)>;
using THintEvent = std::function<void(std::u16string_view LongHint)>;

class TApplication {
 public:
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Makes the Qt application object unless one exists. Call once, first.
  void Initialize(int& Argc, char** Argv);
  // Destroys every form and then the Qt application object made here.
  void Finalize();

  const std::u16string& Title() const { return FTitle; }
  void SetTitle(std::u16string_view Value);

  // Creates form T once, fires its OnCreate and keeps it for the whole run.
  template <class T, class... A>
  T& CreateForm(A&&... Args) {
    auto Made = std::make_unique<T>(std::forward<A>(Args)...);
    T& Result = *Made;
    AddForm(std::move(Made));
    return Result;
  }
  // Destroys every form made by CreateForm (end of the run, or of a test).
  void DestroyForms();
  TForm* MainForm() const { return FMainForm; }
  // The form registered under Name (its global instance), nullptr for none.
  TForm* FindForm(std::u16string_view Name) const;
  // The top of the stack of shown forms, nullptr when none shows.
  TForm* ActiveForm() const;
  const std::vector<TForm*>& ShownForms() const { return FShown; }

  // Shows the main form and runs the message loop until Terminate.
  void Run();
  // Ends every modal loop and the message loop.
  void Terminate();
  bool Terminated() const { return FTerminated; }
  // Handles the events waiting in the queue, then returns.
  void ProcessMessages();

  // Gets every exception that no handler caught, with the component in whose
  // event it arose. Unset: the message in a box captioned with the title.
  TExceptionEvent OnException;
  void HandleException(TComponent* Sender, const std::exception& E);
  // Shows E's message in a box captioned with the title.
  void ShowException(const std::exception& E);

  // The box of Dialogs.h; Caption empty: the title.
  int MessageBox(std::u16string_view Text, std::u16string_view Caption, int Flags);

  // The long hint of the control or menu item under the mouse.
  const std::u16string& Hint() const { return FHint; }
  void SetHint(std::u16string_view LongHint);
  THintEvent OnHint;

  // The test script that answers boxes and dialogs; nullptr: real windows.
  TUiScript* Script() const { return FScript; }
  TUiScript* SetScript(TUiScript* Value);

 private:
  friend TApplication& Application();
  friend QPrinter& SharedPrinter();
  friend class TForm;
  TApplication() = default;
  void AddForm(std::unique_ptr<TForm> Form);
  void RegisterForm(TForm& Form);
  void UnregisterForm(TForm& Form);
  void FormShown(TForm& Form);

  std::u16string FTitle;
  std::u16string FHint;
  std::unique_ptr<QApplication> FQtApp;
  std::unique_ptr<QTranslator> FQtTexts;  // Qt's own dialogs in Hungarian
  std::unique_ptr<QObject> FRouter;
  std::unique_ptr<QPrinter> FPrinter;
  std::vector<std::unique_ptr<TForm>> FForms;  // made by CreateForm
  std::vector<TForm*> FRegistry;               // every live form
  std::vector<TForm*> FShown;                  // the stack of shown forms
  TForm* FMainForm = nullptr;
  TUiScript* FScript = nullptr;
  bool FTerminated = false;
};

// The one application object.
TApplication& Application();

}  // namespace tvl::ui
