// A token as the scanner tests compare it: its kind and its text, printed
// with both so that a failing row of a case table shows what was scanned.
#pragma once

#include <ostream>
#include <string>

#include "engine/core/dwUnicode.h"

namespace tdb_test {

template <typename TType>
struct TScannedToken {
  TType Type;
  std::u16string Text;
  friend bool operator==(const TScannedToken&, const TScannedToken&) = default;
  friend std::ostream& operator<<(std::ostream& os, const TScannedToken& t) {
    return os << "{" << static_cast<int>(t.Type) << ", \"" << tdb::dwUtf16ToUtf8(t.Text) << "\"}";
  }
};

}  // namespace tdb_test
