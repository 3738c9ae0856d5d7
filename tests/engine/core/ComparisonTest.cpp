/*
 * Checks how values of the engine's column types are ordered by T::Compare, and which pairs it
 * refuses. Most tests are tables whose rows give a type and a setter for either side; TOperands
 * stores the two values and RunComparisons compares them, usually in both directions. Ansi text is
 * instead measured against dwCompareStrA, called directly on the same characters. The last two
 * tests expect an error, whose text PlainMessage hands back for comparison.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

#include "engine/core/TdbData.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUnicode.h"
#include "engine/core/dwUtils.h"
#include "tests/engine/core/ValueTestHelpers.h"

using namespace tdb;
using namespace tdb::valuetest;

namespace {

using T = TTdbDataType;
using R = TTdbCompareResult;

// The 0..3 codes never pass for the -1/0/1 of string and GUID comparison.
static_assert(!std::is_convertible_v<TTdbCompareResult, int32_t>);
static_assert(!std::is_convertible_v<int32_t, TTdbCompareResult>);
// Pins the numbers of the codes, so that inserting or reordering an enumerator stops the build
// here instead of silently shifting results.
static_assert(static_cast<int32_t>(R::crNull) == 0 && static_cast<int32_t>(R::crLess) == 1 &&
              static_cast<int32_t>(R::crEqual) == 2 && static_cast<int32_t>(R::crGreater) == 3);

// Builds a GUID whose last part may be given in short: bytes left out of D4 stay zero, so {7}
// means 7 followed by zeros. D4[0] is byte 8 of the whole GUID and D4[7] is byte 15. The list must
// not be longer than D4, since the loop does not check it.
TGUID Guid(uint32_t D1, uint16_t D2, uint16_t D3, std::initializer_list<uint8_t> D4) {
  TGUID g{D1, D2, D3, {}};
  int i = 0;
  for (uint8_t b : D4)
    g.D4[i++] = b;
  return g;
}

// One row of a comparison table: each setter stores its value through the type beside it, and
// Expected is the answer with the first value on the left.
struct Case {
  const char* Name;
  const TTdbDataType* Type1;
  Setter Set1;
  const TTdbDataType* Type2;
  Setter Set2;
  R Expected;
  // Passed to Compare as it is. With 0, "alma" and "ALMA" are equal under the built-in collation;
  // with scoCaseSensitive the first is greater.
  TStrCmpOptions Options = 0;
  bool Mirrored = true;  // the other way round gives the mirrored answer
};

void RunComparisons(const std::vector<Case>& Cases) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    TOperands v(c.Type1, c.Set1, c.Type2, c.Set2);
    EXPECT_EQ(T::Compare(v.A, v.B, c.Type1, c.Type2, c.Options), c.Expected);
    if (c.Mirrored) {
      // The types change places together with their values, so each value is still read through
      // the type that stored it. A row expecting crLess must give crGreater here.
      EXPECT_EQ(T::Compare(v.B, v.A, c.Type2, c.Type1, c.Options),
                TdbSwapCompareResult(c.Expected));
    }
  }
}

TEST(Comparison, NumbersCompareAcrossTheirTypes) {
  const TTdbDataType* i16 = Type(kTdbColInt16);
  const TTdbDataType* real = Type(kTdbColFloat);
  const TTdbDataType* byte = Type(kTdbColByte);
  // "z" is listed first but has the larger value, so ordering by position would turn the answer
  // for 3 against 1 from crGreater into crLess.
  const TTdbEnumType* e = T::GetEnumType(true, false, TTdbEnumItems{{u"z", 3}, {u"a", 1}}, 6);
  // The rows with -1 guard against narrowing to an unsigned byte: -1 would become 255, making Byte
  // 200 the smaller one and LongInt -1 equal to Byte 255. The Int64 row guards against comparing
  // by subtraction, where INT64_MIN - INT64_MAX would wrap round to 1 and look greater.
  RunComparisons({
      {"Int16 5 and Float 5.0", i16, Int(5), real, Real(5.0), R::crEqual},
      {"Int16 4 and Float 5.0", i16, Int(4), real, Real(5.0), R::crLess},
      {"Int16 6 and Float 5.5", i16, Int(6), real, Real(5.5), R::crGreater},
      {"equal to 15 digits", real, Real(1.0), real, Real(1.0 + 1e-16), R::crEqual},
      {"beyond 15 digits", real, Real(1.0), real, Real(1.0000001), R::crLess},
      {"null Int16", i16, Null(), real, Real(1), R::crNull},
      {"null Float", real, Null(), i16, Int(1), R::crNull},
      {"Int64 range", Type(kTdbColInt64), Int(INT64_MIN), Type(kTdbColInt64), Int(INT64_MAX),
       R::crLess},
      {"Byte 200 and Int16 -1", byte, Int(200), i16, Int(-1), R::crGreater},
      {"LongInt -1 and Byte 255", Type(kTdbColLongInt), Int(-1), byte, Int(255), R::crLess},
      // Item values, not positions: "a" is 1 although it is the second item.
      {"enumeration and integer", e, Int(1), Type(kTdbColLongInt), Int(2), R::crLess},
      {"enumerations", e, Int(3), e, Int(1), R::crGreater},
  });
}

TEST(Comparison, DatesTimesGuidsAndCharacters) {
  const TTdbDataType* date = Type(kTdbColDate);
  const TTdbDataType* stamp = Type(kTdbColDateTime);
  const TTdbDataType* time = T::GetDateTimeType(kTdbColTime, true, 4, 6);
  const TTdbDataType* guid = Type(kTdbColGuid);
  const TTdbDataType* chr = Type(kTdbColChar);
  // The left type decides how a Date meets a DateTime, so the first two rows are not mirrored: 2
  // April against 2 April 13:00 is equal by date, but the other way round 13:00 is later than
  // midnight. In the row for GUID bytes 8 and 9, {0xFF, 0x00} counts as 0x00FF = 255 and {0x00,
  // 0x01} as 0x0100 = 256, hence crLess. The byte "\xE9" is 233 unsigned, above "z" at 122, but
  // would be negative as a signed char.
  RunComparisons({
      // A Date type compares dates only; a DateTime counts a Date as midnight.
      {"Date and DateTime", date, DateOf(Day(2014, 4, 2)), stamp, StampOf(Stamp(2014, 4, 2, 13)),
       R::crEqual, 0, false},
      {"DateTime and Date", stamp, StampOf(Stamp(2014, 4, 2, 13)), date, DateOf(Day(2014, 4, 2)),
       R::crGreater, 0, false},
      {"dates", date, DateOf(Day(2014, 4, 2)), date, DateOf(Day(2013, 12, 31)), R::crGreater},
      {"null date", date, Null(), date, DateOf(Day(2014, 4, 2)), R::crNull},
      {"times", time, TimeOf(Clock(13, 0)), time, TimeOf(Clock(13, 0) + 10000), R::crLess},
      {"time stamps by time", stamp, StampOf(Stamp(2014, 4, 2, 13)), stamp,
       StampOf(Stamp(2014, 4, 2, 12, 59)), R::crGreater},
      // GUID fields in order, unsigned; bytes 8 and 9 as one number (9 high),
      // then bytes 15 down to 10.
      {"GUID first field", guid, GuidOf(Guid(0x80000000, 0, 0, {})), guid,
       GuidOf(Guid(1, 0xFFFF, 0, {})), R::crGreater},
      {"GUID bytes 8 and 9", guid, GuidOf(Guid(1, 1, 1, {0xFF, 0x00})), guid,
       GuidOf(Guid(1, 1, 1, {0x00, 0x01})), R::crLess},
      {"GUID byte 15 before byte 10", guid, GuidOf(Guid(1, 1, 1, {0, 0, 9, 0, 0, 0, 0, 1})), guid,
       GuidOf(Guid(1, 1, 1, {0, 0, 1, 0, 0, 0, 0, 2})), R::crLess},
      {"equal GUIDs", guid, GuidOf(Guid(7, 7, 7, {7})), guid, GuidOf(Guid(7, 7, 7, {7})),
       R::crEqual},
      {"characters unsigned", chr, Ansi("z"), chr, Ansi("\xE9"), R::crLess},
      // A level-1 slot holds code page 850; the characters still compare.
      {"characters across levels", Type(kTdbColChar, true, 1), Ansi("\xE9"), chr, Ansi("\xE9"),
       R::crEqual},
      {"null character", chr, Null(), chr, Ansi("a"), R::crNull},
  });
}

TEST(Comparison, TextUnderItsCollation) {
  const TTdbDataType* memo = Type(kTdbColMemo);
  const TTdbStringType* hungarian = Str(20, true, 6, u"Hungarian");
  // In the last row a letter-by-letter order would put "csak" before "cukor", because s comes
  // before u. Taking "cs" as a letter of its own after "c" gives crLess instead.
  RunComparisons({
      // The built-in collation ignores case but not accents.
      {"case", Str(20), Text(u"alma"), Str(20), Text(u"ALMA"), R::crEqual},
      {"case asked for", Str(20), Text(u"alma"), Str(20), Text(u"ALMA"), R::crGreater,
       scoCaseSensitive},
      {"accent", Str(20), Text(u"alma"), Str(20), Text(u"\u00E1lma"), R::crLess},
      {"order", Str(20), Text(u"alma"), Str(20), Text(u"barack"), R::crLess},
      {"memo and string", memo, Text(u"k\u00F6rte"), Str(20), Text(u"K\u00D6RTE"), R::crEqual},
      // Ansi text meets wide text as UTF-16: every Hungarian letter survives.
      {"wide and Ansi", WStr(40), Text(kHungarian), Str(40), Text(kHungarian), R::crEqual},
      {"wide and Ansi differ", WStr(40), Text(u"\u0151"), Str(40), Text(u"o"), R::crGreater},
      {"null text", Str(5), Null(), WStr(5), Text(u"a"), R::crNull},
      // A language's own collation: "cs" is one letter after "c".
      {"Hungarian cs", hungarian, Text(u"cukor"), hungarian, Text(u"csak"), R::crLess},
  });
}

// Ansi text answers identical characters without the collation's walk:
// every collation must still order each pair as its walk does, whether the
// pair is identical, equal only by case or accent, a prefix of the other,
// ends in the zero character that stands for a prefix, or is empty.
TEST(Comparison, AnsiTextOrdersAsItsCollationWalks) {
  // The explicit length 3 keeps the zero character inside the string, where a plain literal would
  // end at "al". The last pair fills the 20 characters of the type completely and differs only in
  // the final one.
  const std::string pairs[][2] = {
      {"alma", "alma"},
      {"alma", "ALMA"},
      {"alma", "\xE1lma"},
      {"alma", "almak"},
      {"almak", "alma"},
      {"alma", "almb"},
      {std::string("al\0", 3), std::string("al\0", 3)},
      {std::string("al\0", 3), "alma"},
      {"al", std::string("al\0", 3)},
      {"", ""},
      {"", "a"},
      {"\xF5r s\xE9g", "\xF5r s\xE9g"},
      {"\xF5r s\xE9g", "\xD5R S\xC9G"},
      {"twenty characters...", "twenty characters..!"},
  };
  for (const char16_t* collation :
       {u"", u"DuzudOZ_CS", u"Hungarian", u"Hungarian_CS", u"Hungarian_CI_AI"}) {
    const TTdbStringType* type = Str(20, true, 6, collation);
    // CompareText is called on the Ansi string type itself, so the cast must succeed before any
    // pair can be checked.
    const auto* ansi = dynamic_cast<const TTdbAnsiStringType*>(type);
    ASSERT_NE(ansi, nullptr);
    for (const auto& pair : pairs) {
      SCOPED_TRACE("'" + dwUtf16ToUtf8(collation) + "': " + pair[0] + " / " + pair[1]);
      TOperands v(type, Ansi(pair[0]), type, Ansi(pair[1]));
      // The reference gets the type's own options and locale, so both sides follow the same
      // collation. Lengths are passed explicitly, so an embedded zero counts as a character.
      const int32_t walked = dwCompareStrA(
          pair[0].data(), pair[1].data(), static_cast<int32_t>(pair[0].size()),
          type->StrCmpOptions(), type->LocaleId(), static_cast<int32_t>(pair[1].size()));
      // Compare answers with the 0..3 codes while the walk gives a signed number, so the number is
      // converted first.
      EXPECT_EQ(T::Compare(v.A, v.B, type, type, 0), TdbCompareResultOf(walked));
      const int32_t sign = ansi->CompareText(v.A, pair[1], 0);
      // Only the sign of CompareText is compared, because its size need not match that of the
      // walk: 5 and 1 both reduce to 1.
      EXPECT_EQ((sign > 0) - (sign < 0), (walked > 0) - (walked < 0));
    }
  }
}

TEST(Comparison, TypesThatCannotCompare) {
  struct Case {
    const char* Name;
    const TTdbDataType* Type1;
    Setter Set1;
    const TTdbDataType* Type2;
    Setter Set2;
    bool SameCode = false;  // types of one code claim they can compare
  };
  const Case cases[] = {
      {"Blobs", Type(kTdbColBlob), [](auto t, auto& v) { t->SetBytes(v, "a", nullptr, 1, 0); },
       Type(kTdbColBlob), [](auto t, auto& v) { t->SetBytes(v, "b", nullptr, 1, 0); }, true},
      {"number and text", Type(kTdbColInt16), Int(1), Str(5), Text(u"1")},
      {"Float and date", Type(kTdbColFloat), Real(1), Type(kTdbColDate), DateOf(Day(2014, 1, 1))},
      {"Char and string", Type(kTdbColChar), Ansi("a"), Str(5), Text(u"a")},
      {"Time and DateTime", T::GetDateTimeType(kTdbColTime, true, 4, 6), TimeOf(0),
       Type(kTdbColDateTime), StampOf(Stamp(2014, 1, 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TOperands v(c.Type1, c.Set1, c.Type2, c.Set2);
    // CanCompare is no promise: two Blobs pass it because their type codes agree, yet Compare
    // still refuses them in the next check.
    EXPECT_EQ(T::CanCompare(c.Type1, c.Type2), c.SameCode);
    EXPECT_EQ(PlainMessage([&] { T::Compare(v.A, v.B, c.Type1, c.Type2, 0); }),
              u"Cannot compare these types");
    // A null on either side answers before the types are asked.
    TOwnedValue n;
    c.Type1->SetNull(n);
    EXPECT_EQ(T::Compare(n, v.B, c.Type1, c.Type2, 0), R::crNull);
  }
  // Differing types alone are no reason for a refusal: integers meet floats, and Ansi strings meet
  // wide ones.
  EXPECT_TRUE(T::CanCompare(Type(kTdbColInt16), Type(kTdbColFloat)));
  EXPECT_TRUE(T::CanCompare(Str(5), WStr(5)));
}

TEST(Comparison, TimeStampsOutsideTheDayAreRefused) {
  const TTdbDataType* stamp = Type(kTdbColDateTime);
  TTdbDataValue a, b;
  // A day has 24 * 60 * 60 * 1000 = 86400000 milliseconds, so this is the first value past its
  // end; 86399999 would be the last one inside. The setter takes it without complaint, and the
  // refusal comes only from Compare.
  stamp->SetTimeStamp(a, {Day(2014, 1, 1), 86400000});
  stamp->SetTimeStamp(b, {Day(2014, 1, 1), 0});
  EXPECT_EQ(PlainMessage([&] { T::Compare(a, b, stamp, stamp, 0); }),
            u"Invalid time stamp in CompareTimeStamps");
}

}  // namespace
