// The readers of numbers, dates and times the user types into the windows.
// Input: byte 0 even, the text one character per byte; odd, the text in
// UTF-16, little-endian. Whatever reads has a text of the program's own that
// reads back to the same value; a text that does not read raises the
// conversion error alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dataset/SysUtils.h"

namespace {

using namespace tvl::db;

std::u16string TextOf(const uint8_t* Data, size_t Size) {
  std::u16string text;
  if (Size == 0) return text;
  if ((Data[0] & 1) == 0) {
    text.assign(Data + 1, Data + Size);
  } else {
    for (size_t i = 1; i + 1 < Size; i += 2)
      text += static_cast<char16_t>(Data[i] | (Data[i + 1] << 8));
  }
  return text;
}

// Runs Read; a conversion error is the answer to a text that does not read.
template <typename F>
bool Reads(F&& Read) {
  try {
    Read();
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::u16string text = TextOf(Data, Size);

  int64_t i64 = 0;
  if (TryStrToInt64(text, i64)) {
    int64_t back = 0;
    if (!TryStrToInt64(IntToStr(i64), back) || back != i64) std::abort();
  }
  int32_t i32 = 0;
  if (TryStrToInt(text, i32) && (!TryStrToInt64(text, i64) || i64 != i32)) std::abort();

  double d = 0;
  if (TryStrToFloat(text, d)) {
    const std::u16string shown = FloatToStr(d);
    double back = 0;
    if (!TryStrToFloat(shown, back) || FloatToStr(back) != shown) std::abort();
    Reads([&] { Round(d); });
  }

  TDateTime date = 0;
  if (TryStrToDate(text, date)) {
    TDateTime back = 0;
    if (!TryStrToDate(DateToStr(date), back) || back != date) std::abort();
    if (!Reads([&] { back = StrToDate(text); }) || back != date) std::abort();
  } else if (Reads([&] { StrToDate(text); })) {
    std::abort();
  }

  TDateTime time = 0;
  if (Reads([&] { time = StrToTime(text); })) {
    if (time < 0 || time >= 1) std::abort();
    if (StrToTime(TimeToStr(time)) != time) std::abort();
  }

  TDateTime stamp = 0;
  if (Reads([&] { stamp = StrToDateTime(text); })) {
    // The day and the time of day shown are those typed, on either side of
    // the calendar's day zero.
    std::u16string_view typed = text;
    while (!typed.empty() && typed.front() == u' ')
      typed.remove_prefix(1);
    while (!typed.empty() && typed.back() == u' ')
      typed.remove_suffix(1);
    const size_t blank = typed.find(u' ');
    const TDateTime day = StrToDate(typed.substr(0, blank));
    const TDateTime hour =
        blank == std::u16string_view::npos ? 0 : StrToTime(typed.substr(blank + 1));
    const std::u16string expected =
        hour == 0 ? DateToStr(day) : DateToStr(day) + u" " + TimeToStr(hour);
    const std::u16string shown = DateTimeToStr(stamp);
    if (shown != expected || DateTimeToStr(StrToDateTime(shown)) != shown) std::abort();
  }
  return 0;
}
