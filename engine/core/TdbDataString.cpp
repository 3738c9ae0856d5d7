// String and binary values: the value operations of TTdbStringType, its Ansi
// and wide classes and TTdbBinaryType.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDataInternal.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwTextUtils.h"
#include "platform/locale/CodePages.h"

namespace tdb {

using namespace data_internal;

// Wide images are copied to and from UTF-16 as they lie.
static_assert(std::endian::native == std::endian::little);

namespace {

// Characters an inline value starts with when its image is not made whole
// at once (unbounded, or bounded with a large room).
constexpr int32_t kRoomFloor = 80;
// A bounded image up to this size is made whole at once: small columns
// allocate once and never again.
constexpr int64_t kWholeImageBytes = 512;
// Stands in for the missing image in GetPAnsiChar and GetCharPtr, so a caller gets a
// zero-terminated empty text in either character width instead of a null pointer.
const uint8_t kNoChars[4] = {};

const tvl::locale::SingleByteCodePage& SystemAnsi() {
  return tvl::locale::SystemAnsiCodePage();
}

// Decides whether DataPtr is heap memory that this value has to free. A reference points into an
// image held elsewhere, so it must not be freed through the value.
bool OwnsBuffer(const TTdbDataValue& Value) {
  return !TTdbDataType::IsReference(Value) &&
         (IsStringCode(Value.ColumnType) || IsBinaryCode(Value.ColumnType));
}

// Treats both blocks as half-open ranges, so neighbours do not overlap: 10 bytes at 100 and a
// block at 110 give 110 < 110, which is false. The addresses are compared as integers because
// ordering pointers into different objects is not defined by the language.
bool Overlaps(const void* P, size_t N, const void* Q, size_t M) {
  if (!P || !Q || N == 0 || M == 0) return false;
  const auto p = reinterpret_cast<uintptr_t>(P);
  const auto q = reinterpret_cast<uintptr_t>(Q);
  return p < q + M && q < p + N;
}

// Grows (or makes) a heap buffer to Bytes, keeping what it holds and zeroing
// the rest.
void* GrowHeap(void* Old, size_t OldBytes, size_t Bytes) {
  // With a null Old this is a plain allocation. When realloc fails the old block stays valid, and
  // callers store the new pointer only after the return, so the value still holds its old buffer
  // when the exception leaves.
  void* p = std::realloc(Old, Bytes);
  if (!p) throw EOutOfMemory(u"Out of memory");
  if (Bytes > OldBytes) std::memset(static_cast<uint8_t*>(p) + OldBytes, 0, Bytes - OldBytes);
  return p;
}

// Copies through memcpy because the characters follow a prefix in a byte buffer and may start at
// an odd address, where a char16_t pointer could not be used.
char16_t LoadUnit(const uint8_t* Units, int32_t I) {
  char16_t u;
  std::memcpy(&u, Units + 2 * I, 2);
  return u;
}

void StoreUnit(uint8_t* Units, int32_t I, char16_t U) {
  std::memcpy(Units + 2 * I, &U, 2);
}

// UTF-16 units into system ANSI bytes, one byte per character (a surrogate
// pair is one "?"), at most Room bytes; returns the bytes written.
int32_t UnitsToAnsi(const uint8_t* Units, int32_t Len, uint8_t* Dest, int32_t Room) {
  const auto& cp = SystemAnsi();
  int32_t n = 0;
  // Both limits are needed: Len counts source units and Room counts bytes written, and a surrogate
  // pair uses two units for one byte. The units "a", high, low become "a?", 2 bytes from 3 units.
  for (int32_t i = 0; i < Len && n < Room; ++i) {
    const char16_t c = LoadUnit(Units, i);
    // Only a high surrogate followed by a low one is taken as a pair. A lone surrogate falls
    // through to the code page like any other unit.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < Len) {
      const char16_t d = LoadUnit(Units, i + 1);
      if (d >= 0xDC00 && d < 0xE000) {
        ++i;
        Dest[n++] = '?';
        continue;
      }
    }
    Dest[n++] = cp.FromUnicode(c);
  }
  return n;
}

// Zero stays zero without going through the code page, so a zero joker or escape reaches the byte
// matcher as zero.
char JokerByte(char16_t C) {
  return C == 0 ? '\0' : static_cast<char>(SystemAnsi().FromUnicode(C));
}

// Value of Type matched with Pattern of PatternType as UTF-16 text, under
// Type's collation.
bool MatchesAsWideText(const TTdbStringType& Type, const TTdbDataValue& Value,
                       const TTdbDataValue& Pattern, const TTdbDataType* PatternType,
                       char16_t MultiJoker, char16_t SingleJoker, char16_t Escape) {
  // The views returned below may point into these two buffers, so both have to live until the
  // match has returned.
  TdwWideText textBuf, patternBuf;
  const std::u16string_view text = LoadWideText(textBuf, Value, &Type);
  const std::u16string_view pattern = LoadWideText(patternBuf, Pattern, PatternType);
  return dwMatchWildcardW(text.data(), pattern.data(), static_cast<int32_t>(text.size()), Escape,
                          MultiJoker, SingleJoker, Type.StrCmpOptions(), Type.LocaleId(),
                          static_cast<int32_t>(pattern.size()));
}

}  // namespace

namespace data_internal {

// Frees the buffer but leaves the code and the pointer in the value. Callers must overwrite the
// value straight afterwards, by InitValue or an assignment, or the same block would be freed again
// later.
void ReleaseOwnedBuffer(TTdbDataValue& Value) {
  if (OwnsBuffer(Value)) std::free(Value.DataPtr());
}

}  // namespace data_internal

// ---------------------------------------------------------------------------
// TTdbStringType: the image.

bool TTdbStringType::IsSupportedCollation(std::u16string_view CollationName) {
  uint32_t locale;
  TStrCmpOptions options;
  return TdbParseCollation(CollationName, locale, options);
}

// Turns a column's byte size into its character count by taking off the null indicator and the
// prefix. A nullable wide column of 42 bytes gives 41 / 2 - 1 = 19 characters. For Ansi the prefix
// grows from one to two bytes past 256, so 256 and 257 bytes both give 255 characters and 258
// gives 256.
int32_t TTdbStringType::CalcMaxLength(int16_t ColumnType, bool Nullable, int32_t Size, int16_t) {
  const int32_t n = Size - (Nullable ? 1 : 0);
  int32_t length;
  if (ColumnType == kTdbColWideString)
    length = n / 2 - 1;
  else
    length = n <= 256 ? n - 1 : n - 2;
  return std::max(length, 0);
}

uint8_t* TTdbStringType::Image(const TTdbDataValue& Value) const {
  // An empty value and a value of another kind have no image (a Char value
  // carries code 0 and its character where a pointer would be).
  if (!IsStringCode(ValueCode(Value))) return nullptr;
  return static_cast<uint8_t*>(Value.DataPtr());
}

// The one source of bounds for reading and writing an image: a reference carries the room recorded
// by SetReference, an inline value the size of its allocation.
int32_t TTdbStringType::ImageRoom(const TTdbDataValue& Value) const {
  if (!Image(Value)) return 0;
  return IsReference(Value) ? Value.RefRoom() : Value.YSize();
}

// Whole characters that fit behind the prefix. With characters at offset 3, two bytes each and no
// trailing indicator, a room of 23 gives 20 / 2 = 10. A room smaller than the offset turns
// negative and is clamped to 0.
int32_t TTdbStringType::CharRoom(const TTdbDataValue& Value) const {
  const int64_t bytes = int64_t{ImageRoom(Value)} - FCharsOffset - (FLastIndicator >= 0 ? 1 : 0);
  return static_cast<int32_t>(std::clamp<int64_t>(bytes / FCharSize, 0, FMaxLength));
}

// The indicator is either the first byte of the image or, when FLastIndicator is set, a byte at
// that offset. The result is null when the type has no nulls, the value has no image or the room
// ends before the byte, so callers must test it.
uint8_t* TTdbStringType::Indicator(const TTdbDataValue& Value) const {
  if (!Nullable()) return nullptr;
  uint8_t* image = Image(Value);
  const int32_t at = FLastIndicator >= 0 ? FLastIndicator : 0;
  if (!image || at >= ImageRoom(Value)) return nullptr;
  return image + at;
}

// The prefix ends right where the characters begin, whatever comes before it. Its low byte is
// first: the two bytes 0x2C 0x01 mean 44 + 256 = 300.
int32_t TTdbStringType::ReadPrefix(const uint8_t* Img) const {
  const uint8_t* p = Img + FCharsOffset - FPrefixSize;
  int64_t length;
  switch (FPrefixSize) {
    case 1:
      length = p[0];
      break;
    case 2:
      length = p[0] | (p[1] << 8);
      break;
    default: {
      int32_t n;
      std::memcpy(&n, p, 4);
      length = n;
      break;
    }
  }
  // A stored length that is negative or above the maximum is brought into range here, but the room
  // of the image is not known at this point; Chars applies that limit.
  return static_cast<int32_t>(std::clamp<int64_t>(length, 0, FMaxLength));
}

// Size of an image with every character position filled. Computed in 64 bits, since FMaxLength
// times the character size may exceed 32 bits.
int64_t TTdbStringType::WholeBytes() const {
  return FCharsOffset + int64_t{FMaxLength} * FCharSize + (FLastIndicator >= 0 ? 1 : 0);
}

int64_t TTdbStringType::InlineBytes(int32_t Len) const {
  // An indicator after the room needs the whole image. A large room (the
  // language's texts hold 16382 characters) is not allocated and zeroed for
  // a short text, which most are: the buffer grows with its text instead.
  if (!IsUnbounded() && (FLastIndicator >= 0 || WholeBytes() <= kWholeImageBytes))
    return WholeBytes();
  // For example, an Ansi type of 16382 characters at offset 3 is far above the whole-image limit,
  // so a text of 5 characters gets 3 + 80 = 83 bytes and one of 200 gets 203.
  return FCharsOffset + int64_t{std::max(Len, kRoomFloor)} * FCharSize;
}

// Makes sure Value has an inline buffer of at least Bytes and returns its start. The buffer is
// never shrunk here. Pointers into it taken earlier are invalid afterwards, because growing may
// move the block.
uint8_t* TTdbStringType::GrowBuffer(TTdbDataValue& Value, int64_t Bytes) const {
  // The size is kept in the value as a 32-bit number, so a larger request has to fail before it is
  // narrowed.
  if (Bytes > std::numeric_limits<int32_t>::max()) throw EOutOfMemory(u"Out of memory");
  if (!IsStringCode(Value.ColumnType)) {
    // Empty, a reference or a value of another kind: start afresh.
    ReleaseOwnedBuffer(Value);
    InitValue(Value);
    Value.ColumnType = ColumnType();
  }
  auto* image = static_cast<uint8_t*>(Value.DataPtr());
  const int32_t capacity = image ? Value.YSize() : 0;
  if (!image || capacity < Bytes) {
    // A first buffer gets exactly what was asked. A later one doubles: capacity 83 and a need of
    // 90 give 166. Near the end the whole image caps it: 12000 doubles to 24000, but a whole image
    // of 16385 limits it to that.
    int64_t size = Bytes;
    // Texts that keep growing double their room, up to the whole image.
    if (image)
      size = std::min<int64_t>(std::max<int64_t>(Bytes, int64_t{capacity} * 2),
                               IsUnbounded() ? std::numeric_limits<int32_t>::max()
                                             : std::max<int64_t>(Bytes, WholeBytes()));
    image = static_cast<uint8_t*>(
        GrowHeap(image, static_cast<size_t>(capacity), static_cast<size_t>(size)));
    // Pointer and size have to change together, as the old address may be gone and every bound for
    // inline values comes from YSize.
    Value.SetYStr(reinterpret_cast<char*>(image));
    Value.SetYSize(static_cast<int32_t>(size));
  }
  return image;
}

const uint8_t* TTdbStringType::Chars(const TTdbDataValue& Value, int32_t& Len) const {
  const uint8_t* image = Image(Value);
  // An image too short to hold its own prefix counts as empty, so the prefix is not read beyond
  // the room.
  if (!image || ImageRoom(Value) < FCharsOffset) {
    Len = 0;
    return nullptr;
  }
  // The smaller of the stored length and the room wins, so a prefix that claims more than the
  // image holds cannot lead a reader past its end.
  Len = std::min(ReadPrefix(image), CharRoom(Value));
  return image + FCharsOffset;
}

// First half of every ordinary text write. Len comes back cut to what may be written; the caller
// fills at most that many characters at the returned address and then calls EndText to record the
// length.
uint8_t* TTdbStringType::BeginText(TTdbDataValue& Value, int32_t& Len) const {
  Len = std::clamp(Len, 0, FMaxLength);
  // A reference is written in place and cannot grow, so the text is cut to its room: 50 characters
  // into an image with room for 20 become 20.
  if (IsReference(Value) && Image(Value)) {
    Len = std::min(Len, CharRoom(Value));
    return Image(Value) + FCharsOffset;
  }
  return GrowBuffer(Value, InlineBytes(Len)) + FCharsOffset;
}

// Inlined into StoreAnsi, which writes a walk's text into the same value
// for every row.
[[gnu::always_inline]] inline void TTdbStringType::EndImage(uint8_t* Img, int32_t Room,
                                                            int32_t Len) const {
  // Writes the length in the same low-byte-first form that ReadPrefix reads; the two switches must
  // stay in step.
  uint8_t* p = Img + FCharsOffset - FPrefixSize;
  switch (FPrefixSize) {
    case 1:
      p[0] = static_cast<uint8_t>(Len);
      break;
    case 2:
      p[0] = static_cast<uint8_t>(Len);
      p[1] = static_cast<uint8_t>(Len >> 8);
      break;
    default:
      std::memcpy(p, &Len, 4);
      break;
  }
  // As Indicator: the indicator when the image has room for it.
  if (Nullable()) {
    const int32_t at = FLastIndicator >= 0 ? FLastIndicator : 0;
    // IsNull takes 0 as null, so finishing a text also makes a formerly null value not null.
    // SetLength has to undo this.
    if (at < Room) Img[at] = 1;
  }
}

// Looks the image up again instead of taking a pointer, since BeginText may have moved the buffer.
// It relies on BeginText having given the value an image.
void TTdbStringType::EndText(TTdbDataValue& Value, int32_t Len) const {
  EndImage(Image(Value), ImageRoom(Value), Len);
}

void TTdbStringType::StoreAnsi(TTdbDataValue& Value, const char* Str, int32_t Len) const {
  if (!Str || Len < 0) Len = 0;
  // A walk reads a text into the same value for every row: an inline value
  // of this kind whose buffer already has the room is written in place, so
  // no reallocation can move the source away and nothing needs checking
  // beyond the room.
  if (!IsWide() && Value.ColumnType == ColumnType()) {
    const int32_t n = std::min(Len, FMaxLength);
    if (auto* image = static_cast<uint8_t*>(Value.DataPtr());
        image && Value.YSize() >= InlineBytes(n)) {
      // The source may lie in this very buffer, for example when a value is assigned part of its
      // own text, so the copy must allow overlap.
      if (n > 0) std::memmove(image + FCharsOffset, Str, static_cast<size_t>(n));
      EndImage(image, Value.YSize(), n);
      return;
    }
  }
  // A source inside the value's own buffer must outlive a reallocation.
  std::string keep;
  if (OwnsBuffer(Value) && Overlaps(Str, static_cast<size_t>(Len), Value.DataPtr(),
                                    static_cast<size_t>(std::max(Value.YSize(), 0)))) {
    keep.assign(Str, static_cast<size_t>(Len));
    Str = keep.data();
  }
  int32_t n = Len;
  uint8_t* dest = BeginText(Value, n);
  if (!IsWide()) {
    // A source inside a reference's image was not set aside above, because a reference owns no
    // buffer; memmove copes with that overlap.
    std::memmove(dest, Str, static_cast<size_t>(n));
  } else {
    const auto& cp = SystemAnsi();
    // Each byte becomes exactly one unit, so the length worked out in bytes is also the length in
    // characters.
    for (int32_t i = 0; i < n; ++i)
      StoreUnit(dest, i, cp.ToUnicode(static_cast<uint8_t>(Str[i])));
  }
  EndText(Value, n);
}

void TTdbStringType::StoreWide(TTdbDataValue& Value, const uint8_t* Units, int32_t Len) const {
  if (!Units || Len < 0) Len = 0;
  std::vector<uint8_t> keep;
  // Unlike the test in StoreAnsi this one covers references too, since the copies below need
  // source and destination apart even where no reallocation takes place.
  if (Overlaps(Units, static_cast<size_t>(Len) * 2, Image(Value),
               static_cast<size_t>(ImageRoom(Value)))) {
    keep.assign(Units, Units + static_cast<size_t>(Len) * 2);
    Units = keep.data();
  }
  int32_t n = Len;
  uint8_t* dest = BeginText(Value, n);
  if (IsWide()) {
    std::memcpy(dest, Units, static_cast<size_t>(n) * 2);
  } else {
    // The full Len is passed as the source length and n only as the room, because pairs shrink.
    // With room for 2, the units high, low, "a" still fit as "?a". The returned count replaces n
    // so that the prefix matches the bytes written.
    n = UnitsToAnsi(Units, Len, dest, n);
  }
  EndText(Value, n);
}

// ---------------------------------------------------------------------------
// TTdbStringType: value operations.

void TTdbStringType::GetDefault(TTdbDataValue& Value) const {
  StoreAnsi(Value, "", 0);
}

void TTdbStringType::GetMaximum(TTdbDataValue& Value) const {
  GetDefault(Value);
  GetMaximumFill(Value);
}

// Null serves as the minimum only for a nullable type at a level above 3; otherwise the empty text
// does.
void TTdbStringType::GetMinimum(TTdbDataValue& Value) const {
  if (Level() > 3 && Nullable())
    SetNull(Value);
  else
    GetDefault(Value);
}

// Counts the bytes the text takes up, not those allocated. Five wide characters with a two-byte
// prefix in a nullable type give 1 + 2 + 10 = 13.
int32_t TTdbStringType::GetSize(const TTdbDataValue& Value) const {
  return (Nullable() ? 1 : 0) + FPrefixSize + GetLength(Value) * FCharSize;
}

void TTdbStringType::CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const {
  if (!IsReference(Value)) {
    Assign(OtherValue, Value, this);
  } else if (&OtherValue != &Value) {
    // The assignment below overwrites the pointer, so a buffer owned by OtherValue must be freed
    // first or it would leak. The test for the same value comes before this.
    ReleaseOwnedBuffer(OtherValue);
    OtherValue = Value;
  }
}

// Ref must point to an image in this type's layout with at least WholeBytes of room, because that
// is the room recorded for all later bounds. For an unbounded type the room is set to the largest
// int32_t, so it sets no useful limit on writes. The memory stays with the caller.
void TTdbStringType::SetReference(TTdbDataValue& Value, void* Ref) const {
  DoneValue(Value);
  Value.ColumnType = static_cast<int16_t>(static_cast<uint16_t>(ColumnType()) | kTdbReferenceBit);
  Value.SetDataPtr(Ref);
  Value.SetRefRoom(IsUnbounded() ? std::numeric_limits<int32_t>::max()
                                 : static_cast<int32_t>(WholeBytes()));
}

void TTdbStringType::SetReference(TTdbDataValue& Value, TTdbDataValue& OtherValue,
                                  const TTdbDataType* OtherType) const {
  const TTdbStringType* other = OtherType ? OtherType->AsStringType() : nullptr;
  // Reads and writes go by this type's layout: refuse an image laid out
  // otherwise.
  const bool sameLayout = other && other->FCharSize == FCharSize &&
                          other->FPrefixSize == FPrefixSize &&
                          other->FCharsOffset == FCharsOffset &&
                          (other->FLastIndicator >= 0) == (FLastIndicator >= 0) &&
                          (FLastIndicator < 0 || other->FMaxLength == FMaxLength);
  // An inline value cannot refer to itself: turning it into a reference would give up ownership of
  // the only pointer to its buffer.
  if (!sameLayout || (&Value == &OtherValue && !IsReference(Value)))
    RaiseTypeMismatch(OtherType ? OtherType->GetTplName() : std::u16string(), GetTplName());
  uint8_t* image;
  int32_t room;
  // Referring to a reference takes over its image and room directly, so no chain forms and
  // OtherValue itself need not stay alive, only the image.
  if (IsReference(OtherValue) && other->Image(OtherValue)) {
    image = other->Image(OtherValue);
    room = OtherValue.RefRoom();
  } else {
    // Writes through the reference get the room a bounded text may fill.
    image = other->GrowBuffer(OtherValue,
                              other->IsUnbounded() ? other->InlineBytes(0) : other->WholeBytes());
    room = OtherValue.YSize();
  }
  if (&Value != &OtherValue) DoneValue(Value);
  Value.ColumnType = static_cast<int16_t>(static_cast<uint16_t>(ColumnType()) | kTdbReferenceBit);
  // From here on the value shares the buffer of OtherValue. It is valid only until that buffer is
  // freed or moved by growth.
  Value.SetDataPtr(image);
  Value.SetYSize(0);
  Value.SetRefRoom(room);
}

void TTdbStringType::DoneValue(TTdbDataValue& Value) const {
  ReleaseOwnedBuffer(Value);
  InitValue(Value);
}

// Without an indicator there is no null: an empty value and any value of a type that is not
// nullable answer false.
bool TTdbStringType::IsNull(const TTdbDataValue& Value) const {
  const uint8_t* indicator = Indicator(Value);
  return indicator && *indicator == 0;
}

void TTdbStringType::SetNull(TTdbDataValue& Value) const {
  CheckNullable();
  // An inline value needs an image before it can carry an indicator. Only the indicator is changed
  // afterwards; the prefix and characters stay, which is why the string getters test IsNull before
  // they read the text.
  if (!IsReference(Value) || !Image(Value)) GrowBuffer(Value, InlineBytes(0));
  if (uint8_t* indicator = Indicator(Value)) *indicator = 0;
}

void TTdbStringType::SetLength(TTdbDataValue& Value, int32_t Length) const {
  int32_t n = Length;
  // May move the buffer, so the indicator is looked up only after this call. Characters already in
  // an inline buffer are kept, and n comes back cut to what fits.
  BeginText(Value, n);
  // Only the prefix: keep the indicator as it is.
  uint8_t* indicator = Indicator(Value);
  // EndText sets the indicator to 1, so its old state is saved first. A null value stays null when
  // its length changes.
  const uint8_t keep = indicator ? *indicator : 0;
  EndText(Value, n);
  if (indicator) *indicator = keep;
}

int32_t TTdbStringType::GetLength(const TTdbDataValue& Value) const {
  int32_t n;
  Chars(Value, n);
  return n;
}

// A bare pointer carries no room, so the length is limited by FMaxLength alone. Ptr must be the
// start of an image, not of its characters.
int32_t TTdbStringType::GetLength(const void* Ptr) const {
  return Ptr ? ReadPrefix(static_cast<const uint8_t*>(Ptr)) : 0;
}

// Appends a single zero character rather than filling the room: "abc" becomes a text of length 4.
// A text already at its maximum length stays as it is.
void TTdbStringType::GetMaximumFill(TTdbDataValue& Value) const {
  const int32_t length = GetLength(Value);
  if (length >= FMaxLength) return;
  int32_t n = length + 1;
  uint8_t* dest = BeginText(Value, n);
  if (n <= length) return;  // a reference without room
  std::memset(dest + int64_t{length} * FCharSize, 0, static_cast<size_t>(FCharSize));
  EndText(Value, n);
}

bool TTdbStringType::Matches(const TTdbDataValue&, const TTdbDataValue&, const TTdbDataType*,
                             char16_t, char16_t, char16_t) const {
  throw EAbstractError();
}

void TTdbStringType::Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                            const TTdbDataType* OtherType) const {
  if (AssignEmptyOrNull(Value, OtherValue, OtherType, true)) return;
  // Another string type hands over its characters directly, without a string in between. StoreWide
  // and StoreAnsi convert the width and cope with a source that is the value's own buffer.
  if (const TTdbStringType* other = OtherType->AsStringType()) {
    int32_t n;
    const uint8_t* chars = other->Chars(OtherValue, n);
    if (other->IsWide())
      StoreWide(Value, chars, n);
    else
      StoreAnsi(Value, reinterpret_cast<const char*>(chars), n);
  } else if (IsWide()) {
    // A wide target asks for wide text, so characters outside the system ANSI code page survive
    // the way through the string.
    std::u16string text;
    OtherType->GetWideString(OtherValue, text);
    StoreWide(Value, reinterpret_cast<const uint8_t*>(text.data()),
              static_cast<int32_t>(text.size()));
  } else {
    const std::string text = OtherType->GetAnsiString(OtherValue);
    StoreAnsi(Value, text.data(), static_cast<int32_t>(text.size()));
  }
}

void TTdbStringType::SetAnsiString(TTdbDataValue& Value, const char* Str, int32_t Len) const {
  StoreAnsi(Value, Str, Len);
}

void TTdbStringType::SetWideString(TTdbDataValue& Value, const char16_t* Str, int32_t Len) const {
  StoreWide(Value, reinterpret_cast<const uint8_t*>(Str), Len);
}

void TTdbStringType::ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                                 const TTdbDataType* OtherType) const {
  if (OtherType && OtherType->AsStringType()) {
    if (OtherType->IsNull(OtherValue))
      SetNullOrDefault(Value);
    else
      Assign(Value, OtherValue, OtherType);
    return;
  }
  TTdbDataType::ConvertFrom(Value, OtherValue, OtherType);
}

void TTdbStringType::ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const {
  GetWideString(Value, Str);
}

void TTdbStringType::ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const {
  SetWideString(Value, Str);
}

// ---------------------------------------------------------------------------
// TTdbAnsiStringType

std::string TTdbAnsiStringType::GetAnsiString(const TTdbDataValue& Value) const {
  // Null must be tested first, because SetNull leaves the earlier text in the image.
  if (IsNull(Value)) return {};
  int32_t n;
  const uint8_t* chars = Chars(Value, n);
  return std::string(reinterpret_cast<const char*>(chars), static_cast<size_t>(n));
}

// The pointer leads into the image and goes stale when the value is changed. No terminator is
// written: "ab" stored over "hello" leaves "abllo" in the buffer, so the length has to come from
// GetLength.
const char* TTdbAnsiStringType::GetPAnsiChar(const TTdbDataValue& Value) const {
  int32_t n;
  const uint8_t* chars = Chars(Value, n);
  return reinterpret_cast<const char*>(chars ? chars : kNoChars);
}

void TTdbAnsiStringType::GetWideString(const TTdbDataValue& Value, std::u16string& Str) const {
  Str.clear();
  if (IsNull(Value)) return;
  int32_t n;
  const uint8_t* chars = Chars(Value, n);
  Str.resize(static_cast<size_t>(n));
  const auto& cp = SystemAnsi();
  for (int32_t i = 0; i < n; ++i)
    Str[i] = cp.ToUnicode(chars[i]);
}

bool TTdbAnsiStringType::Matches(const TTdbDataValue& Value, const TTdbDataValue& Pattern,
                                 const TTdbDataType* OtherType, char16_t MultiJoker,
                                 char16_t SingleJoker, char16_t Escape) const {
  if (!OtherType || IsNull(Value) || OtherType->IsNull(Pattern)) return false;
  // Bytes can be compared only when the pattern and the escape character exist in the system code
  // page. Otherwise narrowing them would lose characters, so both sides are matched as UTF-16.
  if (!HoldsTextOf(Pattern, OtherType) || !SystemAnsi().CanHold(Escape))
    return MatchesAsWideText(*this, Value, Pattern, OtherType, MultiJoker, SingleJoker, Escape);
  int32_t textLen;
  const auto* text = reinterpret_cast<const char*>(Chars(Value, textLen));
  std::string keep;
  const std::string_view pattern = AnsiTextOf(Pattern, OtherType, keep);
  // Chars returns null for a value without an image, and an empty pattern may have no data either;
  // an empty literal takes their place.
  return dwMatchWildcardA(text ? text : "", pattern.data() ? pattern.data() : "", textLen,
                          JokerByte(Escape), JokerByte(MultiJoker), JokerByte(SingleJoker),
                          StrCmpOptions(), LocaleId(), static_cast<int32_t>(pattern.size()));
}

bool TTdbAnsiStringType::CanHold(std::u16string_view Text) {
  return SystemAnsi().CanHold(Text);
}

// Only wide text that is not null has to be looked at. Everything else counts as fitting the code
// page.
bool TTdbAnsiStringType::HoldsTextOf(const TTdbDataValue& Value, const TTdbDataType* OtherType) {
  const TTdbStringType* other = OtherType ? OtherType->AsStringType() : nullptr;
  if (!other || !other->IsWide() || other->IsNull(Value)) return true;
  TdwWideText text;
  return CanHold(LoadWideText(text, Value, other));
}

void TTdbAnsiStringType::SetAsWideString(TTdbDataValue& Value, std::u16string_view Str) const {
  // The minimum is taken in size_t before narrowing, so a very long text cannot turn into a
  // negative length.
  int32_t n = static_cast<int32_t>(std::min<size_t>(Str.size(), static_cast<size_t>(MaxLength())));
  uint8_t* dest = BeginText(Value, n);
  // Composing accents never makes the text longer than its units.
  const int32_t written = n > 0 ? dwWideToAnsiBuf(reinterpret_cast<char*>(dest), Str.data(), n,
                                                  tvl::locale::kSystemAnsiCodePage, n)
                                : 0;
  // The converter may write fewer bytes than there were units, as when a letter and its accent
  // become one character, so the written count is recorded and not n.
  EndText(Value, written);
}

// ---------------------------------------------------------------------------
// TTdbWideStringType

TTdbWideStringType::TTdbWideStringType(int16_t ColumnType, bool Nullable, int32_t MaxLength,
                                       std::u16string_view CollationName)
    : TTdbStringType(ColumnType, Nullable, MaxLength, CollationName, 1) {}

std::string TTdbWideStringType::GetAnsiString(const TTdbDataValue& Value) const {
  if (IsNull(Value)) return {};
  int32_t n;
  const uint8_t* units = Chars(Value, n);
  // There are at most as many bytes as units, so n bytes suffice for the conversion; the string is
  // then cut to the count written, which is smaller when surrogate pairs occur.
  std::string text(static_cast<size_t>(n), '\0');
  text.resize(
      static_cast<size_t>(UnitsToAnsi(units, n, reinterpret_cast<uint8_t*>(text.data()), n)));
  return text;
}

void TTdbWideStringType::GetWideString(const TTdbDataValue& Value, std::u16string& Str) const {
  Str.clear();
  if (IsNull(Value)) return;
  int32_t n;
  const uint8_t* units = Chars(Value, n);
  Str.resize(static_cast<size_t>(n));
  // Without an image units is null and n is 0, so the copy is skipped.
  if (n > 0) std::memcpy(Str.data(), units, static_cast<size_t>(n) * 2);
}

const uint8_t* TTdbWideStringType::GetCharPtr(const TTdbDataValue& Value) const {
  int32_t n;
  const uint8_t* units = Chars(Value, n);
  return units ? units : kNoChars;
}

bool TTdbWideStringType::Matches(const TTdbDataValue& Value, const TTdbDataValue& Pattern,
                                 const TTdbDataType* OtherType, char16_t MultiJoker,
                                 char16_t SingleJoker, char16_t Escape) const {
  if (!OtherType || IsNull(Value) || OtherType->IsNull(Pattern)) return false;
  return MatchesAsWideText(*this, Value, Pattern, OtherType, MultiJoker, SingleJoker, Escape);
}

// ---------------------------------------------------------------------------
// TTdbBinaryType: values.

namespace {

// A value of another kind and a negative stored length both count as 0, so callers can use the
// result as a size without testing it.
int32_t BlobLength(const TTdbDataValue& Value) {
  return IsBinaryCode(Value.ColumnType) ? std::max(Value.BinaryValue().BlobLength, 0) : 0;
}

// Gives Value the code of Type when it holds no binary yet.
void BeginBinary(TTdbDataValue& Value, int16_t Code) {
  // A value that already holds a binary keeps its buffer, which lets SetBytes and SetNull reuse
  // the allocation.
  if (IsBinaryCode(Value.ColumnType)) return;
  ReleaseOwnedBuffer(Value);
  TTdbDataType::InitValue(Value);
  Value.ColumnType = Code;
}

}  // namespace

// Binary values have no default or extreme values and cannot be made references: these five calls
// leave the value untouched.
void TTdbBinaryType::GetDefault(TTdbDataValue&) const {}
void TTdbBinaryType::GetMaximum(TTdbDataValue&) const {}
void TTdbBinaryType::GetMinimum(TTdbDataValue&) const {}
void TTdbBinaryType::SetReference(TTdbDataValue&, void*) const {}
void TTdbBinaryType::SetReference(TTdbDataValue&, TTdbDataValue&, const TTdbDataType*) const {}

int32_t TTdbBinaryType::GetSize(const TTdbDataValue& Value) const {
  return BlobLength(Value);
}

void TTdbBinaryType::CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const {
  Assign(OtherValue, Value, this);
}

void TTdbBinaryType::DoneValue(TTdbDataValue& Value) const {
  ReleaseOwnedBuffer(Value);
  InitValue(Value);
}

void TTdbBinaryType::Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                            const TTdbDataType* OtherType) const {
  if (&Value == &OtherValue) return;
  // Tested before OtherType is used, so an empty source needs no type. The target gives up its
  // buffer and becomes empty as well.
  if (IsEmpty(OtherValue)) {
    DoneValue(Value);
  } else if (OtherType->IsNull(OtherValue)) {
    SetNull(Value);
  } else if (IsBinaryCode(OtherValue.ColumnType)) {
    const TTdbBinaryValue other = OtherValue.BinaryValue();
    // Copies the bytes into the target's own buffer. A source that is neither empty, null nor
    // binary reaches no branch and leaves Value unchanged.
    SetBytes(Value, other.Blob, nullptr, BlobLength(OtherValue), 0);
  }
}

// There is no indicator byte for binaries: a length of 0 is null, so an empty binary cannot be
// told from a null one.
bool TTdbBinaryType::IsNull(const TTdbDataValue& Value) const {
  return BlobLength(Value) == 0;
}

void TTdbBinaryType::SetNull(TTdbDataValue& Value) const {
  CheckNullable();
  BeginBinary(Value, ColumnType());
  TTdbBinaryValue b = Value.BinaryValue();
  // Only the length is cleared. The buffer and its size stay for the next SetBytes.
  b.BlobLength = 0;
  Value.SetBinaryValue(b);
}

void TTdbBinaryType::SetAnsiString(TTdbDataValue& Value, const char* Str, int32_t Len) const {
  SetBytes(Value, Str, nullptr, Len, 0);
}

std::string TTdbBinaryType::GetAnsiString(const TTdbDataValue& Value) const {
  return GetBytes(Value);
}

std::string TTdbBinaryType::GetBytes(const TTdbDataValue& Value) const {
  const int32_t n = BlobLength(Value);
  if (n == 0) return {};
  return std::string(static_cast<const char*>(Value.BinaryValue().Blob), static_cast<size_t>(n));
}

// Stores Value1 followed by Value2 as one binary. A missing piece or a negative size counts as
// empty, so callers with a single piece pass null and 0 for the second.
void TTdbBinaryType::SetBytes(TTdbDataValue& Value, const void* Value1, const void* Value2,
                              int32_t Size1, int32_t Size2) const {
  if (!Value1 || Size1 < 0) Size1 = 0;
  if (!Value2 || Size2 < 0) Size2 = 0;
  // A fixed-size binary never holds more than its slot.
  if (ColumnType() == kTdbColFixedBinary && FMaxLength > 0) {
    // The first piece has priority and the second gets what is left: a slot of 10 with pieces of 8
    // and 5 keeps 8 and 2.
    Size1 = std::min(Size1, FMaxLength);
    Size2 = std::min(Size2, FMaxLength - Size1);
  }
  const int64_t total = int64_t{Size1} + Size2;
  if (total > std::numeric_limits<int32_t>::max()) throw EOutOfMemory(u"Out of memory");
  BeginBinary(Value, ColumnType());
  TTdbBinaryValue b = Value.BinaryValue();
  // Pieces from the value's own buffer are put together apart first.
  std::vector<uint8_t> joined;
  // Growing the buffer could free a piece before it is read, and writing the first piece could
  // overwrite the second.
  if (Overlaps(Value1, static_cast<size_t>(Size1), b.Blob, static_cast<size_t>(b.BlobSize)) ||
      Overlaps(Value2, static_cast<size_t>(Size2), b.Blob, static_cast<size_t>(b.BlobSize))) {
    joined.resize(static_cast<size_t>(total));
    if (Size1) std::memcpy(joined.data(), Value1, static_cast<size_t>(Size1));
    if (Size2) std::memcpy(joined.data() + Size1, Value2, static_cast<size_t>(Size2));
    Value1 = joined.data();
    // The joined bytes now pass as one first piece, so the copy below runs once with the same
    // total.
    Size1 = static_cast<int32_t>(total);
    Size2 = 0;
  }
  // Grows to the exact total but to no less than 16 bytes: 5 bytes allocate 16, a later 40 grows
  // to 40, and 20 after that reuses the 40. BlobSize is the room, BlobLength the part in use.
  if (!b.Blob || b.BlobSize < total) {
    const auto size = static_cast<int32_t>(std::max<int64_t>(total, 16));
    b.Blob =
        GrowHeap(b.Blob, static_cast<size_t>(std::max(b.BlobSize, 0)), static_cast<size_t>(size));
    b.BlobSize = size;
  }
  auto* dest = static_cast<uint8_t*>(b.Blob);
  if (Size1) std::memcpy(dest, Value1, static_cast<size_t>(Size1));
  if (Size2) std::memcpy(dest + Size1, Value2, static_cast<size_t>(Size2));
  b.BlobLength = static_cast<int32_t>(total);
  // b is a copy of the value's fields, so the new pointer, room and length take effect only when
  // it is stored back.
  Value.SetBinaryValue(b);
}

bool TTdbBinaryType::CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const {
  // Any binary type is accepted from any other, whether or not the conversion is explicit.
  if (OtherType && IsBinaryCode(OtherType->ColumnType())) return true;
  return TTdbDataType::CanConvertFrom(OtherType, Explicitly);
}

void TTdbBinaryType::ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                                 const TTdbDataType* OtherType) const {
  if (!OtherType || !IsBinaryCode(OtherType->ColumnType()))
    return TTdbDataType::ConvertFrom(Value, OtherValue, OtherType);
  // Assign is used only for a source with bytes. For a null source it would call SetNull, which
  // checks that the type is nullable, so that case is handled separately below.
  if (!OtherType->IsNull(OtherValue)) return Assign(Value, OtherValue, OtherType);
  // Length 0 is the one empty binary, also for a type that is not nullable.
  if (Nullable()) return SetNull(Value);
  BeginBinary(Value, ColumnType());
  TTdbBinaryValue b = Value.BinaryValue();
  b.BlobLength = 0;
  Value.SetBinaryValue(b);
}

const TTdbDataType* TTdbBinaryType::GetSuperType(const TTdbDataType* OtherType) const {
  // The cast also gives null for a null OtherType, so both that and a type that is not binary have
  // no common type here. With equal sizes this type is the one returned.
  const auto* other = dynamic_cast<const TTdbBinaryType*>(OtherType);
  if (!other) return nullptr;
  return other->MaxSize() > MaxSize() ? other : this;
}

}  // namespace tdb
