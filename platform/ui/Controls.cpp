/*
 * Runs event handlers under one exception policy and gives Qt widgets their parent chain, docking,
 * hints, tab order and key handling. A widget carries a pointer to its TControl as a property, and
 * one shared event filter uses it to find the control for a key, menu or resize event. Handlers
 * started by Qt go through RunSlot, which enters Dispatch when no other handler is running and
 * otherwise holds the exception for the outer Dispatch to raise. The depth counter and the held
 * exception are shared by the whole program, so all of this relies on a single user-interface
 * thread.
 */
#include "platform/ui/Controls.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/UiInternal.h"

namespace tvl::ui {

using detail::Q;

namespace {
constexpr const char* kControlProperty = "tvlControl";
}

// Splits at the first bar only: "Save|Save the record" gives "Save" here and "Save the record"
// from GetLongHint. The result points into the caller's text and must not outlive it.
std::u16string_view GetShortHint(std::u16string_view Hint) {
  size_t Bar = Hint.find(u'|');
  return Bar == std::u16string_view::npos ? Hint : Hint.substr(0, Bar);
}

std::u16string_view GetLongHint(std::u16string_view Hint) {
  size_t Bar = Hint.find(u'|');
  return Bar == std::u16string_view::npos ? Hint : Hint.substr(Bar + 1);
}

TUiActivity& detail::Activity() {
  static TUiActivity Counts;
  return Counts;
}

TUiActivity UiActivity() {
  return detail::Activity();
}

int& detail::DispatchDepth() {
  static int Depth = 0;
  return Depth;
}

namespace {
// Holds the exception of a handler that Qt called while another handler was running, since it must
// not unwind through Qt's own frames.
std::exception_ptr& Pending() {
  static std::exception_ptr Held;
  return Held;
}
}  // namespace

void detail::RethrowPending() {
  if (Pending()) {
    // Emptied before the throw, so the same exception cannot be raised a second time.
    std::exception_ptr Held = std::exchange(Pending(), nullptr);
    std::rethrow_exception(Held);
  }
}

// Entry for handlers started by a Qt signal or event. When nested, it catches whatever the handler
// throws and returns normally to Qt; the outer handler then runs on, and Dispatch raises the held
// exception once it ends. If several nested handlers throw, the first exception is kept.
void detail::RunSlot(TComponent* Sender, const std::function<void()>& Handler) {
  if (DispatchDepth() == 0) {
    Dispatch(Sender, Handler);
    return;
  }
  try {
    Handler();
  } catch (...) {
    if (!Pending()) Pending() = std::current_exception();
  }
}

bool Dispatch(TComponent* Sender, const std::function<void()>& Handler) {
  if (Sender != nullptr) {
    // Handlers are refused while their form is being destroyed, as they could reach controls that
    // are already gone.
    if (TForm* Form = Sender->OwnerForm(); Form != nullptr && Form->FDestroying) return false;
  }
  int& Depth = detail::DispatchDepth();
  if (Depth > 0) {
    Handler();
    return true;
  }
  ++Depth;
  try {
    Handler();
    detail::RethrowPending();
    --Depth;
    return true;
  } catch (const EAbort&) {
    // This clause has to come first, or a later one would catch the abort and report it.
    --Depth;
  } catch (const std::exception& E) {
    // The depth drops before the report, so handlers that run while HandleException is busy count
    // as outermost. A held exception is discarded as well: the handler's own exception takes
    // precedence, and a leftover would surface in some later, unrelated Dispatch.
    --Depth;
    Pending() = nullptr;
    Application().HandleException(Sender, E);
  } catch (...) {
    --Depth;
    Pending() = nullptr;
    Application().HandleException(Sender, std::runtime_error("Unknown exception"));
  }
  Pending() = nullptr;
  return false;
}

// A handler at depth 1 that opens a modal loop has 1 saved here. Events in the loop then count
// from 0 to 1 and back, and the destructor restores 1 for the outer Dispatch to take down to 0.
TNestedLoop::TNestedLoop() : FSavedDepth(detail::DispatchDepth()) {
  detail::DispatchDepth() = 0;
}

TNestedLoop::~TNestedLoop() {
  detail::DispatchDepth() = FSavedDepth;
}

// ---------------------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner, std::u16string_view AName)
    : FName(AName), FOwner(AOwner) {}

TComponent::~TComponent() = default;

TForm* TComponent::OwnerForm() const {
  for (const TComponent* C = this; C != nullptr; C = C->FOwner) {
    if (auto* Form = dynamic_cast<const TForm*>(C)) return const_cast<TForm*>(Form);
  }
  return nullptr;
}

// Ownership goes to the form, however deep this component sits. If there is none, the parameter
// destroys the component as the exception leaves.
void TComponent::Adopt(std::unique_ptr<TComponent> Component) {
  TForm* Form = OwnerForm();
  if (Form == nullptr) throw EInvalidOperation("Component has no form");
  Form->FOwned.push_back(std::move(Component));
}

// ---------------------------------------------------------------------------

// Key presses, context menus and resizes of the controls' widgets.
class ControlEvents : public QObject {
 public:
  static ControlEvents& Instance() {
    static ControlEvents Events;
    return Events;
  }

  bool eventFilter(QObject* Watched, QEvent* Event) override {
    switch (Event->type()) {
      case QEvent::KeyPress:
        return KeyPress(Watched, static_cast<QKeyEvent*>(Event));
      case QEvent::ContextMenu: {
        TControl* Control = TControl::FromWidget(qobject_cast<QWidget*>(Watched));
        if (Control == nullptr || Control->FPopupMenu == nullptr) return false;
        QPoint At = static_cast<QContextMenuEvent*>(Event)->globalPos();
        TPopupMenu* Menu = Control->FPopupMenu;
        detail::RunSlot(Menu, [&] { Menu->Popup(At.x(), At.y()); });
        return true;
      }
      case QEvent::Resize:
        if (TControl* Control = TControl::FromWidget(qobject_cast<QWidget*>(Watched))) {
          // Giving docked children new bounds resizes them in turn, so their own resize events
          // carry the layout down to the inner containers.
          if (!Control->FControls.empty()) Control->AlignControls();
        }
        return false;
      default:
        return false;
    }
  }

 private:
  static bool KeyPress(QObject* Watched, QKeyEvent* Event) {
    TControl* Control = TControl::FromWidget(qobject_cast<QWidget*>(Watched));
    if (Control == nullptr) return false;
    // The menu key and Shift+F10 open the control's right-click menu below
    // its top left corner, so the keyboard reaches what the mouse does (the
    // window system delivers no context-menu event for them here).
    const bool MenuKey = (Event->key() == Qt::Key_Menu && Event->modifiers() == Qt::NoModifier) ||
                         (Event->key() == Qt::Key_F10 && Event->modifiers() == Qt::ShiftModifier);
    // Ctrl+Tab and Ctrl+Shift+Tab turn the pages of the page control the
    // focused control stands on, whichever control it is: a list box would
    // take the tab as a letter of its search and swallow the key.
    if ((Event->key() == Qt::Key_Tab || Event->key() == Qt::Key_Backtab) &&
        (Event->modifiers() & Qt::ControlModifier) && !(Event->modifiers() & Qt::AltModifier) &&
        qobject_cast<QTabWidget*>(Control->Handle()) == nullptr) {
      // The nearest enclosing page control gets the key. The resent event passes through this
      // filter again, but the test above excludes a tab widget, so it goes on to the widget's own
      // key handling.
      for (QWidget* Outer = Control->Handle()->parentWidget(); Outer != nullptr;
           Outer = Outer->parentWidget()) {
        if (auto* Pages = qobject_cast<QTabWidget*>(Outer)) {
          QCoreApplication::sendEvent(Pages, Event);
          return true;
        }
      }
    }
    if (MenuKey && Control->FPopupMenu != nullptr) {
      // The menu opens at the control's left edge, half its height down: 12 pixels for a control
      // 24 high.
      const QPoint At = Control->Handle()->mapToGlobal(QPoint(0, Control->Handle()->height() / 2));
      TPopupMenu* Menu = Control->FPopupMenu;
      detail::RunSlot(Menu, [&] { Menu->Popup(At.x(), At.y()); });
      return true;
    }
    if (!Control->OnKeyPress) return false;
    char16_t Key = 0;
    switch (Event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        Key = 13;
        break;
      case Qt::Key_Escape:
        Key = 27;
        break;
      case Qt::Key_Backspace:
        Key = 8;
        break;
      default:
        // Keys without text, such as the arrows, and control codes below 32 leave Key at 0 and go
        // to the widget without reaching OnKeyPress.
        if (!Event->text().isEmpty() && Event->text().at(0).unicode() >= 32)
          Key = Event->text().at(0).unicode();
    }
    if (Key == 0) return false;
    // RunSlot does not let an exception out, so this flag is how a failed handler is noticed; its
    // key is then kept from the widget.
    bool Done = false;
    detail::RunSlot(Control, [&] {
      Control->OnKeyPress(*Control, Key);
      Done = true;
    });
    // Enter is never the widget's own business (a dialog would press its
    // default button), so it ends here once the handler has seen it.
    return !Done || Key == 0 || Key == 13;
  }
};

TControl::TControl(TControl* AParent, std::u16string_view AName, QWidget* AHandle)
    : TComponent(AParent, AName), FHandle(AHandle), FParent(AParent) {
  // Stored as a TControl pointer cast to void, so FromWidget must cast back to exactly that type.
  FHandle->setProperty(kControlProperty, QVariant::fromValue(static_cast<void*>(this)));
  FHandle->installEventFilter(&ControlEvents::Instance());
  if (FParent != nullptr) {
    FHandle->setParent(FParent->ClientWidget());
    FParent->FControls.push_back(this);
    // setParent hides a widget, so showing it has to come afterwards.
    FHandle->show();
    ApplyHint();
  }
}

TControl::~TControl() {
  if (FParent != nullptr) {
    auto& Siblings = FParent->FControls;
    Siblings.erase(std::remove(Siblings.begin(), Siblings.end(), this), Siblings.end());
  }
  if (TForm* Form = OwnerForm(); Form != nullptr && Form != this && Form->FActiveControl == this) {
    Form->FActiveControl = nullptr;
  }
  // Qt deletes child widgets along with this one, so child controls must be destroyed earlier or
  // their handles would be deleted twice.
  delete FHandle;
}

TControl* TControl::FromWidget(const QWidget* Widget) {
  // Climbing the parents lets an inner widget, which has no property of its own, lead to the
  // control around it.
  for (; Widget != nullptr; Widget = Widget->parentWidget()) {
    QVariant Value = Widget->property(kControlProperty);
    if (Value.isValid()) return static_cast<TControl*>(Value.value<void*>());
  }
  return nullptr;
}

void TControl::WatchWidget(QWidget* Widget) {
  Widget->installEventFilter(&ControlEvents::Instance());
}

int TControl::Left() const {
  return FHandle->x();
}
int TControl::Top() const {
  return FHandle->y();
}
int TControl::Width() const {
  return FHandle->width();
}
int TControl::Height() const {
  return FHandle->height();
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  FHandle->setGeometry(ALeft, ATop, AWidth, AHeight);
  // Fitting may make the control larger than asked, so it comes before the parent's layout, which
  // reads the height.
  detail::FitToText(FHandle);
  if (FAlign != TAlign::alNone && FParent != nullptr) FParent->AlignControls();
}

void TControl::SetAlign(TAlign Value) {
  FAlign = Value;
  if (FParent != nullptr) FParent->AlignControls();
}

// Top controls stack downwards, bottom ones upwards, and client ones get what is left, hence the
// three passes. In an area 300 high with a 29-pixel top bar and a 19-pixel bottom bar, the client
// starts at 29 and is 252 high. Within a pass, the order of FControls decides who is nearest the
// edge.
void TControl::AlignControls() {
  QWidget* Client = ClientWidget();
  int Top = 0;
  int Bottom = Client->height();
  for (TControl* C : FControls) {
    if (C->FAlign != TAlign::alTop || !C->FVisible) continue;
    C->FHandle->setGeometry(0, Top, Client->width(), C->FHandle->height());
    Top += C->FHandle->height();
  }
  for (TControl* C : FControls) {
    if (C->FAlign != TAlign::alBottom || !C->FVisible) continue;
    Bottom -= C->FHandle->height();
    C->FHandle->setGeometry(0, Bottom, Client->width(), C->FHandle->height());
  }
  for (TControl* C : FControls) {
    if (C->FAlign != TAlign::alClient || !C->FVisible) continue;
    C->FHandle->setGeometry(0, Top, Client->width(), std::max(0, Bottom - Top));
  }
}

void TControl::SetVisible(bool Value) {
  FVisible = Value;
  if (FParent != nullptr) FHandle->setVisible(Value);
}

void TControl::SetEnabled(bool Value) {
  FEnabled = Value;
  FHandle->setEnabled(Value);
}

void TControl::SetColor(TColor Value) {
  FColor = Value;
  QPalette Palette = FHandle->palette();
  if (Value == clDefault) {
    FHandle->setAutoFillBackground(false);
    FHandle->setPalette(QPalette());
    return;
  }
  Palette.setColor(QPalette::Window, detail::ToQColor(Value));
  Palette.setColor(QPalette::Base, detail::ToQColor(Value));
  FHandle->setAutoFillBackground(true);
  FHandle->setPalette(Palette);
}

void TControl::SetFontColor(TColor Value) {
  QPalette Palette = FHandle->palette();
  for (auto Role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    Palette.setColor(Role, detail::ToQColor(Value));
  FHandle->setPalette(Palette);
}

void TControl::SetFontBold(bool Value) {
  QFont Font = FHandle->font();
  Font.setBold(Value);
  FHandle->setFont(Font);
  detail::FitToText(FHandle);
}

void TControl::SetHint(std::u16string_view Value) {
  FHint = Value;
  ApplyHint();
}

bool TControl::ShowHint() const {
  if (FShowHint) return *FShowHint;
  return FParent != nullptr ? FParent->ShowHint() : true;
}

void TControl::SetShowHint(bool Value) {
  FShowHint = Value;
  ApplyHint();
}

void TControl::ApplyHint() {
  FHandle->setToolTip(ShowHint() ? Q(GetShortHint(FHint)) : QString());
  FHandle->setStatusTip(Q(GetLongHint(FHint)));
  // Children that have no ShowHint setting of their own take this control's answer, so their tool
  // tips must be worked out again.
  for (TControl* Child : FControls)
    Child->ApplyHint();
}

int TControl::TabOrder() const {
  if (FParent == nullptr) return -1;
  const auto& Siblings = FParent->FControls;
  return static_cast<int>(std::find(Siblings.begin(), Siblings.end(), this) - Siblings.begin());
}

void TControl::SetTabOrder(int Value) {
  if (FParent == nullptr) return;
  auto& Siblings = FParent->FControls;
  // Removed first, so the limit is the number of the other siblings. With A, B, C, giving A the
  // place 5 limits it to 2 and yields B, C, A.
  Siblings.erase(std::find(Siblings.begin(), Siblings.end(), this));
  Value = std::clamp(Value, 0, static_cast<int>(Siblings.size()));
  Siblings.insert(Siblings.begin() + Value, this);
}

void TControl::SetFocus() {
  if (TForm* Form = OwnerForm()) Form->SetActiveControl(this);
}

bool TControl::Focused() const {
  TForm* Form = OwnerForm();
  return Form != nullptr && Form->ActiveControl() == this;
}

void TControl::Repaint() {
  FHandle->repaint();
}

namespace detail {

// The windows' bounds are pixels of the original's smaller font. A control
// keeps its place and grows only what its text needs: wider to the right (a
// right-aligned label to the left, a centred one to both sides), and taller
// downwards so that an accented capital keeps its accent.
void FitToText(QWidget* Widget) {
  int Width = 0;
  int Height = 0;
  Qt::Alignment Align = Qt::AlignLeft;
  const QFontMetrics Metrics = Widget->fontMetrics();
  if (auto* Label = qobject_cast<QLabel*>(Widget)) {
    if (Label->text().isEmpty() || Label->wordWrap()) return;
    Width = Label->sizeHint().width();
    Height = Metrics.height() + 2 * Label->frameWidth();
    Align = Label->alignment();
  } else if (auto* Button = qobject_cast<QAbstractButton*>(Widget)) {
    if (Button->text().isEmpty()) return;
    if (qobject_cast<QPushButton*>(Button) != nullptr) {
      // The style's hint of a push button is taller than the designed rows
      // and at least 80 pixels wide, which would spread the short ones ("G",
      // "Ny") over their neighbours: the text with its margins and frame is
      // what must fit.
      const QStyle* Style = Button->style();
      // TextShowMnemonic leaves the marking ampersand out of the measure, so "&Save" is as wide as
      // "Save".
      Width = Metrics.size(Qt::TextShowMnemonic, Button->text()).width() +
              Style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, Button) +
              2 * Style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, Button);
      if (!Button->icon().isNull()) Width += Button->iconSize().width() + 4;
      Height = Metrics.height() + 4;
    } else {
      Width = Button->sizeHint().width();
      Height = Button->sizeHint().height();
    }
  } else if (auto* Box = qobject_cast<QGroupBox*>(Widget)) {
    if (Box->title().isEmpty()) return;
    Width = Box->minimumSizeHint().width();
  } else {
    return;
  }
  QRect Bounds = Widget->geometry();
  if (Bounds.width() < Width) {
    // A centred label that lacks 7 pixels moves its left edge by 3 and its right edge by 4, so odd
    // amounts are not lost to the division.
    const int Grow = Width - Bounds.width();
    if (Align.testFlag(Qt::AlignRight))
      Bounds.setLeft(Bounds.left() - Grow);
    else if (Align.testFlag(Qt::AlignHCenter))
      Bounds.adjust(-Grow / 2, 0, Grow - Grow / 2, 0);
    else
      Bounds.setWidth(Width);
  }
  if (Bounds.height() < Height) Bounds.setHeight(Height);
  if (Bounds != Widget->geometry()) Widget->setGeometry(Bounds);
}

}  // namespace detail

}  // namespace tvl::ui
