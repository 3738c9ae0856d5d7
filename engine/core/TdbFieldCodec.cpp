/*
 * Column values move between typed C++ variables and their slots in a record buffer, one value per
 * call. Most readers and writers go through ReadValue or WriteValue, which check the slot against
 * the buffer, split it into indicator and value bytes with FrameOf, and leave the caller to decode
 * or encode the value bytes alone. Char, Link and time-of-day slots have their own paths, because
 * their indicator or their accepted sizes follow other rules. No state is kept between calls
 * except the OEM code page, looked up once. A layout that cannot hold its value raises before
 * anything in the buffer is changed.
 */
#include "engine/core/TdbFieldCodec.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUtils.h"
#include "platform/locale/CodePages.h"

namespace tdb {

namespace {

// Column layout that does not fit the record or its own form: the layout
// comes from the table header.

[[noreturn, gnu::cold]] void RaiseBadSlot() {
  // Being noreturn, it lets the size checks stand as plain guards: the code after a guard can rely
  // on the checked size.
  TdbRaise(kTdbeBadTableHeader);
}

// Splits a slot into indicator and value bytes by size and level alone, never looking at the
// column type. Size 5 with an indicator gives {1, 0, 4} at level 6 and {0, 4, 4} at level 3;
// without one it is {0, -1, 5}. Size 1 with an indicator is accepted and leaves N = 0, so callers
// that need value bytes must test N. Char slots must not use this at level 6, since their
// indicator stays last.
inline TTdbSlotFrame FrameOf(int32_t Size, bool HasNullByte, int16_t Level) {
  if (!HasNullByte) return {0, -1, Size};
  if (Size < 1) [[unlikely]]
    RaiseBadSlot();
  if (TdbNullByteFirst(Level)) return {1, 0, Size - 1};
  return {0, Size - 1, Size - 1};
}

// The slot start; raises unless the slot lies inside the buffer.
template <typename Byte>
inline Byte* SlotAt(std::span<Byte> Buffer, int32_t Offset, int32_t Size) {
  // Negative values are refused first, because the cast would turn them into huge unsigned
  // numbers. The sum is taken in 64 bits, so Offset 2147483647 with Size 4 cannot wrap round to
  // something that fits. An empty slot exactly at the buffer's end passes, and its pointer must
  // then not be read.
  if (Offset < 0 || Size < 0 ||
      static_cast<uint64_t>(Offset) + static_cast<uint64_t>(Size) > Buffer.size()) [[unlikely]]
    RaiseBadSlot();
  return Buffer.data() + Offset;
}

// The frame every reader and writer shares. A slot that must hold Width
// value bytes: their address and count N, or nullptr when the indicator
// says null.
inline const uint8_t* ReadValue(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                                bool HasNullByte, int16_t Level, int32_t Width, int32_t& N) {
  // The bounds check comes before the indicator is read, since the indicator is itself a byte of
  // the slot.
  const uint8_t* slot = SlotAt(Buffer, Offset, Size);
  const TTdbSlotFrame f = FrameOf(Size, HasNullByte, Level);
  // Tested before the indicator, so a slot too small for its type raises even when it is marked
  // null. More bytes than Width are accepted; N tells the caller how many there are.
  if (f.N < Width) [[unlikely]]
    RaiseBadSlot();
  N = f.N;
  // Any nonzero indicator counts as a value, though the writers here store only 1. N is already
  // set at this point, also for null.
  if (f.IndOff >= 0 && slot[f.IndOff] == 0) return nullptr;
  return slot + f.ValueOff;
}

// Sets the indicator and returns where the N value bytes go (at least Width).
inline uint8_t* WriteValue(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size,
                           bool HasNullByte, int16_t Level, int32_t Width, bool IsNull,
                           int32_t& N) {
  uint8_t* slot = SlotAt(Buffer, Offset, Size);
  const TTdbSlotFrame f = FrameOf(Size, HasNullByte, Level);
  // Both checks come before the first store, so a raise leaves the record as it was.
  if (f.N < Width) [[unlikely]]
    RaiseBadSlot();
  N = f.N;
  // Without an indicator IsNull leaves no trace here. The caller has to express the null in the
  // value bytes, if the type allows it at all.
  if (f.IndOff >= 0) slot[f.IndOff] = IsNull ? 0 : 1;
  return slot + f.ValueOff;
}

// ---- Numbers and GUIDs: sizeof(T) little-endian bytes.

template <typename T>
inline T LoadNumber(const uint8_t* P) {
  // Double and GUID have their own routines; the integer types share the generic loader. The type
  // is chosen at compile time, and T also fixes how many bytes are read.
  if constexpr (std::is_same_v<T, double>)
    return TdwMemory::ReadDouble(P, 0);
  else if constexpr (std::is_same_v<T, TGUID>)
    return TdwMemory::ReadGuid(P, 0);
  else
    return dw_codec_detail::Load<T>(P);
}

// Mirror of LoadNumber: both must choose the same branch for a type, or values would not read back
// as written.
template <typename T>
inline void StoreNumber(uint8_t* P, const T& Value) {
  if constexpr (std::is_same_v<T, double>)
    TdwMemory::WriteDouble(P, 0, Value);
  else if constexpr (std::is_same_v<T, TGUID>)
    TdwMemory::WriteGuid(P, 0, Value);
  else
    dw_codec_detail::Store<T>(P, Value);
}

// The value, or T{} and false when null.
template <typename T>
inline bool ReadNumber(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                       bool HasNullByte, int16_t Level, T& Value) {
  // sizeof(T) is the least number of value bytes accepted. In a wider slot the number is taken
  // from the first bytes and the rest is ignored; n is not needed afterwards.
  int32_t n;
  const uint8_t* v = ReadValue(Buffer, Offset, Size, HasNullByte, Level, sizeof(T), n);
  Value = v ? LoadNumber<T>(v) : T{};
  return v != nullptr;
}

// Stores Value even when IsNull is set, so a column without an indicator shows null only if the
// caller passes zero and the type reads zero as null. Value bytes beyond sizeof(T) keep their old
// content.
template <typename T>
inline void WriteNumber(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                        int16_t Level, const T& Value, bool IsNull) {
  int32_t n;
  StoreNumber(WriteValue(Buffer, Offset, Size, HasNullByte, Level, sizeof(T), IsNull, n), Value);
}

// ---- Characters of Char slots.

const tvl::locale::SingleByteCodePage& OemCodePage() {
  // The lookup runs on the first call only; every later call returns the same page.
  static const tvl::locale::SingleByteCodePage* page = tvl::locale::SingleByteCodePageOf(850);
  return *page;
}

// Asked for anew at each call, so loops over text take the reference once before they start.
const tvl::locale::SingleByteCodePage& AnsiCodePage() {
  return tvl::locale::SystemAnsiCodePage();
}

// Only level 1 exactly is OEM. This choice concerns Char slots; String slots use the ANSI page at
// every level.
inline bool IsOemLevel(int16_t Level) {
  return Level == 1;
}

// Must use the same page choice as WideToSlotChar, or a character would change between writing and
// reading.
char16_t SlotCharToWide(uint8_t C, int16_t Level) {
  return IsOemLevel(Level) ? OemCodePage().ToUnicode(C) : AnsiCodePage().ToUnicode(C);
}

// One character gives exactly one byte, whatever the page. A character outside the page is
// replaced, so the conversion can lose information.
uint8_t WideToSlotChar(char16_t C, int16_t Level) {
  return IsOemLevel(Level) ? OemCodePage().FromUnicode(C) : AnsiCodePage().FromUnicode(C);
}

// ---- String slots.

// Converts UTF-16 into Dest through the system ANSI code page, one byte per
// character (a surrogate pair is one character), at most MaxLen bytes;
// returns the bytes written.
int32_t WideToAnsi(std::u16string_view Src, uint8_t* Dest, int32_t MaxLen) {
  const auto& cp = AnsiCodePage();
  int32_t n = 0;
  // Stops at whichever ends first, the text or the room. MaxLen 0 writes nothing, so Dest may then
  // point just past the slot.
  for (size_t i = 0; i < Src.size() && n < MaxLen; ++i) {
    const char16_t c = Src[i];
    // A high surrogate counts as a pair only with a low one right behind it; the length test keeps
    // the look-ahead inside Src. A lone surrogate goes to the code page like any other unit.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < Src.size() && Src[i + 1] >= 0xDC00 &&
        Src[i + 1] < 0xE000) {
      // Skips the second half of the pair, so "A", a pair and "B" become the three bytes "A?B",
      // not four.
      ++i;
      Dest[n++] = '?';
    } else {
      Dest[n++] = cp.FromUnicode(c);
    }
  }
  // Can be less than Src.size() even when nothing was cut, so the stored length must come from
  // this result.
  return n;
}

// Room for characters in an ANSI string value area of N bytes, and where
// they start.
inline int32_t AnsiRoom(int32_t N) {
  // A one-byte area has no length prefix and holds one character; an empty or negative area holds
  // none. From there on room plus prefix never exceeds N: 10 gives 9, 256 gives 255, 257 gives 255
  // because the prefix grows to two bytes, and 258 gives 256. The cap of 65535 is the largest
  // count a 16-bit length can hold.
  if (N <= 1) return std::max(N, 0);
  return N <= 256 ? N - 1 : std::min(N - 2, 65535);
}
// The thresholds 1 and 256 must stay the same as in AnsiRoom, StoreAnsiLength and TdbAnsiChars; a
// mismatch would shift the text against its length.
inline int32_t AnsiPrefix(int32_t N) {
  return N <= 1 ? 0 : (N <= 256 ? 1 : 2);
}

// Writes the length of a text of Len characters already placed after the
// prefix (a one-byte area holds the character itself, 0 for none).
inline void StoreAnsiLength(uint8_t* Value, int32_t N, int32_t Len) {
  if (N <= 1) {
    // With Len 1 the byte already holds the character and must not be overwritten by a length.
    if (N == 1 && Len == 0) Value[0] = 0;
  } else if (N <= 256) {
    Value[0] = static_cast<uint8_t>(Len);
  } else {
    // Lengths above 32767 go in as the same 16 bits with a negative sign: 40000 is stored as
    // -25536. TdbAnsiChars puts the two bytes together unsigned and gets 40000 back.
    TdwMemory::WriteInt16(Value, 0, static_cast<int16_t>(Len));
  }
}

// Units a wide string slot of N value bytes holds.
inline int32_t WideRoom(int32_t N) {
  // Two bytes go to the count and the rest is halved, rounding down. N = 10 holds 4 units; N = 9
  // holds 3 and leaves one byte unused.
  return N < 2 ? 0 : (N - 2) / 2;
}

// Both halves must be zero. Midnight has a zero time but a nonzero date, so it still counts as a
// value.
inline bool ZeroTimeStamp(const uint8_t* P) {
  return TdwMemory::ReadInt32(P, 0) == 0 && TdwMemory::ReadInt32(P, 4) == 0;
}

}  // namespace

std::u16string_view TdbColumnTypeName(int16_t ColumnType) {
  // Indexed directly by type code, so the order is fixed and the two empty entries keep LongInt at
  // 16. The returned view points at static text and stays valid.
  static constexpr std::array<std::u16string_view, 22> kNames = {
      u"Char",       u"String",   u"Int16", u"Float",    u"Byte",    u"Boolean",
      u"Date",       u"Memo",     u"Enum",  u"RecordId", u"Link",    u"Blob",
      u"Relation",   u"Time",     u"",      u"",         u"LongInt", u"DateTime",
      u"WideString", u"WideMemo", u"Int64", u"Guid"};
  // Codes such as kTdbColNull (-1) and kTdbColFixedBinary (22) fall outside the table and get an
  // empty name.
  if (ColumnType < 0 || ColumnType >= static_cast<int16_t>(kNames.size())) return {};
  return kNames[ColumnType];
}

// ---------------------------------------------------------------------------
// Null.

bool TdbIsFieldNull(std::span<const uint8_t> Buffer, int16_t ColumnType, int32_t Offset,
                    int32_t Size, bool HasNullByte, int16_t Level) {
  const uint8_t* slot = SlotAt(Buffer, Offset, Size);
  if (HasNullByte) {
    if (Size < 1) RaiseBadSlot();
    // Char keeps its indicator last at every level.
    if (ColumnType == kTdbColChar) return slot[Size - 1] == 0;
    // The frame is worked out only after Char has been dealt with; at level 6 it would take the
    // character for the indicator.
    const TTdbSlotFrame f = FrameOf(Size, true, Level);
    if (slot[f.IndOff] == 0) return true;
    // An indicator of 1 does not settle it for dates: the value bytes are looked at too. The size
    // test only keeps the read inside the slot; a shorter one is judged by its indicator alone
    // instead of raising.
    if (ColumnType == kTdbColDate && f.N >= 4)
      return TdwMemory::ReadInt32(slot + f.ValueOff, 0) == 0;
    if (ColumnType == kTdbColDateTime && f.N >= 8) return ZeroTimeStamp(slot + f.ValueOff);
    return false;
  }
  // With no indicator, only types for which zero is not a real value can show null.
  switch (ColumnType) {
    case kTdbColDate:
    case kTdbColMemo:
    case kTdbColLink:
    case kTdbColBlob:
    case kTdbColWideMemo:
      if (Size < 4) RaiseBadSlot();
      return TdwMemory::ReadInt32(slot, 0) == 0;
    case kTdbColEnum:
      if (Size < 1) RaiseBadSlot();
      return slot[0] == 0;
    case kTdbColDateTime:
      if (Size < 8) RaiseBadSlot();
      return ZeroTimeStamp(slot);
    // Zero is an ordinary value for numbers, RecordId included, and text has no null form, so
    // these are never null here.
    default:
      return false;
  }
}

void TdbSetFieldNull(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, int16_t ColumnType,
                     bool HasNullByte, int16_t Level) {
  uint8_t* slot = SlotAt(Buffer, Offset, Size);
  if (HasNullByte) {
    if (Size < 1) RaiseBadSlot();
    // The same Char exception as in TdbIsFieldNull; both must find the indicator in the same
    // place.
    if (ColumnType == kTdbColChar)
      slot[Size - 1] = 0;
    else
      slot[FrameOf(Size, true, Level).IndOff] = 0;
    return;
  }
  switch (ColumnType) {
    case kTdbColDate:
    // RecordId is cleared here although TdbIsFieldNull does not read its zero as null: after this
    // call such a column reads as the value 0.
    case kTdbColRecordId:
    case kTdbColLink:
      if (Size < 4) RaiseBadSlot();
      TdwMemory::WriteInt32(slot, 0, 0);
      break;
    case kTdbColEnum:
      if (Size < 1) RaiseBadSlot();
      slot[0] = 0;
      break;
    case kTdbColDateTime:
      if (Size < 8) RaiseBadSlot();
      // One 64-bit zero clears date and time together, the pattern ZeroTimeStamp looks for.
      TdwMemory::WriteInt64(slot, 0, 0);
      break;
    // These slots keep their bytes. Among them are Memo, Blob and WideMemo, so for them a caller
    // stores the zero through the int32 writer.
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Readers.

TTdbSlotFrame TdbSlotFrameOf(int32_t Size, bool HasNullByte, int16_t Level) {
  // Makes the frame available to callers that walk many records with TdbAnsiStringAt; the result
  // depends only on size, indicator and level, so it holds for the whole column.
  return FrameOf(Size, HasNullByte, Level);
}

bool TdbGetFieldAnsiStringPtr(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                              bool HasNullByte, int16_t Level, const char*& Chars,
                              int32_t& Length) {
  int32_t n;
  // Width 0 accepts any size, so a String slot with nothing but its indicator reads as an empty
  // text when not null.
  const uint8_t* v = ReadValue(Buffer, Offset, Size, HasNullByte, Level, 0, n);
  if (!v) return false;
  const uint8_t* chars;
  // The stored length is cut here: with n = 10, a length byte of 200 gives 9. Chars points into
  // Buffer and is valid only as long as that memory is.
  TdbAnsiChars(v, n, chars, Length);
  Chars = reinterpret_cast<const char*>(chars);
  return true;
}

bool TdbGetFieldAnsiString(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                           bool HasNullByte, int16_t Level, std::string& Value) {
  const char* chars;
  int32_t len;
  if (!TdbGetFieldAnsiStringPtr(Buffer, Offset, Size, HasNullByte, Level, chars, len)) return false;
  // Copies by length, so zero bytes inside the text are kept.
  Value.assign(chars, len);
  return true;
}

bool TdbGetFieldAnsiString(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                           bool HasNullByte, int16_t Level, std::u16string& Value) {
  const char* chars;
  int32_t len;
  if (!TdbGetFieldAnsiStringPtr(Buffer, Offset, Size, HasNullByte, Level, chars, len)) return false;
  // Level only places the indicator; unlike a Char slot, a level 1 String is still converted from
  // the ANSI page.
  const auto& cp = AnsiCodePage();
  // Each byte becomes exactly one UTF-16 unit, so the final size is known before the loop.
  Value.resize(len);
  for (int32_t i = 0; i < len; ++i)
    Value[i] = cp.ToUnicode(static_cast<uint8_t>(chars[i]));
  return true;
}

bool TdbGetFieldChar(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                     bool HasNullByte, int16_t Level, char16_t& Value) {
  const uint8_t* slot = SlotAt(Buffer, Offset, Size);
  // With an indicator two bytes are needed; in a single byte the character and the indicator would
  // be the same byte.
  if (Size < (HasNullByte ? 2 : 1)) [[unlikely]]
    RaiseBadSlot();
  if (HasNullByte && slot[Size - 1] == 0) {
    Value = 0;
    return false;
  }
  // The character is the first byte at every level, which is why no frame is used.
  Value = SlotCharToWide(slot[0], Level);
  return true;
}

// Like the other number readers, passes its Value type on to ReadNumber, which takes the byte
// width from it: 8 here. Changing the type of Value changes the slot size that is required.
bool TdbGetFieldDouble(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                       bool HasNullByte, int16_t Level, double& Value) {
  return ReadNumber(Buffer, Offset, Size, HasNullByte, Level, Value);
}

bool TdbGetFieldEnum(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                     bool HasNullByte, int16_t Level, uint8_t& Value) {
  // Value ends up 0 in both false cases, a null indicator and a stored 0, so the caller cannot
  // tell them apart.
  return TdbGetFieldUInt8(Buffer, Offset, Size, HasNullByte, Level, Value) && Value != 0;
}

bool TdbGetFieldGuid(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                     bool HasNullByte, int16_t Level, TGUID& Value) {
  return ReadNumber(Buffer, Offset, Size, HasNullByte, Level, Value);
}

bool TdbGetFieldInt16(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                      bool HasNullByte, int16_t Level, int16_t& Value) {
  return ReadNumber(Buffer, Offset, Size, HasNullByte, Level, Value);
}

// Knows nothing of the column type: a Date or Memo slot of zero without an indicator returns true
// with Value 0. TdbIsFieldNull is the one that treats such a zero as null.
bool TdbGetFieldInt32(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                      bool HasNullByte, int16_t Level, int32_t& Value) {
  return ReadNumber(Buffer, Offset, Size, HasNullByte, Level, Value);
}

bool TdbGetFieldInt64(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                      bool HasNullByte, int16_t Level, int64_t& Value) {
  return ReadNumber(Buffer, Offset, Size, HasNullByte, Level, Value);
}

bool TdbGetFieldUInt8(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                      bool HasNullByte, int16_t Level, uint8_t& Value) {
  return ReadNumber(Buffer, Offset, Size, HasNullByte, Level, Value);
}

bool TdbGetFieldLink(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size, bool ZeroIsNull,
                     int16_t Level, int32_t& Value) {
  (void)Level;
  const uint8_t* slot = SlotAt(Buffer, Offset, Size);
  if (Size < 4) [[unlikely]]
    RaiseBadSlot();
  // Value is set before the null decision, so it is 0, not unchanged, when the result is false.
  Value = TdwMemory::ReadInt32(slot, 0);
  return !(ZeroIsNull && Value == 0);
}

bool TdbGetSlotTicks(const uint8_t* Slot, int32_t Size, bool HasNullByte, int16_t Level,
                     int64_t& Value) {
  // No buffer is known here, so the caller must guarantee Size readable bytes at Slot; only a size
  // too small for the indicator raises.
  const TTdbSlotFrame f = FrameOf(Size, HasNullByte, Level);
  if (f.IndOff >= 0 && Slot[f.IndOff] == 0) return false;
  const uint8_t* v = Slot + f.ValueOff;
  // The unit follows Size; a slot too small for the unit's number (a size
  // that only fits with an indicator, given without one) has no value.
  switch (Size) {
    case 2:
    case 3:
      if (f.N < 2) return false;
      // Exact in 64 bits: at most 32767 * 600000000.
      Value = int64_t{TdwMemory::ReadInt16(v, 0)} * 600000000;
      return true;
    case 4:
    case 5:
      if (f.N < 4) return false;
      // 1500 ms give 15000000 ticks. In 32 bits the product would overflow from 214749 ms on, less
      // than four minutes into the day.
      Value = int64_t{TdwMemory::ReadInt32(v, 0)} * 10000;
      return true;
    case 8:
    case 9:
      if (f.N < 8) return false;
      Value = TdwMemory::ReadInt64(v, 0);
      return true;
    default:
      return false;
  }
}

bool TdbGetFieldTicks(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                      bool HasNullByte, int16_t Level, int64_t& Value) {
  // Supplies the bounds check that TdbGetSlotTicks leaves to its caller.
  const uint8_t* slot = SlotAt(Buffer, Offset, Size);
  return TdbGetSlotTicks(slot, Size, HasNullByte, Level, Value);
}

bool TdbGetFieldTimeStamp(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                          bool HasNullByte, int16_t Level, TTdbTimeStamp& Value) {
  int32_t n;
  const uint8_t* v = ReadValue(Buffer, Offset, Size, HasNullByte, Level, 8, n);
  if (!v) return false;
  Value.Date = TdwMemory::ReadInt32(v, 0);
  Value.Time = TdwMemory::ReadInt32(v, 4);
  // For a stored zero pair Value has already been overwritten with zeros, while a null indicator
  // returned earlier and left it alone.
  return Value.Date != 0 || Value.Time != 0;
}

bool TdbGetFieldWideStringPtr(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                              bool HasNullByte, int16_t Level, const uint8_t*& Chars,
                              int16_t& Length) {
  int32_t n;
  // The count word at least: Chars must point inside the slot.
  const uint8_t* v = ReadValue(Buffer, Offset, Size, HasNullByte, Level, 2, n);
  if (!v) return false;
  const int32_t room = WideRoom(n);
  // Read as signed, so a damaged count can be negative; the clamp turns it into 0. With n = 12 the
  // room is 5: a count of 9 becomes 5 and -1 becomes 0. The cast back to 16 bits is exact because
  // the stored count is at most 32767.
  const int32_t stored = TdwMemory::ReadInt16(v, 0);
  Chars = v + 2;
  Length = static_cast<int16_t>(std::clamp(stored, 0, room));
  return true;
}

bool TdbGetFieldWideString(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                           bool HasNullByte, int16_t Level, std::u16string& Value) {
  const uint8_t* chars;
  int16_t len;
  if (!TdbGetFieldWideStringPtr(Buffer, Offset, Size, HasNullByte, Level, chars, len)) return false;
  Value.resize(len);
  // The units may start at an odd address, so they are loaded from bytes and not through a
  // char16_t pointer. The length is never negative after the clamp, which resize depends on.
  dw_codec_detail::LoadUnits(Value.data(), chars, len);
  return true;
}

// ---------------------------------------------------------------------------
// Writers.

void TdbSetFieldAnsiString(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size,
                           bool HasNullByte, int16_t Level, std::string_view Value, bool IsNull) {
  int32_t n;
  // Width 0 again: a slot without room for text does not raise, the text is just cut to nothing.
  uint8_t* v = WriteValue(Buffer, Offset, Size, HasNullByte, Level, 0, IsNull, n);
  TdbPutAnsiChars(v, n, Value);
}

void TdbPutAnsiChars(uint8_t* Value, int32_t N, std::string_view Text) {
  // The minimum is taken in size_t, before narrowing, so a very long Text cannot turn into a
  // negative length.
  const int32_t len = static_cast<int32_t>(std::min<size_t>(Text.size(), AnsiRoom(N)));
  dw_codec_detail::CopyBytes(Value + AnsiPrefix(N), Text.data(), len);
  // With N = 4 and "Hi" the area becomes 2, 'H', 'i', and the fourth byte keeps its old content.
  // Comparing such slots byte by byte can therefore differ for equal texts.
  StoreAnsiLength(Value, N, len);
}

void TdbSetFieldAnsiString(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size,
                           bool HasNullByte, int16_t Level, std::u16string_view Value,
                           bool IsNull) {
  int32_t n;
  uint8_t* v = WriteValue(Buffer, Offset, Size, HasNullByte, Level, 0, IsNull, n);
  // Converts straight into the slot, without a temporary string. The length is stored afterwards
  // because it is known only once surrogate pairs have been merged.
  const int32_t len = WideToAnsi(Value, v + AnsiPrefix(n), AnsiRoom(n));
  StoreAnsiLength(v, n, len);
}

void TdbSetFieldChar(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                     int16_t Level, char16_t Value, bool IsNull) {
  uint8_t* slot = SlotAt(Buffer, Offset, Size);
  if (Size < (HasNullByte ? 2 : 1)) [[unlikely]]
    RaiseBadSlot();
  // The character is stored for null too; only the indicator tells the difference, and without one
  // IsNull has no effect.
  slot[0] = WideToSlotChar(Value, Level);
  if (HasNullByte) slot[Size - 1] = IsNull ? 0 : 1;
}

void TdbSetFieldDouble(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                       int16_t Level, double Value, bool IsNull) {
  WriteNumber(Buffer, Offset, Size, HasNullByte, Level, Value, IsNull);
}

void TdbSetFieldGuid(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                     int16_t Level, const TGUID& Value, bool IsNull) {
  WriteNumber(Buffer, Offset, Size, HasNullByte, Level, Value, IsNull);
}

void TdbSetFieldInt16(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                      int16_t Level, int16_t Value, bool IsNull) {
  WriteNumber(Buffer, Offset, Size, HasNullByte, Level, Value, IsNull);
}

void TdbSetFieldInt32(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                      int16_t Level, int32_t Value, bool IsNull) {
  WriteNumber(Buffer, Offset, Size, HasNullByte, Level, Value, IsNull);
}

void TdbSetFieldInt64(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                      int16_t Level, int64_t Value, bool IsNull) {
  WriteNumber(Buffer, Offset, Size, HasNullByte, Level, Value, IsNull);
}

void TdbSetFieldUInt8(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                      int16_t Level, uint8_t Value, bool IsNull) {
  WriteNumber(Buffer, Offset, Size, HasNullByte, Level, Value, IsNull);
}

void TdbSetFieldLink(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                     int16_t Level, int32_t Value, bool IsNull) {
  (void)HasNullByte;
  (void)Level;
  uint8_t* slot = SlotAt(Buffer, Offset, Size);
  if (Size < 4) [[unlikely]]
    RaiseBadSlot();
  // Zero is the only null a link has. No indicator is written even when HasNullByte is set,
  // matching TdbGetFieldLink, which does not look for one.
  TdwMemory::WriteInt32(slot, 0, IsNull ? 0 : Value);
}

void TdbSetSlotTicks(uint8_t* Slot, int32_t Size, bool HasNullByte, int16_t Level, int64_t Value,
                     bool IsNull) {
  const TTdbSlotFrame f = FrameOf(Size, HasNullByte, Level);
  // Set for every Size, including those for which no value is stored below.
  if (f.IndOff >= 0) Slot[f.IndOff] = IsNull ? 0 : 1;
  uint8_t* v = Slot + f.ValueOff;
  switch (Size) {
    case 2:
    case 3:
      // Both divisions drop the remainder: 899999999 ticks are 89999 ms and then 1 minute, which
      // reads back as 600000000. A time of day is at most 1439 minutes and fits 16 bits.
      if (f.N >= 2) TdwMemory::WriteInt16(v, 0, static_cast<int16_t>(Value / 10000 / 60000));
      break;
    case 4:
    case 5:
      // A full day is 86400000 ms, well inside 32 bits; the part below a millisecond is lost.
      if (f.N >= 4) TdwMemory::WriteInt32(v, 0, static_cast<int32_t>(Value / 10000));
      break;
    case 8:
    case 9:
      if (f.N >= 8) TdwMemory::WriteInt64(v, 0, Value);
      break;
    default:
      break;
  }
}

void TdbSetFieldTicks(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                      int16_t Level, int64_t Value, bool IsNull) {
  // Bounds are checked here, once, since the slot form trusts its pointer.
  uint8_t* slot = SlotAt(Buffer, Offset, Size);
  TdbSetSlotTicks(slot, Size, HasNullByte, Level, Value, IsNull);
}

void TdbSetFieldTimeStamp(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                          int16_t Level, const TTdbTimeStamp& Value, bool IsNull) {
  int32_t n;
  uint8_t* v = WriteValue(Buffer, Offset, Size, HasNullByte, Level, 8, IsNull, n);
  // Zeros are forced only where they are the sole sign of null. With an indicator, Value is stored
  // as given and the indicator decides.
  const bool zero = IsNull && !HasNullByte;
  TdwMemory::WriteInt32(v, 0, zero ? 0 : Value.Date);
  TdwMemory::WriteInt32(v, 4, zero ? 0 : Value.Time);
}

void TdbSetFieldWideString(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size,
                           bool HasNullByte, int16_t Level, std::u16string_view Value,
                           bool IsNull) {
  int32_t n;
  uint8_t* v = WriteValue(Buffer, Offset, Size, HasNullByte, Level, 2, IsNull, n);
  // WideRoom limits the text so that count and units stay within the slot: n = 12 allows 5 units,
  // 2 + 10 bytes.
  TdwMemory::WriteWPWideString(v, 0, Value, WideRoom(n));
}

// ---------------------------------------------------------------------------
// Char bytes.

uint8_t TdbAnsiToSlotChar(uint8_t AnsiChar, int16_t Level) {
  if (!IsOemLevel(Level)) return AnsiChar;
  // The two byte pages meet only in Unicode, so the byte is widened and narrowed again: é is E9 in
  // Windows-1250 and becomes 82 in page 850. A character missing from page 850, such as the euro
  // sign, becomes "?" and cannot be recovered by TdbSlotCharToAnsi.
  return OemCodePage().FromUnicode(AnsiCodePage().ToUnicode(AnsiChar));
}

uint8_t TdbSlotCharToAnsi(uint8_t SlotChar, int16_t Level) {
  if (!IsOemLevel(Level)) return SlotChar;
  // Loses characters in the other direction, for instance the box-drawing characters of page 850,
  // which Windows-1250 does not have.
  return AnsiCodePage().FromUnicode(OemCodePage().ToUnicode(SlotChar));
}

}  // namespace tdb
