// Values of one message of the database server protocol, written to and
// read from a memory stream at its current position, which then moves past
// the value.
//
// Encodings (little-endian):
//   bool        1 byte; any non-zero byte reads as true
//   byte        1 byte
//   int16/word  2 bytes, signed/unsigned
//   int32       4 bytes, signed
//   int64       8 bytes, signed
//   data        raw bytes, their count known to both sides
//   ld          signed 32-bit length n, then n raw bytes
//   lw          signed 32-bit character count n, then n UTF-16 units
//   la          signed 32-bit byte count n, then n bytes
//   zw          UTF-16 units and a zero unit
//   za          bytes and a zero byte
// No count is followed by a terminator; a count of 0 or less is followed by
// nothing and reads as an empty value.
//
// Every read is bounded by the stream's size (the message): a value, a
// counted block or a zero-terminated string that reaches past it raises
// ETdbFormatter "Formatter found end of stream" and moves nothing. Reads
// into a caller's buffer never write past that buffer, and a counted block
// read only in part is still skipped whole, so the values after it are read
// from their own place.
//
// The formatter does not own its stream; it takes no locks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwUtils.h"

namespace tdb {

class ETdbFormatter : public Exception {
 public:
  ETdbFormatter() : Exception(u"Formatter found end of stream") {}
};

class TTdbFormatter {
 public:
  explicit TTdbFormatter(TdwMemoryStream& Stream) : FStream(Stream) {}

  void WriteBool(bool Value) { WriteByte(Value ? 1 : 0); }
  void WriteByte(uint8_t Value);
  void WriteInt16(int16_t Value);
  void WriteWord(uint16_t Value);
  void WriteInt32(int32_t Value);
  void WriteInt64(int64_t Value);
  void WriteData(const void* Value, int32_t Size);
  void WriteLPData(const void* Value, int32_t Len);
  void WriteLPWideString(std::u16string_view Value);
  void WriteLPAnsiString(std::string_view Value);
  void WriteZTWideString(std::u16string_view Value);
  void WritePAnsiChar(std::string_view Value);

  bool ReadBool() { return ReadByte() != 0; }
  uint8_t ReadByte();
  int16_t ReadInt16();
  uint16_t ReadWord();
  int32_t ReadInt32();
  int64_t ReadInt64();
  // Size bytes into Value (at most Value.size() stored); 0 for Size 0 or
  // less, else Size.
  int32_t ReadData(std::span<uint8_t> Value, int32_t Size);
  // An ld block: min(n, MaxLen, Value.size()) bytes into Value, which is
  // the answer (0 for a negative n).
  int32_t ReadLPData(std::span<uint8_t> Value, int32_t MaxLen);
  // An lw block: min(n, MaxLen) characters into Value and a zero unit after
  // them (kept inside Value); answers the characters stored.
  int32_t ReadLPWideString(std::span<char16_t> Value, int32_t MaxLen);
  // An la block, as ReadLPWideString with bytes.
  int32_t ReadLPAnsiString(std::span<char> Value, int32_t MaxLen);
  // A zw string: at most MaxLen of its characters into Value, zero-ended.
  void ReadZTWideString(std::span<char16_t> Value, int32_t MaxLen);
  // The zw and za strings at the position, moving past their terminators.
  std::u16string GetPWideChar();
  std::string_view GetPAnsiChar();
  // An lw and an la block whole (empty for n of 0 or less).
  std::u16string ReadWideString();
  std::string ReadAnsiString();

  // The bytes from the position to the end of the message.
  std::span<const uint8_t> Rest() const;
  // Moves the position by Size bytes, within the message.
  void Skip(int32_t Size);

 private:
  // The next Count bytes of the message, the position moved past them.
  const uint8_t* Take(int64_t Count);
  struct TBlock {
    int32_t Count;        // as written, negative included
    const uint8_t* Data;  // max(Count, 0) units
  };
  // A counted block whose units are UnitSize bytes, taken whole.
  TBlock TakeBlock(int32_t UnitSize);

  TdwMemoryStream& FStream;
};

}  // namespace tdb
