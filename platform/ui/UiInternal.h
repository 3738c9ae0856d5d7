// Helpers shared by the units of the window layer; includes Qt, so only the
// layer's own sources include it.
#pragma once

#include <QColor>
#include <QString>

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

// The dispatcher's nesting depth (0: no handler runs).
int& DispatchDepth();

}  // namespace tvl::ui::detail
