// Index definitions and keys of a relation: parsing index text, checking
// definitions against the columns, building the stored key of a record and
// the order in which every index, sort and range compares keys.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "engine/core/TdbData.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUtils.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

// The level type of relation tables: the record number, in the linked
// relation, of the record id stored in the column.
constexpr uint8_t kLevelLinkedRecNo = 25;

// True when a string level starts with a two-byte length, false when one byte is enough. Size
// includes the null indicator, which is why 257 falls on both sides: with an indicator, 256 bytes
// remain for one length byte and 255 characters; without one, the level needs the wide length. So
// 256 gives false, 257 nullable false, 257 not nullable true and 258 true.
bool IsWordPrefixedString(int16_t Type, int32_t Size, bool Nullable) {
  if (Type == kTdbColWideString) return true;
  return !(Size < 257 || (Size == 257 && Nullable));
}

// Takes 64 bits so that callers can pass the difference of two 32-bit values without overflow,
// provided they widen one operand before subtracting. -2147483648 minus 1 still gives -1 here.
int32_t Sign(int64_t D) {
  return D < 0 ? -1 : (D > 0 ? 1 : 0);
}

// Units of a stored wide string; copied because key bytes need not be
// aligned for char16_t. Short texts stay in the inline buffer.
class TWideUnits {
 public:
  // Copies Count units out of Src. Up to 128 units fit the inline buffer and need no allocation;
  // from 129 on FData is moved to the heap string before the units are loaded. Count must not be
  // negative, which CompareByType ensures by clamping it first.
  TWideUnits(const uint8_t* Src, int32_t Count) : FCount(Count) {
    if (Count > static_cast<int32_t>(FInline.size())) {
      FHeap.resize(static_cast<size_t>(Count));
      FData = FHeap.data();
    }
    dw_codec_detail::LoadUnits(FData, Src, static_cast<size_t>(Count));
  }
  const char16_t* Data() const { return FData; }
  int32_t Count() const { return FCount; }

 private:
  std::array<char16_t, 128> FInline{};
  std::u16string FHeap;
  // Points into this very object while the text is short, so an instance must not be copied or
  // moved: the copy would go on pointing to the buffer of its source. The comparison uses it as a
  // local variable for that reason.
  char16_t* FData = FInline.data();
  int32_t FCount;
};

}  // namespace

// ---------------------------------------------------------------------------
// Limits

bool TTdbRelation::CanIndexColumnType(int16_t ColumnType) {
  // Asked for the levels that name a column. A calculated index does not pass here: there
  // ForcedIndexType turns a memo result into a string, so an expression may yield a memo although
  // a memo column cannot be a level.
  return ColumnType != kTdbColMemo && ColumnType != kTdbColBlob && ColumnType != kTdbColRelation &&
         ColumnType != kTdbColWideMemo;
}

int32_t TTdbRelation::GetMaxIndLevelCount() {
  // Applied while index text is parsed: the level after the last permitted one is reported as
  // kTdbeTooManyIndexLevels and not added.
  return Level() >= 4 ? 256 : 10;
}

int32_t TTdbRelation::GetMaxIndSize() {
  // Compared with the whole stored key, the four bytes of the record number included. The upper
  // limit is also the largest int16_t, the type in which the key builders return a key's length.
  return Level() >= 4 ? 32767 : 512;
}

int32_t TTdbRelation::GetMaxIndexExpressionLength() {
  return Level() >= 4 ? 255 : 40;
}

// ---------------------------------------------------------------------------
// Definitions

int16_t TTdbRelation::CalcIndexDefinition(std::u16string_view IndexSpecification, bool Unique,
                                          std::unique_ptr<TTdbSortDef>& IndexDef) {
  // Cleared first, so that the caller holds no definition after a failure. The new one is handed
  // over at the very end, when its levels are complete.
  IndexDef.reset();
  try {
    std::unique_ptr<TTdbSortDef> def;
    // Text in parentheses is an expression, anything else a list of columns. The outer pair is cut
    // off before the definition is made, so "(A+B)" keeps "A+B" as its source. A lone "(" is
    // refused by the size test, without which it would have no room for the closing one.
    if (!IndexSpecification.empty() && IndexSpecification.front() == u'(') {
      if (IndexSpecification.size() < 2 || IndexSpecification.back() != u')')
        return FServices->SetLastError(kTdbeInvalidIndexSpec, {FormatArg(IndexSpecification)});
      def = std::make_unique<TTdbSortDef>(
          u"", std::u16string(IndexSpecification.substr(1, IndexSpecification.size() - 2)), Unique,
          true);
    } else {
      def = std::make_unique<TTdbSortDef>(u"", std::u16string(IndexSpecification), Unique, false);
    }
    // The overload for a definition derives the levels from the source text. Its errors are
    // negative and have been recorded already, so the code is just passed on.
    const int16_t result = CalcIndexDefinition(*def);
    if (result < 0) return result;
    IndexDef = std::move(def);
    return 0;
  } catch (const ETdbEngine& e) {
    return FServices->SetLastError(e);
  }
}

// Int16 results are kept like the other integers.
const TTdbDataType* TTdbRelation::ForcedIndexType(const TTdbDataType* Result, int16_t Level) {
  // Maps the result type of an expression to the type its key is stored in, or to null where such
  // a result cannot be indexed. The caller turns null into kTdbeInvalidIndexSpec.
  if (Result == nullptr) return nullptr;
  const bool top = Level >= 6;
  switch (Result->ColumnType()) {
    case kTdbColString:
    case kTdbColMemo:
      // From level 6 on a string of fewer than 257 bytes keeps its own type. Longer strings and
      // memos, and below level 6 strings of whatever size, are forced to a string of 255
      // characters in the built-in collation, which bounds the key.
      if (top && Result->ColumnType() == kTdbColString && Result->DataSize() < 257) return Result;
      return TTdbDataType::GetStringType(kTdbColString, top, 255, kBuiltInCollationName, Level);
    case kTdbColWideString:
    case kTdbColWideMemo:
      if (top && Result->ColumnType() == kTdbColWideString && Result->DataSize() < 257)
        return Result;
      return TTdbDataType::GetStringType(kTdbColWideString, top, 127, kBuiltInCollationName, Level);
    case kTdbColFloat:
      return TTdbDataType::GetDataType(kTdbColFloat, top, Level);
    case kTdbColInt16:
    case kTdbColByte:
    case kTdbColLongInt:
    case kTdbColInt64:
      // Below level 6 the integer types share one key type: a Byte result is stored as Int64 at
      // level 5 but stays a Byte at level 6.
      if (top) return Result;
      return TTdbDataType::GetDataType(kTdbColInt64, false, Level);
    default:
      // Dates, times, Booleans, GUIDs and the other remaining types end here, so an expression
      // that yields one of them is refused as an index.
      return nullptr;
  }
}

// Rebuilds the levels of IndexDef from its source text and replaces those it had. Returns 0, or
// the code of the recorded error; after an error the levels may be incomplete and must not be used
// to build keys.
int16_t TTdbRelation::CalcIndexDefinition(TTdbSortDef& IndexDef) {
  if (IndexDef.Source().empty())
    return FServices->SetLastError(kTdbeInvalidIndexSpec, {FormatArg(u"")});
  const int16_t level = Level();
  if (IndexDef.IsCalculated()) {
    // Declared outside the try block so that the handler can undo Prepare. It stays null when
    // creating the calculation throws, and then there is nothing to unprepare.
    TTdbCalculation* calc = nullptr;
    try {
      IndexDef.SetLevelCount(1);
      IndexDef.SetCalculation(FServices->CreateCalculation(IndexDef.Source(), level));
      calc = IndexDef.Calculation();
      calc->Prepare(FRltnIdx, 0);
      const TTdbDataType* type = ForcedIndexType(calc->ResultType(), level);
      int16_t result = 0;
      if (type != nullptr) {
        // Makes the calculation itself report the stored type from now on. CheckIndexDefinition
        // and CalcIndexInfoC ask ResultType again and rely on it agreeing with the level set up
        // here.
        calc->ForceResultType(type);
        TTdbSortLevel& first = IndexDef.Items(0);
        // Column 0 marks a level that belongs to no column. CheckIndexDefinition insists on it,
        // and code that looks up the column of a level has to turn calculated definitions away
        // first.
        first.ColumnNo = 0;
        first.Size = type->DataSize();
        first.Type = static_cast<uint8_t>(type->ColumnType());
        first.Descending = false;
        IndexDef.SetIsVarSize(type->AsStringType() != nullptr);
        // Comes after the level and the variable-size flag, because the size is worked out from
        // the definition as it stands at this moment.
        IndexDef.SetSize(TdbSortKeySize(IndexDef, level));
      } else {
        result = FServices->SetLastError(kTdbeInvalidIndexSpec, {FormatArg(IndexDef.Source())});
      }
      // Reached with a usable type and without one, so Prepare is balanced on both paths; the
      // handler below covers an exception.
      calc->Unprepare();
      return result;
    } catch (const ETdbEngine& e) {
      if (calc != nullptr) calc->Unprepare();
      return FServices->SetLastError(e);
    }
  }

  IndexDef.SetIsCalculated(false);
  IndexDef.SetLevelCount(0);
  const std::u16string source = IndexDef.Source();
  const int32_t maxLevels = GetMaxIndLevelCount();
  int16_t failed = 0;
  int32_t pos = 1;
  std::u16string name;
  int32_t length = 0;
  bool descending = false;
  // A bad field does not end the loop: the remaining text is parsed as well, and failed keeps the
  // code of the last error. TdbNextSortField moves pos on, so the continue statements below cannot
  // repeat the same field.
  while (TdbNextSortField(source, pos, name, length, descending)) {
    if (name.empty()) {
      failed = FServices->SetLastError(kTdbeInvalidIndexSpec, {FormatArg(source)});
      continue;
    }
    if (IndexDef.LevelCount() >= maxLevels) {
      failed = FServices->SetLastError(kTdbeTooManyIndexLevels, std::span<const FormatArg>());
      continue;
    }
    // The name is tried before the number, so a column that is itself called "2" wins over the
    // second column. Without such a name "2" means column 2, provided the table has at least two
    // columns; "0" and "-1" are refused.
    int32_t columnNo = FindColumn(name, FServices->CaseSensitive());
    int32_t number = 0;
    if (columnNo <= 0 && dwTryStrToInt(name, number) && number >= 1 && number <= ColumnCount())
      columnNo = number;
    TTdbSortLevel newLevel;
    if (columnNo > 0) {
      const TTdbColumnDef* col = FColumnDefs[columnNo - 1];
      newLevel.ColumnNo = static_cast<int16_t>(columnNo);
      // A level made from text covers the column's full size. Levels shorter than their column,
      // which the key builder also supports, do not arise here.
      newLevel.Size = col->Size();
      newLevel.Type = static_cast<uint8_t>(col->ColumnType());
      newLevel.Descending = descending;
      // One string column is enough to make the whole key one of variable size at level 6 and up.
      // Offsets of the levels behind a text then differ from key to key.
      if (Level() >= 6 && col->DataType()->AsStringType() != nullptr) IndexDef.SetIsVarSize(true);
    } else {
      // The level is still counted, so that callers see where the text broke.
      failed = FServices->SetLastError(kTdbeInvalidIndexSpec, {FormatArg(source)});
    }
    IndexDef.AddLevel(newLevel);
  }
  // The key size is set for a definition without errors only, since a level that named no column
  // has no meaningful size to add up.
  if (failed != 0) return failed;
  IndexDef.SetSize(TdbSortKeySize(IndexDef, level));
  return 0;
}

// Checks a definition against the present columns and the limits of the table level. A false
// result comes with an error recorded through SetLastError.
bool TTdbRelation::CheckIndexDefinition(const TTdbSortDef& Def) {
  if (Def.IsCalculated()) {
    const TTdbCalculation* calc = Def.Calculation();
    const TTdbDataType* type = calc != nullptr ? calc->ResultType() : nullptr;
    // The single level must still match what the calculation yields, as CalcIndexInfoC takes the
    // size from the result type while comparisons take type and size from the level. A difference
    // would make them disagree about the key's layout.
    if (type == nullptr || Def.LevelCount() != 1 || Def.Items(0).Type != type->ColumnType() ||
        Def.Items(0).ColumnNo != 0 || Def.Items(0).Size != type->DataSize()) {
      FServices->SetLastError(kTdbeInvalidIndexSpec, {FormatArg(Def.Name())});
      return false;
    }
  } else {
    bool ok = true;
    // Only remembered in ok, so the levels are still checked before the definition is turned down.
    if (Def.IsVarSize() && Level() < 6) {
      FServices->SetLastError(kTdbeNotSupportedByLevel,
                              {FormatArg(Def.Name()), FormatArg(u"Variable size")});
      ok = false;
    }
    for (int32_t i = 0; i < Def.LevelCount(); ++i) {
      const TTdbSortLevel& level = Def.Items(i);
      // Returns at once, because the column number is about to be used as a subscript.
      if (level.ColumnNo < 1 || level.ColumnNo > ColumnCount()) {
        FServices->SetLastError(kTdbeInvalidIndexSpec, {FormatArg(u"Level " + dwIntToStr(i + 1))});
        return false;
      }
      const TTdbColumnDef* col = FColumnDefs[level.ColumnNo - 1];
      // A linked record number is accepted whatever the type of its column: its key holds a
      // four-byte number and not the column's value. Other levels must have the column's own type,
      // and one that can be indexed.
      const bool typeOk = level.Type == kLevelLinkedRecNo ||
                          (level.Type == col->ColumnType() && CanIndexColumnType(level.Type));
      bool sizeOk = level.Size == col->Size();
      if (level.Type == kLevelLinkedRecNo)
        sizeOk = level.Size == 4;
      else if (!sizeOk && (level.Type == kTdbColString || level.Type == kTdbColWideString))
        sizeOk = level.Size > 0 && level.Size < col->Size();
      if (!typeOk || !sizeOk) {
        FServices->SetLastError(kTdbeInvalidIndexSpec, {FormatArg(col->Name())});
        return false;
      }
    }
    if (!ok) return false;
  }
  const int32_t keySize = TdbSortKeySize(Def, Level());
  // A size of zero or less is refused together with one that is too large, so that later code can
  // rely on a positive key size.
  if (keySize <= 0 || keySize > GetMaxIndSize()) {
    FServices->SetLastError(kTdbeIndexDataTooLarge,
                            {FormatArg(CalcIndexSpecification(Def, true, false, 1, false))});
    return false;
  }
  return true;
}

std::u16string TTdbRelation::CalcIndexSpecification(const TTdbSortDef& IndexDef, bool Readable,
                                                    bool FieldNumbers, int16_t WithSize,
                                                    bool Reverse) {
  return IndexDef.CalcSpecification(FColumnDefs, Readable, FieldNumbers, WithSize, Reverse);
}

// ---------------------------------------------------------------------------
// Keys

int16_t TTdbRelation::CalcIndexInfo(std::span<const uint8_t> RecBuffer, const TTdbSortDef& IndexDef,
                                    int32_t RecordNo, std::span<uint8_t> IndexInfo) {
  // Both builders write the record number into the first four bytes and the levels behind it. They
  // return the length of the levels alone: a key with levels of 5 and 4 bytes gives 9 and occupies
  // 13.
  return IndexDef.IsCalculated() ? CalcIndexInfoC(RecBuffer, IndexDef, RecordNo, IndexInfo)
                                 : CalcIndexInfoH(RecBuffer, IndexDef, RecordNo, IndexInfo);
}

int16_t TTdbRelation::CalcIndexInfoC(std::span<const uint8_t> RecBuffer,
                                     const TTdbSortDef& IndexDef, int32_t RecordNo,
                                     std::span<uint8_t> IndexInfo) {
  TTdbCalculation* calc = IndexDef.Calculation();
  const TTdbDataType* type = calc != nullptr ? calc->ResultType() : nullptr;
  if (type == nullptr) TdbRaise(kTdbeInvalidIndexSpec, {FormatArg(IndexDef.Name())});
  const int32_t size = type->DataSize();
  // Room is needed for the record number and the full size of the type. The test must precede the
  // fill below, which writes that many bytes.
  if (size + 4 > static_cast<int32_t>(IndexInfo.size()))
    TdbRaise(kTdbeIndexDataTooLarge, {FormatArg(IndexDef.Name())});
  TdwMemory::WriteInt32(IndexInfo.data(), 0, RecordNo);
  // Cleared before the value is assigned, so that bytes the value does not use are zero and not
  // left over from an earlier key in the same buffer.
  std::fill(IndexInfo.begin() + 4, IndexInfo.begin() + 4 + size, uint8_t{0});
  TTdbDataValue result;
  calc->Calculate(FRltnIdx, RecBuffer, result);
  TTdbDataValue slot;
  // slot refers to the key's own bytes, so Assign writes the result straight into the key. For
  // that reason result is released below and slot is not: its storage belongs to the caller.
  type->SetReference(slot, IndexInfo.data() + 4);
  type->Assign(slot, result, calc->ResultType());
  calc->ResultType()->DoneValue(result);
  return static_cast<int16_t>(size);
}

// Builds the key level by level from the stored bytes of the record. Values are copied as they
// are, without decoding; what remains is to shorten texts, put the null indicator where
// comparisons expect it and advance by the space a level really takes.
int16_t TTdbRelation::CalcIndexInfoH(std::span<const uint8_t> RecBuffer,
                                     const TTdbSortDef& IndexDef, int32_t RecordNo,
                                     std::span<uint8_t> IndexInfo) {
  const int16_t level = Level();
  // Both limits count: the definition says how long the key may be, the span how much the caller
  // provides. Under four bytes even the record number would not fit.
  const int32_t keyEnd = std::min<int32_t>(IndexDef.Size(), static_cast<int32_t>(IndexInfo.size()));
  if (keyEnd < 4) TdbRaise(kTdbeValueOutOfRange);
  TdwMemory::WriteInt32(IndexInfo.data(), 0, RecordNo);
  TdbClearKey(IndexInfo.first(keyEnd));
  uint8_t* key = IndexInfo.data() + 4;
  const int32_t keyRoom = keyEnd - 4;
  int32_t offset = 0;
  for (int32_t i = 0; i < IndexDef.LevelCount(); ++i) {
    const TTdbSortLevel& lv = IndexDef.Items(i);
    if (lv.ColumnNo < 1 || lv.ColumnNo > ColumnCount())
      TdbRaise(kTdbeInvalidIndexSpec, {FormatArg(IndexDef.Name())});
    const TTdbColumnDef* col = FColumnDefs[lv.ColumnNo - 1];
    // Tested with the full level size even if the key is of variable size, since the complete slot
    // is copied first and packed afterwards by advancing less. Here offset is the packed position,
    // so short texts before it do leave more room.
    if (offset + lv.Size > keyRoom) TdbRaise(kTdbeIndexDataTooLarge, {FormatArg(IndexDef.Name())});
    // Kept because offset has already moved on when the indicator at the end of the level is
    // written below.
    const int32_t start = offset;
    if (lv.Type == kLevelLinkedRecNo) {
      // The record id is read from the start of the record for column 1 and from byte 4 for any
      // other column. SameKeySource uses the same rule; the two have to change together.
      const int32_t at = lv.ColumnNo == 1 ? 0 : 4;
      if (at + 4 > static_cast<int32_t>(RecBuffer.size())) TdbRaise(kTdbeValueOutOfRange);
      const int32_t recordId = TdwMemory::ReadInt32(RecBuffer.data(), at);
      // Stays 0 when the column is not a link or the linked relation is not found in the session,
      // so the level still gets a defined value.
      int32_t recNo = 0;
      const auto* adl = dynamic_cast<const TTdbAdlColumnDef*>(col);
      if (adl != nullptr)
        if (TTdbRelation* linked = GlobalRelationList.GetSessionRelation(FServices->SessionHdl(),
                                                                         adl->LinkedRltnIdx()))
          recNo = linked->FindRecordId(recordId);
      TdwMemory::WriteInt32(key, offset, recNo);
      offset += 4;
      continue;
    }
    if (col->Position() + lv.Size > static_cast<int32_t>(RecBuffer.size()))
      TdbRaise(kTdbeValueOutOfRange);
    const uint8_t* slot = RecBuffer.data() + col->Position();
    std::copy(slot, slot + lv.Size, key + offset);
    const bool nullable = col->HasNullByte();
    const bool prefix =
        lv.Size < col->Size() && (lv.Type == kTdbColString || lv.Type == kTdbColWideString);
    // Only text can be cut short without losing its meaning, and its length field was copied along
    // with the characters, so it may now be too large.
    if (prefix) {
      // The stored length must not claim more characters than the prefix
      // level keeps, or comparisons would read into the next level.
      const int32_t at = offset + ((level >= 6 && nullable) ? 1 : 0);
      if (IsWordPrefixedString(lv.Type, lv.Size, nullable)) {
        // A nullable wide level of 23 bytes leaves 20 after the length and the indicator, hence 10
        // units. A stored length of 40 becomes 10; one of 7 is left alone.
        int32_t cap = lv.Size - 2 - (nullable ? 1 : 0);
        if (lv.Type == kTdbColWideString) cap /= 2;
        const int32_t len = static_cast<uint16_t>(TdwMemory::ReadInt16(key, at));
        if (len > cap) TdwMemory::WriteInt16(key, at, static_cast<int16_t>(std::max(cap, 0)));
      } else {
        // The same with a one-byte length: a nullable level of 12 bytes keeps 10 characters, so a
        // stored length of 25 is lowered to 10.
        const int32_t cap = lv.Size - 1 - (nullable ? 1 : 0);
        if (key[at] > cap) key[at] = static_cast<uint8_t>(std::max(cap, 0));
      }
    }
    const bool carriesIndicator = nullable && (IndexDef.IsVarSize() || prefix);
    if (level >= 6 && carriesIndicator) key[offset] = slot[0];
    // In a key of variable size a text advances by what it uses: at level 6, a nullable "ABC" with
    // a one-byte count takes 5 bytes and a null takes 1, and the next level is copied over the
    // unused rest. Behind the last level that rest stays in the buffer, so a reader must stop at
    // the length of the level and not compare raw bytes to the end.
    offset += TdbKeyLevelSize(std::span<const uint8_t>(key + offset, keyRoom - offset), IndexDef, i,
                              nullable, level, col->Size());
    if (level < 6) {
      // Below level 6 the indicator belongs in the last byte of the level. A prefix copy has cut
      // it off, so it is fetched from the end of the column's slot: with a column of 21 bytes and
      // a level of 11, key byte 10 of the level is taken from slot byte 20. Up to level 3 a
      // nullable column's byte is zeroed instead, which keeps null and value apart by their bytes
      // alone.
      const int32_t last = start + lv.Size - 1;
      if (level <= 3 && nullable)
        key[last] = 0;
      else if (carriesIndicator)
        key[last] = slot[col->Size() - 1];
    }
  }
  // Length of the levels in use, without the record number. For a key of variable size it can be
  // well below IndexDef.Size() - 4.
  return static_cast<int16_t>(offset);
}

// Tells whether two records are bound to give the same key levels, by comparing the bytes the key
// is built from. False means no more than that this is not established: bytes may differ in a part
// that does not reach the key.
bool TTdbRelation::SameKeySource(std::span<const uint8_t> Record1, std::span<const uint8_t> Record2,
                                 const TTdbSortDef& IndexDef) const {
  // An expression may read any part of the record, so no comparison of single columns can answer
  // for it.
  if (IndexDef.IsCalculated() || Record1.size() != Record2.size()) return false;
  for (int32_t i = 0; i < IndexDef.LevelCount(); ++i) {
    const TTdbSortLevel& lv = IndexDef.Items(i);
    if (lv.ColumnNo < 1 || lv.ColumnNo > ColumnCount()) return false;
    // What CalcIndexInfoH reads of the record for the level: the record id
    // of a linked record number, else the column's slot (and never more
    // than the level's size past its start).
    size_t at = lv.ColumnNo == 1 ? 0 : 4;
    size_t size = 4;
    if (lv.Type != kLevelLinkedRecNo) {
      const TTdbColumnDef& col = *FColumnDefs[lv.ColumnNo - 1];
      at = static_cast<size_t>(col.Position());
      // The full column is compared even for a prefix level, because below level 6 the key also
      // takes the indicator from the column's last byte, far behind the prefix.
      size = static_cast<size_t>(std::max<int32_t>(col.Size(), lv.Size));
    }
    // Record1 can stand for both in this test, as records of different sizes were turned away at
    // the start.
    if (at + size > Record1.size() ||
        std::memcmp(Record1.data() + at, Record2.data() + at, size) != 0)
      return false;
  }
  return true;
}

// Finds where the column's stored bytes appear unchanged in a key, so that they can be used
// without rebuilding the value. The offset counts from behind the record number; -1 means there is
// no such place. The first level on the column decides, and levels after it do not matter.
int32_t TTdbRelation::ExactKeyLevelOffset(const TTdbSortDef& IndexDef, int16_t ColumnNo) {
  if (IndexDef.IsCalculated()) return -1;
  int32_t offset = 0;
  for (int32_t i = 0; i < IndexDef.LevelCount(); ++i) {
    const TTdbSortLevel& lv = IndexDef.Items(i);
    if (lv.ColumnNo < 1 || lv.ColumnNo > ColumnCount()) return -1;
    const TTdbColumnDef& col = *FColumnDefs[lv.ColumnNo - 1];
    bool text = false;
    // A list of the types known to be copied unchanged. Another type gives -1 even if it stands
    // before the wanted column, and a linked record number does so as well, since its key holds a
    // looked-up number.
    switch (lv.Type) {
      case kTdbColInt16:
      case kTdbColLongInt:
      case kTdbColFloat:
      case kTdbColDate:
      case kTdbColTime:
        break;
      case kTdbColString:
      case kTdbColWideString:
        text = true;
        break;
      default:
        return -1;
    }
    if (lv.ColumnNo == ColumnNo) {
      // A text key holds the stored characters (the collation is applied
      // when keys are compared) unless the level keeps only a prefix.
      // Below level 4 the key zeroes a nullable column's indicator.
      // A text key of variable size stores only the characters in use,
      // and the buffer past them is not the record's.
      const bool indicatorKept = !col.HasNullByte() || Level() >= 4;
      const bool whole = lv.Type == col.ColumnType() && lv.Size == col.Size() && indicatorKept &&
                         !(text && IndexDef.IsVarSize());
      return whole ? offset : -1;
    }
    // Text levels of a key of variable size take their length.
    if (text && IndexDef.IsVarSize()) return -1;
    offset += lv.Size;
  }
  return -1;
}

int16_t TTdbRelation::CalcRecordIdIndexInfo(int32_t RecordId, int32_t RecordNo,
                                            std::span<uint8_t> IndexInfo) {
  // Writes eight bytes, which IndexInfo must have room for: the record number first, as in other
  // keys, then the record id as the single level.
  TdwMemory::WriteInt32(IndexInfo.data(), 0, RecordNo);
  TdwMemory::WriteInt32(IndexInfo.data(), 4, RecordId);
  return 0;
}

// ---------------------------------------------------------------------------
// Comparison

namespace {

using TKeyNumber = TTdbKeyNumber;

// How a value of Type taking ValueSize bytes compares as a number; None
// for text and GUIDs.
TKeyNumber NumberKindOf(int16_t Type, int32_t ValueSize) {
  // ValueSize excludes the null indicator, so callers have to subtract it. It matters for times
  // alone, which are stored in two bytes or in four.
  switch (Type) {
    case kTdbColChar:
    case kTdbColByte:
    case kTdbColBoolean:
    case kTdbColEnum:
      return TKeyNumber::Byte;
    case kTdbColInt16:
      return TKeyNumber::Int16;
    case kTdbColTime:
      return ValueSize < 4 ? TKeyNumber::Int16 : TKeyNumber::Int32;
    case kTdbColDate:
    case kTdbColRecordId:
    case kTdbColLink:
    case kTdbColLongInt:
    case kLevelLinkedRecNo:
      return TKeyNumber::Int32;
    case kTdbColInt64:
      return TKeyNumber::Int64;
    case kTdbColFloat:
      return TKeyNumber::Double;
    case kTdbColDateTime:
      return TKeyNumber::DateTime;
    default:
      return TKeyNumber::None;
  }
}

// Two values of Kind (not None): -1, 0 or 1.
inline int32_t CompareNumberValues(const uint8_t* A, const uint8_t* B, TKeyNumber Kind) {
  using M = TdwMemory;
  switch (Kind) {
    case TKeyNumber::Byte:
      return Sign(int32_t{A[0]} - int32_t{B[0]});
    case TKeyNumber::Int16:
      // Int16 and Byte values are subtracted as 32-bit numbers, where their difference cannot
      // overflow.
      return Sign(int32_t{M::ReadInt16(A, 0)} - M::ReadInt16(B, 0));
    case TKeyNumber::Int32: {
      const int32_t x = M::ReadInt32(A, 0), y = M::ReadInt32(B, 0);
      // Compared rather than subtracted, because 2147483647 minus -1 would overflow 32 bits. The
      // same holds for Int64, which has no wider type to subtract in.
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case TKeyNumber::Int64: {
      const int64_t x = M::ReadInt64(A, 0), y = M::ReadInt64(B, 0);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case TKeyNumber::Double: {
      const double x = M::ReadDouble(A, 0), y = M::ReadDouble(B, 0);
      // A NaN is neither smaller nor greater than another number, so it compares as equal to
      // whatever it meets.
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case TKeyNumber::DateTime: {
      // Two 32-bit integers in a row: the first decides, and the second, at byte 4, counts only
      // where the first ones are equal.
      const int32_t d = Sign(int64_t{M::ReadInt32(A, 0)} - M::ReadInt32(B, 0));
      return d != 0 ? d : Sign(int64_t{M::ReadInt32(A, 4)} - M::ReadInt32(B, 4));
    }
    case TKeyNumber::None:
      break;
  }
  return 0;
}

// CompareFieldsAt's answer at table level 6 and up for a level of Kind:
// a null (indicator 0) before every value, then the values.
inline int32_t CompareNumberLevel(const uint8_t* A, const uint8_t* B, TKeyNumber Kind,
                                  bool NullByte) {
  if (NullByte) {
    // Two nulls give 0 without a look at their value bytes. The result is a difference of
    // indicators, so callers may rely on its sign but not on its being exactly -1 or 1.
    if (A[0] == 0 || B[0] == 0) return A[0] - B[0];
    ++A;
    ++B;
  }
  return CompareNumberValues(A, B, Kind);
}

// The characters of an ANSI text level of Size bytes in a slot of
// SlotBytes: behind one length byte, or two in a slot of more than 256
// bytes. A damaged length never reads beyond the level.
std::string_view AnsiLevelText(const uint8_t* A, int32_t Size, int32_t SlotBytes) {
  // The width of the length follows from the slot of the column and not from the level, because a
  // prefix level keeps the layout of its column. SlotBytes excludes the indicator: 256 means one
  // length byte, 257 two.
  const bool word = SlotBytes > 256;
  const int32_t head = word ? 2 : 1;
  int32_t len = word ? static_cast<uint16_t>(TdwMemory::ReadInt16(A, 0)) : A[0];
  // In a level of 11 bytes with a one-byte length, a stored length of 200 is cut to 10. A Size
  // smaller than the length field itself gives an empty text.
  len = std::clamp(len, 0, std::max(Size - head, 0));
  return {reinterpret_cast<const char*>(A + head), static_cast<size_t>(len)};
}

// Orders two values whose indicator has been dealt with by the caller. The sizes bound how far
// either text is read and may differ, as they do for keys of variable size; numbers are read at
// the width of their type.
int32_t CompareByType(const uint8_t* A, const uint8_t* B, int16_t DataType, int32_t Size1,
                      int32_t Size2, int32_t SlotBytes, uint32_t LocaleId, TStrCmpOptions Options) {
  using M = TdwMemory;
  if (const TKeyNumber kind = NumberKindOf(DataType, Size1); kind != TKeyNumber::None)
    return CompareNumberValues(A, B, kind);
  switch (DataType) {
    case kTdbColString: {
      const std::string_view a = AnsiLevelText(A, Size1, SlotBytes);
      const std::string_view b = AnsiLevelText(B, Size2, SlotBytes);
      return dwCompareStrA(a.data(), b.data(), static_cast<int32_t>(a.size()), Options, LocaleId,
                           static_cast<int32_t>(b.size()));
    }
    case kTdbColWideString: {
      int32_t len1 = static_cast<uint16_t>(M::ReadInt16(A, 0));
      int32_t len2 = static_cast<uint16_t>(M::ReadInt16(B, 0));
      // The length counts units of two bytes, so a level of 22 bytes holds at most 10. The clamp
      // also keeps TWideUnits from loading beyond the key.
      len1 = std::clamp(len1, 0, std::max((Size1 - 2) / 2, 0));
      len2 = std::clamp(len2, 0, std::max((Size2 - 2) / 2, 0));
      const TWideUnits u1(A + 2, len1), u2(B + 2, len2);
      return dwCompareStrW(u1.Data(), u2.Data(), len1, Options, LocaleId, len2);
    }
    case kTdbColGuid:
      return dwCompareGuids(M::ReadGuid(A, 0), M::ReadGuid(B, 0));
    // A type without an order compares as equal, which leaves the decision to the levels behind it
    // and finally to the record numbers.
    default:
      return 0;
  }
}

}  // namespace

int16_t TTdbRelation::CompareFields(const uint8_t* Value1, const uint8_t* Value2, int16_t DataType,
                                    int16_t DataSize1, int16_t DataSize2, int16_t FieldSize,
                                    bool HasNullByte, uint32_t LocaleId, TStrCmpOptions Options) {
  return CompareFieldsAt(Level(), Value1, Value2, DataType, DataSize1, DataSize2, FieldSize,
                         HasNullByte, LocaleId, Options);
}

namespace {

constexpr TdwDamage kKeyDamage{kTdbeIndexCorrupt, {}};

}  // namespace

// The position and the weight of the null indicator depend on the table level. From 6 on it is the
// first byte and a null precedes the values. At 4 and 5 it is the last byte with the same order.
// Up to 3 the values are compared first and the last byte only breaks a tie.
int16_t TTdbRelation::CompareFieldsAt(int16_t TableLevel, const uint8_t* Value1,
                                      const uint8_t* Value2, int16_t DataType, int16_t DataSize1,
                                      int16_t DataSize2, int16_t FieldSize, bool HasNullByte,
                                      uint32_t LocaleId, TStrCmpOptions Options) {
  const int16_t level = TableLevel;
  if (level >= 6 && HasNullByte) {
    if (Value1[0] == 0 || Value2[0] == 0) return static_cast<int16_t>(Value1[0] - Value2[0]);
    // Pointers and sizes move past the indicator together. FieldSize has to shrink as well, as a
    // nullable column of 257 bytes has a slot of 256 and therefore a one-byte length.
    const int32_t r = CompareByType(Value1 + 1, Value2 + 1, DataType, DataSize1 - 1, DataSize2 - 1,
                                    FieldSize - 1, LocaleId, Options);
    return static_cast<int16_t>(r);
  }
  const bool indicatorLast = HasNullByte && DataSize1 > 0 && DataSize2 > 0;
  const bool eitherNull =
      indicatorLast && (Value1[DataSize1 - 1] == 0 || Value2[DataSize2 - 1] == 0);
  // At levels 4 and 5 a null skips the value comparison, since the bytes of a null value must not
  // influence the order. With neither value null the values alone decide, even when they are
  // equal.
  if (!((level == 4 || level == 5) && eitherNull)) {
    const int32_t r = CompareByType(Value1, Value2, DataType, DataSize1, DataSize2,
                                    FieldSize - (HasNullByte ? 1 : 0), LocaleId, Options);
    if (r != 0 || level > 3 || !HasNullByte) return static_cast<int16_t>(r);
  }
  // No indicator can be read from a value of size 0, so such values count as equal here.
  if (!indicatorLast) return 0;
  return static_cast<int16_t>(Value1[DataSize1 - 1] - Value2[DataSize2 - 1]);
}

namespace {

// CompareFieldsAt's answer for ANSI text of the built-in collation at table
// level 6 and up, without its dispatch: only a terminated search key (a
// last character of zero) takes the engine's general comparison.
int32_t CompareAnsiBuiltIn(const uint8_t* A, const uint8_t* B, int32_t Size1, int32_t Size2,
                           int32_t SlotBytes, bool NullByte, TStrCmpOptions Options) {
  if (NullByte) {
    if (A[0] == 0 || B[0] == 0) return A[0] - B[0];
    ++A;
    ++B;
    --Size1;
    --Size2;
    // Keeps the choice of the length width right, exactly as in CompareFieldsAt: 257 bytes with an
    // indicator still mean a one-byte count.
    --SlotBytes;
  }
  const std::string_view a = AnsiLevelText(A, Size1, SlotBytes);
  const std::string_view b = AnsiLevelText(B, Size2, SlotBytes);
  const auto len1 = static_cast<int32_t>(a.size()), len2 = static_cast<int32_t>(b.size());
  // The length test comes before back(), which must not be called on an empty view.
  if ((len1 > 0 && a.back() == 0) || (len2 > 0 && b.back() == 0))
    return dwCompareStrA(a.data(), b.data(), len1, Options, kBuiltInLocale, len2);
  return dwCompareBuiltInQuickA(a.data(), b.data(), len1, Options, len2);
}

// The bytes of a text level counted by one byte (Short) at table level 6
// and up in a key of varying size, as TdbKeyLevelSize gives them: 1 for a
// null, else the indicator, the count byte and the characters. Room: the
// key's bytes from the level on; a count beyond the level or the key is
// damage.
inline size_t ShortTextLevelSize(const uint8_t* K, size_t Room, int32_t LevelSize, bool NullByte) {
  if (NullByte) {
    // The room is tested before the indicator and again before the count byte, so neither is read
    // from behind the key.
    if (Room == 0) kKeyDamage.Raise();
    if (K[0] == 0) return 1;
  }
  const size_t head = NullByte ? 1 : 0;
  if (Room <= head) kKeyDamage.Raise();
  // For the bytes 1, 3, "ABC" this gives 1 + 1 + 3 = 5. The sum must stay within the level's full
  // size and within the rest of the key.
  const size_t bytes = head + 1 + K[head];
  if (static_cast<int32_t>(bytes) > LevelSize || bytes > Room) kKeyDamage.Raise();
  return bytes;
}

// CompareAnsiBuiltIn for two such levels whose sizes ShortTextLevelSize
// vouched for: the counts need no clamp.
inline int32_t CompareShortAnsiBuiltIn(const uint8_t* A, const uint8_t* B, bool NullByte,
                                       TStrCmpOptions Options) {
  if (NullByte) {
    if (A[0] == 0 || B[0] == 0) return A[0] - B[0];
    ++A;
    ++B;
  }
  const int32_t len1 = A[0], len2 = B[0];
  const char* a = reinterpret_cast<const char*>(A + 1);
  const char* b = reinterpret_cast<const char*>(B + 1);
  if ((len1 > 0 && a[len1 - 1] == 0) || (len2 > 0 && b[len2 - 1] == 0))
    return dwCompareStrA(a, b, len1, Options, kBuiltInLocale, len2);
  return dwCompareBuiltInQuickA(a, b, len1, Options, len2);
}

// Whether Plan (a key plan of the relation) was made of Def as it stands, at
// TableLevel and with the columns as of ColumnChanges. Def's stamp changes
// with every change of its levels and is never given to another definition.
template <typename TPlan>
bool PlanFits(const TPlan& Plan, const TTdbSortDef& Def, int16_t TableLevel,
              uint64_t ColumnChanges) {
  // The address alone would not do, as a new definition can be created where an old one was freed;
  // the stamp tells them apart. The column stamp is needed because a plan holds copies of column
  // sizes, null flags and collation settings.
  return Plan.Def == &Def && Plan.DefChanges == Def.Changes() &&
         Plan.ColumnChanges == ColumnChanges && Plan.TableLevel == TableLevel;
}

// The comparisons a plan (TPlan: the relation's key plan) chooses from, with
// the signature of its Compare. X and Y point behind the record numbers.

template <typename TPlan, TKeyNumber Kind, bool NullByte>
int16_t CompareOneNumberKey(const TPlan& Plan, const uint8_t* X, const uint8_t* Y, size_t,
                            TStrCmpOptions, bool Directed, int32_t& Agreeing) {
  const int32_t r = CompareNumberLevel(X, Y, Kind, NullByte);
  // Descending turns the result round when the caller wants index order. With Directed false the
  // sign is that of the plain values, and Agreeing is 0 or 1 either way.
  if (r != 0) return static_cast<int16_t>((Directed && Plan.Levels[0].Level.Descending) ? -r : r);
  Agreeing = 1;
  return 0;
}

// Keys of numbers only have every level at the same place in both keys.
template <typename TPlan>
int16_t CompareNumberKeys(const TPlan& Plan, const uint8_t* X, const uint8_t* Y, size_t,
                          TStrCmpOptions, bool Directed, int32_t& Agreeing) {
  size_t at = 0;
  for (const auto& step : Plan.Levels) {
    const int32_t r = CompareNumberLevel(X + at, Y + at, step.Number, step.NullByte);
    if (r != 0) return static_cast<int16_t>((Directed && step.Level.Descending) ? -r : r);
    // Counts the leading levels that are equal and is left as it is at the first difference. It is
    // added to, not set, so the caller must pass it in as 0, as CompareKeys does.
    ++Agreeing;
    at += static_cast<size_t>(step.Level.Size);
  }
  return 0;
}

// One ShortAnsi level (the common text level of a register's keys) at
// offsets Ox and Oy of two keys that leave Room bytes, without the general
// routines' dispatch on type, table level and count width: its order, and
// the offsets moved past it.
template <typename TStep>
inline int32_t CompareShortAnsiStep(const TStep& Step, const uint8_t* X, const uint8_t* Y,
                                    size_t Room, TStrCmpOptions Options, size_t& Ox, size_t& Oy) {
  // Both sizes are taken before the texts are compared, because this also checks the counts that
  // the comparison then uses without a clamp.
  const size_t sx = ShortTextLevelSize(X + Ox, Room - Ox, Step.Level.Size, Step.NullByte);
  const size_t sy = ShortTextLevelSize(Y + Oy, Room - Oy, Step.Level.Size, Step.NullByte);
  // The options of the column's collation are joined with those of the call. Callers therefore
  // pass their own options and not a combination.
  const int32_t r = CompareShortAnsiBuiltIn(X + Ox, Y + Oy, Step.NullByte,
                                            static_cast<TStrCmpOptions>(Step.Options | Options));
  Ox += sx;
  Oy += sy;
  return r;
}

// Keys of ShortAnsi levels only, as names and codes are.
template <typename TPlan>
int16_t CompareShortAnsiKeys(const TPlan& Plan, const uint8_t* X, const uint8_t* Y, size_t Room,
                             TStrCmpOptions Options, bool Directed, int32_t& Agreeing) {
  // Two offsets are needed, since each key packs its texts to their own lengths.
  size_t ox = 0, oy = 0;
  for (const auto& step : Plan.Levels) {
    const int32_t r = CompareShortAnsiStep(step, X, Y, Room, Options, ox, oy);
    if (r != 0) return static_cast<int16_t>((Directed && step.Level.Descending) ? -r : r);
    ++Agreeing;
  }
  return 0;
}

// The general comparison: number levels, short texts and everything else may follow each other in
// one key. It also serves tables below level 6, where a plan sets neither Number nor ShortAnsi and
// the levels go through CompareFieldsAt.
template <typename TPlan>
int16_t CompareMixedKeys(const TPlan& Plan, const uint8_t* X, const uint8_t* Y, size_t Room,
                         TStrCmpOptions Options, bool Directed, int32_t& Agreeing) {
  const int16_t level = Plan.TableLevel;
  size_t ox = 0, oy = 0;
  for (const auto& step : Plan.Levels) {
    const TTdbSortLevel& lv = step.Level;
    const bool nullByte = step.NullByte;
    // Number is set from table level 6 on, where the indicator comes first as CompareNumberLevel
    // expects it.
    if (step.Number != TKeyNumber::None) {
      const int32_t r = CompareNumberLevel(X + ox, Y + oy, step.Number, nullByte);
      if (r != 0) return static_cast<int16_t>((Directed && lv.Descending) ? -r : r);
      ++Agreeing;
      ox += static_cast<size_t>(lv.Size);
      oy += static_cast<size_t>(lv.Size);
      continue;
    }
    const TStrCmpOptions options = static_cast<TStrCmpOptions>(step.Options | Options);
    if (step.ShortAnsi) {
      const int32_t r = CompareShortAnsiStep(step, X, Y, Room, Options, ox, oy);
      if (r != 0) return static_cast<int16_t>((Directed && lv.Descending) ? -r : r);
      ++Agreeing;
      continue;
    }
    // The full level size holds for a fixed key and for levels that are not text. In a key of
    // variable size a text level is measured in each key by itself, and a length that does not fit
    // is reported through kKeyDamage.
    size_t sx = static_cast<size_t>(lv.Size), sy = sx;
    if (step.Text && Plan.VarSize) {
      sx = static_cast<size_t>(TdbKeyLevelSize({X + ox, Room - ox}, lv, true, nullByte, level,
                                               step.ColumnSize, kKeyDamage));
      sy = static_cast<size_t>(TdbKeyLevelSize({Y + oy, Room - oy}, lv, true, nullByte, level,
                                               step.ColumnSize, kKeyDamage));
    }
    // Text of the built-in collation takes the shorter way; other collations, wide text, GUIDs and
    // lower table levels take the general routine with the locale of the plan.
    const int16_t r =
        step.AnsiBuiltIn
            ? static_cast<int16_t>(CompareAnsiBuiltIn(X + ox, Y + oy, static_cast<int16_t>(sx),
                                                      static_cast<int16_t>(sy), step.ColumnSize,
                                                      nullByte, options))
            : TTdbRelation::CompareFieldsAt(level, X + ox, Y + oy, lv.Type,
                                            static_cast<int16_t>(sx), static_cast<int16_t>(sy),
                                            step.ColumnSize, nullByte, step.Locale, options);
    if (r != 0) return (Directed && lv.Descending) ? static_cast<int16_t>(-r) : r;
    ++Agreeing;
    ox += sx;
    oy += sy;
  }
  return 0;
}

// Make(K) with Kind as the constant K (std::integral_constant); Otherwise
// for None.
template <typename F, typename T>
T ByNumberKind(TKeyNumber Kind, F Make, T Otherwise) {
  using K = TKeyNumber;
  // Turns a kind known at run time into a template argument, so that the chosen function has its
  // kind fixed and does not switch on it for each pair of keys. The results of Make must convert
  // to the type of Otherwise, which sets the return type.
  switch (Kind) {
    case K::Byte:
      return Make(std::integral_constant<K, K::Byte>{});
    case K::Int16:
      return Make(std::integral_constant<K, K::Int16>{});
    case K::Int32:
      return Make(std::integral_constant<K, K::Int32>{});
    case K::Int64:
      return Make(std::integral_constant<K, K::Int64>{});
    case K::Double:
      return Make(std::integral_constant<K, K::Double>{});
    case K::DateTime:
      return Make(std::integral_constant<K, K::DateTime>{});
    case K::None:
      break;
  }
  return Otherwise;
}

template <typename TPlan, bool NullByte>
auto OneNumberCompare(TKeyNumber Kind) {
  // CompareNumberKeys is the fallback for None. It has the same signature and handles one level
  // too, reading the kind from the plan.
  return ByNumberKind(
      Kind,
      [](auto Number) { return &CompareOneNumberKey<TPlan, decltype(Number)::value, NullByte>; },
      &CompareNumberKeys<TPlan>);
}

// IndexLess of keys of one number level of Kind, then the record numbers.
template <TKeyNumber Kind, bool NullByte, bool Descending>
bool OneNumberIndexLess(const void* X, const void* Y, bool& Unique) {
  const auto* x = static_cast<const uint8_t*>(X);
  const auto* y = static_cast<const uint8_t*>(Y);
  // Unlike the Compare functions of a plan, this one gets whole keys and skips the record numbers
  // itself.
  const int32_t r = CompareNumberLevel(x + 4, y + 4, Kind, NullByte);
  if (r != 0) return Descending ? r > 0 : r < 0;
  // Set to false when the levels are equal and otherwise left untouched, so a caller that wants to
  // learn about duplicates must start with true.
  Unique = false;
  return TdwMemory::ReadInt32(x, 0) < TdwMemory::ReadInt32(y, 0);
}

template <bool NullByte, bool Descending>
TCompareFunction::Direct OneNumberIndexLessOf(TKeyNumber Kind) {
  return ByNumberKind(
      Kind,
      [](auto Number) -> TCompareFunction::Direct {
        return &OneNumberIndexLess<decltype(Number)::value, NullByte, Descending>;
      },
      TCompareFunction::Direct{nullptr});
}

// IndexLess of Plan's keys as one function where they are of one number
// level.
template <typename TPlan>
TCompareFunction::Direct IndexLessFor(const TPlan& Plan) {
  // Such a function receives neither a plan nor string options. One number level needs neither, as
  // its kind, null flag and direction are template arguments; for other keys null tells the caller
  // to use the method.
  if (!Plan.Numbers || Plan.Levels.size() != 1) return nullptr;
  const auto& step = Plan.Levels[0];
  if (step.NullByte)
    return step.Level.Descending ? OneNumberIndexLessOf<true, true>(step.Number)
                                 : OneNumberIndexLessOf<true, false>(step.Number);
  return step.Level.Descending ? OneNumberIndexLessOf<false, true>(step.Number)
                               : OneNumberIndexLessOf<false, false>(step.Number);
}

// The comparison of Plan's keys by the types of its levels.
template <typename TPlan>
auto CompareFor(const TPlan& Plan) {
  // Numbers is already false if one level is not a number or the table level is below 6. Among the
  // rest, keys made up of short built-in texts get their own loop and the others the mixed one.
  if (!Plan.Numbers) {
    const bool texts = std::all_of(Plan.Levels.begin(), Plan.Levels.end(),
                                   [](const auto& Step) { return Step.ShortAnsi; });
    return texts ? &CompareShortAnsiKeys<TPlan> : &CompareMixedKeys<TPlan>;
  }
  if (Plan.Levels.size() != 1) return &CompareNumberKeys<TPlan>;
  const auto& step = Plan.Levels[0];
  return step.NullByte ? OneNumberCompare<TPlan, true>(step.Number)
                       : OneNumberCompare<TPlan, false>(step.Number);
}

}  // namespace

// Returns the prepared comparison for Def, building it if none of the kept plans fits. The
// reference is into a small ring of plans and holds until that place is reused, so it is meant for
// immediate use. Def must not be calculated, and its column numbers must be valid, because they
// are used as subscripts unchecked.
const TTdbRelation::TKeyPlan& TTdbRelation::KeyPlanOf(const TTdbSortDef& Def, int16_t TableLevel) {
  const uint64_t columnChanges = FColumnDefs.Changes();
  const int32_t levels = Def.LevelCount();
  for (size_t i = 0; i < FKeyPlans.size(); ++i)
    if (PlanFits(FKeyPlans[i], Def, TableLevel, columnChanges)) {
      FLastKeyPlan = i;
      return FKeyPlans[i];
    }
  // The places are refilled in turn, regardless of which plan was used last. FLastKeyPlan is what
  // lets CompareKeys try the latest one without a search.
  FLastKeyPlan = FNextKeyPlan;
  TKeyPlan& plan = FKeyPlans[FNextKeyPlan];
  FNextKeyPlan = (FNextKeyPlan + 1) % FKeyPlans.size();
  plan = {};
  plan.Numbers = TableLevel >= 6;
  plan.Levels.reserve(static_cast<size_t>(levels));
  for (int32_t i = 0; i < levels; ++i) {
    const TTdbSortLevel& lv = Def.Items(i);
    const TTdbColumnDef* col = FColumnDefs[lv.ColumnNo - 1];
    TKeyLevelPlan step;
    step.Level = lv;
    step.ColumnSize = col->Size();
    // The key of a linked record number is a bare four-byte value, so it has no indicator even if
    // its column is nullable.
    step.NullByte = lv.Type != kLevelLinkedRecNo && col->HasNullByte();
    const TTdbStringType* text = (lv.Type == kTdbColString || lv.Type == kTdbColWideString)
                                     ? col->DataType()->AsStringType()
                                     : nullptr;
    step.Text = text != nullptr;
    step.Locale = text != nullptr ? text->LocaleId() : 0;
    step.Options = text != nullptr ? text->StrCmpOptions() : 0;
    step.AnsiBuiltIn = text != nullptr && TableLevel >= 6 && lv.Type == kTdbColString &&
                       step.Locale == kBuiltInLocale;
    // These levels can be compared without asking for table level, collation or length width. The
    // sizes are those with a one-byte count: up to 256 bytes, or 257 with an indicator.
    step.ShortAnsi = step.AnsiBuiltIn && Def.IsVarSize() &&
                     (step.ColumnSize < 257 || (step.ColumnSize == 257 && step.NullByte));
    // The indicator is subtracted to get the size of the value: a nullable time level of 3 bytes
    // has a value of 2 and is read as Int16, one of 5 bytes as Int32.
    if (TableLevel >= 6) step.Number = NumberKindOf(lv.Type, lv.Size - (step.NullByte ? 1 : 0));
    plan.Numbers = plan.Numbers && step.Number != TKeyNumber::None;
    plan.Levels.push_back(step);
  }
  plan.DefChanges = Def.Changes();
  plan.ColumnChanges = columnChanges;
  plan.TableLevel = TableLevel;
  plan.VarSize = Def.IsVarSize();
  // The functions are chosen from the finished levels and flags, so this has to follow the loop
  // and the assignment of Numbers.
  plan.Compare = CompareFor(plan);
  plan.IndexLess = IndexLessFor(plan);
  // Set last: if building the plan is broken off by an exception, the entry does not name Def and
  // PlanFits does not take it for a finished one.
  plan.Def = &Def;
  return plan;
}

// Compares the levels of two whole keys and ignores their record numbers. Agreeing receives the
// number of leading levels that are equal: (5, "A") against (5, "B") gives 1 and a negative
// result, which Directed turns positive if the second level is descending.
int16_t TTdbRelation::CompareKeys(const uint8_t* X, const uint8_t* Y, const TTdbSortDef& Def,
                                  TStrCmpOptions Options, bool Directed, int32_t& Agreeing) {
  // A tree search compares here at every step of every page: the plain
  // key's path stays short, and the calculated key's takes its own call.
  if (Def.IsCalculated()) return CompareCalculatedKeys(X, Y, Def, Options, Agreeing);
  Agreeing = 0;
  // A tree search compares in one index only: its plan is the last one, and
  // is looked for among the others only when it is not.
  const int16_t level = Level();
  const TKeyPlan& last = FKeyPlans[FLastKeyPlan];
  const TKeyPlan& plan =
      PlanFits(last, Def, level, FColumnDefs.Changes()) ? last : KeyPlanOf(Def, level);
  // The room passed on is what the definition allows for the levels, so both keys must lie in
  // buffers of at least Def.Size() bytes even if their texts are short.
  return plan.Compare(plan, X + 4, Y + 4, static_cast<size_t>(Def.Size() - 4), Options, Directed,
                      Agreeing);
}

int16_t TTdbRelation::CompareCalculatedKeys(const uint8_t* X, const uint8_t* Y,
                                            const TTdbSortDef& Def, TStrCmpOptions Options,
                                            int32_t& Agreeing) {
  const int16_t level = Level();
  const auto room = static_cast<size_t>(Def.Size() - 4);
  const uint8_t* kx = X + 4;
  const uint8_t* ky = Y + 4;
  Agreeing = 0;
  // One level of the result type; the indicator exactly at level 6.
  const TTdbSortLevel& lv = Def.Items(0);
  const bool nullByte = level >= 6;
  // Each key is measured by itself, as a string result can take a different number of bytes in
  // each. Both sizes are limited by the room behind the record number.
  const int32_t sx = TdbKeyLevelSize({kx, room}, Def, 0, nullByte, level, lv.Size);
  const int32_t sy = TdbKeyLevelSize({ky, room}, Def, 0, nullByte, level, lv.Size);
  const int16_t r =
      CompareFieldsAt(level, kx, ky, lv.Type, static_cast<int16_t>(sx), static_cast<int16_t>(sy),
                      lv.Size, nullByte, kBuiltInLocale, Options);
  // With a single level the count is either complete or 0. No direction is applied, because
  // CalcIndexDefinition sets up a calculated level as ascending.
  if (r == 0) Agreeing = Def.LevelCount();
  return r;
}

bool TTdbRelation::IndexLess(const uint8_t* X, const uint8_t* Y, const TTdbSortDef& Z,
                             TStrCmpOptions Options, bool& Unique) {
  int32_t agreeing = 0;
  const int16_t r = CompareKeys(X, Y, Z, Options, true, agreeing);
  // With equal levels the record number decides, so entries with the same value still have a
  // definite order and one of them can be searched for. A search key with a very low or very high
  // record number lands before or after the whole group.
  if (r != 0) return r < 0;
  Unique = false;
  return TdwMemory::ReadInt32(X, 0) < TdwMemory::ReadInt32(Y, 0);
}

bool TTdbRelation::IndexLess(const void* X, const void* Y, void* Z, const void* Options,
                             bool& Unique) {
  // Options may be null, which means no extra options beyond those of each column.
  const TStrCmpOptions options =
      Options != nullptr ? *static_cast<const TStrCmpOptions*>(Options) : TStrCmpOptions{0};
  // Z is the address of a pointer to the definition and not the definition itself, so it is
  // dereferenced twice. DirectIndexLess reads it the same way.
  return IndexLess(static_cast<const uint8_t*>(X), static_cast<const uint8_t*>(Y),
                   **static_cast<const TTdbSortDef* const*>(Z), options, Unique);
}

TCompareFunction TTdbRelation::IndexCompareFunction() {
  using TTreeLess = bool (TTdbRelation::*)(const void*, const void*, void*, const void*, bool&);
  // The cast selects the untyped overload among the two called IndexLess. DirectIndexLess goes
  // along as the way to obtain a plain function for keys of one number level.
  return TCompareFunction::Method<static_cast<TTreeLess>(&TTdbRelation::IndexLess),
                                  &TTdbRelation::DirectIndexLess>(*this);
}

TCompareFunction::Direct TTdbRelation::DirectIndexLess(void* Z) {
  const TTdbSortDef& def = **static_cast<const TTdbSortDef* const*>(Z);
  // A calculated level has column 0, for which KeyPlanOf could not look up a column. Null leaves
  // such keys to the method.
  if (def.IsCalculated()) return nullptr;
  // Asked before every tree search: the index's plan is the last one, as in
  // CompareKeys, and is looked for among the others only when it is not.
  const int16_t level = Level();
  const TKeyPlan& last = FKeyPlans[FLastKeyPlan];
  return (PlanFits(last, def, level, FColumnDefs.Changes()) ? last : KeyPlanOf(def, level))
      .IndexLess;
}

int32_t TTdbRelation::FindSortKeyDiff(const uint8_t* Value1, const uint8_t* Value2,
                                      const TTdbSortDef& SortDef) {
  // Descending flags play no part: only whether the levels agree.
  int32_t agreeing = 0;
  // The result is dropped and the count is what matters: 0 if the first level differs,
  // LevelCount() if the keys agree throughout.
  CompareKeys(Value1, Value2, SortDef, 0, false, agreeing);
  return agreeing;
}

bool TTdbRelation::IsSameIndexInfo(const uint8_t* Value1, const uint8_t* Value2,
                                   const TTdbSortDef& IndexDef) {
  // The order of the arguments matters: the record number is tested in Value2, and 0 there gives
  // false even for equal keys.
  return IsSameIndexKey(Value1, Value2, IndexDef) && TdwMemory::ReadInt32(Value2, 0) != 0;
}

// True when the columns of the definition are null in the record without exception; one value is
// enough for false. A level without a valid column, as in a calculated definition, also gives
// false.
bool TTdbRelation::IsSortInfoNull(std::span<const uint8_t> RecordPtr, const TTdbSortDef& SortDef) {
  for (int32_t i = 0; i < SortDef.LevelCount(); ++i) {
    const TTdbSortLevel& lv = SortDef.Items(i);
    if (lv.ColumnNo < 1 || lv.ColumnNo > ColumnCount()) return false;
    const TTdbColumnDef* col = FColumnDefs[lv.ColumnNo - 1];
    if (!TdbIsFieldNull(RecordPtr, col->ColumnType(), col->Position(), col->Size(),
                        col->HasNullByte(), Level()))
      return false;
  }
  return true;
}

int16_t TTdbRelation::DataFileOnCompareKeys(const uint8_t* Key1, int16_t Offset1,
                                            const uint8_t* Key2, int16_t Offset2) {
  return static_cast<int16_t>(
      Sign(int64_t{TdwMemory::ReadInt32(Key1, Offset1)} - TdwMemory::ReadInt32(Key2, Offset2)));
}

int16_t TTdbRelation::CompareFTKeys(const uint8_t* Key1, int16_t Offset1, const uint8_t* Key2,
                                    int16_t Offset2) {
  // The keys are byte strings: the texts are copied out to be aligned.
  auto text = [](const uint8_t* Key, int16_t Offset, std::u16string& Out) {
    // Layout of such a key: a two-byte count, that many two-byte units, then a 32-bit number. With
    // a count of 3 at offset 0 the text fills bytes 2 to 7 and the returned end, 8, is where the
    // number starts.
    const uint16_t n = static_cast<uint16_t>(TdwMemory::ReadInt16(Key, Offset));
    Out.resize(n);
    for (uint16_t i = 0; i < n; ++i)
      Out[i] = static_cast<char16_t>(TdwMemory::ReadInt16(Key, Offset + 2 + 2 * i));
    return Offset + 2 + 2 * n;
  };
  std::u16string t1, t2;
  const int32_t end1 = text(Key1, Offset1, t1);
  const int32_t end2 = text(Key2, Offset2, t2);
  const int32_t r =
      dwCompareBuiltInW(t1.data(), t2.data(), static_cast<int32_t>(t1.size()),
                        scoAccentSensitive | scoLigatureSensitive, static_cast<int32_t>(t2.size()));
  if (r != 0) return static_cast<int16_t>(r);
  // The number behind the text orders entries with the same text. The two ends are used
  // separately, as the texts start at different offsets and may differ in length.
  return static_cast<int16_t>(
      Sign(int64_t{TdwMemory::ReadInt32(Key1, end1)} - TdwMemory::ReadInt32(Key2, end2)));
}

// ---------------------------------------------------------------------------
// Keys of an index slot

int16_t TTdbRelation::TestFilterRange(TTdbIndexNo IndexNo, const uint8_t* RangeLowerIndexInfo,
                                      const uint8_t* RangeUpperIndexInfo,
                                      const uint8_t* TestIndexInfo, TStrCmpOptions Options) {
  // Returns 1 when the tested key lies outside the range and 0 when it lies inside, so an index
  // that is not open filters nothing out.
  if (!CheckIndexOpen(IndexNo, false)) return 0;
  const TTdbSortDef& def = *GetIndexFile(IndexNo)->IndexDef();
  bool unique = true;
  // A null bound leaves that side open. The comparison covers direction and record number, so
  // lower and upper mean earlier and later in index order; bounds made by CalcRangeInfo with
  // record numbers 1 and 2147483647 therefore include the entries equal to them.
  if (RangeUpperIndexInfo != nullptr &&
      IndexLess(RangeUpperIndexInfo, TestIndexInfo, def, Options, unique))
    return 1;
  if (RangeLowerIndexInfo != nullptr &&
      IndexLess(TestIndexInfo, RangeLowerIndexInfo, def, Options, unique))
    return 1;
  return 0;
}

// Builds a key from text, one item per level. RecordNo is not just stored: 2147483647 marks an
// upper bound and 1 a lower one, which decides how levels without an item are filled.
int16_t TTdbRelation::StringToIndex(TTdbIndexNo IndexNo, std::u16string_view Str, int32_t RecordNo,
                                    char16_t Separator, std::span<uint8_t> IndexInfo) {
  if (!CheckIndexOpen(IndexNo, false)) return TdbFailure(kTdbeInconsistentIndexDefinition);
  const TTdbSortDef& def = *GetIndexFile(IndexNo)->IndexDef();
  const int16_t level = Level();
  TdwMemory::WriteInt32(IndexInfo.data(), 0, RecordNo);
  int32_t offset = 4;
  int32_t pos = 1;
  for (int32_t i = 0; i < def.LevelCount(); ++i) {
    const TTdbSortLevel& lv = def.Items(i);
    const TTdbDataType* type = nullptr;
    if (def.IsCalculated()) {
      switch (lv.Type) {
        case kTdbColString:
        case kTdbColWideString:
          type = TTdbDataType::GetStringType(lv.Type, true, 255, kBuiltInCollationName, level);
          break;
        case kTdbColFloat:
        case kTdbColInt64:
          type = TTdbDataType::GetDataType(lv.Type, true, level);
          break;
        default:
          type = TTdbDataType::GetDataType(lv.Type, true, level);
          break;
      }
    } else {
      type = FColumnDefs[lv.ColumnNo - 1]->DataType();
    }
    if (type == nullptr) TdbRaise(kTdbeInvalidIndexSpec, {FormatArg(def.Name())});
    const int32_t size = type->DataSize();
    if (offset + size > static_cast<int32_t>(IndexInfo.size()))
      TdbRaise(kTdbeIndexDataTooLarge, {FormatArg(def.Name())});
    // The buffer may hold an older key, so the slot is cleared before a value, possibly a shorter
    // one, is written through the reference.
    std::fill(IndexInfo.begin() + offset, IndexInfo.begin() + offset + size, uint8_t{0});
    TTdbDataValue slot;
    type->SetReference(slot, IndexInfo.data() + offset);
    std::u16string item;
    if (dwNextToken(Str, Separator, u'\0', item, pos)) {
      type->ConvertFromString(slot, item);
    } else {
      // With "A" for an index on two levels, the second has no item. For the lower bound (1) it
      // gets the minimum if ascending and the maximum if descending; for the upper bound
      // (2147483647) it is the other way round. The range then covers the whole group that starts
      // with "A".
      const bool maximum = lv.Descending ? RecordNo == 1 : RecordNo == 2147483647;
      if (maximum)
        type->GetMaximum(slot);
      else
        type->GetMinimum(slot);
    }
    // A variable-size key packs its string levels as the key builder does,
    // so that a bound compares level by level with the stored keys.
    offset += def.IsVarSize() ? TdbKeyLevelSize(IndexInfo.subspan(static_cast<size_t>(offset)), def,
                                                i, type->HasNullByte(), level, size)
                              : size;
  }
  // The length of the key is not returned; success is 0 and errors in building the key are thrown.
  return 0;
}

int16_t TTdbRelation::CalcRangeInfo(TTdbAccessType AccessType, TTdbIndexNo IndexNo,
                                    std::u16string_view IndStr, std::span<uint8_t> IndexInfo,
                                    char16_t Separator, bool First) {
  if (AccessType == tatIndex) {
    // A bound that cannot be built must not pass for an open range.
    try {
      // First selects the record number that goes with a lower or an upper bound. The minimum with
      // 0 lets negative error codes through and reduces anything else to success.
      return std::min<int16_t>(
          StringToIndex(IndexNo, IndStr, First ? 1 : 2147483647, Separator, IndexInfo), 0);
    } catch (const ETdbEngine& e) {
      return FServices->SetLastError(e);
    } catch (const Exception& e) {
      // An item of the wrong form (a conversion error of its type).
      return FServices->SetLastError(kTdbeInvalidIndexSpec, {FormatArg(e.Message())});
    }
  }
  // For the other access types the bound is a record number in decimal, and the key consists of
  // its four bytes. Text that is no number gives 46 and leaves IndexInfo unchanged.
  int32_t recNo = 0;
  if (!dwTryStrToInt(IndStr, recNo)) return 46;
  TdwMemory::WriteInt32(IndexInfo.data(), 0, recNo);
  return 0;
}

// Keeps the first LevelCount levels of a key and replaces the others by the extreme value for the
// wanted end of the range. This goes by way of FRecBuffer: the key is unpacked into the record,
// the remaining columns are overwritten and the key is built anew, so that packing and indicators
// come out as in stored keys. The contents of FRecBuffer are changed by this.
void TTdbRelation::CompleteIndexInfo(std::span<uint8_t> IndexInfo, TTdbIndexNo IndexNo,
                                     int16_t LevelCount, bool Upper) {
  if (!CheckIndexOpen(IndexNo, false)) return;
  const TTdbSortDef& def = *GetIndexFile(IndexNo)->IndexDef();
  if (def.IsCalculated()) return;
  WriteIndexInfo(IndexNo, IndexInfo, FRecBuffer);
  // A count of 0 or less replaces the levels from the first one on.
  for (int32_t i = std::max<int32_t>(LevelCount, 0); i < def.LevelCount(); ++i) {
    const TTdbSortLevel& lv = def.Items(i);
    const TTdbDataType* type = FColumnDefs[lv.ColumnNo - 1]->DataType();
    TTdbDataValue bound;
    // Upper ascending and lower descending need the maximum, the two other cases the minimum. The
    // comparison of the two flags says just that: false and false is the lower end of an ascending
    // level and gives the minimum.
    if (Upper == lv.Descending)
      type->GetMinimum(bound);
    else
      type->GetMaximum(bound);
    PutValue(FRecBuffer, lv.ColumnNo, type, bound);
    type->DoneValue(bound);
  }
  // The record number is read out of the key before the call writes it back, so it survives the
  // rebuild.
  CalcIndexInfo(FRecBuffer, def, TdwMemory::ReadInt32(IndexInfo.data(), 0), IndexInfo);
}

// Gives the key of a record as readable text. An index that is not open and a calculated value
// that is null both leave Str empty.
void TTdbRelation::IndString(std::span<const uint8_t> RecBuffer, TTdbIndexNo IndexNo,
                             std::u16string& Str) {
  Str.clear();
  if (!CheckIndexOpen(IndexNo, false)) return;
  const TTdbSortDef& def = *GetIndexFile(IndexNo)->IndexDef();
  if (def.IsCalculated()) {
    // The value is taken from a temporary key, so the text shows the result in its stored form,
    // after any shortening by the key type. value refers to this buffer, which has to live until
    // the text has been made.
    std::vector<uint8_t> key(static_cast<size_t>(def.Size()), 0);
    CalcIndexInfo(RecBuffer, def, 0, key);
    const TTdbDataType* type = def.Calculation()->ResultType();
    TTdbDataValue value;
    type->SetReference(value, key.data() + 4);
    if (type->IsNull(value)) return;
    switch (def.Items(0).Type) {
      case kTdbColString:
      case kTdbColWideString:
        type->GetWideString(value, Str);
        break;
      case kTdbColFloat:
        Str = dwFloatToInvariantStr(type->GetDouble(value));
        break;
      default:
        break;
    }
    return;
  }
  for (int32_t i = 0; i < def.LevelCount(); ++i) {
    const TTdbSortLevel& lv = def.Items(i);
    const TTdbColumnDef& col = *FColumnDefs[lv.ColumnNo - 1];
    std::u16string text;
    GetAsStringW(RecBuffer, lv.ColumnNo, text);
    // Leading blanks are dropped. For a text of blanks only, the search returns npos and the
    // minimum limits the erasure to the whole text.
    text.erase(0, std::min(text.find_first_not_of(u' '), text.size()));
    if (lv.Type == kTdbColString) {
      // A prefix level shows no more than its key holds: 12 bytes with an indicator leave 10
      // characters after the length byte.
      const auto keep = static_cast<size_t>(std::max(lv.Size - 1 - (col.HasNullByte() ? 1 : 0), 0));
      if (text.size() > keep) text.resize(keep);
    }
    if (i > 0) Str += u", ";
    Str += text;
  }
}

// Works out once where a column's value sits in the keys of an index, so that ReadKeyValue can be
// called for many keys without repeating the checks. FieldNo must be a valid column number, as it
// is used as a subscript first.
bool TTdbRelation::FindKeyValueSource(TTdbIndexNo IndexNo, int16_t FieldNo,
                                      TKeyValueSource& Source) {
  if (!CheckIndexOpen(IndexNo, false)) return false;
  const TTdbColumnDef& col = *FColumnDefs[FieldNo - 1];
  const int16_t level = Level();
  // Below level 4 the key builder zeroes the indicator of a nullable column, so a null could not
  // be told from a value. Such columns have to be read from the record.
  if (level < 4 && col.HasNullByte()) return false;
  const TTdbSortDef& def = *GetIndexFile(IndexNo)->IndexDef();
  int16_t pos = 0;
  // A level that keeps just a prefix is not found here, since the full value could not be
  // recovered from it.
  const int16_t levelNo = IndexFieldLevel(def, FieldNo, pos);
  if (levelNo <= 0) return false;
  // In a key of variable size the levels before it take their stored
  // lengths in each key.
  Source.Pos = def.IsVarSize() && levelNo > 1 ? -1 : pos;
  Source.KeySize = def.Size();
  Source.LevelNo = levelNo;
  Source.ColumnSize = col.Size();
  Source.TableLevel = level;
  Source.NullByte = col.HasNullByte();
  Source.AnsiText = col.ColumnType() == kTdbColString;
  if (Source.AnsiText) Source.Frame = TdbSlotFrameOf(col.Size(), col.HasNullByte(), level);
  Source.Type = col.DataType();
  return true;
}

bool TTdbRelation::ReadKeyValue(const TKeyValueSource& Source, std::span<const uint8_t> IndexInfo,
                                TTdbDataValue& Value) {
  // Source.Pos must not be negative here. The limit is the smaller of key size and span, and the
  // column's full slot has to fit below it; otherwise false is returned and Value stays as it was.
  const int32_t keyEnd = std::min<int32_t>(Source.KeySize, static_cast<int32_t>(IndexInfo.size()));
  if (4 + Source.Pos + Source.ColumnSize > keyEnd) return false;
  const TTdbDataType* type = Source.Type;
  if (Source.AnsiText) {
    // A walk by name reads a text column from every key: its characters
    // go from the key's slot into Value as they stand, without a reference
    // value made to the slot and a general assignment from it.
    const char* chars = nullptr;
    int32_t length = 0;
    // A false result stands for a null, and then chars and length are not used.
    if (TdbAnsiStringAt(IndexInfo.data() + 4 + Source.Pos, Source.Frame, chars, length))
      type->SetAnsiString(Value, chars, length);
    else
      type->SetNull(Value);
    return true;
  }
  TTdbDataValue slot;
  // The reference takes a pointer to writable bytes, hence the cast. The slot serves as the source
  // of the assignment alone, so the key is not written to.
  type->SetReference(slot, const_cast<uint8_t*>(IndexInfo.data()) + 4 + Source.Pos);
  type->Assign(Value, slot, type);
  return true;
}

bool TTdbRelation::GetValueFromIndex(TTdbIndexNo IndexNo, std::span<const uint8_t> IndexInfo,
                                     TTdbDataValue& Value, int16_t FieldNo) {
  TKeyValueSource source;
  if (!FindKeyValueSource(IndexNo, FieldNo, source)) return false;
  // Adds up what the levels before the column take in this very key. At level 6, a nullable text
  // "ABC" with a one-byte count before it gives position 5, and a null text gives 1. The result
  // applies to this key and no other.
  if (source.Pos < 0) {
    const TTdbSortDef& def = *GetIndexFile(IndexNo)->IndexDef();
    const int32_t keyEnd =
        std::min<int32_t>(source.KeySize, static_cast<int32_t>(IndexInfo.size()));
    int32_t offset = 0;
    for (int32_t i = 0; i < source.LevelNo - 1; ++i) {
      const TTdbColumnDef& before = *FColumnDefs[def.Items(i).ColumnNo - 1];
      offset += TdbKeyLevelSize(IndexInfo.subspan(4 + static_cast<size_t>(offset),
                                                  static_cast<size_t>(keyEnd - 4 - offset)),
                                def, i, before.HasNullByte(), source.TableLevel, before.Size());
    }
    source.Pos = static_cast<int16_t>(offset);
  }
  return ReadKeyValue(source, IndexInfo, Value);
}

// Returns the number of the level, counted from 1, or -1 if the index is not open or has no full
// level on the column.
int16_t TTdbRelation::FindIndexField(int16_t FieldNo, TTdbIndexNo IndexNo, int16_t& Pos) {
  Pos = -1;
  if (!CheckIndexOpen(IndexNo, false)) return -1;
  return IndexFieldLevel(*GetIndexFile(IndexNo)->IndexDef(), FieldNo, Pos);
}

int16_t TTdbRelation::IndexFieldLevel(const TTdbSortDef& Def, int16_t FieldNo, int16_t& Pos) {
  Pos = -1;
  if (Def.IsCalculated()) return -1;
  int32_t offset = 0;
  for (int32_t i = 0; i < Def.LevelCount(); ++i) {
    const TTdbSortLevel& lv = Def.Items(i);
    // The level must keep the column at full size. The search goes on past a prefix level, so a
    // later full level on the same column can still be found.
    if (lv.ColumnNo == FieldNo && lv.ColumnNo >= 1 && lv.ColumnNo <= ColumnCount() &&
        lv.Size == FColumnDefs[lv.ColumnNo - 1]->Size()) {
      Pos = static_cast<int16_t>(offset);
      return static_cast<int16_t>(i + 1);
    }
    // Adds the full sizes, so Pos describes a key of fixed layout. For a key of variable size it
    // holds for the first level only, which FindKeyValueSource takes into account.
    offset += lv.Size;
  }
  Pos = -1;
  return -1;
}

std::u16string TTdbRelation::GetIndexSpecification(TTdbIndexNo IndexNo, bool Readable,
                                                   bool FieldNumbers, int16_t WithSize,
                                                   bool Reverse) {
  // An index that is not open gives an empty text, which keeps GetIndexFile from being asked for
  // it.
  if (!CheckIndexOpen(IndexNo, false)) return {};
  return CalcIndexSpecification(*GetIndexFile(IndexNo)->IndexDef(), Readable, FieldNumbers,
                                WithSize, Reverse);
}

}  // namespace tdb
