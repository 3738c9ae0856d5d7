/*
 * Checks how single field values are written into and read from slots of a raw record buffer, for
 * the column types, record levels 1 to 6, and slots with and without a null indicator byte. The
 * usual path is to fill a buffer with a sentinel, write a slot at an odd offset, read it back and
 * then look for changed bytes around the slot. A table of closures drives one broad round trip
 * over the types. The later tests pin exact bytes, cut strings, damaged lengths, raised errors,
 * code pages and the precision of times. The tests share helpers and constants but no changing
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwUtils.h"
#include "tests/engine/core/ValueTestHelpers.h"

using namespace tdb;
using namespace tdb::valuetest;

namespace {

// Records are filled with this byte first, so that a write outside its slot
// shows.
constexpr uint8_t kSentinel = 0xCC;
// Slots start at an odd offset so that nothing is aligned.
constexpr int32_t kOffset = 3;

// The left side is taken by value and grown, so neither operand changes. The golden table uses
// this to spell out long slots: 4 written bytes plus 17 sentinels make a slot of 21.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Leaves 3 guard bytes in front of the slot and 5 behind it, so a 4-byte slot gives a 12-byte
// record. SlotOf and OutsideUntouched rely on this layout and need the same Size.
Bytes Record(int32_t Size) {
  return Bytes(kOffset + Size + 5, kSentinel);
}

Bytes SlotOf(const Bytes& Rec, int32_t Size) {
  return Bytes(Rec.begin() + kOffset, Rec.begin() + kOffset + Size);
}

// Size is the whole slot including its indicator. With Size 0 no byte counts as inside, so the
// check then covers the complete record; the ticks test uses that to show that nothing at all was
// written.
bool OutsideUntouched(const Bytes& Rec, int32_t Size) {
  for (size_t i = 0; i < Rec.size(); ++i)
    if ((i < kOffset || i >= static_cast<size_t>(kOffset + Size)) && Rec[i] != kSentinel)
      return false;
  return true;
}

// All sixteen bytes differ, so a swapped or shifted part cannot go unseen. The first three members
// are numbers and lie low byte first in memory, which is why the golden slot begins 44 33 22 11.
const TGUID kSlotGuid = {
    0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01}};

// ---------------------------------------------------------------------------
// Every column type at every level, with and without indicator: the value
// comes back, the indicator sits where the level puts it, null reads as null,
// and no byte outside the slot changes.

using Writer =
    std::function<void(std::span<uint8_t>, int32_t Size, bool HasNull, int16_t Level, bool IsNull)>;
// True when the reader reports a value equal to the sample.
using Reader =
    std::function<bool(std::span<const uint8_t>, int32_t Size, bool HasNull, int16_t Level)>;

// One row of the round trip table. The closures take the same slot arguments for every type, which
// lets a single loop drive them all. The Size they receive is that of the whole slot, so N plus
// one where there is an indicator.
struct TypeCase {
  const char* Name;
  int16_t ColumnType;
  int32_t N;             // value bytes of the slot
  bool MayHaveNullByte;  // columns of this type can carry an indicator
  Writer Write;          // the sample value
  Reader ReadsSample;
  Reader ReadsNull;  // the reader answers null (false with its null value)
};

// A number or GUID slot of sizeof(V) value bytes, written by Set and read by
// Get: the sample (not zero) reads back, and null reads as V{}.
template <typename V, typename SetField, typename GetField>
TypeCase NumberCase(const char* Name, int16_t ColumnType, V Sample, SetField Set, GetField Get) {
  // The closures capture by value because the row outlives this call. Set and Get are deduced from
  // bare function names, so each must name one function and not a set of overloads.
  return {Name,
          ColumnType,
          static_cast<int32_t>(sizeof(V)),
          true,
          [=](std::span<uint8_t> b, int32_t s, bool h, int16_t l, bool n) {
            Set(b, kOffset, s, h, l, Sample, n);
          },
          [=](std::span<const uint8_t> b, int32_t s, bool h, int16_t l) {
            V x{};
            return Get(b, kOffset, s, h, l, x) && x == Sample;
          },
          [=](std::span<const uint8_t> b, int32_t s, bool h, int16_t l) {
            // Starts from the sample so that the zero has to come from the reader: one that
            // returned false but left its output alone would fail here.
            V x = Sample;
            return !Get(b, kOffset, s, h, l, x) && x == V{};
          }};
}

std::vector<TypeCase> TypeCases() {
  std::vector<TypeCase> v;
  v.push_back({"Char", kTdbColChar, 1, true,
               [](auto b, int32_t s, bool h, int16_t l, bool n) {
                 TdbSetFieldChar(b, kOffset, s, h, l, u'K', n);
               },
               [](auto b, int32_t s, bool h, int16_t l) {
                 char16_t c = 0;
                 return TdbGetFieldChar(b, kOffset, s, h, l, c) && c == u'K';
               },
               [](auto b, int32_t s, bool h, int16_t l) {
                 char16_t c = 1;
                 return !TdbGetFieldChar(b, kOffset, s, h, l, c) && c == 0;
               }});
  // 21 value bytes are one length byte and room for 20 characters.
  v.push_back({"String", kTdbColString, 21, true,
               [](auto b, int32_t s, bool h, int16_t l, bool n) {
                 TdbSetFieldAnsiString(b, kOffset, s, h, l, std::string_view("abc"), n);
               },
               [](auto b, int32_t s, bool h, int16_t l) {
                 std::string t;
                 return TdbGetFieldAnsiString(b, kOffset, s, h, l, t) && t == "abc";
               },
               [](auto b, int32_t s, bool h, int16_t l) {
                 // A null string leaves the output as it was, unlike the number readers, which
                 // reset theirs to zero. Callers that reuse a string must therefore look at the
                 // result.
                 std::string t = "kept";
                 return !TdbGetFieldAnsiString(b, kOffset, s, h, l, t) && t == "kept";
               }});
  v.push_back(
      NumberCase("Int16", kTdbColInt16, int16_t{-12345}, TdbSetFieldInt16, TdbGetFieldInt16));
  v.push_back(NumberCase("Float", kTdbColFloat, -2.75, TdbSetFieldDouble, TdbGetFieldDouble));
  v.push_back(NumberCase("Byte", kTdbColByte, uint8_t{200}, TdbSetFieldUInt8, TdbGetFieldUInt8));
  v.push_back(NumberCase("LongInt", kTdbColLongInt, int32_t{-2000000000}, TdbSetFieldInt32,
                         TdbGetFieldInt32));
  v.push_back(NumberCase("Int64", kTdbColInt64, int64_t{INT64_MIN + 5}, TdbSetFieldInt64,
                         TdbGetFieldInt64));
  v.push_back({"Enum", kTdbColEnum, 1, false,
               [](auto b, int32_t s, bool h, int16_t l, bool n) {
                 // The value goes in through the plain byte setter but is read by the enum reader,
                 // so this row also checks that the two agree on the layout.
                 TdbSetFieldUInt8(b, kOffset, s, h, l, n ? 0 : 3, n);
               },
               [](auto b, int32_t s, bool h, int16_t l) {
                 uint8_t x = 0;
                 return TdbGetFieldEnum(b, kOffset, s, h, l, x) && x == 3;
               },
               [](auto b, int32_t s, bool h, int16_t l) {
                 uint8_t x = 7;
                 return !TdbGetFieldEnum(b, kOffset, s, h, l, x) && x == 0;
               }});
  v.push_back({"Date", kTdbColDate, 4, true,
               [](auto b, int32_t s, bool h, int16_t l, bool n) {
                 TdbSetFieldInt32(b, kOffset, s, h, l, n ? 0 : 1031237, n);
               },
               [](auto b, int32_t s, bool h, int16_t l) {
                 int32_t x = 0;
                 return TdbGetFieldInt32(b, kOffset, s, h, l, x) && x == 1031237;
               },
               // Date 0 reads as a number 0: the null is told by TdbIsFieldNull.
               [](auto b, int32_t s, bool h, int16_t l) {
                 // The 7 must be replaced by the reader. After TdbSetFieldNull the slot still
                 // holds 1031237 behind a cleared indicator, so the 0 has to follow from the
                 // indicator and not from the stored bytes.
                 int32_t x = 7;
                 TdbGetFieldInt32(b, kOffset, s, h, l, x);
                 return x == 0;
               }});
  v.push_back({"Link", kTdbColLink, 4, false,
               [](auto b, int32_t s, bool h, int16_t l, bool n) {
                 TdbSetFieldLink(b, kOffset, s, h, l, 4711, n);
               },
               [](auto b, int32_t s, bool, int16_t l) {
                 int32_t x = 0;
                 // True is passed whatever the slot has. For a link this argument asks that 0 be
                 // read as null and takes no byte away: the 4-byte slot still yields the full
                 // number.
                 return TdbGetFieldLink(b, kOffset, s, true, l, x) && x == 4711;
               },
               [](auto b, int32_t s, bool, int16_t l) {
                 int32_t x = 7;
                 return !TdbGetFieldLink(b, kOffset, s, true, l, x) && x == 0;
               }});
  v.push_back({"Time", kTdbColTime, 4, true,
               [](auto b, int32_t s, bool h, int16_t l, bool n) {
                 // The sample is a whole number of milliseconds, 12345678 times 10000 ticks. A
                 // 4-byte time slot keeps no finer part, so any other sample would not come back
                 // equal.
                 TdbSetFieldTicks(b, kOffset, s, h, l, 123456780000, n);
               },
               [](auto b, int32_t s, bool h, int16_t l) {
                 int64_t x = 0;
                 return TdbGetFieldTicks(b, kOffset, s, h, l, x) && x == 123456780000;
               },
               [](auto b, int32_t s, bool h, int16_t l) {
                 int64_t x = 7;
                 // Here null leaves the output untouched, so 7 has to survive; the integer readers
                 // would give 0.
                 return !TdbGetFieldTicks(b, kOffset, s, h, l, x) && x == 7;
               }});
  v.push_back({"DateTime", kTdbColDateTime, 8, true,
               [](auto b, int32_t s, bool h, int16_t l, bool n) {
                 TdbSetFieldTimeStamp(b, kOffset, s, h, l, {1031237, 45296789}, n);
               },
               [](auto b, int32_t s, bool h, int16_t l) {
                 TTdbTimeStamp x;
                 return TdbGetFieldTimeStamp(b, kOffset, s, h, l, x) &&
                        x == TTdbTimeStamp{1031237, 45296789};
               },
               [](auto b, int32_t s, bool h, int16_t l) {
                 TTdbTimeStamp x;
                 return !TdbGetFieldTimeStamp(b, kOffset, s, h, l, x);
               }});
  // The sample fills the slot exactly: a 2-byte count and five UTF-16 units make 12 bytes. A write
  // one unit too long would run into the indicator or the guard bytes.
  v.push_back({"WideString", kTdbColWideString, 12, true,
               [](auto b, int32_t s, bool h, int16_t l, bool n) {
                 TdbSetFieldWideString(b, kOffset, s, h, l, u"őrült", n);
               },
               [](auto b, int32_t s, bool h, int16_t l) {
                 std::u16string t;
                 return TdbGetFieldWideString(b, kOffset, s, h, l, t) && t == u"őrült";
               },
               [](auto b, int32_t s, bool h, int16_t l) {
                 std::u16string t = u"kept";
                 return !TdbGetFieldWideString(b, kOffset, s, h, l, t) && t == u"kept";
               }});
  v.push_back(NumberCase("Guid", kTdbColGuid, kSlotGuid, TdbSetFieldGuid, TdbGetFieldGuid));
  return v;
}

// Where the indicator of a slot of Size bytes lies.
int32_t IndicatorIndex(int16_t ColumnType, int32_t Size, int16_t Level) {
  // A Char slot keeps its indicator last at every level, level 6 included.
  if (ColumnType == kTdbColChar) return Size - 1;
  // For the other types level 6 moves the indicator to the front. A nullable Int16 of 3 bytes has
  // it at index 0 at level 6 and at index 2 at level 5.
  return Level == 6 ? 0 : Size - 1;
}

TEST(FieldCodec, EveryTypeRoundTripsAtEveryLevel) {
  for (const TypeCase& c : TypeCases()) {
    for (int16_t level = 1; level <= 6; ++level) {
      for (bool hasNull : {false, true}) {
        // Types that carry no indicator, here Enum and Link, run only the pass without one.
        if (hasNull && !c.MayHaveNullByte) continue;
        SCOPED_TRACE(std::string(c.Name) + " level " + std::to_string(level) +
                     (hasNull ? " with indicator" : ""));
        // The indicator is added to the value bytes, so the room for the value is the same in both
        // passes. An Int32 takes 4 bytes without it and 5 with it.
        const int32_t size = c.N + (hasNull ? 1 : 0);
        Bytes rec = Record(size);
        c.Write(rec, size, hasNull, level, false);
        EXPECT_TRUE(OutsideUntouched(rec, size));
        EXPECT_TRUE(c.ReadsSample(rec, size, hasNull, level));
        EXPECT_FALSE(TdbIsFieldNull(rec, c.ColumnType, kOffset, size, hasNull, level));
        if (hasNull) {
          EXPECT_EQ(rec[kOffset + IndicatorIndex(c.ColumnType, size, level)], 1);
          // Writing null clears only the indicator's meaning: it reads null.
          c.Write(rec, size, hasNull, level, true);
          EXPECT_EQ(rec[kOffset + IndicatorIndex(c.ColumnType, size, level)], 0);
          EXPECT_TRUE(c.ReadsNull(rec, size, hasNull, level));
          EXPECT_TRUE(TdbIsFieldNull(rec, c.ColumnType, kOffset, size, hasNull, level));
          // Setting null keeps the value bytes and turns the indicator off.
          c.Write(rec, size, hasNull, level, false);
          // Taken right after a write of the sample, so the indicator in this copy is 1.
          const Bytes before = SlotOf(rec, size);
          TdbSetFieldNull(rec, kOffset, size, c.ColumnType, hasNull, level);
          Bytes after = SlotOf(rec, size);
          // Putting the indicator back to 1 leaves the value bytes as the only possible
          // difference. Equality then proves that TdbSetFieldNull changed the indicator and
          // nothing else in the slot.
          after[IndicatorIndex(c.ColumnType, size, level)] = 1;
          EXPECT_EQ(after, before);
          EXPECT_TRUE(TdbIsFieldNull(rec, c.ColumnType, kOffset, size, hasNull, level));
          EXPECT_TRUE(c.ReadsNull(rec, size, hasNull, level));
        }
        // Repeated at the end because the null writes came after the first check.
        EXPECT_TRUE(OutsideUntouched(rec, size));
      }
    }
  }
}

// Types that show null by zero without an indicator.
TEST(FieldCodec, ZeroIsNullWithoutIndicator) {
  struct Case {
    int16_t ColumnType;
    int32_t Size;
    // False has two grounds. Memo, Blob and WideMemo would read null at zero, but TdbSetFieldNull
    // does not write it; RecordId and Int16 have no way to show null without an indicator.
    bool NullAfterSetNull;  // TdbSetFieldNull writes the zero
  };
  const Case cases[] = {
      {kTdbColDate, 4, true},      {kTdbColMemo, 4, false},     {kTdbColEnum, 1, true},
      {kTdbColLink, 4, true},      {kTdbColBlob, 4, false},     {kTdbColDateTime, 8, true},
      {kTdbColWideMemo, 4, false}, {kTdbColRecordId, 4, false}, {kTdbColInt16, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ColumnType);
    Bytes rec = Record(c.Size);
    // Any nonzero filling will do: the slot must first read as not null, so that a later null can
    // only come from TdbSetFieldNull or from the zeros written below.
    std::memset(rec.data() + kOffset, 0x11, c.Size);
    EXPECT_FALSE(TdbIsFieldNull(rec, c.ColumnType, kOffset, c.Size, false, 5));
    TdbSetFieldNull(rec, kOffset, c.Size, c.ColumnType, false, 5);
    EXPECT_EQ(TdbIsFieldNull(rec, c.ColumnType, kOffset, c.Size, false, 5), c.NullAfterSetNull);
    // Memo, Blob and WideMemo block numbers belong to their files: untouched.
    if (c.ColumnType == kTdbColMemo || c.ColumnType == kTdbColBlob ||
        c.ColumnType == kTdbColWideMemo) {
      EXPECT_EQ(SlotOf(rec, c.Size), Bytes(c.Size, 0x11));
    }
    std::memset(rec.data() + kOffset, 0, c.Size);
    // A record id or a small integer of 0 is an ordinary value when the slot has no indicator,
    // while the other types in the table take 0 as null.
    const bool zeroIsNull = c.ColumnType != kTdbColRecordId && c.ColumnType != kTdbColInt16;
    EXPECT_EQ(TdbIsFieldNull(rec, c.ColumnType, kOffset, c.Size, false, 5), zeroIsNull);
    EXPECT_TRUE(OutsideUntouched(rec, c.Size));
  }
}

// ---------------------------------------------------------------------------
// Golden bytes of representative slots.

TEST(FieldCodec, GoldenSlots) {
  // Golden covers the whole slot, also the bytes that the write leaves alone; those are expected
  // to hold the sentinel still.
  struct Case {
    const char* Name;
    int32_t Size;
    std::function<void(std::span<uint8_t>)> Write;
    Bytes Golden;
  };
  // Numbers lie low byte first, so 0x1234 becomes 34 12. In the 6-byte WideString the count takes
  // 2 bytes, which leaves 4 for two units, and the stored count is 2, not the 3 that were passed.
  // The 2-byte Time holds 1234567890 / 600000000 = 2 minutes. The null Link stores 0 although 99
  // is passed, and its four bytes are all value even with the indicator argument set.
  const Case cases[] = {
      {"nullable Int16 at level 6",
       3,
       [](auto b) { TdbSetFieldInt16(b, kOffset, 3, true, 6, 0x1234, false); },
       {0x01, 0x34, 0x12}},
      {"nullable Int16 at level 5",
       3,
       [](auto b) { TdbSetFieldInt16(b, kOffset, 3, true, 5, 0x1234, false); },
       {0x34, 0x12, 0x01}},
      {"nullable String(20) at level 6", 21,
       [](auto b) {
         // Indicator, length and two characters take 4 bytes. The other 17 keep their old content,
         // so bytes behind the stored length have no meaning and must not be compared.
         TdbSetFieldAnsiString(b, kOffset, 21, true, 6, std::string_view("Ab"), false);
       },
       Bytes{0x01, 0x02, 'A', 'b'} + Bytes(17, kSentinel)},
      {"nullable String(20) at level 5", 21,
       [](auto b) {
         // The same text at level 5: the length moves to the front and the indicator to the last
         // byte of the slot, index 20, not directly behind the text.
         TdbSetFieldAnsiString(b, kOffset, 21, true, 5, std::string_view("Ab"), false);
       },
       Bytes{0x02, 'A', 'b'} + Bytes(17, kSentinel) + Bytes{0x01}},
      {"String of 300 bytes, 16-bit length", 300,
       [](auto b) {
         // A slot of more than 256 bytes needs a length of two bytes, low byte first.
         TdbSetFieldAnsiString(b, kOffset, 300, false, 6, std::string_view("xy"), false);
       },
       Bytes{0x02, 0x00, 'x', 'y'} + Bytes(296, kSentinel)},
      {"nullable Char at level 6",
       2,
       [](auto b) { TdbSetFieldChar(b, kOffset, 2, true, 6, u'Z', false); },
       {'Z', 0x01}},
      {"WideString of 6 bytes cut to two units",
       6,
       [](auto b) { TdbSetFieldWideString(b, kOffset, 6, false, 5, u"abc", false); },
       {0x02, 0x00, 'a', 0x00, 'b', 0x00}},
      {"nullable Float at level 6",
       9,
       [](auto b) { TdbSetFieldDouble(b, kOffset, 9, true, 6, 1.0, false); },
       {0x01, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"DateTime without indicator, null", 8,
       [](auto b) {
         // With no indicator to clear, null is written as eight zero bytes, and the time stamp
         // that was passed is dropped.
         TdbSetFieldTimeStamp(b, kOffset, 8, false, 6, {1031237, 5}, true);
       },
       Bytes(8, 0)},
      {"nullable DateTime at level 4",
       9,
       [](auto b) {
         // The date comes before the time, each as four bytes with the low byte first; the
         // indicator is last because the level is below 6.
         TdbSetFieldTimeStamp(b, kOffset, 9, true, 4, {0x01020304, 0x0A0B0C0D}, false);
       },
       {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x01}},
      {"Guid in its memory form",
       16,
       [](auto b) { TdbSetFieldGuid(b, kOffset, 16, false, 6, kSlotGuid, false); },
       {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0,
        0x01}},
      {"Time in a 2-byte slot keeps whole minutes",
       2,
       [](auto b) { TdbSetFieldTicks(b, kOffset, 2, false, 5, 1234567890, false); },
       {0x02, 0x00}},
      {"Link null stores 0",
       4,
       [](auto b) { TdbSetFieldLink(b, kOffset, 4, true, 6, 99, true); },
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes rec = Record(c.Size);
    c.Write(rec);
    EXPECT_EQ(SlotOf(rec, c.Size), c.Golden);
    EXPECT_TRUE(OutsideUntouched(rec, c.Size));
  }
}

// ---------------------------------------------------------------------------
// Strings.

TEST(FieldCodec, OneByteStringSlotHoldsOneCharacter) {
  // A slot of one byte has no room for a length, so the byte is the character itself and 0 stands
  // for the empty string. Empty is still not null: the reader answers true.
  Bytes rec = Record(1);
  std::string s;
  TdbSetFieldAnsiString(rec, kOffset, 1, false, 5, std::string_view(""), false);
  EXPECT_EQ(rec[kOffset], 0);
  ASSERT_TRUE(TdbGetFieldAnsiString(rec, kOffset, 1, false, 5, s));
  EXPECT_EQ(s, "");
  TdbSetFieldAnsiString(rec, kOffset, 1, false, 5, std::string_view("QR"), false);
  EXPECT_EQ(rec[kOffset], 'Q');
  ASSERT_TRUE(TdbGetFieldAnsiString(rec, kOffset, 1, false, 5, s));
  EXPECT_EQ(s, "Q");
  const char* chars = nullptr;
  int32_t len = -1;
  // The pointer variant hands out an address inside the record and copies nothing, so it holds
  // only as long as the record buffer does.
  ASSERT_TRUE(TdbGetFieldAnsiStringPtr(rec, kOffset, 1, false, 5, chars, len));
  EXPECT_EQ(len, 1);
  EXPECT_EQ(chars, reinterpret_cast<const char*>(rec.data() + kOffset));
}

TEST(FieldCodec, StringsAreCutToTheirSlot) {
  struct Case {
    int32_t Size;
    size_t Written;
    // Slots of 256 and 257 bytes both keep 255 characters: 256 - 1 and 257 - 2, since the second
    // length byte uses up the extra room.
    size_t Kept;
  };
  // 256 bytes: one length byte and 255 characters; 257 and more: two.
  for (const Case& c : {Case{21, 30, 20}, Case{256, 300, 255}, Case{257, 300, 255},
                        Case{300, 400, 298}, Case{300, 10, 10}}) {
    SCOPED_TRACE(c.Size);
    Bytes rec = Record(c.Size);
    const std::string text(c.Written, 'w');
    TdbSetFieldAnsiString(rec, kOffset, c.Size, false, 6, std::string_view(text), false);
    std::string s;
    ASSERT_TRUE(TdbGetFieldAnsiString(rec, kOffset, c.Size, false, 6, s));
    EXPECT_EQ(s, std::string(c.Kept, 'w'));
    EXPECT_TRUE(OutsideUntouched(rec, c.Size));
  }
}

TEST(FieldCodec, DamagedLengthsNeverReachBeyondTheSlot) {
  // A length byte of 200 in a 21-byte slot, a 16-bit length of 60000 in a
  // 300-byte slot, wide counts too large and negative: the reads stay inside
  // the slot (the bytes behind it hold no text).
  Bytes rec = Record(21);
  // The slot has room for 20 characters, so the stored 200 is cut to 20 and the read still
  // succeeds.
  rec[kOffset] = 200;
  std::memset(rec.data() + kOffset + 1, 'd', 20);
  std::string s;
  ASSERT_TRUE(TdbGetFieldAnsiString(rec, kOffset, 21, false, 6, s));
  EXPECT_EQ(s, std::string(20, 'd'));

  Bytes big = Record(300);
  // Low byte first, 60 EA is 0xEA60, which is 60000. Two length bytes leave 298 of the 300, and
  // that is what the reader has to return.
  big[kOffset] = 0x60;
  big[kOffset + 1] = 0xEA;
  ASSERT_TRUE(TdbGetFieldAnsiString(big, kOffset, 300, false, 6, s));
  EXPECT_EQ(s.size(), 298u);

  // Indicator, 2-byte count and four bytes of text: room for two units.
  Bytes wide = Record(7);
  // Read as signed 16-bit numbers these are 32767, -32768 and -1. The first is cut to the two
  // units that fit; the negative ones give an empty string, not an error.
  const Bytes counts[] = {{0xFF, 0x7F}, {0x00, 0x80}, {0xFF, 0xFF}};
  const size_t expected[] = {2, 0, 0};
  for (size_t i = 0; i < 3; ++i) {
    wide[kOffset + 1] = counts[i][0];
    wide[kOffset + 2] = counts[i][1];
    std::u16string w;
    // The sentinel fills this byte at first, so the indicator is set to 1 by hand to make the slot
    // count as not null.
    wide[kOffset] = 1;
    ASSERT_TRUE(TdbGetFieldWideString(wide, kOffset, 7, true, 6, w));
    EXPECT_EQ(w.size(), expected[i]);
    const uint8_t* units = nullptr;
    int16_t len = -1;
    ASSERT_TRUE(TdbGetFieldWideStringPtr(wide, kOffset, 7, true, 6, units, len));
    EXPECT_EQ(len, static_cast<int16_t>(expected[i]));
    // The address lies behind the indicator and the count even when the length is 0.
    EXPECT_EQ(units, wide.data() + kOffset + 3);
  }
}

// A frame worked out once for a column reads each slot as the slot read
// does: the same characters, the same length, null alike, damaged lengths
// cut alike.
TEST(FieldCodec, AStringSlotReadThroughItsFrameReadsAsTheSlotRead) {
  struct Case {
    int32_t Size;
    bool NullByte;
    int16_t Level;
  };
  const Case cases[] = {{1, false, 6}, {2, true, 6},    {21, false, 6}, {22, true, 6},
                        {22, true, 5}, {300, false, 6}, {301, true, 6}, {301, true, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Size) + (c.NullByte ? " with indicator, level " : ", level ") +
                 std::to_string(c.Level));
    // The frame depends on size, indicator and level, not on a record or an offset, so one frame
    // serves the same column in every record.
    const TTdbSlotFrame frame = TdbSlotFrameOf(c.Size, c.NullByte, c.Level);
    Bytes rec = Record(c.Size);
    // Compares both ways of reading the current bytes of rec, so it has to be called again after
    // each change. On null only the answers are compared, as the pointers and lengths then carry
    // no text.
    auto same = [&] {
      const char* chars = nullptr;
      const char* framed = nullptr;
      int32_t len = -1;
      int32_t framedLen = -1;
      const bool read =
          TdbGetFieldAnsiStringPtr(rec, kOffset, c.Size, c.NullByte, c.Level, chars, len);
      EXPECT_EQ(TdbAnsiStringAt(rec.data() + kOffset, frame, framed, framedLen), read);
      if (read) {
        EXPECT_EQ(framed, chars);
        EXPECT_EQ(framedLen, len);
      }
    };
    // Empty, short and longer than any slot in the table. In a slot with one value byte even "abc"
    // is cut, so that row covers the form without a length.
    for (const std::string& text : {std::string(), std::string("abc"), std::string(400, 'w')}) {
      TdbSetFieldAnsiString(rec, kOffset, c.Size, c.NullByte, c.Level, std::string_view(text),
                            false);
      same();
    }
    // The largest stored length the slot's form can say, beyond its room.
    if (frame.N > 1) rec[static_cast<size_t>(kOffset + frame.ValueOff)] = 0xFF;
    // Slots with more than 256 value bytes have a second length byte. With both at FF the length
    // reads 65535, while a slot of 301 bytes with indicator has room for 298 characters.
    if (frame.N > 256) rec[static_cast<size_t>(kOffset + frame.ValueOff + 1)] = 0xFF;
    same();
    if (c.NullByte) {
      TdbSetFieldAnsiString(rec, kOffset, c.Size, c.NullByte, c.Level, std::string_view(""), true);
      same();
    }
  }
}

TEST(FieldCodec, SlotsOutsideTheRecordOrTooSmallRaise) {
  // The buffer is only 16 bytes long and all zero, so a slot can leave it at either end and any
  // write shows at the close of the test.
  Bytes rec(16, 0);
  std::span<uint8_t> b(rec);
  int16_t i16;
  int32_t i32;
  int64_t i64;
  std::string s;
  // Each call breaks one bound. Eight bytes at offset 10 would end at 18, past the 16 of the
  // record; a Date slot of 2 bytes is inside the record but smaller than the 4 its number needs.
  const std::function<void()> bad[] = {
      [&] { TdbGetFieldInt32(b, 14, 4, false, 6, i32); },  // past the end
      [&] { TdbGetFieldInt32(b, -1, 4, false, 6, i32); },  // before the start
      [&] { TdbGetFieldInt32(b, 0, 4, true, 6, i32); },    // 3 value bytes
      [&] { TdbGetFieldInt64(b, 8, 8, true, 5, i64); },    // indicator leaves 7
      [&] { TdbSetFieldInt64(b, 10, 8, false, 5, 1, false); },
      [&] { TdbGetFieldAnsiString(b, 10, 300, false, 6, s); },
      [&] { TdbIsFieldNull(b, kTdbColDateTime, 12, 8, false, 6); },
      [&] { TdbSetFieldNull(b, 0, 2, kTdbColDate, false, 6); },
      [&] { TdbGetFieldLink(b, 14, 4, true, 6, i32); },
      [&] { TdbGetFieldInt16(b, 0, 0, true, 6, i16); },  // no room for the indicator
      [&] {                                              // no room for the count word
        const uint8_t* chars;
        TdbGetFieldWideStringPtr(b, 0, 2, true, 6, chars, i16);
      },
      [&] { TdbSetFieldWideString(b, 0, 1, false, 5, u"x", false); },
      [&] { TdbSlotFrameOf(0, true, 6); },  // no room for the indicator
  };
  for (size_t i = 0; i < std::size(bad); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ErrorCode(bad[i]), 134);
  }
  // The setters in the list have to check the slot before they store the first byte: a raised
  // error leaves the record as it was.
  EXPECT_EQ(rec, Bytes(16, 0));
}

// ---------------------------------------------------------------------------
// Characters and code pages.

TEST(FieldCodec, HungarianLettersSurviveAnsiSlots) {
  const std::u16string letters = u"áéíóöőúüűÁÉÍÓÖŐÚÜŰ";
  Bytes rec = Record(40);
  TdbSetFieldAnsiString(rec, kOffset, 40, true, 6, std::u16string_view(letters), false);
  // Windows-1250 bytes, not the low bytes of the UTF-16 units.
  EXPECT_EQ(rec[kOffset + 2 + 5], 0xF5);  // ő
  // The 2 skips indicator and length, and the 8 is the position of the letter in the text. Its
  // UTF-16 unit is 0x0171, so a mere cut to the low byte would have stored 0x71, a plain q.
  EXPECT_EQ(rec[kOffset + 2 + 8], 0xFB);  // ű
  std::u16string back;
  ASSERT_TRUE(TdbGetFieldAnsiString(rec, kOffset, 40, true, 6, back));
  EXPECT_EQ(back, letters);

  for (char16_t c : letters) {
    SCOPED_TRACE(static_cast<int>(c));
    // One byte for the character and one for the indicator behind it.
    Bytes one = Record(2);
    TdbSetFieldChar(one, kOffset, 2, true, 6, c, false);
    char16_t r = 0;
    ASSERT_TRUE(TdbGetFieldChar(one, kOffset, 2, true, 6, r));
    EXPECT_EQ(r, c);
  }
}

TEST(FieldCodec, CharactersWithoutAnAnsiByteBecomeQuestionMarks) {
  Bytes rec = Record(10);
  // A CJK character and a surrogate pair: one "?" each.
  TdbSetFieldAnsiString(rec, kOffset, 10, false, 6, std::u16string_view(u"a中\U0001F600b"), false);
  std::string s;
  ASSERT_TRUE(TdbGetFieldAnsiString(rec, kOffset, 10, false, 6, s));
  // Five UTF-16 units go in and four characters come out, so the stored length counts the
  // converted bytes and not the units.
  EXPECT_EQ(s, "a??b");
  Bytes one = Record(1);
  TdbSetFieldChar(one, kOffset, 1, false, 5, u'中', false);
  EXPECT_EQ(one[kOffset], '?');
}

TEST(FieldCodec, CharAtLevelOneIsStoredInCodePage850) {
  Bytes rec = Record(1);
  TdbSetFieldChar(rec, kOffset, 1, false, 1, u'é', false);
  // The letter is 0x82 in code page 850 and 0xE9 in Windows-1250. The reader has to be given the
  // same level as the writer, or it would decode the byte with the wrong page.
  EXPECT_EQ(rec[kOffset], 0x82);
  char16_t c = 0;
  ASSERT_TRUE(TdbGetFieldChar(rec, kOffset, 1, false, 1, c));
  EXPECT_EQ(c, u'é');
  // The same letter at level 2 is its Windows-1250 byte.
  TdbSetFieldChar(rec, kOffset, 1, false, 2, u'é', false);
  EXPECT_EQ(rec[kOffset], 0xE9);
  // The two helpers undo each other at level 1; at level 6 the byte passes through unchanged.
  EXPECT_EQ(TdbAnsiToSlotChar(0xE9, 1), 0x82);
  EXPECT_EQ(TdbSlotCharToAnsi(0x82, 1), 0xE9);
  EXPECT_EQ(TdbAnsiToSlotChar(0xE9, 6), 0xE9);
}

// ---------------------------------------------------------------------------
// Times, time stamps and links.

TEST(FieldCodec, TicksFollowTheSlotSize) {
  // A tick is 100 nanoseconds, so a minute has 600000000 and a millisecond 10000. Finer parts are
  // cut off, not rounded: 863999999999 gives minute 1439, which reads as 863400000000. Rounding up
  // would give 1440, a full day.
  struct Case {
    int32_t Size;
    bool HasNull;
    int64_t Written;
    int64_t Read;
  };
  const Case cases[] = {
      {2, false, 1234567890, 1200000000},     // whole minutes
      {3, true, 863999999999, 863400000000},  // 23:59
      {4, false, 1234567890, 1234560000},     // whole milliseconds
      {5, true, 863999999999, 863999990000}, {8, false, 1234567891, 1234567891},  // as stored
      {9, true, 1234567891, 1234567891},
  };
  for (const Case& c : cases) {
    // Both levels are run because the indicator, where there is one, lies behind the value at 5
    // and in front of it at 6.
    for (int16_t level : {5, 6}) {
      SCOPED_TRACE(std::to_string(c.Size) + " at level " + std::to_string(level));
      Bytes rec = Record(c.Size);
      TdbSetFieldTicks(rec, kOffset, c.Size, c.HasNull, level, c.Written, false);
      int64_t t = 0;
      ASSERT_TRUE(TdbGetFieldTicks(rec, kOffset, c.Size, c.HasNull, level, t));
      EXPECT_EQ(t, c.Read);
    }
  }
  // Other sizes hold no time: the value stays and only the indicator is
  // written. A 4-byte slot with indicator has 3 value bytes, too few for
  // milliseconds, so nothing is read from beyond it.
  Bytes rec = Record(4);
  TdbSetFieldTicks(rec, kOffset, 4, true, 6, 1234567890, false);
  EXPECT_EQ(SlotOf(rec, 4), (Bytes{1, kSentinel, kSentinel, kSentinel}));
  int64_t t = 42;
  EXPECT_FALSE(TdbGetFieldTicks(rec, kOffset, 4, true, 6, t));
  EXPECT_EQ(t, 42);
  Bytes six = Record(6);
  TdbSetFieldTicks(six, kOffset, 6, false, 5, 1234567890, false);
  // Size 0 makes the check cover the slot as well: without an indicator an unsupported size leaves
  // every byte alone.
  EXPECT_TRUE(OutsideUntouched(six, 0));
  EXPECT_FALSE(TdbGetFieldTicks(six, kOffset, 6, false, 5, t));
}

TEST(FieldCodec, ZeroTimeStampReadsAsNullWithOrWithoutIndicator) {
  for (bool hasNull : {false, true}) {
    const int32_t size = hasNull ? 9 : 8;
    Bytes rec = Record(size);
    // Written as not null, yet it reads as null: a pair of zeros is no time stamp, even where the
    // indicator says that there is a value.
    TdbSetFieldTimeStamp(rec, kOffset, size, hasNull, 6, {0, 0}, false);
    TTdbTimeStamp ts{1, 1};
    EXPECT_FALSE(TdbGetFieldTimeStamp(rec, kOffset, size, hasNull, 6, ts));
    EXPECT_TRUE(TdbIsFieldNull(rec, kTdbColDateTime, kOffset, size, hasNull, 6));
  }
  // Packed date 0 is no date, also behind an indicator of 1.
  Bytes date = Record(5);
  // The indicator is stored as 1, so only the zero date can make this slot null.
  TdbSetFieldInt32(date, kOffset, 5, true, 4, 0, false);
  EXPECT_TRUE(TdbIsFieldNull(date, kTdbColDate, kOffset, 5, true, 4));
}

TEST(FieldCodec, LinkZeroIsNullOnlyWhenAsked) {
  Bytes rec = Record(4);
  TdbSetFieldLink(rec, kOffset, 4, false, 6, 0, false);
  int32_t v = 7;
  // The fourth argument decides how the same four zero bytes are taken: with true 0 is null, with
  // false it is a valid number.
  EXPECT_FALSE(TdbGetFieldLink(rec, kOffset, 4, true, 6, v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(TdbGetFieldLink(rec, kOffset, 4, false, 6, v));
}

TEST(FieldCodec, ColumnTypeNames) {
  EXPECT_EQ(TdbColumnTypeName(kTdbColChar), u"Char");
  EXPECT_EQ(TdbColumnTypeName(kTdbColDateTime), u"DateTime");
  EXPECT_EQ(TdbColumnTypeName(kTdbColGuid), u"Guid");
  // A code without a type gives an empty name and raises no error, so callers have to expect an
  // empty text.
  for (int16_t code : {-1, 14, 15, 22, 99})
    EXPECT_TRUE(TdbColumnTypeName(code).empty()) << code;
}

}  // namespace
