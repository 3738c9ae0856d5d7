#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include "platform/os/FileSystem.h"
#include "tests/TempDir.h"

using tvl::os::NameCaseKey;

namespace {

TEST(NameCase, KeysMapEveryCharacterToItsUpperCaseAndKeepBytesThatAreNotUtf8) {
  struct Case {
    std::string_view Name, Key;
  } const cases[] = {
      {"Motor.dat", "MOTOR.DAT"},
      {"`az{@AZ[~_09", "`AZ{@AZ[~_09"},  // the neighbours of the letters stay
      {"árvíztűrő", "ÁRVÍZTŰRŐ"},
      // The same in every language: no Turkish dotted capital for "i";
      // simple mappings only, so "ß" and "ﬁ" stay.
      {"iıİß", "IIİß"},
      {"ﬁle", "ﬁLE"},
      {"ǆǅ", "ǄǄ"},
      {"σςж", "ΣΣЖ"},
      {"\xF0\x90\x90\xA8x", "\xF0\x90\x90\x80X"},  // a character beyond 16 bits
      {"a\xFF\xC3(b", "A\xFF\xC3(B"},              // stray bytes
      {"\xE4\x41", "\xE4\x41"},                    // a sequence cut short
      {"\xED\xA0\x80z", "\xED\xA0\x80Z"},          // an encoded surrogate
      {"\xC0\xAFq", "\xC0\xAFQ"},                  // an overlong form
      {"\xF4\x90\x80\x80w", "\xF4\x90\x80\x80W"},  // beyond U+10FFFF
  };
  for (const Case& c : cases)
    EXPECT_EQ(NameCaseKey(c.Name), c.Key) << c.Name;
}

// A name is found under any spelling with the same key: a directory's ASCII
// names and those that only map to ASCII ('ı' is upper case 'I') alike,
// beside names of other letters of the same length.
TEST(NameCase, ResolvingFindsTheEntryWithTheSameKey) {
  tvl_test::TempDir dir{"tvl_namecase"};
  for (const char* name : {"Tıtle.dat", "Title.bak", "Tatle.dat"})
    std::ofstream(dir.Path() + "/" + name) << name;
  const struct {
    const char* Asked;
    const char* Found;
  } cases[] = {
      {"TITLE.DAT", "Tıtle.dat"},
      {"tıtle.BAK", "Title.bak"},
      {"tatle.DAT", "Tatle.dat"},
      {"TUTLE.DAT", "TUTLE.DAT"},  // none: kept as asked
  };
  for (const auto& c : cases) {
    std::string onDisk;
    ASSERT_TRUE(tvl::os::ResolveNameCase(dir.Path() + "/" + c.Asked, onDisk)) << c.Asked;
    EXPECT_EQ(onDisk, dir.Path() + "/" + c.Found) << c.Asked;
  }
}

}  // namespace
