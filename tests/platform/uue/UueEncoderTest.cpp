#include <gtest/gtest.h>

#include <string>

#include "platform/uue/Uue.h"

using tvl::uue::UueEncode;

namespace {

// Golden lines: the plain lines of the update request file. Their lengths
// leave 2, 1 and 0 bytes in the last group, so one, two and no grave accents
// of padding close them.
TEST(UueEncoder, RequestLinesEncodeToGoldenLines) {
  struct Case {
    std::u16string Plain;
    std::string Encoded;
  };
  const Case cases[] = {
      {u"PROGRAM NAME    : Tervalin", ":4%)/1U)!32!.04U%(\"`@(#H@5&5R=F%L:6X`\r\n"},
      {u"PROGRAM VERSION : 2.0.0.0", "94%)/1U)!32!615)324].(#H@,BXP+C`N,```\r\n"},
      {u"SERVER DIR      : anon_ftp/updatesb",
       "C4T525D52($1)4B`@(\"`@(#H@86YO;E]F='`O=7!D871E<V(`\r\n"},
      {u"PROXY USING     : 0", "34%)/6%D@55-)3D<@(\"`@(#H@,```\r\n"},
      {u"PROXY HOST      : Nil", "54%)/6%D@2$]35\"`@(\"`@(#H@3FEL\r\n"},
      // A letter of the code page range stays one byte; one beyond it is "?".
      {u"Vizsg\u00e1lat \u0151", "+5FEZ<V?A;&%T(#\\`\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Plain.begin(), c.Plain.end()));
    EXPECT_EQ(UueEncode(c.Plain), c.Encoded);
  }
}

TEST(UueEncoder, LongTextContinuesOnFurtherLines) {
  std::u16string text;
  std::string firstGroups;
  for (int i = 0; i < 21; ++i) {
    text += u"abc";
    firstGroups += "86)C";
  }
  // 63 bytes fill one line exactly ("_" = 32 + 63).
  EXPECT_EQ(UueEncode(text), "_" + firstGroups + "\r\n");
  // The 64th byte opens a second line of one byte.
  EXPECT_EQ(UueEncode(text + u"a"), "_" + firstGroups + "\r\n!80``\r\n");
}

TEST(UueEncoder, EmptyTextGivesNoLine) {
  EXPECT_EQ(UueEncode(u""), "");
}

}  // namespace
