/*
 * Plain text helpers with no shared state. Trim and Split return views into the caller's
 * characters, which must outlive the results, while the quoting and date functions build new
 * strings.
 */
#include "app/shell/ShellUtils.h"

#include <cstdio>

#include "platform/dataset/SysUtils.h"
#include "platform/os/Clock.h"

namespace tvl::app {

namespace {

// Widens char by char without decoding, so it suits only ASCII such as the digits and punctuation
// formatted below.
std::u16string Ascii(const char* Text) {
  std::u16string result;
  for (const char* c = Text; *c != '\0'; ++c)
    result += static_cast<char16_t>(*c);
  return result;
}

}  // namespace

std::u16string_view Trim(std::u16string_view Text) {
  while (!Text.empty() && Text.front() <= u' ')
    Text.remove_prefix(1);
  while (!Text.empty() && Text.back() <= u' ')
    Text.remove_suffix(1);
  return Text;
}

std::vector<std::u16string_view> Split(std::u16string_view Text, std::u16string_view Separator) {
  std::vector<std::u16string_view> parts;
  if (Text.empty()) return parts;
  for (;;) {
    const size_t end = Text.find(Separator);
    parts.push_back(Text.substr(0, end));
    // The last part is pushed before this return, so "a,,b," split at "," gives "a", "", "b", "".
    // Separator needs at least one character, as its length moves the search on.
    if (end == std::u16string_view::npos) return parts;
    Text.remove_prefix(end + Separator.size());
  }
}

std::u16string q(std::u16string_view Text) {
  std::u16string result = u"'";
  for (char16_t c : Text) {
    result += c;
    if (c == u'\'') result += u'\'';
  }
  result += u'\'';
  return result;
}

std::u16string DateText(double DateTime) {
  int year = 0, month = 0, day = 0;
  tvl::db::DecodeDate(DateTime, year, month, day);
  // Zero padding makes four-digit years sort as text in date order.
  char text[32];
  std::snprintf(text, sizeof text, "%04d.%02d.%02d", year, month, day);
  return Ascii(text);
}

std::u16string TodayText() {
  return DateText(tvl::os::Now());
}

std::u16string ClockText(double DateTime) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  tvl::db::DecodeTime(DateTime, hour, minute, second, msec);
  char text[32];
  // Milliseconds are dropped, not rounded.
  std::snprintf(text, sizeof text, "%d:%02d:%02d", hour, minute, second);
  return Ascii(text);
}

}  // namespace tvl::app
