// Helpers shared by the units of the window layer; includes Qt, so only the
// layer's own sources include it.
#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/Controls.h"

namespace tvl::ui::detail {

inline QString Q(std::u16string_view Text) {
  return QString(reinterpret_cast<const QChar*>(Text.data()), static_cast<qsizetype>(Text.size()));
}

inline std::u16string U(const QString& Text) {
  return Text.toStdU16String();
}

inline QColor ToQColor(TColor Color) {
  return QColor(static_cast<int>(Color & 0xFF), static_cast<int>((Color >> 8) & 0xFF),
                static_cast<int>((Color >> 16) & 0xFF));
}

inline TColor FromQColor(const QColor& Color) {
  return static_cast<TColor>(Color.red()) | (static_cast<TColor>(Color.green()) << 8) |
         (static_cast<TColor>(Color.blue()) << 16);
}

// The widget of Control as its Qt class W.
template <class W>
W* As(const TControl& Control) {
  return static_cast<W*>(Control.Handle());
}

// Text as UTF-8, for messages.
inline std::string Utf8(std::u16string_view Text) {
  return Q(Text).toStdString();
}

// The counts behind UiActivity.
TUiActivity& Activity();
inline void CountDataEvent() {
  ++Activity().DataEvents;
}
inline void CountRepaint() {
  ++Activity().Repaints;
}

// The dispatcher's nesting depth (0: no handler runs).
int& DispatchDepth();

// Runs a handler reached through Qt code (a signal, an event filter). At the
// outermost level as Dispatch; nested, a failure is held instead of unwinding
// through Qt's frames, and the caller that entered Qt rethrows it
// (ThroughQt), or the outermost Dispatch does.
void RunSlot(TComponent* Sender, const std::function<void()>& Handler);
// Rethrows the failure held by RunSlot, if any.
void RethrowPending();

// Calls into Qt code that may emit signals of this layer, then lets a failure
// of their handlers continue in the caller.
template <class F>
void ThroughQt(F&& Call) {
  Call();
  RethrowPending();
}

// Grows a label, button, check box, radio button or group box that shows a
// text until the text fits whole in its font; other widgets stay as they are.
void FitToText(QWidget* Widget);

}  // namespace tvl::ui::detail
