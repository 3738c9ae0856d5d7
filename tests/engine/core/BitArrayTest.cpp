/*
 * Checks a growable bit array against exact byte images and bit counts: filling, growth, range
 * errors, in-place set operations, shortening, wrappers over caller memory and saved copies. Many
 * tests lean on one invariant, that buffer bits at or past Length stay 0, since the set operations
 * work on whole bytes. Expected failures run through ErrorCodeOf and are compared with
 * kTdbeValueOutOfRange. The saved copies sit in numbered slots that every array in the process
 * shares, so a slot filled by one test is visible to the others.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/core/TdbBitArray.h"
#include "engine/core/TdbError.h"
#include "tests/engine/core/TestUtil.h"

using namespace tdb;
using tdb_test::ErrorCodeOf;

namespace {

// Copies the whole buffer, MaxBytes long, so a comparison also sees stray bits past Length, which
// TestBit would report as false.
std::vector<uint8_t> BytesOf(const TTdbBitArray& A) {
  return std::vector<uint8_t>(A.Data(), A.Data() + A.MaxBytes());
}

std::vector<bool> BitsOf(const TTdbBitArray& A) {
  std::vector<bool> Bits(static_cast<size_t>(A.Length()));
  for (int32_t i = 0; i < A.Length(); ++i)
    Bits[static_cast<size_t>(i)] = A.TestBit(i);
  return Bits;
}

// Every bit of the buffer at or beyond Length is 0.
bool NothingBeyondLength(const TTdbBitArray& A) {
  // Bit i sits in byte i / 8 with weight 1 << (i % 8), so bit 10 is the third lowest bit of byte
  // 1. The bound is computed in 64 bits because eight times a large byte count would overflow
  // int32_t.
  for (int64_t i = A.Length(); i < int64_t{A.MaxBytes()} * 8; ++i)
    if ((A.Data()[i / 8] >> (i % 8)) & 1) return false;
  return true;
}

TEST(BitArray, FillSetsExactlyTheBitsBelowLength) {
  struct Case {
    int32_t Length;
    std::vector<uint8_t> Bytes;
  };
  // Ten bits need two bytes: the first is full, 255, and the second holds bits 8 and 9, 1 + 2 = 3.
  // Lengths 8 and 16 end on a byte boundary, where a mask for the last byte is easy to get wrong,
  // and length 0 has no byte at all.
  const Case Cases[] = {
      {10, {255, 3}}, {8, {255}}, {16, {255, 255}}, {1, {1}}, {0, {}}, {17, {255, 255, 1}},
  };
  for (const Case& C : Cases) {
    TTdbBitArray A(C.Length, false);
    EXPECT_EQ(A.MaxBytes(), static_cast<int32_t>(C.Bytes.size())) << C.Length;
    A.Fill();
    EXPECT_EQ(BytesOf(A), C.Bytes) << C.Length;
    EXPECT_EQ(A.nBits(), C.Length);
    A.Clear();
    EXPECT_EQ(A.nBits(), 0);
  }
}

TEST(BitArray, GrowingWriteDoublesOrReachesTheIndex) {
  struct Case {
    int32_t Length;
    int32_t Index;
    int32_t NewLength;
  };
  // The new length is the larger of twice the old one and Index + 1. From 10, index 100 gives 101,
  // because 20 is too short; from 80 it gives 160. Index 9 is still inside a length of 10, so
  // nothing grows, while index 10 doubles it to 20.
  const Case Cases[] = {
      {10, 100, 101}, {80, 100, 160}, {0, 0, 1}, {10, 9, 10}, {10, 10, 20}, {0, 7, 8},
  };
  using Write = std::function<void(TTdbBitArray&, int32_t)>;
  const Write Writes[] = {
      [](TTdbBitArray& A, int32_t I) { A.SetBit(I); },
      [](TTdbBitArray& A, int32_t I) { A.AssignBit(I, true); },
  };
  for (const Case& C : Cases)
    for (const Write& W : Writes) {
      TTdbBitArray A(C.Length, true);
      W(A, C.Index);
      EXPECT_EQ(A.Length(), C.NewLength) << C.Length << " " << C.Index;
      EXPECT_EQ(A.MaxBytes(), (C.NewLength + 7) / 8);
      EXPECT_TRUE(A.TestBit(C.Index));
      // A count of 1 shows that the bytes added by growth came in as zeros.
      EXPECT_EQ(A.nBits(), 1);
    }

  // Clearing a bit beyond the length grows the array as well.
  TTdbBitArray A(10, true);
  A.ResetBit(100);
  EXPECT_EQ(A.Length(), 101);
  EXPECT_EQ(A.nBits(), 0);
}

TEST(BitArray, ReadsOutsideTheArrayAreFalseAndDoNotGrow) {
  TTdbBitArray A(10, true);
  A.Fill();
  // Indexes 10 and 15 fall inside the second byte but past Length, and 16 is the first bit past
  // the buffer. The negative and extreme values must be turned away before any byte offset is
  // formed from them.
  for (int32_t Index : {10, 15, 16, 1000, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_FALSE(A.TestBit(Index)) << Index;
    EXPECT_FALSE(A.GetBit(Index)) << Index;
  }
  EXPECT_EQ(A.Length(), 10);
  EXPECT_EQ(A.MaxBytes(), 2);
}

TEST(BitArray, WritesOutsideAnArrayThatDoesNotGrowRaise) {
  TTdbBitArray Fixed(10, false);
  TTdbBitArray Growing(10, true);
  // The actions capture both arrays by reference and run in turn on the same objects, so the
  // checks after the loop cover the combined effect of all failures. Bit 10 shows that Length sets
  // the limit and not the buffer, which has room up to bit 15. Growing does not help a negative
  // index, nor INT32_MAX, for which Index + 1 no longer fits an int32_t.
  const std::vector<std::pair<const char*, std::function<void()>>> Cases = {
      {"set at length (inside the last byte)", [&] { Fixed.SetBit(10); }},
      {"set beyond the buffer", [&] { Fixed.SetBit(16); }},
      {"set far beyond", [&] { Fixed.SetBit(1 << 30); }},
      {"reset beyond", [&] { Fixed.ResetBit(100); }},
      {"assign beyond", [&] { Fixed.AssignBit(100, false); }},
      {"negative index", [&] { Fixed.SetBit(-1); }},
      {"negative index, growing", [&] { Growing.SetBit(-8); }},
      {"largest index, growing", [&] { Growing.SetBit(INT32_MAX); }},
      {"negative length", [&] { Fixed.SetLength(-1); }},
      {"negative create", [&] { TTdbBitArray Bad(-1, true); }},
  };
  for (const auto& [Name, Action] : Cases)
    EXPECT_EQ(ErrorCodeOf(Action), kTdbeValueOutOfRange) << Name;
  EXPECT_EQ(Fixed.Length(), 10);
  EXPECT_EQ(Fixed.nBits(), 0);
  EXPECT_EQ(Growing.Length(), 10);
  EXPECT_TRUE(NothingBeyondLength(Fixed));
}

TEST(BitArray, InvertAndOrNotNeverSetBitsBeyondLength) {
  TTdbBitArray A(10, false);
  A.SetBit(0);
  A.InvertBits();
  // Inverting whole bytes would give 254, 255; cutting at length 10 leaves bits 8 and 9 in the
  // second byte, hence 3.
  EXPECT_EQ(BytesOf(A), (std::vector<uint8_t>{254, 3}));
  EXPECT_EQ(A.nBits(), 9);
  A.InvertBits();
  EXPECT_EQ(A.nBits(), 1);

  TTdbBitArray Empty(10, false);
  TTdbBitArray B(10, false);
  // The complement of an empty operand is all ones, so this would fill both bytes of B if the tail
  // were not cleared afterwards.
  TTdbBitArray::OrNotBitArray(B, Empty);
  EXPECT_EQ(B.nBits(), 10);
  EXPECT_TRUE(NothingBeyondLength(B));

  // A longer operand with bits beyond the first array's length.
  TTdbBitArray Long(16, false);
  // Lengths 10 and 16 both take two bytes, so a bytewise operation also carries bits 10 to 15 of
  // Long into the shorter target, where they must be dropped.
  Long.Fill();
  TTdbBitArray C(10, false);
  TTdbBitArray::OrBitArray(C, Long);
  EXPECT_EQ(C.nBits(), 10);
  TTdbBitArray D(10, false);
  TTdbBitArray::AssignBitArray(D, Long);
  EXPECT_EQ(D.nBits(), 10);
  EXPECT_TRUE(NothingBeyondLength(C));
  EXPECT_TRUE(NothingBeyondLength(D));
}

TEST(BitArray, SetOperationsWorkBytewiseOverTheCommonBytes) {
  using Op = void (*)(TTdbBitArray&, const TTdbBitArray&);
  struct Case {
    const char* Name;
    Op Apply;
    std::function<bool(bool, bool)> Bit;
  };
  const Case Cases[] = {
      {"Assign", &TTdbBitArray::AssignBitArray, [](bool, bool b) { return b; }},
      {"And", &TTdbBitArray::AndBitArray, [](bool a, bool b) { return a && b; }},
      {"Or", &TTdbBitArray::OrBitArray, [](bool a, bool b) { return a || b; }},
      {"AndNot", &TTdbBitArray::AndNotBitArray, [](bool a, bool b) { return a && !b; }},
      {"OrNot", &TTdbBitArray::OrNotBitArray, [](bool a, bool b) { return a || !b; }},
  };
  // The fixed seed makes a failing pair of lengths reproducible.
  std::mt19937 Random(1234);
  const int32_t Lengths[] = {0, 1, 7, 8, 9, 13, 16, 30, 64, 65, 100};
  for (const Case& C : Cases)
    for (int32_t L1 : Lengths)
      for (int32_t L2 : Lengths) {
        TTdbBitArray B1(L1, false), B2(L2, false);
        for (int32_t i = 0; i < L1; ++i)
          B1.AssignBit(i, Random() & 1);
        for (int32_t i = 0; i < L2; ++i)
          B2.AssignBit(i, Random() & 1);
        // The operation overwrites B1, so its old bits are kept for working out the expected
        // result.
        const std::vector<bool> Before = BitsOf(B1);
        // The limit is in whole bytes, not in bits of the shorter length. With lengths 30 and 9
        // the common part is 16 bits: bits 9 to 15 of B1 meet zeros from B2, so OrNot sets them,
        // while bits 16 to 29 keep their old values.
        const int32_t CommonBits = std::min(B1.MaxBytes(), B2.MaxBytes()) * 8;

        C.Apply(B1, B2);

        int32_t Count = 0;
        for (int32_t i = 0; i < L1; ++i) {
          const bool Expected = i < CommonBits
                                    ? C.Bit(Before[static_cast<size_t>(i)], B2.TestBit(i))
                                    : Before[static_cast<size_t>(i)];
          ASSERT_EQ(B1.TestBit(i), Expected) << C.Name << " " << L1 << "/" << L2 << " bit " << i;
          Count += Expected;
        }
        EXPECT_EQ(B1.nBits(), Count) << C.Name << " " << L1 << "/" << L2;
        EXPECT_EQ(B1.Length(), L1);
        EXPECT_TRUE(NothingBeyondLength(B1)) << C.Name << " " << L1 << "/" << L2;
      }
}

TEST(BitArray, AndWithAShorterArrayLeavesTheBytesBeyondIt) {
  TTdbBitArray B1(32, false);
  B1.Fill();
  TTdbBitArray B2(8, false);  // one byte
  B2.SetBit(1);
  TTdbBitArray::AndBitArray(B1, B2);
  // Byte 0 becomes 255 & 2 = 2. The other three bytes are not treated as if ANDed with zeros.
  EXPECT_EQ(BytesOf(B1), (std::vector<uint8_t>{2, 255, 255, 255}));

  // Wrapped memory beyond the wrapper's length takes no part.
  std::vector<uint8_t> Junk{0xFF};
  // The first argument is the highest bit index, not a length, so 2 gives three bits. The five
  // higher bits of the 0xFF byte stay set in memory, yet the OR below yields 7 and not 255.
  auto W = TTdbBitArray::CreateWrapper(2, Junk);  // 3 bits
  TTdbBitArray B3(16, false);
  TTdbBitArray::OrBitArray(B3, *W);
  EXPECT_EQ(BytesOf(B3), (std::vector<uint8_t>{7, 0}));
  TTdbBitArray::AndNotBitArray(B3, *W);
  EXPECT_EQ(B3.nBits(), 0);

  // The same array on both sides.
  TTdbBitArray::AndNotBitArray(B1, B1);
  EXPECT_EQ(B1.nBits(), 0);
}

TEST(BitArray, ShorteningClearsTheDroppedBits) {
  TTdbBitArray A(20, false);
  A.Fill();
  A.SetLength(5);
  EXPECT_EQ(A.MaxBytes(), 3);  // the buffer never shrinks
  EXPECT_EQ(A.nBits(), 5);
  // Lengthening within the existing buffer would bring old bits back if shortening had only
  // lowered Length without clearing them.
  A.SetLength(20);
  EXPECT_EQ(A.nBits(), 5);
  EXPECT_FALSE(A.TestBit(5));
  EXPECT_FALSE(A.TestBit(19));

  A.SetLength(100);  // growth brings zero bytes
  EXPECT_EQ(A.MaxBytes(), 13);
  EXPECT_EQ(A.nBits(), 5);
}

TEST(BitArray, WrapperWorksInTheCallersMemory) {
  std::vector<uint8_t> Memory(3, 0);
  auto W = TTdbBitArray::CreateWrapper(15, Memory);
  EXPECT_EQ(W->Length(), 16);
  EXPECT_EQ(W->MaxBytes(), 2);
  EXPECT_FALSE(W->AutoGrow());
  W->SetBit(3);
  W->SetBit(15);
  // Bit 3 is worth 8 in byte 0 and bit 15 is worth 128 in byte 1. The third byte is outside the
  // wrapper and keeps its 0.
  EXPECT_EQ(Memory, (std::vector<uint8_t>{8, 128, 0}));

  // A copy of a wrapper writes the same memory; a clone of an owned array
  // does not share.
  auto Copy = TTdbBitArray::CreateCopy(*W);
  Copy->SetBit(8);
  // Bit 8 is the lowest bit of byte 1, so the copy turns 128 into 129 in the shared memory.
  EXPECT_EQ(Memory[1], 129);
  TTdbBitArray Owned(16, true);
  Owned.SetBit(2);
  auto Clone = Owned.Clone();
  Clone->SetBit(4);
  EXPECT_TRUE(Clone->AutoGrow());
  EXPECT_EQ(Clone->Length(), 16);
  EXPECT_FALSE(Owned.TestBit(4));
  EXPECT_TRUE(Clone->TestBit(2));

  // It cannot grow past the memory it was given.
  EXPECT_EQ(ErrorCodeOf([&] { W->SetLength(17); }), kTdbeValueOutOfRange);
  // Memory has a third byte, but the wrapper took two for its 16 bits, and that is its limit, not
  // the size of the vector.
  EXPECT_EQ(ErrorCodeOf([&] { W->SetBit(16); }), kTdbeValueOutOfRange);
  EXPECT_EQ(W->Length(), 16);
  W->SetLength(12);  // shortening stays inside it and drops bit 15
  EXPECT_EQ(Memory[1], 1);

  // Highest index 8 means nine bits, which need two bytes where one is given.
  std::vector<uint8_t> Small(1);
  EXPECT_EQ(ErrorCodeOf([&] { TTdbBitArray::CreateWrapper(8, Small); }), kTdbeValueOutOfRange);
  W.reset();
  EXPECT_EQ(Memory[0], 8);  // the memory outlives the wrapper untouched
}

TEST(BitArray, SystemArraysKeepASnapshotPerSlot) {
  TTdbBitArray A(20, true);
  A.SetBit(3);
  A.SetBit(19);
  // Number 17 lands in slot 1, which the read through B below confirms.
  A.ToSysBits(17);  // slot 1
  A.SetBit(5);      // later changes are not saved

  // B starts longer and full, so the read must shorten it and clear what it held. Its own AutoGrow
  // setting stays false although the saved array could grow.
  TTdbBitArray B(100, false);
  B.Fill();
  B.FromSysBits(1);
  EXPECT_EQ(B.Length(), 20);
  EXPECT_EQ(B.nBits(), 2);
  EXPECT_TRUE(B.TestBit(19));
  EXPECT_TRUE(NothingBeyondLength(B));
  EXPECT_FALSE(B.AutoGrow());

  // A saved wrapper does not depend on the wrapped memory, nor take what that
  // memory holds beyond the array.
  {
    // Each byte has its low four bits set. Eleven bits take bits 0 to 3 and 8 to 10, seven in all;
    // bit 11 is set in memory but lies past the end.
    std::vector<uint8_t> Memory(2, 0x0F);
    TTdbBitArray::CreateWrapper(10, Memory)->ToSysBits(2);
  }
  TTdbBitArray C(0, true);
  C.FromSysBits(2);
  EXPECT_EQ(C.Length(), 11);
  EXPECT_EQ(C.nBits(), 7);
  EXPECT_TRUE(NothingBeyondLength(C));

  // Replacing a slot.
  TTdbBitArray(3, false).ToSysBits(1);
  // The second save replaces length as well as bits, so nothing of the 20-bit array remains.
  C.FromSysBits(1);
  EXPECT_EQ(C.Length(), 3);
  EXPECT_EQ(C.nBits(), 0);
}

TEST(BitArray, ReadingAMissingSystemArrayRaises) {
  TTdbBitArray A(5, false);
  A.SetBit(1);
  // No test fills slot 14.
  for (int32_t Slot : {14, 16, -1, 31})
    EXPECT_EQ(ErrorCodeOf([&] { A.FromSysBits(Slot); }), kTdbeValueOutOfRange) << Slot;
  // A failed read must leave the target as it was.
  EXPECT_EQ(A.Length(), 5);
  EXPECT_TRUE(A.TestBit(1));

  // A wrapper cannot take a saved array larger than its memory.
  TTdbBitArray(64, false).ToSysBits(4);
  // The saved 64 bits need eight bytes and the wrapper has one, so the read raises instead of
  // moving to a buffer of its own.
  std::vector<uint8_t> Memory(1);
  auto W = TTdbBitArray::CreateWrapper(7, Memory);
  EXPECT_EQ(ErrorCodeOf([&] { W->FromSysBits(4); }), kTdbeValueOutOfRange);
}

TEST(BitArray, SystemArraysAreSafeAcrossThreads) {
  // Each thread saves its own pattern into one shared slot and reads the slot
  // back: whatever it gets must be one whole pattern of some thread.
  constexpr int32_t Threads = 8;
  // Lengths run from 40 to 96 and differ per thread, so the length read back names the thread that
  // saved it: 56 belongs to thread 2.
  auto LengthOf = [](int32_t T) { return 40 + 8 * T; };
  std::vector<std::thread> Workers;
  std::vector<int32_t> Torn(Threads, 0);
  for (int32_t T = 0; T < Threads; ++T)
    Workers.emplace_back([T, &Torn, &LengthOf] {
      TTdbBitArray Mine(LengthOf(T), false);
      for (int32_t i = T; i < Mine.Length(); i += Threads)
        Mine.SetBit(i);
      TTdbBitArray Read(0, true);
      for (int32_t Round = 0; Round < 300; ++Round) {
        // Saving before reading means the slot is filled by the time any thread reads it.
        Mine.ToSysBits(7);
        Read.FromSysBits(7);
        const int32_t Owner = (Read.Length() - 40) / 8;
        // The length must match exactly because the division truncates: 39 would also give owner
        // 0. The loop then checks that the bits belong to the same thread as the length.
        bool Whole = Owner >= 0 && Owner < Threads && Read.Length() == LengthOf(Owner);
        for (int32_t i = 0; Whole && i < Read.Length(); ++i)
          Whole = Read.TestBit(i) == (i % Threads == Owner);
        // Each thread touches only its own counter, and the counters are read after the joins, so
        // they need no lock.
        if (!Whole) ++Torn[static_cast<size_t>(T)];
      }
    });
  for (std::thread& W : Workers)
    W.join();
  for (int32_t T = 0; T < Threads; ++T)
    EXPECT_EQ(Torn[static_cast<size_t>(T)], 0) << T;
}

}  // namespace
