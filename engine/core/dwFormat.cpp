/*
 * Turns a template and a list of typed arguments into text. TryFormat scans the template once from
 * left to right; for each directive it reads index, width and precision, takes an argument,
 * converts it to text and pads it. One argument cursor serves both directives and "*" numbers, so
 * their order in the template decides which argument each one gets. A mismatch ends the scan with
 * false, and Format then returns the template.
 */
#include "engine/core/dwFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tdb {

namespace {

// Widths, precisions and argument indexes above this make a template
// malformed: a stray "%*d" or a long digit run must not pad gigabytes.
constexpr int64_t kMaxFormatNumber = 4096;

std::u16string WidenAscii(std::string_view s) {
  return std::u16string(s.begin(), s.end());
}

// Scientific form: one digit, "." and Precision - 1 decimals, "E", sign and at
// least three exponent digits.
std::string FormatScientific(double v, int precision) {
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  char buf[64];
  // The leading digit counts towards precision: 1234.5 with precision 3 prints as "1.23E+03" and
  // leaves as "1.23E+003".
  std::snprintf(buf, sizeof buf, "%.*E", precision - 1, v);
  std::string s = buf;
  size_t e = s.find('E');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  char sign = s[e + 1];
  std::string digits = s.substr(e + 2);
  while (digits.size() < 3)
    digits.insert(digits.begin(), '0');
  return mant + "E" + sign + digits;
}

std::string FormatFixed(double v, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  // The largest double has 309 digits before the point; with sign, point, 18 decimals and the
  // terminator that makes 330 characters.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// General form: the shortest of fixed and scientific with Precision
// significant digits, trailing zeros removed, exponent without padding.
std::string FormatGeneral(double v, int precision) {
  if (precision < 1 || precision > 18) precision = 15;
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*G", precision, v);
  std::string s = buf;
  size_t e = s.find('E');
  std::string mant = e == std::string::npos ? s : s.substr(0, e);
  if (mant.find('.') != std::string::npos) {
    while (!mant.empty() && mant.back() == '0')
      mant.pop_back();
    if (!mant.empty() && mant.back() == '.') mant.pop_back();
  }
  if (e == std::string::npos) return mant;
  char sign = s[e + 1];
  std::string digits = s.substr(e + 2);
  while (digits.size() > 1 && digits[0] == '0')
    digits.erase(0, 1);
  // 1500000 with precision 3 arrives as "1.5E+06" and leaves as "1.5E6": a plus sign is not
  // written.
  return mant + "E" + (sign == '-' ? "-" : "") + digits;
}

std::string InsertThousands(std::string s) {
  size_t start = (s[0] == '-') ? 1 : 0;
  size_t dot = s.find('.');
  size_t end = dot == std::string::npos ? s.size() : dot;
  // Works leftwards from the point, so an inserted comma leaves the positions still to visit
  // unchanged. "-1234567.00" becomes "-1234,567.00", then "-1,234,567.00"; start keeps a comma
  // from following the sign.
  for (size_t p = end; p > start + 3;) {
    p -= 3;
    s.insert(p, 1, ',');
  }
  return s;
}

std::string PadDigits(std::string digits, int minDigits) {
  bool neg = !digits.empty() && digits[0] == '-';
  // The sign is set aside so that it neither counts as a digit nor ends up behind zeros: "-7" with
  // 3 digits gives "-007".
  if (neg) digits.erase(0, 1);
  if (minDigits > 0 && static_cast<int>(digits.size()) < minDigits)
    digits.insert(0, minDigits - digits.size(), '0');
  return neg ? "-" + digits : digits;
}

}  // namespace

// Neither t nor a text argument may view out, which is cleared and grown while they are still
// being read.
bool TryFormat(std::u16string_view t, std::span<const FormatArg> args, std::u16string& out) {
  out.clear();
  out.reserve(t.size() + 16);
  size_t argIndex = 0;
  size_t i = 0;
  auto readNumber = [&](int& value) -> bool {  // digits or "*"
    if (i < t.size() && t[i] == u'*') {
      ++i;
      if (argIndex >= args.size()) return false;
      const FormatArg& a = args[argIndex++];
      if (a.GetKind() == FormatArg::Kind::Int) {
        // A negative number counts as none given.
        if (a.AsInt() > kMaxFormatNumber) return false;
        value = a.AsInt() < 0 ? -1 : static_cast<int>(a.AsInt());
      } else if (a.GetKind() == FormatArg::Kind::UInt) {
        if (a.AsUInt() > static_cast<uint64_t>(kMaxFormatNumber)) return false;
        value = static_cast<int>(a.AsUInt());
      } else {
        return false;
      }
      return true;
    }
    // -1 means that no number was written, which is not an error; false is kept for oversized
    // numbers and unusable "*" arguments.
    value = -1;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') {
      if (value < 0) value = 0;
      value = value * 10 + (t[i] - u'0');
      // Tested after each digit, so value cannot overflow: it is at most 4096 before the
      // multiplication.
      if (value > kMaxFormatNumber) return false;
      ++i;
    }
    return true;
  };

  while (i < t.size()) {
    char16_t c = t[i];
    if (c != u'%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= t.size()) return false;
    if (t[i] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    // Optional index (digits or "*" followed by ":").
    int number = -1;
    // Whether this number is an index or a width shows only at the next character: "%2:5d" selects
    // argument 2 with width 5, "%5d" just has width 5. After an index, later directives carry on
    // from there.
    if (!readNumber(number)) return false;
    if (i < t.size() && t[i] == u':') {
      if (number < 0) number = 0;
      argIndex = static_cast<size_t>(number);
      ++i;
      number = -1;
    }
    bool left = false;
    int width = number;
    if (width < 0) {
      if (i < t.size() && t[i] == u'-') {
        left = true;
        ++i;
      }
      if (!readNumber(width)) return false;
    }
    int precision = -1;
    if (i < t.size() && t[i] == u'.') {
      ++i;
      if (!readNumber(precision)) return false;
      // A bare "." means 0, not the default, so "%.f" prints no decimals.
      if (precision < 0) precision = 0;
    }
    if (i >= t.size()) return false;
    char16_t type = t[i++];
    if (type >= u'A' && type <= u'Z') type = static_cast<char16_t>(type + 32);
    if (argIndex >= args.size()) return false;
    // Taken after any "*" numbers, so "%*.*f" uses width, precision and value in that order.
    const FormatArg& a = args[argIndex++];
    using K = FormatArg::Kind;
    std::u16string piece;
    switch (type) {
      case u'd':
        if (a.GetKind() == K::Int)
          piece = WidenAscii(PadDigits(std::to_string(a.AsInt()), precision));
        else if (a.GetKind() == K::UInt)
          piece = WidenAscii(PadDigits(std::to_string(a.AsUInt()), precision));
        else
          return false;
        break;
      case u'u':
        if (a.GetKind() == K::Int)
          piece =
              WidenAscii(PadDigits(std::to_string(static_cast<uint32_t>(a.AsInt())), precision));
        else if (a.GetKind() == K::UInt)
          piece = WidenAscii(PadDigits(std::to_string(a.AsUInt()), precision));
        else
          return false;
        break;
      case u'x': {
        uint64_t v;
        // A negative value that fits 32 bits prints as 32-bit hex, -1 as FFFFFFFF; a lower one
        // uses all 64 bits.
        if (a.GetKind() == K::Int)
          v = a.AsInt() < 0 && a.AsInt() >= INT32_MIN ? static_cast<uint32_t>(a.AsInt())
                                                      : static_cast<uint64_t>(a.AsInt());
        else if (a.GetKind() == K::UInt)
          v = a.AsUInt();
        else
          return false;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
        piece = WidenAscii(PadDigits(buf, precision));
        break;
      }
      case u'e':
      case u'f':
      case u'g':
      case u'n':
      case u'm': {
        double v;
        if (a.GetKind() == K::Float)
          v = a.AsFloat();
        else
          return false;
        std::string s;
        if (type == u'e')
          s = FormatScientific(v, precision < 0 ? 15 : precision);
        else if (type == u'g')
          s = FormatGeneral(v, precision < 0 ? 15 : precision);
        else if (type == u'f')
          s = FormatFixed(v, precision < 0 ? 2 : precision);
        else
          s = InsertThousands(FormatFixed(v, precision < 0 ? 2 : precision));
        piece = WidenAscii(s);
        break;
      }
      case u's':
        if (a.GetKind() == K::Str)
          piece = std::u16string(a.AsStr());
        else if (a.GetKind() == K::Char)
          piece = std::u16string(1, a.AsChar());
        else
          return false;
        // Precision counts UTF-16 units; -1, for none given, leaves the text whole.
        if (precision >= 0 && static_cast<size_t>(precision) < piece.size())
          piece.resize(precision);
        break;
      case u'p': {
        if (a.GetKind() != K::Pointer) return false;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%016llX",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a.AsPointer())));
        piece = WidenAscii(buf);
        break;
      }
      default:
        return false;
    }
    // Width is a minimum: a longer piece is not cut. "%-5s" with "ab" gives "ab" and three blanks.
    if (width > 0 && static_cast<size_t>(width) > piece.size()) {
      size_t pad = width - piece.size();
      if (left)
        piece.append(pad, u' ');
      else
        piece.insert(0, pad, u' ');
    }
    out += piece;
  }
  return true;
}

std::u16string Format(std::u16string_view Template, std::span<const FormatArg> Args) {
  std::u16string result;
  // On failure result may hold the text built so far, so the template is returned instead.
  if (!TryFormat(Template, Args, result)) return std::u16string(Template);
  return result;
}

std::u16string dwIntToStr(int64_t Value) {
  return WidenAscii(std::to_string(Value));
}

}  // namespace tdb
