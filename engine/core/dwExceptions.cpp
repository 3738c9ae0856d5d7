/*
 * Keeps each exception message as UTF-16 plus a UTF-8 copy, and raises the list index error.
 */
#include "engine/core/dwExceptions.h"

#include <string>

#include "engine/core/dwUnicode.h"

namespace tdb {

Exception::Exception(std::u16string message) {
  SetMessage(std::move(message));
}

void Exception::SetMessage(std::u16string message) {
  FMessage = std::move(message);
  // Converted here because what() is noexcept and only returns FWhat's buffer.
  FWhat = dwUtf16ToUtf8(FMessage);
}

void dwListIndexError(int32_t index) {
  std::string text = "List index out of bounds (" + std::to_string(index) + ")";
  throw EListError(dwUtf8ToUtf16(text));
}

}  // namespace tdb
