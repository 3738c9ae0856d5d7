/*
 * Keeps bits packed into bytes, lowest bit first, in a buffer of its own or over memory that a
 * caller supplies. Single-bit writes pass through PrepareWrite, which may lengthen the array by
 * SetLength; reads past the end simply answer false. Fill, InvertBits and the two-array operations
 * work on whole bytes and then call ClearBeyondLength, so that the spare bits behind the length
 * are zero again. A process-wide table of 16 slots, guarded by a mutex, carries copies from one
 * array to another; the arrays themselves take no lock.
 */
#include "engine/core/TdbBitArray.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"

namespace tdb {

namespace {

constexpr int32_t kSysBitsSlots = 16;

[[noreturn]] void RaiseRange(const char16_t* What, int64_t Value) {
  std::u16string Description(What);
  Description += u" ";
  for (char c : std::to_string(Value))
    Description += static_cast<char16_t>(c);
  TdbRaise(kTdbeValueOutOfRange, Description);
}

// The sum is done in 64 bits because adding 7 to a length near INT32_MAX would overflow 32. 13
// bits need 2 bytes, 0 bits need none.
int64_t BytesFor(int64_t Bits) {
  return (Bits + 7) / 8;
}

// The system bit arrays: saved copies that outlive the arrays they came from.
struct TSysBits {
  std::mutex Lock;
  std::array<std::unique_ptr<TTdbBitArray>, kSysBitsSlots> Slots;
};

TSysBits& SysBits() {
  // Never destroyed: sessions left open close at the process's end, after
  // the function-local statics (TSessionList).
  static TSysBits* Table = new TSysBits;
  return *Table;
}

}  // namespace

TTdbBitArray::TTdbBitArray(int32_t Length, bool AutoGrow) : FAutoGrow(AutoGrow) {
  if (Length < 0) RaiseRange(u"bit array length", Length);
  FOwned.assign(static_cast<size_t>(BytesFor(Length)), 0);
  FLength = Length;
  FData = FOwned.data();
  FByteCount = static_cast<int32_t>(FOwned.size());
}

TTdbBitArray::TTdbBitArray(WrapTag, int32_t Length, int32_t ByteCount, uint8_t* Data)
    : FLength(Length), FData(Data), FByteCount(ByteCount), FWrapper(true) {}

// Length is the highest index here, not a count: 7 gives 8 bits in 1 byte, 8 gives 9 bits in 2
// bytes, and -1 gives an empty array. INT32_MAX is refused because the count would overflow. The
// memory is not copied, so it must outlive the wrapper.
std::unique_ptr<TTdbBitArray> TTdbBitArray::CreateWrapper(int32_t Length, std::span<uint8_t> Data) {
  if (Length < -1 || Length == INT32_MAX) RaiseRange(u"bit array length", Length);
  const int64_t Bytes = BytesFor(int64_t{Length} + 1);
  if (static_cast<int64_t>(Data.size()) < Bytes) RaiseRange(u"wrapped bytes", Data.size());
  return std::make_unique<TTdbBitArray>(WrapTag{}, Length + 1, static_cast<int32_t>(Bytes),
                                        Data.data());
}

std::unique_ptr<TTdbBitArray> TTdbBitArray::CreateCopy(const TTdbBitArray& Source) {
  // A copy of a wrapper points at the same memory, so a write through either shows in both. Only
  // an array that owns its bytes gets a separate buffer.
  if (Source.FWrapper)
    return std::make_unique<TTdbBitArray>(WrapTag{}, Source.FLength, Source.FByteCount,
                                          Source.FData);
  auto Result = std::make_unique<TTdbBitArray>(0, Source.FAutoGrow);
  Result->FOwned.assign(Source.FData, Source.FData + Source.FByteCount);
  Result->FData = Result->FOwned.data();
  Result->FByteCount = Source.FByteCount;
  Result->FLength = Source.FLength;
  return Result;
}

// Makes Index writable or raises. It has to run before FData is used, since growing can move the
// buffer.
void TTdbBitArray::PrepareWrite(int32_t Index) {
  if (Index < 0) RaiseRange(u"bit index", Index);
  if (Index < FLength) return;
  if (!FAutoGrow || Index == INT32_MAX) RaiseRange(u"bit index", Index);
  // At least doubling keeps a run of ascending writes from reallocating each time. From length
  // 100, index 100 gives 200 and index 500 gives 501; the cap keeps the result within int32_t.
  const int64_t NewLength =
      std::min<int64_t>(std::max<int64_t>(2 * int64_t{FLength}, int64_t{Index} + 1), INT32_MAX);
  SetLength(static_cast<int32_t>(NewLength));
}

void TTdbBitArray::SetBit(int32_t Index) {
  PrepareWrite(Index);
  FData[Index >> 3] |= static_cast<uint8_t>(1u << (Index & 7));
}

// Clearing a bit beyond the end lengthens a growing array too, just as setting one does.
void TTdbBitArray::ResetBit(int32_t Index) {
  PrepareWrite(Index);
  FData[Index >> 3] &= static_cast<uint8_t>(~(1u << (Index & 7)));
}

void TTdbBitArray::AssignBit(int32_t Index, bool Value) {
  if (Value)
    SetBit(Index);
  else
    ResetBit(Index);
}

bool TTdbBitArray::TestBit(int32_t Index) const {
  // Unsigned, so that a negative index is simply out of range.
  if (static_cast<uint32_t>(Index) >= static_cast<uint32_t>(FLength)) return false;
  return (FData[Index >> 3] >> (Index & 7)) & 1;
}

void TTdbBitArray::SetLength(int32_t Value) {
  if (Value < 0) RaiseRange(u"bit array length", Value);
  const int64_t NeedBytes = BytesFor(Value);
  // The buffer never shrinks, so a shorter length keeps its bytes for later growth. A wrapper can
  // change length only within the bytes it was given, and it raises before anything has changed.
  if (NeedBytes > FByteCount) {
    if (FWrapper) RaiseRange(u"bit array length", Value);
    FOwned.resize(static_cast<size_t>(NeedBytes), 0);
    FData = FOwned.data();
    FByteCount = static_cast<int32_t>(NeedBytes);
  }
  const bool Shorter = Value < FLength;
  FLength = Value;
  // Bits cut off must be zeroed now, or they would reappear when the length grows again inside the
  // same buffer.
  if (Shorter) ClearBeyondLength();
}

// With length 13 in a 4-byte buffer, byte 1 is masked with 0x1F to keep bits 8 to 12, and bytes 2
// and 3 become 0. When the length fills the buffer exactly there is nothing to clear.
void TTdbBitArray::ClearBeyondLength() {
  int32_t Byte = FLength >> 3;
  if (Byte >= FByteCount) return;
  if (const int32_t Used = FLength & 7; Used != 0) {
    FData[Byte] &= static_cast<uint8_t>((1u << Used) - 1);
    ++Byte;
  }
  std::memset(FData + Byte, 0, static_cast<size_t>(FByteCount - Byte));
}

void TTdbBitArray::Clear() {
  if (FByteCount > 0) std::memset(FData, 0, static_cast<size_t>(FByteCount));
}

void TTdbBitArray::Fill() {
  if (FLength > 0) std::memset(FData, 0xFF, static_cast<size_t>(BytesFor(FLength)));
  ClearBeyondLength();
}

void TTdbBitArray::InvertBits() {
  const int64_t Bytes = BytesFor(FLength);
  for (int64_t i = 0; i < Bytes; ++i)
    FData[i] = static_cast<uint8_t>(~FData[i]);
  ClearBeyondLength();
}

int32_t TTdbBitArray::nBits() const {
  // Counts below Length only, so that junk in wrapped memory past the array
  // does not count.
  const size_t Whole = static_cast<size_t>(FLength >> 3);
  int32_t Count = 0;
  size_t i = 0;
  for (; i + 8 <= Whole; i += 8) {
    uint64_t Word;
    // Copying the 8 bytes avoids a misaligned read; their order does not affect the count.
    std::memcpy(&Word, FData + i, 8);
    Count += std::popcount(Word);
  }
  for (; i < Whole; ++i)
    Count += std::popcount(FData[i]);
  if (const int32_t Used = FLength & 7; Used != 0)
    Count += std::popcount(static_cast<uint8_t>(FData[Whole] & ((1u << Used) - 1)));
  return Count;
}

template <typename Op>
void TTdbBitArray::Combine(TTdbBitArray& B1, const TTdbBitArray& B2, Op Operation) {
  const int32_t Bytes = std::min(B1.FByteCount, B2.FByteCount);
  // B2's bits at or beyond its length count as 0, also where wrapped memory
  // holds something there.
  const int32_t Whole = std::min(Bytes, B2.FLength >> 3);
  for (int32_t i = 0; i < Whole; ++i)
    B1.FData[i] = static_cast<uint8_t>(Operation(B1.FData[i], B2.FData[i]));
  // With B2 of length 13, byte 0 is combined whole, byte 1 of B2 is masked with 0x1F and later
  // bytes count as 0. An operation that inverts B2 therefore sees ones there.
  for (int32_t i = Whole; i < Bytes; ++i) {
    const uint8_t Mask =
        i == (B2.FLength >> 3) ? static_cast<uint8_t>((1u << (B2.FLength & 7)) - 1) : 0;
    B1.FData[i] = static_cast<uint8_t>(Operation(B1.FData[i], B2.FData[i] & Mask));
  }
  B1.ClearBeyondLength();
}

void TTdbBitArray::AssignBitArray(TTdbBitArray& Dest, const TTdbBitArray& Src) {
  Combine(Dest, Src, [](uint8_t, uint8_t b) { return b; });
}

void TTdbBitArray::AndBitArray(TTdbBitArray& B1, const TTdbBitArray& B2) {
  Combine(B1, B2, [](uint8_t a, uint8_t b) { return a & b; });
}

void TTdbBitArray::OrBitArray(TTdbBitArray& B1, const TTdbBitArray& B2) {
  Combine(B1, B2, [](uint8_t a, uint8_t b) { return a | b; });
}

void TTdbBitArray::AndNotBitArray(TTdbBitArray& B1, const TTdbBitArray& B2) {
  Combine(B1, B2, [](uint8_t a, uint8_t b) { return a & ~b; });
}

void TTdbBitArray::OrNotBitArray(TTdbBitArray& B1, const TTdbBitArray& B2) {
  Combine(B1, B2, [](uint8_t a, uint8_t b) { return a | ~b; });
}

void TTdbBitArray::ToSysBits(int32_t n) const {
  // The saved copy always owns its bytes: wrapped memory may be gone by the
  // time the slot is read.
  auto Saved = std::make_unique<TTdbBitArray>(FLength, FAutoGrow);
  if (Saved->FByteCount > 0)
    std::memcpy(Saved->FData, FData, static_cast<size_t>(Saved->FByteCount));
  Saved->ClearBeyondLength();
  // Any n maps to a slot, negative ones included: 17 goes to 1 and -1 to 15. FromSysBits does not
  // wrap and accepts only 0 to 15.
  const int32_t Slot = ((n % kSysBitsSlots) + kSysBitsSlots) % kSysBitsSlots;
  TSysBits& Table = SysBits();
  {
    std::lock_guard Guard(Table.Lock);
    Table.Slots[Slot].swap(Saved);
  }
  // The replaced array (now in Saved) is freed outside the lock.
}

void TTdbBitArray::FromSysBits(int32_t n) {
  if (n < 0 || n >= kSysBitsSlots) RaiseRange(u"system bit array", n);
  int32_t SavedLength;
  // The bytes are copied out under the lock because another thread may replace and free the saved
  // array as soon as it is released.
  std::vector<uint8_t> SavedBytes;
  {
    TSysBits& Table = SysBits();
    std::lock_guard Guard(Table.Lock);
    const TTdbBitArray* Saved = Table.Slots[n].get();
    if (!Saved) RaiseRange(u"empty system bit array", n);
    SavedLength = Saved->FLength;
    SavedBytes.assign(Saved->FData, Saved->FData + BytesFor(Saved->FLength));
  }
  // Raises when this is a wrapper too small for the saved length, before any bit has changed.
  SetLength(SavedLength);
  // The buffer may be longer than the saved bytes, so old bits behind them have to go first.
  Clear();
  if (!SavedBytes.empty()) std::memcpy(FData, SavedBytes.data(), SavedBytes.size());
}

}  // namespace tdb
