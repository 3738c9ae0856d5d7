/*
 * Turns what a clerk typed into numbers and back. Callers trim the text, check it with AllDigits
 * and only then convert it, because the converters report no error for characters they cannot
 * read.
 */
#include "app/motors/EntryText.h"

#include "app/shell/ExportText.h"

#include <cstdlib>
#include <string>

namespace tvl::app {

// An all-blank text gives an empty view; otherwise the result points into the caller's text, which
// must live as long.
std::u16string_view Trimmed(std::u16string_view Text) {
  const size_t first = Text.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return {};
  const size_t last = Text.find_last_not_of(u' ');
  return Text.substr(first, last - first + 1);
}

bool AllDigits(std::u16string_view Trimmed, bool Comma) {
  for (char16_t c : Trimmed)
    if (!(c >= u'0' && c <= u'9') && !(Comma && c == u',')) return false;
  return true;
}

int64_t WholeOf(std::u16string_view Trimmed) {
  int64_t value = 0;
  for (char16_t c : Trimmed) {
    if (c < u'0' || c > u'9') break;
    // The masks hold at most eight digits; more would only saturate.
    if (value < INT64_MAX / 10 - 9) value = value * 10 + (c - u'0');
  }
  return value;
}

double DecimalOf(std::u16string_view Trimmed) {
  // strtod expects a point in the C locale, so "1,5" is handed over as "1.5".
  std::string text;
  for (char16_t c : Trimmed)
    text.push_back(c == u',' ? '.' : static_cast<char>(c));
  if (text.empty() || text == ".") return 0;
  return std::strtod(text.c_str(), nullptr);
}

std::u16string GeneralText(double Value) {
  return FloatText(Value);
}

bool IsCalendarDate(std::u16string_view Text) {
  // The length is tested first so that the indexes used below exist.
  if (Text.size() != 10 || Text[4] != u'.' || Text[7] != u'.') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (Text[i] < u'0' || Text[i] > u'9') return false;
  const int year = static_cast<int>(WholeOf(Text.substr(0, 4)));
  const int month = static_cast<int>(WholeOf(Text.substr(5, 2)));
  const int day = static_cast<int>(WholeOf(Text.substr(8, 2)));
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year through the 400 rule and 1900 is not, so 1900.02.29 fails.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace tvl::app
