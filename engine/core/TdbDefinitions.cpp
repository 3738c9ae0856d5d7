/*
 * Implements the definitions that describe a table's columns, sort orders, checks and candidate
 * keys, together with a few routines for index keys. A column definition takes its slot size and
 * null indicator from its data type through AdoptDataType, and TTdbColumnDefs lays the slots out
 * one after another to form the record. Changes to a column list take a new stamp from a
 * process-wide atomic counter. A sort definition holds either column levels or one calculated
 * expression, and converts to readable text and to a fixed-size binary vector and back. Sizes must
 * be settled before positions, so after a column is altered in place the list has to recalculate
 * its positions.
 */
#include "engine/core/TdbDefinitions.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/core/TdbData.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUtils.h"
#include "platform/locale/CodePages.h"

namespace tdb {

namespace {

// Memo, Blob and WideMemo: the slot holds the first block's number, and
// block 0 is null; they never carry an indicator.
bool IsBlockType(int16_t ColumnType) {
  return ColumnType == kTdbColMemo || ColumnType == kTdbColBlob || ColumnType == kTdbColWideMemo;
}

// These types carry a precision and their own rule for the null indicator, so changes of level or
// nullability go through DateTimeVariant for them.
bool IsDateTimeType(int16_t ColumnType) {
  return ColumnType == kTdbColDate || ColumnType == kTdbColTime || ColumnType == kTdbColDateTime;
}

// Gives nullptr for a type that is not a string type; callers use that as their test.
const TTdbStringType* AsStringType(const TTdbDataType* DataType) {
  return dynamic_cast<const TTdbStringType*>(DataType);
}

// Limits the value before narrowing it, so that a size above 32767 becomes 32767 instead of
// wrapping to a negative number.
int16_t ClampSize(int32_t Size) {
  return static_cast<int16_t>(std::clamp<int32_t>(Size, 0, 32767));
}

// Copies at most MaxLen units of Text and a terminator into Dest.
template <size_t N>
void CopyToFixed(char16_t (&Dest)[N], std::u16string_view Text) {
  // One unit of the buffer is kept for the terminator: a char16_t[32] takes at most 31 units, and
  // longer text is cut.
  const size_t n = std::min(Text.size(), N - 1);
  std::copy_n(Text.data(), n, Dest);
  // Fills the whole rest of the buffer, not just one terminator, so that no earlier content
  // remains behind the text.
  std::fill(Dest + n, Dest + N, u'\0');
}

// Removes one leading "$" and nothing else: "$City" gives "City", but "${City}" gives "{City}",
// whose braces the candidate key constructor removes itself.
std::u16string_view WithoutColumnMarker(std::u16string_view Name) {
  if (!Name.empty() && Name.front() == u'$') Name.remove_prefix(1);
  return Name;
}

}  // namespace

// ---------------------------------------------------------------------------
// TTdbColumnDef

TTdbColumnDef::TTdbColumnDef(std::u16string Name, const TTdbDataType* DataType, uint32_t Options)
    : FName(std::move(Name)), FDataType(DataType), FOptions(Options) {
  // Must come before AdoptDataType, which dereferences the type.
  dwRequire(DataType != nullptr, u"A column definition needs a data type");
  // While the base constructor runs, FSize comes from the base CalcSlotSize, because the derived
  // part does not exist yet. Derived classes with their own size rule therefore compute FSize
  // again in their constructors.
  AdoptDataType(DataType);
}

// The data type is shared by pointer and must outlive both definitions, while the calculation is
// cloned so that each definition owns its own. Position and base field references are copied
// unchanged.
TTdbColumnDef::TTdbColumnDef(const TTdbColumnDef& Source)
    : FName(Source.FName),
      FDataType(Source.FDataType),
      FSize(Source.FSize),
      FOptions(Source.FOptions),
      FPosition(Source.FPosition),
      FBaseRltnIdx(Source.FBaseRltnIdx),
      FBaseFieldNo(Source.FBaseFieldNo),
      FCalculation(Source.FCalculation ? Source.FCalculation->Clone() : nullptr) {}

TTdbColumnDef::~TTdbColumnDef() = default;

std::unique_ptr<TTdbColumnDef> TTdbColumnDef::CreateColumnDef(std::u16string Name,
                                                              const TTdbDataType* DataType,
                                                              uint16_t Options) {
  // No type gives no definition. The same result, nullptr, is used below for a column type that
  // has no case in the switch, so callers have to test for it.
  if (!DataType) return nullptr;
  // A column of the null type is stored as a nullable Byte of the same table level. The lookup's
  // result is tested again before it is used.
  if (DataType->ColumnType() == kTdbColNull)
    DataType = TTdbDataType::GetDataType(kTdbColByte, true, DataType->Level());
  if (!DataType) return nullptr;
  // Bit 0x08 is offered and kept only when the type has an indicator
  // (AdoptDataType).
  const uint32_t options = Options | kTdbColOptNullByte;
  // The class chosen here decides which CalcSlotSize, Clone and extra properties the column has;
  // types without special needs get the base class.
  switch (DataType->ColumnType()) {
    case kTdbColChar:
    case kTdbColString:
    case kTdbColMemo:
    case kTdbColWideString:
    case kTdbColWideMemo:
      return std::make_unique<TTdbTextColumnDef>(std::move(Name), DataType, options);
    case kTdbColFloat:
      return std::make_unique<TTdbNumberColumnDef>(std::move(Name), DataType, options);
    case kTdbColEnum:
      return std::make_unique<TTdbEnumColumnDef>(std::move(Name), DataType, options);
    case kTdbColRecordId:
      return std::make_unique<TTdbRecordIdColumnDef>(std::move(Name), DataType, options);
    case kTdbColLink:
    case kTdbColRelation:
      return std::make_unique<TTdbAdlColumnDef>(std::move(Name), DataType, options);
    case kTdbColTime:
      return std::make_unique<TTdbTimeColumnDef>(std::move(Name), DataType, options);
    case kTdbColInt16:
    case kTdbColByte:
    case kTdbColBoolean:
    case kTdbColDate:
    case kTdbColBlob:
    case kTdbColLongInt:
    case kTdbColDateTime:
    case kTdbColInt64:
    case kTdbColGuid:
      return std::make_unique<TTdbColumnDef>(std::move(Name), DataType, options);
    default:
      return nullptr;
  }
}

std::unique_ptr<TTdbTextColumnDef> TTdbColumnDef::CreateStringColumnDef(
    std::u16string Name, const TTdbStringType* DataType, uint16_t Options,
    std::u16string CollationName) {
  // Bypasses the switch of CreateColumnDef because the type is already known to be a string type,
  // and passes a collation name that replaces the one of the type.
  return std::make_unique<TTdbTextColumnDef>(
      std::move(Name), DataType, Options | kTdbColOptNullByte, std::move(CollationName));
}

bool TTdbColumnDef::MayBeNullable(int16_t ColumnType, int16_t TableLevel) {
  return TdbTypeMayHaveNullByte(ColumnType, TableLevel);
}

std::unique_ptr<TTdbColumnDef> TTdbColumnDef::Clone() const {
  return std::make_unique<TTdbColumnDef>(*this);
}

// A block type's slot is a four-byte block number whatever the length of the content; other types
// give their own size. Text and time columns have their own version.
int16_t TTdbColumnDef::CalcSlotSize() const {
  if (IsBlockType(ColumnType())) return 4;
  return FDataType->DataSize();
}

// The one place that brings type, indicator option and slot size into line. The type is set first
// and the size last, since CalcSlotSize reads the new type. Positions of the columns behind this
// one are not touched; TTdbColumnDefs::ColumnDefChanged recalculates them.
void TTdbColumnDef::AdoptDataType(const TTdbDataType* DataType) {
  FDataType = DataType;
  if (!IsBlockType(DataType->ColumnType()) && DataType->HasNullByte())
    FOptions |= kTdbColOptNullByte;
  else
    FOptions &= ~kTdbColOptNullByte;
  FSize = CalcSlotSize();
}

// Finds the date-time type with the same column type and precision for another nullability or
// level; nullptr when the current type is not a date-time type.
const TTdbDataType* TTdbColumnDef::DateTimeVariant(bool Nullable, int16_t Level) const {
  const auto* type = dynamic_cast<const TTdbDateTimeType*>(FDataType);
  if (!type) return nullptr;
  bool nullByte = false;
  if (Nullable) {
    if (type->ColumnType() == kTdbColTime)
      nullByte = true;  // a Time slot has no zero value to spare for null
    else
      nullByte = Level <= 5 && type->HasNullByte();
  }
  return TTdbDataType::GetDateTimeType(type->ColumnType(), Nullable, type->Precision(), nullByte,
                                       Level);
}

void TTdbColumnDef::SetTableLevel(int16_t Level) {
  // Nullability is carried over to the new level. Date-time types need DateTimeVariant because
  // their indicator can change with the level.
  const TTdbDataType* type = IsDateTimeType(ColumnType())
                                 ? DateTimeVariant(FDataType->Nullable(), Level)
                                 : FDataType->GetLevelType(Level);
  dwRequire(type != nullptr, u"No data type for this table level");
  AdoptDataType(type);
}

// The level parameter is ignored: the new type is looked up at the level of the current type.
void TTdbColumnDef::SetNullable(bool Value, int16_t /*TableLevel*/) {
  const TTdbDataType* type = IsDateTimeType(ColumnType())
                                 ? DateTimeVariant(Value, FDataType->Level())
                                 : FDataType->GetNullableType(Value);
  dwRequire(type != nullptr, u"No data type of this nullability");
  // The nullable option is changed after the new type has been checked, and AdoptDataType then
  // settles the indicator option, which does not simply follow Value.
  FOptions &= ~kTdbColOptNullable;
  if (Value) FOptions |= kTdbColOptNullable;
  AdoptDataType(type);
}

void TTdbColumnDef::SetOptions(uint32_t Value) {
  // The indicator bit belongs to the data type, so the caller's value for it is dropped and the
  // current one kept. Otherwise the option could disagree with the slot size.
  FOptions = (Value & ~kTdbColOptNullByte) | (FOptions & kTdbColOptNullByte);
}

int16_t TTdbColumnDef::ColumnType() const {
  return FDataType->ColumnType();
}

std::u16string TTdbColumnDef::CalculationSource() const {
  return FCalculation ? FCalculation->Source() : std::u16string();
}

// Tells when the calculation applies, as a set with at most one member. Without the computed
// option it only supplies an initial value; with it, the append-only option chooses between
// appending and updating.
TTdbCalculationPurposes TTdbColumnDef::CalculationPurposes() const {
  if (!FCalculation) return 0;
  if ((FOptions & kTdbColOptComputed) == 0) return TdbOptionBit(clpInitialization);
  if ((FOptions & kTdbColOptAppendOnly) != 0) return TdbOptionBit(clpAppending);
  return TdbOptionBit(clpUpdating);
}

std::u16string TTdbColumnDef::Collation() const {
  const TTdbStringType* type = AsStringType(FDataType);
  return type ? type->CollationName() : std::u16string();
}

uint32_t TTdbColumnDef::LocaleId() const {
  const TTdbStringType* type = AsStringType(FDataType);
  return type ? type->LocaleId() : 0;
}

TStrCmpOptions TTdbColumnDef::StrCmpOptions() const {
  const TTdbStringType* type = AsStringType(FDataType);
  return type ? type->StrCmpOptions() : 0;
}

// ---------------------------------------------------------------------------
// TTdbTextColumnDef

TTdbTextColumnDef::TTdbTextColumnDef(std::u16string Name, const TTdbDataType* DataType,
                                     uint32_t Options)
    : TTdbColumnDef(std::move(Name), DataType, Options) {
  // Repeats the size calculation with the text rules, since the base constructor used the base
  // version.
  FSize = CalcSlotSize();
  if (const TTdbStringType* type = AsStringType(DataType)) FCollationName = type->CollationName();
}

TTdbTextColumnDef::TTdbTextColumnDef(std::u16string Name, const TTdbDataType* DataType,
                                     uint32_t Options, std::u16string CollationName)
    : TTdbTextColumnDef(std::move(Name), DataType, Options) {
  // Runs after the delegated constructor has stored the type's collation name, so the explicit
  // name wins.
  FCollationName = std::move(CollationName);
}

std::unique_ptr<TTdbColumnDef> TTdbTextColumnDef::Clone() const {
  return std::make_unique<TTdbTextColumnDef>(*this);
}

// A text column whose type is not a string type counts as one character long.
int32_t TTdbTextColumnDef::MaxLen() const {
  const TTdbStringType* type = AsStringType(FDataType);
  return type ? type->MaxLength() : 1;
}

// Computes the slot size in bytes from the maximum length, with one more byte when the type has a
// null indicator. Block types return early because they carry no indicator.
int16_t TTdbTextColumnDef::CalcSlotSize() const {
  const int16_t columnType = ColumnType();
  const TTdbStringType* type = AsStringType(FDataType);
  int32_t size;
  switch (columnType) {
    case kTdbColChar:
      size = 1;
      break;
    case kTdbColMemo:
    case kTdbColWideMemo:
      return 4;
    case kTdbColString: {
      if (!type) return TTdbColumnDef::CalcSlotSize();
      const int32_t len = type->MaxLength();
      // An excessive length is refused here rather than left to ClampSize, which would silently
      // shorten the slot.
      if (len > TTdbStringType::kMaxAnsiLength)
        TdbRaise(kTdbeStringLengthOutOfRange, {len, 1, TTdbStringType::kMaxAnsiLength});
      // One extra byte up to length 255, two above: length 255 takes 256 bytes, length 256 takes
      // 258, or 259 with an indicator.
      size = len <= 255 ? len + 1 : len + 2;
      break;
    }
    case kTdbColWideString: {
      if (!type) return TTdbColumnDef::CalcSlotSize();
      const int32_t len = type->MaxLength();
      if (len > TTdbStringType::kMaxWideLength)
        TdbRaise(kTdbeStringLengthOutOfRange, {len, 1, TTdbStringType::kMaxWideLength});
      // Two bytes per character plus two: length 10 takes 22 bytes, or 23 with an indicator.
      size = 2 * len + 2;
      break;
    }
    default:
      return TTdbColumnDef::CalcSlotSize();
  }
  if (HasNullByte()) ++size;
  return ClampSize(size);
}

// ---------------------------------------------------------------------------
// TTdbNumberColumnDef

std::unique_ptr<TTdbColumnDef> TTdbNumberColumnDef::Clone() const {
  return std::make_unique<TTdbNumberColumnDef>(*this);
}

int16_t TTdbNumberColumnDef::Precision() const {
  const auto* type = dynamic_cast<const TTdbFloatType*>(FDataType);
  return type ? type->Precision() : 0;
}

int16_t TTdbNumberColumnDef::Scale() const {
  const auto* type = dynamic_cast<const TTdbFloatType*>(FDataType);
  return type ? type->Scale() : 0;
}

// Replaces the whole type, since the scale is part of it; nullability and level are taken over
// from the current type.
void TTdbNumberColumnDef::SetScale(int16_t Value) {
  const TTdbDataType* type =
      TTdbDataType::GetFloatType(kTdbColFloat, FDataType->Nullable(), Value, FDataType->Level());
  dwRequire(type != nullptr, u"No float type of this scale");
  AdoptDataType(type);
}

// ---------------------------------------------------------------------------
// TTdbTimeColumnDef

TTdbTimeColumnDef::TTdbTimeColumnDef(std::u16string Name, const TTdbDataType* DataType,
                                     uint32_t Options)
    : TTdbColumnDef(std::move(Name), DataType, Options) {
  // Repeats the size calculation by precision, since the base constructor used the base version.
  FSize = CalcSlotSize();
}

std::unique_ptr<TTdbColumnDef> TTdbTimeColumnDef::Clone() const {
  return std::make_unique<TTdbTimeColumnDef>(*this);
}

int16_t TTdbTimeColumnDef::Precision() const {
  const auto* type = dynamic_cast<const TTdbDateTimeType*>(FDataType);
  return type ? type->Precision() : 0;
}

// Precisions 1 and 2 take two bytes, 3 and 4 take four, plus one for the indicator. A nullable
// time of precision 4 with an indicator thus takes 5 bytes.
int16_t TTdbTimeColumnDef::CalcSlotSize() const {
  int16_t precision = Precision();
  // A precision outside 1..4, including the 0 returned for a type that is not a date-time type,
  // counts as 2.
  if (precision < 1 || precision > 4) precision = 2;
  int16_t size = precision <= 2 ? 2 : 4;
  if (HasNullByte()) ++size;
  return size;
}

// ---------------------------------------------------------------------------
// TTdbEnumColumnDef

TTdbEnumColumnDef::TTdbEnumColumnDef(std::u16string Name, std::u16string_view EnumNames,
                                     uint32_t Options, int16_t Level)
    : TTdbColumnDef(std::move(Name),
                    TTdbDataType::GetEnumType((Options & kTdbColOptNullable) != 0, false, EnumNames,
                                              u',', 0, Level),
                    Options) {}

std::unique_ptr<TTdbColumnDef> TTdbEnumColumnDef::Clone() const {
  return std::make_unique<TTdbEnumColumnDef>(*this);
}

// The separator stands between names only, and a name that contains it is not quoted. The list is
// empty when the type is not an enumeration type.
std::u16string TTdbEnumColumnDef::CalcEnumValueList(char16_t Separator) const {
  const auto* type = dynamic_cast<const TTdbEnumType*>(FDataType);
  std::u16string list;
  if (!type) return list;
  for (int32_t i = 0; i < type->ItemCount(); ++i) {
    if (i > 0) list += Separator;
    list += type->GetEnumName(i);
  }
  return list;
}

int16_t TTdbEnumColumnDef::GetEnumValue(std::u16string_view EnumText) const {
  // A single character with code 1 to 15 is the value itself: code 3 gives 3. The digit "3" has
  // code 51 and is looked up as a name like other text.
  if (EnumText.size() == 1 && EnumText[0] >= 1 && EnumText[0] <= 15)
    return static_cast<int16_t>(EnumText[0]);
  const auto* type = dynamic_cast<const TTdbEnumType*>(FDataType);
  dwRequire(type != nullptr, u"An enumeration column needs an enumeration type");
  return static_cast<int16_t>(type->FindEnumValue(EnumText));
}

// ---------------------------------------------------------------------------
// TTdbRecordIdColumnDef, TTdbAdlColumnDef

TTdbRecordIdColumnDef::TTdbRecordIdColumnDef(std::u16string Name, const TTdbDataType* DataType,
                                             uint32_t Options, std::u16string IndexSpec)
    : TTdbColumnDef(std::move(Name), DataType, Options),
      FIndexSpec(std::move(IndexSpec)),
      FStartValue(1) {}

std::unique_ptr<TTdbColumnDef> TTdbRecordIdColumnDef::Clone() const {
  return std::make_unique<TTdbRecordIdColumnDef>(*this);
}

void TTdbRecordIdColumnDef::SetUniqueIdInfo(bool Value) {
  if (Value)
    FOptions |= kTdbColOptUniqueId;
  else
    FOptions &= ~kTdbColOptUniqueId;
}

TTdbAdlColumnDef::TTdbAdlColumnDef(std::u16string Name, const TTdbDataType* DataType,
                                   uint32_t Options, std::u16string LinkedTable)
    : TTdbColumnDef(std::move(Name), DataType, Options), FLinkedTable(std::move(LinkedTable)) {}

std::unique_ptr<TTdbColumnDef> TTdbAdlColumnDef::Clone() const {
  return std::make_unique<TTdbAdlColumnDef>(*this);
}

// ---------------------------------------------------------------------------
// TTdbColumnDefs

int32_t TTdbColumnDefs::RecordSize() const {
  // Works from the last column alone, so it depends on that column's position being up to date. An
  // empty list has size 0.
  if (Count() == 0) return 0;
  const TTdbColumnDef* last = FColumns[Count() - 1];
  return last->Position() + last->Size();
}

namespace {

// Shared by all column lists of the process; 0 means that no stamp has been given out yet.
std::atomic<uint64_t> GLastDefinitionStamp{0};

}  // namespace

uint64_t TdbNewDefinitionStamp() {
  // fetch_add returns the value before the increment, so 1 is added to obtain the new stamp; the
  // first one is 1. Concurrent callers receive different stamps.
  return GLastDefinitionStamp.fetch_add(1, std::memory_order_acq_rel) + 1;
}

uint64_t TdbLastDefinitionStamp() {
  return GLastDefinitionStamp.load(std::memory_order_acquire);
}

int32_t TTdbColumnDefs::Add(std::unique_ptr<TTdbColumnDef> ColumnDef) {
  dwRequire(ColumnDef != nullptr, u"Cannot add a missing column definition");
  // The new column starts where the record ended so far, so this must run before the column joins
  // the list. With columns of 4 and 11 bytes present, it gets position 15.
  ColumnDef->SetPosition(RecordSize());
  FChanges = TdbNewDefinitionStamp();
  return FColumns.Add(std::move(ColumnDef));
}

TTdbColumnDef* TTdbColumnDefs::Add(std::u16string Name, const TTdbDataType* DataType,
                                   uint16_t Options) {
  std::unique_ptr<TTdbColumnDef> def =
      TTdbColumnDef::CreateColumnDef(std::move(Name), DataType, Options);
  if (!def) return nullptr;
  // The pointer is taken before ownership moves into the list; the caller receives it for access
  // and must not delete it.
  TTdbColumnDef* added = def.get();
  Add(std::move(def));
  return added;
}

void TTdbColumnDefs::Delete(int32_t Index) {
  FColumns.Delete(Index);
  FChanges = TdbNewDefinitionStamp();
}

void TTdbColumnDefs::Replace(int32_t Index, std::unique_ptr<TTdbColumnDef> ColumnDef) {
  dwRequire(ColumnDef != nullptr, u"Cannot put a missing column definition in place");
  FColumns.GetItem(Index);  // EListError before ownership moves
  // Ownership is given up only after the index has been checked, so a bad index leaves the new
  // definition with its unique_ptr.
  FColumns.SetItem(Index, ColumnDef.release());
  // The replacement may differ in size, which moves the columns behind it; those before it stay
  // where they are.
  RecalcPositions(Index);
}

// To be called after a column has been altered in place. Which one changed is not known, so the
// layout is rebuilt from the first column.
void TTdbColumnDefs::ColumnDefChanged() {
  RecalcPositions(0);
}

// Lays out the columns from index From on without gaps and takes a new stamp, even if no position
// changes. Columns before From must already be placed correctly. Sizes 4, 11 and 2 give positions
// 0, 4 and 15.
void TTdbColumnDefs::RecalcPositions(int32_t From) {
  FChanges = TdbNewDefinitionStamp();
  int32_t position = 0;
  if (From > 0) {
    const TTdbColumnDef* previous = FColumns[From - 1];
    position = previous->Position() + previous->Size();
  }
  for (int32_t i = From; i < Count(); ++i) {
    TTdbColumnDef* def = FColumns[i];
    def->SetPosition(position);
    position += def->Size();
  }
}

// Gives the zero-based index of the first match, or -1. Sort levels number columns from 1, so the
// two must not be mixed.
int32_t TTdbColumnDefs::Find(std::u16string_view Name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (dwCompareText(FColumns[i]->Name(), Name) == 0) return i;
  return -1;
}

TTdbColumnDef* TTdbColumnDefs::FindFirst(int16_t ColumnType) const {
  for (TTdbColumnDef* def : FColumns)
    if (def->ColumnType() == ColumnType) return def;
  return nullptr;
}

// ---------------------------------------------------------------------------
// TTdbTypeDef

std::unique_ptr<TTdbNamedDef> TTdbTypeDef::Clone() const {
  return std::make_unique<TTdbTypeDef>(FName, FTypeCode, FSuperTypeCode);
}

// ---------------------------------------------------------------------------
// TTdbSortDef

TTdbSortDef::TTdbSortDef(std::u16string Name) : TTdbNamedDef(std::move(Name)) {}

TTdbSortDef::TTdbSortDef(std::u16string Name, std::u16string Source, bool Unique, bool Calculated)
    : TTdbNamedDef(std::move(Name)),
      FSource(std::move(Source)),
      FIsUnique(Unique),
      FIsCalculated(Calculated) {}

TTdbSortDef::TTdbSortDef(std::u16string Name, std::unique_ptr<TTdbCalculation> Calculation,
                         bool Unique)
    : TTdbNamedDef(std::move(Name)),
      FIsUnique(Unique),
      FIsCalculated(true),
      FCalculation(std::move(Calculation)) {}

// Copies the levels and flags and clones the calculation, so that the copy can be changed or
// destroyed independently.
TTdbSortDef::TTdbSortDef(const TTdbSortDef& Source)
    : TTdbNamedDef(Source.FName),
      FSource(Source.FSource),
      FIsUnique(Source.FIsUnique),
      FIsVarSize(Source.FIsVarSize),
      FIsCalculated(Source.FIsCalculated),
      FItems(Source.FItems),
      FCalculation(Source.FCalculation ? Source.FCalculation->Clone() : nullptr),
      FSize(Source.FSize) {}

std::unique_ptr<TTdbNamedDef> TTdbSortDef::Clone() const {
  return std::make_unique<TTdbSortDef>(*this);
}

// Turns the definition into an empty column order. Name, source text and the unique and
// variable-size flags are kept, so SetVectorData resets the two flags itself.
void TTdbSortDef::Clear() {
  FIsCalculated = false;
  FItems.clear();
  FCalculation.reset();
  Changed();
}

void TTdbSortDef::SetLevelCount(int32_t Value) {
  // Tested before the conversion to size_t, which would turn a negative count into a huge one.
  if (Value < 0 || Value > kTdbMaxSortLevels) TdbRaise(kTdbeTooManyIndexLevels);
  FItems.resize(static_cast<size_t>(Value));
  Changed();
}

void TTdbSortDef::AddLevel(const TTdbSortLevel& Level) {
  // Uses >= because one more level is about to be added.
  if (LevelCount() >= kTdbMaxSortLevels) TdbRaise(kTdbeTooManyIndexLevels);
  FItems.push_back(Level);
  Changed();
}

// An attached calculation takes precedence over the stored text, which serves when there is none.
const std::u16string& TTdbSortDef::Source() const {
  return FCalculation ? FCalculation->Source() : FSource;
}

// Builds the text form of the order. For a descending string level on column 2 "City" with size 21
// and WithSize 2, the readable form is "-City:20", the other form "-${City}:20", and with field
// numbers "-2:20" or "-$2:20".
std::u16string TTdbSortDef::CalcSpecification(const TTdbColumnDefs& ColumnDefs, bool Readable,
                                              bool FieldNumbers, int16_t WithSize,
                                              bool Reverse) const {
  if (FIsCalculated) {
    std::u16string text = u"(";
    if (FCalculation && FCalculation->Kind() == tesVuzezIV && ColumnDefs.Count() > 0 &&
        ColumnDefs[0]->DataType()->Level() > 4)
      text += u'@';
    text += Source();
    text += u')';
    return text;
  }
  std::u16string text;
  for (int32_t i = 0; i < LevelCount(); ++i) {
    const TTdbSortLevel& level = FItems[static_cast<size_t>(i)];
    if (i > 0) text += u", ";
    // A minus sign marks descending order, and Reverse flips each level: an ascending level gets
    // the sign when Reverse is set.
    if (level.Descending != Reverse) text += u'-';
    // Column numbers start at 1 while the list is indexed from 0. A number outside the list gives
    // no column, shown as "?" unless field numbers are asked for.
    const TTdbColumnDef* column = level.ColumnNo >= 1 && level.ColumnNo <= ColumnDefs.Count()
                                      ? ColumnDefs[level.ColumnNo - 1]
                                      : nullptr;
    if (FieldNumbers) {
      if (!Readable) text += u'$';
      text += dwIntToStr(level.ColumnNo);
    } else if (!column) {
      text += u'?';
    } else if (Readable) {
      text += column->Name();
    } else {
      text += u"${";
      text += column->Name();
      text += u'}';
    }
    // WithSize 2 shows the size of every level, 1 only where it differs from the column's slot
    // size or the column is unknown; other values show none.
    if (WithSize == 2 || (WithSize == 1 && (!column || level.Size != column->Size()))) {
      // String sizes are shown as lengths rather than bytes: a string level of 21 bytes shows 20,
      // a wide string level of 22 bytes shows 22 / 2 - 1 = 10.
      int32_t shown = level.Size;
      if (level.Type == kTdbColString) shown = level.Size - 1;
      if (level.Type == kTdbColWideString) shown = level.Size / 2 - 1;
      text += u':';
      text += dwIntToStr(shown);
    }
  }
  return text;
}

// Tells whether this key can deliver the order asked for by IndexDef, which must match the leading
// levels of the key. Column numbers and directions are compared, sizes and types are not. Reverse
// is set when the key has to be read backwards.
bool TTdbSortDef::Covers(const TTdbSortDef& IndexDef, bool AllowReverse, bool& Reverse) const {
  Reverse = false;
  if (FIsCalculated) {
    if (!IndexDef.FIsCalculated) return false;
    // Two calculations are compared by their own IsSame; if either is absent, the source texts
    // decide.
    if (FCalculation && IndexDef.FCalculation) return IndexDef.FCalculation->IsSame(*FCalculation);
    return IndexDef.Source() == Source();
  }
  if (IndexDef.FIsCalculated) return false;
  // An order with more levels than this key cannot be served by it; an
  // empty order only by an empty key.
  if (IndexDef.LevelCount() > LevelCount()) return false;
  if (IndexDef.LevelCount() == 0) return LevelCount() == 0;
  const TTdbSortLevel& first = FItems[0];
  const TTdbSortLevel& wantedFirst = IndexDef.FItems[0];
  if (first.ColumnNo != wantedFirst.ColumnNo) return false;
  if (first.Descending != wantedFirst.Descending && !AllowReverse) return false;
  // The first level fixes the reading direction and the others must agree with it. A key (1, -2)
  // serves (-1, 2) when read backwards, but not (-1, -2), where only the first level is flipped.
  const bool reverse = first.Descending != wantedFirst.Descending;
  for (int32_t i = 1; i < IndexDef.LevelCount(); ++i) {
    const TTdbSortLevel& own = FItems[static_cast<size_t>(i)];
    const TTdbSortLevel& wanted = IndexDef.FItems[static_cast<size_t>(i)];
    if (own.ColumnNo != wanted.ColumnNo || (own.Descending != wanted.Descending) != reverse)
      return false;
  }
  Reverse = reverse;
  return true;
}

// Stricter than Covers: flags and level counts must agree too. Names are not compared,
// AllowReverse has no effect and Reverse comes back false.
bool TTdbSortDef::Equals(const TTdbSortDef& IndexDef, bool /*AllowReverse*/, bool& Reverse) const {
  Reverse = false;
  if (FIsVarSize != IndexDef.FIsVarSize || FIsCalculated != IndexDef.FIsCalculated ||
      FIsUnique != IndexDef.FIsUnique || LevelCount() != IndexDef.LevelCount())
    return false;
  if (FIsCalculated) return Source() == IndexDef.Source();
  return FItems == IndexDef.FItems;
}

// Writes the binary form. A plain level takes 5 bytes: column number with the descending flag in
// bit 15, size, type. A calculated order has -1 in place of the first column number, then size,
// type, text length and the text from byte 6.
void TTdbSortDef::GetVectorData(std::span<uint8_t, kTdbSortVectorSize> VectorData) const {
  // Clearing first gives the entry after the last level a column number of 0, which SetVectorData
  // takes as the end of the list.
  std::fill(VectorData.begin(), VectorData.end(), uint8_t{0});
  uint8_t* v = VectorData.data();
  if (FIsCalculated) {
    TTdbSortLevel level;
    if (LevelCount() > 0) level = FItems[0];
    TdwMemory::WriteInt16(v, 0, -1);
    TdwMemory::WriteInt16(v, 2, level.Size);
    v[4] = level.Type;
    std::string text = tvl::locale::ToSystemAnsi(Source());
    // The limit applies to the converted bytes, not to characters, because the length byte and the
    // text area count bytes.
    if (text.size() > static_cast<size_t>(kTdbSortVectorTextMax))
      text.resize(kTdbSortVectorTextMax);
    v[5] = static_cast<uint8_t>(text.size());
    std::memcpy(v + 6, text.data(), text.size());
    return;
  }
  if (LevelCount() > kTdbSortVectorLevels) TdbRaise(kTdbeTooManyIndexLevels);
  for (int32_t i = 0; i < LevelCount(); ++i) {
    const TTdbSortLevel& level = FItems[static_cast<size_t>(i)];
    // Column 3 descending is stored as 0x8003, ascending as 0x0003.
    uint16_t column = static_cast<uint16_t>(level.ColumnNo) & 0x7FFF;
    if (level.Descending) column |= 0x8000;
    TdwMemory::WriteInt16(v, i * 5, static_cast<int16_t>(column));
    TdwMemory::WriteInt16(v, i * 5 + 2, level.Size);
    v[i * 5 + 4] = level.Type;
  }
  // The unique flag sits in the type byte of the first free entry: with two levels that is byte 2
  // * 5 + 4 = 14. When all entries are in use there is no place for it and it is not written.
  if (LevelCount() < kTdbSortVectorLevels) v[LevelCount() * 5 + 4] = FIsUnique ? 0xFF : 0;
}

void TTdbSortDef::SetVectorData(std::span<const uint8_t> VectorData,
                                const TTdbCreateIndexCalculationProc& CreateIndexCalculation,
                                int16_t Level) {
  // Damaged data is reported as a bad table header unless the caller passes its own damage
  // description.
  SetVectorData(VectorData, CreateIndexCalculation, Level, TdwDamage{kTdbeBadTableHeader, {}});
}

void TTdbSortDef::SetVectorData(std::span<const uint8_t> VectorData,
                                const TTdbCreateIndexCalculationProc& CreateIndexCalculation,
                                int16_t Level, const TdwDamage& Damage) {
  // Checked before Clear, so a vector that is too short is refused while the definition still has
  // its old content.
  if (VectorData.size() < static_cast<size_t>(kTdbSortVectorSize)) Damage.Raise();
  const uint8_t* v = VectorData.data();
  Clear();
  FIsUnique = false;
  FIsVarSize = false;
  if (TdwMemory::ReadInt16(v, 0) == -1) {
    FIsCalculated = true;
    // The single level of a calculated order has column number 0 and only carries the key's type
    // and size, which TdbSortKeySize reads.
    FItems.push_back({v[4], 0, TdwMemory::ReadInt16(v, 2), false});
    const uint8_t length = v[5];
    // The length comes from stored data and is tested against the limit GetVectorData keeps to,
    // before that many bytes are read.
    if (length > kTdbSortVectorTextMax) Damage.Raise();
    std::u16string text =
        tvl::locale::FromSystemAnsi(std::string_view(reinterpret_cast<const char*>(v + 6), length));
    if (CreateIndexCalculation) SetCalculation(CreateIndexCalculation(text, Level));
    // Without a calculation the text stays the definition's source, so that
    // the definition still names its expression.
    if (!FCalculation) FSource = std::move(text);
    Changed();
    return;
  }
  int32_t count = 0;
  while (count < kTdbSortVectorLevels) {
    const uint16_t raw = static_cast<uint16_t>(TdwMemory::ReadInt16(v, count * 5));
    const int16_t column = static_cast<int16_t>(raw & 0x7FFF);
    // The number is tested without the descending bit, so 0x8000 ends the list just as 0 does.
    if (column == 0) break;
    FItems.push_back(
        {v[count * 5 + 4], column, TdwMemory::ReadInt16(v, count * 5 + 2), (raw & 0x8000) != 0});
    ++count;
  }
  // Reads the flag from where GetVectorData puts it, the first free entry; with all entries in use
  // the order stays not unique.
  if (count < kTdbSortVectorLevels) FIsUnique = v[count * 5 + 4] == 0xFF;
  Changed();
}

// ---------------------------------------------------------------------------
// Key routines.

bool TdbSortDefUsesColumn(const TTdbSortDef& SortDef, int32_t ColumnNo) {
  // A calculated order is not searched for the columns its expression uses; the answer is false
  // for it.
  if (SortDef.IsCalculated()) return false;
  for (int32_t i = 0; i < SortDef.LevelCount(); ++i)
    if (SortDef.Items(i).ColumnNo == ColumnNo) return true;
  return false;
}

bool TdbSameSortDefs(const TTdbSortDef& A, const TTdbSortDef& B) {
  bool reverse;
  return A.Equals(B, false, reverse);
}

// Sums the level sizes and adds four bytes: levels of 4 and 21 bytes give 29. A calculated order
// uses its stored size from level 6 on, or 0 when it has no level, and a fixed 256 bytes below
// that.
int32_t TdbSortKeySize(const TTdbSortDef& SortDef, int16_t TableLevel) {
  int32_t keyBytes = 0;
  if (SortDef.IsCalculated()) {
    if (TableLevel >= 6)
      keyBytes = SortDef.LevelCount() > 0 ? SortDef.Items(0).Size : 0;
    else
      keyBytes = 256;
  } else {
    for (int32_t i = 0; i < SortDef.LevelCount(); ++i)
      keyBytes += SortDef.Items(i).Size;
  }
  return keyBytes + 4;
}

int32_t TdbKeyLevelSize(std::span<const uint8_t> Key, const TTdbSortDef& SortDef, int32_t LevelNo,
                        bool HasNullByte, int16_t TableLevel, int32_t ColumnSize) {
  // Reports damage as a corrupt index unless the caller passes its own description.
  return TdbKeyLevelSize(Key, SortDef, LevelNo, HasNullByte, TableLevel, ColumnSize,
                         TdwDamage{kTdbeIndexCorrupt, {}});
}

int32_t TdbKeyLevelSize(std::span<const uint8_t> Key, const TTdbSortDef& SortDef, int32_t LevelNo,
                        bool HasNullByte, int16_t TableLevel, int32_t ColumnSize,
                        const TdwDamage& Damage) {
  return TdbKeyLevelSize(Key, SortDef.Items(LevelNo), SortDef.IsVarSize(), HasNullByte, TableLevel,
                         ColumnSize, Damage);
}

void TdbClearKey(std::span<uint8_t> Key) {
  // The first four bytes are left as they are, and a key of four bytes or fewer is not changed at
  // all.
  if (Key.size() > 4) std::fill(Key.begin() + 4, Key.end(), uint8_t{0});
}

void TdbCopyKey(std::span<uint8_t> Dest, std::span<const uint8_t> Source, int32_t Size) {
  // A negative size is tested first, since its conversion to size_t would give a huge number. Both
  // spans must hold Size bytes.
  if (Size < 0 || static_cast<size_t>(Size) > Dest.size() ||
      static_cast<size_t>(Size) > Source.size())
    TdbRaise(kTdbeValueOutOfRange, dwIntToStr(Size));
  // memmove allows the two keys to overlap in memory.
  if (Size > 0) std::memmove(Dest.data(), Source.data(), static_cast<size_t>(Size));
}

// ---------------------------------------------------------------------------
// TTdbCheckDef, TTdbCandidateKeyDef

std::unique_ptr<TTdbNamedDef> TTdbCheckDef::Clone() const {
  return std::make_unique<TTdbCheckDef>(FName, FCondition ? FCondition->Clone() : nullptr);
}

// Accepts column names as "City", "$City" or "${City}", separated by commas, and stores the bare
// name for each of them.
TTdbCandidateKeyDef::TTdbCandidateKeyDef(std::u16string Name, std::u16string_view Columns,
                                         bool IsPrimary)
    : TTdbNamedDef(std::move(Name)), FIsPrimary(IsPrimary) {
  TStringList names;
  dwSplitString(Columns, u',', 0, names);
  for (const std::u16string& item : names) {
    std::u16string_view name = WithoutColumnMarker(item);
    // The first and last units are dropped as the braces; a lone "{" has no name in it and gives
    // an empty one.
    if (!name.empty() && name.front() == u'{')
      name = name.size() >= 2 ? name.substr(1, name.size() - 2) : std::u16string_view();
    FColumnNames.Add(std::u16string(name));
  }
}

std::unique_ptr<TTdbNamedDef> TTdbCandidateKeyDef::Clone() const {
  auto def = std::make_unique<TTdbCandidateKeyDef>(FName, u"", FIsPrimary);
  // The stored names are already bare, so they are added one by one rather than parsed again. The
  // index definition is copied too, so that each key owns its own.
  for (const std::u16string& name : FColumnNames)
    def->AddColumnName(name);
  if (FIndexDef) def->SetIndexDef(std::make_unique<TTdbSortDef>(*FIndexDef));
  return def;
}

std::u16string TTdbCandidateKeyDef::ColumnNamesStr() const {
  std::u16string text;
  for (int32_t i = 0; i < FColumnNames.Count(); ++i) {
    if (i > 0) text += u',';
    text += WithoutColumnMarker(FColumnNames[i]);
  }
  return text;
}

// Writes the marked form, "${City},${Name}", which the constructor can read back; ColumnNamesStr
// gives "City,Name".
std::u16string TTdbCandidateKeyDef::ColumnNamesTdb() const {
  std::u16string text;
  for (int32_t i = 0; i < FColumnNames.Count(); ++i) {
    if (i > 0) text += u',';
    text += u"${";
    text += WithoutColumnMarker(FColumnNames[i]);
    text += u'}';
  }
  return text;
}

void TTdbCandidateKeyDef::GetKeySpec(TTdbKeySpec& KeySpec) const {
  KeySpec.IsPrimaryKey = FIsPrimary;
  // Both texts go into fixed buffers and are cut to fit, so a long column list can end in the
  // middle of a name.
  CopyToFixed(KeySpec.Name, FName);
  CopyToFixed(KeySpec.Fields, ColumnNamesStr());
}

}  // namespace tdb
