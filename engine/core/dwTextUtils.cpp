/*
 * Converts, searches, splits, quotes and formats text for the engine, in wide and ANSI forms.
 * Positions are 1-based with 0 for "not found", and the tokenizers carry their place between calls
 * in the caller's Pos. Number reading narrows wide text to ASCII and ends in ParseNumber or
 * ParseInteger; number writing starts from FixedText or InvariantText, which use "." whatever the
 * display settings say. The functions keep no state of their own between calls. The buffer copies
 * trust the caller to have room for the terminator as well.
 */
#include "engine/core/dwTextUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <span>
#include <type_traits>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwStringList.h"
#include "platform/locale/CodePages.h"
#include "platform/os/Random.h"

namespace tdb {

namespace {

// Code page 850 to 1252 and back by the published mappings, except that
// characters without a counterpart get a look-alike (line drawing to "+",
// "-" and "¦", typographic quotes to plain ones, ...), 0x00..0x7F stay (but
// for three OEM symbols in the control range) and 0xFF stays 0xFF.
constexpr uint8_t kOemToAnsi[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
    0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xA4,  // 00
    0x10, 0x11, 0x12, 0x13, 0xB6, 0xA7, 0x16, 0x17,
    0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,  // 10
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
    0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,  // 20
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,  // 30
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
    0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,  // 40
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
    0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,  // 50
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67,
    0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,  // 60
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
    0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,  // 70
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7,
    0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,  // 80
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9,
    0xFF, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x83,  // 90
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA,
    0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,  // A0
    0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xC1, 0xC2, 0xC0,
    0xA9, 0xA6, 0xA6, 0x2B, 0x2B, 0xA2, 0xA5, 0x2B,  // B0
    0x2B, 0x2D, 0x2D, 0x2B, 0x2D, 0x2B, 0xE3, 0xC3,
    0x2B, 0x2B, 0x2D, 0x2D, 0xA6, 0x2D, 0x2B, 0xA4,  // C0
    0xF0, 0xD0, 0xCA, 0xCB, 0xC8, 0x69, 0xCD, 0xCE,
    0xCF, 0x2B, 0x2B, 0xA6, 0x5F, 0xA6, 0xCC, 0xAF,  // D0
    0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE,
    0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,  // E0
    0xAD, 0xB1, 0x3D, 0xBE, 0xB6, 0xA7, 0xF7, 0xB8,
    0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0xA6, 0xFF,  // F0
};
constexpr uint8_t kAnsiToOem[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
    0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  // 00
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
    0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,  // 10
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
    0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,  // 20
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,  // 30
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
    0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,  // 40
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
    0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,  // 50
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67,
    0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,  // 60
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
    0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,  // 70
    0x5F, 0x5F, 0x27, 0x9F, 0x22, 0x2E, 0xC5, 0xCE,
    0x5E, 0x25, 0x53, 0x3C, 0x4F, 0x5F, 0x5A, 0x5F,  // 80
    0x5F, 0x27, 0x27, 0x22, 0x22, 0x07, 0x2D, 0x2D,
    0x7E, 0x54, 0x73, 0x3E, 0x6F, 0x5F, 0x7A, 0x59,  // 90
    0xFF, 0xAD, 0xBD, 0x9C, 0xCF, 0xBE, 0xDD, 0xF5,
    0xF9, 0xB8, 0xA6, 0xAE, 0xAA, 0xF0, 0xA9, 0xEE,  // A0
    0xF8, 0xF1, 0xFD, 0xFC, 0xEF, 0xE6, 0xF4, 0xFA,
    0xF7, 0xFB, 0xA7, 0xAF, 0xAC, 0xAB, 0xF3, 0xA8,  // B0
    0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80,
    0xD4, 0x90, 0xD2, 0xD3, 0xDE, 0xD6, 0xD7, 0xD8,  // C0
    0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0x9E,
    0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE8, 0xE1,  // D0
    0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87,
    0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,  // E0
    0xD0, 0xA4, 0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF6,
    0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xE7, 0xFF,  // F0
};

// Only these four characters are trimmed around list items; other control characters stay part of
// the item, unlike in TrimBlanks.
bool IsWhite(char16_t C) {
  return C == u'\t' || C == u'\n' || C == u'\r' || C == u' ';
}

// A character without a partner closes itself, so quotes serve as opener and closer at once. The
// tokenizers rely on that to treat quotes and brackets alike.
char16_t CloserOf(char16_t Opener) {
  switch (Opener) {
    case u'(':
      return u')';
    case u'[':
      return u']';
    case u'{':
      return u'}';
    default:
      return Opener;
  }
}

// Caps at INT32_MAX, so that a position in a huge text never wraps to a negative number.
int32_t Len32(size_t N) {
  return static_cast<int32_t>(std::min<size_t>(N, INT32_MAX));
}

// Turns a 1-based position into an index: 3 gives 2, while 0 and negative values mean the
// beginning. The result may lie past the end, so callers either check it or hand it to find, which
// then reports no match.
size_t StartIndex(int32_t Start) {
  return Start < 1 ? 0 : static_cast<size_t>(Start) - 1;
}

uint8_t ToAnsi(char16_t C) {
  return tvl::locale::SystemAnsiCodePage().FromUnicode(C);
}

// For ASCII only: where char is signed, a byte above 0x7F would be sign-extended to a unit such as
// 0xFFE4.
std::u16string Widen(std::string_view Ascii) {
  return std::u16string(Ascii.begin(), Ascii.end());
}

// ---------------------------------------------------------------------------
// Number text.

// Checks the invariant number syntax (sign, digits with ".", exponent) on
// the whole of S and converts it. The special values are accepted so that
// everything dwFloatToInvariantStr writes reads back.
bool ParseNumber(std::string_view S, double& Value) {
  if (S.empty()) return false;
  bool negative = false;
  std::string_view body = S;
  // The sign is taken off here because from_chars accepts no leading plus. A second sign is left
  // in body and fails the digit count below.
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (dwSameTextA(body, "INF")) {
    Value = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  // Compared with S and not with body, so "NAN" is accepted only without a sign, while "INF" may
  // carry one.
  if (dwSameTextA(S, "NAN")) {
    Value = std::nan("");
    return true;
  }
  // Digits on both sides of the point are counted together: "5." and ".5" pass, a lone "." does
  // not.
  size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9')
    ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9')
      ++i, ++digits;
  }
  if (digits == 0) return false;
  bool negativeExponent = false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    // The exponent's sign is remembered because from_chars reports overflow and underflow with the
    // same error code.
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) negativeExponent = body[i++] == '-';
    size_t expDigits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9')
      ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != body.size()) return false;
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // On a range error from_chars leaves v alone, so the result is chosen here: "1e400" fails,
  // "1e-400" gives 0. Value is written only on success.
  if (ec == std::errc::result_out_of_range) {
    if (!negativeExponent) return false;  // too large
    v = 0;                                // too small: underflows to zero
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return false;
  }
  Value = negative ? -v : v;
  return true;
}

// Blanks are all bytes up to the space, control characters included. With Trailing false, blanks
// at the end stay, and the parser behind then rejects text such as "12 ".
std::string_view TrimBlanks(std::string_view S, bool Trailing) {
  while (!S.empty() && static_cast<unsigned char>(S.front()) <= ' ')
    S.remove_prefix(1);
  while (Trailing && !S.empty() && static_cast<unsigned char>(S.back()) <= ' ')
    S.remove_suffix(1);
  return S;
}

// Wide number text as ASCII; false when it holds anything else.
bool Narrow(std::u16string_view S, std::string& Out) {
  // On failure Out is left partly filled. Callers join this call with && so that they never read
  // it then.
  Out.resize(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] > 0x7F) return false;
    Out[i] = static_cast<char>(S[i]);
  }
  return true;
}

bool TryInvariantDouble(std::string_view S, double& Value) {
  return ParseNumber(TrimBlanks(S, true), Value);
}

// Reads an optional sign, then decimal digits or hexadecimal ones after "$" or "0x". Leading
// blanks are skipped; anything after the last digit, a blank included, makes it fail. A prefix
// without digits fails too, and Value is then left as it was.
template <typename Int>
bool ParseInteger(std::string_view S, Int& Value) {
  S = TrimBlanks(S, false);
  bool negative = false;
  if (!S.empty() && (S[0] == '+' || S[0] == '-')) {
    negative = S[0] == '-';
    S.remove_prefix(1);
  }
  int base = 10;
  if (!S.empty() && S[0] == '$') {
    base = 16;
    S.remove_prefix(1);
  } else if (S.size() > 1 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X')) {
    base = 16;
    S.remove_prefix(2);
  }
  if (S.empty()) return false;
  uint64_t magnitude = 0;
  // Parsing as unsigned 64-bit makes from_chars refuse a second minus sign, and digits beyond 64
  // bits fail here before the narrower limit is applied.
  auto [end, ec] = std::from_chars(S.data(), S.data() + S.size(), magnitude, base);
  if (ec != std::errc() || end != S.data() + S.size()) return false;
  using UInt = std::make_unsigned_t<Int>;
  // Hexadecimal text may fill all bits, decimal text only the signed range. For 32 bits
  // "$FFFFFFFF" is accepted and gives -1, "2147483648" is refused, and "-2147483648" passes
  // through the extra 1 for negative numbers.
  const uint64_t limit = base == 16 ? std::numeric_limits<UInt>::max()
                                    : uint64_t{static_cast<UInt>(std::numeric_limits<Int>::max())} +
                                          (negative ? 1 : 0);
  if (magnitude > limit) return false;
  // Two's complement on the unsigned twin: INT_MIN and the hexadecimal bit
  // patterns come out without signed overflow.
  UInt bits = static_cast<UInt>(magnitude);
  if (negative) bits = static_cast<UInt>(UInt{0} - bits);
  Value = static_cast<Int>(bits);
  return true;
}

// Folds only a..z, by subtracting 32, so the outcome depends on no locale and accented letters
// must be equal as they stand. Different lengths can never match, which also keeps B[i] in range.
template <typename Char>
bool SameText(std::basic_string_view<Char> A, std::basic_string_view<Char> B) {
  if (A.size() != B.size()) return false;
  auto upper = [](Char c) { return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 32) : c; };
  for (size_t i = 0; i < A.size(); ++i)
    if (upper(A[i]) != upper(B[i])) return false;
  return true;
}

// Fixed-point text with Decimals decimals, correctly rounded (exact ties to
// even). A result that rounds to zero carries no minus sign.
std::string FixedText(double X, int32_t Decimals) {
  if (std::isnan(X)) return "NAN";
  if (std::isinf(X)) return X < 0 ? "-INF" : "INF";
  // A double has at most 1074 decimals, so the cap loses no digit. The buffer adds 320 for the
  // integer part: the largest double needs 309 digits, a sign and a point, so to_chars cannot run
  // out of room.
  Decimals = std::clamp(Decimals, 0, 1100);
  std::string buf(static_cast<size_t>(Decimals) + 320, '\0');
  auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), X, std::chars_format::fixed, Decimals);
  buf.resize(r.ptr - buf.data());
  // No digit from 1 to 9 means that the value was rounded to zero: -0.001 with two decimals comes
  // as "-0.00" and leaves as "0.00".
  if (!buf.empty() && buf[0] == '-' && buf.find_first_of("123456789") == std::string::npos)
    buf.erase(0, 1);
  return buf;
}

// Writes the shortest form of 15 significant digits, plain for exponents -5 to 14 and with "E"
// otherwise. 1234.5 becomes digits "12345" with exponent 3, hence "1234.5"; 1e15 becomes "1E15".
// Rounding to 15 digits hides binary noise, so 0.1 + 0.2 gives "0.3", but the text may read back
// as a neighbouring double.
std::string InvariantText(double X) {
  if (std::isnan(X)) return "NAN";
  if (std::isinf(X)) return X < 0 ? "-INF" : "INF";
  // Catches negative zero as well, which therefore loses its sign.
  if (X == 0) return "0";
  // 15 significant digits, rounded once: d.dddddddddddddde[+-]xx
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(X), std::chars_format::scientific, 14);
  std::string_view s(buf, r.ptr - buf);
  size_t ePos = s.find('e');
  std::string digits;
  digits += s[0];
  digits.append(s.substr(2, ePos - 2));
  int exponent = 0;
  // Skips a plus sign before the exponent, since from_chars would reject it; a minus sign is read
  // as part of the number.
  std::from_chars(s.data() + ePos + 1 + (s[ePos + 1] == '+' ? 1 : 0), s.data() + s.size(),
                  exponent);
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
  std::string out = X < 0 ? "-" : "";
  if (exponent < -5 || exponent >= 15) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'E';
    out += std::to_string(exponent);
  } else if (exponent >= 0) {
    size_t intDigits = static_cast<size_t>(exponent) + 1;
    // All digits lie before the point, and the zeros stripped above come back: 1200 has digits
    // "12" and exponent 3, so two zeros are appended.
    if (digits.size() <= intDigits) {
      out += digits;
      out.append(intDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, intDigits);
      out += '.';
      out.append(digits, intDigits);
    }
  } else {
    out += "0.";
    // 0.00012 has exponent -4 and thus gets three zeros between the point and its digits "12".
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

// Brings a short string to Width printable characters, at the right or the left end. Bytes up to
// 31 do not count towards Width but still take room in the 255 bytes, so a string full of them may
// end up with fewer printable characters than asked for.
template <bool Right>
void PadShortStr(std::string& S, int32_t Width, char FillChar) {
  constexpr size_t kMaxShort = 255;
  Width = std::clamp(Width, 0, static_cast<int32_t>(kMaxShort));
  if (S.size() > kMaxShort) S.resize(kMaxShort);
  int32_t printable = TdbPrintableLength(S);
  // Cuts from the end and drops control bytes on the way without counting them. The string cannot
  // run empty first, because printable is above Width, which is at least 0.
  while (printable > Width) {
    if (static_cast<uint8_t>(S.back()) > 31) --printable;
    S.pop_back();
  }
  // A fill character that is not printable cannot bring the printable
  // length up; adding it would never end.
  if (static_cast<uint8_t>(FillChar) <= 31) return;
  // Width - printable is not negative after the loop above. The second bound keeps the whole
  // string within 255 bytes.
  size_t add = std::min<size_t>(Width - printable, kMaxShort - S.size());
  if (Right)
    S.append(add, FillChar);
  else
    S.insert(0, add, FillChar);
}

}  // namespace

// ---------------------------------------------------------------------------
// Display settings.

char16_t dwDecimalSeparator() {
  return u',';
}

// Day 1 is Sunday and 7 is Saturday; any other number gives the empty text.
std::u16string dwLongDayName(int32_t Day) {
  static constexpr std::u16string_view kNames[] = {u"vasárnap",  u"hétfő",  u"kedd",   u"szerda",
                                                   u"csütörtök", u"péntek", u"szombat"};
  if (Day < 1 || Day > 7) return {};
  return std::u16string(kNames[Day - 1]);
}

std::u16string dwLongTimeFormat() {
  return u"H:mm:ss";
}

std::u16string dwShortDateFormat() {
  return u"yyyy.MM.dd.";
}

std::u16string dwShortTimeFormat() {
  return u"H:mm";
}

uint32_t dwUserLocale() {
  return 0x040E;
}

// ---------------------------------------------------------------------------
// Character classes.

bool TdbIsLetter(char16_t C) {
  // The range check comes before the case mapping. Besides A..Z in either case only ä, ö, ü and ß
  // count as letters; é, for one, does not.
  if (C > 0xFF) return false;
  char16_t u = dwUpCaseCharW(C);
  return (u >= u'A' && u <= u'Z') || u == 0xC4 || u == 0xD6 || u == 0xDC || u == 0xDF;
}

// Accepts the letters of TdbIsLetter, the digits and "-", "@" and "_". Mapping to upper case first
// lets one set of ranges cover both cases.
bool dwIsIdentCharW(char16_t C) {
  if (C > 0xFF) return false;
  char16_t u = dwUpCaseCharW(C);
  return u == u'-' || (u >= u'0' && u <= u'9') || u == u'@' || (u >= u'A' && u <= u'Z') ||
         u == u'_' || u == 0xC4 || u == 0xD6 || u == 0xDC || u == 0xDF;
}

bool dwIsIdentCharA(char C) {
  // Without the cast a byte such as 0xE4 would be sign-extended where char is signed, and the
  // range check would then refuse it.
  return dwIsIdentCharW(static_cast<uint8_t>(C));
}

bool TdbIsPrintableChar(char16_t C) {
  return C >= 32 && C <= 255;
}

bool TdbIsDigitChar(char16_t C) {
  return C >= u'0' && C <= u'9';
}

// ---------------------------------------------------------------------------
// Searching and editing.

int32_t dwCharPos(char16_t Ch, std::u16string_view S, int32_t Start) {
  // A Start beyond the end is harmless to find and simply yields 0.
  size_t i = S.find(Ch, StartIndex(Start));
  return i == std::u16string_view::npos ? 0 : Len32(i + 1);
}

int32_t dwCharPosA(char Ch, std::string_view S, int32_t Start) {
  size_t i = S.find(Ch, StartIndex(Start));
  return i == std::string_view::npos ? 0 : Len32(i + 1);
}

// Gives the position after the last character when Ch does not occur, so a caller can cut up to
// the result without a special case: "abc" without a match gives 4.
int32_t dwCharPosOrEndA(char Ch, std::string_view S, int32_t Start) {
  int32_t p = dwCharPosA(Ch, S, Start);
  return p == 0 ? Len32(S.size() + 1) : p;
}

int32_t dwLastCharPos(char16_t Ch, std::u16string_view S) {
  size_t i = S.rfind(Ch);
  return i == std::u16string_view::npos ? 0 : Len32(i + 1);
}

int32_t dwPosEx(std::u16string_view SubStr, std::u16string_view S, int32_t Offset) {
  // An empty SubStr counts as not found, whereas find would report a match right at the offset.
  if (SubStr.empty()) return 0;
  size_t i = S.find(SubStr, StartIndex(Offset));
  return i == std::u16string_view::npos ? 0 : Len32(i + 1);
}

int32_t dwPosExA(std::string_view SubStr, std::string_view S, int32_t Offset) {
  if (SubStr.empty()) return 0;
  size_t i = S.find(SubStr, StartIndex(Offset));
  return i == std::string_view::npos ? 0 : Len32(i + 1);
}

// Counts overlapping occurrences, since the search resumes one character after each hit: "aa"
// occurs twice in "aaa". TdbReplaceAll resumes behind the hit and would replace only one there.
int32_t dwCountSubStr(std::u16string_view SubStr, std::u16string_view S) {
  if (SubStr.empty()) return 0;
  int32_t count = 0;
  for (size_t i = S.find(SubStr); i != std::u16string_view::npos; i = S.find(SubStr, i + 1))
    ++count;
  return count;
}

bool dwSameText(std::u16string_view A, std::u16string_view B) {
  return SameText(A, B);
}

bool dwSameTextA(std::string_view A, std::string_view B) {
  return SameText(A, B);
}

void dwReplaceChar(std::u16string& S, char16_t Old, char16_t New) {
  std::replace(S.begin(), S.end(), Old, New);
}

void dwReplaceCharBuf(char16_t* Buffer, char16_t Old, char16_t New) {
  if (!Buffer) return;
  for (; *Buffer; ++Buffer)
    if (*Buffer == Old) *Buffer = New;
}

// Builds the result apart from S, so text that came from New is not searched again and replacing
// "a" by "aa" comes to an end. Old and New may also point into S, as it stays unchanged until the
// final move.
void TdbReplaceAll(std::u16string& S, std::u16string_view Old, std::u16string_view New) {
  if (Old.empty()) return;
  std::u16string out;
  size_t from = 0;
  for (size_t i = S.find(Old); i != std::u16string::npos; i = S.find(Old, from)) {
    out.append(S, from, i - from);
    out += New;
    from = i + Old.size();
  }
  // Old is not empty, so any match has moved from beyond 0; here there was none and S stays as it
  // is.
  if (from == 0) return;
  out.append(S, from, std::u16string::npos);
  S = std::move(out);
}

void dwTrimA(std::string& S) {
  size_t b = 0;
  while (b < S.size() && static_cast<uint8_t>(S[b]) < 33)
    ++b;
  S.erase(0, b);
  dwTrimRightA(S);
}

void dwTrimRightA(std::string& S) {
  size_t e = S.size();
  while (e > 0 && static_cast<uint8_t>(S[e - 1]) < 33)
    --e;
  S.resize(e);
}

// A string made of nothing but Ch becomes empty; find_first_not_of then returns npos, which has to
// be handled apart.
void TdbTrimLeftChar(std::u16string& S, char16_t Ch) {
  size_t b = S.find_first_not_of(Ch);
  S.erase(0, b == std::u16string::npos ? S.size() : b);
}

void TdbTrimRightChar(std::u16string& S, char16_t Ch) {
  size_t e = S.find_last_not_of(Ch);
  S.resize(e == std::u16string::npos ? 0 : e + 1);
}

int32_t dwLineColToPos(std::u16string_view Text, int32_t Line, int32_t Col) {
  if (Line < 1 || Col < 1) return -1;
  const size_t n = Text.size();
  size_t i = 0;
  for (int32_t line = 1; line < Line; ++line) {
    while (i < n && Text[i] != u'\r' && Text[i] != u'\n')
      ++i;
    // The text ended before the wanted line began. A break at the very end does open one more,
    // empty line.
    if (i >= n) return -1;
    i += (Text[i] == u'\r' && i + 1 < n && Text[i + 1] == u'\n') ? 2 : 1;
  }
  size_t end = i;
  while (end < n && Text[end] != u'\r' && Text[end] != u'\n')
    ++end;
  if (end - i < static_cast<size_t>(Col) - 1) return -1;
  return Len32(i + Col);
}

namespace {

// Makes a name of small letters, Min to Max of them. A negative Min counts as 0, and a Max not
// above Min gives exactly Min letters.
template <typename S>
S RandomName(int32_t Min, int32_t Max) {
  Min = std::max(Min, 0);
  int32_t count = Min;
  if (Max > Min)
    count += static_cast<int32_t>(tvl::os::Random(static_cast<uint32_t>(Max - Min) + 1));
  S out(count, 'a');
  for (auto& c : out)
    c = static_cast<typename S::value_type>('a' + tvl::os::Random(26));
  return out;
}

}  // namespace

std::u16string dwRandomName(int32_t Min, int32_t Max) {
  return RandomName<std::u16string>(Min, Max);
}

std::string dwRandomNameA(int32_t Min, int32_t Max) {
  return RandomName<std::string>(Min, Max);
}

// ---------------------------------------------------------------------------
// Lists.

bool dwNextToken(std::u16string_view Text, char16_t Separator, char16_t Quote, std::u16string& Item,
                 int32_t& Pos) {
  // Reads the item at Pos and moves Pos behind its separator. A separator at the very end adds no
  // empty item, but "a,,b" has one in the middle. When the separator is itself white, the skipping
  // below swallows runs of it, so no empty items arise.
  Item.clear();
  const size_t n = Text.size();
  size_t i = StartIndex(Pos);
  if (i >= n) return false;
  while (i < n && IsWhite(Text[i]))
    ++i;
  if (i >= n) {
    Pos = Len32(n + 1);
    return false;
  }
  // Quote counts only as the first character of an item, and 0 switches quoting off. An opening
  // bracket as Quote is closed by its partner.
  const bool quoted = Quote != 0 && Text[i] == Quote;
  const char16_t closer = CloserOf(Quote);
  if (quoted) ++i;
  const size_t start = i;
  // Each closer flips this flag, so a doubled one ends up inside again and both characters stay in
  // Item: "a""b" in quotes yields a""b. An unclosed quote runs to the end of the text.
  bool inside = quoted;
  while (i < n) {
    char16_t c = Text[i];
    if (c == Separator && !inside) break;
    // A doubled closer reopens the quote.
    if (quoted && c == closer) inside = !inside;
    ++i;
  }
  size_t end = i;
  // White outside the quotes has to go first, or the closer would not be the last character when
  // tested below. Blanks just before the closer are thereby kept.
  while (end > start && IsWhite(Text[end - 1]))
    --end;
  if (quoted && end > start && Text[end - 1] == closer) --end;
  Item.assign(Text.substr(start, end - start));
  // i is the index of the separator, so i + 2 is the 1-based position behind it: for "a,b" it is
  // 3, the "b".
  Pos = Len32(i < n ? i + 2 : n + 1);
  return true;
}

// Splits at separators that stand outside brackets and quotes, which stay in Item. Returns 1 for
// an item, 0 at the end and -1 when something opened is never closed; Pos then stays put and Item
// is empty. "f(a,b),c" gives "f(a,b)" with Pos 8, then "c". A closer that nothing opened is an
// ordinary character.
int32_t dwNextNestedToken(std::u16string_view Text, char16_t Separator, std::u16string_view Openers,
                          std::u16string& Item, int32_t& Pos) {
  Item.clear();
  const size_t n = Text.size();
  size_t i = StartIndex(Pos);
  if (i >= n) {
    // A separator at the very end leaves one empty item. Pos moves on so
    // that the next call ends the list.
    if (i == n && n > 0 && Text[n - 1] == Separator) {
      Pos = Len32(n + 2);
      return 1;
    }
    return 0;
  }
  while (i < n && IsWhite(Text[i]))
    ++i;
  const size_t start = i;
  std::u16string expected;  // closers still to come, innermost last
  // Any awaited closer that is not a bracket belongs to a quote. Openers inside a quote are plain
  // text, so '(' in quotes awaits no ")".
  auto insideQuote = [&expected] {
    if (expected.empty()) return false;
    char16_t top = expected.back();
    return top != u')' && top != u']' && top != u'}';
  };
  while (i < n) {
    char16_t c = Text[i];
    if (expected.empty() && c == Separator) break;
    // The closer is tested before the openers because a quote is both; the other way round, the
    // second quote would open a new level instead of ending the first.
    if (!expected.empty() && c == expected.back())
      expected.pop_back();
    else if (!insideQuote() && Openers.find(c) != std::u16string_view::npos)
      expected += CloserOf(c);
    ++i;
  }
  if (!expected.empty()) return -1;
  size_t end = i;
  while (end > start && IsWhite(Text[end - 1]))
    --end;
  Item.assign(Text.substr(start, end - start));
  Pos = Len32(i + 2);  // past the separator, or two past the end
  return 1;
}

// Appends to List without clearing it. dwNextToken moves Pos forward with every item, which ends
// the loop.
void dwSplitString(std::u16string_view Text, char16_t Separator, char16_t Quote,
                   TStringList& List) {
  int32_t pos = 1;
  std::u16string item;
  while (dwNextToken(Text, Separator, Quote, item, pos))
    List.Add(item);
}

// A Separator or Quote of 0 is left out rather than written as a zero character. The items
// themselves go in unchanged.
std::u16string dwJoinStrings(const TStringList& List, char16_t Separator, char16_t Quote) {
  std::u16string out;
  for (int32_t i = 0; i < List.Count(); ++i) {
    if (i > 0 && Separator != 0) out += Separator;
    if (Quote != 0) out += Quote;
    out += List[i];
    if (Quote != 0) out += Quote;
  }
  return out;
}

namespace {
constexpr std::u16string_view kListOpeners = u"([{'\"";
}

// Strips one pair of braces from an item such as "{a,b}", after they have protected its comma. The
// end of the list and an unclosed bracket both give false.
bool TdbNextListItem(std::u16string_view Text, int32_t& Pos, std::u16string& Item) {
  if (dwNextNestedToken(Text, u',', kListOpeners, Item, Pos) != 1) return false;
  if (Item.size() > 1 && Item.front() == u'{' && Item.back() == u'}')
    Item = Item.substr(1, Item.size() - 2);
  return true;
}

// Reads one sort field: an optional "-" for descending, the name, and an optional ":" with a
// length. "-{My Field}:20" gives "My Field", 20 and descending. The order of the steps matters:
// the sign hides the brace in front, and the length has to be cut off before the closing brace is
// the last character.
bool TdbNextSortField(std::u16string_view Text, int32_t& Pos, std::u16string& Name, int32_t& Length,
                      bool& Descending) {
  Length = 0;
  Descending = false;
  std::u16string item;
  if (dwNextNestedToken(Text, u',', kListOpeners, item, Pos) != 1) {
    Name.clear();
    return false;
  }
  if (!item.empty() && item[0] == u'-') {
    Descending = true;
    item.erase(0, 1);
  }
  size_t colon = item.find(u':');
  if (colon != std::u16string::npos) {
    int64_t length = 0;
    // Text that is no number, or one outside 32 bits, leaves Length at 0; the part from the colon
    // on is cut off all the same.
    if (dwTryStrToInt64(std::u16string_view(item).substr(colon + 1), length) &&
        length >= INT32_MIN && length <= INT32_MAX)
      Length = static_cast<int32_t>(length);
    item.resize(colon);
  }
  if (item.size() > 1 && item[0] == u'$') item.erase(0, 1);
  if (item.size() > 1 && item[0] == u'{') item = item.substr(1, item.size() - 2);
  Name = std::move(item);
  return true;
}

// ---------------------------------------------------------------------------
// Quoting and encoding.

std::u16string TdbQuoteSqlString(std::u16string_view Text) {
  if (Text.empty()) return u"''";
  // Splits the text into segments that hold one kind of quote at most, delimits each with the
  // other kind and joins them with "+". For a'b"c the second quote closes the first segment, and
  // the result is "a'b"+'"c'.
  std::u16string out;
  std::u16string segment;
  char16_t held = 0;  // the quote character the current segment holds
  auto close = [&] {
    char16_t delimiter = held == u'\'' ? u'"' : u'\'';
    out += delimiter;
    out += segment;
    out += delimiter;
  };
  for (char16_t c : Text) {
    if ((c == u'\'' || c == u'"') && held != 0 && c != held) {
      close();
      out += u'+';
      segment.clear();
    }
    // Set only after close, which picks its delimiter by the quote of the segment just ended.
    if (c == u'\'' || c == u'"') held = c;
    segment += c;
  }
  close();
  return out;
}

// Gives the text that stands for one code in HTML: a named entity, a number, or the character
// itself. Codes above 0x10FFFF give nothing.
std::u16string TdbHtmlCharEntity(uint32_t Code) {
  struct Named {
    uint8_t Code;
    const char* Name;
  };
  static constexpr Named kNamed[] = {
      {34, "quot"},    {38, "amp"},     {60, "lt"},      {62, "gt"},      {162, "cent"},
      {169, "copy"},   {192, "Agrave"}, {193, "Aacute"}, {194, "Acirc"},  {196, "Auml"},
      {197, "Aring"},  {198, "AElig"},  {200, "Egrave"}, {201, "Eacute"}, {202, "Ecirc"},
      {204, "Igrave"}, {205, "Iacute"}, {206, "Icirc"},  {209, "Ntilde"}, {210, "Ograve"},
      {211, "Oacute"}, {212, "Ocirc"},  {214, "Ouml"},   {216, "Oslash"}, {217, "Ugrave"},
      {218, "Uacute"}, {219, "Ucirc"},  {220, "Uuml"},   {223, "szlig"},
  };
  if (Code > 0x10FFFF) return {};
  // Splits the code into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper part 0x3D
  // gives 0xD83D and whose lower ten bits 0x200 give 0xDE00.
  if (Code > 0xFFFF) {
    Code -= 0x10000;
    return {static_cast<char16_t>(0xD800 + (Code >> 10)),
            static_cast<char16_t>(0xDC00 + (Code & 0x3FF))};
  }
  if (Code >= 256) return std::u16string(1, static_cast<char16_t>(Code));
  for (const Named& n : kNamed) {
    std::string name = n.Name;
    uint32_t code = n.Code;
    // The small letters stand 32 above the capitals.
    if (Code == code + 32 && code >= 192 && code != 223) {
      code += 32;
      name[0] = static_cast<char>(name[0] + 32);
      if (name == "aElig") name = "aelig";
    }
    if (Code == code) return u"&" + Widen(name) + u";";
  }
  // Codes from 128 to 255 without a name are written as numbers: 160 gives "&#160;".
  if (Code >= 128) return u"&#" + Widen(std::to_string(Code)) + u";";
  return std::u16string(1, static_cast<char16_t>(Code));
}

// Encodes unit by unit, except for the characters in Allowed. Surrogates are above 255 and pass
// through one at a time, so pairs stay whole. The result is 0 in every case.
int32_t TdbHtmlEncode(std::u16string& Text, std::u16string_view Allowed) {
  std::u16string out;
  out.reserve(Text.size());
  for (char16_t c : Text) {
    if (Allowed.find(c) != std::u16string_view::npos)
      out += c;
    else
      out += TdbHtmlCharEntity(c);
  }
  Text = std::move(out);
  return 0;
}

// Works on ANSI bytes and writes capitals for small umlauts too, while other letters keep their
// case. Hyphens are dropped: "Mü-ller" becomes "MUEller".
void TdbExpandUmlauts(std::string& S) {
  std::string out;
  out.reserve(S.size() + 8);
  for (char ch : S) {
    switch (static_cast<uint8_t>(ch)) {
      case 0xC4:
      case 0xE4:
        out += "AE";
        break;
      case 0xD6:
      case 0xF6:
        out += "OE";
        break;
      case 0xDC:
      case 0xFC:
        out += "UE";
        break;
      case 0xDF:
        out += "SS";
        break;
      case '-':
        break;
      default:
        out += ch;
    }
  }
  S = std::move(out);
}

// ---------------------------------------------------------------------------
// Copying.

int32_t dwStrLenW(const char16_t* S) {
  if (!S) return 0;
  int32_t n = 0;
  while (S[n])
    ++n;
  return n;
}

// A null Src copies as the empty text. Dest needs room for the length plus the terminator.
char16_t* dwStrCopyW(char16_t* Dest, const char16_t* Src) {
  int32_t n = dwStrLenW(Src);
  std::copy_n(Src ? Src : u"", n, Dest);
  Dest[n] = 0;
  return Dest;
}

// MaxLen does not count the terminator, so Dest needs MaxLen + 1 units. With MaxLen at 0 or below
// only the terminator is written.
char16_t* dwStrLCopyW(char16_t* Dest, const char16_t* Src, int32_t MaxLen) {
  int32_t n = 0;
  if (Src)
    while (n < MaxLen && Src[n]) {
      Dest[n] = Src[n];
      ++n;
    }
  Dest[n] = 0;
  return Dest;
}

bool dwIsEmptyPWideChar(const char16_t* P) {
  return !P || *P == 0;
}

// Goes by the length of S, so zero characters inside it are copied as well.
char16_t* dwStrPCopyW(char16_t* Dest, std::u16string_view S) {
  std::copy(S.begin(), S.end(), Dest);
  Dest[S.size()] = 0;
  return Dest;
}

char16_t* dwStrPLCopyW(char16_t* Dest, std::u16string_view S, int32_t MaxLen) {
  // Without the lower bound of 0 a negative MaxLen would turn into a huge size_t and lift the
  // limit.
  return dwStrPCopyW(Dest, S.substr(0, static_cast<size_t>(std::max(MaxLen, 0))));
}

void dwPWideToShortStr(std::string& Dest, const char16_t* Src, int32_t MaxLen) {
  // A short string holds at most 255 characters, whatever MaxLen says.
  int32_t limit = std::clamp(MaxLen, 0, 255);
  int32_t n = 0;
  if (Src)
    while (n < limit && Src[n])
      ++n;
  Dest.resize(n);
  for (int32_t i = 0; i < n; ++i)
    Dest[i] = static_cast<char>(ToAnsi(Src[i]));
}

void dwStrToShortStr(std::string& Dest, std::u16string_view S, int32_t MaxLen) {
  // Cuts at the first zero character, so the result agrees with dwPWideToShortStr on the same
  // text.
  size_t end = S.find(u'\0');
  if (end != std::u16string_view::npos) S = S.substr(0, end);
  size_t n = std::min<size_t>(S.size(), std::clamp(MaxLen, 0, 255));
  Dest.resize(n);
  for (size_t i = 0; i < n; ++i)
    Dest[i] = static_cast<char>(ToAnsi(S[i]));
}

// Writes one byte for each unit and always a terminator, so Dest needs MaxLen + 1 bytes.
void dwPWideToPAnsiBuf(char* Dest, const char16_t* Src, int32_t MaxLen) {
  int32_t n = 0;
  if (Src)
    for (; n < MaxLen && Src[n]; ++n)
      Dest[n] = static_cast<char>(ToAnsi(Src[n]));
  Dest[n] = 0;
}

void dwStrToPAnsiBuf(char* Dest, std::u16string_view S, int32_t MaxLen) {
  size_t n = 0;
  for (size_t limit = static_cast<size_t>(std::max(MaxLen, 0)); n < limit && n < S.size() && S[n];
       ++n)
    Dest[n] = static_cast<char>(ToAnsi(S[n]));
  Dest[n] = 0;
}

// Has no limit and does not stop at zero characters; Dest must hold S.size() + 1 bytes.
void dwStrToPAnsiChar(char* Dest, std::u16string_view S) {
  for (size_t i = 0; i < S.size(); ++i)
    Dest[i] = static_cast<char>(ToAnsi(S[i]));
  Dest[S.size()] = 0;
}

// Takes Count characters from the 1-based Index: 3 and 2 on "abcdef" give "cd". The check
// beforehand matters because substr throws for a start past the end, while a Count that is too
// large is merely cut.
std::string dwCopyCharsA(std::string_view Src, int32_t Index, int32_t Count) {
  size_t from = StartIndex(Index);
  if (from >= Src.size() || Count <= 0) return {};
  return std::string(Src.substr(from, static_cast<size_t>(Count)));
}

std::u16string dwCopyCharsW(std::u16string_view Src, int32_t Index, int32_t Count) {
  size_t from = StartIndex(Index);
  if (from >= Src.size() || Count <= 0) return {};
  return std::u16string(Src.substr(from, static_cast<size_t>(Count)));
}

// ---------------------------------------------------------------------------
// OEM and ANSI.

uint8_t dwOemToAnsiChar(uint8_t C) {
  return kOemToAnsi[C];
}

uint8_t dwAnsiToOemChar(uint8_t C) {
  return kAnsiToOem[C];
}

void dwOemToAnsiShortStr(std::string& S) {
  // The cast comes before the lookup because a signed char above 0x7F would index in front of the
  // table.
  for (char& c : S)
    c = static_cast<char>(kOemToAnsi[static_cast<uint8_t>(c)]);
}

void dwOemToAnsiBuf(char* Buffer) {
  if (!Buffer) return;
  for (; *Buffer; ++Buffer)
    *Buffer = static_cast<char>(kOemToAnsi[static_cast<uint8_t>(*Buffer)]);
}

void dwAnsiToOemStrA(std::string& S) {
  for (char& c : S)
    c = static_cast<char>(kAnsiToOem[static_cast<uint8_t>(c)]);
}

// For wide strings that hold one code page byte in each unit. Units from 256 on lie outside the
// table and stay.
void dwOemToAnsiStr(std::u16string& S) {
  for (char16_t& c : S)
    if (c < 256) c = kOemToAnsi[c];
}

void dwAnsiToOemStr(std::u16string& S) {
  for (char16_t& c : S)
    if (c < 256) c = kAnsiToOem[c];
}

bool dwIsByteRange(const char16_t* Buffer, int32_t Len) {
  for (int32_t i = 0; i < Len; ++i)
    if (Buffer[i] > 0xFF) return false;
  return true;
}

// A negative SrcLen means that Src is terminated and gets measured. Any status but Ok raises
// Exception with its text.
int32_t dwWideToAnsiBuf(char* Dest, const char16_t* Src, int32_t DestBytes, int32_t CodePage,
                        int32_t SrcLen) {
  if (SrcLen < 0) SrcLen = dwStrLenW(Src);
  if (SrcLen == 0) return 0;
  int32_t written = 0;
  tvl::locale::Status s =
      tvl::locale::FromUtf16(CodePage, std::u16string_view(Src, SrcLen),
                             std::span<char>(Dest, std::max(DestBytes, 0)), written);
  if (s != tvl::locale::Status::Ok) throw Exception(tvl::locale::StatusText(s));
  return written;
}

// ---------------------------------------------------------------------------
// Numbers.

double dwValFloatA(std::string_view S) {
  double v;
  // Stricter than dwStrToDoubleA: trailing blanks and the special values are refused. v is looked
  // at only after ParseNumber has succeeded and set it.
  if (!ParseNumber(TrimBlanks(S, false), v) || std::isnan(v) || std::isinf(v))
    throw EConvertError(
        Format(u"%s is not a valid floating point number", {tvl::locale::FromSystemAnsi(S)}));
  return v;
}

double dwStrToDouble(std::u16string_view S) {
  double v;
  if (!dwTryStrToDouble(S, v)) throw EConvertError(Format(u"Invalid double: \"%s\"", {S}));
  return v;
}

double dwStrToDoubleA(std::string_view S) {
  double v;
  if (!dwTryStrToDoubleA(S, v))
    throw EConvertError(Format(u"Invalid double: \"%s\"", {tvl::locale::FromSystemAnsi(S)}));
  return v;
}

bool dwTryStrToDouble(std::u16string_view S, double& Value) {
  std::string ascii;
  return Narrow(S, ascii) && TryInvariantDouble(ascii, Value);
}

bool dwTryStrToDoubleA(std::string_view S, double& Value) {
  return TryInvariantDouble(S, Value);
}

bool dwTryShortStrToInt(std::string_view S, int32_t& Value) {
  return ParseInteger(S, Value);
}

bool dwTryStrToInt(std::u16string_view S, int32_t& Value) {
  std::string ascii;
  return Narrow(S, ascii) && ParseInteger(std::string_view(ascii), Value);
}

bool dwTryStrToInt64(std::u16string_view S, int64_t& Value) {
  std::string ascii;
  return Narrow(S, ascii) && ParseInteger(std::string_view(ascii), Value);
}

std::u16string dwFloatToInvariantStr(double X) {
  return Widen(InvariantText(X));
}

// Writes whole numbers in full without an exponent, and others with about 15 significant digits
// less their trailing zeros. 1234.5678 has 4 digits before the point, so it is written with 11
// decimals and then shortened.
std::u16string dwFloatToTrimmedStr(double X) {
  if (!std::isfinite(X)) return dwFloatToInvariantStr(X);
  if (X == std::trunc(X)) return Widen(FixedText(X, 0));
  // The digits are counted on rounded text and not on X, because rounding may carry into a further
  // integer digit.
  std::string probe = FixedText(X, 11);
  size_t point = probe.find('.');
  int32_t before = static_cast<int32_t>(point) - (probe[0] == '-' ? 1 : 0);
  std::string s = FixedText(X, std::max(15 - before, 0));
  // Only decimals may lose zeros; without a point the zeros belong to the integer part.
  if (s.find('.') != std::string::npos)
    while (s.back() == '0')
      s.pop_back();
  return Widen(s);
}

// A negative Decimals asks for the general form instead of a fixed number of decimals.
std::string TdbFloatToAnsiStr(int32_t Decimals, double X) {
  if (Decimals < 0) return InvariantText(X);
  return FixedText(X, Decimals);
}

// Text longer than DestLen is cut, and the terminator comes on top, so Dest needs DestLen + 1
// units.
void TdbFloatToPChar(char16_t* Dest, int32_t DestLen, double X) {
  std::string s = FixedText(X, 15);
  size_t n = std::min<size_t>(s.size(), std::max(DestLen, 0));
  std::copy_n(s.begin(), n, Dest);
  Dest[n] = 0;
}

void TdbFormatNumber(int32_t Width, int32_t Decimals, char ThousandSep, std::string& Text,
                     char DecimalChar, char FillChar, double X) {
  Decimals = std::clamp(Decimals, 0, 11);
  Text = FixedText(X, Decimals);
  size_t point = Text.find('.');
  if (point != std::string::npos) Text[point] = DecimalChar;
  if (ThousandSep != 0) {
    size_t pos = point != std::string::npos ? point : Text.size();
    // Works from the right, so insertions do not disturb the positions still to come.
    // "-1234567.89" gets separators at 5 and 2 and becomes "-1 234 567.89" with a blank. The digit
    // test keeps one from following the minus sign in "-123".
    while (pos >= 4) {
      pos -= 3;
      if (Text[pos - 1] >= '0' && Text[pos - 1] <= '9') Text.insert(pos, 1, ThousandSep);
    }
  }
  Width = std::min(Width, 80);
  // The test is needed because TdbPadLeftAnsi cuts longer text; a number wider than Width must
  // keep all its digits.
  if (static_cast<int32_t>(Text.size()) < Width) TdbPadLeftAnsi(Text, Width, FillChar);
}

double dwRoundHalfEven(double X) {
  if (!std::isfinite(X)) return X;
  const double f = std::floor(X);
  const double diff = X - f;
  if (diff > 0.5) return f + 1;
  if (diff < 0.5) return f;
  // An exact half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4. For -2.5 the floor is
  // -3, which is odd, so the result is -2.
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// The limits are applied before the conversion, as casting a double outside the range is
// undefined. The lower limit is -2147483647, so the smallest 32-bit value never comes out; NaN
// gives 0.
int32_t TdbDoubleToInt32(double X) {
  if (std::isnan(X)) return 0;
  if (X > 2147483647.0) return 2147483647;
  if (X < -2147483647.0) return -2147483647;
  return static_cast<int32_t>(dwRoundHalfEven(X));
}

// One hundredth of N, but 1 for small counts, so that the interval is never 0: 250 gives 2 and 50
// gives 1.
int32_t TdbProgressInterval(int32_t N) {
  int32_t i = N / 100;
  return i == 0 ? 1 : i;
}

// Compares the difference with the sum of the magnitudes. With 3 digits the limit is 0.001: 1000
// and 1001 are the same (1/2001), 1000 and 1003 are not (3/2003). Two values whose sum is within
// the limit count as equal, which also avoids dividing by zero.
bool dwSameFloat(int16_t Digits, double A, double B) {
  double e = std::pow(10.0, -Digits);
  double s = std::fabs(A) + std::fabs(B);
  return !(s > e && std::fabs(A - B) / s > e);
}

std::string TdbSpellDigits(int64_t N) {
  static constexpr const char* kWords[] = {"zero", "one", "two",   "three", "four",
                                           "five", "six", "seven", "eight", "nine"};
  // Negating in unsigned arithmetic also works for the smallest 64-bit value. The sign is dropped,
  // so -12 gives "one*two".
  uint64_t magnitude = N < 0 ? 0 - static_cast<uint64_t>(N) : static_cast<uint64_t>(N);
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (char d : digits) {
    if (!out.empty()) out += '*';
    out += kWords[d - '0'];
  }
  return out;
}

// Repeats Pattern from its start until Count characters are reached: "ab" with "xyz" and 7 gives
// "abxyzxy". Longer text is not cut, and an empty pattern returns early because the remainder
// below would divide by zero.
std::u16string TdbPadWithPattern(std::u16string_view Text, std::u16string_view Pattern,
                                 int32_t Count) {
  std::u16string out(Text);
  if (Pattern.empty()) return out;
  for (size_t k = 0; static_cast<int64_t>(out.size()) < Count; ++k)
    out += Pattern[k % Pattern.size()];
  return out;
}

// Gives exactly Count bytes: shorter text is filled at the left, longer text loses its end.
void TdbPadLeftAnsi(std::string& S, int32_t Count, char FillChar) {
  size_t count = static_cast<size_t>(std::max(Count, 0));
  if (S.size() > count)
    S.resize(count);
  else
    S.insert(0, count - S.size(), FillChar);
}

void TdbPadRightShortStr(std::string& S, int32_t Width, char FillChar) {
  PadShortStr<true>(S, Width, FillChar);
}

void TdbPadLeftShortStr(std::string& S, int32_t Width, char FillChar) {
  PadShortStr<false>(S, Width, FillChar);
}

int32_t TdbPrintableLength(std::string_view S) {
  int32_t n = 0;
  for (char c : S)
    if (static_cast<uint8_t>(c) > 31) ++n;
  return n;
}

}  // namespace tdb
