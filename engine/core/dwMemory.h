// The engine's byte codec. Every stored structure (table headers, schema
// definitions, records, index pages, lock-file slots) is read and written
// through these routines; the unit that owns a format says which form sits at
// which offset.
//
// Forms in a buffer. Numbers are little-endian and may sit at any offset.
//   Int8, UInt8   1 byte
//   Int16         2 bytes, signed
//   Int32         4 bytes, signed
//   Int64         8 bytes, signed
//   Double        8 bytes, IEEE 754 binary64
//   Real48        6 bytes, the legacy 48-bit real: byte 0 the exponent biased
//                 by 129 (0 means the value 0); bytes 1..4 the low 32 bits of
//                 the mantissa below its hidden leading 1, low byte first;
//                 byte 5 bit 7 the sign, bits 0..6 the top 7 mantissa bits
//   GUID          16 bytes: 32-bit field, two 16-bit fields, 8 bytes
//   BP ANSI       1 length byte n, then n ANSI bytes
//   WP ANSI       16-bit length n, then n ANSI bytes
//   WP wide       16-bit count n, then n UTF-16 units (2n bytes)
//   ZT ANSI       ANSI bytes up to and including a zero byte
//   ZT wide       UTF-16 units up to and including a zero unit
// 16-bit lengths and counts are unsigned (0..65535).
//
// Forms on a stream:
//   word               2 bytes, unsigned
//   short wide string  16-bit count n, then n UTF-16 units
//   long wide string   32-bit signed count n, then n UTF-16 units (nothing
//                      follows when n <= 0)
//   fixed wide field   16-bit count n, n UTF-16 units, then w - n zero units:
//   of width w         2 + 2w bytes whenever n <= w
//
// Reading comes in two forms. The plain forms check nothing: the caller
// guarantees that the bytes lie inside its buffer (data it validated or wrote
// itself). The ...Checked forms take the whole buffer and raise the caller's
// damage error when an offset, a length or a missing terminator would lead
// outside it; they never touch a byte outside the buffer.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwStreams.h"
#include "engine/core/dwUtils.h"

namespace tdb {

// A legacy 48-bit real in its stored form.
struct TdwReal48 {
  uint8_t Bytes[6] = {};
};

// What a checked read raises when the bytes it is given are damaged:
// ETdbEngine(Code, {Arg}). A table file passes {kTdbeFileReadError, its file
// name}, an index {kTdbeIndexCorrupt, the index name}.
struct TdwDamage {
  TdbErrorCode Code = kTdbeFileReadError;
  std::u16string_view Arg;  // the message's argument, usually a file or index name

  [[noreturn, gnu::cold]] void Raise() const;
};

namespace dw_codec_detail {

template <typename T>
using Bits = std::make_unsigned_t<T>;

template <typename U>
constexpr U SwapBytes(U v) {
  U r = 0;
  for (size_t i = 0; i < sizeof(U); ++i) {
    r = static_cast<U>((r << 8) | (v & 0xFF));
    v = static_cast<U>(v >> 8);
  }
  return r;
}

// Integer T (any width) from little-endian bytes at any address.
template <typename T>
inline T Load(const void* p) {
  Bits<T> v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native != std::endian::little && sizeof(T) > 1) v = SwapBytes(v);
  return static_cast<T>(v);
}

template <typename T>
inline void Store(void* p, T value) {
  Bits<T> v = static_cast<Bits<T>>(value);
  if constexpr (std::endian::native != std::endian::little && sizeof(T) > 1) v = SwapBytes(v);
  std::memcpy(p, &v, sizeof v);
}

inline const uint8_t* At(const void* Ptr, int32_t Offset) {
  return static_cast<const uint8_t*>(Ptr) + Offset;
}
inline uint8_t* At(void* Ptr, int32_t Offset) {
  return static_cast<uint8_t*>(Ptr) + Offset;
}

// UTF-16 units from little-endian bytes; Dst has room for Count units.
inline void LoadUnits(char16_t* Dst, const uint8_t* Src, size_t Count) {
  if constexpr (std::endian::native == std::endian::little) {
    if (Count) std::memcpy(Dst, Src, Count * 2);
  } else {
    for (size_t i = 0; i < Count; ++i)
      Dst[i] = static_cast<char16_t>(Load<uint16_t>(Src + 2 * i));
  }
}

inline void StoreUnits(uint8_t* Dst, const char16_t* Src, size_t Count) {
  if constexpr (std::endian::native == std::endian::little) {
    if (Count) std::memcpy(Dst, Src, Count * 2);
  } else {
    for (size_t i = 0; i < Count; ++i)
      Store<uint16_t>(Dst + 2 * i, static_cast<uint16_t>(Src[i]));
  }
}

// Text bytes are copied out of line on purpose: inlined, the compiler knows
// that a length taken from or cut to one or two bytes is small and copies it
// with "rep movs", several times slower than a call to memcpy.
void CopyBytes(void* Dst, const void* Src, size_t Count);
std::string BytesToString(const uint8_t* Src, size_t Count);
// Src may be unaligned for char16_t; the units are copied as bytes.
std::u16string UnitsToString(const uint8_t* Src, size_t Count);

// Units before the first zero unit at Src (the caller knows there is one).
inline size_t ZeroUnitIndex(const uint8_t* Src) {
  size_t n = 0;
  while (Load<uint16_t>(Src + 2 * n) != 0)
    ++n;
  return n;
}

// Raises unless Count bytes from Offset lie inside a buffer of BufSize bytes.
// A negative Offset turns into a huge unsigned one and fails the first test.
inline void CheckRange(size_t BufSize, int64_t Offset, uint64_t Count, const TdwDamage& Damage) {
  const uint64_t offset = static_cast<uint64_t>(Offset);
  if (offset > BufSize || BufSize - offset < Count) [[unlikely]]
    Damage.Raise();
}

inline double Real48ToDouble(const uint8_t* p) {
  const uint8_t exponent = p[0];
  if (exponent == 0) return 0.0;
  // 39 mantissa bits below the hidden one; binary64 holds 52 of them, so the
  // conversion is exact and its exponent (-128..126) always fits.
  uint64_t mantissa = (uint64_t{p[5] & 0x7Fu} << 32) | Load<uint32_t>(p + 1);
  uint64_t sign = uint64_t{p[5] & 0x80u} << 56;
  uint64_t biased = uint64_t{exponent} - 129 + 1023;
  return std::bit_cast<double>(sign | (biased << 52) | (mantissa << 13));
}

}  // namespace dw_codec_detail

// The codec: class operations only. Ptr is the start of a buffer, Offset a
// byte offset into it.
class TdwMemory {
 public:
  TdwMemory() = delete;

  // ---- The engine's allocator. Its blocks are std::malloc blocks:
  // std::free and std::realloc accept them (TdwMemoryStream relies on it).

  // Size bytes, zero-filled when Init; nullptr for Size 0. Raises
  // EOutOfMemory when the memory cannot be had or Size is negative.
  static void* AllocMemory(int32_t Size, bool Init);
  // Resizes Ptr (nullptr allowed) to Size bytes, keeping its contents; Size 0
  // frees it and leaves nullptr. On failure raises EOutOfMemory and leaves Ptr
  // as it was.
  static void ReallocMemory(void*& Ptr, int32_t Size);
  // Frees Ptr (nullptr allowed) and clears it.
  static void FreeMemory(void*& Ptr);

  // Copies Size bytes; the ranges may overlap.
  static void Copy(const void* SrcPtr, int32_t SrcOffset, void* DstPtr, int32_t DstOffset,
                   int32_t Size) {
    if (Size > 0)
      std::memmove(dw_codec_detail::At(DstPtr, DstOffset), dw_codec_detail::At(SrcPtr, SrcOffset),
                   Size);
  }
  // Copies Size bytes from Source[SrcOffset] to DstPtr.
  // Requires: SrcOffset + Size <= Source.size().
  static void Copy(std::span<const uint8_t> Source, int32_t SrcOffset, void* DstPtr, int32_t Size) {
    assert(SrcOffset >= 0 && Size <= static_cast<int64_t>(Source.size()) - SrcOffset);
    if (Size > 0) std::memmove(DstPtr, Source.data() + SrcOffset, Size);
  }
  static void Fill(void* Ptr, int32_t Offset, int32_t Size, uint8_t Value) {
    if (Size > 0) std::memset(dw_codec_detail::At(Ptr, Offset), Value, Size);
  }

  // ---- Numbers, unchecked.

  static int8_t ReadInt8(const void* Ptr, int32_t Offset) {
    return dw_codec_detail::Load<int8_t>(dw_codec_detail::At(Ptr, Offset));
  }
  static uint8_t ReadUInt8(const void* Ptr, int32_t Offset) {
    return dw_codec_detail::Load<uint8_t>(dw_codec_detail::At(Ptr, Offset));
  }
  static int16_t ReadInt16(const void* Ptr, int32_t Offset) {
    return dw_codec_detail::Load<int16_t>(dw_codec_detail::At(Ptr, Offset));
  }
  static int32_t ReadInt32(const void* Ptr, int32_t Offset) {
    return dw_codec_detail::Load<int32_t>(dw_codec_detail::At(Ptr, Offset));
  }
  static int64_t ReadInt64(const void* Ptr, int32_t Offset) {
    return dw_codec_detail::Load<int64_t>(dw_codec_detail::At(Ptr, Offset));
  }
  static double ReadDouble(const void* Ptr, int32_t Offset) {
    return std::bit_cast<double>(dw_codec_detail::Load<uint64_t>(dw_codec_detail::At(Ptr, Offset)));
  }
  // The 48-bit real at Ptr + Offset as a double (exact).
  static double ReadReal48(const void* Ptr, int32_t Offset) {
    return dw_codec_detail::Real48ToDouble(dw_codec_detail::At(Ptr, Offset));
  }
  static TGUID ReadGuid(const void* Ptr, int32_t Offset) {
    const uint8_t* p = dw_codec_detail::At(Ptr, Offset);
    TGUID g;
    g.D1 = dw_codec_detail::Load<uint32_t>(p);
    g.D2 = dw_codec_detail::Load<uint16_t>(p + 4);
    g.D3 = dw_codec_detail::Load<uint16_t>(p + 6);
    std::memcpy(g.D4, p + 8, 8);
    return g;
  }

  static void WriteInt8(void* Ptr, int32_t Offset, int8_t Value) {
    dw_codec_detail::Store(dw_codec_detail::At(Ptr, Offset), Value);
  }
  static void WriteUInt8(void* Ptr, int32_t Offset, uint8_t Value) {
    dw_codec_detail::Store(dw_codec_detail::At(Ptr, Offset), Value);
  }
  static void WriteInt16(void* Ptr, int32_t Offset, int16_t Value) {
    dw_codec_detail::Store(dw_codec_detail::At(Ptr, Offset), Value);
  }
  static void WriteInt32(void* Ptr, int32_t Offset, int32_t Value) {
    dw_codec_detail::Store(dw_codec_detail::At(Ptr, Offset), Value);
  }
  static void WriteInt64(void* Ptr, int32_t Offset, int64_t Value) {
    dw_codec_detail::Store(dw_codec_detail::At(Ptr, Offset), Value);
  }
  static void WriteDouble(void* Ptr, int32_t Offset, double Value) {
    dw_codec_detail::Store(dw_codec_detail::At(Ptr, Offset), std::bit_cast<uint64_t>(Value));
  }
  // Stores a value already in the 6-byte form.
  static void WriteReal48(void* Ptr, int32_t Offset, const TdwReal48& Value) {
    std::memcpy(dw_codec_detail::At(Ptr, Offset), Value.Bytes, 6);
  }
  static void WriteGuid(void* Ptr, int32_t Offset, const TGUID& Value) {
    uint8_t* p = dw_codec_detail::At(Ptr, Offset);
    dw_codec_detail::Store(p, Value.D1);
    dw_codec_detail::Store(p + 4, Value.D2);
    dw_codec_detail::Store(p + 6, Value.D3);
    std::memcpy(p + 8, Value.D4, 8);
  }

  // ---- Strings, unchecked.

  static std::string ReadBPAnsiString(const void* Ptr, int32_t Offset) {
    const uint8_t* p = dw_codec_detail::At(Ptr, Offset);
    return dw_codec_detail::BytesToString(p + 1, p[0]);
  }
  static std::string ReadWPAnsiString(const void* Ptr, int32_t Offset) {
    const uint8_t* p = dw_codec_detail::At(Ptr, Offset);
    return dw_codec_detail::BytesToString(p + 2, dw_codec_detail::Load<uint16_t>(p));
  }
  static std::u16string ReadWPWideString(const void* Ptr, int32_t Offset) {
    const uint8_t* p = dw_codec_detail::At(Ptr, Offset);
    return dw_codec_detail::UnitsToString(p + 2, dw_codec_detail::Load<uint16_t>(p));
  }
  static std::string ReadZTAnsiString(const void* Ptr, int32_t Offset) {
    return std::string(reinterpret_cast<const char*>(dw_codec_detail::At(Ptr, Offset)));
  }
  static std::u16string ReadZTWideString(const void* Ptr, int32_t Offset) {
    const uint8_t* p = dw_codec_detail::At(Ptr, Offset);
    return dw_codec_detail::UnitsToString(p, dw_codec_detail::ZeroUnitIndex(p));
  }

  // Writers cut Value to a stored length (n = Value's length):
  //   BP ANSI   min(n, MaxLen), a negative MaxLen meaning 255; never above 255
  //   WP ANSI   min(n, MaxLen), a negative MaxLen meaning 65535; never above 65535
  //   WP wide   MaxLen when 0 <= MaxLen < n, else n; never above 65535
  //   ZT        min(n, MaxLen) units (none for a negative MaxLen), then the
  //             terminator: the target needs MaxLen + 1 units
  // The form's limit holds whatever MaxLen says, so the prefix always
  // matches the bytes that follow it.
  static void WriteBPAnsiString(void* Ptr, int32_t Offset, std::string_view Value, int32_t MaxLen) {
    size_t n = CutLength(Value.size(), MaxLen < 0 ? 255 : MaxLen, 255);
    uint8_t* p = dw_codec_detail::At(Ptr, Offset);
    p[0] = static_cast<uint8_t>(n);
    dw_codec_detail::CopyBytes(p + 1, Value.data(), n);
  }
  static void WriteWPAnsiString(void* Ptr, int32_t Offset, std::string_view Value, int32_t MaxLen) {
    size_t n = CutLength(Value.size(), MaxLen < 0 ? 65535 : MaxLen, 65535);
    uint8_t* p = dw_codec_detail::At(Ptr, Offset);
    dw_codec_detail::Store(p, static_cast<uint16_t>(n));
    dw_codec_detail::CopyBytes(p + 2, Value.data(), n);
  }
  static void WriteWPWideString(void* Ptr, int32_t Offset, std::u16string_view Value,
                                int32_t MaxLen) {
    size_t n = CutLength(Value.size(), MaxLen < 0 ? 65535 : MaxLen, 65535);
    uint8_t* p = dw_codec_detail::At(Ptr, Offset);
    dw_codec_detail::Store(p, static_cast<uint16_t>(n));
    dw_codec_detail::StoreUnits(p + 2, Value.data(), n);
  }
  static void WriteZTAnsiString(void* Ptr, int32_t Offset, std::string_view Value, int32_t MaxLen) {
    size_t n = CutLength(Value.size(), MaxLen, SIZE_MAX);
    uint8_t* p = dw_codec_detail::At(Ptr, Offset);
    dw_codec_detail::CopyBytes(p, Value.data(), n);
    p[n] = 0;
  }
  static void WriteZTWideString(void* Ptr, int32_t Offset, std::u16string_view Value,
                                int32_t MaxLen) {
    size_t n = CutLength(Value.size(), MaxLen, SIZE_MAX);
    uint8_t* p = dw_codec_detail::At(Ptr, Offset);
    dw_codec_detail::StoreUnits(p, Value.data(), n);
    dw_codec_detail::Store<uint16_t>(p + 2 * n, 0);
  }

  // ---- Checked reads. Buffer is the whole buffer (record, page, header);
  // Offset may be anything a damaged file yields, negative included. An
  // offset, length or count that leads outside Buffer, or a ZT string
  // without its terminator inside Buffer, raises Damage.

  static int8_t ReadInt8Checked(std::span<const uint8_t> Buffer, int64_t Offset,
                                const TdwDamage& Damage = {}) {
    return ReadNumberChecked<int8_t>(Buffer, Offset, Damage);
  }
  static uint8_t ReadUInt8Checked(std::span<const uint8_t> Buffer, int64_t Offset,
                                  const TdwDamage& Damage = {}) {
    return ReadNumberChecked<uint8_t>(Buffer, Offset, Damage);
  }
  static int16_t ReadInt16Checked(std::span<const uint8_t> Buffer, int64_t Offset,
                                  const TdwDamage& Damage = {}) {
    return ReadNumberChecked<int16_t>(Buffer, Offset, Damage);
  }
  static int32_t ReadInt32Checked(std::span<const uint8_t> Buffer, int64_t Offset,
                                  const TdwDamage& Damage = {}) {
    return ReadNumberChecked<int32_t>(Buffer, Offset, Damage);
  }
  static int64_t ReadInt64Checked(std::span<const uint8_t> Buffer, int64_t Offset,
                                  const TdwDamage& Damage = {}) {
    return ReadNumberChecked<int64_t>(Buffer, Offset, Damage);
  }
  static double ReadDoubleChecked(std::span<const uint8_t> Buffer, int64_t Offset,
                                  const TdwDamage& Damage = {}) {
    return std::bit_cast<double>(ReadNumberChecked<uint64_t>(Buffer, Offset, Damage));
  }
  static double ReadReal48Checked(std::span<const uint8_t> Buffer, int64_t Offset,
                                  const TdwDamage& Damage = {}) {
    dw_codec_detail::CheckRange(Buffer.size(), Offset, 6, Damage);
    return dw_codec_detail::Real48ToDouble(Buffer.data() + Offset);
  }
  static TGUID ReadGuidChecked(std::span<const uint8_t> Buffer, int64_t Offset,
                               const TdwDamage& Damage = {}) {
    dw_codec_detail::CheckRange(Buffer.size(), Offset, 16, Damage);
    return ReadGuid(Buffer.data() + Offset, 0);
  }

  static std::string ReadBPAnsiStringChecked(std::span<const uint8_t> Buffer, int64_t Offset,
                                             const TdwDamage& Damage = {}) {
    dw_codec_detail::CheckRange(Buffer.size(), Offset, 1, Damage);
    const uint8_t* p = Buffer.data() + Offset;
    dw_codec_detail::CheckRange(Buffer.size(), Offset + 1, p[0], Damage);
    return dw_codec_detail::BytesToString(p + 1, p[0]);
  }
  static std::string ReadWPAnsiStringChecked(std::span<const uint8_t> Buffer, int64_t Offset,
                                             const TdwDamage& Damage = {}) {
    dw_codec_detail::CheckRange(Buffer.size(), Offset, 2, Damage);
    const uint8_t* p = Buffer.data() + Offset;
    uint16_t n = dw_codec_detail::Load<uint16_t>(p);
    dw_codec_detail::CheckRange(Buffer.size(), Offset + 2, n, Damage);
    return dw_codec_detail::BytesToString(p + 2, n);
  }
  static std::u16string ReadWPWideStringChecked(std::span<const uint8_t> Buffer, int64_t Offset,
                                                const TdwDamage& Damage = {}) {
    dw_codec_detail::CheckRange(Buffer.size(), Offset, 2, Damage);
    const uint8_t* p = Buffer.data() + Offset;
    uint16_t n = dw_codec_detail::Load<uint16_t>(p);
    dw_codec_detail::CheckRange(Buffer.size(), Offset + 2, uint64_t{n} * 2, Damage);
    return dw_codec_detail::UnitsToString(p + 2, n);
  }
  static std::string ReadZTAnsiStringChecked(std::span<const uint8_t> Buffer, int64_t Offset,
                                             const TdwDamage& Damage = {}) {
    dw_codec_detail::CheckRange(Buffer.size(), Offset, 0, Damage);
    const uint8_t* p = Buffer.data() + Offset;
    const size_t room = Buffer.size() - static_cast<size_t>(Offset);
    const void* zero = room ? std::memchr(p, 0, room) : nullptr;
    if (!zero) Damage.Raise();
    return dw_codec_detail::BytesToString(p, static_cast<const uint8_t*>(zero) - p);
  }
  static std::u16string ReadZTWideStringChecked(std::span<const uint8_t> Buffer, int64_t Offset,
                                                const TdwDamage& Damage = {}) {
    dw_codec_detail::CheckRange(Buffer.size(), Offset, 0, Damage);
    const uint8_t* p = Buffer.data() + Offset;
    const size_t units = (Buffer.size() - static_cast<size_t>(Offset)) / 2;
    for (size_t n = 0; n < units; ++n)
      if (dw_codec_detail::Load<uint16_t>(p + 2 * n) == 0)
        return dw_codec_detail::UnitsToString(p, n);
    Damage.Raise();
  }

 private:
  // min(n, MaxLen, Limit), 0 for a negative MaxLen.
  static size_t CutLength(size_t n, int32_t MaxLen, size_t Limit) {
    size_t max = MaxLen < 0 ? 0 : static_cast<size_t>(MaxLen);
    return std::min({n, max, Limit});
  }

  template <typename T>
  static T ReadNumberChecked(std::span<const uint8_t> Buffer, int64_t Offset,
                             const TdwDamage& Damage) {
    dw_codec_detail::CheckRange(Buffer.size(), Offset, sizeof(T), Damage);
    return dw_codec_detail::Load<T>(Buffer.data() + Offset);
  }
};

// ---- Stream routines. Every routine reads or writes exactly its form: a
// stream that ends early raises EReadError, one that takes fewer bytes
// EWriteError.

uint16_t dwStreamReadWord(TStream& Stream);
std::u16string dwStreamReadShortStr(TStream& Stream);
// A count of 0 or less gives an empty text. A count larger than what is left
// of the stream raises EReadError before anything is allocated for it.
std::u16string dwStreamReadLongStr(TStream& Stream);
// Reads a short wide string, then skips the Width - n padding units when
// Width > n; leaves the stream at the end of the field.
std::u16string dwStreamReadFixedStr(TStream& Stream, int32_t Width);

void dwStreamWriteByte(TStream& Stream, uint8_t Value);
void dwStreamWriteWord(TStream& Stream, int16_t Value);
void dwStreamWriteInt32(TStream& Stream, int32_t Value);
// Value is cut to 65535 units so that the count matches the units written.
void dwStreamWriteShortStr(TStream& Stream, std::u16string_view Value);
// A short wide string, then Width - n zero units when Width > n. A text
// longer than Width is written whole without padding (callers keep texts
// within the width).
void dwStreamWriteFixedStr(TStream& Stream, std::u16string_view Value, int32_t Width);
void dwStreamWriteLongStr(TStream& Stream, std::u16string_view Value);

// ---- WP strings in memory (record buffers, the procedural interface): a
// 16-bit count n followed by n UTF-16 units, no terminator.

// Stores Text cut to min(MaxLen, 65535) units (none for a negative MaxLen);
// returns Dest.
void* TdbStrToWPStr(void* Dest, std::u16string_view Text, int32_t MaxLen);
// The text; empty for nullptr or count 0.
std::u16string TdbWPStrToStr(const void* Src);
// Copies min(MaxLen, n) units and a zero unit (Dest needs MaxLen + 1 units).
// A nullptr Src counts as empty.
void TdbWPStrToPWideChar(char16_t* Dest, const void* Src, int32_t MaxLen);
// Copies the count and the units (2 + 2n bytes). A nullptr Src counts as
// empty.
void TdbCopyWPStr(void* Dest, const void* Src);
// As TdbCopyWPStr with the count cut to MaxLen.
void TdbWPStrLCopy(void* Dest, const void* Src, int32_t MaxLen);
// The count n; 0 for nullptr.
int32_t TdbWPStrLength(const void* Src);

}  // namespace tdb
