/*
 * Implements the codec's out-of-line parts: memory blocks, wide strings on streams and counted
 * wide strings in buffers. Stream strings pass through ReadUnits and WriteUnits, which work in
 * pieces and handle byte order. Each reader leaves the stream just behind its form, so fields must
 * be read in the order they were written. The in-memory strings share helpers that read the count,
 * cut it and copy the units. No state is kept between calls.
 */
#include "engine/core/dwMemory.h"

#include <cstdlib>

#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwStreams.h"

namespace tdb {

using dw_codec_detail::Load;
using dw_codec_detail::LoadUnits;
using dw_codec_detail::Store;
using dw_codec_detail::StoreUnits;

void dw_codec_detail::CopyBytes(void* Dst, const void* Src, size_t Count) {
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (Count) std::memcpy(Dst, Src, Count);
}

std::string dw_codec_detail::BytesToString(const uint8_t* Src, size_t Count) {
  return std::string(reinterpret_cast<const char*>(Src), Count);
}

std::u16string dw_codec_detail::UnitsToString(const uint8_t* Src, size_t Count) {
  std::u16string s(Count, u'\0');
  LoadUnits(s.data(), Src, Count);
  return s;
}

void TdwDamage::Raise() const {
  throw ETdbEngine(Code, Arg);
}

// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void OutOfMemory() {
  throw EOutOfMemory(u"Out of memory");
}

}  // namespace

void* TdwMemory::AllocMemory(int32_t Size, bool Init) {
  // Tested before the cast, which would turn a negative size into a huge one.
  if (Size < 0) OutOfMemory();
  // What malloc returns for zero bytes varies between implementations; returning nullptr here
  // makes the result the same everywhere.
  if (Size == 0) return nullptr;
  void* p =
      Init ? std::calloc(static_cast<size_t>(Size), 1) : std::malloc(static_cast<size_t>(Size));
  if (!p) OutOfMemory();
  return p;
}

void TdwMemory::ReallocMemory(void*& Ptr, int32_t Size) {
  if (Size < 0) OutOfMemory();
  if (Size == 0) {
    FreeMemory(Ptr);
    return;
  }
  // The result goes to a local first: when realloc fails the old block is still valid, and Ptr
  // must go on owning it. Bytes added by growing are not initialised.
  void* p = std::realloc(Ptr, static_cast<size_t>(Size));
  if (!p) OutOfMemory();
  Ptr = p;
}

void TdwMemory::FreeMemory(void*& Ptr) {
  std::free(Ptr);
  // Clearing the pointer makes a second call harmless, since free accepts nullptr.
  Ptr = nullptr;
}

// ---------------------------------------------------------------------------
// Streams

namespace {

// Units read or written per call: long strings go in pieces so that a count
// from a damaged stream makes memory grow only with the bytes that arrive,
// and no byte count passes the int32 limit of TStream.
constexpr size_t kChunkUnits = size_t{1} << 15;

// The string grows just before each piece is read: 70000 units arrive as 32768, 32768 and 4464. If
// the stream ends early, the exception leaves before the rest is allocated.
std::u16string ReadUnits(TStream& Stream, size_t Count) {
  std::u16string s;
  for (size_t done = 0; done < Count;) {
    size_t chunk = std::min(Count - done, kChunkUnits);
    s.resize(done + chunk);
    Stream.ReadBuffer(s.data() + done, static_cast<int32_t>(chunk * 2));
    done += chunk;
  }
  if constexpr (std::endian::native != std::endian::little) {
    for (char16_t& c : s)
      c = static_cast<char16_t>(dw_codec_detail::SwapBytes(static_cast<uint16_t>(c)));
  }
  return s;
}

void WriteUnits(TStream& Stream, const char16_t* Units, size_t Count) {
  if constexpr (std::endian::native == std::endian::little) {
    for (size_t done = 0; done < Count;) {
      size_t chunk = std::min(Count - done, kChunkUnits);
      Stream.WriteBuffer(Units + done, static_cast<int32_t>(chunk * 2));
      done += chunk;
    }
  } else {
    // The units are converted in a local buffer, 256 at a time, so the caller's text is not
    // changed.
    uint8_t buf[512];
    for (size_t done = 0; done < Count;) {
      size_t chunk = std::min(Count - done, sizeof buf / 2);
      StoreUnits(buf, Units + done, chunk);
      Stream.WriteBuffer(buf, static_cast<int32_t>(chunk * 2));
      done += chunk;
    }
  }
}

void WriteZeroUnits(TStream& Stream, size_t Count) {
  static constexpr uint8_t kZeros[512] = {};
  // Counts bytes, not units: 300 units are 600 bytes, written as 512 and 88.
  for (size_t left = Count * 2; left > 0;) {
    size_t chunk = std::min(left, sizeof kZeros);
    Stream.WriteBuffer(kZeros, static_cast<int32_t>(chunk));
    left -= chunk;
  }
}

// Reading rather than seeking: a seek beyond the end succeeds silently,
// a read tells that the stream ended early.
void SkipUnits(TStream& Stream, size_t Count) {
  uint8_t buf[512];
  for (size_t left = Count * 2; left > 0;) {
    size_t chunk = std::min(left, sizeof buf);
    Stream.ReadBuffer(buf, static_cast<int32_t>(chunk));
    left -= chunk;
  }
}

int32_t ReadInt32(TStream& Stream) {
  uint8_t b[4];
  Stream.ReadBuffer(b, 4);
  return Load<int32_t>(b);
}

}  // namespace

uint16_t dwStreamReadWord(TStream& Stream) {
  uint8_t b[2];
  Stream.ReadBuffer(b, 2);
  return Load<uint16_t>(b);
}

std::u16string dwStreamReadShortStr(TStream& Stream) {
  return ReadUnits(Stream, dwStreamReadWord(Stream));
}

std::u16string dwStreamReadLongStr(TStream& Stream) {
  int32_t n = ReadInt32(Stream);
  if (n <= 0) return {};
  int64_t size = Stream.GetSize();
  int64_t pos = Stream.GetPosition();
  // The product is taken in 64 bits because twice a large count would overflow int32. With 10
  // bytes left, a count of 5 passes and 6 raises. A negative size or position skips the test, and
  // reading in pieces then limits the allocation.
  if (size >= 0 && pos >= 0 && int64_t{n} * 2 > size - pos) throw EReadError(u"Stream read error");
  return ReadUnits(Stream, static_cast<size_t>(n));
}

std::u16string dwStreamReadFixedStr(TStream& Stream, int32_t Width) {
  std::u16string s = dwStreamReadShortStr(Stream);
  // The stored count decides how much text is read; Width only sets the padding. Width 20 with 5
  // units of text skips 15 units, or 30 bytes.
  if (Width > 0 && static_cast<size_t>(Width) > s.size())
    SkipUnits(Stream, static_cast<size_t>(Width) - s.size());
  return s;
}

void dwStreamWriteByte(TStream& Stream, uint8_t Value) {
  Stream.WriteBuffer(&Value, 1);
}

void dwStreamWriteWord(TStream& Stream, int16_t Value) {
  uint8_t b[2];
  Store(b, Value);
  Stream.WriteBuffer(b, 2);
}

void dwStreamWriteInt32(TStream& Stream, int32_t Value) {
  uint8_t b[4];
  Store(b, Value);
  Stream.WriteBuffer(b, 4);
}

void dwStreamWriteShortStr(TStream& Stream, std::u16string_view Value) {
  size_t n = std::min<size_t>(Value.size(), 65535);
  // The cast keeps the bit pattern: 40000 is passed as -25536, and dwStreamReadWord returns 40000
  // again.
  dwStreamWriteWord(Stream, static_cast<int16_t>(n));
  WriteUnits(Stream, Value.data(), n);
}

void dwStreamWriteFixedStr(TStream& Stream, std::u16string_view Value, int32_t Width) {
  // The same cut as in dwStreamWriteShortStr, so the padding is reckoned from the units really
  // written.
  size_t n = std::min<size_t>(Value.size(), 65535);
  dwStreamWriteShortStr(Stream, Value);
  if (Width > 0 && static_cast<size_t>(Width) > n)
    WriteZeroUnits(Stream, static_cast<size_t>(Width) - n);
}

void dwStreamWriteLongStr(TStream& Stream, std::u16string_view Value) {
  size_t n = std::min<size_t>(Value.size(), INT32_MAX);
  dwStreamWriteInt32(Stream, static_cast<int32_t>(n));
  WriteUnits(Stream, Value.data(), n);
}

// ---------------------------------------------------------------------------
// WP strings

namespace {

size_t WPCount(const void* Src) {
  return Src ? Load<uint16_t>(Src) : 0;
}

// A negative MaxLen must be caught before the cast, where it would become a huge limit and cut
// nothing.
size_t Cut(size_t n, int32_t MaxLen) {
  return MaxLen < 0 ? 0 : std::min(n, static_cast<size_t>(MaxLen));
}

// Src must not be null here, so callers ask for the units only after WPCount gave more than 0. The
// result may be unaligned for char16_t and is therefore a byte pointer.
const uint8_t* WPUnits(const void* Src) {
  return static_cast<const uint8_t*>(Src) + 2;
}

// Writes a WP string of n units taken from the WP string Src.
void CopyWP(void* Dest, const void* Src, size_t n) {
  auto* d = static_cast<uint8_t*>(Dest);
  Store(d, static_cast<uint16_t>(n));
  // With memmove, Dest may be Src itself, so a string can be shortened in place.
  if (n) std::memmove(d + 2, WPUnits(Src), n * 2);
}

}  // namespace

// Dest needs 2 + 2n bytes for the n units kept. Text must not overlap them, as the units may be
// copied with memcpy.
void* TdbStrToWPStr(void* Dest, std::u16string_view Text, int32_t MaxLen) {
  size_t n = std::min<size_t>(Cut(Text.size(), MaxLen), 65535);
  auto* d = static_cast<uint8_t*>(Dest);
  Store(d, static_cast<uint16_t>(n));
  StoreUnits(d + 2, Text.data(), n);
  return Dest;
}

std::u16string TdbWPStrToStr(const void* Src) {
  size_t n = WPCount(Src);
  if (n == 0) return {};
  return dw_codec_detail::UnitsToString(WPUnits(Src), n);
}

void TdbWPStrToPWideChar(char16_t* Dest, const void* Src, int32_t MaxLen) {
  size_t n = Cut(WPCount(Src), MaxLen);
  if (n) LoadUnits(Dest, WPUnits(Src), n);
  // Written even when Src is null or MaxLen is negative, so Dest needs room for at least one unit.
  Dest[n] = 0;
}

void TdbCopyWPStr(void* Dest, const void* Src) {
  CopyWP(Dest, Src, WPCount(Src));
}

void TdbWPStrLCopy(void* Dest, const void* Src, int32_t MaxLen) {
  CopyWP(Dest, Src, Cut(WPCount(Src), MaxLen));
}

int32_t TdbWPStrLength(const void* Src) {
  return static_cast<int32_t>(WPCount(Src));
}

}  // namespace tdb
