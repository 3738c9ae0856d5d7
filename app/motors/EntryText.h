// The motor windows' reading and writing of typed numbers: checks on the
// text without its leading and trailing blanks, the decimal comma, and the
// general decimal text of a number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tvl::app {

std::u16string_view Trimmed(std::u16string_view Text);
// Every character a digit ("," too with Comma); an empty text passes.
bool AllDigits(std::u16string_view Trimmed, bool Comma);
// A whole number of the checked text; 0 for an empty one.
int64_t WholeOf(std::u16string_view Trimmed);
// A number with the decimal comma of the checked text; 0 for an empty one
// or the comma alone.
double DecimalOf(std::u16string_view Trimmed);
// The number with 15 significant digits, the decimal comma, no trailing
// zeros ("0" for 0).
std::u16string GeneralText(double Value);
// A text date yyyy.MM.dd that names a day of the calendar.
bool IsCalendarDate(std::u16string_view Text);

}  // namespace tvl::app
