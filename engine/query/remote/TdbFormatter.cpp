/*
 * Turns values into bytes of a memory stream and back. Fixed-size writes meet in Put, while reads
 * go through Take, which checks the bounds before it moves the position. Counted blocks pass
 * through TakeBlock, which consumes the whole block, and Stored then decides how much of it fits
 * the caller's buffer. Pointers from Rest and Take lead into the stream's own memory, so they hold
 * only until the stream is changed.
 */
#include "engine/query/remote/TdbFormatter.h"

#include <algorithm>
#include <cstring>

#include "engine/core/dwMemory.h"
#include "engine/core/dwUtils.h"

namespace tdb {

namespace {

// The size of T alone picks the encoding; signedness does not matter, as the bits are the same:
// the word 65535 goes out as int16 -1, two bytes FF FF.
template <typename T>
void Put(TdwMemoryStream& Stream, T Value) {
  uint8_t bytes[sizeof(T)];
  if constexpr (sizeof(T) == 1)
    TdwMemory::WriteUInt8(bytes, 0, static_cast<uint8_t>(Value));
  else if constexpr (sizeof(T) == 2)
    TdwMemory::WriteInt16(bytes, 0, static_cast<int16_t>(Value));
  else if constexpr (sizeof(T) == 4)
    TdwMemory::WriteInt32(bytes, 0, static_cast<int32_t>(Value));
  else
    TdwMemory::WriteInt64(bytes, 0, static_cast<int64_t>(Value));
  Stream.WriteBuffer(bytes, sizeof bytes);
}

// How many of n items a read stores: the reader's limit and the room of the
// caller's buffer (Reserve units kept for a terminator).
size_t Stored(int32_t n, int32_t MaxLen, size_t Room, size_t Reserve) {
  // The test on Room also keeps the unsigned Room - Reserve from wrapping. With n 10, MaxLen 20,
  // Room 8 and Reserve 1 the answer is 7.
  if (n <= 0 || MaxLen <= 0 || Room <= Reserve) return 0;
  return std::min({static_cast<size_t>(n), static_cast<size_t>(MaxLen), Room - Reserve});
}

}  // namespace

void TTdbFormatter::WriteByte(uint8_t Value) {
  Put(FStream, Value);
}
void TTdbFormatter::WriteInt16(int16_t Value) {
  Put(FStream, Value);
}
void TTdbFormatter::WriteWord(uint16_t Value) {
  Put(FStream, Value);
}
void TTdbFormatter::WriteInt32(int32_t Value) {
  Put(FStream, Value);
}
void TTdbFormatter::WriteInt64(int64_t Value) {
  Put(FStream, Value);
}

void TTdbFormatter::WriteData(const void* Value, int32_t Size) {
  if (Size > 0) FStream.WriteBuffer(Value, Size);
}

void TTdbFormatter::WriteLPData(const void* Value, int32_t Len) {
  // A negative Len is written as it is with no bytes after it, which TakeBlock reads as an empty
  // block.
  WriteInt32(Len);
  WriteData(Value, Len);
}

void TTdbFormatter::WriteLPWideString(std::u16string_view Value) {
  // The count is in UTF-16 units, not bytes: "ab" writes 2 and then four bytes.
  WriteInt32(static_cast<int32_t>(Value.size()));
  for (char16_t c : Value)
    WriteWord(c);
}

void TTdbFormatter::WriteLPAnsiString(std::string_view Value) {
  WriteLPData(Value.data(), static_cast<int32_t>(Value.size()));
}

void TTdbFormatter::WriteZTWideString(std::u16string_view Value) {
  // Value should hold no zero unit, since GetPWideChar ends the string at the first one.
  for (char16_t c : Value)
    WriteWord(c);
  WriteWord(0);
}

void TTdbFormatter::WritePAnsiChar(std::string_view Value) {
  WriteData(Value.data(), static_cast<int32_t>(Value.size()));
  WriteByte(0);
}

// ---------------------------------------------------------------------------

std::span<const uint8_t> TTdbFormatter::Rest() const {
  const int64_t size = FStream.GetSize();
  // A position beyond the end gives an empty rest, not a negative length.
  const int64_t position = std::min(FStream.GetPosition(), size);
  return {static_cast<const uint8_t*>(FStream.Memory()) + position,
          static_cast<size_t>(size - position)};
}

const uint8_t* TTdbFormatter::Take(int64_t Count) {
  const std::span<const uint8_t> rest = Rest();
  if (Count < 0 || static_cast<uint64_t>(Count) > rest.size()) throw ETdbFormatter();
  FStream.Seek(Count, 1);
  // The span was taken before the seek, so this is the start of the bytes just passed.
  return rest.data();
}

void TTdbFormatter::Skip(int32_t Size) {
  // Computed in 64 bits so that a large Size cannot wrap; a negative Size moves back, though not
  // before the start.
  const int64_t target = FStream.GetPosition() + Size;
  if (target < 0 || target > FStream.GetSize()) throw ETdbFormatter();
  FStream.SetPosition(target);
}

uint8_t TTdbFormatter::ReadByte() {
  return TdwMemory::ReadUInt8(Take(1), 0);
}
int16_t TTdbFormatter::ReadInt16() {
  return TdwMemory::ReadInt16(Take(2), 0);
}
uint16_t TTdbFormatter::ReadWord() {
  return static_cast<uint16_t>(TdwMemory::ReadInt16(Take(2), 0));
}
int32_t TTdbFormatter::ReadInt32() {
  return TdwMemory::ReadInt32(Take(4), 0);
}
int64_t TTdbFormatter::ReadInt64() {
  return TdwMemory::ReadInt64(Take(8), 0);
}

int32_t TTdbFormatter::ReadData(std::span<uint8_t> Value, int32_t Size) {
  if (Size <= 0) return 0;
  const uint8_t* p = Take(Size);
  // Only the copy is limited by the buffer: Size 10 with room for 4 stores 4 bytes, moves 10 and
  // answers 10.
  std::memcpy(Value.data(), p, std::min(Value.size(), static_cast<size_t>(Size)));
  return Size;
}

// A count and its whole block must lie in the message before anything is
// taken, so that a failed read moves nothing.
TTdbFormatter::TBlock TTdbFormatter::TakeBlock(int32_t UnitSize) {
  const std::span<const uint8_t> rest = Rest();
  if (rest.size() < 4) throw ETdbFormatter();
  const int32_t n = TdwMemory::ReadInt32(rest.data(), 0);
  // A negative count takes no bytes. The product is 64-bit, so 2147483647 units of 2 bytes give
  // 4294967294 and fail the size test instead of wrapping.
  const uint64_t bytes = static_cast<uint64_t>(std::max(n, 0)) * static_cast<uint64_t>(UnitSize);
  if (rest.size() - 4 < bytes) throw ETdbFormatter();
  Take(4 + static_cast<int64_t>(bytes));
  return {n, rest.data() + 4};
}

int32_t TTdbFormatter::ReadLPData(std::span<uint8_t> Value, int32_t MaxLen) {
  const auto [n, p] = TakeBlock(1);
  const size_t stored = Stored(n, MaxLen, Value.size(), 0);
  std::memcpy(Value.data(), p, stored);
  return static_cast<int32_t>(stored);
}

int32_t TTdbFormatter::ReadLPWideString(std::span<char16_t> Value, int32_t MaxLen) {
  const auto [n, p] = TakeBlock(2);
  // One unit is reserved for the terminator: a count of 10 with room for 4 stores 3 characters and
  // a zero in Value[3].
  const size_t stored = Stored(n, MaxLen, Value.size(), 1);
  for (size_t i = 0; i < stored; ++i)
    Value[i] = static_cast<char16_t>(TdwMemory::ReadInt16(p, static_cast<int32_t>(2 * i)));
  if (!Value.empty()) Value[stored] = u'\0';
  return static_cast<int32_t>(stored);
}

int32_t TTdbFormatter::ReadLPAnsiString(std::span<char> Value, int32_t MaxLen) {
  const auto [n, p] = TakeBlock(1);
  const size_t stored = Stored(n, MaxLen, Value.size(), 1);
  std::memcpy(Value.data(), p, stored);
  if (!Value.empty()) Value[stored] = '\0';
  return static_cast<int32_t>(stored);
}

std::u16string TTdbFormatter::GetPWideChar() {
  const std::span<const uint8_t> rest = Rest();
  // Steps by whole units, so only a zero pair at an even offset ends the string: in 41 00 00 42
  // the two middle bytes belong to different units. An odd last byte is not examined.
  for (size_t i = 0; i + 1 < rest.size(); i += 2) {
    if (rest[i] == 0 && rest[i + 1] == 0) {
      std::u16string text(i / 2, u'\0');
      for (size_t k = 0; k < text.size(); ++k)
        text[k] =
            static_cast<char16_t>(TdwMemory::ReadInt16(rest.data(), static_cast<int32_t>(2 * k)));
      Take(static_cast<int64_t>(i) + 2);
      return text;
    }
  }
  throw ETdbFormatter();
}

std::string_view TTdbFormatter::GetPAnsiChar() {
  const std::span<const uint8_t> rest = Rest();
  const void* zero = rest.empty() ? nullptr : std::memchr(rest.data(), 0, rest.size());
  if (zero == nullptr) throw ETdbFormatter();
  const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(zero) - rest.data());
  Take(static_cast<int64_t>(n) + 1);
  // A view into the stream's memory, not a copy: use or copy it before the stream is written
  // again.
  return {reinterpret_cast<const char*>(rest.data()), n};
}

void TTdbFormatter::ReadZTWideString(std::span<char16_t> Value, int32_t MaxLen) {
  // The whole string is consumed first, so a truncated copy still leaves the position behind the
  // terminator.
  const std::u16string text = GetPWideChar();
  const size_t stored = Stored(static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX)),
                               MaxLen, Value.size(), 1);
  std::copy_n(text.begin(), stored, Value.begin());
  if (!Value.empty()) Value[stored] = u'\0';
}

std::u16string TTdbFormatter::ReadWideString() {
  const auto [n, p] = TakeBlock(2);
  std::u16string text(static_cast<size_t>(std::max(n, 0)), u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(TdwMemory::ReadInt16(p, static_cast<int32_t>(2 * i)));
  return text;
}

std::string TTdbFormatter::ReadAnsiString() {
  const auto [n, p] = TakeBlock(1);
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(std::max(n, 0)));
}

}  // namespace tdb
