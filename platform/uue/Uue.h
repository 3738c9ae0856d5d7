// UU-encoding of text lines, as the update request file stores them.
//
// The text is first turned into bytes one per UTF-16 unit: a unit up to 255
// becomes the byte of that code, any other unit becomes "?" (63). The bytes
// are then cut into runs of at most 63; each run becomes one encoded line:
//   - one character for the number of bytes in the run;
//   - for each group of three bytes, four characters for its four 6-bit
//     values, the first byte's high six bits first; a last group of one or
//     two bytes is completed with zero bits, so it too gives four characters;
//   - CR LF.
// A value v from 1 to 63 is written as the character 32 + v, and 0 as the
// grave accent "`" (96), so every character lies between "!" and "`".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tvl::uue {

// Input bytes per encoded line.
inline constexpr size_t kUueLineBytes = 63;

// The encoded lines of Text, each ended with CR LF; an empty text gives no
// line. Writing the result as it is gives the lines of the file.
std::string UueEncode(std::u16string_view Text);

}  // namespace tvl::uue
