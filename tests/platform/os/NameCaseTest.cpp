#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/os/FileSystem.h"

using tvl::os::NameCaseKey;

namespace {

TEST(NameCase, KeysMapEveryCharacterToItsUpperCaseAndKeepBytesThatAreNotUtf8) {
  struct Case {
    std::string_view Name, Key;
  } const cases[] = {
      {"Motor.dat", "MOTOR.DAT"},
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

}  // namespace
