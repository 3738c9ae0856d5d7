// Value types and values. Every column value the engine handles in memory is
// a TTdbDataValue; what its bytes mean is known only to its type, a shared
// TTdbDataType made by the class-level factories below.
//
// Value image. A value of a fixed-size type holds exactly the image of the
// column's slot in a record buffer of the type's level (TdbFieldCodec.h):
//   level 6        [indicator][value bytes]
//   levels 1 to 5  [value bytes][indicator]
//   Char           [character][indicator] at every level, as in records
// Types without an indicator show null by zero bytes (Date, DateTime,
// Enum, RecordId, Link). An inline value keeps the image in its 24-byte
// data part; a reference value (ColumnType with bit 15 set) points at the
// image in a record buffer, and reads and writes go to the record directly.
//
// String and binary values keep their bytes in a heap buffer that the value
// owns (TTdbStringType, TTdbBinaryType); DoneValue releases it. Every other
// value lives in its 32 bytes: reading, writing, comparing, converting and
// computing with values of the fixed-size types never allocates.
//
// Comparison answers with TTdbCompareResult (null involved, less, equal,
// greater); conversion follows each type's CanConvertTo / CanConvertFrom;
// operators yield the type GetResultDataType gives. Integer results that
// leave their type raise ETdbEngine 81, a division by zero 178.
//
// Types are immutable once made and are shared by every thread of the
// process; a value is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUtils.h"

namespace tdb {

class TStringList;
class TTdbFloatType;
class TTdbEnumType;
class TTdbDateTimeType;
class TTdbStringType;
class TTdbIntegerType;
class TTdbBinaryType;

// Raised by an operation that a type class does not implement.
class EAbstractError : public Exception {
 public:
  EAbstractError() : Exception(u"Abstract Error") {}
};

// ---------------------------------------------------------------------------
// Values.

inline constexpr uint16_t kTdbReferenceBit = 0x8000;

struct TTdbBinaryValue {
  void* Blob = nullptr;    // the bytes
  int32_t BlobLength = 0;  // bytes in use
  int32_t BlobSize = 0;    // capacity
};

// 32 bytes, cleared and copied whole. ColumnType 0 is empty (an inline Char
// value also carries 0); otherwise the code of the type that wrote it, with
// kTdbReferenceBit for a reference; a null-type value carries -1.
//
// The data part is a variant: a pointer at its start (DataPtr, YStr, XStr,
// Blob, ObjectRef) followed by two int32 (YSize, XSize or BlobLength, then
// BlobSize), or the inline slot image of a fixed-size type from Data[0].
struct TTdbDataValue {
  int16_t ColumnType = 0;
  alignas(8) uint8_t Data[24] = {};

  void* DataPtr() const { return LoadPtr(); }
  void SetDataPtr(void* P) { StorePtr(P); }
  char* YStr() const { return static_cast<char*>(LoadPtr()); }
  void SetYStr(char* P) { StorePtr(P); }
  int32_t YSize() const { return LoadInt(8); }
  void SetYSize(int32_t N) { StoreInt(8, N); }
  char16_t* XStr() const { return static_cast<char16_t*>(LoadPtr()); }
  void SetXStr(char16_t* P) { StorePtr(P); }
  int32_t XSize() const { return LoadInt(8); }
  void SetXSize(int32_t N) { StoreInt(8, N); }
  TTdbBinaryValue BinaryValue() const { return {LoadPtr(), LoadInt(8), LoadInt(12)}; }
  void SetBinaryValue(const TTdbBinaryValue& B) {
    StorePtr(B.Blob);
    StoreInt(8, B.BlobLength);
    StoreInt(12, B.BlobSize);
  }
  void* ObjectRef() const { return LoadPtr(); }
  void SetObjectRef(void* P) { StorePtr(P); }
  // A string reference: the bytes of room of the image it refers to.
  int32_t RefRoom() const { return LoadInt(12); }
  void SetRefRoom(int32_t N) { StoreInt(12, N); }

 private:
  void* LoadPtr() const {
    void* p;
    std::memcpy(&p, Data, sizeof p);
    return p;
  }
  void StorePtr(void* P) { std::memcpy(Data, &P, sizeof P); }
  int32_t LoadInt(int Offset) const {
    int32_t n;
    std::memcpy(&n, Data + Offset, sizeof n);
    return n;
  }
  void StoreInt(int Offset, int32_t N) { std::memcpy(Data + Offset, &N, sizeof N); }
};
static_assert(sizeof(TTdbDataValue) == 32);

struct TTdbEnumItem {
  std::u16string Name;
  int32_t Value = 0;
};
using TTdbEnumItems = std::vector<TTdbEnumItem>;

enum TTdbDataUnaryOperator : uint8_t {
  duoMinus,
  duoNot,
  duoInc,
  duoStringUpper,
  duoStringLower,
};

// The result of comparing two values. A distinct type, so that it is never
// taken for the -1 / 0 / 1 of string and GUID comparison.
enum class TTdbCompareResult : int32_t {
  crNull = 0,  // a null is involved
  crLess = 1,
  crEqual = 2,
  crGreater = 3,
};

// -1, 0 and 1 (or any negative, zero, positive) as less, equal, greater.
inline TTdbCompareResult TdbCompareResultOf(int32_t Sign) {
  return Sign < 0 ? TTdbCompareResult::crLess
                  : (Sign == 0 ? TTdbCompareResult::crEqual : TTdbCompareResult::crGreater);
}
// The result of the same comparison with the operands swapped.
inline TTdbCompareResult TdbSwapCompareResult(TTdbCompareResult R) {
  switch (R) {
    case TTdbCompareResult::crLess:
      return TTdbCompareResult::crGreater;
    case TTdbCompareResult::crGreater:
      return TTdbCompareResult::crLess;
    default:
      return R;
  }
}

enum TTdbDataBinaryOperator : uint8_t {
  dboPlus,
  dboMinus,
  dboMultiply,
  dboDivide,
  dboDiv,
  dboMod,
  dboAnd,
  dboOr,
};

// ---------------------------------------------------------------------------
// Null indicator rules of a column type at a table level.

// False for RecordId at every level and, at levels 1 to 3, for Char, String
// and WideString.
bool TdbTypeMayHaveNullByte(int16_t ColumnType, int16_t Level);
// TdbTypeMayHaveNullByte, and the type is none of Date, Memo, Enum, Link,
// Blob, Relation, DateTime, WideMemo.
bool TdbTypeHasNullByte(int16_t ColumnType, int16_t Level);

// Number of types in the shared type list (diagnostics).
int32_t TdbSharedTypeCount();

// ---------------------------------------------------------------------------
// Types.
//
// A type is identified by its column type code, table level (1..6) and
// nullability, plus the attributes of its class. Get it from a factory;
// never create or free one otherwise: the shared list owns every type until
// the process ends. Factories return nullptr for codes they do not serve and
// for levels outside 1..6, and leave the list unchanged then.

class TTdbDataType {
 public:
  TTdbDataType(int16_t ColumnType, bool Nullable, int16_t Level);
  TTdbDataType(const TTdbDataType&) = delete;
  TTdbDataType& operator=(const TTdbDataType&) = delete;
  virtual ~TTdbDataType() = default;

  int16_t ColumnType() const { return FColumnType; }
  bool Nullable() const { return FNullable; }
  int16_t Level() const { return FLevel; }
  int16_t DataSize() const { return GetDataSize(); }
  bool HasNullByte() const { return GetHasNullByte(); }
  std::u16string SqlName() const { return GetSqlName(); }
  std::u16string TplName() const { return GetTplName(); }
  // Bytes of a fixed-size type's slot image (SetSlotLayout).
  int32_t SlotSize() const { return FValueWidth + (FIndicatorOffset >= 0 ? 1 : 0); }

  // ---- Class operations.

  // Clears the whole value (empty).
  static void InitValue(TTdbDataValue& Value) { Value = TTdbDataValue{}; }
  static bool IsEmpty(const TTdbDataValue& Value) { return Value.ColumnType == 0; }
  // Bit 15 of ColumnType; a null-type value (-1) is no reference.
  static bool IsReference(const TTdbDataValue& Value) {
    return (static_cast<uint16_t>(Value.ColumnType) & kTdbReferenceBit) != 0 &&
           Value.ColumnType != kTdbColNull;
  }

  // The shared type of a code. String, Enum and WideString need their own
  // factories (nullptr here); Date, Time and DateTime get precision 4, Memo
  // and WideMemo the built-in collation, Float scale 2. The null type is
  // always nullable.
  static const TTdbDataType* GetDataType(int16_t ColumnType, bool Nullable, int16_t Level);
  // As above; a String or WideString gets the maximum length its slot of
  // Size bytes holds.
  static const TTdbDataType* GetDataType(int16_t ColumnType, bool Nullable, int32_t Size,
                                         int16_t Level);
  static const TTdbFloatType* GetFloatType(int16_t ColumnType, bool Nullable, int16_t Scale,
                                           int16_t Level);
  static const TTdbEnumType* GetEnumType(bool Nullable, bool Flags, const TTdbEnumItems& EnumItems,
                                         int16_t Level);
  // Items from a Separator-separated list of names, valued 1, 2, 3, ...
  static const TTdbEnumType* GetEnumType(bool Nullable, bool Flags, std::u16string_view EnumNames,
                                         char16_t Separator, char16_t Quote, int16_t Level);
  static const TTdbDateTimeType* GetDateTimeType(int16_t ColumnType, bool Nullable,
                                                 int16_t Precision, bool HasNullByte,
                                                 int16_t Level);
  // With an indicator for nullable Time types only.
  static const TTdbDateTimeType* GetDateTimeType(int16_t ColumnType, bool Nullable,
                                                 int16_t Precision, int16_t Level);
  // MaxLength 0 (and Memo, WideMemo) is unbounded. Raises ETdbEngine 189 for
  // a length outside 0..32764 (String) or 0..16382 (WideString) and 138
  // for an unknown collation. The collation name is matched exactly.
  static const TTdbStringType* GetStringType(int16_t ColumnType, bool Nullable, int32_t MaxLength,
                                             std::u16string_view CollationName, int16_t Level);
  // MaxLength rounded up first: to 10, to a multiple of 10 up to 100, of 100
  // up to 1000, of 1000 up to 10000; above that the type's limit.
  static const TTdbStringType* GetApproxStringType(int16_t ColumnType, bool Nullable,
                                                   int32_t MaxLength,
                                                   std::u16string_view CollationName,
                                                   int16_t Level);
  // Makes Blob types only; a fixed-size binary type is found, never made.
  static const TTdbBinaryType* GetBinaryType(int16_t ColumnType, bool Nullable, int32_t MaxSize,
                                             int16_t Level);
  static const TTdbDataType* GetNullType(int16_t Level);
  // Memo and WideMemo types give the unbounded String and WideString of the
  // same nullability, level and collation; any other type itself.
  static const TTdbDataType* GetVariableType(const TTdbDataType* DataType);
  // The type of a procedural-language variable of that column type;
  // nullptr for codes without one.
  static const TTdbDataType* GetVuzezIVDataType(int16_t ColumnType);

  // ---- Class operations on two types. A rule is asked of the first type
  // and, when it declines, of the second.

  // DataType1.CanCompareTo(DataType2) or DataType2.CanCompareTo(DataType1).
  static bool CanCompare(const TTdbDataType* DataType1, const TTdbDataType* DataType2);
  // Compares Value1 of DataType1 with Value2 of DataType2: crNull when either
  // is null. String types or Options into their own options for this
  // comparison. Raises "Cannot compare these types" when neither type can
  // compare to the other.
  static TTdbCompareResult Compare(const TTdbDataValue& Value1, const TTdbDataValue& Value2,
                                   const TTdbDataType* DataType1, const TTdbDataType* DataType2,
                                   TStrCmpOptions Options);
  // FromDataType.CanConvertTo(ToDataType) or ToDataType.CanConvertFrom(...).
  static bool CanConvert(const TTdbDataType* FromDataType, const TTdbDataType* ToDataType,
                         bool Explicitly);
  // Converts FromValue into ToValue by the source type's ConvertTo or the
  // target type's ConvertFrom; ETdbEngine 44 when neither applies. A
  // conversion that failed leaves ToValue as far as it got.
  static void Convert(const TTdbDataValue& FromValue, TTdbDataValue& ToValue,
                      const TTdbDataType* FromDataType, const TTdbDataType* ToDataType,
                      bool Explicitly);
  // Converts Value in place; a conversion that failed leaves it as it was.
  static void Convert(TTdbDataValue& Value, const TTdbDataType* FromDataType,
                      const TTdbDataType* ToDataType, bool Explicitly);
  // The type that holds values of both, nullable when either is; nullptr
  // when there is none. A null type on either side gives the other type.
  static const TTdbDataType* GetSuperType(const TTdbDataType* DataType1,
                                          const TTdbDataType* DataType2);

  // The type of Op's result on operands of the two types; nullptr when Op is
  // not defined for them.
  static const TTdbDataType* GetResultDataType(TTdbDataBinaryOperator Op,
                                               const TTdbDataType* DataType1,
                                               const TTdbDataType* DataType2);
  // Computes Op into ResultValue, written with ResultType's setters; pass the
  // type GetResultDataType gave. A null operand gives a null result. Raises
  // "Cannot perform this operation on these data types." when neither
  // operand type defines Op for the two, ETdbEngine 81 when an integer
  // result leaves its type and 178 for a division by zero.
  static void Calculate(TTdbDataBinaryOperator Op, const TTdbDataValue& DataValue1,
                        const TTdbDataValue& DataValue2, TTdbDataValue& ResultValue,
                        const TTdbDataType* DataType1, const TTdbDataType* DataType2,
                        const TTdbDataType* ResultType);

  // ---- Instance operations.

  // SetNull when the type is nullable, else GetDefault.
  void SetNullOrDefault(TTdbDataValue& Value) const;
  std::u16string GetWideString(const TTdbDataValue& Value) const;
  TGUID GetGuid(const TTdbDataValue& Value) const;
  // This type as a string type; nullptr for every other kind.
  virtual const TTdbStringType* AsStringType() const { return nullptr; }
  // This type as an integer type, without a virtual call: the interpreter
  // asks it of every operand; nullptr for every other kind.
  const TTdbIntegerType* AsIntegerType() const;
  // This type as a float type, without a virtual call; nullptr for every
  // other kind.
  const TTdbFloatType* AsFloatType() const;
  // Whether DoneValue does no more than clear the value (the types with a
  // fixed slot image), known without a virtual call: the interpreter
  // releases every value it pops.
  bool DoneOnlyClears() const { return FValueWidth >= 0; }

  // ---- Virtual operations. Unless a class overrides them, getters and
  // setters of a kind a type does not hold raise Exception ("Is not an
  // integer.", "Cannot assign integer.", ...), and the operations marked
  // abstract raise EAbstractError.

  // 0: the value's code without the reference bit is this type's code (the
  // null type compares all 16 bits).
  virtual bool IsValueOfType(const TTdbDataValue& Value) const;
  // 1-4: abstract.
  virtual int16_t GetDataSize() const;
  virtual bool GetHasNullByte() const;
  virtual std::u16string GetSqlName() const;
  virtual std::u16string GetTplName() const;
  // 6, 7: this type when it already has that nullability or level, else
  // the shared type with it and every other attribute kept (GetTypeWith).
  virtual const TTdbDataType* GetNullableType(bool Nullable) const;
  virtual const TTdbDataType* GetLevelType(int16_t Level) const;
  // 8-10: set the value to the type's default, maximum, minimum (abstract).
  virtual void GetDefault(TTdbDataValue& Value) const;
  virtual void GetMaximum(TTdbDataValue& Value) const;
  virtual void GetMinimum(TTdbDataValue& Value) const;
  // 11: bytes of the value's image (abstract).
  virtual int32_t GetSize(const TTdbDataValue& Value) const;
  // 12: a reference gives a reference to the same slot; an inline value is
  // copied (abstract).
  virtual void CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const;
  // 13: Value refers to the slot image at Ref (abstract).
  virtual void SetReference(TTdbDataValue& Value, void* Ref) const;
  // 14: Value refers to OtherValue's image; the two layouts must agree, or
  // this type has no indicator and refers to OtherValue's value bytes;
  // otherwise ETdbEngine 44 (abstract).
  virtual void SetReference(TTdbDataValue& Value, TTdbDataValue& OtherValue,
                            const TTdbDataType* OtherType) const;
  // 15: releases what the value owns and clears it.
  virtual void DoneValue(TTdbDataValue& Value) const;
  // 16: Value takes OtherValue of OtherType: an empty other empties Value, a
  // null one makes it null (abstract).
  virtual void Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                      const TTdbDataType* OtherType) const;
  // 17, 18 (abstract). SetNull on a type that is not nullable raises
  // ETdbEngine 47.
  virtual bool IsNull(const TTdbDataValue& Value) const;
  virtual void SetNull(TTdbDataValue& Value) const;
  // 19-30. Getters of a null value give 0.
  virtual void SetInteger(TTdbDataValue& Value, int64_t X) const;
  virtual int64_t GetInteger(const TTdbDataValue& Value) const;
  virtual void SetDouble(TTdbDataValue& Value, double X) const;
  virtual double GetDouble(const TTdbDataValue& Value) const;
  virtual void SetGuid(TTdbDataValue& Value, const TGUID& X) const;
  virtual void GetGuid(const TTdbDataValue& Value, TGUID& X) const;
  virtual void SetTime(TTdbDataValue& Value, int64_t Time100ns) const;
  virtual int64_t GetTime(const TTdbDataValue& Value) const;
  virtual void SetDate(TTdbDataValue& Value, int32_t Date) const;
  virtual int32_t GetDate(const TTdbDataValue& Value) const;
  virtual void SetTimeStamp(TTdbDataValue& Value, const TTdbTimeStamp& X) const;
  virtual TTdbTimeStamp GetTimeStamp(const TTdbDataValue& Value) const;
  // 31: operation 32 with the string's bytes.
  virtual void SetAnsiString(TTdbDataValue& Value, std::string_view Str) const;
  // 32-35. ANSI text is in the system ANSI code page.
  virtual void SetAnsiString(TTdbDataValue& Value, const char* Str, int32_t Len) const;
  virtual void SetAnsiStringRef(TTdbDataValue& Value, void* Ref) const;
  virtual std::string GetAnsiString(const TTdbDataValue& Value) const;
  virtual const char* GetPAnsiChar(const TTdbDataValue& Value) const;
  // 36: operation 37 with the string's units.
  virtual void SetWideString(TTdbDataValue& Value, std::u16string_view Str) const;
  // 37-42.
  virtual void SetWideString(TTdbDataValue& Value, const char16_t* Str, int32_t Len) const;
  virtual void GetWideString(const TTdbDataValue& Value, std::u16string& Str) const;
  virtual void SetObject(TTdbDataValue& Value, void* Object) const;
  virtual void* GetObject(const TTdbDataValue& Value) const;
  virtual void SetBytes(TTdbDataValue& Value, const void* Value1, const void* Value2, int32_t Size1,
                        int32_t Size2) const;
  virtual std::string GetBytes(const TTdbDataValue& Value) const;
  // 43: the same column type code.
  virtual bool CanCompareTo(const TTdbDataType* OtherType) const;
  // 44: crNull when either value is null (each tested by its own type),
  // else less, equal or greater. Raises "Cannot compare these types" when
  // this type cannot compare to OtherType.
  virtual TTdbCompareResult CompareTo(const TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                                      const TTdbDataType* OtherType, TStrCmpOptions Options) const;
  // 45, 46. The base rules: from the null type into a nullable type, from
  // and to this very type, and with Explicitly from and to the string
  // types.
  virtual bool CanConvertTo(const TTdbDataType* OtherType, bool Explicitly) const;
  virtual bool CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const;
  // 47, 48. A null source gives the target null (its default when it is not
  // nullable); a source of the same code goes through the target's Assign.
  // Otherwise the base ConvertTo writes the text into a string target and
  // the base ConvertFrom takes integers by SetInteger and strings by
  // ConvertFromString; anything else raises ETdbEngine 44.
  virtual void ConvertTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue,
                         const TTdbDataType* OtherType) const;
  virtual void ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                           const TTdbDataType* OtherType) const;
  // 49, 50: text forms. The base raises ETdbEngine 52 and 44. The empty text
  // is null for the number, enumeration, GUID and date-time types.
  virtual void ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const;
  virtual void ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const;
  // 51-53: nullptr in the base.
  virtual const TTdbDataType* GetSuperType(const TTdbDataType* OtherType) const;
  virtual const TTdbDataType* GetResultDataType(TTdbDataUnaryOperator Op) const;
  virtual const TTdbDataType* GetResultDataTypeWith(TTdbDataBinaryOperator Op,
                                                    const TTdbDataType* DataType1,
                                                    const TTdbDataType* DataType2) const;
  // 54, 55: raise "Cannot perform the operation on this data type." in the
  // base.
  virtual void CalculateWith(TTdbDataBinaryOperator Op, const TTdbDataValue& DataValue1,
                             const TTdbDataValue& DataValue2, TTdbDataValue& ResultValue,
                             const TTdbDataType* DataType1, const TTdbDataType* DataType2,
                             const TTdbDataType* ResultType) const;
  virtual void CalculateWith(TTdbDataUnaryOperator Op, TTdbDataValue& Value,
                             const TTdbDataValue& ArgumentValue,
                             const TTdbDataType* ArgumentType) const;

 protected:
  // Whether GetResultDataTypeWith gives a type, decided without looking the
  // type up (Calculate asks it on every call).
  virtual bool AnswersBinaryOp(TTdbDataBinaryOperator Op, const TTdbDataType* DataType1,
                               const TTdbDataType* DataType2) const;
  // The shared type with that nullability and level and every other
  // attribute of this type; nullptr when there is none. Types with
  // attributes beyond code, level and nullability find theirs.
  virtual const TTdbDataType* GetTypeWith(bool Nullable, int16_t Level) const;

  // Slot image of a fixed-size type: Width value bytes and, with an
  // indicator, one more, placed as the level's rule (or IndicatorLast)
  // says. Types with another image leave FValueWidth at -1. A type that
  // sets a layout keeps the base's DoneValue (DoneOnlyClears).
  void SetSlotLayout(int32_t Width, bool HasIndicator, bool IndicatorLast = false);

  // Start of the value's image: the data part, or the referenced slot.
  static uint8_t* Base(TTdbDataValue& Value) {
    return IsReference(Value) ? static_cast<uint8_t*>(Value.DataPtr()) : Value.Data;
  }
  static const uint8_t* Base(const TTdbDataValue& Value) {
    return IsReference(Value) ? static_cast<const uint8_t*>(Value.DataPtr()) : Value.Data;
  }
  uint8_t* ValueBytes(TTdbDataValue& Value) const { return Base(Value) + FValueOffset; }
  const uint8_t* ValueBytes(const TTdbDataValue& Value) const { return Base(Value) + FValueOffset; }
  // True when the value's indicator says null (false without one).
  bool IndicatorNull(const TTdbDataValue& Value) const {
    return FIndicatorOffset >= 0 && Base(Value)[FIndicatorOffset] == 0;
  }
  // Gives an empty value this type's code, then sets the indicator.
  void BeginWrite(TTdbDataValue& Value, bool Present) const {
    if (Value.ColumnType == 0) Value.ColumnType = FColumnType;
    if (FIndicatorOffset >= 0) Base(Value)[FIndicatorOffset] = Present ? 1 : 0;
  }
  // The fixed-size behaviours shared by several classes.
  void CopySlotTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const;
  void SetSlotReference(TTdbDataValue& Value, void* Ref) const;
  void SetSlotReference(TTdbDataValue& Value, TTdbDataValue& OtherValue,
                        const TTdbDataType* OtherType) const;

  // ETdbEngine 47 with Name.
  [[noreturn]] static void RaiseNotNullable(std::u16string_view Name);
  // Requires a nullable type.
  void CheckNullable() const;
  // Whether GetMinimum gives null: nullable above level 3.
  bool MinimumIsNull() const { return FLevel > 3 && FNullable; }
  // The start every Assign shares: an empty OtherValue empties Value and a
  // null one makes it null, and the answer is true; false when OtherValue
  // holds a value to take. An inline Char value carries code 0 like an empty
  // one: with CharIsValue, OtherType tells them apart.
  bool AssignEmptyOrNull(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                         const TTdbDataType* OtherType, bool CharIsValue = false) const {
    if (IsEmpty(OtherValue) && !(CharIsValue && OtherType->ColumnType() == kTdbColChar)) {
      DoneValue(Value);
      return true;
    }
    if (OtherType->IsNull(OtherValue)) {
      SetNull(Value);
      return true;
    }
    return false;
  }

  int32_t FValueWidth = -1;       // value bytes of the slot image
  int32_t FValueOffset = 0;       // first value byte in the image
  int32_t FIndicatorOffset = -1;  // the indicator in the image; -1 none
  bool FIsInteger = false;        // a TTdbIntegerType
  bool FIsFloat = false;          // a TTdbFloatType

 private:
  int16_t FLevel;
  int16_t FColumnType;
  bool FNullable;
};

class TTdbNullType : public TTdbDataType {
 public:
  explicit TTdbNullType(int16_t Level);

  bool IsValueOfType(const TTdbDataValue& Value) const override;
  int16_t GetDataSize() const override { return 0; }
  bool GetHasNullByte() const override { return false; }
  std::u16string GetSqlName() const override;
  std::u16string GetTplName() const override;
  void GetDefault(TTdbDataValue& Value) const override;
  void GetMaximum(TTdbDataValue& Value) const override;
  void GetMinimum(TTdbDataValue& Value) const override;
  int32_t GetSize(const TTdbDataValue& Value) const override;
  void CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const override;
  // Both raise "Null type cannot be a reference.".
  void SetReference(TTdbDataValue& Value, void* Ref) const override;
  void SetReference(TTdbDataValue& Value, TTdbDataValue& OtherValue,
                    const TTdbDataType* OtherType) const override;
  void Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
              const TTdbDataType* OtherType) const override;
  bool IsNull(const TTdbDataValue& Value) const override;
  void SetNull(TTdbDataValue& Value) const override;
  // Itself with another null type.
  const TTdbDataType* GetSuperType(const TTdbDataType* OtherType) const override;
  // Every operator yields the null type and a null value.
  const TTdbDataType* GetResultDataType(TTdbDataUnaryOperator Op) const override;
  const TTdbDataType* GetResultDataTypeWith(TTdbDataBinaryOperator Op,
                                            const TTdbDataType* DataType1,
                                            const TTdbDataType* DataType2) const override;
  void CalculateWith(TTdbDataBinaryOperator Op, const TTdbDataValue& DataValue1,
                     const TTdbDataValue& DataValue2, TTdbDataValue& ResultValue,
                     const TTdbDataType* DataType1, const TTdbDataType* DataType2,
                     const TTdbDataType* ResultType) const override;
  void CalculateWith(TTdbDataUnaryOperator Op, TTdbDataValue& Value,
                     const TTdbDataValue& ArgumentValue,
                     const TTdbDataType* ArgumentType) const override;

 protected:
  bool AnswersBinaryOp(TTdbDataBinaryOperator Op, const TTdbDataType* DataType1,
                       const TTdbDataType* DataType2) const override;
};

// Base of the types whose value is a fixed-size slot image (numbers, Enum,
// Guid, Date, Time, DateTime, Char): size, indicator, copies, references and
// null follow from the layout the constructor sets (SetSlotLayout).
class TTdbFixedSizeType : public TTdbDataType {
 public:
  using TTdbDataType::TTdbDataType;

  // The slot image: value bytes and the indicator, when there is one.
  int16_t GetDataSize() const override;
  bool GetHasNullByte() const override;
  // Every value byte 0: 0, 0.0, the empty GUID.
  void GetDefault(TTdbDataValue& Value) const override;
  // Null when MinimumIsNull, else GetDefault.
  void GetMinimum(TTdbDataValue& Value) const override;
  int32_t GetSize(const TTdbDataValue& Value) const override;
  // A reference copies as the reference, an inline value through Assign.
  void CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const override;
  void SetReference(TTdbDataValue& Value, void* Ref) const override;
  void SetReference(TTdbDataValue& Value, TTdbDataValue& OtherValue,
                    const TTdbDataType* OtherType) const override;
  // Nullable and the indicator is 0.
  bool IsNull(const TTdbDataValue& Value) const override;
  // Indicator 0 and the value bytes kept; without an indicator the value
  // bytes become 0. ETdbEngine 47 when not nullable.
  void SetNull(TTdbDataValue& Value) const override;
};

// Abstract base of the integer and float types. An integer or float type
// has an indicator when nullable and TdbTypeHasNullByte.
class TTdbNumericType : public TTdbFixedSizeType {
 public:
  using TTdbFixedSizeType::TTdbFixedSizeType;
  // With another numeric type: the one of the two into which the other
  // converts implicitly (the wider), this one when both do; else nullptr.
  const TTdbDataType* GetSuperType(const TTdbDataType* OtherType) const override;
};

// Int16, Byte, Boolean, RecordId, Link, LongInt, Int64 (and Blob block
// numbers).
class TTdbIntegerType final : public TTdbNumericType {
 public:
  TTdbIntegerType(int16_t ColumnType, bool Nullable, int16_t Level);

  int64_t Minimum() const { return FMinimum; }
  int64_t Maximum() const { return FMaximum; }

  // IsNull, GetInteger, SetInteger and CompareTo with another integer type
  // without a virtual call, for the paths that know their types are
  // integers (the interpreter's operands, a calculation of two integers).
  bool NullOf(const TTdbDataValue& Value) const { return SlotNull(Base(Value)); }
  [[gnu::always_inline]] int64_t IntegerOf(const TTdbDataValue& Value) const {
    return SlotInteger(Base(Value));
  }
  // NullOf and IntegerOf of the slot image starting at Slot (SlotSize()
  // bytes): a filter reads the column where it lies in the record.
  bool SlotNull(const uint8_t* Slot) const {
    if (!Nullable()) return false;
    if (FIndicatorOffset >= 0) return Slot[FIndicatorOffset] == 0;
    // RecordId and Link show null by 0.
    int32_t n;
    std::memcpy(&n, Slot + FValueOffset, sizeof n);
    return n == 0;
  }
  [[gnu::always_inline]] int64_t SlotInteger(const uint8_t* Slot) const {
    if (FIndicatorOffset >= 0 && Slot[FIndicatorOffset] == 0) return 0;
    const uint8_t* p = Slot + FValueOffset;
    switch (FValueWidth) {
      case 1:
        return FSigned ? int64_t{static_cast<int8_t>(p[0])} : int64_t{p[0]};
      case 2: {
        int16_t n;
        std::memcpy(&n, p, sizeof n);
        return n;
      }
      case 4: {
        int32_t n;
        std::memcpy(&n, p, sizeof n);
        return n;
      }
      default: {
        int64_t n;
        std::memcpy(&n, p, sizeof n);
        return n;
      }
    }
  }
  void StoreInteger(TTdbDataValue& Value, int64_t X) const {
    if (X < FMinimum || X > FMaximum) [[unlikely]]
      RaiseRange(X);
    BeginWrite(Value, true);
    uint8_t* p = ValueBytes(Value);
    switch (FValueWidth) {
      case 1:
        p[0] = static_cast<uint8_t>(X);
        break;
      case 2: {
        const auto n = static_cast<int16_t>(X);
        std::memcpy(p, &n, sizeof n);
        break;
      }
      case 4: {
        const auto n = static_cast<int32_t>(X);
        std::memcpy(p, &n, sizeof n);
        break;
      }
      default:
        std::memcpy(p, &X, sizeof X);
        break;
    }
  }
  TTdbCompareResult CompareInteger(const TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                                   const TTdbIntegerType* OtherType) const {
    if (NullOf(Value) || OtherType->NullOf(OtherValue)) return TTdbCompareResult::crNull;
    const int64_t a = IntegerOf(Value);
    const int64_t b = OtherType->IntegerOf(OtherValue);
    return a < b ? TTdbCompareResult::crLess
                 : (a == b ? TTdbCompareResult::crEqual : TTdbCompareResult::crGreater);
  }

  std::u16string GetSqlName() const override;
  std::u16string GetTplName() const override;
  void GetMaximum(TTdbDataValue& Value) const override;
  void GetMinimum(TTdbDataValue& Value) const override;
  // A reference copies as the reference, an inline value as its slot image
  // (not through Assign).
  void CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const override;
  void Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
              const TTdbDataType* OtherType) const override;
  // RecordId and Link show null by 0.
  bool IsNull(const TTdbDataValue& Value) const override { return NullOf(Value); }
  // Raises ETdbEngine 81 outside Minimum..Maximum.
  void SetInteger(TTdbDataValue& Value, int64_t X) const override { StoreInteger(Value, X); }
  // Sign-extended, except Byte and Boolean.
  int64_t GetInteger(const TTdbDataValue& Value) const override { return IntegerOf(Value); }
  double GetDouble(const TTdbDataValue& Value) const override;
  // Compares with any integer type. Converts from the null, integer and
  // float types (floats rounded half to even) and to them; a number outside
  // the target's range raises ETdbEngine 81, a Boolean target takes any
  // number other than 0 as 1. Text: decimal, Boolean "True" / "False".
  bool CanCompareTo(const TTdbDataType* OtherType) const override;
  TTdbCompareResult CompareTo(const TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                              const TTdbDataType* OtherType, TStrCmpOptions Options) const override;
  bool CanConvertTo(const TTdbDataType* OtherType, bool Explicitly) const override;
  bool CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const override;
  void ConvertTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue,
                 const TTdbDataType* OtherType) const override;
  void ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                   const TTdbDataType* OtherType) const override;
  void ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const override;
  void ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const override;
  // Unary minus (Byte gives Int16); binary operators with integer types by
  // the wider operand's rule. Overflow raises ETdbEngine 81, a division or
  // remainder by zero 178.
  const TTdbDataType* GetResultDataType(TTdbDataUnaryOperator Op) const override;
  const TTdbDataType* GetResultDataTypeWith(TTdbDataBinaryOperator Op,
                                            const TTdbDataType* DataType1,
                                            const TTdbDataType* DataType2) const override;
  void CalculateWith(TTdbDataBinaryOperator Op, const TTdbDataValue& DataValue1,
                     const TTdbDataValue& DataValue2, TTdbDataValue& ResultValue,
                     const TTdbDataType* DataType1, const TTdbDataType* DataType2,
                     const TTdbDataType* ResultType) const override;
  void CalculateWith(TTdbDataUnaryOperator Op, TTdbDataValue& Value,
                     const TTdbDataValue& ArgumentValue,
                     const TTdbDataType* ArgumentType) const override;

 protected:
  bool AnswersBinaryOp(TTdbDataBinaryOperator Op, const TTdbDataType* DataType1,
                       const TTdbDataType* DataType2) const override;

 private:
  // ETdbEngine 81 for X.
  [[noreturn]] void RaiseRange(int64_t X) const;

  int64_t FMinimum;
  int64_t FMaximum;
  bool FSigned;
};

inline const TTdbIntegerType* TTdbDataType::AsIntegerType() const {
  return FIsInteger ? static_cast<const TTdbIntegerType*>(this) : nullptr;
}

class TTdbFloatType : public TTdbNumericType {
 public:
  TTdbFloatType(int16_t ColumnType, bool Nullable, int16_t Scale, int16_t Level);

  int16_t Precision() const { return FPrecision; }  // always 15
  int16_t Scale() const { return FScale; }

  // IsNull, GetDouble and SetDouble without a virtual call, for the paths
  // that know the value is of this type (a column read into its own type).
  bool NullOf(const TTdbDataValue& Value) const { return Nullable() && IndicatorNull(Value); }
  double DoubleOf(const TTdbDataValue& Value) const {
    if (IndicatorNull(Value)) return 0.0;
    return TdwMemory::ReadDouble(ValueBytes(Value), 0);
  }
  void StoreDouble(TTdbDataValue& Value, double X) const {
    BeginWrite(Value, true);
    TdwMemory::WriteDouble(ValueBytes(Value), 0, X);
  }

  std::u16string GetSqlName() const override;
  std::u16string GetTplName() const override;
  void GetMaximum(TTdbDataValue& Value) const override;
  void GetMinimum(TTdbDataValue& Value) const override;
  void Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
              const TTdbDataType* OtherType) const override;
  // The integer as a double.
  void SetInteger(TTdbDataValue& Value, int64_t X) const override;
  void SetDouble(TTdbDataValue& Value, double X) const override;
  double GetDouble(const TTdbDataValue& Value) const override;
  // Compares with the null, integer and float types (equal to 15 digits).
  // Converts from every numeric type and to integers rounded half to even
  // (ETdbEngine 81 outside the target's range). Text: invariant form.
  bool CanCompareTo(const TTdbDataType* OtherType) const override;
  TTdbCompareResult CompareTo(const TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                              const TTdbDataType* OtherType, TStrCmpOptions Options) const override;
  bool CanConvertTo(const TTdbDataType* OtherType, bool Explicitly) const override;
  bool CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const override;
  void ConvertTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue,
                 const TTdbDataType* OtherType) const override;
  void ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                   const TTdbDataType* OtherType) const override;
  void ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const override;
  void ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const override;
  // Minus, plus, times and division with numeric operands; division by
  // zero raises ETdbEngine 178. Unary minus.
  const TTdbDataType* GetResultDataType(TTdbDataUnaryOperator Op) const override;
  const TTdbDataType* GetResultDataTypeWith(TTdbDataBinaryOperator Op,
                                            const TTdbDataType* DataType1,
                                            const TTdbDataType* DataType2) const override;
  void CalculateWith(TTdbDataBinaryOperator Op, const TTdbDataValue& DataValue1,
                     const TTdbDataValue& DataValue2, TTdbDataValue& ResultValue,
                     const TTdbDataType* DataType1, const TTdbDataType* DataType2,
                     const TTdbDataType* ResultType) const override;
  void CalculateWith(TTdbDataUnaryOperator Op, TTdbDataValue& Value,
                     const TTdbDataValue& ArgumentValue,
                     const TTdbDataType* ArgumentType) const override;

 protected:
  const TTdbDataType* GetTypeWith(bool Nullable, int16_t Level) const override;
  bool AnswersBinaryOp(TTdbDataBinaryOperator Op, const TTdbDataType* DataType1,
                       const TTdbDataType* DataType2) const override;

 private:
  int16_t FPrecision = 15;
  int16_t FScale;
};

inline const TTdbFloatType* TTdbDataType::AsFloatType() const {
  return FIsFloat ? static_cast<const TTdbFloatType*>(this) : nullptr;
}

// One byte holding a signed 8-bit item value; 0 is null whether the type is
// nullable or not.
class TTdbEnumType : public TTdbFixedSizeType {
 public:
  TTdbEnumType(std::u16string_view Name, bool Nullable, bool Flags, TTdbEnumItems Items,
               int16_t Level);
  using TTdbDataType::GetWideString;

  const std::u16string& Name() const { return FName; }
  bool Flags() const { return FFlags; }
  int32_t ItemCount() const { return static_cast<int32_t>(FEnumItems.size()); }
  const TTdbEnumItems& Items() const { return FEnumItems; }

  // Item Idx (from 0); EListError outside 0..ItemCount-1.
  const std::u16string& GetEnumName(int32_t Idx) const;
  int8_t GetEnumValue(int32_t Index) const;
  // The name of the first item with that value; empty when none.
  std::u16string FindEnumName(int32_t Value) const;
  // The value of the first item of that name (case-insensitive); raises
  // EConvertError when none.
  int32_t FindEnumValue(std::u16string_view Name) const;
  bool TryFindEnumValue(std::u16string_view Name, int32_t& Value) const;
  bool HasEnumName(std::u16string_view Name) const;
  // Same count and, item by item, equal value and name.
  bool HasItems(const TTdbEnumItems& Items) const;

  // Names replaces its items by the items of EnumNames.
  static void CalcEnumNames(std::u16string_view EnumNames, char16_t Separator, char16_t Quote,
                            TStringList& Names);
  // "Enum1" .. "Enum<EnumCount>", each in Quote unless Quote is 0, joined
  // with Separator.
  static std::u16string CalcDefaultEnumNames(int32_t EnumCount, char16_t Separator, char16_t Quote);

  std::u16string GetSqlName() const override;
  std::u16string GetTplName() const override;
  // 0 when 0 is an item value, else the first item's value.
  void GetDefault(TTdbDataValue& Value) const override;
  // The largest item value; with Flags all item values or-ed.
  void GetMaximum(TTdbDataValue& Value) const override;
  // Null for a nullable type above level 3, else the smallest item value.
  void GetMinimum(TTdbDataValue& Value) const override;
  void Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
              const TTdbDataType* OtherType) const override;
  bool IsNull(const TTdbDataValue& Value) const override;
  void SetNull(TTdbDataValue& Value) const override;
  // X must be an item value within -128..127, else ETdbEngine 81 "Enum
  // overflow".
  void SetInteger(TTdbDataValue& Value, int64_t X) const override;
  int64_t GetInteger(const TTdbDataValue& Value) const override;
  // The name of the stored item; empty when none.
  void GetWideString(const TTdbDataValue& Value, std::u16string& Str) const override;
  // This type when every one of its item names equals the other
  // enumeration's name at the same position; else nullptr.
  const TTdbDataType* GetSuperType(const TTdbDataType* OtherType) const override;
  // Compares item values with integer and enumeration values. Converts from
  // integers that are item values (else EConvertError), from enumerations
  // with the same items and from item names; to integers (the item value),
  // enumerations and text (the item name).
  bool CanCompareTo(const TTdbDataType* OtherType) const override;
  TTdbCompareResult CompareTo(const TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                              const TTdbDataType* OtherType, TStrCmpOptions Options) const override;
  bool CanConvertTo(const TTdbDataType* OtherType, bool Explicitly) const override;
  bool CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const override;
  void ConvertTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue,
                 const TTdbDataType* OtherType) const override;
  void ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                   const TTdbDataType* OtherType) const override;
  void ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const override;
  void ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const override;

 protected:
  const TTdbDataType* GetTypeWith(bool Nullable, int16_t Level) const override;

 private:
  // The stored byte for an item value.
  void WriteRaw(TTdbDataValue& Value, int32_t X) const;

  std::u16string FName;
  bool FFlags;
  TTdbEnumItems FEnumItems;
};

class TTdbGuidType : public TTdbFixedSizeType {
 public:
  TTdbGuidType(bool Nullable, int16_t Level);
  using TTdbDataType::GetGuid;

  std::u16string GetSqlName() const override;
  std::u16string GetTplName() const override;
  void GetMaximum(TTdbDataValue& Value) const override;
  void Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
              const TTdbDataType* OtherType) const override;
  void SetGuid(TTdbDataValue& Value, const TGUID& X) const override;
  void GetGuid(const TTdbDataValue& Value, TGUID& X) const override;
  // Unsigned order of the fields (dwCompareGuids).
  TTdbCompareResult CompareTo(const TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                              const TTdbDataType* OtherType, TStrCmpOptions Options) const override;
  bool CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const override;
  void ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                   const TTdbDataType* OtherType) const override;
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; malformed text raises
  // ETdbEngine 44.
  void ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const override;
  void ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const override;
  const TTdbDataType* GetSuperType(const TTdbDataType* OtherType) const override;
};

// Date (packed date), Time (minutes or milliseconds of the day by
// precision) and DateTime (packed date and milliseconds).
class TTdbDateTimeType : public TTdbFixedSizeType {
 public:
  TTdbDateTimeType(int16_t ColumnType, bool Nullable, int16_t Precision, bool HasNullByte,
                   int16_t Level);

  int16_t Precision() const { return FPrecision; }

  std::u16string GetSqlName() const override;
  std::u16string GetTplName() const override;
  void GetDefault(TTdbDataValue& Value) const override;
  void GetMaximum(TTdbDataValue& Value) const override;
  void GetMinimum(TTdbDataValue& Value) const override;
  void Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
              const TTdbDataType* OtherType) const override;
  // Nullable and: the indicator is 0, or (Date, DateTime) the value is zero.
  bool IsNull(const TTdbDataValue& Value) const override;
  // A Time type without indicator cannot hold null: ETdbEngine 47.
  void SetNull(TTdbDataValue& Value) const override;
  // Time of day, 0 .. one day less 100 ns; ETdbEngine 81 outside. A Time
  // slot keeps whole minutes or milliseconds; a DateTime takes date 0.
  void SetTime(TTdbDataValue& Value, int64_t Time100ns) const override;
  int64_t GetTime(const TTdbDataValue& Value) const override;
  void SetDate(TTdbDataValue& Value, int32_t Date) const override;
  int32_t GetDate(const TTdbDataValue& Value) const override;
  void SetTimeStamp(TTdbDataValue& Value, const TTdbTimeStamp& X) const override;
  TTdbTimeStamp GetTimeStamp(const TTdbDataValue& Value) const override;
  // Date and DateTime compare with each other (a Date type by dates only),
  // Time with Time. Conversions with numbers count days (Date, DateTime)
  // or minutes (Time). Text: "dd.mm.yyyy", "hh:nn:ss.zzz" cut to the
  // precision, both joined by "_".
  bool CanCompareTo(const TTdbDataType* OtherType) const override;
  TTdbCompareResult CompareTo(const TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                              const TTdbDataType* OtherType, TStrCmpOptions Options) const override;
  bool CanConvertTo(const TTdbDataType* OtherType, bool Explicitly) const override;
  bool CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const override;
  void ConvertTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue,
                 const TTdbDataType* OtherType) const override;
  void ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                   const TTdbDataType* OtherType) const override;
  void ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const override;
  void ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const override;
  const TTdbDataType* GetSuperType(const TTdbDataType* OtherType) const override;
  // As the first operand: plus and minus with numbers (days or minutes),
  // and the difference of two dates, time stamps or times.
  const TTdbDataType* GetResultDataTypeWith(TTdbDataBinaryOperator Op,
                                            const TTdbDataType* DataType1,
                                            const TTdbDataType* DataType2) const override;
  void CalculateWith(TTdbDataBinaryOperator Op, const TTdbDataValue& DataValue1,
                     const TTdbDataValue& DataValue2, TTdbDataValue& ResultValue,
                     const TTdbDataType* DataType1, const TTdbDataType* DataType2,
                     const TTdbDataType* ResultType) const override;

 protected:
  const TTdbDataType* GetTypeWith(bool Nullable, int16_t Level) const override;
  bool AnswersBinaryOp(TTdbDataBinaryOperator Op, const TTdbDataType* DataType1,
                       const TTdbDataType* DataType2) const override;

 private:
  bool CanHoldNull() const;
  void WriteTimeStamp(TTdbDataValue& Value, const TTdbTimeStamp& X, bool Present) const;

  int16_t FPrecision;
  bool FHasNullByte;
};

// One ANSI character; at level 1 the image holds it in code page 850 as the
// record does.
class TTdbCharType : public TTdbFixedSizeType {
 public:
  TTdbCharType(bool Nullable, int16_t Level);
  using TTdbDataType::SetAnsiString;

  std::u16string GetSqlName() const override;
  std::u16string GetTplName() const override;
  // Null when nullable, else character 0.
  void GetDefault(TTdbDataValue& Value) const override;
  void GetMaximum(TTdbDataValue& Value) const override;
  // A reference copies as the reference, an inline value as its slot image
  // (not through Assign).
  void CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const override;
  void Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
              const TTdbDataType* OtherType) const override;
  // The first character (character 0 for Len 0).
  void SetAnsiString(TTdbDataValue& Value, const char* Str, int32_t Len) const override;
  // The one-character string; empty when null.
  std::string GetAnsiString(const TTdbDataValue& Value) const override;
  // Compares the characters as unsigned bytes of the ANSI code page.
  TTdbCompareResult CompareTo(const TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                              const TTdbDataType* OtherType, TStrCmpOptions Options) const override;
  bool CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const override;
  // The character; from text of at most one character (else EConvertError
  // "String too long"), the empty text being null or the default.
  void ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const override;
  void ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const override;
  const TTdbDataType* GetSuperType(const TTdbDataType* OtherType) const override;
};

// Base of the string types. An inline string value owns a heap buffer (YStr
// or XStr, capacity YSize or XSize bytes) that holds exactly the image of
// the column's slot; a reference points at the image in a record buffer or
// in another value's buffer. Images:
//   not nullable                                 [prefix][characters]
//   nullable at level 6, or nullable unbounded    [indicator][prefix][characters]
//   nullable bounded at levels 1 to 5            [prefix][room for MaxLength][indicator]
// The prefix holds the length in characters (UTF-16 units for wide types)
// in SizeByteCount bytes, unsigned for 1 and 2 bytes; wide characters are
// little-endian at any alignment. A buffer only grows. A bounded image of
// up to 512 bytes, and one with the indicator after its room, is made whole
// at once; any other starts with room for 80 characters (or its text) and
// doubles as its text grows, a bounded one up to its whole image. Text
// longer than MaxLength (or than the room of a reference) is cut without
// error.
class TTdbStringType : public TTdbDataType {
 public:
  TTdbStringType(int16_t ColumnType, bool Nullable, int32_t MaxLength,
                 std::u16string_view CollationName, int16_t Level);
  using TTdbDataType::SetAnsiString;
  using TTdbDataType::SetWideString;

  // Characters (UTF-16 units for wide types); 2147483647 when unbounded.
  int32_t MaxLength() const { return FMaxLength; }
  bool IsUnbounded() const { return FMaxLength == kUnbounded; }
  bool IsWide() const { return FCharSize == 2; }
  const std::u16string& CollationName() const { return FCollationName; }
  uint32_t LocaleId() const { return FLocaleId; }
  TStrCmpOptions StrCmpOptions() const { return FStrCmpOptions; }
  // Width of the length prefix: 1, 2 or 4 bytes.
  int32_t SizeByteCount() const;

  // Whether TdbParseCollation accepts the name.
  static bool IsSupportedCollation(std::u16string_view CollationName);
  // The maximum length of a String (or, for WideString, wide) column whose
  // slot is Size bytes long; 0 when the slot holds no character.
  static int32_t CalcMaxLength(int16_t ColumnType, bool Nullable, int32_t Size, int16_t Level);

  const TTdbStringType* AsStringType() const override { return this; }
  // Indicator, prefix and room for MaxLength characters; capped at 32767
  // for unbounded types.
  int16_t GetDataSize() const override;
  bool GetHasNullByte() const override { return Nullable(); }
  std::u16string GetTplName() const override;
  // The empty string (not null).
  void GetDefault(TTdbDataValue& Value) const override;
  // The one-character string of character 0.
  void GetMaximum(TTdbDataValue& Value) const override;
  // Null for a nullable type above level 3, else the empty string.
  void GetMinimum(TTdbDataValue& Value) const override;
  // Indicator, prefix and the characters in use.
  int32_t GetSize(const TTdbDataValue& Value) const override;
  void CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const override;
  // Requires: Ref holds an image of this type with room for every text
  // written through the value (DataSize bytes for a bounded type).
  void SetReference(TTdbDataValue& Value, void* Ref) const override;
  // Refers to OtherValue's image (an inline one gets its buffer first). The
  // layouts must agree (character width, prefix and indicator, and for an
  // indicator after the room the same MaxLength); else ETdbEngine 44. Writes
  // through the reference stay within OtherValue's buffer. Requires:
  // OtherValue outlives the reference and its buffer does not grow meanwhile.
  void SetReference(TTdbDataValue& Value, TTdbDataValue& OtherValue,
                    const TTdbDataType* OtherType) const override;
  // Frees the buffer of an inline value, then clears it.
  void DoneValue(TTdbDataValue& Value) const override;
  // The text of another string type as it is; of any other type its Ansi
  // text (Ansi types) or wide text (wide types).
  void Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
              const TTdbDataType* OtherType) const override;
  // Ansi types keep the bytes and take UTF-16 through the system ANSI code
  // page, a byte per character ("?" for what it cannot hold); wide types
  // keep the units and take the bytes as system ANSI text.
  void SetAnsiString(TTdbDataValue& Value, const char* Str, int32_t Len) const override;
  void SetWideString(TTdbDataValue& Value, const char16_t* Str, int32_t Len) const override;
  // Nullable and the indicator is 0. A value without image is the empty
  // string.
  bool IsNull(const TTdbDataValue& Value) const override;
  // Keeps the characters, indicator 0; ETdbEngine 47 when not nullable.
  void SetNull(TTdbDataValue& Value) const override;
  // Strings convert into each other without a detour through text.
  void ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                   const TTdbDataType* OtherType) const override;
  // The text; the empty text is the empty string.
  void ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const override;
  void ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const override;
  // Upper and lower case by the type's locale give the type itself;
  // concatenation (plus) of two strings by the Ansi or wide rule.
  const TTdbDataType* GetResultDataType(TTdbDataUnaryOperator Op) const override;
  const TTdbDataType* GetResultDataTypeWith(TTdbDataBinaryOperator Op,
                                            const TTdbDataType* DataType1,
                                            const TTdbDataType* DataType2) const override;
  // Concatenation, cut to the result type's maximum length. A reference
  // result value is released first and becomes an inline value.
  void CalculateWith(TTdbDataBinaryOperator Op, const TTdbDataValue& DataValue1,
                     const TTdbDataValue& DataValue2, TTdbDataValue& ResultValue,
                     const TTdbDataType* DataType1, const TTdbDataType* DataType2,
                     const TTdbDataType* ResultType) const override;
  void CalculateWith(TTdbDataUnaryOperator Op, TTdbDataValue& Value,
                     const TTdbDataValue& ArgumentValue,
                     const TTdbDataType* ArgumentType) const override;

  // 56: writes the length prefix (cut to the room; an inline value without
  // buffer gets one).
  virtual void SetLength(TTdbDataValue& Value, int32_t Length) const;
  // 57: the length; 0 for a value without image.
  virtual int32_t GetLength(const TTdbDataValue& Value) const;
  // 58: the length in the prefix of the image at Ptr, cut to MaxLength.
  virtual int32_t GetLength(const void* Ptr) const;
  // 59: appends character 0 when the length is below MaxLength.
  virtual void GetMaximumFill(TTdbDataValue& Value) const;
  // 60: false when Value or Pattern is null; else the wildcard match of the
  // collation (MultiJoker any run, SingleJoker one character, Escape makes
  // the next pattern character literal; 0 switches it off).
  virtual bool Matches(const TTdbDataValue& Value, const TTdbDataValue& Pattern,
                       const TTdbDataType* OtherType, char16_t MultiJoker, char16_t SingleJoker,
                       char16_t Escape) const;

  static constexpr int32_t kUnbounded = 2147483647;
  static constexpr int32_t kMaxAnsiLength = 32764;
  static constexpr int32_t kMaxWideLength = 16382;

  // ---- For the string units: the image of a value.

  // The characters of the value and their count, cut to what the image
  // holds; nullptr (Len 0) for a value without image.
  const uint8_t* Chars(const TTdbDataValue& Value, int32_t& Len) const;
  // Makes room for Len characters (at most MaxLength, and for a reference
  // at most what it holds) and returns where they go; Len becomes the
  // characters that fit. Gives an empty value this type's code.
  uint8_t* BeginText(TTdbDataValue& Value, int32_t& Len) const;
  // Sets the length to Len and the indicator to 1.
  void EndText(TTdbDataValue& Value, int32_t Len) const;

 protected:
  const TTdbDataType* GetTypeWith(bool Nullable, int16_t Level) const override;
  bool AnswersBinaryOp(TTdbDataBinaryOperator Op, const TTdbDataType* DataType1,
                       const TTdbDataType* DataType2) const override;
  // Ansi characters written or UTF-16 units: Ansi values take wide text
  // through the system ANSI code page and wide values take Ansi text from
  // it.
  void StoreAnsi(TTdbDataValue& Value, const char* Str, int32_t Len) const;
  void StoreWide(TTdbDataValue& Value, const uint8_t* Units, int32_t Len) const;

 private:
  uint8_t* Image(const TTdbDataValue& Value) const;
  // Bytes of the image's buffer or referenced room; 0 without image.
  int32_t ImageRoom(const TTdbDataValue& Value) const;
  // Characters the image holds, at most MaxLength.
  int32_t CharRoom(const TTdbDataValue& Value) const;
  uint8_t* Indicator(const TTdbDataValue& Value) const;
  // EndText on the image Img of Room bytes.
  void EndImage(uint8_t* Img, int32_t Room, int32_t Len) const;
  int32_t ReadPrefix(const uint8_t* Img) const;
  // A buffer of at least Bytes for an inline value; a value of another
  // kind is released first.
  uint8_t* GrowBuffer(TTdbDataValue& Value, int64_t Bytes) const;
  // Bytes an inline image needs for Len characters.
  int64_t InlineBytes(int32_t Len) const;
  // Bytes of the image of a bounded type with its whole room.
  int64_t WholeBytes() const;

  int32_t FMaxLength;
  std::u16string FCollationName;
  uint32_t FLocaleId = 0;
  TStrCmpOptions FStrCmpOptions = 0;
  int32_t FCharSize;            // 1 or 2
  int32_t FPrefixSize;          // 1, 2 or 4
  int32_t FCharsOffset;         // first character in the image
  int32_t FLastIndicator = -1;  // indicator after the room; -1 none
};

// 8-bit text in the system ANSI code page (Windows-1250).
class TTdbAnsiStringType : public TTdbStringType {
 public:
  using TTdbDataType::GetWideString;
  using TTdbStringType::TTdbStringType;

  std::u16string GetSqlName() const override;
  std::string GetAnsiString(const TTdbDataValue& Value) const override;
  // The first character; the text is not terminated (GetLength tells).
  const char* GetPAnsiChar(const TTdbDataValue& Value) const override;
  void GetWideString(const TTdbDataValue& Value, std::u16string& Str) const override;
  // String and Memo.
  bool CanCompareTo(const TTdbDataType* OtherType) const override;
  TTdbCompareResult CompareTo(const TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                              const TTdbDataType* OtherType, TStrCmpOptions Options) const override;
  // The sign of Value's characters (not null) against the Ansi text Other
  // under the type's collation, as CompareTo orders them. A condition
  // holding its constant's text compares every row's value with it.
  int32_t CompareText(const TTdbDataValue& Value, std::string_view Other,
                      TStrCmpOptions Options) const;
  bool CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const override;
  // With an Ansi string type, the longer one.
  const TTdbDataType* GetSuperType(const TTdbDataType* OtherType) const override;
  // A pattern (or escape character) with a character outside the code
  // page is matched as wide text: narrowed, it would hold "?" instead.
  bool Matches(const TTdbDataValue& Value, const TTdbDataValue& Pattern,
               const TTdbDataType* OtherType, char16_t MultiJoker, char16_t SingleJoker,
               char16_t Escape) const override;
  // Whether Text reads into the system ANSI code page with no character
  // replaced by "?".
  static bool CanHold(std::u16string_view Text);
  // Whether Value of OtherType reads into an Ansi text with no character
  // replaced: true but for a wide text holding a character outside the code
  // page. Compared or matched, such a text stays wide, where that character
  // is a letter of its own and no "?".
  static bool HoldsTextOf(const TTdbDataValue& Value, const TTdbDataType* OtherType);
  // Str cut to MaxLength units, converted to the system ANSI code page with
  // decomposed accents composed first; the length is the bytes written.
  void SetAsWideString(TTdbDataValue& Value, std::u16string_view Str) const;
};

// UTF-16 text.
class TTdbWideStringType : public TTdbStringType {
 public:
  using TTdbStringType::TTdbStringType;
  // Level 1.
  TTdbWideStringType(int16_t ColumnType, bool Nullable, int32_t MaxLength,
                     std::u16string_view CollationName);
  using TTdbDataType::GetWideString;

  std::u16string GetSqlName() const override;
  // Through the system ANSI code page ("?" for what it cannot hold).
  std::string GetAnsiString(const TTdbDataValue& Value) const override;
  void GetWideString(const TTdbDataValue& Value, std::u16string& Str) const override;
  // Every string type; Ansi text is taken as UTF-16.
  bool CanCompareTo(const TTdbDataType* OtherType) const override;
  TTdbCompareResult CompareTo(const TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                              const TTdbDataType* OtherType, TStrCmpOptions Options) const override;
  bool CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const override;
  // With any string type, the longer one, as a wide string type.
  const TTdbDataType* GetSuperType(const TTdbDataType* OtherType) const override;
  bool Matches(const TTdbDataValue& Value, const TTdbDataValue& Pattern,
               const TTdbDataType* OtherType, char16_t MultiJoker, char16_t SingleJoker,
               char16_t Escape) const override;
  // The first code unit, little-endian and not aligned; not terminated.
  const uint8_t* GetCharPtr(const TTdbDataValue& Value) const;
};

// Blob and fixed-size binary. A value owns a heap buffer (Blob, BlobSize
// bytes) holding BlobLength bytes; there are no references. A value of
// length 0 is null, whether the type is nullable or not.
class TTdbBinaryType : public TTdbDataType {
 public:
  TTdbBinaryType(int16_t ColumnType, bool Nullable, int32_t MaxSize, int16_t Level);
  using TTdbDataType::SetAnsiString;

  int32_t MaxSize() const { return FMaxLength; }

  // Blob 4 (its block number); fixed-size binary 4 + MaxSize, and 1 more when
  // nullable, capped at 32767.
  int16_t GetDataSize() const override;
  bool GetHasNullByte() const override;
  std::u16string GetSqlName() const override;
  std::u16string GetTplName() const override;
  // Default, maximum, minimum and references do nothing.
  void GetDefault(TTdbDataValue& Value) const override;
  void GetMaximum(TTdbDataValue& Value) const override;
  void GetMinimum(TTdbDataValue& Value) const override;
  // The bytes in use.
  int32_t GetSize(const TTdbDataValue& Value) const override;
  void CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const override;
  void SetReference(TTdbDataValue& Value, void* Ref) const override;
  void SetReference(TTdbDataValue& Value, TTdbDataValue& OtherValue,
                    const TTdbDataType* OtherType) const override;
  void DoneValue(TTdbDataValue& Value) const override;
  // Takes the bytes of a binary value; any other kind leaves Value as it is.
  void Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
              const TTdbDataType* OtherType) const override;
  bool IsNull(const TTdbDataValue& Value) const override;
  // Length 0; ETdbEngine 47 when not nullable.
  void SetNull(TTdbDataValue& Value) const override;
  // The Len bytes at Str.
  void SetAnsiString(TTdbDataValue& Value, const char* Str, int32_t Len) const override;
  std::string GetAnsiString(const TTdbDataValue& Value) const override;
  // Size1 bytes at Value1, then Size2 bytes at Value2 (either may lie in
  // the value's own buffer); a fixed-size binary keeps at most MaxSize.
  void SetBytes(TTdbDataValue& Value, const void* Value1, const void* Value2, int32_t Size1,
                int32_t Size2) const override;
  std::string GetBytes(const TTdbDataValue& Value) const override;
  bool CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const override;
  void ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                   const TTdbDataType* OtherType) const override;
  // With a binary type, the one with the larger MaxSize.
  const TTdbDataType* GetSuperType(const TTdbDataType* OtherType) const override;

 protected:
  const TTdbDataType* GetTypeWith(bool Nullable, int16_t Level) const override;

 private:
  int32_t FMaxLength;
};

// A column that names a relation; its values hold nothing and every value
// operation does nothing.
class TTdbRelationType : public TTdbDataType {
 public:
  TTdbRelationType(bool Nullable, int16_t Level);
  using TTdbDataType::SetReference;

  int16_t GetDataSize() const override { return 0; }
  bool GetHasNullByte() const override { return false; }
  std::u16string GetSqlName() const override;
  std::u16string GetTplName() const override;
  void GetDefault(TTdbDataValue& Value) const override;
  void GetMaximum(TTdbDataValue& Value) const override;
  void GetMinimum(TTdbDataValue& Value) const override;
  int32_t GetSize(const TTdbDataValue& Value) const override;
  void CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const override;
  void SetReference(TTdbDataValue& Value, void* Ref) const override;
  void Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
              const TTdbDataType* OtherType) const override;
  bool IsNull(const TTdbDataValue& Value) const override;
  void SetNull(TTdbDataValue& Value) const override;
};

}  // namespace tdb
