/*
 * Creates, shares and describes the engine's column types, and moves values in and out of the
 * slots whose layout those types define. The static factories look a type up by its attributes in
 * one process-wide list and, with the exception of fixed-size binaries, build it on the first
 * request, so a type is a shared constant object that callers do not own. Constructors fix the
 * layout, and later reads and writes follow it. The base class supplies conversions that raise,
 * and a concrete class overrides those it supports. Assigning usually reads through the source
 * type's getter and stores with the target's own setter.
 */
#include "engine/core/TdbData.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "engine/core/TdbDataInternal.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStringList.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUtils.h"

namespace tdb {

namespace data_internal {

// The error text names the source first and the target second, for example "Blob->Integer".
void RaiseTypeMismatch(std::u16string_view From, std::u16string_view To) {
  std::u16string text(From);
  text += u"->";
  text += To;
  TdbRaise(kTdbeTypeMismatch, text);
}

// Throws a bare Exception with a message, whereas TdbRaise is given an engine error code. Code
// that reacts to error codes gets none from here.
void RaisePlain(std::u16string_view Message) {
  throw Exception(std::u16string(Message));
}

void RaiseCannotCalculate() {
  RaisePlain(u"Cannot perform the operation on this data type.");
}

// Type must not be null, as its name goes into the message. The limits are taken from
// TTdbIntegerType alone; for another type the text shows the full int64 range.
void RaiseOutOfRange(std::u16string_view ValueText, const TTdbDataType* Type) {
  int64_t min = std::numeric_limits<int64_t>::min();
  int64_t max = std::numeric_limits<int64_t>::max();
  if (const auto* integer = dynamic_cast<const TTdbIntegerType*>(Type)) {
    min = integer->Minimum();
    max = integer->Maximum();
  }
  TdbRaise(kTdbeValueExceedsRange,
           {ValueText, Type->GetSqlName(), dwIntToStr(min), dwIntToStr(max)});
}

// With Nullable = false the type comes back untouched, so this can add nullability but does not
// turn a nullable type into a NOT NULL one. A null Type is passed through.
const TTdbDataType* NullableForm(const TTdbDataType* Type, bool Nullable) {
  if (!Nullable || !Type) return Type;
  // A Time without an indicator byte has no bit pattern left for null, and its GetTypeWith would
  // carry the missing indicator over to the nullable form. So a Time that has the byte is
  // requested here, with the same precision and level.
  const auto* time = dynamic_cast<const TTdbDateTimeType*>(Type);
  if (time && time->ColumnType() == kTdbColTime && !time->HasNullByte())
    return TTdbDataType::GetDateTimeType(kTdbColTime, true, time->Precision(), true, Type->Level());
  // A type no factory makes (a fixed-size binary) has no nullable form.
  const TTdbDataType* nullable = Type->GetNullableType(true);
  return nullable ? nullable : Type;
}

}  // namespace data_internal

using namespace data_internal;

namespace {

// The levels that the factories accept; for a level outside 1..6 they return nullptr instead of
// raising.
bool ValidLevel(int16_t Level) {
  return Level >= 1 && Level <= 6;
}

// Data sizes are reported as int16_t, so 40000 becomes 32767 rather than a negative number.
int16_t SaturateSize(int64_t Size) {
  return static_cast<int16_t>(std::min<int64_t>(Size, std::numeric_limits<int16_t>::max()));
}

// ---------------------------------------------------------------------------
// The shared type list. Types are looked up far more often than made, so
// lookups share the lock; a type is made under the exclusive lock after a
// second look, so that two threads asking at once get one instance.

class TSharedTypeList {
 public:
  // MakeType runs while the lock is held exclusively, so it must not ask this list for a type: the
  // mutex is not recursive and the thread would wait for itself. If MakeType throws, nothing has
  // been added yet and the lock is released on the way out.
  template <typename T, typename Match, typename Make>
  const T* FindOrCreate(int16_t Code, const Match& IsMatch, const Make& MakeType) {
    // The reference can be taken before locking because the array has a fixed size; the vector
    // behind it is read and changed under the lock. The + 1 maps code -1 to bucket 0 and code 22
    // to bucket 23.
    std::vector<TTdbDataType*>& bucket = FByCode[Code + 1];
    {
      std::shared_lock read(FLock);
      if (const T* t = Find<T>(bucket, IsMatch)) return t;
    }
    std::unique_lock write(FLock);
    if (const T* t = Find<T>(bucket, IsMatch)) return t;
    std::unique_ptr<T> made = MakeType();
    // FTypes becomes the owner, while the bucket keeps a plain pointer to the same object. The
    // unique_ptr holds on until Add has returned, so the type is not leaked if Add throws.
    FTypes.Add(made.get());
    T* type = made.release();
    bucket.push_back(type);
    return type;
  }

  // The first matching type; nullptr when none (nothing is made).
  template <typename T, typename Match>
  const T* FindOnly(int16_t Code, const Match& IsMatch) {
    std::shared_lock read(FLock);
    return Find<T>(FByCode[Code + 1], IsMatch);
  }

  int32_t Count() {
    std::shared_lock read(FLock);
    return FTypes.Count();
  }

 private:
  template <typename T, typename Match>
  static const T* Find(const std::vector<TTdbDataType*>& Bucket, const Match& IsMatch) {
    for (TTdbDataType* t : Bucket) {
      // The cast is unchecked. It relies on a code being paired with the same class T in each call
      // that uses its bucket.
      const T* typed = static_cast<const T*>(t);
      if (IsMatch(*typed)) return typed;
    }
    return nullptr;
  }

  std::shared_mutex FLock;
  TdwObjectList<TTdbDataType> FTypes{true};
  // Per code -1..22, in order of creation; every entry of a bucket is of
  // the class that its factory makes.
  std::array<std::vector<TTdbDataType*>, 24> FByCode;
};

TSharedTypeList& SharedTypes() {
  // Never destroyed: sessions left open close at the process's end, after
  // the function-local statics (TSessionList).
  static TSharedTypeList* list = new TSharedTypeList;
  return *list;
}

// A type keyed by code, level and nullability only.
template <typename T, typename Make>
const TTdbDataType* SharedSimpleType(int16_t Code, bool Nullable, int16_t Level,
                                     const Make& MakeType) {
  // Enough for types without further attributes. A type with a scale, length, item list or
  // precision needs a match of its own, or the first one made would answer for the others.
  return SharedTypes().FindOrCreate<T>(
      Code, [&](const T& t) { return t.Level() == Level && t.Nullable() == Nullable; }, MakeType);
}

// Item lists as the factory tells them apart: names exactly, so that a type
// shows the names it was asked for.
bool SameItemsExactly(const TTdbEnumItems& A, const TTdbEnumItems& B) {
  // Order and letter case count too: the lists (A = 1, B = 2) and (a = 1, B = 2) lead to two
  // types, although HasItems treats them as equal.
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i].Value != B[i].Value || A[i].Name != B[i].Name) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Plain functions.

bool TdbTypeMayHaveNullByte(int16_t ColumnType, int16_t Level) {
  // A RecordId is refused at each level, while Char, String and WideString may have the byte from
  // level 4 on.
  if (ColumnType == kTdbColRecordId) return false;
  if (Level <= 3 &&
      (ColumnType == kTdbColChar || ColumnType == kTdbColString || ColumnType == kTdbColWideString))
    return false;
  return true;
}

bool TdbTypeHasNullByte(int16_t ColumnType, int16_t Level) {
  // The listed types answer no at each level. Among them Date, DateTime and Enum show null through
  // zero value bytes in the classes below. For the remaining codes the level decides.
  switch (ColumnType) {
    case kTdbColDate:
    case kTdbColMemo:
    case kTdbColEnum:
    case kTdbColLink:
    case kTdbColBlob:
    case kTdbColRelation:
    case kTdbColDateTime:
    case kTdbColWideMemo:
      return false;
    default:
      return TdbTypeMayHaveNullByte(ColumnType, Level);
  }
}

int32_t TdbSharedTypeCount() {
  // TSharedTypeList has no way to remove a type, so this number can only grow.
  return SharedTypes().Count();
}

// ---------------------------------------------------------------------------
// TTdbDataType: factories.

const TTdbDataType* TTdbDataType::GetDataType(int16_t ColumnType, bool Nullable, int16_t Level) {
  if (!ValidLevel(Level)) return nullptr;
  // Attributes that the caller cannot pass here get fixed values: precision 4 for dates and times,
  // scale 2 for Float, length 0 (unbounded) for memos. With precision 4 a Time takes 4 value
  // bytes, not 2.
  switch (ColumnType) {
    case kTdbColDate:
    case kTdbColTime:
    case kTdbColDateTime:
      return GetDateTimeType(ColumnType, Nullable, 4, Level);
    case kTdbColMemo:
    case kTdbColWideMemo:
      return GetStringType(ColumnType, Nullable, 0, u"", Level);
    case kTdbColBlob:
    case kTdbColFixedBinary:
      return GetBinaryType(ColumnType, Nullable, 0, Level);
    case kTdbColFloat:
      // Keyed by scale as well: a float type of another scale made earlier
      // must not answer for the default one.
      return GetFloatType(ColumnType, Nullable, 2, Level);
    case kTdbColChar:
      return SharedSimpleType<TTdbCharType>(ColumnType, Nullable, Level, [&] {
        return std::make_unique<TTdbCharType>(Nullable, Level);
      });
    case kTdbColRelation:
      return SharedSimpleType<TTdbRelationType>(ColumnType, Nullable, Level, [&] {
        return std::make_unique<TTdbRelationType>(Nullable, Level);
      });
    case kTdbColGuid:
      return SharedSimpleType<TTdbGuidType>(ColumnType, Nullable, Level, [&] {
        return std::make_unique<TTdbGuidType>(Nullable, Level);
      });
    case kTdbColNull:
      // The null type is nullable by definition, so the Nullable argument is ignored and one
      // instance per level is enough.
      return SharedSimpleType<TTdbNullType>(ColumnType, true, Level,
                                            [&] { return std::make_unique<TTdbNullType>(Level); });
    default:
      if (IsIntegerCode(ColumnType))
        return SharedSimpleType<TTdbIntegerType>(ColumnType, Nullable, Level, [&] {
          return std::make_unique<TTdbIntegerType>(ColumnType, Nullable, Level);
        });
      // String, Enum and WideString need their attributes; other codes
      // have no type.
      return nullptr;
  }
}

// Turns a stored size back into a character count, the reverse of GetDataSize. A nullable string
// spends one byte on the indicator; the length prefix takes 1 byte up to 255 characters and 2
// beyond. So a nullable size of 257 gives 257 - 2 = 255, and 259 gives 259 - 3 = 256. For codes
// other than String and WideString the size is ignored.
const TTdbDataType* TTdbDataType::GetDataType(int16_t ColumnType, bool Nullable, int32_t Size,
                                              int16_t Level) {
  if (ColumnType == kTdbColString) {
    int32_t maxLength;
    if (Nullable)
      maxLength = Size <= 257 ? Size - 2 : Size - 3;
    else
      maxLength = Size <= 256 ? Size - 1 : Size - 2;
    return GetStringType(ColumnType, Nullable, maxLength, u"", Level);
  }
  // A wide string has a 2-byte prefix and 2 bytes per character: a nullable size of 43 gives (43 -
  // 3) / 2 = 20.
  if (ColumnType == kTdbColWideString)
    return GetStringType(ColumnType, Nullable, ((Nullable ? Size - 3 : Size - 2)) / 2, u"", Level);
  return GetDataType(ColumnType, Nullable, Level);
}

// Scale is part of the key, yet it does not change the slot: types of different scale have the
// same 8 value bytes.
const TTdbFloatType* TTdbDataType::GetFloatType(int16_t ColumnType, bool Nullable, int16_t Scale,
                                                int16_t Level) {
  if (ColumnType != kTdbColFloat || !ValidLevel(Level)) return nullptr;
  return SharedTypes().FindOrCreate<TTdbFloatType>(
      ColumnType,
      [&](const TTdbFloatType& t) {
        return t.Level() == Level && t.Nullable() == Nullable && t.Scale() == Scale;
      },
      [&] { return std::make_unique<TTdbFloatType>(ColumnType, Nullable, Scale, Level); });
}

// An equal item list requested twice yields the same instance. Types made here have an empty name,
// so SetNull falls back on GetSqlName in its error.
const TTdbEnumType* TTdbDataType::GetEnumType(bool Nullable, bool Flags,
                                              const TTdbEnumItems& EnumItems, int16_t Level) {
  if (!ValidLevel(Level)) return nullptr;
  return SharedTypes().FindOrCreate<TTdbEnumType>(
      kTdbColEnum,
      [&](const TTdbEnumType& t) {
        return t.Level() == Level && t.Nullable() == Nullable && t.Flags() == Flags &&
               SameItemsExactly(t.Items(), EnumItems);
      },
      [&] { return std::make_unique<TTdbEnumType>(u"", Nullable, Flags, EnumItems, Level); });
}

const TTdbEnumType* TTdbDataType::GetEnumType(bool Nullable, bool Flags,
                                              std::u16string_view EnumNames, char16_t Separator,
                                              char16_t Quote, int16_t Level) {
  TStringList names;
  TTdbEnumType::CalcEnumNames(EnumNames, Separator, Quote, names);
  TTdbEnumItems items;
  items.reserve(names.Count());
  // Values count from 1, which leaves 0 free to mean null. With a comma as separator, "Red,Green"
  // becomes Red = 1 and Green = 2.
  for (int32_t i = 0; i < names.Count(); ++i)
    items.push_back({names[i], i + 1});
  return GetEnumType(Nullable, Flags, items, Level);
}

// HasNullByte is a key of its own and is not derived from Nullable, so a Time can be nullable and
// still lack an indicator. Precision tells Date and timestamp types apart too, although it changes
// the width of a Time alone.
const TTdbDateTimeType* TTdbDataType::GetDateTimeType(int16_t ColumnType, bool Nullable,
                                                      int16_t Precision, bool HasNullByte,
                                                      int16_t Level) {
  if (!IsDateTimeCode(ColumnType) || !ValidLevel(Level)) return nullptr;
  return SharedTypes().FindOrCreate<TTdbDateTimeType>(
      ColumnType,
      [&](const TTdbDateTimeType& t) {
        return t.Level() == Level && t.Nullable() == Nullable &&
               t.GetHasNullByte() == HasNullByte && t.Precision() == Precision;
      },
      [&] {
        return std::make_unique<TTdbDateTimeType>(ColumnType, Nullable, Precision, HasNullByte,
                                                  Level);
      });
}

// Chooses the indicator for the caller. A nullable Time gets one, because midnight is stored as an
// ordinary time and zero cannot stand for null. Date and timestamp go without, since zero value
// bytes are their null.
const TTdbDateTimeType* TTdbDataType::GetDateTimeType(int16_t ColumnType, bool Nullable,
                                                      int16_t Precision, int16_t Level) {
  return GetDateTimeType(ColumnType, Nullable, Precision, Nullable && ColumnType == kTdbColTime,
                         Level);
}

const TTdbStringType* TTdbDataType::GetStringType(int16_t ColumnType, bool Nullable,
                                                  int32_t MaxLength,
                                                  std::u16string_view CollationName,
                                                  int16_t Level) {
  if (!IsStringCode(ColumnType) || !ValidLevel(Level)) return nullptr;
  // Length 0 is the unbounded type: match it as such.
  const bool memo = IsMemoCode(ColumnType);
  const int32_t length = (memo || MaxLength == 0) ? TTdbStringType::kUnbounded : MaxLength;
  // For a memo the length is left out of the match, so requests with different lengths share one
  // type. The collation name must agree character for character.
  auto match = [&](const TTdbStringType& t) {
    return t.Level() == Level && t.Nullable() == Nullable && t.CollationName() == CollationName &&
           (memo || t.MaxLength() == length);
  };
  // The code decides the class, which keeps a bucket to one class as Find requires. A bad length
  // or an unknown collation is raised by the constructor, before the type has entered the list.
  if (IsWideCode(ColumnType))
    return SharedTypes().FindOrCreate<TTdbWideStringType>(ColumnType, match, [&] {
      return std::make_unique<TTdbWideStringType>(ColumnType, Nullable, MaxLength, CollationName,
                                                  Level);
    });
  return SharedTypes().FindOrCreate<TTdbAnsiStringType>(ColumnType, match, [&] {
    return std::make_unique<TTdbAnsiStringType>(ColumnType, Nullable, MaxLength, CollationName,
                                                Level);
  });
}

// Rounding up lets nearby lengths share a type: 57 becomes 60, 101 becomes 200 and 1500 becomes
// 2000. Lengths up to 10 give 10, zero included, so a request for 0 does not end in an unbounded
// type here. Above 10000 the maximum length for the code is used.
const TTdbStringType* TTdbDataType::GetApproxStringType(int16_t ColumnType, bool Nullable,
                                                        int32_t MaxLength,
                                                        std::u16string_view CollationName,
                                                        int16_t Level) {
  // The integer division drops the remainder: (57 + 9) / 10 * 10 = 60, and an exact multiple
  // stays, as (60 + 9) / 10 * 10 = 60.
  auto roundUp = [](int32_t n, int32_t step) { return (n + step - 1) / step * step; };
  int32_t length;
  if (MaxLength <= 10)
    length = 10;
  else if (MaxLength <= 100)
    length = roundUp(MaxLength, 10);
  else if (MaxLength <= 1000)
    length = roundUp(MaxLength, 100);
  else if (MaxLength <= 10000)
    length = roundUp(MaxLength, 1000);
  else
    length =
        IsWideCode(ColumnType) ? TTdbStringType::kMaxWideLength : TTdbStringType::kMaxAnsiLength;
  return GetStringType(ColumnType, Nullable, length, CollationName, Level);
}

const TTdbBinaryType* TTdbDataType::GetBinaryType(int16_t ColumnType, bool Nullable,
                                                  int32_t MaxSize, int16_t Level) {
  if ((ColumnType != kTdbColBlob && ColumnType != kTdbColFixedBinary) || !ValidLevel(Level))
    return nullptr;
  const bool blob = ColumnType == kTdbColBlob;
  auto match = [&](const TTdbBinaryType& t) {
    return t.Level() == Level && t.Nullable() == Nullable && (blob || t.MaxSize() == MaxSize);
  };
  // A fixed-size binary is looked up but not made, so nullptr is a normal answer that callers such
  // as NullableForm have to handle.
  if (!blob) return SharedTypes().FindOnly<TTdbBinaryType>(ColumnType, match);
  return SharedTypes().FindOrCreate<TTdbBinaryType>(ColumnType, match, [&] {
    return std::make_unique<TTdbBinaryType>(ColumnType, Nullable, MaxSize, Level);
  });
}

const TTdbDataType* TTdbDataType::GetNullType(int16_t Level) {
  return GetDataType(kTdbColNull, true, Level);
}

// Swaps a memo for the string type of the same width, unbounded, with nullability, collation and
// level kept. A null pointer or a type that is no memo comes back as it is.
const TTdbDataType* TTdbDataType::GetVariableType(const TTdbDataType* DataType) {
  if (!DataType || !IsMemoCode(DataType->ColumnType())) return DataType;
  const auto* memo = static_cast<const TTdbStringType*>(DataType);
  return GetStringType(memo->ColumnType() == kTdbColMemo ? kTdbColString : kTdbColWideString,
                       memo->Nullable(), 0, memo->CollationName(), memo->Level());
}

// Answers with level 6 types. Int16, Byte, LongInt and Int64 become a nullable Int64, both string
// codes take the wide maximum length, and an enum becomes a Byte that is not nullable. A code
// outside the list gives nullptr, which the caller must expect.
const TTdbDataType* TTdbDataType::GetVuzezIVDataType(int16_t ColumnType) {
  switch (ColumnType) {
    case kTdbColString:
    case kTdbColWideString:
      return GetStringType(ColumnType, true, TTdbStringType::kMaxWideLength, u"", 6);
    case kTdbColInt16:
    case kTdbColByte:
    case kTdbColLongInt:
    case kTdbColInt64:
      return GetDataType(kTdbColInt64, true, 6);
    case kTdbColFloat:
    case kTdbColBoolean:
    case kTdbColDate:
    case kTdbColBlob:
    case kTdbColTime:
    case kTdbColDateTime:
      return GetDataType(ColumnType, true, 6);
    case kTdbColEnum:
      return GetDataType(kTdbColByte, false, 6);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// TTdbDataType: instance operations and base behaviours.

TTdbDataType::TTdbDataType(int16_t ColumnType, bool Nullable, int16_t Level)
    : FLevel(Level), FColumnType(ColumnType), FNullable(Nullable) {}

// A NOT NULL type takes its default because SetNull would refuse it.
void TTdbDataType::SetNullOrDefault(TTdbDataValue& Value) const {
  if (FNullable)
    SetNull(Value);
  else
    GetDefault(Value);
}

std::u16string TTdbDataType::GetWideString(const TTdbDataValue& Value) const {
  std::u16string s;
  GetWideString(Value, s);
  return s;
}

TGUID TTdbDataType::GetGuid(const TTdbDataValue& Value) const {
  TGUID g;
  GetGuid(Value, g);
  return g;
}

// The mask drops the top bit of the code, so a value marked as a reference still counts as being
// of this type.
bool TTdbDataType::IsValueOfType(const TTdbDataValue& Value) const {
  return (Value.ColumnType & 0x7FFF) == FColumnType;
}

// This method and the others that raise EAbstractError act like pure virtuals checked at run time:
// a class without an override still compiles and fails on the first call.
int16_t TTdbDataType::GetDataSize() const {
  throw EAbstractError();
}
bool TTdbDataType::GetHasNullByte() const {
  throw EAbstractError();
}
std::u16string TTdbDataType::GetSqlName() const {
  throw EAbstractError();
}
std::u16string TTdbDataType::GetTplName() const {
  throw EAbstractError();
}

// Returns this without a lookup when nothing changes. Otherwise the virtual GetTypeWith finds the
// sibling type. A class with attributes of its own must override that one, because the base
// version asks with code, nullability and level alone and would lose a scale, an item list or a
// collation.
const TTdbDataType* TTdbDataType::GetNullableType(bool Nullable) const {
  if (Nullable == FNullable) return this;
  return GetTypeWith(Nullable, FLevel);
}

const TTdbDataType* TTdbDataType::GetLevelType(int16_t Level) const {
  if (Level == FLevel) return this;
  return GetTypeWith(FNullable, Level);
}

const TTdbDataType* TTdbDataType::GetTypeWith(bool Nullable, int16_t Level) const {
  return GetDataType(FColumnType, Nullable, Level);
}

void TTdbDataType::GetDefault(TTdbDataValue&) const {
  throw EAbstractError();
}
void TTdbDataType::GetMaximum(TTdbDataValue&) const {
  throw EAbstractError();
}
void TTdbDataType::GetMinimum(TTdbDataValue&) const {
  throw EAbstractError();
}
int32_t TTdbDataType::GetSize(const TTdbDataValue&) const {
  throw EAbstractError();
}
void TTdbDataType::CopyTo(const TTdbDataValue&, TTdbDataValue&) const {
  throw EAbstractError();
}
void TTdbDataType::SetReference(TTdbDataValue&, void*) const {
  throw EAbstractError();
}
void TTdbDataType::SetReference(TTdbDataValue&, TTdbDataValue&, const TTdbDataType*) const {
  throw EAbstractError();
}

// Ending a value is a plain InitValue here. A class whose values own memory has to release it in
// an override.
void TTdbDataType::DoneValue(TTdbDataValue& Value) const {
  InitValue(Value);
}

void TTdbDataType::Assign(TTdbDataValue&, const TTdbDataValue&, const TTdbDataType*) const {
  throw EAbstractError();
}
bool TTdbDataType::IsNull(const TTdbDataValue&) const {
  throw EAbstractError();
}
void TTdbDataType::SetNull(TTdbDataValue&) const {
  throw EAbstractError();
}

// From here on the typed setters and getters refuse by default. A class overrides those it can
// serve, so an unsupported conversion inside Assign ends in one of these errors rather than in a
// misread slot.
void TTdbDataType::SetInteger(TTdbDataValue&, int64_t) const {
  RaisePlain(u"Cannot assign integer.");
}
int64_t TTdbDataType::GetInteger(const TTdbDataValue&) const {
  RaisePlain(u"Is not an integer.");
}
void TTdbDataType::SetDouble(TTdbDataValue&, double) const {
  RaisePlain(u"Cannot assign double.");
}
double TTdbDataType::GetDouble(const TTdbDataValue&) const {
  RaiseTypeMismatch(GetTplName(), u"Double");
}
void TTdbDataType::SetGuid(TTdbDataValue&, const TGUID&) const {
  RaisePlain(u"Cannot assign GUID.");
}
void TTdbDataType::GetGuid(const TTdbDataValue&, TGUID&) const {
  RaisePlain(u"Is not a GUID.");
}
void TTdbDataType::SetTime(TTdbDataValue&, int64_t) const {
  RaisePlain(u"Cannot assign time.");
}
int64_t TTdbDataType::GetTime(const TTdbDataValue&) const {
  RaisePlain(u"Is not a time.");
}
void TTdbDataType::SetDate(TTdbDataValue&, int32_t) const {
  RaisePlain(u"Cannot assign date.");
}
int32_t TTdbDataType::GetDate(const TTdbDataValue&) const {
  RaisePlain(u"Is not a date.");
}
void TTdbDataType::SetTimeStamp(TTdbDataValue&, const TTdbTimeStamp&) const {
  RaisePlain(u"Cannot assign time stamp.");
}
TTdbTimeStamp TTdbDataType::GetTimeStamp(const TTdbDataValue&) const {
  RaiseTypeMismatch(GetSqlName(), u"DateTime");
}

// The length is cut to INT32_MAX before the cast, since a larger size would turn into a wrong or
// negative count. The wide overload does the same.
void TTdbDataType::SetAnsiString(TTdbDataValue& Value, std::string_view Str) const {
  SetAnsiString(Value, Str.data(), static_cast<int32_t>(std::min<size_t>(Str.size(), INT32_MAX)));
}
void TTdbDataType::SetAnsiString(TTdbDataValue&, const char*, int32_t) const {
  RaisePlain(u"Cannot assign ANSI string.");
}
void TTdbDataType::SetAnsiStringRef(TTdbDataValue&, void*) const {
  RaisePlain(u"Cannot assign ANSI string reference.");
}
std::string TTdbDataType::GetAnsiString(const TTdbDataValue&) const {
  RaisePlain(u"Is not an ANSI string.");
}
const char* TTdbDataType::GetPAnsiChar(const TTdbDataValue&) const {
  RaisePlain(u"Is not an ANSI string.");
}
void TTdbDataType::SetWideString(TTdbDataValue& Value, std::u16string_view Str) const {
  SetWideString(Value, Str.data(), static_cast<int32_t>(std::min<size_t>(Str.size(), INT32_MAX)));
}
void TTdbDataType::SetWideString(TTdbDataValue&, const char16_t*, int32_t) const {
  RaisePlain(u"Cannot assign Unicode string.");
}
void TTdbDataType::GetWideString(const TTdbDataValue&, std::u16string&) const {
  RaisePlain(u"Is not a wide string.");
}
void TTdbDataType::SetObject(TTdbDataValue&, void*) const {
  RaisePlain(u"Cannot assign object.");
}
void* TTdbDataType::GetObject(const TTdbDataValue&) const {
  RaisePlain(u"Is not a class.");
}
void TTdbDataType::SetBytes(TTdbDataValue&, const void*, const void*, int32_t, int32_t) const {
  RaisePlain(u"Cannot assign bytes.");
}
std::string TTdbDataType::GetBytes(const TTdbDataValue&) const {
  RaisePlain(u"Is not a binary.");
}

void TTdbDataType::ConvertToString(const TTdbDataValue&, std::u16string&) const {
  TdbRaise(kTdbeUnknownError, u"Cannot convert to string");
}
void TTdbDataType::ConvertFromString(TTdbDataValue&, std::u16string_view) const {
  RaiseTypeMismatch(u"String", GetTplName());
}

// ---- Helpers of the fixed-size types.

void TTdbDataType::SetSlotLayout(int32_t Width, bool HasIndicator, bool IndicatorLast) {
  // Offsets count from the start of the slot. For a 4-byte value with an indicator, the level puts
  // either the indicator at 0 and the value at 1..4, or the value at 0..3 and the indicator at 4.
  // IndicatorLast forces the second form whatever the level. An FIndicatorOffset of -1 means that
  // there is no indicator, and other methods test for that sign.
  FValueWidth = Width;
  if (!HasIndicator) {
    FValueOffset = 0;
    FIndicatorOffset = -1;
  } else if (!IndicatorLast && TdbNullByteFirst(FLevel)) {
    FValueOffset = 1;
    FIndicatorOffset = 0;
  } else {
    FValueOffset = 0;
    FIndicatorOffset = Width;
  }
}

void TTdbDataType::CopySlotTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const {
  // A reference is copied as a reference: afterwards both values point at the same storage, and a
  // change made through one is seen through the other.
  if (IsReference(Value)) {
    OtherValue.ColumnType = Value.ColumnType;
    OtherValue.SetDataPtr(Value.DataPtr());
    return;
  }
  // Value bytes and indicator are copied together, so a null travels along without a test. A
  // target that already has a column type keeps it; a fresh one, with 0, takes over the source's.
  std::memcpy(Base(OtherValue), Value.Data, SlotSize());
  if (OtherValue.ColumnType == 0) OtherValue.ColumnType = Value.ColumnType;
}

// The value holds a marked pointer and no copy, so Ref must stay valid for as long as the value is
// used. InitValue runs before the mark and the pointer are set, so that it cannot undo them.
void TTdbDataType::SetSlotReference(TTdbDataValue& Value, void* Ref) const {
  InitValue(Value);
  Value.ColumnType = static_cast<int16_t>(static_cast<uint16_t>(FColumnType) | kTdbReferenceBit);
  Value.SetDataPtr(Ref);
}

void TTdbDataType::SetSlotReference(TTdbDataValue& Value, TTdbDataValue& OtherValue,
                                    const TTdbDataType* OtherType) const {
  // A reference reads and writes with this type's layout: refuse one that
  // would put the indicator or the value bytes elsewhere than OtherType does
  // (and so possibly outside its slot).
  if (OtherType && FValueWidth >= 0 && OtherType->FValueWidth == FValueWidth) {
    // Equal widths leave two usable cases. With the same layout the whole slot is shared. A type
    // without an indicator may instead point straight at the value bytes, for example at base + 1
    // when the other type keeps its indicator at 0. A type with an indicator over a slot that
    // lacks one falls through to the error.
    uint8_t* base = Base(OtherValue);
    if (OtherType->FValueOffset == FValueOffset &&
        OtherType->FIndicatorOffset == FIndicatorOffset) {
      SetSlotReference(Value, base);
      return;
    }
    if (FIndicatorOffset < 0) {
      SetSlotReference(Value, base + OtherType->FValueOffset);
      return;
    }
  }
  RaiseTypeMismatch(OtherType ? OtherType->GetTplName() : std::u16string(), GetTplName());
}

void TTdbDataType::RaiseNotNullable(std::u16string_view Name) {
  TdbRaise(kTdbeNullNotAccepted, Name);
}

void TTdbDataType::CheckNullable() const {
  if (!FNullable) RaiseNotNullable(GetSqlName());
}

// ---------------------------------------------------------------------------
// TTdbFixedSizeType

int16_t TTdbFixedSizeType::GetDataSize() const {
  return static_cast<int16_t>(SlotSize());
}

bool TTdbFixedSizeType::GetHasNullByte() const {
  return FIndicatorOffset >= 0;
}

// Writes zero value bytes marked as present, so for a type with an indicator the default is a real
// zero and not null.
void TTdbFixedSizeType::GetDefault(TTdbDataValue& Value) const {
  BeginWrite(Value, true);
  std::memset(ValueBytes(Value), 0, FValueWidth);
}

void TTdbFixedSizeType::GetMinimum(TTdbDataValue& Value) const {
  if (MinimumIsNull())
    SetNull(Value);
  else
    GetDefault(Value);
}

int32_t TTdbFixedSizeType::GetSize(const TTdbDataValue&) const {
  return SlotSize();
}

// A reference is passed on as a pointer. A plain value goes through the virtual Assign, with this
// type as the source as well, so the class's usual write path applies.
void TTdbFixedSizeType::CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const {
  if (IsReference(Value))
    CopySlotTo(Value, OtherValue);
  else
    Assign(OtherValue, Value, this);
}

void TTdbFixedSizeType::SetReference(TTdbDataValue& Value, void* Ref) const {
  SetSlotReference(Value, Ref);
}

void TTdbFixedSizeType::SetReference(TTdbDataValue& Value, TTdbDataValue& OtherValue,
                                     const TTdbDataType* OtherType) const {
  SetSlotReference(Value, OtherValue, OtherType);
}

// Looks at the indicator alone. A class that stores null as zero value bytes needs a test of its
// own, as TTdbDateTimeType and TTdbEnumType have.
bool TTdbFixedSizeType::IsNull(const TTdbDataValue& Value) const {
  return Nullable() && IndicatorNull(Value);
}

void TTdbFixedSizeType::SetNull(TTdbDataValue& Value) const {
  CheckNullable();
  BeginWrite(Value, false);
  // Without an indicator there is no byte to record the absence in, so zeroed value bytes have to
  // stand for null.
  if (FIndicatorOffset < 0) std::memset(ValueBytes(Value), 0, FValueWidth);
}

// ---------------------------------------------------------------------------
// TTdbNullType

TTdbNullType::TTdbNullType(int16_t Level) : TTdbDataType(kTdbColNull, true, Level) {}

// Compares the whole code and keeps the reference mark in it, since a null value cannot be a
// reference.
bool TTdbNullType::IsValueOfType(const TTdbDataValue& Value) const {
  return Value.ColumnType == kTdbColNull;
}
std::u16string TTdbNullType::GetSqlName() const {
  return u"<null type>";
}
std::u16string TTdbNullType::GetTplName() const {
  return u"<null type>";
}
// Default and limits leave the value alone: a null consists of nothing but its column type, the
// one field that CopyTo, Assign and SetNull write.
void TTdbNullType::GetDefault(TTdbDataValue&) const {}
void TTdbNullType::GetMaximum(TTdbDataValue&) const {}
void TTdbNullType::GetMinimum(TTdbDataValue&) const {}
int32_t TTdbNullType::GetSize(const TTdbDataValue&) const {
  return 0;
}
void TTdbNullType::CopyTo(const TTdbDataValue&, TTdbDataValue& OtherValue) const {
  OtherValue.ColumnType = kTdbColNull;
}
void TTdbNullType::SetReference(TTdbDataValue&, void*) const {
  RaisePlain(u"Null type cannot be a reference.");
}
void TTdbNullType::SetReference(TTdbDataValue&, TTdbDataValue&, const TTdbDataType*) const {
  RaisePlain(u"Null type cannot be a reference.");
}
void TTdbNullType::Assign(TTdbDataValue& Value, const TTdbDataValue&, const TTdbDataType*) const {
  Value.ColumnType = kTdbColNull;
}
bool TTdbNullType::IsNull(const TTdbDataValue&) const {
  return true;
}
void TTdbNullType::SetNull(TTdbDataValue& Value) const {
  Value.ColumnType = kTdbColNull;
}

// ---------------------------------------------------------------------------
// TTdbIntegerType

TTdbIntegerType::TTdbIntegerType(int16_t ColumnType, bool Nullable, int16_t Level)
    : TTdbNumericType(ColumnType, Nullable, Level) {
  // Width and limits follow from the code. RecordId and Link occupy 4 signed bytes but start at 0,
  // so negative numbers lie outside their range, and Boolean is a byte limited to 0..1. An
  // unlisted code raises, so no type without limits can come into being.
  int32_t width;
  switch (ColumnType) {
    case kTdbColInt16:
      width = 2;
      FMinimum = std::numeric_limits<int16_t>::min();
      FMaximum = std::numeric_limits<int16_t>::max();
      FSigned = true;
      break;
    case kTdbColByte:
      width = 1;
      FMinimum = 0;
      FMaximum = 255;
      FSigned = false;
      break;
    case kTdbColBoolean:
      width = 1;
      FMinimum = 0;
      FMaximum = 1;
      FSigned = false;
      break;
    case kTdbColRecordId:
    case kTdbColLink:
      width = 4;
      FMinimum = 0;
      FMaximum = std::numeric_limits<int32_t>::max();
      FSigned = true;
      break;
    case kTdbColLongInt:
    case kTdbColBlob:
      width = 4;
      FMinimum = std::numeric_limits<int32_t>::min();
      FMaximum = std::numeric_limits<int32_t>::max();
      FSigned = true;
      break;
    case kTdbColInt64:
      width = 8;
      FMinimum = std::numeric_limits<int64_t>::min();
      FMaximum = std::numeric_limits<int64_t>::max();
      FSigned = true;
      break;
    default:
      throw EAbstractError();
  }
  // Being nullable does not always cost a byte: a nullable Int64 grows from 8 to 9 bytes, while a
  // nullable Link stays at 4 because TdbTypeHasNullByte excludes it.
  SetSlotLayout(width, Nullable && TdbTypeHasNullByte(ColumnType, Level));
  FIsInteger = true;
}

std::u16string TTdbIntegerType::GetSqlName() const {
  switch (ColumnType()) {
    case kTdbColInt16:
      return u"SmallInt";
    case kTdbColLongInt:
      return u"Integer";
    case kTdbColInt64:
      return u"BigInt";
    default:
      return std::u16string(TdbColumnTypeName(ColumnType()));
  }
}

std::u16string TTdbIntegerType::GetTplName() const {
  return u"Integer";
}

void TTdbIntegerType::GetMaximum(TTdbDataValue& Value) const {
  SetInteger(Value, FMaximum);
}

// When MinimumIsNull holds, null itself is the low end. Otherwise it is the limit of the code,
// such as 0 for Byte or -32768 for Int16.
void TTdbIntegerType::GetMinimum(TTdbDataValue& Value) const {
  if (MinimumIsNull())
    SetNull(Value);
  else
    SetInteger(Value, FMinimum);
}

void TTdbIntegerType::CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const {
  // Copies the raw slot where the base class would go through Assign. Both sides have this type's
  // layout, so neither a conversion nor a range check is needed.
  CopySlotTo(Value, OtherValue);
}

void TTdbIntegerType::Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                             const TTdbDataType* OtherType) const {
  // AssignEmptyOrNull deals with an empty or null source and returns true when that settled the
  // matter. Otherwise the source type reads its own bytes as an integer, raising if it cannot, and
  // SetInteger stores the result in this type's layout. The other Assign methods follow the same
  // pattern with their own getter and setter.
  if (!AssignEmptyOrNull(Value, OtherValue, OtherType))
    SetInteger(Value, OtherType->GetInteger(OtherValue));
}

void TTdbIntegerType::RaiseRange(int64_t X) const {
  TdbRaise(kTdbeValueExceedsRange,
           {dwIntToStr(X), GetSqlName(), dwIntToStr(FMinimum), dwIntToStr(FMaximum)});
}

// Beyond 2^53 a double cannot hold each integer: 9007199254740993 reads as 9007199254740992.
double TTdbIntegerType::GetDouble(const TTdbDataValue& Value) const {
  return static_cast<double>(GetInteger(Value));
}

// ---------------------------------------------------------------------------
// TTdbFloatType

TTdbFloatType::TTdbFloatType(int16_t ColumnType, bool Nullable, int16_t Scale, int16_t Level)
    : TTdbNumericType(ColumnType, Nullable, Level), FScale(Scale) {
  FIsFloat = true;
  SetSlotLayout(8, Nullable && TdbTypeHasNullByte(ColumnType, Level));
}

std::u16string TTdbFloatType::GetSqlName() const {
  return u"DOUBLE";
}
std::u16string TTdbFloatType::GetTplName() const {
  return u"Real";
}

// FScale goes along because the base version would ask GetDataType, which gives scale 2.
const TTdbDataType* TTdbFloatType::GetTypeWith(bool Nullable, int16_t Level) const {
  return GetFloatType(ColumnType(), Nullable, FScale, Level);
}

// The ends of the range are 1e16 and -1e16, far inside what a double can hold.
void TTdbFloatType::GetMaximum(TTdbDataValue& Value) const {
  SetDouble(Value, 1e16);
}
void TTdbFloatType::GetMinimum(TTdbDataValue& Value) const {
  if (MinimumIsNull())
    SetNull(Value);
  else
    SetDouble(Value, -1e16);
}

void TTdbFloatType::Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                           const TTdbDataType* OtherType) const {
  if (!AssignEmptyOrNull(Value, OtherValue, OtherType))
    SetDouble(Value, OtherType->GetDouble(OtherValue));
}

void TTdbFloatType::SetInteger(TTdbDataValue& Value, int64_t X) const {
  SetDouble(Value, static_cast<double>(X));
}

void TTdbFloatType::SetDouble(TTdbDataValue& Value, double X) const {
  StoreDouble(Value, X);
}

double TTdbFloatType::GetDouble(const TTdbDataValue& Value) const {
  return DoubleOf(Value);
}

// ---------------------------------------------------------------------------
// TTdbEnumType

TTdbEnumType::TTdbEnumType(std::u16string_view Name, bool Nullable, bool Flags, TTdbEnumItems Items,
                           int16_t Level)
    : TTdbFixedSizeType(kTdbColEnum, Nullable, Level),
      FName(Name),
      FFlags(Flags),
      FEnumItems(std::move(Items)) {
  // One byte and no indicator, even for a nullable enum, because the value 0 means null.
  SetSlotLayout(1, false);
}

// Idx is a position in the item list, counted from 0, and not an enum value; FindEnumName goes by
// value.
const std::u16string& TTdbEnumType::GetEnumName(int32_t Idx) const {
  if (Idx < 0 || Idx >= ItemCount()) dwListIndexError(Idx);
  return FEnumItems[Idx].Name;
}

int8_t TTdbEnumType::GetEnumValue(int32_t Index) const {
  if (Index < 0 || Index >= ItemCount()) dwListIndexError(Index);
  return static_cast<int8_t>(FEnumItems[Index].Value);
}

// Item values need not be consecutive, so the list is searched. The first match wins, and an
// unknown value gives an empty string rather than an error.
std::u16string TTdbEnumType::FindEnumName(int32_t Value) const {
  for (const TTdbEnumItem& item : FEnumItems)
    if (item.Value == Value) return item.Name;
  return {};
}

// Value is left untouched when no item matches. Letter case does not count, so "red" finds an item
// named "Red".
bool TTdbEnumType::TryFindEnumValue(std::u16string_view Name, int32_t& Value) const {
  for (const TTdbEnumItem& item : FEnumItems)
    if (dwCompareText(item.Name, Name) == 0) {
      Value = item.Value;
      return true;
    }
  return false;
}

int32_t TTdbEnumType::FindEnumValue(std::u16string_view Name) const {
  int32_t value;
  if (!TryFindEnumValue(Name, value))
    throw EConvertError(
        Format(u"\"%s\" is not a valid enumeration value for %s.", {Name, GetSqlName()}));
  return value;
}

bool TTdbEnumType::HasEnumName(std::u16string_view Name) const {
  int32_t value;
  return TryFindEnumValue(Name, value);
}

// Looser than SameItemsExactly: names need to agree by dwCompareText alone, but the number of
// items, their order and their values must be the same.
bool TTdbEnumType::HasItems(const TTdbEnumItems& Items) const {
  if (Items.size() != FEnumItems.size()) return false;
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].Value != FEnumItems[i].Value || dwCompareText(Items[i].Name, FEnumItems[i].Name))
      return false;
  return true;
}

void TTdbEnumType::CalcEnumNames(std::u16string_view EnumNames, char16_t Separator, char16_t Quote,
                                 TStringList& Names) {
  // The list is emptied first, so that names from an earlier call do not stay in front of the new
  // ones.
  Names.Clear();
  dwSplitString(EnumNames, Separator, Quote, Names);
}

std::u16string TTdbEnumType::CalcDefaultEnumNames(int32_t EnumCount, char16_t Separator,
                                                  char16_t Quote) {
  TStringList names;
  // An EnumCount of 3 gives Enum1, Enum2 and Enum3; a count of 0 or less gives an empty list.
  for (int32_t i = 1; i <= EnumCount; ++i)
    names.Add(u"Enum" + dwIntToStr(i));
  return dwJoinStrings(names, Separator, Quote);
}

std::u16string TTdbEnumType::GetSqlName() const {
  return u"<enumeration>";
}
std::u16string TTdbEnumType::GetTplName() const {
  return u"<enumeration>";
}

const TTdbDataType* TTdbEnumType::GetTypeWith(bool Nullable, int16_t Level) const {
  return GetEnumType(Nullable, FFlags, FEnumItems, Level);
}

// Stores without comparing X to the items, which lets SetNull and GetDefault write a 0 that no
// item has. Negative values survive in two's complement: -1 is stored as 0xFF, and GetInteger
// extends the sign back to -1.
void TTdbEnumType::WriteRaw(TTdbDataValue& Value, int32_t X) const {
  BeginWrite(Value, true);
  ValueBytes(Value)[0] = static_cast<uint8_t>(static_cast<int8_t>(X));
}

// If an item has the value 0, that is the default. Otherwise it is the first item in list order,
// not the smallest: the values 3, 1, 2 give 3.
void TTdbEnumType::GetDefault(TTdbDataValue& Value) const {
  const bool zeroIsItem = std::any_of(FEnumItems.begin(), FEnumItems.end(),
                                      [](const TTdbEnumItem& i) { return i.Value == 0; });
  // Without items there is no first item: the default is 0 (null).
  WriteRaw(Value, zeroIsItem || FEnumItems.empty() ? 0 : FEnumItems.front().Value);
}

void TTdbEnumType::GetMaximum(TTdbDataValue& Value) const {
  int32_t max = 0;
  // For flags the largest value has the bits of the items combined: 1, 2 and 4 give 7. Without
  // flags it is the largest single item, wherever it stands in the list. An empty list gives 0 in
  // both cases.
  if (FFlags) {
    for (const TTdbEnumItem& item : FEnumItems)
      max |= item.Value;
  } else if (!FEnumItems.empty()) {
    max = std::max_element(
              FEnumItems.begin(), FEnumItems.end(),
              [](const TTdbEnumItem& a, const TTdbEnumItem& b) { return a.Value < b.Value; })
              ->Value;
  }
  WriteRaw(Value, max);
}

void TTdbEnumType::GetMinimum(TTdbDataValue& Value) const {
  if (MinimumIsNull()) {
    SetNull(Value);
    return;
  }
  int32_t min = 0;
  if (!FEnumItems.empty())
    min = std::min_element(
              FEnumItems.begin(), FEnumItems.end(),
              [](const TTdbEnumItem& a, const TTdbEnumItem& b) { return a.Value < b.Value; })
              ->Value;
  WriteRaw(Value, min);
}

void TTdbEnumType::Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                          const TTdbDataType* OtherType) const {
  if (!AssignEmptyOrNull(Value, OtherValue, OtherType))
    SetInteger(Value, OtherType->GetInteger(OtherValue));
}

// A 0 reads as null even when the type is NOT NULL, unlike in the base class, where Nullable is
// asked first.
bool TTdbEnumType::IsNull(const TTdbDataValue& Value) const {
  return ValueBytes(Value)[0] == 0;
}

void TTdbEnumType::SetNull(TTdbDataValue& Value) const {
  // Raising here rather than through CheckNullable lets the error carry the enumeration's own name
  // if it has one.
  if (!Nullable()) RaiseNotNullable(FName.empty() ? GetSqlName() : FName);
  WriteRaw(Value, 0);
}

// A 0 is refused unless an item has that value, so null has to be written through SetNull.
void TTdbEnumType::SetInteger(TTdbDataValue& Value, int64_t X) const {
  // The byte holds -128..127; an item value outside that could not be read
  // back as itself.
  const bool isItem = X >= std::numeric_limits<int8_t>::min() &&
                      X <= std::numeric_limits<int8_t>::max() &&
                      std::any_of(FEnumItems.begin(), FEnumItems.end(),
                                  [X](const TTdbEnumItem& i) { return i.Value == X; });
  if (!isItem) throw ETdbEngine::CreateMsg(kTdbeValueExceedsRange, u"Enum overflow");
  WriteRaw(Value, static_cast<int32_t>(X));
}

int64_t TTdbEnumType::GetInteger(const TTdbDataValue& Value) const {
  return static_cast<int8_t>(ValueBytes(Value)[0]);
}

// A stored 0 gives an empty string unless an item is defined for it.
void TTdbEnumType::GetWideString(const TTdbDataValue& Value, std::u16string& Str) const {
  Str = FindEnumName(static_cast<int32_t>(GetInteger(Value)));
}

// Accepts another enum type whose list begins with this type's names in the same order; it may go
// on with more. So (A, B) accepts (A, B, C) and returns itself, while (A, C) leads to nullptr.
// Item values are not compared.
const TTdbDataType* TTdbEnumType::GetSuperType(const TTdbDataType* OtherType) const {
  const auto* other = dynamic_cast<const TTdbEnumType*>(OtherType);
  if (!other || other->ItemCount() < ItemCount()) return nullptr;
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (dwCompareText(FEnumItems[i].Name, other->FEnumItems[i].Name) != 0) return nullptr;
  return this;
}

// ---------------------------------------------------------------------------
// TTdbGuidType

TTdbGuidType::TTdbGuidType(bool Nullable, int16_t Level)
    : TTdbFixedSizeType(kTdbColGuid, Nullable, Level) {
  // Nullable alone brings the indicator here, whatever the level, so that the zero GUID remains an
  // ordinary value: the slot grows from 16 to 17 bytes.
  SetSlotLayout(16, Nullable);
}

std::u16string TTdbGuidType::GetSqlName() const {
  return u"Guid";
}
std::u16string TTdbGuidType::GetTplName() const {
  return u"Guid";
}
void TTdbGuidType::GetMaximum(TTdbDataValue& Value) const {
  SetGuid(Value, dwAllOnesGuid());
}

void TTdbGuidType::Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                          const TTdbDataType* OtherType) const {
  if (!AssignEmptyOrNull(Value, OtherValue, OtherType))
    SetGuid(Value, OtherType->GetGuid(OtherValue));
}

void TTdbGuidType::SetGuid(TTdbDataValue& Value, const TGUID& X) const {
  BeginWrite(Value, true);
  TdwMemory::WriteGuid(ValueBytes(Value), 0, X);
}
void TTdbGuidType::GetGuid(const TTdbDataValue& Value, TGUID& X) const {
  // Null reads as the zero GUID, so a caller that must tell the two apart has to ask IsNull first.
  X = IndicatorNull(Value) ? TGUID{} : TdwMemory::ReadGuid(ValueBytes(Value), 0);
}

// ---------------------------------------------------------------------------
// TTdbDateTimeType

TTdbDateTimeType::TTdbDateTimeType(int16_t ColumnType, bool Nullable, int16_t Precision,
                                   bool HasNullByte, int16_t Level)
    : TTdbFixedSizeType(ColumnType, Nullable, Level),
      FPrecision(Precision),
      FHasNullByte(HasNullByte) {
  // A timestamp takes 8 bytes, 4 for the date and 4 for the time of day; a Date takes the first 4
  // alone. A Time takes 2 bytes up to precision 2 and 4 bytes above.
  int32_t width = 8;
  if (ColumnType == kTdbColDate) width = 4;
  if (ColumnType == kTdbColTime) width = Precision <= 2 ? 2 : 4;
  SetSlotLayout(width, HasNullByte);
}

std::u16string TTdbDateTimeType::GetSqlName() const {
  switch (ColumnType()) {
    case kTdbColDate:
      return u"Date";
    case kTdbColTime:
      return u"Time";
    default:
      return u"TimeStamp";
  }
}

std::u16string TTdbDateTimeType::GetTplName() const {
  switch (ColumnType()) {
    case kTdbColDate:
      return u"Date";
    case kTdbColTime:
      return u"Time";
    default:
      return u"DateTime";
  }
}

// FHasNullByte is passed on unchanged, so the nullable form of a Time without an indicator still
// cannot hold null. NullableForm handles that case separately.
const TTdbDataType* TTdbDateTimeType::GetTypeWith(bool Nullable, int16_t Level) const {
  return GetDateTimeType(ColumnType(), Nullable, FPrecision, FHasNullByte, Level);
}

// Date and timestamp can show null through zero value bytes, a Time through its indicator alone.
bool TTdbDateTimeType::CanHoldNull() const {
  return FHasNullByte || ColumnType() != kTdbColTime;
}

void TTdbDateTimeType::GetDefault(TTdbDataValue& Value) const {
  switch (ColumnType()) {
    case kTdbColDate:
      SetDate(Value, kDefaultDate);
      break;
    case kTdbColTime:
      SetTime(Value, 0);
      break;
    default:
      SetTimeStamp(Value, {kDefaultDate, 0});
      break;
  }
}

void TTdbDateTimeType::GetMaximum(TTdbDataValue& Value) const {
  switch (ColumnType()) {
    case kTdbColDate:
      SetDate(Value, kMaxDate);
      break;
    case kTdbColTime:
      // The last tick before midnight, because SetTime refuses kTdbTicksPerDay itself.
      SetTime(Value, kTdbTicksPerDay - 1);
      break;
    default:
      SetTimeStamp(Value, {kMaxDate, kMaxTimeOfDay});
      break;
  }
}

void TTdbDateTimeType::GetMinimum(TTdbDataValue& Value) const {
  // Without the second test a nullable Time that lacks an indicator would reach SetNull, which
  // raises. It goes on to midnight instead.
  if (MinimumIsNull() && CanHoldNull()) {
    SetNull(Value);
    return;
  }
  switch (ColumnType()) {
    case kTdbColDate:
      SetDate(Value, 0);
      break;
    case kTdbColTime:
      SetTime(Value, 0);
      break;
    default:
      SetTimeStamp(Value, {0, 0});
      break;
  }
}

void TTdbDateTimeType::Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                              const TTdbDataType* OtherType) const {
  if (AssignEmptyOrNull(Value, OtherValue, OtherType)) return;
  // The target decides what is read from the source. A Date asks a timestamp for its date and so
  // drops the time; a timestamp asks a Date, which answers with midnight. Assigning a Time to a
  // timestamp raises, because a Time does not serve GetTimeStamp.
  switch (ColumnType()) {
    case kTdbColDate:
      SetDate(Value, OtherType->GetDate(OtherValue));
      break;
    case kTdbColTime:
      SetTime(Value, OtherType->GetTime(OtherValue));
      break;
    default:
      SetTimeStamp(Value, OtherType->GetTimeStamp(OtherValue));
      break;
  }
}

bool TTdbDateTimeType::IsNull(const TTdbDataValue& Value) const {
  // A NOT NULL type must leave first, since a zero date is an ordinary value there and would be
  // taken for null below.
  if (!Nullable()) return false;
  if (IndicatorNull(Value)) return true;
  const uint8_t* p = ValueBytes(Value);
  switch (ColumnType()) {
    case kTdbColDate:
      return TdwMemory::ReadInt32(p, 0) == 0;
    case kTdbColDateTime:
      // Both halves are read as one 64-bit number, so a timestamp is null when date and time are
      // both 0. Date 0 with a nonzero time still counts as a value.
      return TdwMemory::ReadInt64(p, 0) == 0;
    default:
      return false;
  }
}

void TTdbDateTimeType::SetNull(TTdbDataValue& Value) const {
  // Every time of day is a value: without an indicator a Time cannot show
  // null, and storing midnight instead would lose it silently.
  if (!CanHoldNull()) RaiseNotNullable(GetSqlName());
  // The base method also refuses a NOT NULL type. With no indicator it zeroes the value bytes,
  // which is the pattern that IsNull looks for.
  TTdbFixedSizeType::SetNull(Value);
}

void TTdbDateTimeType::WriteTimeStamp(TTdbDataValue& Value, const TTdbTimeStamp& X,
                                      bool Present) const {
  BeginWrite(Value, Present);
  uint8_t* p = ValueBytes(Value);
  // The date goes to byte 0 and the milliseconds of the day to byte 4; GetDate, GetTime and
  // GetTimeStamp read from the same places.
  TdwMemory::WriteInt32(p, 0, X.Date);
  TdwMemory::WriteInt32(p, 4, X.Time);
}

void TTdbDateTimeType::SetTime(TTdbDataValue& Value, int64_t Time100ns) const {
  const int16_t code = ColumnType();
  // The qualified call reaches the base version, which raises. An unqualified one would be
  // dispatched back to this method without end.
  if (code == kTdbColDate) return TTdbDataType::SetTime(Value, Time100ns);
  if (Time100ns < 0 || Time100ns >= kTdbTicksPerDay) [[unlikely]]
    TdbRaise(kTdbeValueExceedsRange,
             {dwIntToStr(Time100ns), GetSqlName(), u"0", dwIntToStr(kTdbTicksPerDay - 1)});
  if (code == kTdbColTime) {
    // A Time does not go through BeginWrite, and TdbSetSlotTicks gets just the slot bytes, so the
    // column type of a fresh value is set here.
    if (Value.ColumnType == 0) Value.ColumnType = code;
    TdbSetSlotTicks(Base(Value), SlotSize(), FHasNullByte, Level(), Time100ns, false);
  } else {
    // A time of day alone needs some date, and day number 0 supplies it. Ticks of 100 ns are
    // divided down to milliseconds: 12345678 ticks become 1234 and the remainder is dropped.
    WriteTimeStamp(Value, {TdbDayNumberToDate(0), static_cast<int32_t>(Time100ns / 10000)}, true);
  }
}

int64_t TTdbDateTimeType::GetTime(const TTdbDataValue& Value) const {
  const int16_t code = ColumnType();
  if (code == kTdbColDate) return TTdbDataType::GetTime(Value);
  if (code == kTdbColTime) {
    // Starting at 0 fixes the answer in case TdbGetSlotTicks stores no time.
    int64_t time = 0;
    TdbGetSlotTicks(Base(Value), SlotSize(), FHasNullByte, Level(), time);
    return time;
  }
  if (IndicatorNull(Value)) return 0;
  // Widened to 64 bits before the multiplication, because 86399999 ms times 10000 does not fit in
  // 32 bits.
  return int64_t{TdwMemory::ReadInt32(ValueBytes(Value), 4)} * 10000;
}

void TTdbDateTimeType::SetDate(TTdbDataValue& Value, int32_t Date) const {
  switch (ColumnType()) {
    case kTdbColDate:
      BeginWrite(Value, true);
      TdwMemory::WriteInt32(ValueBytes(Value), 0, Date);
      break;
    case kTdbColDateTime:
      // Setting a date puts the time of day back to midnight; an earlier time is not kept.
      WriteTimeStamp(Value, {Date, 0}, true);
      break;
    default:
      TTdbDataType::SetDate(Value, Date);
      break;
  }
}

int32_t TTdbDateTimeType::GetDate(const TTdbDataValue& Value) const {
  if (ColumnType() == kTdbColTime) return TTdbDataType::GetDate(Value);
  // Null reads as date 0, which a NOT NULL column can hold as a value too; IsNull tells the two
  // apart.
  if (IndicatorNull(Value)) return 0;
  return TdwMemory::ReadInt32(ValueBytes(Value), 0);
}

void TTdbDateTimeType::SetTimeStamp(TTdbDataValue& Value, const TTdbTimeStamp& X) const {
  // Storing is stricter than reading: a Date answers GetTimeStamp with midnight but does not
  // accept a timestamp here, so its time of day cannot vanish unnoticed.
  if (ColumnType() != kTdbColDateTime) return TTdbDataType::SetTimeStamp(Value, X);
  WriteTimeStamp(Value, X, true);
}

TTdbTimeStamp TTdbDateTimeType::GetTimeStamp(const TTdbDataValue& Value) const {
  switch (ColumnType()) {
    case kTdbColDate:
      return {GetDate(Value), 0};
    case kTdbColDateTime: {
      if (IndicatorNull(Value)) return {};
      const uint8_t* p = ValueBytes(Value);
      return {TdwMemory::ReadInt32(p, 0), TdwMemory::ReadInt32(p, 4)};
    }
    default:
      return TTdbDataType::GetTimeStamp(Value);
  }
}

// ---------------------------------------------------------------------------
// TTdbCharType

TTdbCharType::TTdbCharType(bool Nullable, int16_t Level)
    : TTdbFixedSizeType(kTdbColChar, Nullable, Level) {
  // The indicator follows the character at every level, as in records.
  SetSlotLayout(1, Nullable, true);
}

std::u16string TTdbCharType::GetSqlName() const {
  return Nullable() ? u"CHAR(1)" : u"CHAR(1) NOT NULL";
}
std::u16string TTdbCharType::GetTplName() const {
  return u"String";
}

// Unlike the base class, which writes a zero value, a nullable Char defaults to null.
void TTdbCharType::GetDefault(TTdbDataValue& Value) const {
  if (Nullable()) {
    SetNull(Value);
  } else {
    BeginWrite(Value, true);
    ValueBytes(Value)[0] = 0;
  }
}

void TTdbCharType::GetMaximum(TTdbDataValue& Value) const {
  BeginWrite(Value, true);
  // The byte goes into the slot as it is, without TdbAnsiToSlotChar, so 254 is in slot form and
  // not an ANSI character.
  ValueBytes(Value)[0] = 254;
}

void TTdbCharType::CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const {
  CopySlotTo(Value, OtherValue);
}

void TTdbCharType::Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                          const TTdbDataType* OtherType) const {
  if (!AssignEmptyOrNull(Value, OtherValue, OtherType, true))
    SetAnsiString(Value, OtherType->GetAnsiString(OtherValue));
}

void TTdbCharType::SetAnsiString(TTdbDataValue& Value, const char* Str, int32_t Len) const {
  // Text after the first character is dropped. An empty string counts as character 0 and is marked
  // as present, so it does not turn into null.
  const uint8_t c = Len > 0 ? static_cast<uint8_t>(Str[0]) : 0;
  BeginWrite(Value, true);
  ValueBytes(Value)[0] = TdbAnsiToSlotChar(c, Level());
}

std::string TTdbCharType::GetAnsiString(const TTdbDataValue& Value) const {
  // Null gives an empty string, while a present value gives exactly one character. The test comes
  // first because the character byte of a null has no meaning.
  if (IsNull(Value)) return {};
  return std::string(1, static_cast<char>(TdbSlotCharToAnsi(ValueBytes(Value)[0], Level())));
}

// ---------------------------------------------------------------------------
// TTdbStringType

TTdbStringType::TTdbStringType(int16_t ColumnType, bool Nullable, int32_t MaxLength,
                               std::u16string_view CollationName, int16_t Level)
    : TTdbDataType(ColumnType, Nullable, Level), FCollationName(CollationName) {
  const bool memo = IsMemoCode(ColumnType);
  const int32_t limit = IsWideCode(ColumnType) ? kMaxWideLength : kMaxAnsiLength;
  // A length of 0 passes as the request for an unbounded type, even though the message gives 1 as
  // the lower limit. Memos skip the check because their length is ignored.
  if (!memo && (MaxLength < 0 || MaxLength > limit))
    TdbRaise(kTdbeStringLengthOutOfRange, {MaxLength, 1, limit});
  FMaxLength = (memo || MaxLength == 0) ? kUnbounded : MaxLength;
  if (!TdbParseCollation(FCollationName, FLocaleId, FStrCmpOptions))
    TdbRaise(kTdbeUnknownCollation, FCollationName);
  FCharSize = IsWideCode(ColumnType) ? 2 : 1;
  // Depends on FMaxLength, which decides the width of the length prefix, so it has to come after
  // that field is set.
  FPrefixSize = SizeByteCount();
  // The indicator comes first at level 6 and in unbounded images, else it
  // follows the room of the bounded image.
  const bool indicatorFirst = Nullable && (TdbNullByteFirst(Level) || IsUnbounded());
  // For a nullable VARCHAR(20) with the indicator first, the indicator is at 0, the prefix at 1
  // and the text at 2. With the indicator last, the prefix is at 0, the text at 1..20 and
  // FLastIndicator = 1 + 20 * 1 = 21. An unbounded image has no fixed end, so its indicator can
  // stand only in front.
  FCharsOffset = (indicatorFirst ? 1 : 0) + FPrefixSize;
  if (Nullable && !indicatorFirst) FLastIndicator = FCharsOffset + FMaxLength * FCharSize;
}

// Width of the length prefix. An ANSI length up to 255 fits in 1 byte and a length up to 65535 in
// 2. Wide strings start at 2 bytes even when short, and memos take 4.
int32_t TTdbStringType::SizeByteCount() const {
  if (IsMemoCode(ColumnType())) return 4;
  if (ColumnType() == kTdbColString && FMaxLength < 256) return 1;
  return FMaxLength <= 65535 ? 2 : 4;
}

int16_t TTdbStringType::GetDataSize() const {
  // Computed in 64 bits, since a large length times 2 could overflow 32 bits. A nullable
  // VARWCHAR(20) takes 1 + 2 + 40 = 43 bytes, the size that GetDataType turns back into 20.
  const int64_t room = int64_t{FMaxLength} * (IsWideCode(ColumnType()) ? 2 : 1);
  return SaturateSize((Nullable() ? 1 : 0) + SizeByteCount() + room);
}

std::u16string TTdbStringType::GetTplName() const {
  return u"String";
}

const TTdbDataType* TTdbStringType::GetTypeWith(bool Nullable, int16_t Level) const {
  // GetStringType takes 0 as the request for an unbounded type, so the stored kUnbounded is turned
  // back into 0.
  return GetStringType(ColumnType(), Nullable, IsUnbounded() ? 0 : FMaxLength, FCollationName,
                       Level);
}

std::u16string TTdbAnsiStringType::GetSqlName() const {
  // A VARCHAR shows its collation, but the memo and wide names leave it out, so types that differ
  // in collation can share one name. The name is therefore no key for a type.
  if (ColumnType() == kTdbColMemo) return u"LONGVARCHAR";
  if (!CollationName().empty())
    return Format(u"VARCHAR(%d) COLLATE %s", {MaxLength(), CollationName()});
  return Format(u"VARCHAR(%d)", {MaxLength()});
}

std::u16string TTdbWideStringType::GetSqlName() const {
  if (ColumnType() == kTdbColWideMemo) return u"LONGVARWCHAR";
  return Format(u"VARWCHAR(%d)", {MaxLength()});
}

// ---------------------------------------------------------------------------
// TTdbBinaryType

TTdbBinaryType::TTdbBinaryType(int16_t ColumnType, bool Nullable, int32_t MaxSize, int16_t Level)
    : TTdbDataType(ColumnType, Nullable, Level), FMaxLength(MaxSize) {}

int16_t TTdbBinaryType::GetDataSize() const {
  // A blob slot is 4 bytes, nullable or not. A fixed-size binary adds its room and a possible
  // indicator: nullable with size 10 it takes 4 + 10 + 1 = 15. A negative size counts as 0.
  if (ColumnType() == kTdbColBlob) return 4;
  return SaturateSize(4 + int64_t{std::max(FMaxLength, 0)} + (Nullable() ? 1 : 0));
}
bool TTdbBinaryType::GetHasNullByte() const {
  return ColumnType() == kTdbColFixedBinary && Nullable();
}
std::u16string TTdbBinaryType::GetSqlName() const {
  return u"LONGVARBINARY";
}
std::u16string TTdbBinaryType::GetTplName() const {
  return u"Blob";
}
// For a fixed-size binary this can return nullptr, since GetBinaryType finds such a type but does
// not make one.
const TTdbDataType* TTdbBinaryType::GetTypeWith(bool Nullable, int16_t Level) const {
  return GetBinaryType(ColumnType(), Nullable, FMaxLength, Level);
}

// ---------------------------------------------------------------------------
// TTdbRelationType

TTdbRelationType::TTdbRelationType(bool Nullable, int16_t Level)
    : TTdbDataType(kTdbColRelation, Nullable, Level) {
  // Width 0 without an indicator gives a slot with no bytes. There is nothing to copy, assign or
  // reset, which is why the methods below are empty.
  SetSlotLayout(0, false);
}

std::u16string TTdbRelationType::GetSqlName() const {
  return u"Relation";
}
std::u16string TTdbRelationType::GetTplName() const {
  return u"Relation";
}
void TTdbRelationType::GetDefault(TTdbDataValue&) const {}
void TTdbRelationType::GetMaximum(TTdbDataValue&) const {}
void TTdbRelationType::GetMinimum(TTdbDataValue&) const {}
int32_t TTdbRelationType::GetSize(const TTdbDataValue&) const {
  return 0;
}
void TTdbRelationType::CopyTo(const TTdbDataValue&, TTdbDataValue&) const {}
void TTdbRelationType::SetReference(TTdbDataValue&, void*) const {}
void TTdbRelationType::Assign(TTdbDataValue&, const TTdbDataValue&, const TTdbDataType*) const {}
// With nothing stored there is nothing that could be null, so a nullable relation answers false as
// well, even after SetNull.
bool TTdbRelationType::IsNull(const TTdbDataValue&) const {
  return false;
}
void TTdbRelationType::SetNull(TTdbDataValue&) const {}

}  // namespace tdb
