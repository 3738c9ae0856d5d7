/*
 * Pins how the engine reports errors: status numbers become exceptions, codes select message
 * templates, and Format fills them. A status of zero or more is a success value, while a negative
 * one is an error code with its sign reversed. The tests go from the check functions through the
 * template table to the exception classes, and end with the format directives that the messages
 * rely on. They share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwUnicode.h"

using namespace tdb;

namespace {

TEST(EngineErrors, CheckPassesSuccessAndRaisesFailures) {
  // Zero and positive results pass through unchanged, so a call can be wrapped in TdbCheck and its
  // result still used. -1 raises code 1, with the argument put into the template.
  EXPECT_EQ(TdbCheck(0), 0);
  EXPECT_EQ(TdbCheck(5), 5);
  try {
    TdbCheck(-1, {u"x.dat"});
    FAIL();
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Code(), kTdbeCannotOpenFile);
    EXPECT_EQ(e.Message(), u"Cannot open file \"x.dat\"");
    EXPECT_STREQ(e.what(), "Cannot open file \"x.dat\"");
  }
}

// The engine raises and compares codes by these names only: a name bound to
// the wrong number would raise another message everywhere it is used.
TEST(EngineErrors, NamesSelectTheMessagesTheySay) {
  struct Case {
    TdbErrorCode Code;
    std::u16string_view Template;
  };
  // The templates are compared with their %s still unfilled, so a change in the number or order of
  // arguments shows up here too.
  const Case cases[] = {
      {kTdbeCannotOpenFile, u"Cannot open file \"%s\""},
      {kTdbeFileReadError, u"Error while reading from file \"%s\""},
      {kTdbeFileWriteError, u"Error while writing to file \"%s\""},
      {kTdbeRecordNotFound, u"Record not found"},
      {kTdbePermissionDenied, u"Permission to perform this operation not granted"},
      {kTdbeFileNotFoundOrDenied, u"File not found or access denied: \"%s\""},
      {kTdbeInvalidCredentials, u"The supplied user credentials are invalid"},
      {kTdbeUnknownError, u"Unknown error: %s"},
      {kTdbeValueExceedsRange, u"Value %s of type %s exceeds the allowed range from %s to %s"},
      {kTdbeTableNotFound, u"Table \"%s\" not found"},
      {kTdbeIndexCorrupt, u"Index \"%s\" is corrupt and must be deleted"},
      {kTdbeRecordLocked, u"Record is being edited by another user"},
      {kTdbeNoWriteAccess, u"No write access to file \"%s\""},
      {kTdbeException, u"Exception: %s"},
      {kTdbeNoWritePermission, u"Write permission for table %s is missing"},
      {kTdbeDivisionByZero, u"Division by zero"},
      {kTdbeInvalidRelationTable, u"Ung\u00fcltige Relationstabelle"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TdbErrorTemplate(c.Code), c.Template) << int{c.Code};
  // A failure status is the code negated, and nothing else.
  EXPECT_EQ(TdbFailure(kTdbeRecordNotFound), -19);
  EXPECT_EQ(kTdbErrorAlreadySet, -kTdbeNonCritical);
}

TEST(EngineErrors, EmptySlotsCarryAnEmptyMessage) {
  // These codes have no text, yet raising one must still deliver the right code. The negated value
  // is an int by promotion, hence the cast back to int16_t.
  for (int16_t code : {15, 17, 21, 24, 27, 39, 40, 62, 63, 96, 100, 131, 148, 163}) {
    try {
      TdbCheck(static_cast<int16_t>(-code));
      FAIL();
    } catch (const ETdbEngine& e) {
      EXPECT_EQ(e.Code(), code);
      EXPECT_TRUE(e.Message().empty()) << code;
    }
  }
}

TEST(EngineErrors, UnsuitableArgumentsGiveTheRawTemplate) {
  // Template 81 wants four strings and gets one. The whole template then comes back unfilled, not
  // filled in part, and building the exception does not fail.
  ETdbEngine tooFew(81, {u"300"});
  EXPECT_EQ(tooFew.Message(), u"Value %s of type %s exceeds the allowed range from %s to %s");
  ETdbEngine wrongKind(189, {u"a", u"b", u"c"});
  EXPECT_EQ(wrongKind.Message(),
            u"String type has a length of %d, which is outside the allowed range of %d to %d");
  ETdbEngine fits(189, {300, 1, 255});
  EXPECT_EQ(fits.Message(),
            u"String type has a length of 300, which is outside the allowed range of 1 to 255");
}

TEST(EngineErrors, NonCriticalCodeAndReadyMessages) {
  try {
    // The status -38 is replaced: the exception carries the non-critical code, not 38.
    TdbCheckNonCritical(-38);
    FAIL();
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Code(), kTdbeNonCritical);
    EXPECT_FALSE(e.Message().empty());
  }
  EXPECT_EQ(TdbCheckNonCritical(3), 3);
  ETdbEngine ready = ETdbEngine::CreateMsg(44, u"Type mismatch: ready");
  EXPECT_EQ(ready.Code(), kTdbeTypeMismatch);
  EXPECT_EQ(ready.Message(), u"Type mismatch: ready");
  // 191 lies just past the last template, and the lookup gives an empty text. TdbErrorPart below
  // keeps a negative status and turns a positive result into 0.
  EXPECT_EQ(ETdbEngine(191).Message(), u"");
  EXPECT_EQ(TdbErrorPart(-7), -7);
  EXPECT_EQ(TdbErrorPart(7), 0);
}

TEST(EngineErrors, TemplatesStandAsGiven) {
  EXPECT_EQ(TdbErrorTemplate(190), u"Ungültige Relationstabelle");
  EXPECT_EQ(TdbErrorTemplate(75),
            u"Expressions and statements must must not exceed 255 characters");
  EXPECT_EQ(TdbErrorTemplate(14), u"\"%s\" is not a data field");
  EXPECT_EQ(TdbErrorTemplate(135), u"%s");
  // Of the codes 1 to 190, the 14 listed in the test of empty slots have no text, which leaves 190
  // - 14 = 176.
  int filled = 0;
  for (int c = 1; c <= 190; ++c)
    filled += !TdbErrorTemplate(c).empty();
  EXPECT_EQ(filled, 176);
}

TEST(EngineErrors, RaiseAndCompilerErrors) {
  try {
    TdbRaise(88, u"Motor");
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Message(), u"Table \"Motor\" not found");
  }
  // The arguments after the code give the unit, the source line, the line number and the character
  // position. The list at the end fills the template.
  ETdbCompilerError ce(56, u"Unit1", u"x := ;", 3, 6, {u"expression", u";"});
  EXPECT_EQ(ce.Code(), kTdbeExpectedButFound);
  EXPECT_EQ(ce.Message(), u"\"expression\" expected but \";\" found");
  EXPECT_EQ(ce.ErrorUnitName(), u"Unit1");
  EXPECT_EQ(ce.ErrorLineNo(), 3);
  EXPECT_EQ(ce.ErrorCharNo(), 6);
}

struct FormatCase {
  const char16_t* tmpl;
  std::vector<FormatArg> args;
  const char16_t* expected;
};

TEST(EngineErrors, FormatDirectives) {
  // Precision means least digits for integers, most characters for strings and decimals for %f; a
  // sign is not counted, so -7 with %.3d gives -007. An asterisk takes its value from the
  // arguments ahead of the one to print. 2 to the power 40 has zeros in its low 32 bits, so the
  // width must be checked before it is narrowed.
  const FormatCase cases[] = {
      {u"TdbLog%d_%.2d.txt", {1, 3}, u"TdbLog1_03.txt"},
      {u"[%-10s]", {u"abc"}, u"[abc       ]"},
      {u"[%5s]", {u"abc"}, u"[  abc]"},
      {u"[%.2s]", {u"abc"}, u"[ab]"},
      {u"100%%", {}, u"100%"},
      {u"%x %.4x", {255, 10}, u"FF 000A"},
      {u"%d", {-42}, u"-42"},
      {u"%.3d", {-7}, u"-007"},
      {u"%u", {-1}, u"4294967295"},
      {u"%f|%.3f|%.0f", {1.5, 2.0, 2.5}, u"1.50|2.000|2"},
      {u"%g", {0.1}, u"0.1"},
      {u"%g", {1e20}, u"1E20"},
      {u"%g", {0.00001}, u"1E-5"},
      {u"%g", {123456.75}, u"123456.75"},
      {u"%e", {1234.5}, u"1.23450000000000E+003"},
      {u"%n", {1234567.891}, u"1,234,567.89"},
      {u"%1:s %0:s", {u"a", u"b"}, u"b a"},
      {u"%*d", {4, 7}, u"   7"},
      {u"%s", {u'x'}, u"x"},
      // Mismatches give the template back.
      {u"%d", {u"x"}, u"%d"},
      {u"%s", {3}, u"%s"},
      {u"%f", {3}, u"%f"},
      {u"%s %s", {u"only"}, u"%s %s"},
      {u"%q", {1}, u"%q"},
      {u"trailing %", {}, u"trailing %"},
      // Widths and precisions above 4096 are malformed, not gigabytes of blanks.
      {u"%*d", {1000000000, 7}, u"%*d"},
      {u"%*d", {uint64_t{1} << 40, 7}, u"%*d"},
      {u"%.*d", {4097, 7}, u"%.*d"},
      {u"%4097s", {u"x"}, u"%4097s"},
      {u"%.99999999999d", {7}, u"%.99999999999d"},
      {u"%*d", {-3, 7}, u"7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Format(c.tmpl, c.args), c.expected) << dwUtf16ToUtf8(c.tmpl);
  // 4096 itself is still allowed, for a width and for a precision, while the table shows 4097
  // refused.
  EXPECT_EQ(Format(u"%4096d", {7}).size(), 4096u);
  EXPECT_EQ(Format(u"%.*d", {4096, 7}).size(), 4096u);
}

}  // namespace
