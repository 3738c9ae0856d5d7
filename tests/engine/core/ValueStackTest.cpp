/*
 * Exercises TTdbStack, a last-in first-out stack of byte blocks in which an entry remembers its
 * own size. Each test builds its own stack, pushes raw blocks or strings, and checks sizes, bytes
 * and positions as they come back. A string goes on as a 4-byte length followed by its characters,
 * so it can also be popped as raw bytes. Positions taken with GetStackPosition serve as marks for
 * UnwindStack, and misuse is compared by engine error code.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbStack.h"
#include "tests/engine/core/TestUtil.h"

using namespace tdb;
using tdb_test::ErrorCodeOf;

namespace {

TEST(ValueStack, StringEntryOnTopOfABlockPopsBackInOrder) {
  TTdbStack Stack;
  const uint64_t Saved = 0x1122334455667788u;
  Stack.Push(&Saved, 8);
  Stack.PushAnsiStr("\xE1\xF5");  // two Windows-1250 letters
  // Four length bytes and two one-byte letters make 6.
  EXPECT_EQ(Stack.StackGetTopSize(), 6);

  std::string S;
  Stack.PopString(S);
  EXPECT_EQ(S, "\xE1\xF5");
  EXPECT_EQ(Stack.StackGetTopSize(), 8);

  uint64_t Back = 0;
  Stack.Pop(&Back, 8);
  EXPECT_EQ(Back, Saved);
}

TEST(ValueStack, StringEntriesCarryTheirLengthAndUnits) {
  TTdbStack Stack;
  Stack.PushStringW(u"\u0151r\u00FC");  // ő r ü
  // Four length bytes and three 2-byte units: 4 + 3 * 2 = 10.
  EXPECT_EQ(Stack.StackGetTopSize(), 10);
  uint8_t Block[10];
  Stack.Pop(Block, 10);
  int32_t L;
  std::memcpy(&L, Block, 4);
  EXPECT_EQ(L, 3);
  char16_t Units[3];
  std::memcpy(Units, Block + 4, 6);
  EXPECT_EQ(std::u16string(Units, 3), u"\u0151r\u00FC");

  // Embedded zeros and empty strings survive.
  const std::u16string Wide(u"a\0b", 3);
  Stack.PushStringW(u"");
  Stack.PushStringW(Wide);
  Stack.PushAnsiStr(std::string("x\0y", 3));
  std::string Ansi;
  // Both start with other text, so a pop that appended to the output or left it alone would show.
  std::u16string W1 = u"junk", W2 = u"junk";
  Stack.PopString(Ansi);
  Stack.PopString(W1);
  Stack.PopString(W2);
  EXPECT_EQ(Ansi, std::string("x\0y", 3));
  EXPECT_EQ(W1, Wide);
  EXPECT_EQ(W2, u"");
}

TEST(ValueStack, PopCopiesTheFirstBytesOfALargerBlock) {
  TTdbStack Stack;
  const uint8_t Block[6] = {1, 2, 3, 4, 5, 6};
  Stack.Push(Block, 6);
  // A block of no bytes is still an entry of its own and has to be popped before the 6-byte block
  // is on top again.
  Stack.Push(nullptr, 0);
  EXPECT_EQ(Stack.StackGetTopSize(), 0);
  Stack.Pop();
  uint8_t Head[4] = {};
  // Takes 4 of the 6 bytes, yet the whole entry goes: the position afterwards is that of an empty
  // stack.
  Stack.Pop(Head, 4);
  EXPECT_EQ(Head[0], 1);
  EXPECT_EQ(Head[3], 4);
  EXPECT_EQ(Stack.GetStackPosition(), TStackPosition{0});
}

TEST(ValueStack, DeepNestingComesBackLastInFirstOut) {
  TTdbStack Stack;
  constexpr int32_t Depth = 100000;
  for (int32_t i = 0; i < Depth; ++i) {
    // Sizes cycle from 1 to 37. For i = 300 the block is four bytes of 44 (300 - 256) and a last
    // byte of 1 (300 >> 8), 5 bytes in all.
    std::vector<uint8_t> Block(static_cast<size_t>(i % 37), static_cast<uint8_t>(i));
    Block.push_back(static_cast<uint8_t>(i >> 8));
    Stack.Push(Block.data(), static_cast<int32_t>(Block.size()));
  }
  for (int32_t i = Depth - 1; i >= 0; --i) {
    const int32_t Size = i % 37 + 1;
    ASSERT_EQ(Stack.StackGetTopSize(), Size);
    std::vector<uint8_t> Block(static_cast<size_t>(Size));
    Stack.Pop(Block.data(), Size);
    ASSERT_EQ(Block.back(), static_cast<uint8_t>(i >> 8));
    // A block of size 1 holds just the i >> 8 byte, so there is no low byte to compare.
    if (Size > 1) {
      ASSERT_EQ(Block.front(), static_cast<uint8_t>(i));
    }
  }
  EXPECT_EQ(ErrorCodeOf([&] { Stack.Pop(); }), kTdbeValueOutOfRange);
}

TEST(ValueStack, UnwindReturnsToASavedPosition) {
  TTdbStack Stack;
  const int32_t Mark = 7;
  Stack.Push(&Mark, 4);
  // The mark is taken with the 4-byte entry on top; unwinding to it keeps that entry and drops the
  // three pushed later.
  const TStackPosition Position = Stack.GetStackPosition();
  Stack.PushAnsiStr("one");
  Stack.PushStringW(u"two");
  Stack.Push(&Mark, 2);
  Stack.UnwindStack(Position);
  EXPECT_EQ(Stack.GetStackPosition(), Position);
  EXPECT_EQ(Stack.StackGetTopSize(), 4);
  int32_t Back = 0;
  Stack.Pop(&Back, 4);
  EXPECT_EQ(Back, 7);

  // Unwinding to where the stack already is drops nothing.
  Stack.Push(&Mark, 4);
  Stack.UnwindStack(Stack.GetStackPosition());
  EXPECT_EQ(Stack.StackGetTopSize(), 4);
}

TEST(ValueStack, UnwindToAPositionNotOnTheStackEmptiesIt) {
  TTdbStack Stack;
  const int32_t Value = 1;
  Stack.Push(&Value, 4);
  Stack.Push(&Value, 4);
  const TStackPosition Gone = Stack.GetStackPosition();
  Stack.Pop();
  // A new entry at the same depth is not the popped one.
  Stack.Push(&Value, 4);
  Stack.Push(&Value, 4);
  // Gone named an entry that was popped, so the unwind meets no match on its way down and drops
  // all three entries.
  Stack.UnwindStack(Gone);
  EXPECT_EQ(Stack.GetStackPosition(), TStackPosition{0});
  EXPECT_EQ(ErrorCodeOf([&] { Stack.StackGetTopSize(); }), kTdbeValueOutOfRange);
}

TEST(ValueStack, MisuseRaisesAndLeavesTheStackAlone) {
  TTdbStack Empty;
  std::string S;
  std::u16string W;
  uint8_t Buffer[16] = {};
  const std::vector<std::pair<const char*, std::function<void()>>> OnEmpty = {
      {"Pop", [&] { Empty.Pop(); }},
      {"Pop(V, Size)", [&] { Empty.Pop(Buffer, 1); }},
      {"PopString ansi", [&] { Empty.PopString(S); }},
      {"PopString wide", [&] { Empty.PopString(W); }},
      {"StackGetTopSize", [&] { Empty.StackGetTopSize(); }},
      {"negative push", [&] { Empty.Push(Buffer, -1); }},
  };
  for (const auto& [Name, Action] : OnEmpty)
    EXPECT_EQ(ErrorCodeOf(Action), kTdbeValueOutOfRange) << Name;
  // The refused push of -1 bytes added nothing either.
  EXPECT_EQ(Empty.GetStackPosition(), TStackPosition{0});

  TTdbStack Stack;
  const uint8_t Three[3] = {9, 8, 7};
  Stack.Push(Three, 3);
  const TStackPosition Top = Stack.GetStackPosition();
  const std::vector<std::pair<const char*, std::function<void()>>> OnShortBlock = {
      {"pop more than the block", [&] { Stack.Pop(Buffer, 4); }},
      {"negative pop", [&] { Stack.Pop(Buffer, -1); }},
      {"ansi string from 3 bytes", [&] { Stack.PopString(S); }},
      {"wide string from 3 bytes", [&] { Stack.PopString(W); }},
  };
  // The rows share one stack, so a failing pop must keep the entry for the next row. Three bytes
  // are too few even for the 4-byte length of a string.
  for (const auto& [Name, Action] : OnShortBlock) {
    EXPECT_EQ(ErrorCodeOf(Action), kTdbeValueOutOfRange) << Name;
    EXPECT_EQ(Stack.GetStackPosition(), Top) << Name;
  }
  Stack.Pop(Buffer, 3);
  EXPECT_EQ(Buffer[2], 7);
}

TEST(ValueStack, DestroyingANonEmptyStackReleasesItsEntries) {
  // The leak checker of the sanitizer builds watches this one.
  auto Stack = std::make_unique<TTdbStack>();
  std::vector<uint8_t> Big(3u << 20, 0xAB);
  Stack->Push(Big.data(), static_cast<int32_t>(Big.size()));
  Stack->PushAnsiStr("left behind");
  Stack.reset();
  SUCCEED();
}

}  // namespace
