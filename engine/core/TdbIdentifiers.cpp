/*
 * Checks names of schema objects and turns free text into such names, both by the same character
 * classes, so what the conversion keeps also passes the character check.
 */
#include "engine/core/TdbIdentifiers.h"

namespace tdb {

namespace {

constexpr size_t kMaxIdentifierLength = 39;

}  // namespace

bool TdbIsNameLetter(char16_t C) {
  return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || C == u'Ä' || C == u'Ö' ||
         C == u'Ü' || C == u'ä' || C == u'ö' || C == u'ü';
}

bool TdbIsNameChar(char16_t C) {
  return TdbIsNameLetter(C) || (C >= u'0' && C <= u'9') || C == u'-' || C == u'_' || C == u'ß';
}

int32_t TdbCheckIdentifier(std::u16string_view Name) {
  // Length is counted in UTF-16 code units.
  if (Name.empty() || Name.size() > kMaxIdentifierLength) return 1;
  if (!TdbIsNameLetter(Name[0])) return 2;
  for (char16_t c : Name)
    if (!TdbIsNameChar(c)) return 2;
  return 0;
}

std::u16string TdbMakeIdentifier(std::u16string_view Text) {
  if (Text.empty()) return {};
  std::u16string out;
  out.reserve(Text.size());
  // A first character that is no letter is replaced by "A", not kept behind it: "1 b.c" becomes
  // "A_bc".
  out += TdbIsNameLetter(Text[0]) ? Text[0] : u'A';
  for (char16_t c : Text.substr(1)) {
    if (c == u' ')
      out += u'_';
    else if (TdbIsNameChar(c))
      out += c;
  }
  return out;
}

}  // namespace tdb
