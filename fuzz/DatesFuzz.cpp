// The date, time and time-stamp parsers over arbitrary text under every
// format code. Input: the two format codes, then the text (one UTF-16 unit
// per byte, or per two bytes when the first byte says so). A parsed value
// lies in its range and reads back from its fixed text unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/TdbDate.h"
#include "fuzz/FuzzSupport.h"

using namespace tdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  TdbSetDateTimeFormats(Data[0] % 6 - 1, Data[1] % 6 - 1);
  std::u16string text;
  if (Data[0] & 0x80) {
    for (size_t i = 2; i + 1 < Size; i += 2)
      text.push_back(static_cast<char16_t>(Data[i] | (Data[i + 1] << 8)));
  } else {
    for (size_t i = 2; i < Size; ++i)
      text.push_back(static_cast<char16_t>(Data[i]));
  }
  tdb_fuzz::Tolerate([&] {
    int32_t date = 0;
    // An empty text is the empty date 0.
    if (TdbStrToDate(text, date) == 0 && date != 0) {
      int32_t year, month, day;
      TdbDecodeDate(date, year, month, day);
      // A year of three or four zeros stays year 0, which no other routine
      // encodes.
      if (year > 0 && TdbEncodeDate(year, month, day) != date) std::abort();
      (void)TdbDateToStr(date);
      if (year >= 100) {
        int32_t back = 0;
        if (TdbStrToDate(TdbDateToFixedStr(date), back) != 0 || back != date) std::abort();
      }
    }
  });
  tdb_fuzz::Tolerate([&] {
    int32_t ms = 0;
    if (TdbStrToTime(text, ms) == 0) {
      if (ms < 0 || ms > 86400000) std::abort();
      (void)TdbTimeToStr(ms, Data[1] % 6);
      if (ms < 86400000) {
        int32_t back = -1;
        if (TdbStrToTime(TdbTimeMSecToPrecisionStr(ms, 4), back) != 0 || back != ms) std::abort();
      }
    }
  });
  tdb_fuzz::Tolerate([&] {
    int64_t ticks = 0;
    if (TdbStrToTime100ns(text, ticks) == 0) {
      if (ticks < 0 || ticks > int64_t{864000000000}) std::abort();
      (void)TdbTimeToPrecisionStr(Data[1] % 8, ticks);
    }
  });
  tdb_fuzz::Tolerate([&] {
    TTdbTimeStamp stamp;
    if (TdbStrToTimeStamp(text, stamp) == 0) {
      (void)TdbTimeStampToStr(stamp, Data[1] % 6);
      (void)TdbTimeStampToFixedStr(stamp, Data[1] % 6);
    }
  });
  return 0;
}
