// The record field codec over slots of any offset, size, level and
// indicator in a record of arbitrary bytes. Input: signed offset, size (two
// bytes), level, flags, then the record. Readers and writers may refuse a
// slot (134) but never touch a byte outside it; a number written into a
// slot reads back unchanged.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwUtils.h"
#include "fuzz/FuzzSupport.h"

using namespace tdb;

namespace {

// Nothing ties a slot to its record: the entry point gives Offset -128 to 127, Size 0 to 511 and
// Level 0 to 6, so a slot may start before the record or run past its end.
struct TSlot {
  int32_t Offset, Size;
  bool HasNullByte;
  int16_t Level;
};

// Stops the run when [At, At + Bytes) is not inside the slot.
void InsideSlot(const TSlot& S, const uint8_t* Record, const void* At, int64_t Bytes) {
  // Negative when At lies before the record, which then fails the lower bound unless the slot
  // itself starts there.
  const int64_t from = static_cast<const uint8_t*>(At) - Record;
  // An empty run passes whatever its address. With Offset 4 and Size 10, eight bytes from 6 end at
  // 14 and pass, while nine abort. The sum is taken in 64 bits.
  if (Bytes > 0 && (from < S.Offset || from + Bytes > int64_t{S.Offset} + S.Size)) std::abort();
}

// Each group of reads has its own Tolerate, so a refusal in one leaves the later ones to run. The
// record is arbitrary, so no value is expected; only the two readers that hand back a pointer have
// a result to check.
void Readers(const TSlot& S, const std::vector<uint8_t>& Record, int16_t Type) {
  const std::span<const uint8_t> b(Record);
  const int32_t o = S.Offset, n = S.Size;
  const bool h = S.HasNullByte;
  const int16_t l = S.Level;
  tdb_fuzz::Tolerate([&] { TdbIsFieldNull(b, Type, o, n, h, l); });
  tdb_fuzz::Tolerate([&] {
    std::string s;
    TdbGetFieldAnsiString(b, o, n, h, l, s);
  });
  tdb_fuzz::Tolerate([&] {
    std::u16string s;
    TdbGetFieldAnsiString(b, o, n, h, l, s);
  });
  tdb_fuzz::Tolerate([&] {
    const char* chars = nullptr;
    int32_t len = 0;
    if (TdbGetFieldAnsiStringPtr(b, o, n, h, l, chars, len))
      InsideSlot(S, Record.data(), chars, len);
  });
  tdb_fuzz::Tolerate([&] {
    const uint8_t* chars = nullptr;
    int16_t len = 0;
    if (TdbGetFieldWideStringPtr(b, o, n, h, l, chars, len)) {
      // Must come before the range checks, because InsideSlot accepts a byte count of zero or
      // less.
      if (len < 0) std::abort();
      InsideSlot(S, Record.data(), chars, 2 * int64_t{len});
      // Checked for an empty string too, since two bytes are always asked for here.
      InsideSlot(S, Record.data(), chars - 2, 2);  // the count
    }
  });
  tdb_fuzz::Tolerate([&] {
    std::u16string s;
    TdbGetFieldWideString(b, o, n, h, l, s);
  });
  tdb_fuzz::Tolerate([&] {
    char16_t c;
    TdbGetFieldChar(b, o, n, h, l, c);
  });
  tdb_fuzz::Tolerate([&] {
    double d;
    TdbGetFieldDouble(b, o, n, h, l, d);
  });
  tdb_fuzz::Tolerate([&] {
    uint8_t v;
    TdbGetFieldEnum(b, o, n, h, l, v);
    // Shares a Tolerate with the read above, so it is reached only when that one did not throw.
    TdbGetFieldUInt8(b, o, n, h, l, v);
  });
  tdb_fuzz::Tolerate([&] {
    TGUID g;
    TdbGetFieldGuid(b, o, n, h, l, g);
  });
  tdb_fuzz::Tolerate([&] {
    int16_t v;
    TdbGetFieldInt16(b, o, n, h, l, v);
  });
  tdb_fuzz::Tolerate([&] {
    int32_t v;
    TdbGetFieldInt32(b, o, n, h, l, v);
    TdbGetFieldLink(b, o, n, h != 0, l, v);
  });
  tdb_fuzz::Tolerate([&] {
    int64_t v;
    TdbGetFieldInt64(b, o, n, h, l, v);
    TdbGetFieldTicks(b, o, n, h, l, v);
  });
  tdb_fuzz::Tolerate([&] {
    TTdbTimeStamp t;
    TdbGetFieldTimeStamp(b, o, n, h, l, t);
  });
}

// Runs Write on a copy of Record and stops the run when a byte outside the
// slot changed; Check then reads the copy.
template <typename W, typename C>
void Writer(const TSlot& S, const std::vector<uint8_t>& Record, W&& Write, C&& Check) {
  std::vector<uint8_t> copy(Record);
  // Stays false when Write throws, so Check is skipped; the bytes outside the slot are compared
  // even then, which holds a refused write to the same rule.
  bool written = false;
  tdb_fuzz::Tolerate([&] {
    Write(std::span<uint8_t>(copy));
    written = true;
  });
  for (size_t i = 0; i < copy.size(); ++i) {
    // The 64-bit casts keep a negative Offset comparable with the index: Offset -3 and Size 5
    // leave bytes 0 and 1 inside the slot.
    const bool inSlot =
        static_cast<int64_t>(i) >= S.Offset && static_cast<int64_t>(i) < int64_t{S.Offset} + S.Size;
    if (!inSlot && copy[i] != Record[i]) std::abort();
  }
  if (written) Check(std::span<const uint8_t>(copy));
}

// One Value feeds every numeric writer, cut to its width. Type matters only to the null writer.
// Writers with an empty Check are tested solely for leaving the bytes outside the slot alone.
void Writers(const TSlot& S, const std::vector<uint8_t>& Record, int16_t Type, int64_t Value,
             const std::string& Text) {
  const int32_t o = S.Offset, n = S.Size;
  const bool h = S.HasNullByte;
  const int16_t l = S.Level;
  Writer(
      S, Record,
      [&](std::span<uint8_t> b) { TdbSetFieldInt32(b, o, n, h, l, int32_t(Value), false); },
      [&](std::span<const uint8_t> b) {
        int32_t v = 0;
        // A write that was accepted must also be readable, so a false result stops the run just as
        // a different number does.
        if (!TdbGetFieldInt32(b, o, n, h, l, v) || v != int32_t(Value)) std::abort();
      });
  Writer(
      S, Record, [&](std::span<uint8_t> b) { TdbSetFieldInt64(b, o, n, h, l, Value, false); },
      [&](std::span<const uint8_t> b) {
        int64_t v = 0;
        if (!TdbGetFieldInt64(b, o, n, h, l, v) || v != Value) std::abort();
      });
  Writer(
      S, Record,
      [&](std::span<uint8_t> b) { TdbSetFieldInt16(b, o, n, h, l, int16_t(Value), false); },
      [&](std::span<const uint8_t> b) {
        int16_t v = 0;
        if (!TdbGetFieldInt16(b, o, n, h, l, v) || v != int16_t(Value)) std::abort();
      });
  double d;
  // Takes the bits as they are, so NaNs, infinities and negative zero occur. The check compares
  // bytes because a NaN never equals itself.
  std::memcpy(&d, &Value, sizeof d);
  Writer(
      S, Record, [&](std::span<uint8_t> b) { TdbSetFieldDouble(b, o, n, h, l, d, false); },
      [&](std::span<const uint8_t> b) {
        double v = 0;
        if (!TdbGetFieldDouble(b, o, n, h, l, v) || std::memcmp(&v, &d, sizeof d) != 0)
          std::abort();
      });
  const std::u16string wide(Text.begin(), Text.end());
  Writer(
      S, Record, [&](std::span<uint8_t> b) { TdbSetFieldWideString(b, o, n, h, l, wide, false); },
      [&](std::span<const uint8_t> b) {
        std::u16string v;
        // The text may come back shortened to fit: "abcdef" read as "abc" passes, but a changed
        // character or a longer text aborts.
        if (!TdbGetFieldWideString(b, o, n, h, l, v) || wide.compare(0, v.size(), v) != 0)
          std::abort();
      });
  Writer(
      S, Record, [&](std::span<uint8_t> b) { TdbSetFieldAnsiString(b, o, n, h, l, Text, false); },
      [](std::span<const uint8_t>) {});
  Writer(
      S, Record,
      [&](std::span<uint8_t> b) {
        TdbSetFieldChar(b, o, n, h, l, wide.empty() ? u'a' : wide[0], false);
      },
      [](std::span<const uint8_t>) {});
  Writer(
      S, Record, [&](std::span<uint8_t> b) { TdbSetFieldGuid(b, o, n, h, l, TGUID{}, false); },
      [](std::span<const uint8_t>) {});
  Writer(
      S, Record,
      [&](std::span<uint8_t> b) { TdbSetFieldTicks(b, o, n, h, l, Value & 0xFFFFFFFFFF, false); },
      [](std::span<const uint8_t>) {});
  Writer(
      S, Record,
      [&](std::span<uint8_t> b) {
        TdbSetFieldTimeStamp(b, o, n, h, l, TTdbTimeStamp{int32_t(Value), int32_t(Value >> 32)},
                             false);
      },
      [](std::span<const uint8_t>) {});
  Writer(
      S, Record, [&](std::span<uint8_t> b) { TdbSetFieldNull(b, o, n, Type, h, l); },
      [](std::span<const uint8_t>) {});
  Writer(
      S, Record,
      [&](std::span<uint8_t> b) { TdbSetFieldLink(b, o, n, h, l, int32_t(Value), true); },
      [](std::span<const uint8_t>) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Five bytes of slot description and eight of value; an input of exactly 13 gives an empty
  // record.
  if (Size < 13) return 0;
  TSlot slot;
  slot.Offset = static_cast<int8_t>(Data[0]);
  // Nine bits: 0x10 with the low bit of the next byte set gives 272.
  slot.Size = Data[1] | ((Data[2] & 1) << 8);
  slot.Level = static_cast<int16_t>(Data[3] % 7);
  slot.HasNullByte = (Data[4] & 1) != 0;
  // Bit 0 is already the null-byte flag, so the type comes from the other seven, reduced to 0 to
  // 22.
  const int16_t type = static_cast<int16_t>((Data[4] >> 1) % 23);
  int64_t value;
  std::memcpy(&value, Data + 5, sizeof value);
  const std::vector<uint8_t> record(Data + 13, Data + Size);
  Readers(slot, record, type);
  // The text repeats the start of the record, up to 300 bytes, so it is often longer than the slot
  // it is written to.
  const std::string text(reinterpret_cast<const char*>(Data + 13),
                         std::min<size_t>(Size - 13, 300));
  Writers(slot, record, type, value, text);
  return 0;
}
