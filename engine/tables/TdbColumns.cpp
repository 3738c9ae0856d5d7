// Columns, typed values and column values as text of a relation. Every
// value goes through the record field codec at the table's level, so that
// the indicator byte is read where that level keeps it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/TdbData.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "engine/core/dwUtils.h"
#include "engine/tables/TdbRelation.h"
#include "platform/locale/CodePages.h"

namespace tdb {

namespace {

// Only IsCompatibleColumnType asks this. kTdbColBoolean is not in the set, so a Boolean column
// never counts as an integer there, while kTdbColEnum is in it and has to be taken out again by
// hand where integers are matched with kTdbColFloat.
bool IsIntegerColumnType(int16_t T) {
  return T == kTdbColInt16 || T == kTdbColByte || T == kTdbColEnum || T == kTdbColRecordId ||
         T == kTdbColLink || T == kTdbColLongInt || T == kTdbColInt64;
}

// Any two members of this set are compatible with each other in IsCompatibleColumnType, whether
// narrow, wide or memo. A type added here becomes compatible with all five at once.
bool IsTextColumnType(int16_t T) {
  return T == kTdbColChar || T == kTdbColString || T == kTdbColMemo || T == kTdbColWideString ||
         T == kTdbColWideMemo;
}

}  // namespace

// ---------------------------------------------------------------------------
// Typed accessors

#define TDB_SLOT(FieldNo)                               \
  const TTdbColumnDef& col = *FColumnDefs[(FieldNo)-1]; \
  const int32_t pos = col.Position();                   \
  const int32_t size = col.Size();                      \
  const bool nullByte = col.HasNullByte();              \
  const int16_t level = Level()

// The result tells whether the field holds a value; an absent one also leaves Value empty. A
// kTdbColChar slot has its own codec that yields one UTF-16 unit, so that unit is turned into
// system ANSI text here, while the other types go straight to the string codec.
bool TTdbRelation::GetAnsiString(std::span<const uint8_t> Buffer, int16_t FieldNo,
                                 std::string& Value) {
  // TDB_SLOT declares col, pos, size, nullByte and level in the current scope, so it can stand
  // only once per block. FieldNo counts from 1 and is not checked: 0 or a number past the last
  // column would index outside FColumnDefs.
  TDB_SLOT(FieldNo);
  if (col.ColumnType() == kTdbColChar) {
    char16_t c = 0;
    const bool present = TdbGetFieldChar(Buffer, pos, size, nullByte, level, c);
    Value = present ? tvl::locale::ToSystemAnsi(std::u16string_view(&c, 1)) : std::string();
    return present;
  }
  return TdbGetFieldAnsiString(Buffer, pos, size, nullByte, level, Value);
}

// With Undefined set the codec still gets a value argument, so callers may pass an empty Value for
// a null. On a kTdbColChar column only the first byte of Value counts and the rest is dropped
// without an error.
void TTdbRelation::SetAnsiString(std::span<uint8_t> Buffer, int16_t FieldNo, std::string_view Value,
                                 bool Undefined) {
  TDB_SLOT(FieldNo);
  if (col.ColumnType() == kTdbColChar) {
    // A character slot needs one character, so an empty Value becomes a blank: "" stores a space
    // and "Yes" stores Y. This also keeps c[0] below from being taken from an empty source text.
    const std::u16string c = tvl::locale::FromSystemAnsi(Value.empty() ? " " : Value.substr(0, 1));
    TdbSetFieldChar(Buffer, pos, size, nullByte, level, c[0], Undefined);
    return;
  }
  TdbSetFieldAnsiString(Buffer, pos, size, nullByte, level, Value, Undefined);
}

// No branch for kTdbColChar here, unlike GetAnsiString: the wide string codec gets the slot
// whatever the column type is, so the caller has to pick the column.
bool TTdbRelation::GetWideString(std::span<const uint8_t> Buffer, int16_t FieldNo,
                                 std::u16string& Value) {
  TDB_SLOT(FieldNo);
  return TdbGetFieldWideString(Buffer, pos, size, nullByte, level, Value);
}

void TTdbRelation::SetWideString(std::span<uint8_t> Buffer, int16_t FieldNo,
                                 std::u16string_view Value, bool Undefined) {
  TDB_SLOT(FieldNo);
  TdbSetFieldWideString(Buffer, pos, size, nullByte, level, Value, Undefined);
}

// A Boolean is kept as a byte and read by the byte accessor, any value but 0 counting as true. b
// starts at 0, so Value is false if the codec leaves it alone for an absent field; only the result
// tells false from null.
bool TTdbRelation::GetBoolean(std::span<const uint8_t> Buffer, int16_t FieldNo, bool& Value) {
  uint8_t b = 0;
  const bool present = GetUInt8(Buffer, FieldNo, b);
  Value = b != 0;
  return present;
}

void TTdbRelation::SetBoolean(std::span<uint8_t> Buffer, int16_t FieldNo, bool Value,
                              bool Undefined) {
  SetUInt8(Buffer, FieldNo, Value ? 1 : 0, Undefined);
}

// Each use makes one getter and one setter with the same shape: the getter reports whether a value
// is present, the setter takes the value and an Undefined flag. Codec is the suffix of the
// TdbGetField and TdbSetField functions to call, so a new type needs both of them.
#define TDB_TYPED(Name, Type, Codec)                                                            \
  bool TTdbRelation::Get##Name(std::span<const uint8_t> Buffer, int16_t FieldNo, Type& Value) { \
    TDB_SLOT(FieldNo);                                                                          \
    return TdbGetField##Codec(Buffer, pos, size, nullByte, level, Value);                       \
  }                                                                                             \
  void TTdbRelation::Set##Name(std::span<uint8_t> Buffer, int16_t FieldNo, Type Value,          \
                               bool Undefined) {                                                \
    TDB_SLOT(FieldNo);                                                                          \
    TdbSetField##Codec(Buffer, pos, size, nullByte, level, Value, Undefined);                   \
  }

// Int64 and Ticks share the C++ type int64_t but not the codec. Reading a time column with
// GetInt64 would therefore skip whatever the tick codec does with the slot.
TDB_TYPED(UInt8, uint8_t, UInt8)
TDB_TYPED(Int16, int16_t, Int16)
TDB_TYPED(Int32, int32_t, Int32)
TDB_TYPED(Int64, int64_t, Int64)
TDB_TYPED(Double, double, Double)
TDB_TYPED(Ticks, int64_t, Ticks)
#undef TDB_TYPED

bool TTdbRelation::GetTimeStamp(std::span<const uint8_t> Buffer, int16_t FieldNo,
                                TTdbTimeStamp& Value) {
  TDB_SLOT(FieldNo);
  return TdbGetFieldTimeStamp(Buffer, pos, size, nullByte, level, Value);
}

void TTdbRelation::SetTimeStamp(std::span<uint8_t> Buffer, int16_t FieldNo,
                                const TTdbTimeStamp& Value, bool Undefined) {
  TDB_SLOT(FieldNo);
  TdbSetFieldTimeStamp(Buffer, pos, size, nullByte, level, Value, Undefined);
}

bool TTdbRelation::GetLink(std::span<const uint8_t> Buffer, int16_t FieldNo, int32_t& Value) {
  TDB_SLOT(FieldNo);
  (void)nullByte;
  return TdbGetFieldLink(Buffer, pos, size, true, level, Value);
}

void TTdbRelation::SetLink(std::span<uint8_t> Buffer, int16_t FieldNo, int32_t Value,
                           bool Undefined) {
  TDB_SLOT(FieldNo);
  TdbSetFieldLink(Buffer, pos, size, nullByte, level, Value, Undefined);
}

bool TTdbRelation::GetGuid(std::span<const uint8_t> Buffer, int16_t FieldNo, TGUID& Value) {
  TDB_SLOT(FieldNo);
  return TdbGetFieldGuid(Buffer, pos, size, nullByte, level, Value);
}

void TTdbRelation::SetGuid(std::span<uint8_t> Buffer, int16_t FieldNo, const TGUID& Value,
                           bool Undefined) {
  TDB_SLOT(FieldNo);
  TdbSetFieldGuid(Buffer, pos, size, nullByte, level, Value, Undefined);
}

// Stored ordinals count from 1 and the names of the type from 0. With three names, 1 gives
// GetEnumName(0), 3 gives GetEnumName(2), and 0 or 4 gives an empty text. A column that is not an
// enumeration gives an empty text too.
std::u16string TTdbRelation::GetEnumString(int16_t ColumnNo, int32_t Value) {
  const auto* type = dynamic_cast<const TTdbEnumType*>(FColumnDefs[ColumnNo - 1]->DataType());
  if (type == nullptr || Value <= 0 || Value > type->ItemCount()) return {};
  return type->GetEnumName(Value - 1);
}

// Returns 0 both for an unknown name and for a column without an enumeration type. PutValue and
// SetAsStringA rely on this and refuse every result that is not above 0, since 0 names no item in
// GetEnumString.
int32_t TTdbRelation::GetEnumValue(int16_t FieldNo, std::u16string_view Str) {
  const auto* type = dynamic_cast<const TTdbEnumType*>(FColumnDefs[FieldNo - 1]->DataType());
  int32_t value = 0;
  if (type == nullptr || !type->TryFindEnumValue(Str, value)) return 0;
  return value;
}

// The class of the definition alone does not decide: the column type must be kTdbColLink or
// kTdbColRelation as well, otherwise the name is empty. ColumnNo has to be valid, because the
// definition is dereferenced before the test.
std::u16string TTdbRelation::GetLinkedTableName(int16_t ColumnNo) const {
  const auto* link = dynamic_cast<const TTdbAdlColumnDef*>(GetColumnDef(ColumnNo));
  const int16_t type = GetColumnDef(ColumnNo)->ColumnType();
  if (link == nullptr || (type != kTdbColLink && type != kTdbColRelation)) return {};
  return link->LinkedTable();
}

namespace {

// N is deduced from the destination array, so the limit follows the field's declared size. Longer
// text is cut without notice and the result is zero-terminated in every case: with N = 4, "abcdef"
// becomes "abc" and the terminator.
template <size_t N>
void CopySpecText(char16_t (&Dest)[N], std::u16string_view Text) {
  const size_t n = std::min(Text.size(), N - 1);
  std::copy_n(Text.data(), n, Dest);
  Dest[n] = 0;
}

}  // namespace

void TTdbRelation::ConvertColumnDefToFieldSpec(int16_t FieldNo, const TTdbColumnDef& ColumnDef,
                                               int16_t TableLevel, TTdbFieldSpec& FieldSpec) {
  // Name, RangeOrFormula and SelectOrLink are rewritten for each column, if need be with an empty
  // text. Param is assigned only by the cases below that have one; for the other types it keeps
  // what the caller passed in.
  FieldSpec.No = FieldNo;
  CopySpecText(FieldSpec.Name, ColumnDef.Name());
  // The spec has one byte for the options, so only the low eight bits of the definition's options
  // are handed out.
  FieldSpec.Options = static_cast<uint8_t>(ColumnDef.Options() & 0xFF);
  std::u16string formula;
  if (const TTdbCalculation* calc = ColumnDef.Calculation()) {
    // From level 5 on, a calculation of kind tesVuzezIV is told from the others by a leading @:
    // the source A+1 goes out as @A+1. Below level 5 the same source goes out without the mark, so
    // a reader of the spec cannot see the kind there.
    formula = ColumnDef.CalculationSource();
    if (TableLevel >= 5 && calc->Kind() == tesVuzezIV) formula.insert(0, u"@");
  }
  CopySpecText(FieldSpec.RangeOrFormula, formula);
  const int16_t type = ColumnDef.ColumnType();
  // A kTdbColChar column is published as type 1 with Param 1; the other types keep their own
  // number. The switch below therefore works on the local type and not on FldType.
  FieldSpec.FldType = type == kTdbColChar ? 1 : type;
  std::u16string select;
  switch (type) {
    case kTdbColChar:
      FieldSpec.Param = 1;
      break;
    case kTdbColString:
    case kTdbColWideString:
    case kTdbColMemo:
    case kTdbColWideMemo: {
      // For text columns Param is the maximum length, for both memo types it is 0. SelectOrLink
      // carries the collation: the name in the text definition wins, and the column's general
      // collation is used when that name is empty or the definition is of another class.
      const auto* text = dynamic_cast<const TTdbTextColumnDef*>(&ColumnDef);
      const bool memo = type == kTdbColMemo || type == kTdbColWideMemo;
      if (memo)
        FieldSpec.Param = 0;
      else if (text != nullptr)
        FieldSpec.Param = text->MaxLen();
      // A memo's type has no collation: only its definition names one.
      select = text != nullptr && !text->CollationName().empty() ? text->CollationName()
                                                                 : ColumnDef.Collation();
      break;
    }
    case kTdbColFloat:
      if (const auto* number = dynamic_cast<const TTdbNumberColumnDef*>(&ColumnDef))
        FieldSpec.Param = number->Scale();
      break;
    // The names travel in SelectOrLink as one comma-separated list. CopySpecText cuts it at the
    // array's size, so a long list can end in the middle of a name.
    case kTdbColEnum:
      if (const auto* names = dynamic_cast<const TTdbEnumColumnDef*>(&ColumnDef))
        select = names->CalcEnumValueList(u',');
      break;
    case kTdbColRecordId:
      FieldSpec.Param = 1;
      if (const auto* id = dynamic_cast<const TTdbRecordIdColumnDef*>(&ColumnDef))
        select = id->IndexSpec();
      break;
    case kTdbColLink:
    case kTdbColRelation:
      if (const auto* link = dynamic_cast<const TTdbAdlColumnDef*>(&ColumnDef))
        select = link->LinkedTable();
      break;
    case kTdbColTime:
      if (const auto* time = dynamic_cast<const TTdbTimeColumnDef*>(&ColumnDef))
        FieldSpec.Param = time->Precision();
      break;
    default:
      break;
  }
  CopySpecText(FieldSpec.SelectOrLink, select);
  FieldSpec.InternalPosition = static_cast<int16_t>(ColumnDef.Position());
  FieldSpec.InternalSize = ColumnDef.Size();
}

// Numbers outside 1 to ColumnCount() give false and leave FieldSpec untouched. The check has to
// come first, as the conversion works on the definition by reference.
bool TTdbRelation::GetFieldSpec(int16_t FieldNo, TTdbFieldSpec& FieldSpec) {
  if (FieldNo < 1 || FieldNo > ColumnCount()) return false;
  ConvertColumnDefToFieldSpec(FieldNo, *GetColumnDef(FieldNo), Level(), FieldSpec);
  return true;
}

// Compares column by column through CompareFields and not byte by byte, so that a text is compared
// with the locale of its type. The first difference ends the loop; a relation without columns
// finds any two records equal.
bool TTdbRelation::RecordFieldsEqual(std::span<const uint8_t> RecordPtr1,
                                     std::span<const uint8_t> RecordPtr2) {
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    const TTdbColumnDef& col = *FColumnDefs[i];
    const auto text = col.DataType()->AsStringType();
    const auto size = static_cast<size_t>(col.Size());
    const auto pos = static_cast<size_t>(col.Position());
    // A slot that reaches past the end of either buffer makes the records unequal. Without this
    // test the pointers passed to CompareFields would run beyond a short record.
    if (pos + size > RecordPtr1.size() || pos + size > RecordPtr2.size()) return false;
    if (CompareFields(RecordPtr1.data() + pos, RecordPtr2.data() + pos, col.ColumnType(),
                      col.Size(), col.Size(), col.Size(), col.HasNullByte(),
                      text != nullptr ? text->LocaleId() : 0, 0) != 0)
      return false;
  }
  return true;
}

int16_t TTdbRelation::GetLinkInfo(int16_t FieldNo, int32_t RecordId, std::u16string& LinkInfo) {
  // The text is cleared first, so every error return leaves it empty. A link column points to its
  // target directly, whereas in a relation column LinkedRltnIdx is the table of pairs and
  // RelatedRltnIdx the table whose records are shown, as SetRelationFromText uses them.
  LinkInfo.clear();
  const TTdbColumnDef& col = *GetColumnDef(FieldNo);
  const auto* link = dynamic_cast<const TTdbAdlColumnDef*>(&col);
  TTdbRltnIdx target = 0;
  if (link != nullptr && col.ColumnType() == kTdbColLink)
    target = link->LinkedRltnIdx();
  else if (link != nullptr && col.ColumnType() == kTdbColRelation)
    target = link->RelatedRltnIdx();
  else
    return FServices->SetLastError(kTdbeWrongFieldType, {FormatArg(col.Name())});
  // The index is validated before the relation is fetched, because the result of
  // GetSessionRelation is dereferenced at once. From here on link is not null: the branch without
  // one has already returned.
  if (!GlobalRelationList.IsValidRelation(FServices->SessionHdl(), target))
    return FServices->SetLastError(kTdbeTableNotFound, {FormatArg(link->LinkedTable())});
  TTdbRelation& linked = *GlobalRelationList.GetSessionRelation(FServices->SessionHdl(), target);
  if (!linked.HasRecordId())
    return FServices->SetLastError(kTdbeNoRecordIdColumn, {FormatArg(linked.StdName())});
  linked.DoGetLinkString(RecordId, LinkInfo);
  return 0;
}

// ---------------------------------------------------------------------------
// Record ids

int32_t TTdbRelation::ReadRecordId(int32_t RecordNo) {
  // One result carries two things: a negative value is an error code, anything else the id found.
  // The record is read into FRecBuffer, so whatever the relation's own buffer held before is lost.
  if (FRecordIdFieldNo <= 0) return TdbFailure(kTdbeNoRecordIdColumn);
  // A negative answer means the read lock was not obtained, so this return must not call EndRead.
  // After a successful wait EndRead follows whether the record could be read or not, and the id is
  // taken from the buffer before the lock is given up.
  const int16_t locked = WaitRead();
  if (locked < 0) return locked;
  int32_t recordId = 0;
  const int16_t read = ReadRecord(RecordNo, FRecBuffer);
  if (read >= 0) GetRecordId(FRecBuffer, recordId);
  EndRead();
  return read < 0 ? read : recordId;
}

int32_t TTdbRelation::FindRecordId(int32_t RecordId) {
  // Translates a record id into a record number through the index FInrIndexNo. The answer 0 covers
  // everything that prevents a hit: an id below 1, no such index, an index that is not open, or no
  // entry. Callers cannot tell these apart.
  if (RecordId < 1 || FInrIndexNo < 0) return 0;
  TTdbIndexFile* file = GetIndexFile(FInrIndexNo);
  if (file == nullptr || !file->IsOpen()) return 0;
  // The key is built in the index file's own work area 2 and not in a local buffer. Its contents
  // are valid only until something else uses that area.
  uint8_t* key = file->GetWorkInfo(2);
  if (key == nullptr) return 0;
  CalcRecordIdIndexInfo(RecordId, 0, {key, static_cast<size_t>(file->IndSize())});
  if (file->Suche_Index(key) != 0) return 0;
  // The search leaves the entry it stopped at in key, which may belong to another id, hence the
  // comparison. An entry starts with the record number at byte 0 and has the record id at byte 4,
  // so the first is returned only if the second matches.
  return TdwMemory::ReadInt32(key, 4) == RecordId ? TdwMemory::ReadInt32(key, 0) : 0;
}

int32_t TTdbRelation::GetRecordId(std::span<const uint8_t> Buffer, int32_t& RecordId) {
  // Without a record id column the caller gets -1 and the lowest int32. Real ids start at 1, so
  // even a caller that ignores the result cannot take this number for one.
  if (FRecordIdFieldNo <= 0) {
    RecordId = std::numeric_limits<int32_t>::min();
    return -1;
  }
  RecordId = TdwMemory::ReadInt32(Buffer.data(), FColumnDefs[FRecordIdFieldNo - 1]->Position());
  return 4;
}

int32_t TTdbRelation::SetRecordId(std::span<uint8_t> Buffer, int32_t RecordId) {
  if (FRecordIdFieldNo <= 0) return -1;
  // Ids below 1 are stored as undefined: SetRecordId with 0 or -5 makes the column null, with 1 it
  // stores 1. This matches FindRecordId, which looks for no id below 1.
  SetInt32(Buffer, FRecordIdFieldNo, RecordId, RecordId < 1);
  return 0;
}

// ---------------------------------------------------------------------------
// Engine values

int16_t TTdbRelation::WriteTypedValue(std::span<uint8_t> Buffer, int16_t ColumnType,
                                      int32_t Position, const TTdbDataType* DataType,
                                      const TTdbDataValue& Value, int16_t TableLevel,
                                      bool HasIndicator, int32_t Size) {
  // ColumnType selects how the slot is written, DataType how Value is read; the two may differ.
  // Null is settled first, so no getter is called on a null value. The result is 0 or a negative
  // code, and the session's last error is not set here: that is left to the caller.
  if (DataType->IsNull(Value)) {
    TdbSetFieldNull(Buffer, Position, Size, ColumnType, HasIndicator, TableLevel);
    return 0;
  }
  // Reads the value once into X and checks it against inclusive bounds. For a kTdbColInt16 column
  // 32767 passes, while 40000 is refused before anything is written, where a plain cast would have
  // stored -25536.
  auto integerIn = [&](int64_t Low, int64_t High, int64_t& X) {
    X = DataType->GetInteger(Value);
    return X >= Low && X <= High;
  };
  int64_t x = 0;
  switch (ColumnType) {
    // The slot has room for one character: the first UTF-16 unit is stored and the rest ignored.
    // An empty text has no first unit and becomes null, unlike in SetAnsiString, where it becomes
    // a blank.
    case kTdbColChar: {
      const std::u16string text = DataType->GetWideString(Value);
      if (text.empty())
        TdbSetFieldNull(Buffer, Position, Size, ColumnType, HasIndicator, TableLevel);
      else
        TdbSetFieldChar(Buffer, Position, Size, HasIndicator, TableLevel, text[0], false);
      return 0;
    }
    case kTdbColString:
      TdbSetFieldAnsiString(Buffer, Position, Size, HasIndicator, TableLevel,
                            DataType->GetAnsiString(Value), false);
      return 0;
    case kTdbColInt16:
      if (!integerIn(-32768, 32767, x)) return TdbFailure(kTdbeValueExceedsRange);
      TdbSetFieldInt16(Buffer, Position, Size, HasIndicator, TableLevel, static_cast<int16_t>(x),
                       false);
      return 0;
    case kTdbColFloat:
      TdbSetFieldDouble(Buffer, Position, Size, HasIndicator, TableLevel,
                        DataType->GetDouble(Value), false);
      return 0;
    // These three types share a slot of one byte, hence the common range. 256 is refused; cast to
    // a byte it would turn into 0. Whether an enumeration has an item with this ordinal is not
    // checked.
    case kTdbColByte:
    case kTdbColBoolean:
    case kTdbColEnum:
      if (!integerIn(0, 255, x)) return TdbFailure(kTdbeValueExceedsRange);
      TdbSetFieldUInt8(Buffer, Position, Size, HasIndicator, TableLevel, static_cast<uint8_t>(x),
                       false);
      return 0;
    case kTdbColDate:
      TdbSetFieldInt32(Buffer, Position, Size, HasIndicator, TableLevel, DataType->GetDate(Value),
                       false);
      return 0;
    // All of these are written as a 32-bit integer. For kTdbColMemo and kTdbColBlob that integer
    // is the number of the block, not the content, so storing a value here only changes the
    // reference.
    case kTdbColMemo:
    case kTdbColBlob:
    case kTdbColRecordId:
    case kTdbColLink:
    case kTdbColLongInt:
    case 25:
      if (!integerIn(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), x))
        return TdbFailure(kTdbeValueExceedsRange);
      TdbSetFieldInt32(Buffer, Position, Size, HasIndicator, TableLevel, static_cast<int32_t>(x),
                       false);
      return 0;
    case kTdbColTime:
      TdbSetFieldTicks(Buffer, Position, Size, HasIndicator, TableLevel, DataType->GetTime(Value),
                       false);
      return 0;
    case kTdbColDateTime:
      TdbSetFieldTimeStamp(Buffer, Position, Size, HasIndicator, TableLevel,
                           DataType->GetTimeStamp(Value), false);
      return 0;
    case kTdbColWideString:
      TdbSetFieldWideString(Buffer, Position, Size, HasIndicator, TableLevel,
                            DataType->GetWideString(Value), false);
      return 0;
    case kTdbColInt64:
      TdbSetFieldInt64(Buffer, Position, Size, HasIndicator, TableLevel,
                       DataType->GetInteger(Value), false);
      return 0;
    case kTdbColGuid: {
      TGUID guid{};
      // A text has to be parsed by the GUID type first, taken for this table's level; any other
      // type is asked for its GUID directly.
      if (DataType->AsStringType() != nullptr) {
        const TTdbDataType* guidType = TTdbDataType::GetDataType(kTdbColGuid, true, TableLevel);
        TTdbDataValue parsed;
        guidType->ConvertFromString(parsed, DataType->GetWideString(Value));
        guidType->GetGuid(parsed, guid);
      } else {
        DataType->GetGuid(Value, guid);
      }
      TdbSetFieldGuid(Buffer, Position, Size, HasIndicator, TableLevel, guid, false);
      return 0;
    }
    // Column types without a case leave the slot as it is and still report 0, so success does not
    // prove that something was stored.
    default:
      return 0;
  }
}

int16_t TTdbRelation::GetValue(std::span<uint8_t> Buffer, int16_t ColumnNo,
                               const TTdbDataType* DataType, TTdbDataValue& Value) {
  // No bytes are copied out first: slot is pointed at the field inside Buffer, and the column's
  // own type converts from there into the type the caller asked for. Buffer must stay valid and
  // unchanged until ConvertTo is done.
  const TTdbColumnDef& col = *FColumnDefs[ColumnNo - 1];
  TTdbDataValue slot;
  col.DataType()->SetReference(slot, Buffer.data() + col.Position());
  col.DataType()->ConvertTo(slot, Value, DataType);
  return 0;
}

int16_t TTdbRelation::SetValue(std::span<uint8_t> Buffer, int16_t FieldNo,
                               const TTdbDataType* DataType, const TTdbDataValue& Value) {
  // Writes without converting between types or testing whether the column accepts null; PutValue
  // does both. WriteTypedValue reports failures as negative codes, so the sign is turned before
  // the code is recorded as the session's last error.
  const TTdbColumnDef& col = *FColumnDefs[FieldNo - 1];
  const int16_t result = WriteTypedValue(Buffer, col.ColumnType(), col.Position(), DataType, Value,
                                         Level(), col.HasNullByte(), col.Size());
  if (result < 0)
    FServices->SetLastError(static_cast<int16_t>(-result), std::span<const FormatArg>());
  return result;
}

int16_t TTdbRelation::PutValue(std::span<uint8_t> Buffer, int16_t FieldNo,
                               const TTdbDataType* DataType, const TTdbDataValue& Value) {
  // Checks null first, then handles the column types that need other tables, then stores a value
  // of the same type directly and converts the rest. Engine exceptions that escape the steps end
  // in the outer handler and come back as an error result.
  const TTdbColumnDef& col = *FColumnDefs[FieldNo - 1];
  const int16_t colType = col.ColumnType();
  // A value is null by its type or by its content. Testing the nullable option here, before the
  // switch, means that a refused null has neither changed the slot nor created a linked record.
  const bool isNull = DataType->ColumnType() == kTdbColNull || DataType->IsNull(Value);
  if (isNull && (col.Options() & kTdbColOptNullable) == 0)
    return FServices->SetLastError(kTdbeNullNotAccepted, {FormatArg(col.Name())});
  try {
    switch (colType) {
      case kTdbColLink: {
        const int16_t from = DataType->ColumnType();
        int32_t id = 0;
        if (!isNull) {
          // Text names a record of the linked table and may create it there. A positive result is
          // the 32-bit id, which a 16-bit result could not carry, so it is reported as 0 and only
          // errors are passed on.
          if (DataType->AsStringType() != nullptr) {
            const int32_t linked = SetLinkFromText(Buffer, FieldNo, DataType->GetWideString(Value));
            return static_cast<int16_t>(linked < 0 ? linked : 0);
          }
          if (from == kTdbColFloat) {
            id = TdbDoubleToInt32(DataType->GetDouble(Value));
          } else {
            const int64_t x = DataType->GetInteger(Value);
            if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max())
              return TdbFailure(kTdbeValueExceedsRange);
            id = static_cast<int32_t>(x);
          }
        }
        // For a null, id is still 0 and isNull marks the field undefined. A number is stored as
        // the id without looking it up in the linked table.
        TdbSetFieldLink(Buffer, col.Position(), col.Size(), col.HasNullByte(), Level(), id, isNull);
        return 0;
      }
      // Long columns are not written by this method: their value is accepted with 0 and the block
      // number in the slot stays as it was.
      case kTdbColMemo:
      case kTdbColBlob:
      case kTdbColWideMemo:
        return 0;
      // The text of a relation column becomes records in the table of pairs, so Buffer itself is
      // not changed. Null adds nothing and also removes no pair that exists.
      case kTdbColRelation: {
        if (isNull) return 0;
        const int32_t related =
            SetRelationFromText(Buffer, FieldNo, DataType->GetWideString(Value));
        return related < 0 ? static_cast<int16_t>(related) : int16_t{0};
      }
      default:
        break;
    }
    if (DataType->ColumnType() == colType || DataType->ColumnType() == kTdbColNull)
      return WriteTypedValue(Buffer, colType, col.Position(), DataType, Value, Level(),
                             col.HasNullByte(), col.Size());
    // A text for an enumeration is looked up by name and its ordinal stored. An empty text stands
    // for null, and the nullable test is repeated for it because isNull was false for a text that
    // is present but empty.
    if (colType == kTdbColEnum && DataType->AsStringType() != nullptr) {
      const std::u16string text = DataType->GetWideString(Value);
      if (text.empty()) {
        if (!col.Nullable())
          return FServices->SetLastError(kTdbeNullNotAccepted, {FormatArg(col.Name())});
        TdbSetFieldNull(Buffer, col.Position(), col.Size(), colType, col.HasNullByte(), Level());
        return 0;
      }
      const int32_t ordinal = GetEnumValue(FieldNo, text);
      if (ordinal <= 0) return FServices->SetLastError(kTdbeUnknownIdentifier, {FormatArg(text)});
      TdbSetFieldUInt8(Buffer, col.Position(), col.Size(), col.HasNullByte(), Level(),
                       static_cast<uint8_t>(ordinal), false);
      return 0;
    }
    // The value converted to the column's type is what is stored: the
    // conversion both checks and parses (a text into a number column).
    if (colType == kTdbColChar && DataType->AsStringType() != nullptr)
      return WriteTypedValue(Buffer, colType, col.Position(), DataType, Value, Level(),
                             col.HasNullByte(), col.Size());
    // For a text column the source type writes its value as text; otherwise the column's type
    // reads the source value. The column's type then also serves as the reader in WriteTypedValue,
    // since converted is now a value of that type.
    TTdbDataValue converted;
    try {
      if (col.DataType()->AsStringType() != nullptr)
        DataType->ConvertTo(Value, converted, col.DataType());  // numbers become their text
      else
        col.DataType()->ConvertFrom(converted, Value, DataType);
    } catch (const ETdbEngine& e) {
      if (e.Code() == kTdbeValueExceedsRange)
        return TdbFailure(kTdbeValueExceedsRange);  // out of the column's range: nothing stored
      return FServices->SetLastError(
          kTdbeTypeMismatch, {FormatArg(DataType->SqlName() + u"->" + col.DataType()->SqlName())});
    } catch (const Exception&) {
      return FServices->SetLastError(
          kTdbeTypeMismatch, {FormatArg(DataType->SqlName() + u"->" + col.DataType()->SqlName())});
    }
    const int16_t result = WriteTypedValue(Buffer, colType, col.Position(), col.DataType(),
                                           converted, Level(), col.HasNullByte(), col.Size());
    // The converted value is released by the type that owns its form, and only after
    // WriteTypedValue has read it. Releasing it earlier would leave the write with a value that is
    // gone.
    col.DataType()->DoneValue(converted);
    return result;
  } catch (const ETdbEngine& e) {
    return FServices->SetLastError(e);
  }
}

int32_t TTdbRelation::FindIdInfo(std::u16string_view IdInfo, int16_t& MatchKind) {
  // A negative result is an error, 0 means the search found no entry, and a positive one is a
  // record id. MatchKind says how far to trust the id: 2 for an entry with the same key, 1 for the
  // entry the search stopped at with another key, 0 for none.
  MatchKind = 0;
  if (FIdIndexNo < 0) return FServices->SetLastError(kTdbeNoRecordIdColumn, {FormatArg(FStdName)});
  auto key = TTdbLongIndexInfo::Create();
  auto found = TTdbLongIndexInfo::Create();
  int16_t made = -1;
  try {
    // A text that cannot be turned into a key, by result or by exception, is reported alike as a
    // record not found, so no exception of the parsing reaches the caller.
    made = StringToIndex(FIdIndexNo, IdInfo, 1, u',', key->Bytes);
  } catch (const Exception&) {
    made = -1;
  }
  if (made < 0) return FServices->SetLastError(kTdbeRecordNotFound, {FormatArg(FStdName)});
  TTdbIndexFile& file = *GetIndexFile(FIdIndexNo);
  const TTdbSortDef& def = *file.IndexDef();
  // The search overwrites the buffer it is given with the entry it finds. It therefore works on a
  // copy, and key keeps the wanted value for the comparison that sets MatchKind.
  std::copy_n(key->Data(), file.IndSize(), found->Data());
  const int16_t searched = file.Suche_Index(found->Data());
  if (searched < 0) return searched;
  if (searched != 0) return 0;
  MatchKind = IsSameIndexKey(key->Data(), found->Data(), def) ? 2 : 1;
  // The record goes into FRecBuffer, replacing its content. SetLinkFromText runs this on the
  // linked relation, so it is that relation's buffer that changes.
  const int16_t read = ReadRecord(found->DateiVerweis(), FRecBuffer);
  if (read < 0) return read;
  int32_t recordId = 0;
  GetRecordId(FRecBuffer, recordId);
  return recordId;
}

int32_t TTdbRelation::SetLinkFromText(std::span<uint8_t> Buffer, int16_t ColumnNo,
                                      std::u16string_view Str) {
  // Returns the id that was stored or a negative error. Once the linked table is known, each
  // failure stores a null link, so the slot never keeps an old id next to an error; if the table
  // is not found the slot is left alone.
  const TTdbColumnDef& col = *FColumnDefs[ColumnNo - 1];
  const auto* link = dynamic_cast<const TTdbAdlColumnDef*>(&col);
  const int16_t level = Level();
  // Id 0 is the null link: it is written with the undefined flag set, any other id as a value.
  auto store = [&](int32_t Id) {
    TdbSetFieldLink(Buffer, col.Position(), col.Size(), col.HasNullByte(), level, Id, Id == 0);
  };
  TTdbRelation* linked =
      link != nullptr && link->LinkedRltnIdx() >= 1
          ? GlobalRelationList.GetSessionRelation(FServices->SessionHdl(), link->LinkedRltnIdx())
          : nullptr;
  if (linked == nullptr)
    return FServices->SetLastError(
        kTdbeTableNotFound, {FormatArg(link != nullptr ? link->LinkedTable() : std::u16string())});
  if (Str.empty()) {
    store(0);
    return 0;
  }
  int16_t match = 0;
  int32_t id = linked->FindIdInfo(Str, match);
  if (id < 0) {
    store(0);
    return id;
  }
  // With match 1 the id belongs to a neighbouring entry and with match 0 it is 0; either way it is
  // replaced by the id of the new record below. Only match 2 goes straight to the store.
  if (match != 2) {
    // No record carries exactly this Id text: the linked record is made,
    // never a neighbour with another key taken.
    std::span<uint8_t> work = linked->RecBuffer();
    auto key = TTdbLongIndexInfo::Create();
    // The order matters: the buffer is initialised first, then the key's column values are laid
    // over it, then the record is appended. Initialising after WriteIndexInfo could wipe the very
    // values by which the record is to be found again.
    int32_t result = linked->InitRecord(work, true);
    if (result >= 0) {
      try {
        result = linked->StringToIndex(linked->IdIndexNo(), Str, 0, u',', key->Bytes);
      } catch (const Exception&) {
        result = FServices->SetLastError(kTdbeRecordNotFound, {FormatArg(linked->StdName())});
      }
    }
    if (result >= 0) {
      linked->WriteIndexInfo(linked->IdIndexNo(), key->Bytes, work);
      result = linked->AppendRecord(work, nullptr);
    }
    if (result < 0) {
      store(0);
      return result;
    }
    // The id is read from the work buffer only after the append has succeeded, because the new
    // record's id is what the link has to hold.
    linked->GetRecordId(work, id);
  }
  store(id);
  return id;
}

int32_t TTdbRelation::SetRelationFromText(std::span<uint8_t>, int16_t ColumnNo,
                                          std::u16string_view Str) {
  // Takes a list separated by slashes, finds or creates a record in the related table for each
  // item, and adds a pair of ids to the table of pairs. A column that is not connected to both
  // tables is skipped with 0. An error ends the loop, but what earlier items have added stays.
  const auto* rel = dynamic_cast<const TTdbAdlColumnDef*>(GetColumnDef(ColumnNo));
  if (rel == nullptr || rel->LinkedRltnIdx() == 0 || rel->RelatedRltnIdx() == 0) return 0;
  const auto session = FServices->SessionHdl();
  TTdbRelation* pairs = GlobalRelationList.GetSessionRelation(session, rel->LinkedRltnIdx());
  TTdbRelation* related = GlobalRelationList.GetSessionRelation(session, rel->RelatedRltnIdx());
  if (pairs == nullptr || related == nullptr)
    return FServices->SetLastError(kTdbeTableNotFound, {FormatArg(rel->LinkedTable())});
  // The first half of every pair is the id in FRecBuffer, not one from the buffer passed in. The
  // owning record must therefore be in FRecBuffer, with its id set, before this is called.
  int32_t currentId = 0;
  GetRecordId(FRecBuffer, currentId);
  const TTdbIndexNo idIndex = related->IdIndexNo();
  auto key = TTdbLongIndexInfo::Create();
  auto found = TTdbLongIndexInfo::Create();
  std::vector<uint8_t> pair(static_cast<size_t>(pairs->RecordSize()), 0);
  const int16_t pairsLevel = pairs->Level();
  // When no slash is left, find gives npos, which min cuts to the length. For "A/B" the items run
  // from 0 to 1 and from 2 to 3, then start becomes 4 and the loop ends. Text that is empty or
  // ends in a slash gives an empty item, which is skipped.
  for (size_t start = 0; start <= Str.size();) {
    const size_t end = std::min(Str.find(u'/', start), Str.size());
    std::u16string item(Str.substr(start, end - start));
    start = end + 1;
    TdbTrimLeftChar(item, u' ');
    TdbTrimRightChar(item, u' ');
    if (item.empty()) continue;
    try {
      if (related->StringToIndex(idIndex, item, 0, u',', key->Bytes) < 0)
        return FServices->SetLastError(kTdbeRecordNotFound, {FormatArg(related->StdName())});
    } catch (const Exception&) {
      return FServices->SetLastError(kTdbeRecordNotFound, {FormatArg(related->StdName())});
    }
    int32_t itemId = 0;
    const int32_t search = related->FindSortInfo(idIndex, *key, *found);
    // The result 3 is taken as an exact hit, here and for the pair below. Any other result that is
    // not negative means that no record has this key, and a new one is made.
    if (search < 0) return search;
    std::span<uint8_t> work = related->RecBuffer();
    if (search == 3) {
      const int16_t read = related->ReadRecord(found->DateiVerweis(), work);
      // A positive result of the read is an error here too. It is recorded as the last error,
      // while a negative one is passed on as it is.
      if (read != 0)
        return read < 0 ? read : FServices->SetLastError(read, {FormatArg(related->Name())});
      related->GetRecordId(work, itemId);
    } else {
      // The buffer still holds some other record, so it is zeroed before the key's values go in;
      // otherwise its remaining columns would end up in the new record. Automatic numbers are set
      // before the append, and the id is read back after it.
      std::fill(work.begin(), work.end(), uint8_t{0});
      related->WriteIndexInfo(idIndex, key->Bytes, work);
      int32_t made = related->SetAutoNum(work);
      if (made >= 0) made = related->AppendRecord(work, nullptr);
      if (made < 0) return made;
      related->GetRecordId(work, itemId);
    }
    // The pair goes in through the level-aware codec, as the columns are.
    std::fill(pair.begin(), pair.end(), uint8_t{0});
    // Column 1 of the table of pairs takes the owner, column 2 the item. The loop limit also
    // covers a table with fewer than two columns.
    const int32_t ids[2] = {currentId, itemId};
    for (int16_t c = 1; c <= 2 && c <= pairs->ColumnCount(); ++c) {
      const TTdbColumnDef& col = *pairs->GetColumnDef(c);
      TdbSetFieldLink(pair, col.Position(), col.Size(), col.HasNullByte(), pairsLevel, ids[c - 1],
                      false);
    }
    if (pairs->LastIndexNo() >= 3) {
      if (!pairs->CheckIndexOpen(3, false)) return kTdbErrorAlreadySet;
      const TTdbSortDef& def = *pairs->GetIndexFile(3)->IndexDef();
      // Levels count from 0, so the index must have columns 1 and 2 at its second and third level,
      // which is why three levels are required. If index 3 is missing or built otherwise, the pair
      // is appended without a search for a duplicate.
      if (!def.IsCalculated() && def.LevelCount() >= 3 && def.Items(1).ColumnNo == 1 &&
          def.Items(2).ColumnNo == 2) {
        std::vector<uint8_t> pairKey(static_cast<size_t>(def.Size()), 0);
        pairs->CalcIndexInfo(pair, def, 0, pairKey);
        // key held the item's key until here and is now reused for the pair's. That is possible
        // because the item's id has already been read into itemId; the next item builds its key
        // anew.
        std::copy(pairKey.begin(), pairKey.end(), key->Bytes.begin());
        const int32_t known = pairs->FindSortInfo(3, *key, *found);
        if (known < 0) return known;
        if (known == 3) continue;  // the pair is there already
      }
    }
    const int32_t appended = pairs->AppendRecord(pair, nullptr);
    if (appended < 0) return appended;
  }
  return 0;
}

void TTdbRelation::WriteIndexInfo(TTdbIndexNo IndexNo, std::span<const uint8_t> IndexInfo,
                                  std::span<uint8_t> Buffer) {
  // Goes from a key back to a record: the value of each key level is copied into the slot of its
  // column, so that a new record carries the key it was searched by. With a calculated key the
  // levels cannot be mapped back to columns, so nothing is written; the same holds if the index
  // cannot be opened.
  if (!CheckIndexOpen(IndexNo, false)) return;
  const TTdbSortDef& def = *GetIndexFile(IndexNo)->IndexDef();
  if (def.IsCalculated()) return;
  const int16_t level = Level();
  const int32_t keyEnd = std::min<int32_t>(def.Size(), static_cast<int32_t>(IndexInfo.size()));
  // The first four bytes of a key are the record number, which is no column value. The levels
  // start behind it.
  int32_t offset = 4;
  for (int32_t i = 0; i < def.LevelCount() && offset < keyEnd; ++i) {
    const TTdbSortLevel& lv = def.Items(i);
    const TTdbColumnDef& col = *FColumnDefs[lv.ColumnNo - 1];
    // The copy is held to the shortest of three lengths, so it neither reads past the key nor
    // writes past the slot. With a level of 20 bytes, 15 left in the key and a column of 11, it
    // copies 11.
    const int32_t n = std::min<int32_t>({lv.Size, keyEnd - offset, col.Size()});
    std::copy_n(IndexInfo.data() + offset, n, Buffer.data() + col.Position());
    // Length prefix and indicator made consistent with what the slot holds.
    if (lv.Type == kTdbColString) {
      std::string text;
      const bool present = GetAnsiString(Buffer, lv.ColumnNo, text);
      SetAnsiString(Buffer, lv.ColumnNo, text, !present);
    } else if (lv.Type == kTdbColWideString) {
      std::u16string text;
      const bool present = GetWideString(Buffer, lv.ColumnNo, text);
      SetWideString(Buffer, lv.ColumnNo, text, !present);
    }
    // The step is the space this level takes in the key and not n, which may be shorter. Advancing
    // by n would make the next level start inside the current one.
    offset += TdbKeyLevelSize(
        IndexInfo.subspan(static_cast<size_t>(offset), static_cast<size_t>(keyEnd - offset)), def,
        i, col.HasNullByte(), level, col.Size());
  }
}

// The order of the arguments matters: kTdbColFloat with kTdbColInt16 is compatible, kTdbColInt16
// with kTdbColFloat is not. A float accepts the integer types except enumerations. A relation
// column is compatible with nothing, not even with another relation column.
bool TTdbRelation::IsCompatibleColumnType(int16_t TypeA, int16_t TypeB) {
  if (TypeA == kTdbColRelation || TypeB == kTdbColRelation) return false;
  if (IsTextColumnType(TypeA) && IsTextColumnType(TypeB)) return true;
  if (IsIntegerColumnType(TypeA) && IsIntegerColumnType(TypeB)) return true;
  if (TypeA == kTdbColFloat)
    return TypeB == kTdbColFloat || (IsIntegerColumnType(TypeB) && TypeB != kTdbColEnum);
  // The types listed here match only themselves. A type that is in neither set nor in this list
  // gives false even when both arguments are the same.
  switch (TypeA) {
    case kTdbColBoolean:
    case kTdbColDate:
    case kTdbColBlob:
    case kTdbColTime:
    case kTdbColDateTime:
    case kTdbColGuid:
      return TypeA == TypeB;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Column values as text

int32_t TTdbRelation::GetAsStringW(std::span<const uint8_t> Buffer, int16_t ColumnNo,
                                   std::u16string& S) {
  // Returns 1 with a text or 0 with an empty S for null. For memos and blobs the text is only the
  // word Memo or Blob, as a sign that a block exists; the content has to be read with the methods
  // at the end.
  const TTdbColumnDef& col = *FColumnDefs[ColumnNo - 1];
  S.clear();
  // The slot of a long column holds the number of its block, not its text;
  // the text of a relation column is in its relation table.
  switch (col.ColumnType()) {
    case kTdbColMemo:
    case kTdbColWideMemo:
    case kTdbColBlob:
      if (TdwMemory::ReadInt32(Buffer.data(), col.Position()) <= 0) return 0;
      S = col.ColumnType() == kTdbColBlob ? u"Blob" : u"Memo";
      return 1;
    case kTdbColRelation:
      return 0;
    default:
      break;
  }
  if (TdbIsFieldNull(Buffer, col.ColumnType(), col.Position(), col.Size(), col.HasNullByte(),
                     Level()))
    return 0;
  TTdbDataValue slot;
  // SetReference wants a pointer that is not const. The cast goes no further than slot, which is
  // only tested for null and converted to text here.
  col.DataType()->SetReference(slot, const_cast<uint8_t*>(Buffer.data()) + col.Position());
  if (col.DataType()->IsNull(slot)) return 0;
  col.DataType()->ConvertToString(slot, S);
  return 1;
}

bool TTdbRelation::GetAsStringA(std::span<const uint8_t> Buffer, int16_t FieldNo, std::string& S) {
  // The meaning of the result depends on the type: for character and string columns it says
  // whether the field is present, so a present empty text gives true. For all others it says
  // whether S has any text.
  const TTdbColumnDef& col = *FColumnDefs[FieldNo - 1];
  const int16_t type = col.ColumnType();
  S.clear();
  bool present = false;
  auto decimal = [&](int64_t X) { S = dwUtf16ToUtf8(dwIntToStr(X)); };
  switch (type) {
    // Returns at once, past the test at the end, which would report a present but empty string as
    // missing.
    case kTdbColChar:
    case kTdbColString:
      present = GetAnsiString(Buffer, FieldNo, S);
      return present;
    case kTdbColWideString: {
      std::u16string w;
      present = GetWideString(Buffer, FieldNo, w);
      S = tvl::locale::ToSystemAnsi(w);
      return present;
    }
    case kTdbColInt16: {
      int16_t v = 0;
      if (GetInt16(Buffer, FieldNo, v)) decimal(v);
      break;
    }
    case kTdbColByte: {
      uint8_t v = 0;
      if (GetUInt8(Buffer, FieldNo, v)) decimal(v);
      break;
    }
    case kTdbColRecordId:
    case kTdbColLongInt: {
      int32_t v = 0;
      if (GetInt32(Buffer, FieldNo, v)) decimal(v);
      break;
    }
    case kTdbColInt64: {
      int64_t v = 0;
      if (GetInt64(Buffer, FieldNo, v)) decimal(v);
      break;
    }
    case kTdbColLink: {
      int32_t v = 0;
      if (GetLink(Buffer, FieldNo, v)) decimal(v);
      break;
    }
    case kTdbColFloat: {
      double v = 0;
      // The number of decimals comes from the column definition; -1 is passed if the definition is
      // not a number definition.
      const auto* number = dynamic_cast<const TTdbNumberColumnDef*>(&col);
      if (GetDouble(Buffer, FieldNo, v)) S = TdbFloatToAnsiStr(number ? number->Scale() : -1, v);
      break;
    }
    case kTdbColBoolean: {
      uint8_t v = 0;
      // A byte other than 0 or 1 has no name and leaves S empty, so the method returns false for
      // it although the field is present. An enumeration value outside its list ends the same way.
      if (GetUInt8(Buffer, FieldNo, v)) S = v == 0 ? "False" : (v == 1 ? "True" : "");
      break;
    }
    case kTdbColDate: {
      int32_t v = 0;
      if (GetInt32(Buffer, FieldNo, v)) S = tvl::locale::ToSystemAnsi(TdbDateToFixedStr(v));
      break;
    }
    case kTdbColMemo:
    case kTdbColWideMemo:
    case kTdbColBlob:
    // These types have no ANSI form of their own and use GetAsStringW, so for memos and blobs the
    // placeholder word comes back here as well.
    case kTdbColGuid: {
      std::u16string text;
      if (GetAsStringW(Buffer, FieldNo, text) > 0) S = tvl::locale::ToSystemAnsi(text);
      break;
    }
    case kTdbColEnum: {
      uint8_t v = 0;
      if (GetUInt8(Buffer, FieldNo, v)) S = tvl::locale::ToSystemAnsi(GetEnumString(FieldNo, v));
      break;
    }
    case kTdbColTime: {
      int64_t ticks = 0;
      if (GetTicks(Buffer, FieldNo, ticks))
        S = tvl::locale::ToSystemAnsi(TdbTimeToPrecisionStr(4, ticks));
      break;
    }
    case kTdbColDateTime: {
      TTdbTimeStamp ts{};
      if (GetTimeStamp(Buffer, FieldNo, ts))
        S = tvl::locale::ToSystemAnsi(TdbTimeStampToFixedStr(ts, 4));
      break;
    }
    default:
      break;
  }
  return !S.empty();
}

int16_t TTdbRelation::SetAsStringA(std::span<uint8_t> Buffer, int16_t FieldNo, bool Undefined,
                                   const char* P) {
  // A null pointer and the Undefined flag mean the same: the parsing is skipped and the setter
  // gets the undefined flag. An empty string is a value and is parsed. A failure of the parsing is
  // reported with the text and the name of the column type.
  const TTdbColumnDef& col = *FColumnDefs[FieldNo - 1];
  const int16_t type = col.ColumnType();
  const bool none = P == nullptr || Undefined;
  const std::string text = P != nullptr ? std::string(P) : std::string();
  // Every text is parsed before anything is stored: a failure leaves the
  // slot as it was.
  auto refuse = [&]() {
    return FServices->SetLastError(
        kTdbeNumberExpected,
        {FormatArg(tvl::locale::FromSystemAnsi(text)), FormatArg(TdbColumnTypeName(type))});
  };
  try {
    switch (type) {
      case kTdbColChar:
      case kTdbColString:
        SetAnsiString(Buffer, FieldNo, text, none);
        return 0;
      case kTdbColInt16:
      case kTdbColByte: {
        int32_t v = 0;
        if (!none) {
          const double d = dwValFloatA(text);
          // Rounded to the nearest whole number, halves to the even one: "2.5" gives 2, "3.5"
          // gives 4. The range is tested after that, so a byte column takes "255.4" as 255 but
          // refuses "255.5", which becomes 256. The negated test also refuses a value that is not
          // a number.
          const double r = dwRoundHalfEven(d);
          // A number that does not fit is refused, never wrapped.
          if (!(r >= (type == kTdbColByte ? 0 : -32768) &&
                r <= (type == kTdbColByte ? 255 : 32767)))
            return refuse();
          v = static_cast<int32_t>(r);
        }
        if (type == kTdbColByte)
          SetUInt8(Buffer, FieldNo, static_cast<uint8_t>(v), none);
        else
          SetInt16(Buffer, FieldNo, static_cast<int16_t>(v), none);
        return 0;
      }
      case kTdbColFloat:
        SetDouble(Buffer, FieldNo, none ? 0.0 : dwValFloatA(text), none);
        return 0;
      case kTdbColBoolean:
        // Only the exact spellings Ja and True are stored as 1. Any other text is stored as 0 and
        // not refused, "true" in small letters included.
        SetUInt8(Buffer, FieldNo, (!none && (text == "Ja" || text == "True")) ? 1 : 0, none);
        return 0;
      case kTdbColDate: {
        TTdbTimeStamp ts{};
        if (!none) {
          if (TdbStrToTimeStamp(tvl::locale::FromSystemAnsi(text), ts) != 0)
            TdbRaise(kTdbeNumberExpected,
                     {FormatArg(tvl::locale::FromSystemAnsi(text) + u" is not a valid date time")});
          // The time part rounds the date: 43200000 milliseconds are twelve hours, so 13:00
          // (46800000) gives the next day and exactly 12:00 the same day. The step goes through
          // the day number, so that the end of a month or year carries over.
          if (ts.Time > 43200000) ts.Date = TdbDayNumberToDate(TdbDateToDayNumber(ts.Date) + 1);
        }
        SetInt32(Buffer, FieldNo, ts.Date, none);
        return 0;
      }
      case kTdbColEnum: {
        int32_t v = 0;
        if (!none) {
          // A single byte of 0 to 15 or 255 is taken as the ordinal itself, anything else as a
          // name. The character "3" has the code 51 and is therefore looked up as a name, not read
          // as the number 3.
          const auto c = static_cast<uint8_t>(text.empty() ? 0 : text[0]);
          if (text.size() == 1 && (c <= 15 || c == 255))
            v = c;
          else if ((v = GetEnumValue(FieldNo, tvl::locale::FromSystemAnsi(text))) <= 0)
            return refuse();
        }
        // The undefined flag is false even without a text: the slot then holds the value 0, for
        // which GetEnumString gives an empty name.
        SetUInt8(Buffer, FieldNo, static_cast<uint8_t>(v), false);
        return 0;
      }
      case kTdbColRecordId:
      case kTdbColLongInt:
      case kTdbColLink: {
        int32_t v = 0;
        if (!none) {
          const double r = dwRoundHalfEven(dwValFloatA(text));
          // Both limits of int32 are exact as doubles, so the comparison is precise. The test has
          // to come before the cast, which is undefined in C++ for a number out of range.
          if (!(r >= -2147483648.0 && r <= 2147483647.0)) return refuse();
          v = static_cast<int32_t>(r);
        }
        if (type == kTdbColLink)
          SetLink(Buffer, FieldNo, v, none);
        else
          SetInt32(Buffer, FieldNo, v, none);
        return 0;
      }
      case kTdbColTime: {
        TTdbTimeStamp ts{};
        if (!none && TdbStrToTimeStamp(tvl::locale::FromSystemAnsi(text), ts) != 0) return refuse();
        // The parsed time is in milliseconds and the column stores ticks, 10000 to the
        // millisecond: one second is 1000 and becomes 10000000. The widening to 64 bits comes
        // first, as the end of the day would overflow 32 bits.
        SetTicks(Buffer, FieldNo, int64_t{ts.Time} * 10000, none);
        return 0;
      }
      case kTdbColDateTime: {
        TTdbTimeStamp ts{};
        if (!none && TdbStrToTimeStamp(tvl::locale::FromSystemAnsi(text), ts) != 0) return refuse();
        SetTimeStamp(Buffer, FieldNo, ts, none);
        return 0;
      }
      case kTdbColWideString:
        SetWideString(Buffer, FieldNo, tvl::locale::FromSystemAnsi(text), none);
        return 0;
      case kTdbColInt64: {
        int64_t v = 0;
        // Parsed as an integer and not through dwValFloatA like the smaller types: a double holds
        // whole numbers exactly only up to 2 to the power of 53, so larger values would be
        // changed.
        if (!none && !dwTryStrToInt64(tvl::locale::FromSystemAnsi(text), v)) return refuse();
        SetInt64(Buffer, FieldNo, v, none);
        return 0;
      }
      case kTdbColGuid: {
        TGUID guid{};
        if (!none) {
          const TTdbDataType* guidType = TTdbDataType::GetDataType(kTdbColGuid, true, Level());
          TTdbDataValue parsed;
          guidType->ConvertFromString(parsed, tvl::locale::FromSystemAnsi(text));
          guidType->GetGuid(parsed, guid);
        }
        SetGuid(Buffer, FieldNo, guid, none);
        return 0;
      }
      // Memos, blobs and relation columns have no case above. Their text is ignored and 0
      // returned.
      default:
        return 0;
    }
  } catch (const Exception&) {
    return refuse();
  }
}

int16_t TTdbRelation::SetAsStringW(std::span<uint8_t> Buffer, int16_t FieldNo, bool Undefined,
                                   const char16_t* P) {
  // A wide string column takes the text as it is. The other types handled go through SetAsStringA,
  // so their text is first narrowed to the system's code page and then follows the parsing rules
  // there.
  const TTdbColumnDef& col = *FColumnDefs[FieldNo - 1];
  const int16_t type = col.ColumnType();
  if (type == kTdbColWideString) {
    SetWideString(Buffer, FieldNo, P != nullptr ? std::u16string_view(P) : std::u16string_view(),
                  Undefined || P == nullptr);
    return 0;
  }
  if ((type >= 0 && type <= 13) || type == 16 || type == 17 || (type >= 19 && type <= 21)) {
    // A null pointer is handed on as such, because SetAsStringA reads it as null. Converting it to
    // an empty string would have it parsed as a value.
    if (P == nullptr) return SetAsStringA(Buffer, FieldNo, Undefined, nullptr);
    const std::string ansi = tvl::locale::ToSystemAnsi(P);
    return SetAsStringA(Buffer, FieldNo, Undefined, ansi.c_str());
  }
  return 0;
}

#undef TDB_SLOT

// ---------------------------------------------------------------------------
// Generic reads

int16_t TTdbRelation::GetRecordField(std::span<const uint8_t> ARecordPtr, int32_t FieldNo,
                                     int16_t GenericType, std::span<uint8_t> Buffer,
                                     int32_t& Indicator) {
  // GenericType selects the form delivered: 0 the column's own, 1 a 32-bit integer, 2 a double, 3
  // and 4 ANSI text, 5 UTF-16 text, 6 only for kTdbColInt64. A column type refuses the codes it
  // has no form for. The result is 0 or kUnsupported, and Indicator tells a value (1) from null
  // (0).
  constexpr int16_t kUnsupported = TdbFailure(kTdbeNotADataField);
  if (FieldNo < 1 || FieldNo > ColumnCount() || GenericType < 0 || GenericType > 6)
    return kUnsupported;
  const auto field = static_cast<int16_t>(FieldNo);
  const TTdbColumnDef& col = *FColumnDefs[FieldNo - 1];
  const int16_t type = col.ColumnType();
  const size_t length = Buffer.size();
  // One byte of the buffer is set aside for the terminator or the length byte. The test for an
  // empty buffer keeps the unsigned subtraction from wrapping to a huge number.
  const size_t maxLen = length == 0 ? 0 : length - 1;
  uint8_t* out = Buffer.data();
  // Every form is checked against the caller's buffer: a form that does
  // not fit is refused, never written past the end.
  auto raw = [&](const void* P, size_t N) {
    if (N > length) return false;
    std::memcpy(out, P, N);
    return true;
  };
  auto int32 = [&](int64_t X) {
    if (length < 4) return false;
    TdwMemory::WriteInt32(out, 0, static_cast<int32_t>(X));
    return true;
  };
  auto real = [&](double X) {
    if (length < 8) return false;
    TdwMemory::WriteDouble(out, 0, X);
    return true;
  };
  // The value bytes of the slot as stored (the indicator left out).
  auto slotValue = [&]() {
    // From level 6 on the indicator is the first byte of the slot, below that the last. For a slot
    // of 9 bytes at position 10, level 6 copies bytes 11 to 18 and level 5 bytes 10 to 17.
    const size_t size = static_cast<size_t>(col.Size()) - (col.HasNullByte() ? 1 : 0);
    const size_t start =
        static_cast<size_t>(col.Position()) + (col.HasNullByte() && Level() >= 6 ? 1 : 0);
    return start + size <= ARecordPtr.size() && raw(ARecordPtr.data() + start, size);
  };
  // Text that is too long is cut and still counts as delivered: a buffer of 5 bytes gets "abcd"
  // and a zero from "abcdef". Only an empty buffer is refused.
  auto zeroText = [&](std::string_view S) {
    if (length < 1) return false;
    const size_t n = std::min(S.size(), maxLen);
    std::memcpy(out, S.data(), n);
    out[n] = 0;
    return true;
  };
  // A length byte comes first, so at most 255 characters can be given however large the buffer is;
  // the rest is cut.
  auto byteText = [&](std::string_view S) {
    if (length < 1) return false;
    const size_t n = std::min({S.size(), maxLen, size_t{255}});
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, S.data(), n);
    return true;
  };
  // The length takes two bytes here, for texts that a single length byte cannot count. A buffer of
  // 10 bytes holds up to 8 characters.
  auto wordText = [&](std::string_view S) {
    if (length < 2) return false;
    const size_t n = std::min({S.size(), length - 2, size_t{65535}});
    TdwMemory::WriteInt16(out, 0, static_cast<int16_t>(n));
    std::memcpy(out + 2, S.data(), n);
    return true;
  };
  // At most Buffer / 2 - 2 units: room for the terminator or the prefix.
  auto wideUnits = [&](std::u16string_view S) {
    // A buffer of 20 bytes gives room for 8 units: 16 bytes of text and 2 for the terminator or
    // the prefix. Below 4 bytes the answer is 0, which avoids a wrap of the unsigned subtraction.
    return std::min(S.size(), length / 2 >= 2 ? length / 2 - 2 : size_t{0});
  };
  auto wideZero = [&](std::u16string_view S) {
    if (length < 4) return false;
    const size_t n = wideUnits(S);
    for (size_t i = 0; i < n; ++i)
      TdwMemory::WriteInt16(out, static_cast<int32_t>(2 * i), static_cast<int16_t>(S[i]));
    TdwMemory::WriteInt16(out, static_cast<int32_t>(2 * n), 0);
    return true;
  };
  auto widePrefixed = [&](std::u16string_view S) {
    if (length < 4) return false;
    const size_t n = wideUnits(S);
    TdwMemory::WriteInt16(out, 0, static_cast<int16_t>(n));
    for (size_t i = 0; i < n; ++i)
      TdwMemory::WriteInt16(out, static_cast<int32_t>(2 + 2 * i), static_cast<int16_t>(S[i]));
    return true;
  };
  auto ansi = [](std::u16string_view S) { return tvl::locale::ToSystemAnsi(S); };
  auto decimal = [](int64_t X) { return dwUtf16ToUtf8(dwIntToStr(X)); };
  // Integer columns: own form of OwnSize bytes; code 2 only where allowed.
  auto integer = [&](bool Present, int64_t X, size_t OwnSize, bool AsFloat, bool AsText) {
    // Presence is reported through Indicator and not through the result, which only says whether
    // the form was delivered. For an absent field the number forms still write X, while the text
    // forms write an empty text and no 0.
    Indicator = Present ? 1 : 0;
    switch (GenericType) {
      case 0:
        if (length < OwnSize) return false;
        if (OwnSize == 1)
          TdwMemory::WriteUInt8(out, 0, static_cast<uint8_t>(X));
        else if (OwnSize == 2)
          TdwMemory::WriteInt16(out, 0, static_cast<int16_t>(X));
        else if (OwnSize == 4)
          TdwMemory::WriteInt32(out, 0, static_cast<int32_t>(X));
        else
          TdwMemory::WriteInt64(out, 0, X);
        return true;
      case 1:
        return int32(X);
      case 2:
        return AsFloat && real(static_cast<double>(X));
      case 3:
        return AsText && zeroText(Present ? decimal(X) : std::string());
      case 4:
        return byteText(Present ? decimal(X) : std::string());
      default:
        return false;
    }
  };

  bool done = false;
  // Kept so that a refused request hands the caller's Indicator back unchanged. The cases below
  // set it early, before it is known whether the form fits the buffer.
  const int32_t givenIndicator = Indicator;
  Indicator = 1;
  switch (type) {
    case kTdbColChar: {
      std::string c;
      const bool present = GetAnsiString(ARecordPtr, field, c);
      // The character as the system reads it (level 1 from code page 850),
      // and the byte as stored.
      const uint8_t byte = c.empty() ? 0 : static_cast<uint8_t>(c[0]);
      const auto pos = static_cast<size_t>(col.Position());
      const uint8_t stored = present && pos < ARecordPtr.size() ? ARecordPtr[pos] : 0;
      Indicator = present ? 1 : 0;
      // Codes 0 to 2 give the stored byte, the text codes the converted character. These can
      // differ at level 1: the letter ä is 132 in code page 850, but 228 on a system with code
      // page 1252.
      if (GenericType == 0) {
        done = raw(&stored, 1);
      } else if (GenericType == 1) {
        done = int32(stored);
      } else if (GenericType == 2) {
        done = real(stored);
      } else if (GenericType == 3) {
        // zeroText alone would accept a buffer of one byte and cut the character away. With two
        // bytes required, the character and its terminator both fit.
        done = length >= 2 && zeroText(c.substr(0, 1));
      } else if (GenericType == 4) {
        done = length >= 2 && byteText(byte == 0 ? std::string() : c.substr(0, 1));
      } else if (GenericType == 5) {
        // One unit and its terminator take four bytes.
        if (byte == 0) Indicator = 0;
        const std::u16string unit =
            byte == 0 ? std::u16string() : tvl::locale::FromSystemAnsi(c.substr(0, 1));
        done = length >= 4;
        if (done) {
          TdwMemory::WriteInt16(out, 0, static_cast<int16_t>(unit.empty() ? 0 : unit[0]));
          TdwMemory::WriteInt16(out, 2, 0);
        }
      }
      break;
    }
    case kTdbColString: {
      std::string text;
      Indicator = GetAnsiString(ARecordPtr, field, text) ? 1 : 0;
      const auto* def = dynamic_cast<const TTdbTextColumnDef*>(&col);
      // One length byte counts up to 255, so for code 3 a column of 255 characters gets the short
      // prefix and one of 256 the two-byte prefix. The declared maximum decides, not the length of
      // the text at hand, so the form is the same for all records.
      const bool word = def != nullptr && def->MaxLen() >= 256;
      // Level-1 tables hold their text in code page 850; the text forms
      // give it in the system's code page, the stored form as it is.
      std::string shown = text;
      if ((GenericType == 3 && !word) || GenericType == 4)
        for (char& ch : shown)
          ch = static_cast<char>(TdbSlotCharToAnsi(static_cast<uint8_t>(ch), Level()));
      if (GenericType == 0)
        done = byteText(text);
      else if (GenericType == 4)
        done = byteText(shown);
      else if (GenericType == 3)
        done = word ? wordText(text) : byteText(shown);
      break;
    }
    case kTdbColWideString: {
      std::u16string text;
      Indicator = GetWideString(ARecordPtr, field, text) ? 1 : 0;
      if (GenericType == 0)
        done = widePrefixed(text);
      else if (GenericType == 3)
        done = zeroText(ansi(text));
      else if (GenericType == 4)
        done = byteText(ansi(text));
      else if (GenericType == 5)
        done = wideZero(text);
      break;
    }
    case kTdbColInt16: {
      int16_t v = 0;
      const bool present = GetInt16(ARecordPtr, field, v);
      done = integer(present, v, 2, true, true);
      break;
    }
    case kTdbColByte: {
      uint8_t v = 0;
      const bool present = GetUInt8(ARecordPtr, field, v);
      done = integer(present, v, 1, true, true);
      break;
    }
    case kTdbColRecordId: {
      int32_t v = 0;
      const bool present = GetInt32(ARecordPtr, field, v);
      done = integer(present, v, 4, true, false);
      break;
    }
    case kTdbColLongInt: {
      int32_t v = 0;
      const bool present = GetInt32(ARecordPtr, field, v);
      done = integer(present, v, 4, false, true);
      break;
    }
    case kTdbColLink: {
      int32_t v = 0;
      const bool present = GetLink(ARecordPtr, field, v);
      done = integer(present, v, 4, false, true);
      break;
    }
    case kTdbColInt64: {
      int64_t v = 0;
      const bool present = GetInt64(ARecordPtr, field, v);
      // Code 6 is the column's own form.
      if (GenericType == 6) GenericType = 0;
      // The lambda captures GenericType by reference and so sees the code changed just above. With
      // a copy, code 6 would fall into its default branch and be refused.
      done = integer(present, v, 8, false, true);
      break;
    }
    case kTdbColBoolean:
    case kTdbColEnum: {
      uint8_t v = 0;
      const bool present = GetUInt8(ARecordPtr, field, v);
      Indicator = present ? 1 : 0;
      std::string text;
      if (present)
        text = type == kTdbColBoolean ? (v == 0 ? "False" : (v == 1 ? "True" : ""))
                                      : ansi(GetEnumString(field, v));
      // The text codes give the name of the value, so they are taken before integer could write
      // digits. An enumeration refuses code 2, whereas a Boolean can be had as a double.
      if (GenericType == 3)
        done = zeroText(text);
      else if (GenericType == 4)
        done = byteText(text);
      else if (GenericType != 2 || type == kTdbColBoolean)
        done = integer(present, v, 1, true, true);
      break;
    }
    case kTdbColFloat: {
      double v = 0;
      Indicator = GetDouble(ARecordPtr, field, v) ? 1 : 0;
      if (GenericType == 0 || GenericType == 2) {
        done = real(v);
      } else if (GenericType == 3) {
        std::u16string text;
        if (Indicator != 0) {
          // The limit of 63 leaves one unit of the array for the terminator. Code 3 formats the
          // bare number without the column's scale; code 4 applies the scale.
          char16_t digits[64];
          TdbFloatToPChar(digits, 63, v);
          text = digits;
        }
        done = zeroText(ansi(text));
      } else if (GenericType == 4) {
        const auto* number = dynamic_cast<const TTdbNumberColumnDef*>(&col);
        done = byteText(Indicator != 0 ? TdbFloatToAnsiStr(number ? number->Scale() : -1, v)
                                       : std::string());
      }
      break;
    }
    case kTdbColDate: {
      int32_t v = 0;
      Indicator = GetInt32(ARecordPtr, field, v) ? 1 : 0;
      const std::string text = Indicator != 0 ? ansi(TdbDateToFixedStr(v)) : std::string();
      if (GenericType == 0 || GenericType == 1) {
        done = int32(v);
      } else if (GenericType == 2) {
        // Date 0 is no calendar day and would not survive the conversion to a date time, so it is
        // delivered as 0.0 with Indicator 0.
        if (v == 0) {
          Indicator = 0;
          done = real(0);
        } else {
          try {
            done = real(TdbTimeStampToDateTime(TTdbTimeStamp{v, 0}));
          } catch (const std::exception&) {
            done = false;  // a date no calendar holds
          }
        }
      } else if (GenericType == 3) {
        done = zeroText(text);
      } else if (GenericType == 4) {
        done = byteText(text);
      }
      break;
    }
    case kTdbColMemo:
    case kTdbColWideMemo:
    case kTdbColBlob: {
      // A slot past the end of the record leaves done false, so the request is refused at the end
      // and the caller's Indicator restored.
      if (static_cast<size_t>(col.Position()) + 4 > ARecordPtr.size()) break;
      const int32_t block = TdwMemory::ReadInt32(ARecordPtr.data(), col.Position());
      Indicator = block != 0 ? 1 : 0;
      std::string text;
      // A blob column gives a text in both cases, (BLOB) with a block and (Blob) without one. A
      // memo without a block gives an empty text.
      if (type == kTdbColBlob)
        text = block != 0 ? "(BLOB)" : "(Blob)";
      else if (block != 0)
        text = "Memo";
      if (GenericType == 0 || GenericType == 1)
        done = int32(block);
      else if (GenericType == 3)
        done = zeroText(text);
      else if (GenericType == 4)
        done = byteText(text);
      break;
    }
    case kTdbColRelation:
      // There is no value in the record to copy: the own form succeeds without writing to the
      // buffer, and the text forms write an empty text. Indicator stays at 1 from above.
      if (GenericType == 0)
        done = true;
      else if (GenericType == 3)
        done = zeroText({});
      else if (GenericType == 4)
        done = byteText({});
      else if (GenericType == 5)
        done = wideZero({});
      break;
    case kTdbColTime: {
      int64_t ticks = 0;
      Indicator = GetTicks(ARecordPtr, field, ticks) ? 1 : 0;
      const std::string text =
          Indicator != 0 ? ansi(TdbTimeToPrecisionStr(4, ticks)) : std::string();
      if (GenericType == 0) {
        done = slotValue();
      } else if (GenericType == 1) {
        // 10000 ticks make a millisecond, so this form counts milliseconds since midnight; one
        // second is 10000000 ticks and gives 1000.
        done = int32(ticks / 10000);
      } else if (GenericType == 2) {
        // The double is a fraction of a day, which has 864000000000 ticks. Six o'clock is
        // 216000000000 ticks and gives 0.25.
        done = real(static_cast<double>(ticks) / 864000000000.0);
      } else if (GenericType == 3) {
        done = zeroText(text);
      } else if (GenericType == 4) {
        done = byteText(text);
      }
      break;
    }
    case kTdbColDateTime: {
      TTdbTimeStamp ts{};
      Indicator = GetTimeStamp(ARecordPtr, field, ts) ? 1 : 0;
      const std::string text = Indicator != 0 ? ansi(TdbTimeStampToFixedStr(ts, 2)) : std::string();
      if (GenericType == 0) {
        done = slotValue();
      } else if (GenericType == 2) {
        double x = 0;
        // A date of 0 or one that cannot be converted is delivered as 0.0 with Indicator 0 and
        // counts as success. The kTdbColDate case differs: there a date that cannot be converted
        // is refused.
        if (ts.Date == 0) {
          Indicator = 0;
        } else {
          try {
            x = TdbTimeStampToDateTime(ts);
          } catch (const std::exception&) {
            Indicator = 0;
          }
        }
        done = real(x);
      } else if (GenericType == 3) {
        done = zeroText(text);
      } else if (GenericType == 4) {
        done = byteText(text);
      }
      break;
    }
    case kTdbColGuid: {
      std::u16string text;
      Indicator = GetAsStringW(ARecordPtr, field, text) > 0 ? 1 : 0;
      if (GenericType == 0) {
        done = slotValue();
      } else if (GenericType == 3) {
        done = zeroText(ansi(text));
      } else if (GenericType == 4) {
        done = byteText(ansi(text));
      } else if (GenericType == 5) {
        done = widePrefixed(text);
      }
      break;
    }
    default:
      break;
  }
  if (!done) {
    Indicator = givenIndicator;
    return kUnsupported;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Memos and blobs of a record

int32_t TTdbRelation::BlockIndexOf(std::span<const uint8_t> ARecordPtr, int16_t FieldNo) {
  // The methods below get the block number of a memo or blob column from here. A record too short
  // for the slot raises kTdbeIndexCorrupt, since any number returned could be taken for a block,
  // so callers must be ready for an exception as well as for error results.
  const TTdbColumnDef& col = *GetColumnDef(FieldNo);
  if (static_cast<size_t>(col.Position()) + 4 > ARecordPtr.size())
    TdbRaise(kTdbeIndexCorrupt, {FormatArg(Name())});
  return TdwMemory::ReadInt32(ARecordPtr.data(), col.Position());
}

int32_t TTdbRelation::GetRecordMemoLength(std::span<const uint8_t> ARecordPtr, int16_t FieldNo) {
  const int32_t block = BlockIndexOf(ARecordPtr, FieldNo);
  return block >= 0 ? GetMemoLength(FieldNo, block) : 0;
}

int32_t TTdbRelation::GetRecordBlobLength(std::span<const uint8_t> ARecordPtr, int16_t FieldNo) {
  const int32_t block = BlockIndexOf(ARecordPtr, FieldNo);
  // Block numbers start at 1. A slot with 0 or less has no blob, so the length is 0 and nothing is
  // looked up in storage; the type and the reading methods below apply the same test.
  return block > 0 ? GetBlobLength(FieldNo, block) : 0;
}

int16_t TTdbRelation::GetRecordBlobType(std::span<const uint8_t> ARecordPtr, int16_t FieldNo) {
  const int32_t block = BlockIndexOf(ARecordPtr, FieldNo);
  return block > 0 ? GetBlobType(FieldNo, block) : int16_t{0};
}

int16_t TTdbRelation::ReadRecordBlobData(std::span<const uint8_t> ARecordPtr, int16_t FieldNo,
                                         std::string& BlobData) {
  const int32_t block = BlockIndexOf(ARecordPtr, FieldNo);
  // Cleared after the block number is read: if that raises, the caller's string keeps its content,
  // and if there is no block it ends up empty with the result 0.
  BlobData.clear();
  return block > 0 ? ReadBlobData(FieldNo, block, BlobData) : int16_t{0};
}

int16_t TTdbRelation::ReadRecordBlobDataWide(std::span<const uint8_t> ARecordPtr, int16_t FieldNo,
                                             std::u16string& BlobData) {
  const int32_t block = BlockIndexOf(ARecordPtr, FieldNo);
  BlobData.clear();
  return block > 0 ? ReadBlobDataWide(FieldNo, block, BlobData) : int16_t{0};
}

int16_t TTdbRelation::ReadRecordMemoString(std::span<const uint8_t> ARecordPtr, int16_t FieldNo,
                                           std::string& MemoStr, int32_t MaxLen, bool SupressCrLf) {
  const int32_t block = BlockIndexOf(ARecordPtr, FieldNo);
  MemoStr.clear();
  // Without a block the result is 0 and MemoStr empty, so a missing memo and an empty one look the
  // same to the caller. Note that MaxLen and SupressCrLf come before the output string in
  // ReadMemoString but after it here.
  return block > 0 ? ReadMemoString(FieldNo, block, MaxLen, SupressCrLf, MemoStr) : int16_t{0};
}

}  // namespace tdb
