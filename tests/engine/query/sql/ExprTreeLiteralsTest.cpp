/*
 * Turns literal texts into typed values with ConvertLiteral and writes them back with
 * FormatLiteral, so each successful row checks both directions at once. ConvertLiteral hands back
 * a type along with the value, and both are needed to read the result, since a value alone does
 * not tell how to format it. The first test names only a column type code and lets the call supply
 * the type; the second also passes in a ready enumeration type and covers blobs, relations, nulls
 * and empty values. Refused texts are compared by engine error code, where 0 stands for success.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/dwTextUtils.h"
#include "engine/query/sql/TdbExpression.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb;
using tdb_test::ErrorCodeOf;
using tdb_test::Text;

// Literal texts read per column type code, in the invariant forms and in
// the display settings (decimal comma, dates as yyyy.MM.dd.), which the
// engine fixes whatever the machine's locale. Each row: the text, the
// code, local formats, and the value written back by FormatLiteral or the
// engine error.
TEST(ExprTreeLiterals, PerColumnTypeCode) {
  // The rows marked Local depend on these two settings: "1,5" reads as 1.5 only with a decimal
  // comma. Asserting them first ends the test here instead of failing row by row.
  ASSERT_EQ(dwDecimalSeparator(), u',');
  ASSERT_EQ(Text(dwShortDateFormat()), "yyyy.MM.dd.");
  struct Case {
    const char16_t* Literal;
    int16_t ColumnType;
    bool Local;
    // nullptr in the rows that expect an error; it is compared only after a successful conversion.
    const char* Formatted;
    int16_t Error;
  };
  // Some texts appear twice to show that Local switches the reading instead of adding to it: "1,5"
  // as a float gives 1.5 locally and error 46 otherwise, while "01.05.2024" is 1 May in the
  // invariant form and error 137 locally.
  const std::vector<Case> cases = {
      {u"O'Brien", kTdbColString, false, "O'Brien", 0},
      {u"", kTdbColString, false, "", 0},
      {u"Größe", kTdbColWideString, false, "Größe", 0},
      {u"text", kTdbColMemo, false, "text", 0},
      {u"1.5", kTdbColFloat, false, "1.5", 0},
      {u"-2.25E3", kTdbColFloat, false, "-2250", 0},
      {u"1,5", kTdbColFloat, true, "1.5", 0},
      {u"1,5", kTdbColFloat, false, nullptr, 46},
      {u"abc", kTdbColFloat, true, nullptr, 46},
      {u"Ja", kTdbColBoolean, false, "True", 0},
      {u"true", kTdbColBoolean, false, "True", 0},
      {u"NEIN", kTdbColBoolean, false, "False", 0},
      {u"False", kTdbColBoolean, true, "False", 0},
      {u"yes", kTdbColBoolean, false, nullptr, 44},
      {u"1", kTdbColBoolean, false, nullptr, 44},
      {u"01.05.2024", kTdbColDate, false, "01.05.2024", 0},
      {u"2024-05-01", kTdbColDate, false, "01.05.2024", 0},
      {u"5/1/2024", kTdbColDate, false, "01.05.2024", 0},
      {u"2024.05.01.", kTdbColDate, true, "01.05.2024", 0},
      {u"2024.5.1", kTdbColDate, true, "01.05.2024", 0},
      {u"01.05.2024", kTdbColDate, true, nullptr, 137},
      {u"2024.13.01.", kTdbColDate, true, nullptr, 137},
      {u"31.02.2024", kTdbColDate, false, nullptr, 137},
      {u"today", kTdbColDate, false, nullptr, 137},
      {u"12:30", kTdbColTime, false, "12:30:00.000", 0},
      {u"7:05:09", kTdbColTime, true, "07:05:09.000", 0},
      {u"25:00", kTdbColTime, false, nullptr, 140},
      {u"01.05.2024 12:30", kTdbColDateTime, false, "01.05.2024_12:30:00.000", 0},
      {u"01.05.2024_12:30", kTdbColDateTime, false, "01.05.2024_12:30:00.000", 0},
      {u"2024.05.01. 12:30", kTdbColDateTime, true, "01.05.2024_12:30:00.000", 0},
      {u"2024.05.01. 99:30", kTdbColDateTime, true, nullptr, 158},
      {u"noon", kTdbColDateTime, false, nullptr, 158},
      {u"42", kTdbColLongInt, false, "42", 0},
      {u"-7", kTdbColInt16, false, "-7", 0},
      {u"200", kTdbColByte, false, "200", 0},
      {u"9999999999", kTdbColInt64, false, "9999999999", 0},
      {u"4x", kTdbColLongInt, false, nullptr, 46},
      {u"1.5", kTdbColInt64, false, nullptr, 46},
      {u"", kTdbColLongInt, false, nullptr, 46},
      {u"{01234567-89AB-CDEF-0123-456789ABCDEF}", kTdbColGuid, false,
       "{01234567-89AB-CDEF-0123-456789ABCDEF}", 0},
      {u"01234567-89AB-CDEF-0123-456789ABCDEF", kTdbColGuid, false, nullptr, 46},
      {u"{nonsense}", kTdbColGuid, false, nullptr, 46},
      {u"anything", 14, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.Literal) + " as " + std::to_string(c.ColumnType) +
                 (c.Local ? " local" : ""));
    const TTdbDataType* type = nullptr;
    TTdbWorkValue value;
    // The storage in value is chosen by type, which is known only after the conversion, so the
    // result lands here first.
    TTdbDataValue raw;
    const int16_t error =
        ErrorCodeOf([&] { ConvertLiteral(c.Literal, c.ColumnType, c.Local, type, raw); });
    value.For(type) = raw;
    EXPECT_EQ(error, c.Error);
    if (error == 0) {
      EXPECT_EQ(Text(FormatLiteral(value.Value(), type)), c.Formatted);
    }
  }
}

TEST(ExprTreeLiterals, OfGivenTypes) {
  // Enumerations: a number or a value name of the type.
  const TTdbDataType* colours =
      TTdbDataType::GetEnumType(false, false, u"Rot,Gruen", u',', u'"', 6);
  ASSERT_NE(colours, nullptr);
  struct Case {
    const char16_t* Literal;
    const char* Formatted;
    int16_t Error;
  };
  // Value names count from one and match in any case: "2" and "gruen" both give Gruen, and an
  // unknown name gives error 50. The temporary vector lives until the loop ends.
  for (const Case& c :
       std::vector<Case>{{u"2", "Gruen", 0}, {u"gruen", "Gruen", 0}, {u"Blau", nullptr, 50}}) {
    SCOPED_TRACE(Text(c.Literal));
    // ConvertLiteral takes the type by reference, so each row passes its own copy of the pointer
    // and colours stays as it was.
    const TTdbDataType* type = colours;
    TTdbWorkValue value;
    EXPECT_EQ(ErrorCodeOf(
                  [&] { ConvertLiteral(c.Literal, kTdbColEnum, false, type, value.For(colours)); }),
              c.Error);
    if (c.Error == 0) {
      EXPECT_EQ(Text(FormatLiteral(value.Value(), type)), c.Formatted);
    }
  }

  // Blobs hold two zero bytes and then the text's UTF-16 units; a relation
  // literal is null.
  const TTdbDataType* blob = nullptr;
  TTdbWorkValue bytes;
  TTdbDataValue raw;
  ConvertLiteral(u"AB", kTdbColBlob, false, blob, raw);
  bytes.For(blob) = raw;
  // The length 6 is needed because the expected text starts with a zero byte; without it the
  // string would end there and be empty.
  EXPECT_EQ(blob->GetBytes(bytes.Value()), std::string("\0\0A\0B\0", 6));

  const TTdbDataType* relation = nullptr;
  TTdbDataValue related;
  ConvertLiteral(u"x", kTdbColRelation, false, relation, related);
  // Null is a value that has been set, so it must not count as empty.
  EXPECT_FALSE(TTdbDataType::IsEmpty(related));

  // Null and empty values.
  const TTdbDataType* number = TTdbDataType::GetDataType(kTdbColLongInt, true, 6);
  // Read twice, and the order matters: untouched it is empty and formats as "", after SetNull it
  // formats as "<null>".
  TTdbWorkValue none;
  EXPECT_EQ(Text(FormatLiteral(none.Value(), number)), "");
  number->SetNull(none.For(number));
  EXPECT_EQ(Text(FormatLiteral(none.Value(), number)), "<null>");
}

}  // namespace
