// Small helpers every window of the program shares: quoting a text for a
// filter condition, today's text date and the clock's time, both from the
// replaceable date-time source (platform/os/Clock.h) so that tests fix them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvl::app {

// Text without its leading and trailing blanks and control characters
// (every character up to the blank), as the windows take typed values.
std::u16string_view Trim(std::u16string_view Text);

// The parts of Text between the occurrences of Separator, in order, empty
// ones included; none for an empty Text.
std::vector<std::u16string_view> Split(std::u16string_view Text, std::u16string_view Separator);

// Text in single quotes with each single quote inside doubled, as filter
// conditions take text constants: q(u"O'Neil") is u"'O''Neil'".
std::u16string q(std::u16string_view Text);

// The date of DateTime as the program stores dates, "yyyy.MM.dd"; fixed
// here rather than cut from a locale's short date, which may order or
// separate the parts otherwise.
std::u16string DateText(double DateTime);
// Today's date as DateText gives it.
std::u16string TodayText();
// The time of day of DateTime as "H:mm:ss" (the hour without a leading
// zero), the clock of the main window.
std::u16string ClockText(double DateTime);

}  // namespace tvl::app
