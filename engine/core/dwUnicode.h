// Conversions between the engine's UTF-16 text and UTF-8, the encoding of
// file names on disk and of exception texts for the C++ library.
#pragma once

#include <string>
#include <string_view>

namespace tdb {

std::string dwUtf16ToUtf8(std::u16string_view s);
// Malformed UTF-8 sequences become U+FFFD.
std::u16string dwUtf8ToUtf16(std::string_view s);

}  // namespace tdb
