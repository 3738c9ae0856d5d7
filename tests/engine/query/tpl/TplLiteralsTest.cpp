/*
 * Checks how the text of a literal is turned into a typed value and which error comes back when
 * that fails. The tables run each text through ParseLiteral; ParseToParts then breaks the value up
 * into plain fields, so one comparison serves all types. The last test feeds the parser with
 * tokens from the scanner, to show that the two agree on where a literal ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDate.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/tpl/TplCompiler.h"
#include "tests/engine/core/TestUtil.h"

using namespace tdb;

namespace {

std::string N(std::u16string_view s) {
  return dwUtf16ToUtf8(s);
}

// Milliseconds since midnight: 12:30 is 750 minutes, or 45000000. A whole day is 86400000 and fits
// in 32 bits.
constexpr int32_t Ms(int32_t h, int32_t n, int32_t s = 0, int32_t z = 0) {
  return ((h * 60 + n) * 60 + s) * 1000 + z;
}

// The value of a parsed literal in one comparable form: integers (Boolean
// and Int64), dates, times in milliseconds and timestamps as integers,
// floats as doubles.
struct Parsed {
  int16_t ColumnType = 0;
  int64_t Int = 0;
  int32_t Date = 0;  // date and timestamp
  double Float = 0;
};

Parsed ParseToParts(std::u16string_view Text) {
  TTdbDataValue value;
  const TTdbDataType* type = nullptr;
  ParseLiteral(Text, value, type);
  // Compares addresses: the parser must hand out the very descriptor that the lookup by column
  // type returns. It must also have set type, which is read here without a null check.
  EXPECT_EQ(type, TTdbDataType::GetVuzezIVDataType(type->ColumnType())) << N(Text);
  Parsed p;
  p.ColumnType = type->ColumnType();
  switch (p.ColumnType) {
    case kTdbColDate:
      p.Date = type->GetDate(value);
      break;
    case kTdbColTime:
      // A time value has 10000 units to the millisecond, while the Time of a timestamp below is
      // already in milliseconds. The division brings both to the scale of Ms.
      p.Int = type->GetTime(value) / 10000;
      break;
    case kTdbColDateTime: {
      const TTdbTimeStamp stamp = type->GetTimeStamp(value);
      p.Date = stamp.Date;
      p.Int = stamp.Time;
      break;
    }
    case kTdbColFloat:
      p.Float = type->GetDouble(value);
      break;
    // Boolean and Int64 both arrive here, with true read as 1 and false as 0.
    default:
      p.Int = type->GetInteger(value);
      break;
  }
  return p;
}

TEST(TplLiterals, EveryKindOfLiteral) {
  const int32_t may12 = TdbEncodeDate(2014, 5, 12);
  const struct {
    std::u16string Text;
    int16_t ColumnType;
    int64_t Int;
    int32_t Date;
    double Float;
  } cases[] = {
      // Dotted dates read day.month.year.
      {u"12.5.2014", kTdbColDate, 0, may12, 0},
      {u"1.2.14", kTdbColDate, 0, TdbEncodeDate(2014, 2, 1), 0},
      {u"12:30", kTdbColTime, Ms(12, 30), 0, 0},
      {u"23:59:59.999", kTdbColTime, Ms(23, 59, 59, 999), 0, 0},
      {u"12.5.2014_12:30", kTdbColDateTime, Ms(12, 30), may12, 0},
      {u"2014-05-12_08:15:30", kTdbColDateTime, Ms(8, 15, 30), may12, 0},
      {u"12.5.2014_", kTdbColDateTime, 0, may12, 0},
      // 24:00 closes the day: the next day's midnight.
      {u"31.12.2013_24:00", kTdbColDateTime, 0, TdbEncodeDate(2014, 1, 1), 0},
      {u"true", kTdbColBoolean, 1, 0, 0},
      {u"FALSE", kTdbColBoolean, 0, 0, 0},
      {u"42", kTdbColInt64, 42, 0, 0},
      {u"-42", kTdbColInt64, -42, 0, 0},
      {u"9223372036854775807", kTdbColInt64, std::numeric_limits<int64_t>::max(), 0, 0},
      {u"3.14", kTdbColFloat, 0, 0, 3.14},
      {u"-0.5", kTdbColFloat, 0, 0, -0.5},
      // Beyond 64 bits a whole number is still a number.
      {u"99999999999999999999", kTdbColFloat, 0, 0, 1e20},
  };
  // All parts are compared, including those the type does not use, which must be 0. The two-digit
  // year 14 means 2014, and a date with a bare "_" after it is a timestamp at midnight.
  for (const auto& c : cases) {
    const Parsed p = ParseToParts(c.Text);
    EXPECT_EQ(p.ColumnType, c.ColumnType) << N(c.Text);
    EXPECT_EQ(p.Int, c.Int) << N(c.Text);
    EXPECT_EQ(p.Date, c.Date) << N(c.Text);
    // Allows a few units in the last place, so the test does not depend on the final bit of a
    // converted decimal.
    EXPECT_DOUBLE_EQ(p.Float, c.Float) << N(c.Text);
  }
}

TEST(TplLiterals, ErrorsWithCodeAndText) {
  const struct {
    std::u16string Text;
    int16_t Code;
    std::u16string Message;
  } cases[] = {
      {u"1.2.3.4", 41, u"Expression not complete"},
      {u"31.2.2014", 158, u"\"31.2.2014\" is not a valid timestamp"},
      // Year first is no dotted date.
      {u"2014.04.02", 158, u"\"2014.04.02\" is not a valid timestamp"},
      {u"25:00", 158, u"\"25:00\" is not a valid timestamp"},
      {u"24:00", 158, u"\"24:00\" is not a valid timestamp"},
      {u"12.5.2014_25:00", 158, u"\"12.5.2014_25:00\" is not a valid timestamp"},
      {u"_12:30", 158, u"\"_12:30\" is not a valid timestamp"},
      // The order of the rules: "_" before ":" before many dots before words.
      {u"true_", 158, u"\"true_\" is not a valid timestamp"},
      {u"1.2.3.4:00", 158, u"\"1.2.3.4:00\" is not a valid timestamp"},
      {u"abc", 46, u"\"abc\" is not a valid number"},
      {u"1,5", 46, u"\"1,5\" is not a valid number"},
      {u"", 46, u"\"\" is not a valid number"},
  };
  for (const auto& c : cases) {
    TTdbDataValue value;
    const TTdbDataType* type = nullptr;
    try {
      ParseLiteral(c.Text, value, type);
      // Reached only when the text was accepted.
      ADD_FAILURE() << "no error for " << N(c.Text);
    } catch (const ETdbEngine& e) {
      EXPECT_EQ(e.Code(), c.Code) << N(c.Text);
      EXPECT_EQ(e.Message(), c.Message) << N(c.Text);
    }
  }
}

TEST(TplLiterals, NumberTokensOfTheScannerParse) {
  TTPlScanner s;
  // Five literals parted by blanks. The first four must parse, each as the type listed; the last
  // is meant to fail.
  s.Initialize(u"12.5.2014 12:30 3.14 42 1.2.3.4", u"");
  const int16_t expected[] = {kTdbColDate, kTdbColTime, kTdbColFloat, kTdbColInt64};
  for (int16_t columnType : expected) {
    s.ReadNextToken(false);
    // The scanner has one token type for dates, times and numbers alike; telling them apart is
    // left to ParseLiteral.
    ASSERT_EQ(s.CurrentTokenType(), tptNumericLiteral);
    EXPECT_EQ(ParseToParts(s.CurrentTokenString()).ColumnType, columnType)
        << N(s.CurrentTokenString());
  }
  s.ReadNextToken(false);
  EXPECT_EQ(tdb_test::ErrorCodeOf([&] {
              TTdbDataValue value;
              const TTdbDataType* type = nullptr;
              ParseLiteral(s.CurrentTokenString(), value, type);
            }),
            41);
}

}  // namespace
