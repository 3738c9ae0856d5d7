/*
 * Reads and writes the file header of table levels 1 to 4, turning stored bytes into column, key,
 * check and foreign key definitions and back. The read side walks the header with a THeaderReader
 * whose position moves on with each field, and the write side collects the whole image in a
 * THeaderWriter before one write to the file. Both sides take fixed positions from LayoutOf and
 * visit the variable sections in the same order, so a change to one needs the same change in the
 * other. FLevel must be set before either runs. Both leave the record size in FRecordSize and the
 * start of the records in FFileOffset, and the read side also installs the cryptor.
 */
#include "engine/core/TdbOldTableHeader.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDataFile.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwTextUtils.h"
#include "platform/locale/CodePages.h"
#include "platform/os/Random.h"

namespace tdb {

namespace {

constexpr int32_t kCipherFieldWidth = 10;
constexpr int32_t kKeyCheckLength = 40;
constexpr int32_t kEnumNameWidth = 20;
constexpr int32_t kCalculationWidth = 255;
constexpr int32_t kColumnNameWidth = 40;
constexpr int32_t kMaxColumns = 1000;

// Positions are byte offsets from the start of the file. IndexNamesPos plus IndexNamesSize gives
// FirstColumnPos at each level, for example 14 + 677 = 691 at level 2.
struct TLevelLayout {
  int32_t RecordCountPos, RecordSizePos, ColumnCountPos, IndexNamesPos, IndexNamesSize,
      FirstColumnPos, MaxIndexNames;
};

// From level 2 on, the index name area is a 16-bit count plus MaxIndexNames slots of 45 bytes: 2 +
// 45 * 15 = 677 and 2 + 45 * 50 = 2252. Level 4 leaves four bytes between the column count at 16
// and the index names at 22, where the capacity sits at 18. Any level other than 1 to 3 gets the
// level 4 layout.
TLevelLayout LayoutOf(int16_t Level) {
  switch (Level) {
    case 1:
      return {0, 4, 6, 8, 67, 75, 1};
    case 2:
      return {6, 10, 12, 14, 677, 691, 15};
    case 3:
      return {10, 14, 16, 18, 677, 695, 15};
    default:
      return {10, 14, 16, 22, 2252, 2274, 50};
  }
}

std::u16string FromAnsi(std::string_view Text) {
  return tvl::locale::FromSystemAnsi(Text);
}
std::string ToAnsi(std::u16string_view Text) {
  return tvl::locale::ToSystemAnsi(Text);
}

// Converts in place: source and destination are the same buffer, so the result has the same number
// of units as the input.
std::u16string UpperCase(std::u16string Text) {
  const auto n = static_cast<int32_t>(Text.size());
  dwUpperCaseBufW(Text.data(), Text.data(), n, dwUserLocale(), n);
  return Text;
}

// Reads the header field by field from the file; bytes the file does not
// have are error 2 (the reader's own).
class THeaderReader {
 public:
  using TReadProc = std::function<void(std::span<uint8_t>, int64_t)>;
  THeaderReader(TReadProc Read, int64_t Position) : FRead(std::move(Read)), FPos(Position) {}

  int64_t Position() const { return FPos; }
  void Skip(int64_t Count) { FPos += Count; }
  // The other read methods all end up here, so this is where the position advances. It moves only
  // after FRead returns; a read that throws leaves it unchanged.
  void Bytes(std::span<uint8_t> Dest) {
    FRead(Dest, FPos);
    FPos += static_cast<int64_t>(Dest.size());
  }
  uint8_t Byte() { return Take<uint8_t>(); }
  int16_t Int16() { return Take<int16_t>(); }
  int32_t Int32() { return Take<int32_t>(); }
  double Double() {
    uint8_t b[8];
    Bytes(b);
    return TdwMemory::ReadDouble(b, 0);
  }
  // A short string of Width: Width + 1 bytes, the text at most Width long.
  std::string ShortString(int32_t Width) {
    // The whole field is consumed whatever its length byte says, which keeps the next field
    // aligned. A length byte above Width is cut to Width instead of being reported.
    std::vector<uint8_t> b(static_cast<size_t>(Width) + 1);
    Bytes(b);
    const size_t n = std::min<size_t>(b[0], static_cast<size_t>(Width));
    return std::string(reinterpret_cast<const char*>(b.data() + 1), n);
  }
  // A 16-bit byte count followed by the text. A negative count is rejected before it is converted
  // to size_t, where it would become a huge allocation.
  std::string AnsiString() {
    const int16_t n = Int16();
    if (n < 0) TdbRaise(kTdbeBadTableHeader);
    std::string s(static_cast<size_t>(n), '\0');
    Bytes({reinterpret_cast<uint8_t*>(s.data()), s.size()});
    return s;
  }
  // The count is in 16-bit units, not bytes, so a count of 5 consumes 2 + 10 bytes.
  std::u16string WideString() {
    const int16_t n = Int16();
    if (n < 0) TdbRaise(kTdbeBadTableHeader);
    std::vector<uint8_t> b(static_cast<size_t>(n) * 2);
    Bytes(b);
    return dw_codec_detail::UnitsToString(b.data(), static_cast<size_t>(n));
  }

 private:
  template <typename T>
  T Take() {
    uint8_t b[sizeof(T)];
    Bytes(b);
    return dw_codec_detail::Load<T>(b);
  }

  TReadProc FRead;
  int64_t FPos;
};

// Builds the header in memory; unwritten bytes are zero.
class THeaderWriter {
 public:
  std::vector<uint8_t>& Bytes() { return FBytes; }
  int64_t Size() const { return static_cast<int64_t>(FBytes.size()); }
  // Only grows the buffer. The zeros it adds also move the place where the next appended field
  // lands.
  void PadTo(int64_t Size) {
    if (Size > this->Size()) FBytes.resize(static_cast<size_t>(Size), 0);
  }
  void Byte(uint8_t Value) { Put(Value); }
  void Int16(int16_t Value) { Put(Value); }
  void Int32(int32_t Value) { Put(Value); }
  void Double(double Value) { Put(std::bit_cast<uint64_t>(Value)); }
  // Writes at an absolute position and extends the buffer if needed. When Pos + 2 lies past the
  // end, later appended fields follow directly after this value.
  void Int16At(int64_t Pos, int16_t Value) {
    PadTo(Pos + 2);
    TdwMemory::WriteInt16(FBytes.data(), static_cast<int32_t>(Pos), Value);
  }
  void Int32At(int64_t Pos, int32_t Value) {
    PadTo(Pos + 4);
    TdwMemory::WriteInt32(FBytes.data(), static_cast<int32_t>(Pos), Value);
  }
  void ShortString(std::string_view Text, int32_t Width) {
    const size_t at = FBytes.size();
    // The zero fill covers the unused tail of the field, so a short text still takes Width + 1
    // bytes.
    FBytes.resize(at + static_cast<size_t>(Width) + 1, 0);
    TdwMemory::WriteBPAnsiString(FBytes.data(), static_cast<int32_t>(at), Text, Width);
  }
  // Cuts the text at 32767 bytes, the largest length the signed 16-bit count can hold; a larger
  // one would read back as negative and be rejected.
  void AnsiString(std::string_view Text) {
    const size_t n = std::min<size_t>(Text.size(), 32767);
    Int16(static_cast<int16_t>(n));
    FBytes.insert(FBytes.end(), Text.begin(), Text.begin() + static_cast<ptrdiff_t>(n));
  }
  void WideString(std::u16string_view Text) {
    const size_t n = std::min<size_t>(Text.size(), 32767);
    Int16(static_cast<int16_t>(n));
    for (size_t i = 0; i < n; ++i)
      Put(static_cast<uint16_t>(Text[i]));
  }

 private:
  template <typename T>
  void Put(T Value) {
    const size_t at = FBytes.size();
    FBytes.resize(at + sizeof(T));
    dw_codec_detail::Store(FBytes.data() + at, Value);
  }
  std::vector<uint8_t> FBytes;
};

bool IsLinkType(int16_t Type) {
  return Type == kTdbColLink || Type == kTdbColRelation;
}

// The ANSI text of a column name field of levels 1 to 3.
std::string OldColumnText(const TTdbColumnDef& Col, int32_t MaxLen) {
  // A link column is stored as "Name(Table)" because levels 1 to 3 have no separate field for the
  // linked table. Cutting to MaxLen can remove the closing parenthesis, which SplitColumnText
  // accepts.
  std::u16string text = Col.Name();
  if (const auto* link = dynamic_cast<const TTdbAdlColumnDef*>(&Col))
    text += u"(" + link->LinkedTable() + u")";
  std::string ansi = ToAnsi(text);
  if (static_cast<int32_t>(ansi.size()) > MaxLen) ansi.resize(static_cast<size_t>(MaxLen));
  return ansi;
}

// The 16-bit field of scale, precision or value count.
int16_t ColumnExtraField(const TTdbColumnDef& Col, int16_t Level) {
  // Below level 4 a float scale is packed into the low nibble with the high nibble set, so scale 4
  // becomes 0xF4 and the reader gets it back with & 0x0F. Passing level 4 yields the plain scale,
  // which the range check in WriteHeaderLevel1To4 relies on.
  switch (Col.ColumnType()) {
    case kTdbColFloat: {
      const int16_t scale = static_cast<const TTdbNumberColumnDef&>(Col).Scale();
      return static_cast<int16_t>(Level < 4 ? (scale & 0x0F) + 0xF0 : scale);
    }
    case kTdbColTime:
      return static_cast<int16_t>(
          Level < 4 ? 5 : static_cast<const TTdbTimeColumnDef&>(Col).Precision());
    case kTdbColEnum:
      return static_cast<int16_t>(static_cast<const TTdbEnumType*>(Col.DataType())->ItemCount());
    default:
      return 0;
  }
}

// Squeezes the options into four bits. With the unique-id option set, bit 0x08 stands for it and
// only the low three option bits survive; otherwise the low four bits are stored as they are.
// OptionsOfNibble is the way back.
uint8_t FlagNibble(uint32_t Options) {
  return static_cast<uint8_t>((Options & kTdbColOptUniqueId) ? (Options & 0x07) + 8
                                                             : Options & 0x0F);
}

// Options of an old column record from its flag nibble.
uint32_t OptionsOfNibble(uint8_t Nibble, int16_t Type, int16_t Level) {
  uint32_t options = Nibble & 0x0F;
  // Bit 0x08 makes the column nullable. So does a type that could carry a null byte at this level
  // but does not have one.
  if ((options & 0x08) != 0 ||
      (TdbTypeMayHaveNullByte(Type, Level) && !TdbTypeHasNullByte(Type, Level)))
    options |= kTdbColOptNullable;
  // For record-id and link columns bit 0x08 means unique id, so it is replaced by that option and
  // the nullable flag just derived from it is taken back. The flag stays only where the null byte
  // rule above asks for it by itself. Nibble 0x0A on a link column thus gives 0x02 plus unique id.
  if ((Type == kTdbColRecordId || Type == kTdbColLink) && (options & 0x08) != 0) {
    options &= ~uint32_t{0x08};
    options |= kTdbColOptUniqueId;
    if (!TdbTypeMayHaveNullByte(Type, Level) || TdbTypeHasNullByte(Type, Level))
      options &= ~kTdbColOptNullable;
  }
  return options;
}

// Name and linked table of an old column text.
void SplitColumnText(std::string_view Text, std::u16string& Name, std::u16string& Linked) {
  // The name is the leading run of identifier characters and dots, less any trailing underscores:
  // "Order_(Customers)" gives Name "Order" and Linked "Customers". A text that starts with another
  // character gives an empty name, which the caller has to replace.
  size_t n = 0;
  while (n < Text.size() && (dwIsIdentCharA(Text[n]) || Text[n] == '.'))
    ++n;
  std::string_view name = Text.substr(0, n);
  while (!name.empty() && name.back() == '_')
    name.remove_suffix(1);
  Name = FromAnsi(name);
  Linked.clear();
  const size_t open = Text.find('(');
  // Without a closing parenthesis everything after the opening one is the linked table, which
  // covers texts cut to the field width. Without an opening one Linked stays empty.
  if (open != std::string_view::npos) {
    const size_t close = Text.find(')', open);
    Linked = FromAnsi(
        Text.substr(open + 1, (close == std::string_view::npos ? Text.size() : close) - open - 1));
  }
}

// "${A},${B}" as "A,B".
std::u16string PlainNames(std::u16string_view List) {
  // Lets the candidate key definition do the parsing; the temporary object has no name and is
  // dropped afterwards.
  TTdbCandidateKeyDef parsed(u"", List, false);
  return parsed.ColumnNamesStr();
}

}  // namespace

// Builds the sort definition that is stored for the record-id index. An empty source gives a
// definition without levels, a source starting with a parenthesis gives one calculated level, and
// anything else is read as a list of sort fields.
std::unique_ptr<TTdbSortDef> RecordIdSortDef(std::u16string_view Source,
                                             const TTdbColumnDefs& ColumnDefs) {
  auto def = std::make_unique<TTdbSortDef>(std::u16string());
  if (Source.empty()) return def;
  if (Source.front() == u'(') {
    def->SetIsCalculated(true);
    def->SetSource(std::u16string(Source));
    def->SetLevelCount(1);
    return def;
  }
  int32_t pos = 1;
  std::u16string name;
  int32_t length = 0;
  bool descending = false;
  while (TdbNextSortField(Source, pos, name, length, descending)) {
    int32_t index = ColumnDefs.Find(name);
    // A field is looked up as a column name first and only then as a 1-based column number, so a
    // column actually named "3" wins over the third column. If neither matches, the bad header
    // error is raised.
    if (index < 0) {
      int32_t number = 0;
      if (dwTryStrToInt(name, number) && number >= 1 && number <= ColumnDefs.Count())
        index = number - 1;
    }
    if (index < 0) TdbRaise(kTdbeBadTableHeader);
    const TTdbColumnDef* col = ColumnDefs[index];
    // Column numbers in sort levels are 1-based, hence index + 1.
    def->AddLevel({static_cast<uint8_t>(col->ColumnType()), static_cast<int16_t>(index + 1),
                   col->Size(), descending});
  }
  return def;
}

// Loads the index name area at its fixed position into FIndexNames, replacing what was there. It
// uses its own read position, so the caller's THeaderReader is not moved.
void TTdbHeapDataFile::ReadOldIndexNames() {
  const TLevelLayout layout = LayoutOf(FLevel);
  std::vector<uint8_t> area(static_cast<size_t>(layout.IndexNamesSize));
  ReadBytes(area, false, layout.IndexNamesPos);
  FIndexNames.Clear();
  const int16_t count = TdwMemory::ReadInt16(area.data(), 0);
  // This limit keeps the 45-byte slots inside the area: at level 2 the last slot starts at 2 + 45
  // * 14 = 632 and ends at 677, exactly the area size.
  if (count > layout.MaxIndexNames) TdbRaise(kTdbeBadTableHeader);
  for (int32_t i = 0; i < count; ++i) {
    const std::string name = TdwMemory::ReadBPAnsiStringChecked(
        std::span<const uint8_t>(area).subspan(2 + 45 * i, 45), 0, {kTdbeBadTableHeader, {}});
    FIndexNames.Add(FromAnsi(name));
  }
}

// Rewrites just the index name area of an existing header. The area has a fixed size, so the
// columns and records behind it do not move, and slots no longer used are overwritten with zeros.
void TTdbHeapDataFile::WriteOldIndexNames() {
  const TLevelLayout layout = LayoutOf(FLevel);
  if (FIndexNames.Count() > layout.MaxIndexNames) TdbRaise(kTdbeFileWriteError, FStorage->Name());
  std::vector<uint8_t> area(static_cast<size_t>(layout.IndexNamesSize), 0);
  TdwMemory::WriteInt16(area.data(), 0, static_cast<int16_t>(FIndexNames.Count()));
  for (int32_t i = 0; i < FIndexNames.Count(); ++i)
    TdwMemory::WriteBPAnsiString(area.data(), 2 + 45 * i, ToAnsi(FIndexNames[i]), 44);
  WriteBytes(area, false, layout.IndexNamesPos);
}

// Fills the output parameters and the members for the record count, record size, ranges, next
// record id and record offset. FLevel must already be known. Steps 6 to 9 have no fixed positions:
// each starts where the previous one stopped, so none can be left out or reordered. An error can
// leave the outputs and members partly filled.
void TTdbHeapDataFile::ReadHeaderLevel1To4(TdwCryptor& Cryptor, std::u16string& CollationName,
                                           TTdbNamedDefs& ForeignKeyDefs, TTdbNamedDefs& KeyDefs,
                                           TTdbNamedDefs& CheckDefs, TTdbColumnDefs& ColumnDefs,
                                           int32_t& Capacity) {
  const int16_t level = FLevel;
  const TLevelLayout layout = LayoutOf(level);
  THeaderReader r([this](std::span<uint8_t> Dest, int64_t Pos) { ReadBytes(Dest, false, Pos); }, 6);

  // 1-2: the fixed part.
  CollationName.clear();
  if (level >= 3) CollationName = FromAnsi(r.ShortString(3));
  // A new reader is created to jump to the fixed position of this level. Record count, record
  // size, column count and, at level 4, capacity then follow each other without gaps.
  r = THeaderReader([this](std::span<uint8_t> Dest, int64_t Pos) { ReadBytes(Dest, false, Pos); },
                    layout.RecordCountPos);
  // FFileSize counts records, not bytes; step 10 compares it with the number of whole records in
  // the file.
  FFileSize = r.Int32();
  const int16_t recordSize = r.Int16();
  // The top bit of the stored column count is dropped, so the result lies between 0 and 32767
  // before the limits below apply.
  int32_t columnCount = r.Int16() & 0x7FFF;
  Capacity = level >= 4 ? r.Int32() : kTdbDefaultCapacity;
  if (columnCount <= 0 || columnCount > kMaxColumns || recordSize <= 0 || Capacity <= 0 ||
      FFileSize < 0)
    TdbRaise(kTdbeBadTableHeader);
  // Known to be above zero from the check before, which step 10 needs because it divides by it.
  FRecordSize = static_cast<uint16_t>(recordSize);

  // 3: index names.
  ReadOldIndexNames();
  r = THeaderReader([this](std::span<uint8_t> Dest, int64_t Pos) { ReadBytes(Dest, false, Pos); },
                    layout.FirstColumnPos);

  // 4-5: columns.
  ColumnDefs.Clear();
  std::vector<int32_t> enumCounts;  // per column, 0 for other types
  // Keeps the count as stored. columnCount shrinks when columns are dropped, while the loop and
  // the key check in step 14 need the original number.
  const int32_t storedCount = columnCount;
  for (int32_t i = 0; i < storedCount; ++i) {
    std::string text;
    int32_t sizeField = 0;
    int32_t extraField = 0;
    int16_t type = 0;
    uint32_t options = 0;
    std::u16string linked;
    if (level <= 2) {
      // 46 bytes: 2 ignored, a name field of 41, then size, extra field, and one byte with flags
      // in the high nibble and type in the low one. A last byte of 0x52 means type 2 with flags 5.
      uint8_t rec[46];
      r.Bytes(rec);
      text = TdwMemory::ReadBPAnsiStringChecked(std::span<const uint8_t>(rec).subspan(2, 41), 0,
                                                {kTdbeBadTableHeader, {}});
      sizeField = rec[43];
      extraField = rec[44];
      type = static_cast<int16_t>(rec[45] & 0x0F);
      options = OptionsOfNibble(static_cast<uint8_t>(rec[45] >> 4), type, level);
    } else if (level == 3) {
      // 54 bytes: 2 ignored, a name field of 41, 16-bit size and extra fields, type and flags in a
      // byte each, and 5 more ignored bytes that the writer fills with zeros.
      uint8_t rec[54];
      r.Bytes(rec);
      text = TdwMemory::ReadBPAnsiStringChecked(std::span<const uint8_t>(rec).subspan(2, 41), 0,
                                                {kTdbeBadTableHeader, {}});
      sizeField = static_cast<uint16_t>(TdwMemory::ReadInt16(rec, 43));
      extraField = TdwMemory::ReadInt16(rec, 45);
      type = rec[47];
      options = OptionsOfNibble(rec[48], type, level);
    } else {
      text = r.AnsiString();
      sizeField = static_cast<uint16_t>(r.Int16());
      type = r.Byte();
      const auto stored = static_cast<uint32_t>(r.Int32());
      // Bit 0x80 marks a value that holds the full 16-bit options and is removed again here.
      // Without it the value is an old flag nibble and is translated like those of the lower
      // levels.
      options = (stored & 0x80) != 0 ? (stored & 0xFF7F)
                                     : OptionsOfNibble(static_cast<uint8_t>(stored), type, level);
      if (IsLinkType(type))
        linked = FromAnsi(r.AnsiString());
      else if (type == kTdbColFloat || type == kTdbColTime || type == kTdbColEnum)
        extraField = r.Int16();
    }
    // Columns of these two types get no definition. Their record has already been consumed, so the
    // next column still starts at the right place, and columnCount is lowered to match the check
    // after the loop.
    if (type == 14 || type == 15) {
      --columnCount;
      continue;
    }
    std::u16string name;
    std::u16string textLinked;
    SplitColumnText(text, name, textLinked);
    if (level <= 3) linked = textLinked;
    if (name.empty()) name = u"Column" + dwIntToStr(static_cast<int32_t>(ColumnDefs.Count()) + 2);
    // Sizes are stored less one, which lets a single byte describe sizes up to 256.
    int32_t size = sizeField + 1;
    if (level != 3 && type == kTdbColRelation) size = 0;
    if (type == kTdbColMemo && size != 4) TdbRaise(kTdbeOldTableVersion);
    int16_t scale = 4;
    std::u16string extra;
    int32_t enumCount = 0;
    switch (type) {
      case kTdbColFloat:
        scale = static_cast<int16_t>(extraField & 0x0F);
        break;
      case kTdbColTime:
        // The scale of a time column comes from its stored size, not from the extra field: up to 3
        // bytes gives 2, 4 bytes or more gives 3.
        scale = sizeField < 3 ? 2 : 3;
        break;
      case kTdbColEnum:
        // The real value names come only after the cipher field, so the column is created with
        // default names for now and step 7 replaces it. The count is limited to 15 by the mask.
        enumCount = extraField & 0x0F;
        extra = TTdbEnumType::CalcDefaultEnumNames(enumCount, u'\n', 0);
        break;
      default:
        if (IsLinkType(type)) extra = linked;
        break;
    }
    // Pushed only for columns that are kept, so the positions match those in ColumnDefs and step 7
    // can use the same index for both.
    enumCounts.push_back(enumCount);
    AddDataColumnDef(ColumnDefs,
                     MakeColumnDef(std::move(name), type, u"", level, extra, options, scale, size));
  }
  // The sizes of the rebuilt columns must add up to the stored record size; otherwise fields would
  // be looked for at wrong offsets in the records.
  if (ColumnDefs.Count() != columnCount || ColumnDefs.RecordSize() != FRecordSize)
    TdbRaise(kTdbeBadTableHeader);

  // 6: cipher field and key check.
  const std::string cipherField = TdbEncodePassword(r.ShortString(kCipherFieldWidth));
  std::vector<uint8_t> keyCheck;
  if (level >= 4) {
    // The length counts 16-bit units, so the block takes 80 bytes. It is only kept here, since it
    // cannot be deciphered before step 13 has set the cryptor.
    if (r.Int16() != kKeyCheckLength) TdbRaise(kTdbeInvalidCredentials);
    keyCheck.resize(kKeyCheckLength * 2);
    r.Bytes(keyCheck);
  }

  // 7: enum value names.
  for (int32_t i = 0; i < ColumnDefs.Count(); ++i) {
    if (ColumnDefs[i]->ColumnType() != kTdbColEnum) continue;
    std::u16string names;
    for (int32_t v = 0; v < enumCounts[static_cast<size_t>(i)]; ++v) {
      if (v > 0) names += u',';
      names += FromAnsi(r.ShortString(kEnumNameWidth));
    }
    const TTdbColumnDef* old = ColumnDefs[i];
    // Takes over name and options from the column with default names and changes only the value
    // names.
    ColumnDefs.Replace(
        i, std::make_unique<TTdbEnumColumnDef>(old->Name(), names, old->Options(), level));
  }

  // 8: calculations, ranges, keys, checks, foreign keys.
  if (level <= 3) {
    for (TTdbColumnDef* col : ColumnDefs) {
      if ((col->Options() & kTdbColOptComputed) == 0) continue;
      // Each computed column owns a field here, in column order, even when its calculation is
      // empty. An empty field still has to be read to stay aligned.
      const std::u16string source = FromAnsi(r.ShortString(kCalculationWidth));
      if (!source.empty()) col->SetCalculation(FServices.CreateCalculation(source, level));
    }
  } else {
    const int16_t count = r.Int16();
    if (count < 0 || count > ColumnDefs.Count()) TdbRaise(kTdbeBadTableHeader);
    for (int32_t i = 0; i < count; ++i) {
      // Level 4 lists only columns that have a calculation, each with its 1-based column number in
      // front.
      const int16_t number = r.Int16();
      const std::u16string source = r.WideString();
      if (number < 1 || number > ColumnDefs.Count()) TdbRaise(kTdbeBadTableHeader);
      ColumnDefs[number - 1]->SetCalculation(FServices.CreateCalculation(source, level));
    }
  }
  FBerList.clear();
  for (int32_t i = 0; i < ColumnDefs.Count(); ++i) {
    if ((ColumnDefs[i]->Options() & kTdbColOptRange) == 0) continue;
    TRangeBounds bounds;
    // Ranges carry no column number in the file; they belong to the columns with the range option
    // in column order. The 1-based number is added here so that the writer can find the bounds
    // again.
    bounds.B_Nr = static_cast<int16_t>(i + 1);
    bounds.B_von = r.Double();
    bounds.B_bis = r.Double();
    FBerList.push_back(bounds);
  }
  if (level >= 4) {
    // Only KeyDefs is emptied. Check and foreign key definitions are added to whatever the
    // caller's lists already hold.
    KeyDefs.Clear();
    const int16_t keyCount = r.Int16();
    if (keyCount < 0) TdbRaise(kTdbeBadTableHeader);
    for (int32_t i = 0; i < keyCount; ++i) {
      const bool primary = r.Byte() == 1;
      std::u16string name = FromAnsi(r.AnsiString());
      const std::u16string columns = FromAnsi(r.AnsiString());
      KeyDefs.Add(std::make_unique<TTdbCandidateKeyDef>(std::move(name), columns, primary));
    }
    const int16_t checkCount = r.Int16();
    if (checkCount < 0) TdbRaise(kTdbeBadTableHeader);
    for (int32_t i = 0; i < checkCount; ++i) {
      std::u16string name = FromAnsi(r.AnsiString());
      const std::u16string source = r.WideString();
      CheckDefs.Add(std::make_unique<TTdbCheckDef>(std::move(name),
                                                   FServices.CreateCondition(source, level)));
    }
    const int16_t foreignCount = r.Int16();
    if (foreignCount < 0) TdbRaise(kTdbeBadTableHeader);
    for (int32_t i = 0; i < foreignCount; ++i) {
      std::u16string name = FromAnsi(r.AnsiString());
      std::u16string parent = FromAnsi(r.AnsiString());
      // The file stores the parent's columns before the table's own, while CreateStr below takes
      // them the other way round.
      const std::u16string parentColumns = r.WideString();
      const std::u16string columns = r.WideString();
      // Three action bytes are stored. The first is read only to move on; the second is the update
      // action and the third the delete action.
      r.Byte();
      const uint8_t update = r.Byte();
      const uint8_t del = r.Byte();
      // Checked before the casts below, so that no value above the last action turns into a
      // TTdbReferentialAction.
      if (update > traCascade || del > traCascade) TdbRaise(kTdbeBadTableHeader);
      ForeignKeyDefs.Add(TTdbForeignKeyDef::CreateStr(
          std::move(name), PlainNames(columns), std::move(parent), PlainNames(parentColumns),
          static_cast<TTdbReferentialAction>(update), static_cast<TTdbReferentialAction>(del)));
    }
  }

  // 9: the record-id index and the counter.
  FNextRecordId = 0;
  // The sort vector and the counter exist in the file only if there is a record-id column. In
  // tables without one the records start right here.
  if (auto* recordId = static_cast<TTdbRecordIdColumnDef*>(ColumnDefs.FindFirst(kTdbColRecordId))) {
    uint8_t vector[kTdbSortVectorSize];
    r.Bytes(vector);
    TTdbSortDef sortDef(u"");
    sortDef.SetVectorData(
        vector,
        [this](std::u16string_view Source, int16_t Level) {
          return FServices.CreateCalculation(Source, Level);
        },
        level, TdwDamage{kTdbeBadTableHeader, {}});
    for (int32_t i = 0; i < sortDef.LevelCount(); ++i)
      if (sortDef.Items(i).ColumnNo > ColumnDefs.Count()) TdbRaise(kTdbeBadTableHeader);
    recordId->SetIndexSpec(sortDef.CalcSpecification(ColumnDefs, false, false, 1, false));
    FNextRecordId = r.Int32();
  }
  // The records start directly behind the last header field, so this position is right only if
  // every section before was consumed completely.
  FFileOffset = r.Position();

  // 10: a file cut short keeps only its whole records.
  const int64_t whole = std::max<int64_t>(FStorage->Size() - FFileOffset, 0) / FRecordSize;
  if (whole < FFileSize) {
    FFileSize = static_cast<int32_t>(whole);
    // The corrected count is also put into the file, unless the table is open read-only; then it
    // holds only in memory.
    if (!FReadOnly) WriteInt32At(layout.RecordCountPos, FFileSize);
  }

  // 11: names made unique.
  for (int32_t i = 1; i < ColumnDefs.Count(); ++i) {
    TTdbColumnDef* col = ColumnDefs[i];
    bool clash = false;
    for (int32_t j = 0; j < i && !clash; ++j)
      clash = dwCompareText(ColumnDefs[j]->Name(), col->Name()) == 0;
    if (!clash) continue;
    const std::u16string base = col->Name();
    // Tries "_2", "_3" and so on, shortening the base so that the result stays within 40
    // characters: a 40-character name keeps its first 38 plus "_2". Candidates are compared with
    // all other columns, including later ones, so a rename cannot cause a new clash.
    for (int32_t k = 2;; ++k) {
      std::u16string suffix = u"_";
      suffix += dwIntToStr(k);
      std::u16string candidate =
          base.substr(0, std::min(base.size(), kColumnNameWidth - suffix.size())) + suffix;
      bool taken = false;
      for (int32_t j = 0; j < ColumnDefs.Count() && !taken; ++j)
        taken = j != i && dwCompareText(ColumnDefs[j]->Name(), candidate) == 0;
      if (!taken) {
        col->SetName(std::move(candidate));
        break;
      }
    }
  }

  // 12-13: the cipher field selects the method; it must fit the key.
  int32_t method = emNone;
  bool accepted = true;
  // An empty field means no encryption and the three fixed texts name a method. Any other content
  // is compared with the password the caller's Cryptor supplies.
  if (cipherField.empty()) {
    method = emNone;
  } else if (cipherField == "_en:td_") {
    method = emFast;
  } else if (cipherField == "_en:bf_") {
    method = emBlowfish;
  } else if (cipherField == "_en:rj_") {
    method = emRijndael;
  } else {
    std::u16string expected;
    Cryptor.Reset();
    if (level < 4 && Cryptor.CanBeClassic()) {
      method = emClassic1;
      Cryptor.SetEncryptionMethod(emClassic1);
      try {
        expected = Cryptor.Password();
      } catch (const Exception&) {
        // A failure to supply the password counts as wrong credentials, so the caller gets that
        // error and not the inner exception.
        accepted = false;
      }
    } else {
      method = emProtection;
      Cryptor.SetEncryptionMethod(emProtection);
      expected = Cryptor.Password();
      // The writer stores the text in upper case below level 4, so the expected text has to be
      // converted the same way before comparing.
      if (level < 4) expected = UpperCase(std::move(expected));
    }
    accepted = accepted && ToAnsi(expected) == cipherField;
  }
  // InitCryptor runs only if the comparison succeeded; both failures end in the same error.
  if (!accepted || !InitCryptor(Cryptor, method))
    TdbRaise(kTdbeInvalidCredentials, FStorage->Name());
  SetCryptor(Cryptor);

  // 14: the key check.
  if (level >= 4) {
    // A wrong key normally deciphers to other values, so the record size and column count hidden
    // in the block show whether the key fits. The count is compared with storedCount, because
    // dropped columns were part of the table when the block was written.
    DecipherBlock(keyCheck);
    const int16_t size = TdwMemory::ReadInt16(keyCheck.data(), 2 * kTdbKeyCheckSizePos);
    const int16_t count = TdwMemory::ReadInt16(keyCheck.data(), 2 * kTdbKeyCheckCountPos);
    if (size != recordSize || count != storedCount)
      TdbRaise(kTdbeInvalidCredentials, FStorage->Name());
  }
}

// Builds the complete header and writes it at position 0. The section order is that of
// ReadHeaderLevel1To4. Level 1 can be read but not written. FFileSize, FIndexNames, FBerList,
// FNextRecordId and the cryptor must be up to date before the call, as their values go into the
// header.
void TTdbHeapDataFile::WriteHeaderLevel1To4(int32_t Capacity, std::u16string_view CollationName,
                                            const TTdbNamedDefs& ForeignKeyDefs,
                                            const TTdbNamedDefs& KeyDefs,
                                            const TTdbNamedDefs& CheckDefs,
                                            const TTdbColumnDefs& ColumnDefs) {
  const int16_t level = FLevel;
  const TLevelLayout layout = LayoutOf(level);
  const int32_t recordSize = ColumnDefs.RecordSize();
  // The record size is stored as a signed 16-bit number and the reader rejects values of zero or
  // less, which gives the limits 1 and 32767.
  if (ColumnDefs.Count() < 1 || ColumnDefs.Count() > kMaxColumns || recordSize < 1 ||
      recordSize > 32767)
    TdbRaise(kTdbeRecordTooLarge);
  if (Capacity <= 0 || level < 2) TdbRaise(kTdbeFileWriteError, u"Internal file creation error");
  FRecordSize = static_cast<uint16_t>(recordSize);

  THeaderWriter w;
  w.Int32(static_cast<int32_t>(kTdbHeapDataFileMagic));
  w.Int16(level);
  if (level >= 3) w.ShortString(ToAnsi(CollationName.substr(0, 3)), 3);
  w.Int32At(layout.RecordCountPos, FFileSize);
  w.Int16At(layout.RecordSizePos, static_cast<int16_t>(recordSize));
  w.Int16At(layout.ColumnCountPos, static_cast<int16_t>(ColumnDefs.Count()));
  if (level >= 4) w.Int32At(18, Capacity);
  // Makes the index name area exist, filled with zeros, before the block below writes into the
  // buffer directly; those calls do not extend it. It also puts the first column at its fixed
  // position.
  w.PadTo(layout.FirstColumnPos);
  {
    if (FIndexNames.Count() > layout.MaxIndexNames)
      TdbRaise(kTdbeFileWriteError, u"Internal file creation error");
    std::vector<uint8_t>& b = w.Bytes();
    TdwMemory::WriteInt16(b.data(), layout.IndexNamesPos,
                          static_cast<int16_t>(FIndexNames.Count()));
    for (int32_t i = 0; i < FIndexNames.Count(); ++i)
      TdwMemory::WriteBPAnsiString(b.data(), layout.IndexNamesPos + 2 + 45 * i,
                                   ToAnsi(FIndexNames[i]), 44);
  }

  for (const TTdbColumnDef* col : ColumnDefs) {
    const int16_t type = col->ColumnType();
    // The counterpart of the + 1 in the reader. Relation columns store 0.
    const int16_t sizeField = static_cast<int16_t>(type == kTdbColRelation ? 0 : col->Size() - 1);
    // Levels 1 and 2 keep the type in four bits; the same limit is applied to level 3.
    if (level <= 3 && type > 15) TdbRaise(kTdbeFileWriteError, u"Internal file creation error");
    // Scales and value counts are read back as 4-bit values.
    if ((type == kTdbColEnum || type == kTdbColFloat) && ColumnExtraField(*col, 4) > 15)
      TdbRaise(kTdbeNotSupportedByLevel,
               {FStorage->Name(),
                type == kTdbColEnum ? u"More than 15 enumeration values" : u"Scales above 15"});
    if (level <= 2) {
      w.Int16(0);
      w.ShortString(OldColumnText(*col, 35), kColumnNameWidth);
      w.Byte(static_cast<uint8_t>(sizeField));
      w.Byte(static_cast<uint8_t>(ColumnExtraField(*col, level)));
      w.Byte(static_cast<uint8_t>(FlagNibble(col->Options()) * 16 + type));
    } else if (level == 3) {
      w.Int16(0);
      w.ShortString(OldColumnText(*col, kColumnNameWidth), kColumnNameWidth);
      w.Int16(sizeField);
      w.Int16(ColumnExtraField(*col, level));
      w.Byte(static_cast<uint8_t>(type));
      w.Byte(FlagNibble(col->Options()));
      // Fills the record up to the 54 bytes the reader takes per column at level 3.
      w.PadTo(w.Size() + 5);
    } else {
      w.AnsiString(ToAnsi(col->Name()));
      w.Int16(sizeField);
      w.Byte(static_cast<uint8_t>(type));
      // Bit 0x80 tells the reader that these are full options and not an old flag nibble.
      w.Int32(static_cast<int32_t>((col->Options() & 0xFFFF) | 0x80));
      if (IsLinkType(type))
        w.AnsiString(ToAnsi(static_cast<const TTdbAdlColumnDef*>(col)->LinkedTable()));
      else if (type == kTdbColFloat || type == kTdbColTime || type == kTdbColEnum)
        w.Int16(ColumnExtraField(*col, level));
    }
  }

  // Cipher field and key check.
  std::u16string cipherText;
  switch (FCryptor->EncryptionMethod()) {
    case emProtection:
      cipherText = FCryptor->Key();
      break;
    case emClassic1:
      cipherText = FCryptor->Password();
      // An empty field would be read back as "no encryption", so this method cannot be stored
      // without a password.
      if (cipherText.empty()) TdbRaise(kTdbeInvalidPassword);
      break;
    case emFast:
      cipherText = u"_en:td_";
      break;
    case emBlowfish:
      cipherText = u"_en:bf_";
      break;
    case emRijndael:
      cipherText = u"_en:rj_";
      break;
    default:
      break;
  }
  if (level < 4) cipherText = UpperCase(std::move(cipherText));
  std::string cipherAnsi = ToAnsi(cipherText);
  // Refused rather than cut, because a shortened text would no longer match the password when the
  // table is opened.
  if (cipherAnsi.size() > static_cast<size_t>(kCipherFieldWidth)) TdbRaise(kTdbeInvalidPassword);
  w.ShortString(TdbEncodePassword(cipherAnsi), kCipherFieldWidth);
  if (level >= 4) {
    w.Int16(kKeyCheckLength);
    std::vector<uint8_t> check(kKeyCheckLength * 2);
    // Fills all 40 units with random values first; the record size and column count then overwrite
    // two of them. The block is enciphered as a whole, and step 14 of the reader looks at just
    // those two units.
    for (int32_t i = 0; i < kKeyCheckLength; ++i)
      TdwMemory::WriteInt16(check.data(), 2 * i, static_cast<int16_t>(u'a' + tvl::os::Random(26)));
    TdwMemory::WriteInt16(check.data(), 2 * kTdbKeyCheckSizePos, static_cast<int16_t>(recordSize));
    TdwMemory::WriteInt16(check.data(), 2 * kTdbKeyCheckCountPos,
                          static_cast<int16_t>(ColumnDefs.Count()));
    EncipherBlock(check);
    w.Bytes().insert(w.Bytes().end(), check.begin(), check.end());
  }

  for (const TTdbColumnDef* col : ColumnDefs) {
    if (col->ColumnType() != kTdbColEnum) continue;
    const auto* type = static_cast<const TTdbEnumType*>(col->DataType());
    for (int32_t v = 0; v < type->ItemCount(); ++v)
      w.ShortString(ToAnsi(type->GetEnumName(v)), kEnumNameWidth);
  }
  if (level <= 3) {
    for (const TTdbColumnDef* col : ColumnDefs)
      if ((col->Options() & kTdbColOptComputed) != 0)
        w.ShortString(ToAnsi(TTdbServices::GetCalculationDef(col->Calculation(), level)),
                      kCalculationWidth);
  } else {
    // The number of calculations stands before the entries, so they are counted in a pass of their
    // own.
    int16_t count = 0;
    for (const TTdbColumnDef* col : ColumnDefs)
      count = static_cast<int16_t>(count + (col->Calculation() != nullptr));
    w.Int16(count);
    for (int32_t i = 0; i < ColumnDefs.Count(); ++i) {
      if (!ColumnDefs[i]->Calculation()) continue;
      w.Int16(static_cast<int16_t>(i + 1));
      w.WideString(TTdbServices::GetCalculationDef(ColumnDefs[i]->Calculation(), level));
    }
  }
  for (int32_t i = 0; i < ColumnDefs.Count(); ++i) {
    if ((ColumnDefs[i]->Options() & kTdbColOptRange) == 0) continue;
    // A column without an entry in FBerList still gets two values, those of a default
    // TRangeBounds, because the reader expects a pair for each column with the range option.
    TRangeBounds bounds;
    for (const TRangeBounds& b : FBerList)
      if (b.B_Nr == i + 1) bounds = b;
    w.Double(bounds.B_von);
    w.Double(bounds.B_bis);
  }
  if (level >= 4) {
    w.Int16(static_cast<int16_t>(KeyDefs.Count()));
    for (const TTdbNamedDef* k : KeyDefs) {
      const auto* key = static_cast<const TTdbCandidateKeyDef*>(k);
      w.Byte(key->IsPrimaryKey() ? 1 : 0);
      w.AnsiString(ToAnsi(key->Name()));
      w.AnsiString(ToAnsi(key->ColumnNamesTdb()));
    }
    w.Int16(static_cast<int16_t>(CheckDefs.Count()));
    for (const TTdbNamedDef* c : CheckDefs) {
      const auto* check = static_cast<const TTdbCheckDef*>(c);
      w.AnsiString(ToAnsi(check->Name()));
      w.WideString(TTdbServices::GetConditionDef(check->Condition(), level));
    }
    w.Int16(static_cast<int16_t>(ForeignKeyDefs.Count()));
    for (const TTdbNamedDef* f : ForeignKeyDefs) {
      const auto* fk = static_cast<const TTdbForeignKeyDef*>(f);
      // Writes names in the form "${A},${B}", dropping one leading '$' first, so "$A" and "B" give
      // exactly that text. The reader turns it back with PlainNames.
      const auto tdbList = [](const TStringList& Names) {
        std::u16string s;
        for (int32_t i = 0; i < Names.Count(); ++i) {
          std::u16string_view name = Names[i];
          if (!name.empty() && name.front() == u'$') name.remove_prefix(1);
          if (i > 0) s += u',';
          s += u"${" + std::u16string(name) + u"}";
        }
        return s;
      };
      w.AnsiString(ToAnsi(fk->Name()));
      w.AnsiString(ToAnsi(fk->ParentTableName()));
      w.WideString(tdbList(fk->ParentColumnNames()));
      w.WideString(tdbList(fk->ColumnNames()));
      w.Byte(fk->UpdateAction());
      // The update action is written twice because the reader skips the first of the three bytes
      // and uses the second.
      w.Byte(fk->UpdateAction());
      w.Byte(fk->DeleteAction());
    }
  }
  if (const auto* recordId =
          static_cast<const TTdbRecordIdColumnDef*>(ColumnDefs.FindFirst(kTdbColRecordId))) {
    uint8_t vector[kTdbSortVectorSize] = {};
    // Raises the bad header error if the index specification names an unknown column. Nothing has
    // been written to the file by then.
    RecordIdSortDef(recordId->IndexSpec(), ColumnDefs)->GetVectorData(vector);
    w.Bytes().insert(w.Bytes().end(), std::begin(vector), std::end(vector));
    w.Int32(FNextRecordId);
  }
  try {
    WriteBytes(w.Bytes(), false, 0);
  } catch (const ETdbEngine& e) {
    // Only the write error gets the new text; other engine errors pass on unchanged.
    if (e.Code() == kTdbeFileWriteError)
      TdbRaise(kTdbeFileWriteError, u"Internal file creation error");
    throw;
  }
  // Set only after the write succeeded. The records follow directly behind the header, at the
  // position the reader arrives at in step 9.
  FFileOffset = w.Size();
}

}  // namespace tdb
