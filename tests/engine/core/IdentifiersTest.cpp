/*
 * Checks the two identifier functions against tables of names. TdbCheckIdentifier returns 0 for a
 * valid name, 1 for a bad length and 2 for a bad character, and TdbMakeIdentifier turns free text
 * into a name that passes, unless the text is empty or too long.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/core/TdbIdentifiers.h"
#include "engine/core/dwUnicode.h"

using namespace tdb;

namespace {

TEST(Identifiers, CheckGivesLengthAndCharacterFaults) {
  struct Case {
    std::u16string Name;
    int32_t Expected;
  };
  const Case cases[] = {
      {std::u16string(39, u'a'), 0},
      {std::u16string(40, u'a'), 1},
      {u"", 1},
      {u"x", 0},
      {u"1abc", 2},
      {u"ßeta", 2},  // sharp s may not come first
      {u"Eta-ß_9", 0},
      {u"Müller", 0},
      {u"Ökör", 0},
      {u"Café", 2},  // é is no name character
      {u"Tűrő", 2},  // nor are ű and ő
      {u"a b", 2},
      {u"_id", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TdbCheckIdentifier(c.Name), c.Expected) << dwUtf16ToUtf8(c.Name);
}

TEST(Identifiers, MakeRepairsAnyText) {
  struct Case {
    std::u16string_view Text, Name;
  };
  // A bad first character becomes A, later ones are dropped, and a later space turns into an
  // underscore, so "1st Name" gives "Ast_Name".
  const Case cases[] = {
      {u"", u""},
      {u"1st Name", u"Ast_Name"},
      {u"Café au lait", u"Caf_au_lait"},
      {u" ", u"A"},
      {u"Ölfarbe", u"Ölfarbe"},
      {u"ßeta", u"Aeta"},
      {u"a-b.c/d", u"a-bcd"},
      {u"Tűrő képesség", u"Tr_kpessg"},
  };
  for (const Case& c : cases) {
    std::u16string made = TdbMakeIdentifier(c.Text);
    EXPECT_EQ(made, c.Name) << dwUtf16ToUtf8(c.Text);
    // Empty text stays empty, which the check would answer with 1.
    if (!made.empty()) {
      EXPECT_EQ(TdbCheckIdentifier(made), 0) << dwUtf16ToUtf8(made);
    }
  }
  // Not cut to the valid length.
  EXPECT_EQ(TdbMakeIdentifier(std::u16string(50, u'z')).size(), 50u);
}

}  // namespace
