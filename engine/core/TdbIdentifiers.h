// Identifiers of schema objects in the strict form of old table levels,
// whose names live in fixed-width ANSI header fields: letters A..Z, a..z,
// Ä, Ö, Ü, ä, ö, ü first, then also digits, "-", "_" and ß.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tdb {

// The letters that may start an identifier: A..Z, a..z, Ä, Ö, Ü, ä, ö, ü.
bool TdbIsNameLetter(char16_t C);
// The characters that may follow: the letters, 0..9, "-", "_" and ß.
bool TdbIsNameChar(char16_t C);

// 0 when Name is a valid identifier; 1 when its length is not 1..39; 2 when
// it does not start with a letter or holds a character outside the class.
int32_t TdbCheckIdentifier(std::u16string_view Name);

// Text made into an identifier: the first character, "A" unless it is a
// letter, then each further allowed character, with blanks as "_" and all
// other characters dropped. Empty for an empty text; not cut to 39.
std::u16string TdbMakeIdentifier(std::u16string_view Text);

}  // namespace tdb
