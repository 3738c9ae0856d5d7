/*
 * Tests the token stream that compiled TPL code is stored in, and the list of units a program
 * holds. Append methods write p-codes, type codes, integers, strings and literals at the end;
 * Extract methods read them back in the same order and move a position forward. Positions count
 * from 1, so a stream read to its end leaves the position at Size() + 1. Reads past the end must
 * raise an exception and not touch memory outside the stream.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/query/tpl/TplBase.h"

using namespace tdb;

namespace {

// The message of the plain exception a read raises; empty when none.
template <typename F>
std::u16string PlainError(F&& Read) {
  // Handlers are tried in order, so the engine's exception comes first and gets a marker of its
  // own. A read that raises it then cannot match an expected plain message.
  try {
    Read();
  } catch (const ETdbEngine&) {
    return u"<engine error>";
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

// Two texts on purpose: reading a p-code past the end gives kPCodeEnd, reading an operand gives
// kOperandEnd. They are compared to the letter.
const std::u16string kOperandEnd = u"Unexpected end of program.";
const std::u16string kPCodeEnd = u"Unexpected end of program reached..";

TEST(TplProgram, JumpDisplacementIsRelativeToTheByteAfterIt) {
  TTPlProgram p;
  for (int i = 0; i < 5; ++i)
    p.AppendWord(0);
  ASSERT_EQ(p.Size(), 10);
  // After 10 bytes the p-code takes positions 11 and 12 and the displacement 13 to 16. The
  // position of the displacement is returned so that the target can be set later.
  EXPECT_EQ(p.AppendJump(7, 100), 13);
  int32_t pos = 11;
  EXPECT_EQ(p.ExtractPCode(pos), 7);
  // The byte after the displacement is at 17, so target 100 is stored as 100 - 17 = 83. Changing
  // the target to 200 gives 183.
  EXPECT_EQ(p.ExtractLongInt(pos), 83);
  p.UpdateJump(13, 200);
  pos = 13;
  EXPECT_EQ(p.ExtractLongInt(pos), 183);
  // Little-endian on the bytes.
  EXPECT_EQ(p.TokenStream()[12], 183);
  // Index 12 of the raw bytes is position 13, since the vector counts from 0.
  EXPECT_EQ(p.TokenStream()[13], 0);
}

TEST(TplProgram, ItemSizesAndRoundTrip) {
  TTPlProgram p;
  const TTdbDataType* wide =
      TTdbDataType::GetStringType(kTdbColWideString, true, 200, kBuiltInCollationName, 6);
  ASSERT_NE(wide, nullptr);
  struct Case {
    const char* Name;
    std::function<void()> Append;
    int32_t Bytes;
  } cases[] = {
      {"p-code", [&] { p.AppendPCode(0xBEEF); }, 2},
      {"type code", [&] { p.AppendTypeCode(-3); }, 2},
      {"long integer", [&] { p.AppendLongInt(-70000); }, 4},
      {"string of three", [&] { p.AppendString(u"abc"); }, 4 + 6},
      {"integer literal", [&] { p.AppendInt64Value(nullptr, -5, true); }, 13},
      {"null integer literal", [&] { p.AppendInt64Value(nullptr, 0, false); }, 13},
  };
  // A string has a 4-byte count and 2 bytes per character. An integer literal has a p-code (2), a
  // type code (2), a flag (1) and the value (8), 13 in all; a null one is no shorter.
  for (auto& c : cases) {
    const int32_t before = p.Size();
    c.Append();
    EXPECT_EQ(p.Size() - before, c.Bytes) << c.Name;
  }
  int32_t pos = 1;
  EXPECT_EQ(p.ExtractPCode(pos), 0xBEEF);
  EXPECT_EQ(p.ExtractLiteralType(pos), -3);
  EXPECT_EQ(p.ExtractLongInt(pos), -70000);
  EXPECT_EQ(p.ExtractString(pos), u"abc");
  EXPECT_EQ(p.ExtractPCode(pos), kTplPCodeLiteral);
  EXPECT_EQ(p.ExtractLiteralType(pos), kTdbColInt64);
  // The 9 bytes are the flag and the value. Flag 1 means a value is present, and 0xFB is the
  // lowest byte of -5. The null literal below has flag 0.
  const uint8_t* lit = p.ExtractCodePtr(pos, 9);
  EXPECT_EQ(lit[0], 1);
  EXPECT_EQ(lit[1], 0xFB);
  EXPECT_EQ(p.ExtractPCode(pos), kTplPCodeLiteral);
  EXPECT_EQ(p.ExtractLiteralType(pos), kTdbColInt64);
  EXPECT_EQ(p.ExtractCodePtr(pos, 9)[0], 0);
  EXPECT_EQ(pos, p.Size() + 1);
}

TEST(TplProgram, LiteralsReadBackThroughTheirTypes) {
  TTPlProgram p;
  const TTdbDataType* wide =
      TTdbDataType::GetStringType(kTdbColWideString, true, 200, kBuiltInCollationName, 6);
  const TTdbDataType* i32 = TTdbDataType::GetDataType(kTdbColLongInt, true, 6);
  ASSERT_NE(i32, nullptr);
  TTdbDataValue v;
  i32->SetInteger(v, 123456);
  p.AppendLiteralValue(i32, v);
  p.AppendStringLiteral(wide, u"Kovács", true);
  // The last argument makes this a null, which has to read back as null and not as an empty
  // string.
  p.AppendStringLiteral(wide, u"", false);
  // A marker behind the literals: it reads back right only if each ExtractLiteral used up exactly
  // its own bytes.
  p.AppendPCode(9);

  int32_t pos = 1;
  TTdbDataValue r;
  EXPECT_EQ(p.ExtractPCode(pos), kTplPCodeLiteral);
  EXPECT_EQ(p.ExtractLiteralType(pos), kTdbColLongInt);
  // The p-code and the type code must be read first. ExtractLiteral gets just the value and relies
  // on the caller for the matching type.
  p.ExtractLiteral(pos, i32, r);
  EXPECT_EQ(i32->GetInteger(r), 123456);
  EXPECT_EQ(p.ExtractPCode(pos), kTplPCodeLiteral);
  EXPECT_EQ(p.ExtractLiteralType(pos), kTdbColWideString);
  p.ExtractLiteral(pos, wide, r);
  EXPECT_EQ(wide->GetWideString(r), u"Kovács");
  EXPECT_EQ(p.ExtractPCode(pos), kTplPCodeLiteral);
  EXPECT_EQ(p.ExtractLiteralType(pos), kTdbColWideString);
  p.ExtractLiteral(pos, wide, r);
  EXPECT_TRUE(wide->IsNull(r));
  EXPECT_EQ(p.ExtractPCode(pos), 9);
  EXPECT_EQ(pos, p.Size() + 1);
}

TEST(TplProgram, GrowsInStepsAndCutsBack) {
  TTPlProgram p;
  const TTdbDataType* wide =
      TTdbDataType::GetStringType(kTdbColWideString, true, 16000, kBuiltInCollationName, 6);
  ASSERT_NE(wide, nullptr);
  // 10000 characters take 20000 bytes, more than four steps of 4096, so a single append has to
  // grow by several steps at once.
  p.AppendStringLiteral(wide, std::u16string(10000, u'x'), true);
  EXPECT_GT(p.Size(), 20000);
  EXPECT_EQ(p.Capacity() % 4096, 0);
  // Skips the p-code and the type code, 2 bytes each, to start at the value.
  int32_t pos = 5;
  TTdbDataValue r;
  p.ExtractLiteral(pos, wide, r);
  EXPECT_EQ(wide->GetWideString(r), std::u16string(10000, u'x'));

  p.SaveState();
  p.AppendLongInt(1);
  p.RestoreState();
  const int32_t size = p.Size();
  p.SaveState();
  p.AppendLongInt(1);
  // ClearState forgets the saved state but keeps the code added since, hence the 4 more bytes.
  p.ClearState();
  EXPECT_EQ(p.Size(), size + 4);
  // The argument is the size to keep, not the number of bytes to remove.
  p.CutCode(4);
  EXPECT_EQ(p.Size(), 4);
  p.Clear();
  EXPECT_EQ(p.Size(), 0);
}

// Reads past the bytes in use, as a damaged stored token stream gives them.
TEST(TplProgram, TruncatedTokenStreamsRaiseThePlainErrors) {
  const std::vector<uint8_t> bytes = {
      0x05, 0x00,              // p-code 5
      0x03, 0x00, 0x00, 0x00,  // string of three units ...
      0x41, 0x00,              // ... but only one present
  };
  // The count reads as -1. It has to be refused as such, before it is used as a length.
  const std::vector<uint8_t> negative = {0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x00};
  TTPlProgram p(bytes);
  TTPlProgram n(negative);
  const TTdbDataType* wide =
      TTdbDataType::GetStringType(kTdbColWideString, true, 16000, kBuiltInCollationName, 6);
  // The stream p has 8 bytes. A p-code at 7 takes the last two, while one at 8 lacks a byte and
  // must fail.
  struct Case {
    const char* Name;
    std::function<void()> Read;
    std::u16string Error;
  } cases[] = {
      {"p-code at the last byte", [&] { p.PeekPCode(8); }, kPCodeEnd},
      {"p-code past the end", [&] { p.PeekPCode(9); }, kPCodeEnd},
      {"p-code before the start", [&] { p.PeekPCode(0); }, kPCodeEnd},
      {"p-code that fits", [&] { p.PeekPCode(7); }, u""},
      {"string count too large",
       [&] {
         int32_t pos = 3;
         p.ExtractString(pos);
       },
       kOperandEnd},
      {"negative string count",
       [&] {
         int32_t pos = 1;
         n.ExtractString(pos);
       },
       kOperandEnd},
      {"long integer at the end",
       [&] {
         // Four bytes from position 6 would end at 9, one past the last.
         int32_t pos = 6;
         p.ExtractLongInt(pos);
       },
       kOperandEnd},
      {"code pointer past the end",
       [&] {
         int32_t pos = 7;
         p.ExtractCodePtr(pos, 3);
       },
       kOperandEnd},
      {"negative code pointer size",
       [&] {
         int32_t pos = 7;
         p.ExtractCodePtr(pos, -1);
       },
       kOperandEnd},
      {"literal running past the end",
       [&] {
         int32_t pos = 7;
         TTdbDataValue v;
         p.ExtractLiteral(pos, wide, v);
       },
       kOperandEnd},
  };
  for (auto& c : cases)
    EXPECT_EQ(PlainError(c.Read), c.Error) << c.Name;
}

TEST(TplProgram, ActiveUnitIsTheLastAdded) {
  TTPlProgram p;
  EXPECT_EQ(p.ActiveModule(), nullptr);
  EXPECT_EQ(p.ActiveProcedure(), nullptr);
  auto m = std::make_unique<TTplModule>(u"Main", u"");
  m->AddProcedure(std::make_unique<TTplProcedure>(1, u"A", nullptr, 0, u""));
  m->AddProcedure(std::make_unique<TTplProcedure>(2, u"B", nullptr, 0, u""));
  p.AddUnit(std::move(m));
  EXPECT_EQ(p.ActiveProcedure()->Name(), u"B");
  // The active job is asked of the last unit only, and that is a module here.
  EXPECT_EQ(p.ActiveJob(), nullptr);
  auto j = std::make_unique<TTplJob>(u"Lista", u"");
  j->AddBand(std::make_unique<TTplBand>(takData));
  j->AddBand(std::make_unique<TTplBand>(takPageFooter));
  p.AddUnit(std::move(j));
  // Now the last unit is a job, so there is no active module, although "Main" is still in the
  // program.
  EXPECT_EQ(p.ActiveModule(), nullptr);
  EXPECT_EQ(p.ActiveArea()->AreaKind(), takPageFooter);
  EXPECT_EQ(p.ActiveJob()->GetFirstBand(takData), p.ActiveJob()->GetBand(0));
  // Modules and jobs share one numbering in the order they were added, and names match in either
  // case.
  EXPECT_EQ(p.FindUnit(u"LISTA"), 1);
  EXPECT_EQ(p.FindUnit(u"MAIN"), 0);
  EXPECT_EQ(p.FindUnit(u"x"), -1);
  // Unit 1 exists but is a job, so asking for it as a module gives null.
  EXPECT_EQ(p.GetModule(1), nullptr);
}

}  // namespace
