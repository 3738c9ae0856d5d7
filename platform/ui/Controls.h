// Components and controls: the named objects of a window, their parent chain,
// tab order, hints and events, and the dispatcher through which every event
// handler runs.
//
// Every handler a control calls (click, change, key, enter, exit, timer, ...)
// runs inside Dispatch. At the outermost level, the one entered from the
// event loop, a silent abort (EAbort) ends the handler quietly and any other
// exception goes to the application's handler with the control as sender; no
// exception ever crosses Qt's event loop. A handler called from inside
// another handler (a check box ticked by code fires its click) lets its
// exceptions travel to the caller, as they would through a direct call. A
// nested event loop (a modal form, a message box, ProcessMessages) starts a
// new outermost level.
//
// Ownership: a form owns every component made on it (Create), and destroys
// them in reverse order of creation, children before their parents. The
// Qt widgets stay behind the accessor Handle(); this header includes no Qt
// header. Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/SysUtils.h"

class QWidget;

namespace tvl::ui {

class TComponent;
class TControl;
class TForm;
class TPopupMenu;

// The silent abort is the data-set framework's: one class for both layers.
using tvl::db::Abort;
using tvl::db::EAbort;

// A misuse of the window layer (a visible form made modal, ...).
class EInvalidOperation : public std::exception {
 public:
  explicit EInvalidOperation(std::string AMessage) : FMessage(std::move(AMessage)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

using TNotifyEvent = std::function<void(TComponent& Sender)>;
// Key is the character typed (13 for Enter, 27 for Escape, 8 for Backspace);
// setting it to 0 swallows the key.
using TKeyPressEvent = std::function<void(TComponent& Sender, char16_t& Key)>;

// Runs Handler for Sender as described at the top. Returns false when the
// handler ended by an exception (also a silent abort) at the outermost level;
// nested, the exception propagates.
bool Dispatch(TComponent* Sender, const std::function<void()>& Handler);

// What the data-aware controls have done since the program started: the
// data events they received and the times one showed its data again. A
// window left alone does neither; tests read the counts to see it go quiet.
struct TUiActivity {
  uint64_t DataEvents = 0;
  uint64_t Repaints = 0;
};
TUiActivity UiActivity();

// Marks a nested event loop for the dispatcher for its lifetime: handlers run
// from inside the loop are outermost again.
class TNestedLoop {
 public:
  TNestedLoop();
  ~TNestedLoop();
  TNestedLoop(const TNestedLoop&) = delete;
  TNestedLoop& operator=(const TNestedLoop&) = delete;

 private:
  int FSavedDepth;
};

// Delphi colours: 0x00BBGGRR.
using TColor = uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clCream = 0xF0FBFF;
inline constexpr TColor clDefault = 0xFF000000;  // the style's own colour

enum class TAlign { alNone, alTop, alBottom, alClient };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// The part of a hint "short|long" before the bar (the whole hint without one).
std::u16string_view GetShortHint(std::u16string_view Hint);
// The part after the bar (the whole hint without one).
std::u16string_view GetLongHint(std::u16string_view Hint);

class TComponent {
 public:
  TComponent(TComponent* AOwner, std::u16string_view AName);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  virtual ~TComponent();

  // The name in the form's resources, such as "DBEdit7".
  const std::u16string& Name() const { return FName; }
  TComponent* Owner() const { return FOwner; }
  // The form this component belongs to (itself for a form); nullptr for none.
  TForm* OwnerForm() const;
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t Value) { FTag = Value; }

 protected:
  // Hands a component made on this one to the form that owns both.
  void Adopt(std::unique_ptr<TComponent> Component);

 private:
  friend class TForm;
  std::u16string FName;
  TComponent* FOwner;
  int32_t FTag = 0;
};

// A visible control. Containers (form, panel, group box, tab sheet) parent
// other controls; Create makes a component on them.
class TControl : public TComponent {
 public:
  ~TControl() override;

  // The Qt widget; for the implementation of this layer and for tests.
  QWidget* Handle() const { return FHandle; }
  TControl* Parent() const { return FParent; }
  const std::vector<TControl*>& Controls() const { return FControls; }

  // Makes a component T(*this, Name, Args...) owned by this control's form.
  template <class T, class... A>
  T& Create(std::u16string_view Name, A&&... Args) {
    auto Made = std::make_unique<T>(*this, Name, std::forward<A>(Args)...);
    T& Result = *Made;
    Adopt(std::move(Made));
    return Result;
  }

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  TAlign Align() const { return FAlign; }
  // Docks the control to the top, bottom or rest of its parent's client area.
  void SetAlign(TAlign Value);

  // For a form: whether it shows (Showing).
  virtual bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  // Colour of the text.
  void SetFontColor(TColor Value);
  void SetFontBold(bool Value);

  // "short|long": the short part is the tool tip, the long part goes to the
  // status bar of the main form while the mouse is over the control.
  const std::u16string& Hint() const { return FHint; }
  void SetHint(std::u16string_view Value);
  // Whether the tool tip shows; unless set, as the parent says (a form: on).
  bool ShowHint() const;
  void SetShowHint(bool Value);

  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool Value) { FTabStop = Value; }
  // Place among the siblings in tab order, from 0 (creation order at first).
  int TabOrder() const;
  void SetTabOrder(int Value);

  // Gives the control the input focus (firing exit and enter events).
  void SetFocus();
  bool Focused() const;
  // Paints the control at once, without waiting for the event loop.
  void Repaint();

  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* Value) { FPopupMenu = Value; }

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyPressEvent OnKeyPress;

  // The control that owns Widget or its nearest ancestor; nullptr for none.
  static TControl* FromWidget(const QWidget* Widget);

 protected:
  // AParent nullptr: a form. Handle is the control's widget (taken over).
  TControl(TControl* AParent, std::u16string_view AName, QWidget* AHandle);
  // Runs when the focus leaves the control: OnExit here; a data-aware
  // control first writes its pending value. Raising keeps the focus.
  virtual void DoExit() {
    if (OnExit) OnExit(*this);
  }
  // Where children are placed (the control's widget unless overridden).
  virtual QWidget* ClientWidget() const { return FHandle; }
  // Routes key and context-menu events of an inner widget (the editor of a
  // combo box) to this control.
  void WatchWidget(QWidget* Widget);
  void ApplyHint();
  // Lays out the docked children over the client widget.
  void AlignControls();

 private:
  friend class TForm;
  friend class ControlEvents;
  QWidget* FHandle;
  TControl* FParent;
  std::vector<TControl*> FControls;  // in tab order
  TAlign FAlign = TAlign::alNone;
  bool FVisible = true;
  bool FEnabled = true;
  bool FTabStop = false;
  TColor FColor = clDefault;
  std::u16string FHint;
  std::optional<bool> FShowHint;
  TPopupMenu* FPopupMenu = nullptr;
};

using TWinControl = TControl;

}  // namespace tvl::ui
