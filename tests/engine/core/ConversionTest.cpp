/*
 * Checks how values pass between column types, by the static conversions, by the text forms that
 * types write and read, and by CanConvert and GetSuperType, which look at types alone. The value
 * tests are tables of cases run by RunConversions: it builds a source value, converts it into a
 * fresh target and has either the result or the error code and message compared. The in-place test
 * works on one value throughout, so each of its steps depends on the one before. Super types are
 * compared by pointer, which relies on equal parameters yielding the same type object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/TdbError.h"
#include "tests/engine/core/ValueTestHelpers.h"

using namespace tdb;
using namespace tdb::valuetest;

namespace {

using T = TTdbDataType;

// Carries hours and minutes: the round trip below uses 13:45 for this type and 13:45:30.250 for
// Time4. Cases with seconds therefore need Time4.
const TTdbDataType* Time2() {
  return T::GetDateTimeType(kTdbColTime, true, 2, 6);
}
const TTdbDataType* Time4() {
  return T::GetDateTimeType(kTdbColTime, true, 4, 6);
}
// The names are split at the comma and numbered from 1 in their order. The cases below rely on 2
// being Körte and 3 being Szilva, on 4 naming nothing, and on names matching in either letter
// case.
const TTdbEnumType* Fruit() {
  return T::GetEnumType(true, false, u"Alma,K\u00F6rte,Szilva", u',', 0, 6);
}

// Expected values built from this follow the engine's own numbering, so the date cases need no
// literal day number.
int32_t DayNumber(int32_t Y, int32_t M, int32_t D) {
  return TdbDateToDayNumber(Day(Y, M, D));
}

// ---------------------------------------------------------------------------
// Conversions between two types.

struct ConvertCase {
  const char* Name;
  const TTdbDataType* From;
  // Called with From and an empty value, so the source is stored in the form that From expects.
  Setter Set;
  const TTdbDataType* To;
  // Handed to Convert as it is. False admits fewer pairs of types: Float 5 into Date then fails
  // with 44, a type mismatch.
  bool Explicitly;
  Check Expect;                 // nullptr: the conversion fails
  int16_t Error = 0;            // engine error of a failure, 0 for a plain one
  // Left out by cases that name only the code, such as "Float beyond Int64".
  std::u16string Message = {};  // the failure's message
};

// Both values are new for each case, so nothing left by one case can reach the next, and a failing
// case is known by its name in the trace.
void RunConversions(const std::vector<ConvertCase>& Cases) {
  for (const ConvertCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    TOwnedValue from, to;
    c.Set(c.From, from);
    // The conversion is wrapped in a lambda so that it runs inside ExpectOutcome, which gets the
    // expected error along with it. Source and target are separate objects here; ConvertingInPlace
    // covers the form with a single value.
    ExpectOutcome([&] { T::Convert(from, to, c.From, c.To, c.Explicitly); }, c.Expect, c.To, to,
                  c.Error, c.Message);
  }
}

// A fraction is rounded before the range is checked: 70000.4 becomes 70000, the number the message
// reports, and that is above 32767. Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4.
// NaN ends in the same error 81 as a number out of range.
TEST(Conversion, NumbersConvertWithinTheirRange) {
  const TTdbDataType* i16 = Type(kTdbColInt16);
  const TTdbDataType* i32 = Type(kTdbColLongInt);
  const TTdbDataType* i64 = Type(kTdbColInt64);
  const TTdbDataType* byte = Type(kTdbColByte);
  const TTdbDataType* boolean = Type(kTdbColBoolean);
  const TTdbDataType* real = Type(kTdbColFloat);
  // The low 32 bits of 1 << 40 are zero, so a conversion that merely truncated would yield 0
  // instead of error 81. INT64_MAX has no exact double; the conversion and the expected literal
  // both round to 2^63 and so compare equal. A null put into a type without null becomes 0 and
  // raises nothing.
  RunConversions({
      {"Float rounds half to even", real, Real(2.5), i32, true, IsInt(2)},
      {"Float 3.5", real, Real(3.5), i32, true, IsInt(4)},
      {"Float -2.5", real, Real(-2.5), i32, true, IsInt(-2)},
      // The narrower type cannot hold the number: no low bits kept.
      {"Float beyond Int16", real, Real(70000.4), i16, true, nullptr, 81,
       u"Value 70000 of type SmallInt exceeds the allowed range from -32768 to 32767"},
      {"Float beyond Int64", real, Real(1e300), i64, true, nullptr, 81},
      {"Float NaN", real, Real(std::nan("")), i64, true, nullptr, 81},
      {"Float 0.4 is false", real, Real(0.4), boolean, true, IsInt(0)},
      {"Float 0.6 is true", real, Real(0.6), boolean, true, IsInt(1)},
      {"LongInt 300 into Byte", i32, Int(300), byte, true, nullptr, 81,
       u"Value 300 of type Byte exceeds the allowed range from 0 to 255"},
      {"LongInt 255 into Byte", i32, Int(255), byte, true, IsInt(255)},
      {"LongInt -1 into Byte", i32, Int(-1), byte, true, nullptr, 81},
      {"Int64 into LongInt", i64, Int(int64_t{1} << 40), i32, true, nullptr, 81},
      {"any number is a Boolean", i32, Int(5), boolean, true, IsInt(1)},
      {"Int16 widens implicitly", i16, Int(-7), i32, false, IsInt(-7)},
      {"LongInt narrows only within range", i32, Int(40000), i16, false, nullptr, 81},
      {"LongInt within Int16", i32, Int(-400), i16, false, IsInt(-400)},
      {"integer into Float", i16, Int(-7), real, false, IsReal(-7)},
      {"Int64 maximum into Float", i64, Int(INT64_MAX), real, false, IsReal(9223372036854775807.0)},
      {"null into a nullable type", i16, Null(), i32, false, IsNull()},
      {"null into a type without null", i16, Null(), Type(kTdbColLongInt, false), false, IsInt(0)},
  });
}

// As a number, a time stamp is a day number plus the fraction of the day, while a Time is a count
// of minutes. Thus 1.5 is day 1 plus half of 86400000 milliseconds, 43200000, and 13:45 is 13 * 60
// + 45 = 825.
TEST(Conversion, DatesAndTimesConvertWithNumbers) {
  const TTdbDataType* date = Type(kTdbColDate);
  const TTdbDataType* stamp = Type(kTdbColDateTime);
  const TTdbDataType* real = Type(kTdbColFloat);
  const TTdbDataType* i32 = Type(kTdbColLongInt);
  // Serves as input for the number-to-date case and as the expected result of the opposite
  // direction, so both must agree on one numbering.
  const int32_t day = DayNumber(2014, 4, 2);
  // At 13:00 the fraction is 13/24, above one half, so LongInt rounds up to day + 1, while the
  // Date conversion drops the time and stays on the same day. A Time brings no date of its own;
  // its case expects the date part 545. Float into DateTime works without asking, Float into Date
  // does not.
  RunConversions({
      {"1.5 is day 1 at noon", real, Real(1.5), stamp, false,
       IsStamp({TdbDayNumberToDate(1), 43200000})},
      {"90 minutes", i32, Int(90), Time2(), true, IsTime(Clock(1, 30))},
      {"90.5 minutes", real, Real(90.5), Time4(), true, IsTime(Clock(1, 30, 30))},
      {"day number into Date", i32, Int(day), date, true, IsDate(Day(2014, 4, 2))},
      {"day number beyond the calendar", Type(kTdbColInt64), Int(int64_t{1} << 40), date, true,
       nullptr, 81},
      {"Date into Float", date, DateOf(Day(2014, 4, 2)), real, true, IsReal(day)},
      {"Date into Boolean", date, DateOf(Day(2014, 4, 2)), Type(kTdbColBoolean), true, IsInt(1)},
      {"DateTime into Float", stamp, StampOf(Stamp(2014, 4, 2, 12)), real, true, IsReal(day + 0.5)},
      {"DateTime into LongInt rounds", stamp, StampOf(Stamp(2014, 4, 2, 13)), i32, true,
       IsInt(day + 1)},
      {"DateTime into Date", stamp, StampOf(Stamp(2014, 4, 2, 13)), date, false,
       IsDate(Day(2014, 4, 2))},
      {"DateTime into Time", stamp, StampOf(Stamp(2014, 4, 2, 13, 5, 7, 9)), Time4(), false,
       IsTime(Clock(13, 5, 7) + 90000)},
      {"Time into DateTime", Time4(), TimeOf(Clock(13, 45)), stamp, false,
       IsStamp({545, TdbEncodeTime(13, 45, 0, 0)})},
      {"Date into DateTime", date, DateOf(Day(2014, 4, 2)), stamp, false,
       IsStamp({Day(2014, 4, 2), 0})},
      {"Time into minutes", Time4(), TimeOf(Clock(13, 45)), Type(kTdbColInt16), true, IsInt(825)},
      {"Time into Boolean", Time4(), TimeOf(Clock(0, 1)), Type(kTdbColBoolean), true, IsInt(1)},
      {"Date into Time", date, DateOf(Day(2014, 4, 2)), Time4(), true, nullptr, 44,
       u"Type mismatch: Date->Time"},
      {"Float into Date without asking", real, Real(5), date, false, nullptr, 44},
  });
}

TEST(Conversion, EnumerationsGuidsAndCharacters) {
  const TTdbDataType* i32 = Type(kTdbColLongInt);
  // Has the same names and values as Fruit but other letter case and other flags, so the case
  // using it shows that those differences do not stop a conversion and that item 2 stays item 2.
  const TTdbEnumType* same = T::GetEnumType(
      false, false, TTdbEnumItems{{u"ALMA", 1}, {u"k\u00F6rte", 2}, {u"szilva", 3}}, 6);
  // An integer meets an enumeration by item value and a text meets it by item name; either one
  // fails with a plain message when nothing matches. The malformed GUID lacks one digit in its
  // last group. Text too long for a Char is refused, whereas a shorter String cuts it. Byte F5
  // would be U+00F5 in Latin-1, so the expected U+0151 tells the two code pages apart.
  RunConversions({
      // An integer target gets the item value, as CanConvertTo promises.
      {"enumeration into LongInt", Fruit(), Int(2), i32, false, IsInt(2)},
      {"item value into enumeration", i32, Int(3), Fruit(), false, IsText(u"Szilva")},
      {"no such item value", i32, Int(4), Fruit(), false, nullptr, 0,
       u"\"4\" is not a valid enumeration value for <enumeration>."},
      {"enumeration with the same items", Fruit(), Int(2), same, false, IsInt(2)},
      {"enumeration into text", Fruit(), Int(2), WStr(20), true, IsText(u"K\u00F6rte")},
      {"item name into enumeration", WStr(20), Text(u"SZILVA"), Fruit(), true, IsInt(3)},
      {"no such item name", WStr(20), Text(u"Barack"), Fruit(), true, nullptr, 0,
       u"\"Barack\" is not a valid enumeration value for <enumeration>."},
      {"GUID into text", Type(kTdbColGuid), GuidOf(kGuid), Str(40), true, IsText(kGuidText)},
      {"text into GUID", Str(40), Text(u"{11223344-5566-7788-0102-030405060708}"),
       Type(kTdbColGuid), true, IsGuid(kGuid)},
      {"malformed GUID", Str(40), Text(u"{11223344-5566-7788-0102-03040506070}"), Type(kTdbColGuid),
       true, nullptr, 44, u"Type mismatch: String->Guid"},
      {"GUID into a number", Type(kTdbColGuid), GuidOf(kGuid), Type(kTdbColInt16), true, nullptr,
       44, u"Type mismatch: Guid->Integer"},
      {"one character", Str(5), Text(u"A"), Type(kTdbColChar), false, IsAnsi("A")},
      {"two characters", Str(5), Text(u"AB"), Type(kTdbColChar), false, nullptr, 0,
       u"String too long"},
      // A Char byte is a letter of the ANSI code page, not a Latin-1 code.
      {"Char into wide text", Type(kTdbColChar), Ansi("\xF5"), WStr(5), true, IsText(u"\u0151")},
      {"Char into Ansi text", Type(kTdbColChar), Ansi("\xF5"), Str(5), true, IsAnsi("\xF5")},
  });
}

// Text fails in different ways. Malformed text gives a plain error that quotes it, a well-formed
// integer outside the range gives 81, and empty text is a null, which raises 47 if the type has no
// null. An unknown Boolean word counts as a range error, not as malformed.
TEST(Conversion, TextConvertsIntoEveryType) {
  // Text beyond the target's length is cut silently: 0123456789 becomes 01234 in Str(5). The float
  // text takes a point and not a comma. Dates are read as 2014-04-02 here and as 02.04.2014 in the
  // round trip.
  RunConversions({
      {"wide into Ansi keeps Hungarian letters", WStr(40), Text(kHungarian), Str(40), true,
       IsText(kHungarian)},
      {"Ansi into wide", Str(40), Text(kHungarian), WStr(40), false, IsText(kHungarian)},
      {"shorter string cuts", Str(10), Text(u"0123456789"), Str(5), false, IsText(u"01234")},
      {"Memo into String", Type(kTdbColMemo), Text(kHungarian), Str(40), false, IsText(kHungarian)},
      {"decimal text", Str(10), Text(u"-42"), Type(kTdbColInt16), true, IsInt(-42)},
      {"malformed integer", Str(10), Text(u"4x"), Type(kTdbColInt16), true, nullptr, 0,
       u"'4x' is not a valid integer value"},
      {"integer beyond the type", Str(10), Text(u"40000"), Type(kTdbColInt16), true, nullptr, 81},
      {"empty text is null", Str(10), Text(u""), Type(kTdbColInt16), true, IsNull()},
      {"empty text and no null", Str(10), Text(u""), Type(kTdbColInt16, false), true, nullptr, 47},
      {"true in lower case", Str(10), Text(u"true"), Type(kTdbColBoolean), true, IsInt(1)},
      {"FALSE", Str(10), Text(u"FALSE"), Type(kTdbColBoolean), true, IsInt(0)},
      {"no Boolean word", Str(10), Text(u"yes"), Type(kTdbColBoolean), true, nullptr, 81,
       u"Value yes of type Boolean exceeds the allowed range from 0 to 1"},
      {"float text", Str(10), Text(u"-2.5E-3"), Type(kTdbColFloat), true, IsReal(-2.5e-3)},
      {"malformed float", Str(10), Text(u"2,5"), Type(kTdbColFloat), true, nullptr, 0,
       u"Invalid double: \"2,5\""},
      {"date text", Str(20), Text(u"2014-04-02"), Type(kTdbColDate), true, IsDate(Day(2014, 4, 2))},
      {"malformed date", Str(20), Text(u"xx"), Type(kTdbColDate), true, nullptr, 0,
       u"\"xx\" is not a valid date"},
      {"malformed time", Str(20), Text(u"ab"), Time4(), true, nullptr, 0,
       u"\"ab\" is not a valid time"},
      {"malformed time stamp", Str(20), Text(u"02.04.2014_ab"), Type(kTdbColDateTime), true,
       nullptr, 0, u"\"02.04.2014_ab\" is not a valid time stamp"},
      {"a null text stays null", Str(10), Null(), Type(kTdbColFloat), true, IsNull()},
  });
}

// Every type writes a text that it reads back as the same value.
TEST(Conversion, TextFormsRoundTrip) {
  struct Case {
    const TTdbDataType* Type;
    // Both the input and the expected output, so it must be the exact form the type writes. A date
    // given as 2014-04-02 is readable but would come back as 02.04.2014.
    std::u16string Text;
  };
  // The integer minimums have magnitudes that do not fit their own types as positive numbers, so
  // reading the digits first and negating afterwards would overflow. 0.1 has no exact double and
  // must still be written in its short form.
  const Case cases[] = {
      {Type(kTdbColInt16), u"-32768"},
      {Type(kTdbColBoolean), u"True"},
      {Type(kTdbColBoolean), u"False"},
      {Type(kTdbColInt64), u"-9223372036854775808"},
      {Type(kTdbColLink), u"2147483647"},
      {Type(kTdbColFloat), u"0.1"},
      {Type(kTdbColFloat), u"1.5E-7"},
      {Type(kTdbColFloat), u"1E20"},
      {Fruit(), u"K\u00F6rte"},
      {Type(kTdbColGuid), kGuidText},
      {Type(kTdbColDate), u"02.04.2014"},
      {Time4(), u"13:45:30.250"},
      {Time2(), u"13:45"},
      {Type(kTdbColDateTime), u"02.04.2014_13:45:30.250"},
      {Type(kTdbColChar), u"\u0151"},
      {Str(40), kHungarian},
      {WStr(40), kHungarian},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.Type->SqlName() + u" " + c.Text));
    TOwnedValue v;
    c.Type->ConvertFromString(v, c.Text);
    std::u16string text;
    c.Type->ConvertToString(v, text);
    EXPECT_EQ(text, c.Text);
    // A null writes the empty text, which reads back as null.
    c.Type->SetNull(v);
    c.Type->ConvertToString(v, text);
    EXPECT_EQ(text, u"");
    TOwnedValue back;
    c.Type->ConvertFromString(back, text);
    // String types are excused because an empty text is a value of its own for them and need not
    // read back as null.
    EXPECT_TRUE(c.Type->IsNull(back) || c.Type->AsStringType());
  }
}

// This form of Convert takes one value and replaces both its content and its ColumnType. DoneValue
// comes before each new setter so that the value is given up before it is filled again.
TEST(Conversion, ConvertingInPlace) {
  const TTdbDataType* i32 = Type(kTdbColLongInt);
  const TTdbDataType* real = Type(kTdbColFloat);
  TOwnedValue v;
  i32->SetInteger(v, 42);
  T::Convert(v, i32, real, false);
  EXPECT_EQ(v.ColumnType, kTdbColFloat);
  EXPECT_EQ(real->GetDouble(v), 42.0);
  // A conversion that fails leaves the value as it was.
  i32->DoneValue(v);
  i32->SetInteger(v, 70000);
  // 70000 is above 32767, so the conversion raises 81. The value must still read as a LongInt
  // afterwards, which means the result has to be known to fit before the source is overwritten.
  EXPECT_EQ(ErrorCode([&] { T::Convert(v, i32, Type(kTdbColInt16), true); }), 81);
  EXPECT_EQ(i32->GetInteger(v), 70000);
  // Text in, number out: the text's buffer is released.
  i32->DoneValue(v);
  Str(10)->SetAnsiString(v, std::string_view("12"));
  T::Convert(v, Str(10), Type(kTdbColInt64), true);
  EXPECT_EQ(Type(kTdbColInt64)->GetInteger(v), 12);
  // And back into text.
  T::Convert(v, Type(kTdbColInt64), WStr(10), true);
  EXPECT_EQ(WStr(10)->GetWideString(v), u"12");
}

// CanConvert judges the types and sees no value, so it can be stricter than Convert: LongInt into
// Int16 is not implicit here, yet the implicit conversion of -400 succeeds above because the
// number fits.
TEST(Conversion, WhatConvertsImplicitlyAndWhatOnlyWhenAsked) {
  const TTdbDataType* i16 = Type(kTdbColInt16);
  const TTdbDataType* i32 = Type(kTdbColLongInt);
  const TTdbDataType* byte = Type(kTdbColByte);
  const TTdbDataType* boolean = Type(kTdbColBoolean);
  const TTdbDataType* real = Type(kTdbColFloat);
  const TTdbDataType* date = Type(kTdbColDate);
  const TTdbDataType* stamp = Type(kTdbColDateTime);
  // Declared without null for the rows from the null type: such a GUID refuses it even when asked,
  // while an Int16 without null accepts it.
  const TTdbDataType* guid = Type(kTdbColGuid, false);
  struct Case {
    const TTdbDataType* From;
    const TTdbDataType* To;
    bool Implicitly;
    bool Explicitly;
  };
  // Each pair allowed implicitly is also allowed explicitly. Strings of equal length still need an
  // explicit conversion when only the source names the Hungarian collation, and so does wide text
  // going to Ansi. Date and DateTime convert implicitly both ways, although the way to Date loses
  // the time.
  const Case cases[] = {
      {i16, i32, true, true},
      {i32, i16, false, true},
      {byte, boolean, false, true},
      {boolean, byte, true, true},
      {Type(kTdbColInt64), i32, false, true},
      {i16, real, true, true},
      {real, i16, false, true},
      {date, stamp, true, true},
      {stamp, date, true, true},
      {Time4(), i16, false, true},
      {i16, date, false, false},
      {i16, Str(10), false, true},
      {Str(10), WStr(10), true, true},
      {WStr(10), Str(10), false, true},
      {Str(10, true, 6, u"Hungarian"), Str(10), false, true},
      {guid, Str(40), false, true},
      {guid, i16, false, false},
      {Fruit(), i32, true, true},
      {i32, Fruit(), true, true},
      {T::GetNullType(6), Type(kTdbColInt16, false), true, true},
      {T::GetNullType(6), guid, false, false},
      {Type(kTdbColChar), Str(5), false, true},
      {Str(5), Type(kTdbColChar), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.From->SqlName() + u" -> " + c.To->SqlName()));
    EXPECT_EQ(T::CanConvert(c.From, c.To, false), c.Implicitly);
    EXPECT_EQ(T::CanConvert(c.From, c.To, true), c.Explicitly);
  }
}

TEST(Conversion, SuperTypes) {
  const TTdbDataType* i16 = Type(kTdbColInt16);
  const TTdbDataType* i32 = Type(kTdbColLongInt);
  const TTdbDataType* real = Type(kTdbColFloat);
  const TTdbEnumType* ab = T::GetEnumType(true, false, u"a,b", u',', 0, 6);
  // The names a and b occur here in another letter case and with the values 5 and 6, so only a
  // comparison by name can relate this type to the one above.
  const TTdbEnumType* abc =
      T::GetEnumType(true, false, TTdbEnumItems{{u"A", 5}, {u"B", 6}, {u"c", 7}}, 6);
  struct Case {
    const char* Name;
    const TTdbDataType* A;
    const TTdbDataType* B;
    // nullptr where the two types have nothing in common, as for a number and a GUID.
    const TTdbDataType* Super;
  };
  // A super type may combine properties of both sides: WStr(10) with Str(20) gives WStr(20), wide
  // from one and length 20 from the other. Likewise a Time built with 2 and 4 and a DateTime meet
  // in a DateTime with 4 and 6. Several pairs appear in both orders, since the result must not
  // depend on which comes first.
  const Case cases[] = {
      {"longer string", Str(10), Str(20), Str(20)},
      {"longer string first", Str(20), Str(10), Str(20)},
      {"time and time stamp", T::GetDateTimeType(kTdbColTime, true, 2, 4), Type(kTdbColDateTime),
       T::GetDateTimeType(kTdbColDateTime, true, 4, 6)},
      {"more precise time", T::GetDateTimeType(kTdbColTime, false, 2, 6),
       T::GetDateTimeType(kTdbColTime, false, 4, 6), T::GetDateTimeType(kTdbColTime, false, 4, 6)},
      {"dates", Type(kTdbColDate), Type(kTdbColDate), Type(kTdbColDate)},
      // Numbers meet in the wider type.
      {"Int16 and LongInt", i16, i32, i32},
      {"LongInt and Int16", i32, i16, i32},
      {"Int16 and Float", i16, real, real},
      {"Byte and Boolean", Type(kTdbColByte), Type(kTdbColBoolean), Type(kTdbColByte)},
      {"null and a number", T::GetNullType(6), Type(kTdbColInt16, false), i16},
      {"Char and string", Type(kTdbColChar), Str(5), Str(5)},
      // Wide text never narrows to Ansi.
      {"wide and a longer Ansi string", WStr(10), Str(20), WStr(20)},
      {"Ansi and a shorter wide string", Str(20), WStr(10), WStr(20)},
      // The nullable side keeps its nulls.
      {"nullable and not", Str(20, false), Str(10, true), Str(20, true)},
      {"GUIDs", Type(kTdbColGuid, false), Type(kTdbColGuid), Type(kTdbColGuid)},
      {"enumerations by names", ab, abc, ab},
      {"number and GUID", i16, Type(kTdbColGuid), nullptr},
      {"string and number", Str(5), i16, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Compares pointers, so a type object built anew on each call would fail here even with equal
    // properties.
    EXPECT_EQ(T::GetSuperType(c.A, c.B), c.Super);
  }
}

// A super type without an indicator of its own gets one when it must hold
// nulls: a Time without indicator cannot.
TEST(Conversion, NullableSuperTypeOfATimeCanHoldNull) {
  const TTdbDataType* time = T::GetDateTimeType(kTdbColTime, false, 4, false, 3);
  const TTdbDataType* super = T::GetSuperType(T::GetNullType(3), time);
  ASSERT_NE(super, nullptr);
  // Judged by behaviour and not by pointer: what SetNull writes must be recognised by IsNull of
  // the same type.
  TTdbDataValue v;
  super->SetNull(v);
  EXPECT_TRUE(super->IsNull(v));
}

}  // namespace
