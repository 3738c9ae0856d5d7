// Schema definitions: the in-memory form of a table's columns, indexes,
// check constraints, candidate keys and user types, and the abstract
// calculations and conditions through which computed columns, calculated
// indexes and checks are evaluated (the query engine implements them and
// the session's services make them).
//
// Column option bits (TTdbColumnDef::Options; stored files keep the low 16):
//   0x01 computed column: with a calculation, computed whenever a record is
//        written (only when appended with 0x04); with a calculation but
//        without this bit the calculation gives the initial value only
//   0x02 the column has a value range (tables of the oldest levels)
//   0x04 with 0x01: computed only when a record is appended
//   0x08 the slot carries a null indicator byte
//   0x20 the column accepts NULL
//   0x40 record-id column: unique ids; link column: no link index
//
// Null indicator. A column definition keeps bit 0x08 and its data type in
// step at all times: the bit is set exactly when the data type has a null
// indicator byte (never for Memo, Blob and WideMemo, whose slot is a block
// reference and shows null by block 0), and Size always counts that byte.
// Every operation that changes the type (constructors, SetNullable,
// SetTableLevel, SetScale) or the options (SetOptions) restores this. The
// indicator of a date-time type is a property of the type itself, so the
// definition chooses it: a non-nullable column has none, a nullable Time
// column has one, and a Date or DateTime column has none above level 5 and
// keeps what its type had below.
//
// Fixed 50-byte form of an index definition (index files up to version 3,
// table headers up to level 4; little-endian):
//   key on columns   ten records of 5 bytes: int16 column number (bit
//                    0x8000 set for a descending level), int16 size, byte
//                    type. Behind the last level, when there are fewer than
//                    ten, a terminator: int16 0, int16 0, byte 0xFF for a
//                    unique index and 0 otherwise. The rest is zero. Ten
//                    levels leave no room for the terminator: such an
//                    index reads back as not unique.
//   calculated key   int16 -1, int16 size of its one level, byte type, then
//                    at offset 5 the expression as one length byte and at
//                    most 44 bytes of the system's ANSI code page. The rest
//                    is zero.
//
// Key text (CalcSpecification): a calculated index is its
// expression in parentheses, "(@...)" for a procedural expression above
// level 4. A key on columns lists its levels separated by ", ", each "-" for
// descending, then "${Name}" (or "Name" when readable, "$3" or "3" by
// number), then optionally ":" and the size in characters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUtils.h"

namespace tdb {

class TTdbDataType;
class TTdbStringType;
class TTdbColumnDefs;
struct TTdbDataValue;
struct TdwDamage;

// Column option bits.
inline constexpr uint32_t kTdbColOptComputed = 0x01;
inline constexpr uint32_t kTdbColOptRange = 0x02;
inline constexpr uint32_t kTdbColOptAppendOnly = 0x04;
inline constexpr uint32_t kTdbColOptNullByte = 0x08;
inline constexpr uint32_t kTdbColOptNullable = 0x20;
inline constexpr uint32_t kTdbColOptUniqueId = 0x40;

// Why a column's calculation runs; a set is a byte of TdbOptionBit values
// (1 initialisation, 2 appending, 4 updating).
enum TTdbCalculationPurpose : uint8_t { clpInitialization, clpAppending, clpUpdating };
using TTdbCalculationPurposes = uint8_t;

// ---------------------------------------------------------------------------
// Calculations and conditions. The query engine derives the working classes;
// errors of theirs are raised as ETdbEngine.

class TTdbCalculation {
 public:
  explicit TTdbCalculation(std::u16string Source) : FSource(std::move(Source)) {}
  TTdbCalculation& operator=(const TTdbCalculation&) = delete;
  virtual ~TTdbCalculation() = default;

  const std::u16string& Source() const { return FSource; }
  // The relations the expression reads; filled by Prepare.
  const TTdbRltnIdxSet& UsedRelations() const { return FUsedRelations; }
  // The result type (shared, not owned); nullptr until prepared or forced.
  const TTdbDataType* ResultType() const { return FResultType; }
  void ForceResultType(const TTdbDataType* DataType) { FResultType = DataType; }

  virtual TTdbExpressionSyntax Kind() const = 0;
  // An independent copy (the copy constructor's rules).
  virtual std::unique_ptr<TTdbCalculation> Clone() const = 0;
  // Compiles against the relation; fills UsedRelations and ResultType.
  virtual void Prepare(TTdbRltnIdx RltnIdx, TTdbPrepareOptions Options) = 0;
  // Drops the compiled form.
  virtual void Unprepare() = 0;
  // The two calculations compute the same thing.
  virtual bool IsSame(const TTdbCalculation& OtherCalculation) const = 0;
  // Evaluates in the current context.
  virtual void Calculate(TTdbDataValue& CalcResult) = 0;
  // Evaluates against one record buffer of the relation.
  virtual void Calculate(TTdbRltnIdx RltnIdx, std::span<const uint8_t> RecBuffer,
                         TTdbDataValue& CalcResult) = 0;

 protected:
  // Copies the source text; no used relations, no result type.
  TTdbCalculation(const TTdbCalculation& Source) : FSource(Source.FSource) {}

  std::u16string FSource;
  TTdbRltnIdxSet FUsedRelations;
  const TTdbDataType* FResultType = nullptr;
};

class TTdbCondition {
 public:
  explicit TTdbCondition(std::u16string Source) : FSource(std::move(Source)) {}
  TTdbCondition& operator=(const TTdbCondition&) = delete;
  virtual ~TTdbCondition() = default;

  const std::u16string& Source() const { return FSource; }

  virtual TTdbExpressionSyntax Syntax() const = 0;
  // An independent copy (the copy constructor's rules).
  virtual std::unique_ptr<TTdbCondition> Clone() const = 0;
  // Compiles against the available relations.
  virtual void Prepare(const TTdbRltnIdxSet& AvailableRltnIdxs, TTdbRltnIdx PrimaryRltnIdx,
                       TTdbPrepareOptions Options) = 0;
  virtual void Unprepare() = 0;
  // Evaluates in the current context; RltnIdxs := the relations it used.
  virtual bool Evaluate(TTdbRltnIdxSet& RltnIdxs) = 0;
  // Evaluates against one record buffer of the relation.
  virtual bool Evaluate(TTdbRltnIdx RltnIdx, std::span<const uint8_t> RecBuffer) = 0;
  // An index of the relation whose key range covers the condition, with the
  // two bounds (keys: int32 record number, then the key bytes) filled; the
  // spans are the bound buffers with their sizes.
  virtual TTdbIndexNo FindBestIndexAndBounds(TTdbRltnIdx RltnIdx,
                                             std::span<uint8_t> RangeLowerBound,
                                             std::span<uint8_t> RangeUpperBound) = 0;
  // Whether every record of the range the last FindBestIndexAndBounds gave
  // meets the condition, so that a walk of that range need not read a
  // record to test it.
  virtual bool HoldsThroughoutRange() { return false; }

  // Evaluate in the current context, the relations used discarded.
  bool Evaluate() {
    TTdbRltnIdxSet used;
    return Evaluate(used);
  }

 protected:
  // Copies the source text.
  TTdbCondition(const TTdbCondition& Source) : FSource(Source.FSource) {}

  std::u16string FSource;
};

// ---------------------------------------------------------------------------
// Column definitions.

class TTdbTextColumnDef;

class TTdbColumnDef {
 public:
  // Size from the data type: 4 for Memo, Blob and WideMemo (a block
  // reference), else the type's data size. DataType is shared, not owned.
  TTdbColumnDef(std::u16string Name, const TTdbDataType* DataType, uint32_t Options);
  // Name, type, options, size, position, base relation and column; the
  // calculation is cloned.
  TTdbColumnDef(const TTdbColumnDef& Source);
  TTdbColumnDef& operator=(const TTdbColumnDef&) = delete;
  virtual ~TTdbColumnDef();

  // The definition class for the type's column type: text for Char, String,
  // Memo, WideString, WideMemo; number for Float; enumeration; record id
  // (empty index key text, start value 0); link for Link and
  // Relation; time; the base class for the others. Bit 0x08 follows the
  // type; the null type becomes the nullable Byte of its level. nullptr
  // for a null DataType and for column types 14, 15 and above 21.
  static std::unique_ptr<TTdbColumnDef> CreateColumnDef(std::u16string Name,
                                                        const TTdbDataType* DataType,
                                                        uint16_t Options);
  // A text definition with its own collation name.
  static std::unique_ptr<TTdbTextColumnDef> CreateStringColumnDef(std::u16string Name,
                                                                  const TTdbStringType* DataType,
                                                                  uint16_t Options,
                                                                  std::u16string CollationName);
  // Whether a column of that type may carry a null indicator at the level.
  static bool MayBeNullable(int16_t ColumnType, int16_t TableLevel);

  virtual std::unique_ptr<TTdbColumnDef> Clone() const;
  // The type becomes its variant for Level (see the top of this file for
  // the indicator of date-time types); Size follows the type. The caller
  // recomputes positions (TTdbColumnDefs::ColumnDefChanged).
  virtual void SetTableLevel(int16_t Level);
  // The type becomes its nullable or non-nullable variant, 0x20 follows
  // Value, 0x08 and Size follow the new type. The caller recomputes
  // positions.
  void SetNullable(bool Value, int16_t TableLevel);

  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  const TTdbDataType* DataType() const { return FDataType; }
  int16_t Size() const { return FSize; }  // bytes of the slot
  uint32_t Options() const { return FOptions; }
  // Stores Value; bit 0x08 keeps following the data type.
  void SetOptions(uint32_t Value);
  int32_t Position() const { return FPosition; }  // offset of the slot
  void SetPosition(int32_t Value) { FPosition = Value; }
  // The relation and column a query result's column comes from; 0 otherwise.
  TTdbRltnIdx BaseRltnIdx() const { return FBaseRltnIdx; }
  void SetBaseRltnIdx(TTdbRltnIdx Value) { FBaseRltnIdx = Value; }
  int16_t BaseFieldNo() const { return FBaseFieldNo; }
  void SetBaseFieldNo(int16_t Value) { FBaseFieldNo = Value; }

  TTdbCalculation* Calculation() const { return FCalculation.get(); }
  // Takes Value over; the previous calculation is destroyed.
  void SetCalculation(std::unique_ptr<TTdbCalculation> Value) { FCalculation = std::move(Value); }

  int16_t ColumnType() const;
  bool HasNullByte() const { return (FOptions & kTdbColOptNullByte) != 0; }
  bool Nullable() const { return (FOptions & kTdbColOptNullable) != 0; }
  // Empty without a calculation.
  std::u16string CalculationSource() const;
  TTdbCalculationPurposes CalculationPurposes() const;
  // Of a string data type; empty or 0 for other types.
  std::u16string Collation() const;
  uint32_t LocaleId() const;
  TStrCmpOptions StrCmpOptions() const;

 protected:
  // The slot's size for the current type and options.
  virtual int16_t CalcSlotSize() const;
  // Sets the type, bit 0x08 from it and Size.
  void AdoptDataType(const TTdbDataType* DataType);
  // The date-time type of this column for Nullable at Level, with the
  // indicator chosen as the top of this file says.
  const TTdbDataType* DateTimeVariant(bool Nullable, int16_t Level) const;

  std::u16string FName;
  const TTdbDataType* FDataType;
  int16_t FSize = 0;
  uint32_t FOptions;
  int32_t FPosition = 0;
  TTdbRltnIdx FBaseRltnIdx = 0;
  int16_t FBaseFieldNo = 0;
  std::unique_ptr<TTdbCalculation> FCalculation;
};

// Char, String, Memo, WideString and WideMemo.
class TTdbTextColumnDef : public TTdbColumnDef {
 public:
  // Size: Char 1; String of up to 255 characters MaxLen + 1, longer MaxLen
  // + 2; Memo and WideMemo 4; WideString 2 * MaxLen + 2; one more with an
  // indicator. The collation name is the type's. Raises ETdbEngine 189 for
  // a String longer than 32764 or a WideString longer than 16382
  // characters (unbounded ones included).
  TTdbTextColumnDef(std::u16string Name, const TTdbDataType* DataType, uint32_t Options);
  TTdbTextColumnDef(std::u16string Name, const TTdbDataType* DataType, uint32_t Options,
                    std::u16string CollationName);
  TTdbTextColumnDef(const TTdbTextColumnDef& Source) = default;

  std::unique_ptr<TTdbColumnDef> Clone() const override;

  // Empty: the table's collation.
  const std::u16string& CollationName() const { return FCollationName; }
  void SetCollationName(std::u16string Value) { FCollationName = std::move(Value); }
  // Characters of the string type; 1 for Char.
  int32_t MaxLen() const;

 protected:
  int16_t CalcSlotSize() const override;

 private:
  std::u16string FCollationName;
};

// Float.
class TTdbNumberColumnDef : public TTdbColumnDef {
 public:
  using TTdbColumnDef::TTdbColumnDef;
  TTdbNumberColumnDef(const TTdbNumberColumnDef& Source) = default;

  std::unique_ptr<TTdbColumnDef> Clone() const override;

  int16_t Precision() const;
  int16_t Scale() const;
  // The type becomes the Float of that scale, nullability and level.
  void SetScale(int16_t Value);
};

// Time.
class TTdbTimeColumnDef : public TTdbColumnDef {
 public:
  // Size 2 for precisions 1 and 2, 4 for 3 and 4 (another precision counts
  // as 2), one more with an indicator.
  TTdbTimeColumnDef(std::u16string Name, const TTdbDataType* DataType, uint32_t Options);
  TTdbTimeColumnDef(const TTdbTimeColumnDef& Source) = default;

  std::unique_ptr<TTdbColumnDef> Clone() const override;

  int16_t Precision() const;

 protected:
  int16_t CalcSlotSize() const override;
};

// Enumerations.
class TTdbEnumColumnDef : public TTdbColumnDef {
 public:
  using TTdbColumnDef::TTdbColumnDef;
  // The enumeration of Level whose value names are EnumNames separated by
  // ","; nullable with option 0x20.
  TTdbEnumColumnDef(std::u16string Name, std::u16string_view EnumNames, uint32_t Options,
                    int16_t Level);
  TTdbEnumColumnDef(const TTdbEnumColumnDef& Source) = default;

  std::unique_ptr<TTdbColumnDef> Clone() const override;

  // The value names in order, joined by Separator.
  std::u16string CalcEnumValueList(char16_t Separator) const;
  // A text of one character with code 1..15 stands for that value itself;
  // any other text is looked up by name (EConvertError when unknown).
  int16_t GetEnumValue(std::u16string_view EnumText) const;
};

// Record ids.
class TTdbRecordIdColumnDef : public TTdbColumnDef {
 public:
  // Empty index key text, start value 0.
  using TTdbColumnDef::TTdbColumnDef;
  // Start value 1.
  TTdbRecordIdColumnDef(std::u16string Name, const TTdbDataType* DataType, uint32_t Options,
                        std::u16string IndexSpec);
  TTdbRecordIdColumnDef(const TTdbRecordIdColumnDef& Source) = default;

  std::unique_ptr<TTdbColumnDef> Clone() const override;

  // Key text of the index that orders the record ids.
  const std::u16string& IndexSpec() const { return FIndexSpec; }
  void SetIndexSpec(std::u16string Value) { FIndexSpec = std::move(Value); }
  int32_t StartValue() const { return FStartValue; }
  void SetStartValue(int32_t Value) { FStartValue = Value; }
  // Option 0x40.
  bool UniqueIdInfo() const { return (FOptions & kTdbColOptUniqueId) != 0; }
  void SetUniqueIdInfo(bool Value);

 private:
  std::u16string FIndexSpec;
  int32_t FStartValue = 0;
};

// Link and Relation columns.
class TTdbAdlColumnDef : public TTdbColumnDef {
 public:
  using TTdbColumnDef::TTdbColumnDef;
  TTdbAdlColumnDef(std::u16string Name, const TTdbDataType* DataType, uint32_t Options,
                   std::u16string LinkedTable);
  TTdbAdlColumnDef(const TTdbAdlColumnDef& Source) = default;

  std::unique_ptr<TTdbColumnDef> Clone() const override;

  // "@" names the table itself.
  const std::u16string& LinkedTable() const { return FLinkedTable; }
  void SetLinkedTable(std::u16string Value) { FLinkedTable = std::move(Value); }
  int32_t StartValue() const { return 1; }

  // Filled when the link is resolved: the linked relation, the relation a
  // relation table links to, the index serving the link (-1 none) and the
  // column it links by.
  TTdbRltnIdx LinkedRltnIdx() const { return FLinkedRltnIdx; }
  void SetLinkedRltnIdx(TTdbRltnIdx Value) { FLinkedRltnIdx = Value; }
  TTdbRltnIdx RelatedRltnIdx() const { return FRelatedRltnIdx; }
  void SetRelatedRltnIdx(TTdbRltnIdx Value) { FRelatedRltnIdx = Value; }
  TTdbIndexNo LinkIndexNo() const { return FLinkIndexNo; }
  void SetLinkIndexNo(TTdbIndexNo Value) { FLinkIndexNo = Value; }
  int16_t LinkColumnNo() const { return FLinkColumnNo; }
  void SetLinkColumnNo(int16_t Value) { FLinkColumnNo = Value; }

 private:
  std::u16string FLinkedTable;
  TTdbRltnIdx FLinkedRltnIdx = 0;
  TTdbRltnIdx FRelatedRltnIdx = 0;
  TTdbIndexNo FLinkIndexNo = -1;
  int16_t FLinkColumnNo = 0;
};

// The columns of a table in column order; owns its definitions. Positions:
// the first column at 0, every further one directly behind the previous.
// A new value of one count of the process, larger than every value given
// before: the stamps of changing definitions (a table's columns, a
// relation's indexes). A stamp never comes back, not even for a list or
// relation made anew in the place of another.
uint64_t TdbNewDefinitionStamp();
// The stamp given last: while it stays, no definition of the process took a
// new stamp, so every stamp read meanwhile still holds.
uint64_t TdbLastDefinitionStamp();

class TTdbColumnDefs {
 public:
  TTdbColumnDefs() = default;
  TTdbColumnDefs(const TTdbColumnDefs&) = delete;
  TTdbColumnDefs& operator=(const TTdbColumnDefs&) = delete;

  int32_t Count() const { return FColumns.Count(); }
  // EListError outside 0..Count-1.
  TTdbColumnDef* GetColumnDef(int32_t Index) const { return FColumns.GetItem(Index); }
  TTdbColumnDef* Items(int32_t Index) const { return GetColumnDef(Index); }
  TTdbColumnDef* operator[](int32_t Index) const { return GetColumnDef(Index); }
  // The last column's position plus its size; 0 without columns.
  int32_t RecordSize() const;

  // Appends ColumnDef behind the last column; its index. requires: not null.
  int32_t Add(std::unique_ptr<TTdbColumnDef> ColumnDef);
  // Appends the factory's definition; nullptr (nothing added) when the
  // factory has none for the type.
  TTdbColumnDef* Add(std::u16string Name, const TTdbDataType* DataType, uint16_t Options);
  // Destroys one definition; positions stay until ColumnDefChanged.
  void Delete(int32_t Index);
  // Destroys the old definition and recomputes positions from Index on.
  // requires: ColumnDef not null.
  void Replace(int32_t Index, std::unique_ptr<TTdbColumnDef> ColumnDef);
  void Clear() {
    FColumns.Clear();
    FChanges = TdbNewDefinitionStamp();
  }
  // Recomputes every position.
  void ColumnDefChanged();
  // A new stamp (TdbNewDefinitionStamp) at every change made through this
  // list (a column added, deleted, replaced or changed); 0 before the
  // first: what was worked out from the columns holds while it stays.
  uint64_t Changes() const { return FChanges; }

  // Index of the first column whose name equals Name by dwCompareText; -1.
  int32_t Find(std::u16string_view Name) const;
  // The first column of that type; nullptr when none.
  TTdbColumnDef* FindFirst(int16_t ColumnType) const;

  auto begin() const { return FColumns.begin(); }
  auto end() const { return FColumns.end(); }

 private:
  void RecalcPositions(int32_t From);

  TdwObjectList<TTdbColumnDef> FColumns{true};
  uint64_t FChanges = 0;
};

// ---------------------------------------------------------------------------
// User types of level-6 tables.

class TTdbTypeDef : public TTdbNamedDef {
 public:
  TTdbTypeDef(std::u16string Name, int16_t TypeCode, int16_t SuperTypeCode)
      : TTdbNamedDef(std::move(Name)), FTypeCode(TypeCode), FSuperTypeCode(SuperTypeCode) {}
  std::unique_ptr<TTdbNamedDef> Clone() const override;

  int16_t TypeCode() const { return FTypeCode; }
  int16_t SuperTypeCode() const { return FSuperTypeCode; }

 private:
  int16_t FTypeCode;
  int16_t FSuperTypeCode;
};

// ---------------------------------------------------------------------------
// Index definitions.

// One level of a key.
struct TTdbSortLevel {
  uint8_t Type = 0;      // column type code of the level
  int16_t ColumnNo = 0;  // from 1; 0 for the level of a calculated key
  int16_t Size = 0;      // bytes of the level in the key
  bool Descending = false;
  friend bool operator==(const TTdbSortLevel&, const TTdbSortLevel&) = default;
};

inline constexpr int32_t kTdbMaxSortLevels = 256;
inline constexpr int32_t kTdbSortVectorSize = 50;
// Levels and expression bytes the 50-byte form holds.
inline constexpr int32_t kTdbSortVectorLevels = 10;
inline constexpr int32_t kTdbSortVectorTextMax = 44;

// Makes the calculation of a calculated index from its stored text at a
// table level (the services' CreateCalculation).
using TTdbCreateIndexCalculationProc =
    std::function<std::unique_ptr<TTdbCalculation>(std::u16string_view Source, int16_t Level)>;

class TTdbSortDef : public TTdbNamedDef {
 public:
  // No levels, no calculation, Size 4.
  explicit TTdbSortDef(std::u16string Name);
  // Keeps the key text and the flags; the table that parses the
  // text fills the levels or the calculation.
  TTdbSortDef(std::u16string Name, std::u16string Source, bool Unique, bool Calculated);
  // A calculated index without levels; takes the calculation over.
  TTdbSortDef(std::u16string Name, std::unique_ptr<TTdbCalculation> Calculation, bool Unique);
  // Name, source, flags, levels and size; the calculation is cloned.
  TTdbSortDef(const TTdbSortDef& Source);

  std::unique_ptr<TTdbNamedDef> Clone() const override;
  // Not calculated, no levels, no calculation.
  void Clear();

  bool IsUnique() const { return FIsUnique; }
  void SetIsUnique(bool Value) { FIsUnique = Value; }
  bool IsVarSize() const { return FIsVarSize; }
  void SetIsVarSize(bool Value) {
    FIsVarSize = Value;
    Changed();
  }
  bool IsCalculated() const { return FIsCalculated; }
  void SetIsCalculated(bool Value) {
    FIsCalculated = Value;
    Changed();
  }
  // A new stamp (TdbNewDefinitionStamp) whenever the order of the keys may
  // have changed: the definition made, its flags or levels set, or a level
  // handed out for writing. How its keys compare, once worked out, holds
  // while it stays; a definition made anew in another's place has another.
  uint64_t Changes() const { return FChanges; }

  int32_t LevelCount() const { return static_cast<int32_t>(FItems.size()); }
  // New levels are zero. ETdbEngine 61 outside 0..256.
  void SetLevelCount(int32_t Value);
  // Level Index (from 0); EListError outside 0..LevelCount-1.
  TTdbSortLevel& Items(int32_t Index) {
    if (Index < 0 || Index >= LevelCount()) dwListIndexError(Index);
    Changed();
    return FItems[static_cast<size_t>(Index)];
  }
  const TTdbSortLevel& Items(int32_t Index) const {
    if (Index < 0 || Index >= LevelCount()) dwListIndexError(Index);
    return FItems[static_cast<size_t>(Index)];
  }
  // Appends a level; ETdbEngine 61 when there are 256 already.
  void AddLevel(const TTdbSortLevel& Level);

  TTdbCalculation* Calculation() const { return FCalculation.get(); }
  // Takes Value over; the previous calculation is destroyed.
  void SetCalculation(std::unique_ptr<TTdbCalculation> Value) { FCalculation = std::move(Value); }

  // Bytes of one stored key, its 4-byte record number included.
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  // The calculation's source when there is a calculation, else the text the
  // definition was made from.
  const std::u16string& Source() const;
  void SetSource(std::u16string Value) { FSource = std::move(Value); }

  // The key text (top of this file) with the names of ColumnDefs.
  // Readable: plain names and numbers; FieldNumbers: column numbers instead
  // of names; WithSize 2: every level's size, 1: sizes that differ from the
  // column's slot, 0: none; Reverse: the order read backwards.
  std::u16string CalcSpecification(const TTdbColumnDefs& ColumnDefs, bool Readable,
                                   bool FieldNumbers, int16_t WithSize, bool Reverse) const;

  // Whether an index of this definition serves the order IndexDef: the same
  // calculation, or IndexDef's levels are leading levels of this one on the
  // same columns in the same directions, or (AllowReverse) all in the
  // opposite directions, which sets Reverse. Sizes do not matter.
  bool Covers(const TTdbSortDef& IndexDef, bool AllowReverse, bool& Reverse) const;
  // The same flags and level count, and the same source (calculated) or
  // levels equal in type, column, size and direction. Reverse := false.
  bool Equals(const TTdbSortDef& IndexDef, bool AllowReverse, bool& Reverse) const;

  // Writes the 50-byte form. ETdbEngine 61 for more than ten levels.
  void GetVectorData(std::span<uint8_t, kTdbSortVectorSize> VectorData) const;
  // Replaces the definition by the 50-byte form; Size stays. A calculated
  // form gets its calculation from CreateIndexCalculation (text, Level),
  // whose failures pass on. A buffer shorter than 50 bytes or an expression
  // length beyond the form raises Damage (by default ETdbEngine 134).
  void SetVectorData(std::span<const uint8_t> VectorData,
                     const TTdbCreateIndexCalculationProc& CreateIndexCalculation, int16_t Level);
  void SetVectorData(std::span<const uint8_t> VectorData,
                     const TTdbCreateIndexCalculationProc& CreateIndexCalculation, int16_t Level,
                     const TdwDamage& Damage);

 private:
  void Changed() { FChanges = TdbNewDefinitionStamp(); }

  uint64_t FChanges = TdbNewDefinitionStamp();
  std::u16string FSource;
  bool FIsUnique = false;
  bool FIsVarSize = false;
  bool FIsCalculated = false;
  std::vector<TTdbSortLevel> FItems;
  std::unique_ptr<TTdbCalculation> FCalculation;
  int32_t FSize = 4;
};

// A key on columns has a level on ColumnNo; false for a calculated key.
bool TdbSortDefUsesColumn(const TTdbSortDef& SortDef, int32_t ColumnNo);
// Equals without the reverse flag.
bool TdbSameSortDefs(const TTdbSortDef& A, const TTdbSortDef& B);
// Bytes of a stored key: 4 for the record number plus the key bytes, which
// are for a calculated key its level's size at level 6 and 256 below, for a
// key on columns the sum of the level sizes.
int32_t TdbSortKeySize(const TTdbSortDef& SortDef, int16_t TableLevel);
// Bytes of level LevelNo (from 0) of a stored key that take part in
// comparisons: the level's size, except for String and WideString levels
// of a variable-size definition, which take their stored length (count
// bytes, characters and the indicator; a null at level 6 takes 1). Key
// holds the level's bytes up to the end of the key. A stored length beyond
// the level or beyond Key raises Damage (by default ETdbEngine 95).
int32_t TdbKeyLevelSize(std::span<const uint8_t> Key, const TTdbSortDef& SortDef, int32_t LevelNo,
                        bool HasNullByte, int16_t TableLevel, int32_t ColumnSize);
int32_t TdbKeyLevelSize(std::span<const uint8_t> Key, const TTdbSortDef& SortDef, int32_t LevelNo,
                        bool HasNullByte, int16_t TableLevel, int32_t ColumnSize,
                        const TdwDamage& Damage);
// The same for Level, a level of a definition whose keys are of a variable
// size when VarSize; inline, as every comparison of keys asks it.
inline int32_t TdbKeyLevelSize(std::span<const uint8_t> Key, const TTdbSortLevel& Level,
                               bool VarSize, bool HasNullByte, int16_t TableLevel,
                               int32_t ColumnSize, const TdwDamage& Damage) {
  if (!VarSize || (Level.Type != kTdbColString && Level.Type != kTdbColWideString))
    return Level.Size;
  size_t start = 0;
  if (HasNullByte && TableLevel >= 6) {
    if (Key.empty()) Damage.Raise();
    if (Key[0] == 0) return 1;
    start = 1;
  }
  auto count16 = [&] {
    return static_cast<uint16_t>(
        TdwMemory::ReadInt16Checked(Key, static_cast<int64_t>(start), Damage));
  };
  int32_t bytes;
  if (Level.Type == kTdbColWideString) {
    bytes = (count16() + 1) * 2;
  } else if (ColumnSize < 257 || (ColumnSize == 257 && HasNullByte)) {
    bytes = TdwMemory::ReadUInt8Checked(Key, static_cast<int64_t>(start), Damage) + 1;
  } else {
    bytes = count16() + 2;
  }
  if (HasNullByte) ++bytes;
  if (bytes > Level.Size || static_cast<size_t>(bytes) > Key.size()) Damage.Raise();
  return bytes;
}
// Zeroes the key's bytes behind its 4-byte record number.
void TdbClearKey(std::span<uint8_t> Key);
// Copies Size bytes; ETdbEngine 43 when either buffer is shorter.
void TdbCopyKey(std::span<uint8_t> Dest, std::span<const uint8_t> Source, int32_t Size);

// ---------------------------------------------------------------------------
// Checks and candidate keys.

class TTdbCheckDef : public TTdbNamedDef {
 public:
  // Takes the condition over.
  TTdbCheckDef(std::u16string Name, std::unique_ptr<TTdbCondition> Condition)
      : TTdbNamedDef(std::move(Name)), FCondition(std::move(Condition)) {}
  // The condition is cloned.
  std::unique_ptr<TTdbNamedDef> Clone() const override;

  TTdbCondition* Condition() const { return FCondition.get(); }
  void SetCondition(std::unique_ptr<TTdbCondition> Value) { FCondition = std::move(Value); }

 private:
  std::unique_ptr<TTdbCondition> FCondition;
};

// The procedural interface's key record.
struct TTdbKeySpec {
  bool IsPrimaryKey = false;
  char16_t Name[41] = {};     // at most 40 characters, zero-terminated
  char16_t Fields[256] = {};  // the column names joined by ","; at most 255
};

class TTdbCandidateKeyDef : public TTdbNamedDef {
 public:
  // Columns is split at ","; white space around a name, a leading "$" and
  // then enclosing braces are dropped.
  TTdbCandidateKeyDef(std::u16string Name, std::u16string_view Columns, bool IsPrimary);
  // Names, flag and index definition (cloned).
  std::unique_ptr<TTdbNamedDef> Clone() const override;

  bool IsPrimaryKey() const { return FIsPrimary; }
  void SetIsPrimaryKey(bool Value) { FIsPrimary = Value; }
  const TStringList& ColumnNames() const { return FColumnNames; }
  // Appends a name as given.
  void AddColumnName(std::u16string ColumnName) { FColumnNames.Add(std::move(ColumnName)); }
  // EListError outside 0..count-1.
  const std::u16string& GetColumnName(int32_t Index) const { return FColumnNames[Index]; }
  // The names joined by ",", each without a leading "$".
  std::u16string ColumnNamesStr() const;
  // Each name as "${Name}" (without a leading "$" of its own), joined by ",".
  std::u16string ColumnNamesTdb() const;
  void GetKeySpec(TTdbKeySpec& KeySpec) const;

  // The index that enforces the key; set by the table.
  TTdbSortDef* IndexDef() const { return FIndexDef.get(); }
  void SetIndexDef(std::unique_ptr<TTdbSortDef> Value) { FIndexDef = std::move(Value); }

 private:
  bool FIsPrimary;
  TStringList FColumnNames;
  std::unique_ptr<TTdbSortDef> FIndexDef;
};

}  // namespace tdb
