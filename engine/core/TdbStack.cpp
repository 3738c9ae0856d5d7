/*
 * Blocks lie end to end in one buffer, with a list of entries beside it giving the offset, size
 * and serial of each. Pushes get their space from Append and fill it; pops check the top entry
 * through Top, copy out what is wanted and finish in DropTop, which cuts the buffer back. Checks
 * come before any change to the stack, so misuse raises with it intact.
 */
#include "engine/core/TdbStack.h"

#include <cstring>
#include <string>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"

namespace tdb {

namespace {

// A buffer this large is given back once the stack runs empty, so that one
// big saved buffer does not stay with the session for its whole life.
constexpr size_t kKeepCapacity = size_t{1} << 20;

[[noreturn]] void RaiseMisuse(const char16_t* Operation, const char16_t* What) {
  std::u16string Description(Operation);
  Description += u": ";
  Description += What;
  TdbRaise(kTdbeValueOutOfRange, Description);
}

}  // namespace

// The entry goes in first and comes out again if the buffer cannot grow, so both vectors keep
// agreeing. The returned pointer is good only until the next push, which may move the buffer.
std::byte* TTdbStack::Append(int32_t NBytes) {
  const size_t Offset = FBytes.size();
  FEntries.push_back({Offset, NBytes, FLastSerial + 1});
  try {
    FBytes.resize(Offset + static_cast<size_t>(NBytes));
  } catch (...) {
    FEntries.pop_back();
    throw;
  }
  ++FLastSerial;
  return FBytes.data() + Offset;
}

void TTdbStack::Push(const void* V, int32_t Size) {
  if (Size < 0) RaiseMisuse(u"Push", u"negative size");
  std::byte* Block = Append(Size);
  if (Size > 0) std::memcpy(Block, V, static_cast<size_t>(Size));
}

void TTdbStack::PushAnsiStr(std::string_view S) {
  if (S.size() > static_cast<size_t>(INT32_MAX - 4))
    RaiseMisuse(u"PushAnsiStr", u"string too long");
  const int32_t L = static_cast<int32_t>(S.size());
  std::byte* Block = Append(4 + L);
  std::memcpy(Block, &L, 4);
  if (L > 0) std::memcpy(Block + 4, S.data(), S.size());
}

void TTdbStack::PushStringW(std::u16string_view S) {
  // At the largest length let through, 1073741821 units, 4 + 2 * L is 2147483646 and still fits an
  // int32_t.
  if (S.size() > static_cast<size_t>((INT32_MAX - 4) / 2))
    RaiseMisuse(u"PushStringW", u"string too long");
  const int32_t L = static_cast<int32_t>(S.size());
  std::byte* Block = Append(4 + 2 * L);
  std::memcpy(Block, &L, 4);
  if (L > 0) std::memcpy(Block + 4, S.data(), 2 * S.size());
}

const TTdbStack::TStackEntry& TTdbStack::Top(const char16_t* Operation) const {
  if (FEntries.empty()) RaiseMisuse(Operation, u"the stack is empty");
  return FEntries.back();
}

void TTdbStack::DropTop() {
  FBytes.resize(FEntries.back().Offset);
  FEntries.pop_back();
  if (FEntries.empty() && FBytes.capacity() > kKeepCapacity) {
    FBytes.shrink_to_fit();
    FEntries.shrink_to_fit();
  }
}

void TTdbStack::Pop() {
  Top(u"Pop");
  DropTop();
}

void TTdbStack::Pop(void* V, int32_t Size) {
  // E points into FEntries, so its last use must come before DropTop.
  const TStackEntry& E = Top(u"Pop");
  if (Size < 0) RaiseMisuse(u"Pop", u"negative size");
  if (Size > E.NBytes) RaiseMisuse(u"Pop", u"more bytes than the top block holds");
  if (Size > 0) std::memcpy(V, FBytes.data() + E.Offset, static_cast<size_t>(Size));
  DropTop();
}

void TTdbStack::PopString(std::string& S) {
  const TStackEntry& E = Top(u"PopString");
  if (E.NBytes < 4) RaiseMisuse(u"PopString", u"the top block is no string");
  S.assign(reinterpret_cast<const char*>(FBytes.data() + E.Offset + 4),
           static_cast<size_t>(E.NBytes - 4));
  DropTop();
}

void TTdbStack::PopString(std::u16string& S) {
  const TStackEntry& E = Top(u"PopString");
  if (E.NBytes < 4) RaiseMisuse(u"PopString", u"the top block is no string");
  // Counted from the block size, not the stored length; an odd last byte is dropped: 9 bytes give
  // (9 - 4) / 2 = 2 units.
  const size_t Units = static_cast<size_t>(E.NBytes - 4) / 2;
  S.resize(Units);
  if (Units > 0) std::memcpy(S.data(), FBytes.data() + E.Offset + 4, 2 * Units);
  DropTop();
}

int32_t TTdbStack::StackGetTopSize() const {
  return Top(u"StackGetTopSize").NBytes;
}

TStackPosition TTdbStack::GetStackPosition() const {
  return FEntries.empty() ? 0 : FEntries.back().Serial;
}

// Serials start at 1, so Position 0 empties the stack. With serials 1, 2 and 3 stacked, Position 1
// drops 3, then 2. A Position already popped matches nothing, and every entry goes.
void TTdbStack::UnwindStack(TStackPosition Position) {
  while (!FEntries.empty() && FEntries.back().Serial != Position)
    DropTop();
}

}  // namespace tdb
