/*
 * Pins down the TTdbDataType family: which shared instance a factory returns, how a value is laid
 * out in bytes, and what the accessors and conversions accept or refuse. Types come from static
 * factories and describe values; the bytes and a type code sit in a TTdbDataValue, which is handed
 * to its type for each read or write. A value holds its bytes inline or, after SetReference,
 * refers to a record slot or another value, and the same accessors work on both. Many tests are
 * tables of cases run through one loop, with errors compared by code and text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwStringList.h"
#include "engine/core/dwUnicode.h"
#include "engine/core/dwUtils.h"
#include "tests/engine/core/ValueTestHelpers.h"

using namespace tdb;
using namespace tdb::valuetest;

namespace {

using T = TTdbDataType;

// Copies the stored bytes of a value, indicator and length bytes included, as many as the type's
// DataSize. It reads V.Data itself, so it is meant for values that hold their bytes inline, not
// for references.
Bytes Image(const TTdbDataValue& V, const TTdbDataType* Type) {
  return Bytes(V.Data, V.Data + Type->DataSize());
}

// ---------------------------------------------------------------------------
// The shared type list.

TEST(ValueTypes, FactoriesShareOneInstancePerAttributeSet) {
  // Types are compared by address throughout: equal attributes must give the very same object, and
  // a difference in nullability or level must give another one.
  EXPECT_EQ(T::GetDataType(kTdbColInt16, true, 6), T::GetDataType(kTdbColInt16, true, 6));
  EXPECT_NE(T::GetDataType(kTdbColInt16, true, 6), T::GetDataType(kTdbColInt16, false, 6));
  EXPECT_NE(T::GetDataType(kTdbColInt16, true, 6), T::GetDataType(kTdbColInt16, true, 5));
  EXPECT_EQ(T::GetStringType(kTdbColString, true, 20, u"Hungarian", 6),
            T::GetStringType(kTdbColString, true, 20, u"Hungarian", 6));
  // Collation names are told apart exactly.
  EXPECT_NE(T::GetStringType(kTdbColString, true, 20, u"Hungarian", 6),
            T::GetStringType(kTdbColString, true, 20, u"HUNGARIAN", 6));
  // Length 0 is the unbounded type, found again as such.
  const TTdbStringType* unbounded = T::GetStringType(kTdbColString, false, 0, u"", 6);
  EXPECT_TRUE(unbounded->IsUnbounded());
  EXPECT_EQ(T::GetStringType(kTdbColString, false, 0, u"", 6), unbounded);
  // The length asked for a memo plays no part: 99 leads to the same instance as the plain factory.
  EXPECT_EQ(T::GetDataType(kTdbColMemo, false, 6),
            T::GetStringType(kTdbColMemo, false, 99, u"", 6));
  // Items given as text are numbered from 1, so "a,b" is the list a = 1, b = 2 and finds the type
  // made from that list.
  EXPECT_EQ(T::GetEnumType(true, false, TTdbEnumItems{{u"a", 1}, {u"b", 2}}, 6),
            T::GetEnumType(true, false, u"a,b", u',', 0, 6));
  // The overload without the indicator flag gives a nullable Time of level 5 an indicator, so both
  // calls describe the same type.
  EXPECT_EQ(T::GetDateTimeType(kTdbColTime, true, 2, 5),
            T::GetDateTimeType(kTdbColTime, true, 2, true, 5));
  // A Blob type ignores the length as well.
  EXPECT_EQ(T::GetBinaryType(kTdbColBlob, true, 10, 6), T::GetBinaryType(kTdbColBlob, true, 0, 6));
}

TEST(ValueTypes, CodesWithoutTypeGiveNoneAndLeaveTheListAlone) {
  // Taken before the refused requests, so that a request which returned null but still added a
  // type would show in the last line.
  const int32_t before = TdbSharedTypeCount();
  // String and enumeration types need a length or items, which this overload does not take, so it
  // returns null for them as it does for numbers without a type.
  for (int16_t code : {kTdbColString, kTdbColEnum, kTdbColWideString, int16_t{14}, int16_t{15},
                       int16_t{23}, int16_t{-2}})
    EXPECT_EQ(T::GetDataType(code, true, 6), nullptr) << code;
  // Levels run from 1 to 6; these lie just outside the range or below zero.
  for (int16_t level : {0, 7, -1})
    EXPECT_EQ(T::GetDataType(kTdbColInt16, true, level), nullptr) << level;
  // A factory asked for a code of another family returns null and does not raise.
  EXPECT_EQ(T::GetFloatType(kTdbColInt16, true, 2, 6), nullptr);
  EXPECT_EQ(T::GetDateTimeType(kTdbColInt16, true, 4, 6), nullptr);
  EXPECT_EQ(T::GetStringType(kTdbColInt16, true, 4, u"", 6), nullptr);
  // A fixed-size binary type is never made by a factory.
  EXPECT_EQ(T::GetBinaryType(kTdbColFixedBinary, true, 16, 6), nullptr);
  EXPECT_EQ(T::GetDataType(kTdbColFixedBinary, true, 6), nullptr);
  EXPECT_EQ(TdbSharedTypeCount(), before);
}

TEST(ValueTypes, FloatOfTheDefaultScaleDoesNotDependOnWhatWasMadeBefore) {
  // The type with scale 5 is made first on purpose: a lookup by code, nullability and level alone
  // would then find it where the default scale is wanted.
  const TTdbFloatType* five = T::GetFloatType(kTdbColFloat, true, 5, 3);
  const auto* plain = dynamic_cast<const TTdbFloatType*>(T::GetDataType(kTdbColFloat, true, 3));
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(plain, five);
  // The plain factory means scale 2, whatever other scales exist at that level.
  EXPECT_EQ(plain->Scale(), 2);
  EXPECT_EQ(plain->Precision(), 15);
  // Nullability and level variants keep the scale.
  EXPECT_EQ(five->GetNullableType(false), T::GetFloatType(kTdbColFloat, false, 5, 3));
  EXPECT_EQ(five->GetLevelType(6), T::GetFloatType(kTdbColFloat, true, 5, 6));
}

TEST(ValueTypes, VariantsKeepTheirAttributes) {
  const TTdbStringType* s = T::GetStringType(kTdbColString, true, 40, u"Hungarian_CS", 4);
  // Variants come back as the base type. The cast proves that the result is still a string type
  // and gives access to its length and collation.
  const auto* s6 = dynamic_cast<const TTdbStringType*>(s->GetLevelType(6));
  ASSERT_NE(s6, nullptr);
  EXPECT_EQ(s6->MaxLength(), 40);
  EXPECT_EQ(s6->CollationName(), u"Hungarian_CS");
  // Asking for the nullability a type already has returns the type itself.
  EXPECT_EQ(s6->GetNullableType(true), s6);
  // A memo keeps its collation across levels.
  const TTdbStringType* memo = T::GetStringType(kTdbColMemo, false, 0, u"Hungarian", 4);
  EXPECT_EQ(static_cast<const TTdbStringType*>(memo->GetLevelType(6))->CollationName(),
            u"Hungarian");
  const TTdbEnumType* e = T::GetEnumType(false, true, TTdbEnumItems{{u"x", 1}, {u"y", 2}}, 5);
  const auto* e6 = dynamic_cast<const TTdbEnumType*>(e->GetNullableType(true));
  ASSERT_NE(e6, nullptr);
  EXPECT_TRUE(e6->Flags());
  EXPECT_TRUE(e6->HasItems(e->Items()));
  const TTdbDateTimeType* dt = T::GetDateTimeType(kTdbColDateTime, true, 3, true, 4);
  // The indicator was asked for explicitly when this type was made, so the variant must carry the
  // flag along and not work it out again from the code.
  const auto* dt5 = dynamic_cast<const TTdbDateTimeType*>(dt->GetLevelType(5));
  ASSERT_NE(dt5, nullptr);
  EXPECT_EQ(dt5->Precision(), 3);
  EXPECT_TRUE(dt5->HasNullByte());
  const TTdbDataType* i16 = Type(kTdbColInt16, false, 6);
  EXPECT_EQ(i16->GetNullableType(true), Type(kTdbColInt16, true, 6));
  EXPECT_EQ(i16->GetLevelType(6), i16);
  // The null type has no variant that refuses null; it hands back itself.
  EXPECT_EQ(T::GetNullType(4)->GetNullableType(false), T::GetNullType(4));
}

TEST(ValueTypes, EnumTypesWithNamesDifferingInCaseStayApart) {
  // The shared list tells item names apart by their exact letters. If the two were merged, the
  // second request would show the spelling of the first.
  const TTdbEnumType* lower = T::GetEnumType(false, false, u"alma,korte", u',', 0, 6);
  const TTdbEnumType* upper = T::GetEnumType(false, false, u"Alma,Korte", u',', 0, 6);
  EXPECT_NE(lower, upper);
  EXPECT_EQ(upper->GetEnumName(0), u"Alma");
  // Their items still match by the engine's name comparison.
  EXPECT_TRUE(upper->HasItems(lower->Items()));
}

TEST(ValueTypes, StringTypesFromLengthsAndSlotSizes) {
  struct Case {
    int16_t Code;
    int32_t Asked;
    int32_t Approx;
  };
  // Lengths are rounded up to a coarser step: 7 gives 10, 11 gives 20, 101 gives 200 and 9001
  // gives 10000, while 10 stays as it is. A request of 12000 gets the longest string of its code,
  // 32764 narrow or 16382 wide characters.
  for (const Case& c :
       {Case{kTdbColString, 7, 10}, Case{kTdbColString, 10, 10}, Case{kTdbColString, 11, 20},
        Case{kTdbColString, 101, 200}, Case{kTdbColString, 1001, 2000},
        Case{kTdbColString, 12000, 32764}, Case{kTdbColWideString, 12000, 16382},
        Case{kTdbColWideString, 9001, 10000}})
    EXPECT_EQ(T::GetApproxStringType(c.Code, true, c.Asked, u"", 6)->MaxLength(), c.Approx)
        << c.Asked;

  struct SizeCase {
    int16_t Code;
    bool Nullable;
    int32_t Size;
    int32_t MaxLength;
  };
  // The length is what remains of the slot after the indicator and the length bytes. A nullable
  // narrow slot of 22 gives 22 - 1 - 1 = 20. Above 255 characters the length takes two bytes, so a
  // nullable 300 gives 300 - 1 - 2 = 297. A nullable wide slot of 43 leaves 40 bytes, which are 20
  // characters.
  for (const SizeCase& c :
       {SizeCase{kTdbColString, false, 21, 20}, SizeCase{kTdbColString, true, 22, 20},
        SizeCase{kTdbColString, false, 256, 255}, SizeCase{kTdbColString, false, 300, 298},
        SizeCase{kTdbColString, true, 257, 255}, SizeCase{kTdbColString, true, 300, 297},
        SizeCase{kTdbColWideString, false, 42, 20}, SizeCase{kTdbColWideString, true, 43, 20}}) {
    SCOPED_TRACE(c.Size);
    const auto* s =
        dynamic_cast<const TTdbStringType*>(T::GetDataType(c.Code, c.Nullable, c.Size, int16_t{6}));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->MaxLength(), c.MaxLength);
    // The way back must agree: the type found for a slot size occupies exactly that size.
    EXPECT_EQ(s->DataSize(), c.Size);
  }
  // For a type of fixed size the size adds nothing: 3 is the 2 value bytes and the indicator of a
  // nullable Int16.
  EXPECT_EQ(T::GetDataType(kTdbColInt16, true, 3, int16_t{6}), Type(kTdbColInt16, true, 6));
}

TEST(ValueTypes, StringTypeLimitsAndCollations) {
  std::u16string msg;
  // One more than the longest narrow string. With 32764 characters, two length bytes and an
  // indicator the slot is 32767 bytes.
  EXPECT_EQ(ErrorCode([] { T::GetStringType(kTdbColString, false, 32765, u"", 6); }, &msg), 189);
  EXPECT_EQ(msg,
            u"String type has a length of 32765, which is outside the allowed range of 1 to "
            u"32764");
  // The wide limit is 16382 characters, half the narrow one, because a character takes two bytes.
  EXPECT_EQ(ErrorCode([] { T::GetStringType(kTdbColWideString, false, 16383, u"", 6); }), 189);
  EXPECT_EQ(ErrorCode([] { T::GetStringType(kTdbColString, false, -5, u"", 6); }), 189);
  // An unknown collation is refused when the type is made, so no type with an unusable collation
  // gets as far as a comparison.
  EXPECT_EQ(ErrorCode([] { T::GetStringType(kTdbColString, false, 10, u"Klingon", 6); }, &msg),
            138);
  EXPECT_EQ(msg, u"Collation \"Klingon\" does not exist");
  // The collation name alone settles both the locale and whether case counts.
  const TTdbStringType* h = T::GetStringType(kTdbColString, false, 10, u"Hungarian_CS", 6);
  EXPECT_EQ(h->LocaleId(), 0x040Eu);
  EXPECT_TRUE(h->StrCmpOptions() & scoCaseSensitive);
  EXPECT_EQ(T::GetStringType(kTdbColString, false, 10, u"", 6)->LocaleId(), kBuiltInLocale);
}

TEST(ValueTypes, VariableAndProceduralTypes) {
  const TTdbStringType* memo = T::GetStringType(kTdbColWideMemo, true, 0, u"Hungarian", 5);
  // A wide memo becomes an unbounded wide string for a variable. Collation and level are taken
  // over from the memo.
  const auto* var = dynamic_cast<const TTdbStringType*>(T::GetVariableType(memo));
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(var->ColumnType(), kTdbColWideString);
  EXPECT_TRUE(var->IsUnbounded());
  EXPECT_EQ(var->CollationName(), u"Hungarian");
  EXPECT_EQ(var->Level(), 5);
  const TTdbDataType* i16 = Type(kTdbColInt16, true, 3);
  // A type that already suits a variable is returned unchanged, at its own level.
  EXPECT_EQ(T::GetVariableType(i16), i16);

  struct Case {
    int16_t Code;
    int16_t Gives;
    bool Nullable;
  };
  // Int16, Byte and LongInt all widen to Int64. An enumeration turns into a Byte that is not
  // nullable, and the other codes listed keep their own code. The result is of level 6 throughout.
  for (const Case& c :
       {Case{kTdbColInt16, kTdbColInt64, true}, Case{kTdbColByte, kTdbColInt64, true},
        Case{kTdbColLongInt, kTdbColInt64, true}, Case{kTdbColFloat, kTdbColFloat, true},
        Case{kTdbColBoolean, kTdbColBoolean, true}, Case{kTdbColDate, kTdbColDate, true},
        Case{kTdbColBlob, kTdbColBlob, true}, Case{kTdbColTime, kTdbColTime, true},
        Case{kTdbColEnum, kTdbColByte, false}, Case{kTdbColString, kTdbColString, true},
        Case{kTdbColWideString, kTdbColWideString, true}}) {
    SCOPED_TRACE(c.Code);
    const TTdbDataType* t = T::GetVuzezIVDataType(c.Code);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ColumnType(), c.Gives);
    EXPECT_EQ(t->Nullable(), c.Nullable);
    EXPECT_EQ(t->Level(), 6);
  }
  // The narrow string gets 16382 here, the limit of a wide string, and not the 32764 its own code
  // would allow.
  EXPECT_EQ(static_cast<const TTdbStringType*>(T::GetVuzezIVDataType(kTdbColString))->MaxLength(),
            16382);
  // Codes without a counterpart give null, so a caller has to check the result before using it.
  for (int16_t code : {kTdbColChar, kTdbColMemo, kTdbColGuid, kTdbColRecordId})
    EXPECT_EQ(T::GetVuzezIVDataType(code), nullptr) << code;
}

TEST(ValueTypes, NullIndicatorRules) {
  // The answer depends on code and level together: a Char may have an indicator at level 4 but not
  // at level 3, and a RecordId has none even at level 6.
  EXPECT_FALSE(TdbTypeMayHaveNullByte(kTdbColRecordId, 6));
  EXPECT_FALSE(TdbTypeMayHaveNullByte(kTdbColChar, 3));
  EXPECT_TRUE(TdbTypeMayHaveNullByte(kTdbColChar, 4));
  EXPECT_FALSE(TdbTypeMayHaveNullByte(kTdbColWideString, 1));
  EXPECT_TRUE(TdbTypeMayHaveNullByte(kTdbColInt16, 1));
  // For a Date without an indicator, null is shown by zero bytes instead. GetDateTimeType can
  // still make a Date or DateTime with an indicator when its flag asks for one.
  for (int16_t code : {kTdbColDate, kTdbColMemo, kTdbColEnum, kTdbColLink, kTdbColBlob,
                       kTdbColRelation, kTdbColDateTime, kTdbColWideMemo})
    EXPECT_FALSE(TdbTypeHasNullByte(code, 6)) << code;
  EXPECT_TRUE(TdbTypeHasNullByte(kTdbColTime, 6));
  EXPECT_TRUE(TdbTypeHasNullByte(kTdbColString, 4));
}

// ---------------------------------------------------------------------------
// Storage, names and sizes per type.

TEST(ValueTypes, SizesNamesAndIndicators) {
  struct Case {
    const TTdbDataType* Type;
    // The whole slot: value bytes, length bytes of a string, and the indicator if there is one.
    int16_t DataSize;
    bool HasNullByte;
    std::u16string_view SqlName;
    std::u16string_view TplName;
  };
  // The sizes add up from their parts. A nullable VARCHAR(20) takes 1 + 1 + 20 = 22 bytes, a
  // VARCHAR(300) that is not nullable 2 + 300 = 302, and a nullable VARWCHAR(20) 1 + 2 + 40 = 43.
  // A nullable Time of precision 2 takes two bytes and an indicator, while precision 3 needs four
  // bytes for the value.
  const Case cases[] = {
      {Type(kTdbColChar, false, 6), 1, false, u"CHAR(1) NOT NULL", u"String"},
      {Type(kTdbColChar, true, 6), 2, true, u"CHAR(1)", u"String"},
      {Type(kTdbColInt16, true, 6), 3, true, u"SmallInt", u"Integer"},
      {Type(kTdbColInt16, false, 6), 2, false, u"SmallInt", u"Integer"},
      {Type(kTdbColByte, true, 2), 2, true, u"Byte", u"Integer"},
      {Type(kTdbColBoolean, true, 5), 2, true, u"Boolean", u"Integer"},
      {Type(kTdbColRecordId, true, 6), 4, false, u"RecordId", u"Integer"},
      {Type(kTdbColLink, true, 6), 4, false, u"Link", u"Integer"},
      {Type(kTdbColLongInt, true, 6), 5, true, u"Integer", u"Integer"},
      {Type(kTdbColInt64, true, 6), 9, true, u"BigInt", u"Integer"},
      {Type(kTdbColFloat, true, 6), 9, true, u"DOUBLE", u"Real"},
      {Type(kTdbColFloat, false, 6), 8, false, u"DOUBLE", u"Real"},
      {T::GetEnumType(true, false, u"a,b", u',', 0, 6), 1, false, u"<enumeration>",
       u"<enumeration>"},
      {Type(kTdbColDate, true, 6), 4, false, u"Date", u"Date"},
      {T::GetDateTimeType(kTdbColDate, true, 4, true, 4), 5, true, u"Date", u"Date"},
      {T::GetDateTimeType(kTdbColTime, true, 2, 6), 3, true, u"Time", u"Time"},
      {T::GetDateTimeType(kTdbColTime, false, 3, 6), 4, false, u"Time", u"Time"},
      {Type(kTdbColDateTime, true, 6), 8, false, u"TimeStamp", u"DateTime"},
      {T::GetDateTimeType(kTdbColDateTime, true, 4, true, 5), 9, true, u"TimeStamp", u"DateTime"},
      {Type(kTdbColGuid, true, 6), 17, true, u"Guid", u"Guid"},
      {Type(kTdbColGuid, false, 6), 16, false, u"Guid", u"Guid"},
      {Type(kTdbColRelation, true, 6), 0, false, u"Relation", u"Relation"},
      {T::GetNullType(6), 0, false, u"<null type>", u"<null type>"},
      {T::GetStringType(kTdbColString, true, 20, u"", 6), 22, true, u"VARCHAR(20)", u"String"},
      {T::GetStringType(kTdbColString, false, 300, u"Hungarian", 6), 302, false,
       u"VARCHAR(300) COLLATE Hungarian", u"String"},
      {T::GetStringType(kTdbColWideString, true, 20, u"", 6), 43, true, u"VARWCHAR(20)", u"String"},
      {Type(kTdbColMemo, true, 6), 32767, true, u"LONGVARCHAR", u"String"},
      {Type(kTdbColWideMemo, false, 6), 32767, false, u"LONGVARWCHAR", u"String"},
      {Type(kTdbColBlob, true, 6), 4, false, u"LONGVARBINARY", u"Blob"},
  };
  for (const Case& c : cases) {
    // The rows have no label of their own, so the SQL name stands in for one, turned into the
    // narrow text that the trace takes.
    SCOPED_TRACE(dwUtf16ToUtf8(c.Type->SqlName()));
    EXPECT_EQ(c.Type->DataSize(), c.DataSize);
    EXPECT_EQ(c.Type->HasNullByte(), c.HasNullByte);
    EXPECT_EQ(c.Type->SqlName(), c.SqlName);
    EXPECT_EQ(c.Type->TplName(), c.TplName);
  }
  // One length byte counts up to 255, so 256 is the first narrow length that needs two. A wide
  // string has two even for 10 characters, and a memo has four.
  EXPECT_EQ(T::GetStringType(kTdbColString, false, 255, u"", 6)->SizeByteCount(), 1);
  EXPECT_EQ(T::GetStringType(kTdbColString, false, 256, u"", 6)->SizeByteCount(), 2);
  EXPECT_EQ(T::GetStringType(kTdbColWideString, false, 10, u"", 6)->SizeByteCount(), 2);
  EXPECT_EQ(T::GetStringType(kTdbColMemo, false, 0, u"", 6)->SizeByteCount(), 4);
}

// ---------------------------------------------------------------------------
// Values: images, null, ranges.

TEST(ValueTypes, NullableInt16ImageAtLevelsSixAndFive) {
  TTdbDataValue v6, v5;
  Type(kTdbColInt16, true, 6)->SetInteger(v6, 0x1234);
  Type(kTdbColInt16, true, 5)->SetInteger(v5, 0x1234);
  EXPECT_EQ(v6.ColumnType, kTdbColInt16);
  // Level 6 puts the indicator in front of the value and level 5 puts it behind. The value itself
  // is little-endian at both, so 0x1234 is stored as 0x34, 0x12.
  EXPECT_EQ(Image(v6, Type(kTdbColInt16, true, 6)), (Bytes{1, 0x34, 0x12}));
  EXPECT_EQ(Image(v5, Type(kTdbColInt16, true, 5)), (Bytes{0x34, 0x12, 1}));
  Type(kTdbColInt16, true, 6)->SetNull(v6);
  Type(kTdbColInt16, true, 5)->SetNull(v5);
  // SetNull clears the indicator and nothing else; the old value bytes stay in the slot.
  EXPECT_EQ(Image(v6, Type(kTdbColInt16, true, 6)), (Bytes{0, 0x34, 0x12}));
  EXPECT_EQ(Image(v5, Type(kTdbColInt16, true, 5)), (Bytes{0x34, 0x12, 0}));
  EXPECT_TRUE(Type(kTdbColInt16, true, 6)->IsNull(v6));
  // A null reads as 0, not as the bytes that stayed behind.
  EXPECT_EQ(Type(kTdbColInt16, true, 6)->GetInteger(v6), 0);
}

TEST(ValueTypes, IntegerRangesAndExtension) {
  struct Case {
    int16_t Code;
    int64_t Min;
    int64_t Max;
    const char16_t* SqlName;
  };
  // RecordId and Link take four bytes but accept no negative number, and a Boolean accepts just 0
  // and 1 although it is stored in a byte.
  for (const Case& c :
       {Case{kTdbColInt16, -32768, 32767, u"SmallInt"}, Case{kTdbColByte, 0, 255, u"Byte"},
        Case{kTdbColBoolean, 0, 1, u"Boolean"}, Case{kTdbColRecordId, 0, 2147483647, u"RecordId"},
        Case{kTdbColLink, 0, 2147483647, u"Link"},
        Case{kTdbColLongInt, -2147483648LL, 2147483647, u"Integer"}}) {
    SCOPED_TRACE(c.Code);
    // Not nullable, so that the image compared below is the bare value without an indicator.
    const TTdbDataType* t = Type(c.Code, false, 6);
    TTdbDataValue v;
    t->SetInteger(v, c.Min);
    EXPECT_EQ(t->GetInteger(v), c.Min);
    t->SetInteger(v, c.Max);
    EXPECT_EQ(t->GetInteger(v), c.Max);
    EXPECT_EQ(t->GetDouble(v), static_cast<double>(c.Max));
    // Holds the bytes of Max, the last value accepted, to prove that the two refused calls below
    // write nothing.
    const Bytes before = Image(v, t);
    std::u16string msg;
    // The sum is done in 64 bits, so the value just past the range of a 32-bit type reaches the
    // setter intact.
    EXPECT_EQ(ErrorCode([&] { t->SetInteger(v, c.Max + 1); }, &msg), 81);
    EXPECT_EQ(msg, u"Value " + dwIntToStr(c.Max + 1) + u" of type " + c.SqlName +
                       u" exceeds the allowed range from " + dwIntToStr(c.Min) + u" to " +
                       dwIntToStr(c.Max));
    EXPECT_EQ(ErrorCode([&] { t->SetInteger(v, c.Min - 1); }), 81);
    EXPECT_EQ(Image(v, t), before);  // a range error leaves the value
  }
  TTdbDataValue v;
  // Int64 stays out of the table because Max + 1 would overflow there, and no int64_t argument can
  // lie outside its range.
  Type(kTdbColInt64, true, 6)->SetInteger(v, INT64_MIN);
  EXPECT_EQ(Type(kTdbColInt64, true, 6)->GetInteger(v), INT64_MIN);
}

TEST(ValueTypes, DefaultsMinimaAndMaxima) {
  struct Case {
    const char* Name;
    const TTdbDataType* Type;
    // Each check gets the type along with the value, which lets one loop judge values of quite
    // different types.
    std::function<bool(const TTdbDataType*, const TTdbDataValue&)> IsDefault, IsMinimum, IsMaximum;
  };
  auto isNull = [](const TTdbDataType* t, const TTdbDataValue& v) { return t->IsNull(v); };
  auto integer = [](int64_t x) {
    return [x](const TTdbDataType* t, const TTdbDataValue& v) {
      // The null test is needed because a null reads as 0: without it, a null would pass for the
      // number 0.
      return !t->IsNull(v) && t->GetInteger(v) == x;
    };
  };
  auto real = [](double x) {
    return [x](const TTdbDataType* t, const TTdbDataValue& v) {
      return !t->IsNull(v) && t->GetDouble(v) == x;
    };
  };
  auto date = [](int32_t x) {
    // No null test here, unlike the integer check: the smallest date is 0, and in a type without
    // an indicator that is null as well.
    return [x](const TTdbDataType* t, const TTdbDataValue& v) { return t->GetDate(v) == x; };
  };
  auto stamp = [](int32_t d, int32_t ms) {
    return [d, ms](const TTdbDataType* t, const TTdbDataValue& v) {
      // Compares date and milliseconds together; the smallest stamp is zero in both parts and so
      // counts as null too.
      return t->GetTimeStamp(v) == TTdbTimeStamp{d, ms};
    };
  };
  auto time = [](int64_t x) {
    return [x](const TTdbDataType* t, const TTdbDataValue& v) { return t->GetTime(v) == x; };
  };
  auto guid = [](TGUID g) {
    return [g](const TTdbDataType* t, const TTdbDataValue& v) {
      return !t->IsNull(v) && t->GetGuid(v) == g;
    };
  };
  auto chr = [](const char* s) {
    return [s](const TTdbDataType* t, const TTdbDataValue& v) {
      // The length of 1 matters for the zero character, which would end a C string at once and
      // give an empty text to compare with.
      return !t->IsNull(v) && t->GetAnsiString(v) == std::string(s, 1);
    };
  };
  const TTdbEnumItems items123 = {{u"one", 1}, {u"two", 2}, {u"three", 3}};
  const TTdbEnumItems items01 = {{u"off", 0}, {u"on", 1}};
  const TTdbEnumItems flags = {{u"r", 1}, {u"w", 2}, {u"x", 4}};
  // The minimum depends on the level: a nullable Int16 has null as its minimum at level 4 but
  // -32768 at level 3. An enumeration takes its first item as default, so with items 0 and 1 the
  // default is 0, which is null. With flags the maximum is all items together, 1 + 2 + 4 = 7. A
  // Time of precision 2 ends at minute 1439, and 1439 * 600000000 ticks give 863400000000.
  const Case cases[] = {
      {"Int16 nullable level 4", Type(kTdbColInt16, true, 4), integer(0), isNull, integer(32767)},
      {"Int16 nullable level 3", Type(kTdbColInt16, true, 3), integer(0), integer(-32768),
       integer(32767)},
      {"Byte", Type(kTdbColByte, false, 6), integer(0), integer(0), integer(255)},
      {"Boolean", Type(kTdbColBoolean, false, 6), integer(0), integer(0), integer(1)},
      {"LongInt", Type(kTdbColLongInt, false, 6), integer(0), integer(-2147483648LL),
       integer(2147483647)},
      {"Int64", Type(kTdbColInt64, false, 6), integer(0), integer(INT64_MIN), integer(INT64_MAX)},
      {"Link", Type(kTdbColLink, false, 6), integer(0), integer(0), integer(2147483647)},
      {"Float", Type(kTdbColFloat, false, 6), real(0), real(-1e16), real(1e16)},
      {"Float nullable level 5", Type(kTdbColFloat, true, 5), real(0), isNull, real(1e16)},
      {"Enum 1,2,3", T::GetEnumType(false, false, items123, 6), integer(1), integer(1), integer(3)},
      {"Enum 0,1", T::GetEnumType(false, false, items01, 6), isNull, isNull, integer(1)},
      {"Enum flags", T::GetEnumType(true, true, flags, 3), integer(1), integer(1), integer(7)},
      // Without items there is no first item to take: 0, which is null.
      {"Enum without items", T::GetEnumType(false, false, TTdbEnumItems{}, 6), isNull, isNull,
       isNull},
      {"Date", Type(kTdbColDate, false, 6), date(545), date(0), date(5119903)},
      {"DateTime", Type(kTdbColDateTime, false, 6), stamp(545, 0), stamp(0, 0),
       stamp(5119903, 86399999)},
      {"DateTime nullable level 4", Type(kTdbColDateTime, true, 4), stamp(545, 0), isNull,
       stamp(5119903, 86399999)},
      // Precision 2 keeps minutes: the maximum is 23:59.
      {"Time", T::GetDateTimeType(kTdbColTime, false, 2, 6), time(0), time(0), time(863400000000)},
      {"Time milliseconds", T::GetDateTimeType(kTdbColTime, true, 4, 6), time(0), isNull,
       time(863999990000)},
      {"Guid", Type(kTdbColGuid, false, 6), guid(dwNullGuid()), guid(dwNullGuid()),
       guid(dwAllOnesGuid())},
      {"Char", Type(kTdbColChar, false, 6), chr("\0"), chr("\0"), chr("\xFE")},
      {"Char nullable", Type(kTdbColChar, true, 2), isNull, isNull, chr("\xFE")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The same value takes the default, the minimum and the maximum in turn, so each call has to
    // replace fully what the one before left, null included.
    TTdbDataValue v;
    c.Type->GetDefault(v);
    EXPECT_TRUE(c.IsDefault(c.Type, v));
    c.Type->GetMinimum(v);
    EXPECT_TRUE(c.IsMinimum(c.Type, v));
    c.Type->GetMaximum(v);
    EXPECT_TRUE(c.IsMaximum(c.Type, v));
    TTdbDataValue w;
    // Starts from a fresh value: a nullable type must make it null, any other type must fall back
    // to its default.
    c.Type->SetNullOrDefault(w);
    if (c.Type->Nullable())
      EXPECT_TRUE(c.Type->IsNull(w));
    else
      EXPECT_TRUE(c.IsDefault(c.Type, w));
  }
}

TEST(ValueTypes, NullHandlingPerType) {
  std::u16string msg;
  TTdbDataValue v;
  // Not nullable: error 47 with the type's SQL name.
  EXPECT_EQ(ErrorCode([&] { Type(kTdbColInt16, false, 6)->SetNull(v); }, &msg), 47);
  EXPECT_EQ(msg, u"\"SmallInt\" does not accept NULL values");
  EXPECT_EQ(ErrorCode([&] { Type(kTdbColGuid, false, 6)->SetNull(v); }), 47);
  EXPECT_EQ(ErrorCode([&] { T::GetEnumType(false, false, u"a", u',', 0, 6)->SetNull(v); }, &msg),
            47);
  EXPECT_EQ(msg, u"\"<enumeration>\" does not accept NULL values");
  // The refused calls left the value as it was, without even a type code.
  EXPECT_TRUE(T::IsEmpty(v));

  // An enumeration value 0 is null even when the type is not nullable.
  const TTdbEnumType* e = T::GetEnumType(false, false, TTdbEnumItems{{u"a", 1}}, 6);
  // Never written, yet null to the enumeration type, since it already reads as 0.
  TTdbDataValue ev;
  EXPECT_TRUE(e->IsNull(ev));

  // Date and DateTime without indicator are null by zero.
  const TTdbDataType* date = Type(kTdbColDate, true, 6);
  TTdbDataValue dv;
  date->SetDate(dv, 1031237);
  EXPECT_FALSE(date->IsNull(dv));
  date->SetNull(dv);
  EXPECT_TRUE(date->IsNull(dv));
  // Null leaves no trace of the old date: all four bytes are zero.
  EXPECT_EQ(Image(dv, date), Bytes(4, 0));
  // With an indicator, zeros are no date either.
  const TTdbDataType* date4 = T::GetDateTimeType(kTdbColDate, true, 4, true, 4);
  date4->SetDate(dv, 0);
  EXPECT_TRUE(date4->IsNull(dv));

  // A nullable Time without indicator cannot hold null.
  const TTdbDataType* time = T::GetDateTimeType(kTdbColTime, true, 4, false, 3);
  TTdbDataValue tv;
  // Midnight is stored as 0 and is a valid time, so without an indicator no value is left over to
  // mean null. SetNull therefore raises 47 although the type is nullable, and midnight stays in
  // place.
  time->SetTime(tv, 0);
  EXPECT_EQ(ErrorCode([&] { time->SetNull(tv); }, &msg), 47);
  EXPECT_FALSE(time->IsNull(tv));

  // RecordId and Link show null by 0.
  const TTdbDataType* link = Type(kTdbColLink, true, 6);
  TTdbDataValue lv;
  // The 5 is there to show that SetNull wipes the number. A stored 0 and a null look the same in
  // these types.
  link->SetInteger(lv, 5);
  link->SetNull(lv);
  EXPECT_TRUE(link->IsNull(lv));
  EXPECT_EQ(Image(lv, link), Bytes(4, 0));

  // A nullable Char is null only by its indicator.
  const TTdbDataType* c = Type(kTdbColChar, true, 6);
  TTdbDataValue cv;
  // The explicit length passes one zero character; a plain literal would arrive as no characters
  // at all.
  c->SetAnsiString(cv, std::string_view("\0", 1));
  EXPECT_FALSE(c->IsNull(cv));
  c->SetNull(cv);
  EXPECT_TRUE(c->IsNull(cv));
  EXPECT_EQ(c->GetAnsiString(cv), "");

  // Relation values hold nothing and are never null.
  const TTdbDataType* rel = Type(kTdbColRelation, true, 6);
  TTdbDataValue rv;
  // SetNull is accepted without an error but changes nothing, so the value stays empty.
  rel->SetNull(rv);
  EXPECT_FALSE(rel->IsNull(rv));
  EXPECT_TRUE(T::IsEmpty(rv));
}

TEST(ValueTypes, NullTypeValues) {
  const TTdbDataType* n = T::GetNullType(6);
  EXPECT_TRUE(n->Nullable());
  TTdbDataValue v;
  // A fresh value does not belong to the null type; it does so once SetNull has marked it.
  EXPECT_FALSE(n->IsValueOfType(v));
  n->SetNull(v);
  // Code -1 marks a value of the null type. Its bits include kTdbReferenceBit, so a bare test of
  // that bit would take the value for a reference.
  EXPECT_EQ(v.ColumnType, -1);
  EXPECT_TRUE(n->IsValueOfType(v));
  EXPECT_TRUE(n->IsNull(v));
  // All 16 bits set is no reference.
  EXPECT_FALSE(T::IsReference(v));
  TTdbDataValue other;
  n->CopyTo(v, other);
  EXPECT_EQ(other.ColumnType, -1);
  uint8_t slot[4] = {};
  // Both forms of SetReference refuse, the one into a buffer and the one to another value, and
  // they do so with a plain exception that has no engine code.
  EXPECT_EQ(PlainMessage([&] { n->SetReference(v, slot); }), u"Null type cannot be a reference.");
  EXPECT_EQ(PlainMessage([&] { n->SetReference(v, other, n); }),
            u"Null type cannot be a reference.");
  EXPECT_EQ(n->GetSize(v), 0);
}

// ---------------------------------------------------------------------------
// References into record buffers.

// A value that refers to a record slot reads and writes the very bytes the
// record codec reads and writes, for every fixed-size type at levels 1, 5
// and 6, with and without indicator.
TEST(ValueTypes, ReferencesAgreeWithTheRecordCodec) {
  struct Case {
    const char* Name;
    int16_t Code;
    // The steps of a case form a round trip. SetValue writes through the type and CodecReads looks
    // for that value in the raw record. CodecWrites then stores a different value and TypeReads
    // looks for it through the reference, so what SetValue left behind cannot pass the last check.
    std::function<void(const TTdbDataType*, TTdbDataValue&)> SetValue;
    // Reads the codec's view of the slot; true when it holds the value.
    std::function<bool(std::span<const uint8_t>, int32_t Size, bool HasNull, int16_t Level)>
        CodecReads;
    std::function<void(std::span<uint8_t>, int32_t Size, bool HasNull, int16_t Level)> CodecWrites;
    std::function<bool(const TTdbDataType*, const TTdbDataValue&)> TypeReads;
  };
  // An odd offset leaves guard bytes in front of the slot and puts wider values at addresses that
  // are not aligned for them.
  constexpr int32_t off = 5;
  const Case cases[] = {
      {"Char", kTdbColChar, [](auto t, auto& v) { t->SetAnsiString(v, std::string_view("\xE9")); },
       [](auto b, int32_t s, bool h, int16_t l) {
         char16_t c;
         // The codec deals in UTF-16 characters while the type takes and gives Windows-1250 bytes:
         // 0xE9 is é, and the 0xDC read back below is Ü.
         return TdbGetFieldChar(b, off, s, h, l, c) && c == u'é';
       },
       [](auto b, int32_t s, bool h, int16_t l) { TdbSetFieldChar(b, off, s, h, l, u'Ü', false); },
       [](auto t, const auto& v) { return t->GetAnsiString(v) == "\xDC"; }},
      {"Int16", kTdbColInt16, [](auto t, auto& v) { t->SetInteger(v, -300); },
       [](auto b, int32_t s, bool h, int16_t l) {
         int16_t x;
         return TdbGetFieldInt16(b, off, s, h, l, x) && x == -300;
       },
       [](auto b, int32_t s, bool h, int16_t l) { TdbSetFieldInt16(b, off, s, h, l, 77, false); },
       [](auto t, const auto& v) { return t->GetInteger(v) == 77; }},
      {"Byte", kTdbColByte, [](auto t, auto& v) { t->SetInteger(v, 250); },
       [](auto b, int32_t s, bool h, int16_t l) {
         uint8_t x;
         return TdbGetFieldUInt8(b, off, s, h, l, x) && x == 250;
       },
       [](auto b, int32_t s, bool h, int16_t l) { TdbSetFieldUInt8(b, off, s, h, l, 9, false); },
       [](auto t, const auto& v) { return t->GetInteger(v) == 9; }},
      {"Int64", kTdbColInt64, [](auto t, auto& v) { t->SetInteger(v, -(1LL << 40)); },
       [](auto b, int32_t s, bool h, int16_t l) {
         int64_t x;
         return TdbGetFieldInt64(b, off, s, h, l, x) && x == -(1LL << 40);
       },
       [](auto b, int32_t s, bool h, int16_t l) { TdbSetFieldInt64(b, off, s, h, l, 3, false); },
       [](auto t, const auto& v) { return t->GetInteger(v) == 3; }},
      {"Float", kTdbColFloat, [](auto t, auto& v) { t->SetDouble(v, 0.5); },
       [](auto b, int32_t s, bool h, int16_t l) {
         double x;
         return TdbGetFieldDouble(b, off, s, h, l, x) && x == 0.5;
       },
       [](auto b, int32_t s, bool h, int16_t l) {
         TdbSetFieldDouble(b, off, s, h, l, 8.25, false);
       },
       [](auto t, const auto& v) { return t->GetDouble(v) == 8.25; }},
      {"Guid", kTdbColGuid, [](auto t, auto& v) { t->SetGuid(v, kGuid); },
       [](auto b, int32_t s, bool h, int16_t l) {
         TGUID g;
         return TdbGetFieldGuid(b, off, s, h, l, g) && g == kGuid;
       },
       [](auto b, int32_t s, bool h, int16_t l) {
         TdbSetFieldGuid(b, off, s, h, l, dwAllOnesGuid(), false);
       },
       [](auto t, const auto& v) { return t->GetGuid(v) == dwAllOnesGuid(); }},
      {"Time", kTdbColTime, [](auto t, auto& v) { t->SetTime(v, 45296789 * 10000LL); },
       [](auto b, int32_t s, bool h, int16_t l) {
         int64_t x;
         // A millisecond is 10000 ticks of 100 ns, so this is 45296789 ms after midnight, or
         // 12:34:56.789.
         return TdbGetFieldTicks(b, off, s, h, l, x) && x == 45296789 * 10000LL;
       },
       [](auto b, int32_t s, bool h, int16_t l) {
         TdbSetFieldTicks(b, off, s, h, l, 10000, false);
       },
       [](auto t, const auto& v) { return t->GetTime(v) == 10000; }},
      {"DateTime", kTdbColDateTime,
       [](auto t, auto& v) {
         t->SetTimeStamp(v, {1031237, 99});
       },
       [](auto b, int32_t s, bool h, int16_t l) {
         TTdbTimeStamp x;
         return TdbGetFieldTimeStamp(b, off, s, h, l, x) && x == TTdbTimeStamp{1031237, 99};
       },
       [](auto b, int32_t s, bool h, int16_t l) {
         TdbSetFieldTimeStamp(b, off, s, h, l, {545, 1}, false);
       },
       [](auto t, const auto& v) {
         return t->GetTimeStamp(v) == TTdbTimeStamp{545, 1};
       }},
  };
  // Letters that code page 850 of level 1 holds too.
  for (const Case& c : cases) {
    for (int16_t level : {1, 5, 6}) {
      for (bool nullable : {false, true}) {
        SCOPED_TRACE(std::string(c.Name) + " level " + std::to_string(level) +
                     (nullable ? " nullable" : ""));
        // Time and DateTime need their own factory to get precision 4, which keeps milliseconds; a
        // Time of precision 2 would cut the test values to whole minutes. For DateTime the
        // indicator is switched on together with nullability.
        const TTdbDataType* t =
            c.Code == kTdbColTime       ? T::GetDateTimeType(c.Code, nullable, 4, level)
            : c.Code == kTdbColDateTime ? T::GetDateTimeType(c.Code, nullable, 4, nullable, level)
                                        : Type(c.Code, nullable, level);
        const int32_t size = t->DataSize();
        const bool hasNull = t->HasNullByte();
        // Room for the offset, the slot and three bytes behind it, all filled with 0xCC so that a
        // write outside the slot can be seen.
        Bytes rec(off + size + 3, 0xCC);
        TTdbDataValue ref;
        // The reference points into the vector's own storage, so rec must not grow or go away
        // while ref is in use.
        t->SetReference(ref, rec.data() + off);
        EXPECT_TRUE(T::IsReference(ref));
        EXPECT_TRUE(t->IsValueOfType(ref));
        c.SetValue(t, ref);
        EXPECT_TRUE(c.CodecReads(rec, size, hasNull, level));
        c.CodecWrites(rec, size, hasNull, level);
        EXPECT_TRUE(c.TypeReads(t, ref));
        if (nullable) {
          // Null has to be understood in both directions: written by the type and seen by the
          // codec, then written by the codec and seen by the type.
          t->SetNull(ref);
          EXPECT_TRUE(TdbIsFieldNull(rec, c.Code, off, size, hasNull, level));
          TdbSetFieldNull(rec, off, size, c.Code, hasNull, level);
          EXPECT_TRUE(t->IsNull(ref));
        }
        // An inline copy holds the same image as the record.
        TTdbDataValue copy;
        // The slot may hold a null from the branch above, so a real value is written again before
        // it is copied.
        c.CodecWrites(rec, size, hasNull, level);
        // Assign makes an inline copy of what the reference points at. CopyTo would not do here,
        // as it makes the target another reference to the same slot.
        t->Assign(copy, ref, t);
        EXPECT_FALSE(T::IsReference(copy));
        EXPECT_EQ(Image(copy, t), Bytes(rec.begin() + off, rec.begin() + off + size));
        // The guard bytes right before and right after the slot must have survived all the writes.
        EXPECT_EQ(rec[off - 1], 0xCC);
        EXPECT_EQ(rec[off + size], 0xCC);
      }
    }
  }
}

TEST(ValueTypes, ReferenceToAnotherValueFollowsItsLayout) {
  const TTdbDataType* nullable6 = Type(kTdbColInt16, true, 6);
  const TTdbDataType* plain6 = Type(kTdbColInt16, false, 6);
  TTdbDataValue owner;
  nullable6->SetInteger(owner, 1234);
  // Without an indicator of its own, a reference points at the value bytes.
  TTdbDataValue ref;
  // The owner is stored as indicator, 0xD2, 0x04. The reference skips the indicator and covers
  // just the two value bytes.
  plain6->SetReference(ref, owner, nullable6);
  // A reference keeps the code of its type and adds one bit to it.
  EXPECT_EQ(ref.ColumnType, static_cast<int16_t>(kTdbColInt16 | kTdbReferenceBit));
  EXPECT_EQ(plain6->GetInteger(ref), 1234);
  plain6->SetInteger(ref, -5);
  // The write went into the owner's own bytes, and its indicator still says that there is a value.
  EXPECT_EQ(nullable6->GetInteger(owner), -5);
  // The same layout shares the whole image.
  TTdbDataValue same;
  nullable6->SetReference(same, owner, nullable6);
  nullable6->SetNull(same);
  EXPECT_TRUE(nullable6->IsNull(owner));
  // A layout that would put the indicator elsewhere, or a value of another
  // width, is refused.
  std::u16string msg;
  TTdbDataValue plain;
  plain6->SetInteger(plain, 1);
  // The plain value has no byte that could serve as the indicator this type expects.
  EXPECT_EQ(ErrorCode([&] { nullable6->SetReference(ref, plain, plain6); }), 44);
  // Level 5 looks for the indicator behind the value, but the owner, of level 6, has it in front.
  EXPECT_EQ(ErrorCode([&] { Type(kTdbColInt16, true, 5)->SetReference(ref, owner, nullable6); }),
            44);
  EXPECT_EQ(
      ErrorCode([&] { Type(kTdbColInt64, false, 6)->SetReference(ref, plain, plain6); }, &msg), 44);
  // The message uses the TplName of both types, and Int16 and Int64 share the name Integer, so it
  // reads the same on both sides.
  EXPECT_EQ(msg, u"Type mismatch: Integer->Integer");
  // An enumeration reference carries the enumeration's code.
  const TTdbEnumType* e = T::GetEnumType(false, false, u"a,b", u',', 0, 6);
  TTdbDataValue ev, er;
  // Items given as text count from 1, so 2 is b.
  e->SetInteger(ev, 2);
  e->SetReference(er, ev, e);
  EXPECT_EQ(er.ColumnType, static_cast<int16_t>(kTdbColEnum | kTdbReferenceBit));
  EXPECT_EQ(e->GetWideString(er), u"b");
}

TEST(ValueTypes, CopyToCopiesInlineValuesAndSharesReferences) {
  const TTdbDataType* t = Type(kTdbColLongInt, true, 6);
  TTdbDataValue a, b;
  t->SetInteger(a, 42);
  t->CopyTo(a, b);
  EXPECT_EQ(b.ColumnType, kTdbColLongInt);
  EXPECT_EQ(t->GetInteger(b), 42);
  // Changing the copy must not reach the original: inline values share no bytes.
  t->SetInteger(b, 43);
  EXPECT_EQ(t->GetInteger(a), 42);

  // Four value bytes and the indicator of a nullable LongInt.
  Bytes rec(5, 0);
  TTdbDataValue r, r2;
  t->SetReference(r, rec.data());
  t->CopyTo(r, r2);
  EXPECT_TRUE(T::IsReference(r2));
  // Written through the second reference and read through the first, as both point at rec.
  t->SetInteger(r2, 7);
  EXPECT_EQ(t->GetInteger(r), 7);
  // An inline value copied onto a reference writes the record.
  t->CopyTo(a, r);
  // The indicator 1, then 42 in little-endian order. The value a still holds 42, since just its
  // copy b was changed to 43.
  EXPECT_EQ(rec, (Bytes{1, 42, 0, 0, 0}));

  const TTdbDataType* g = Type(kTdbColGuid, false, 6);
  TTdbDataValue ga, gb;
  g->SetGuid(ga, kGuid);
  g->CopyTo(ga, gb);
  EXPECT_EQ(g->GetGuid(gb), kGuid);
  // After DoneValue the value is empty and not null: it no longer has a type code or content.
  t->DoneValue(a);
  EXPECT_TRUE(T::IsEmpty(a));
}

TEST(ValueTypes, AssignTakesOtherTypes) {
  TTdbDataValue small, big, real, empty;
  Type(kTdbColInt16, false, 6)->SetInteger(small, -7);
  // The last argument is the type of the source. The source's bytes are read by it and then
  // written in the layout of the target type, here from 2 bytes to 4 and an indicator.
  Type(kTdbColLongInt, true, 6)->Assign(big, small, Type(kTdbColInt16, false, 6));
  EXPECT_EQ(Type(kTdbColLongInt, true, 6)->GetInteger(big), -7);
  Type(kTdbColFloat, true, 5)->Assign(real, small, Type(kTdbColInt16, false, 6));
  EXPECT_EQ(Type(kTdbColFloat, true, 5)->GetDouble(real), -7.0);
  // Null travels; an empty other empties the value.
  TTdbDataValue n;
  Type(kTdbColInt16, true, 6)->SetNull(n);
  Type(kTdbColLongInt, true, 6)->Assign(big, n, Type(kTdbColInt16, true, 6));
  EXPECT_TRUE(Type(kTdbColLongInt, true, 6)->IsNull(big));
  // The target type decides whether null may arrive: one that is not nullable raises 47, as its
  // SetNull does.
  EXPECT_EQ(ErrorCode([&] {
              Type(kTdbColLongInt, false, 6)->Assign(big, n, Type(kTdbColInt16, true, 6));
            }),
            47);
  Type(kTdbColLongInt, true, 6)->Assign(big, empty, Type(kTdbColInt16, true, 6));
  EXPECT_TRUE(T::IsEmpty(big));
  // A date becomes a time stamp at midnight.
  TTdbDataValue d, ts;
  Type(kTdbColDate, false, 6)->SetDate(d, 1031237);
  Type(kTdbColDateTime, false, 6)->Assign(ts, d, Type(kTdbColDate, false, 6));
  EXPECT_EQ(Type(kTdbColDateTime, false, 6)->GetTimeStamp(ts), (TTdbTimeStamp{1031237, 0}));
  // A level-1 Char keeps the letter across the code page of its level.
  TTdbDataValue c6, c1;
  Type(kTdbColChar, false, 6)->SetAnsiString(c6, std::string_view("\xE9"));
  Type(kTdbColChar, false, 1)->Assign(c1, c6, Type(kTdbColChar, false, 6));
  // The letter is é, stored as 0x82 in code page 850 at level 1. The getter turns it back into
  // 0xE9, its Windows-1250 code.
  EXPECT_EQ(c1.Data[0], 0x82);
  EXPECT_EQ(Type(kTdbColChar, false, 1)->GetAnsiString(c1), "\xE9");
}

// ---------------------------------------------------------------------------
// Per-type accessors.

TEST(ValueTypes, CharStoresTheFirstCharacter) {
  const TTdbDataType* c = Type(kTdbColChar, true, 6);
  TTdbDataValue v;
  c->SetAnsiString(v, "AB", 2);
  // The B is dropped without an error. Unlike an Int16, a Char has its indicator behind the value
  // even at level 6.
  EXPECT_EQ(Image(v, c), (Bytes{'A', 1}));
  EXPECT_EQ(c->GetAnsiString(v), "A");
  c->SetAnsiString(v, "", 0);
  // No characters are stored as a zero character with the indicator set, which keeps the value
  // apart from null.
  EXPECT_EQ(Image(v, c), (Bytes{0, 1}));
  EXPECT_FALSE(c->IsNull(v));
  EXPECT_EQ(v.ColumnType, 0);  // a Char value carries code 0
  EXPECT_TRUE(c->IsValueOfType(v));
}

TEST(ValueTypes, EnumerationItemsAndValues) {
  // The comma separates and the apostrophe quotes: blanks after a separator are skipped, and a
  // quoted name may contain the separator itself. The three items get the values 1, 2 and 3.
  const TTdbEnumType* e =
      T::GetEnumType(true, false, u"Alma, 'Körte, vilmos', Szilva", u',', u'\'', 6);
  ASSERT_EQ(e->ItemCount(), 3);
  // GetEnumName and GetEnumValue take an index that counts from 0, while FindEnumName takes an
  // item's value. Index 1 and value 2 therefore lead to the same item.
  EXPECT_EQ(e->GetEnumName(1), u"Körte, vilmos");
  EXPECT_EQ(e->GetEnumValue(2), 3);
  EXPECT_THROW(e->GetEnumName(3), EListError);
  EXPECT_THROW(e->GetEnumValue(-1), EListError);
  EXPECT_EQ(e->FindEnumName(2), u"Körte, vilmos");
  // An unknown value gives an empty name here, where an index out of range raises.
  EXPECT_EQ(e->FindEnumName(9), u"");
  // Names are looked up without regard to case.
  EXPECT_EQ(e->FindEnumValue(u"SZILVA"), 3);
  int32_t x = 0;
  // The Try form reports an unknown name by its result; FindEnumValue raises a conversion error
  // for the same name.
  EXPECT_FALSE(e->TryFindEnumValue(u"Barack", x));
  EXPECT_THROW(e->FindEnumValue(u"Barack"), EConvertError);
  EXPECT_TRUE(e->HasEnumName(u"alma"));

  TTdbDataValue v;
  e->SetInteger(v, 2);
  EXPECT_EQ(v.ColumnType, kTdbColEnum);
  EXPECT_EQ(e->GetInteger(v), 2);
  EXPECT_EQ(e->GetWideString(v), u"Körte, vilmos");
  std::u16string msg;
  // Just the values 1 to 3 are items, so 4 is refused and the 2 stored before stays.
  EXPECT_EQ(ErrorCode([&] { e->SetInteger(v, 4); }, &msg), 81);
  EXPECT_EQ(msg, u"Enum overflow");
  EXPECT_EQ(e->GetInteger(v), 2);

  // An item value the byte cannot hold cannot be stored as itself.
  const TTdbEnumType* wide =
      T::GetEnumType(false, false, TTdbEnumItems{{u"big", 200}, {u"neg", -3}}, 6);
  // The stored byte is signed. The number 200 would read back as 200 - 256 = -56, so it is refused
  // although it is an item, while -3 fits.
  EXPECT_EQ(ErrorCode([&] { wide->SetInteger(v, 200); }), 81);
  wide->SetInteger(v, -3);
  EXPECT_EQ(wide->GetInteger(v), -3);
  EXPECT_EQ(wide->GetWideString(v), u"neg");

  // With a quote character given, each name is quoted; 0 means that there is none.
  EXPECT_EQ(TTdbEnumType::CalcDefaultEnumNames(3, u',', u'"'), u"\"Enum1\",\"Enum2\",\"Enum3\"");
  EXPECT_EQ(TTdbEnumType::CalcDefaultEnumNames(2, u';', 0), u"Enum1;Enum2");
  TStringList names;
  // An old entry in the list must be gone afterwards: CalcEnumNames replaces the contents and does
  // not append.
  names.Add(u"old");
  TTdbEnumType::CalcEnumNames(u"a;b", u';', 0, names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names[1], u"b");
}

TEST(ValueTypes, EnumerationSuperTypeByNames) {
  const TTdbEnumType* ab = T::GetEnumType(false, false, u"a,b", u',', 0, 6);
  const TTdbEnumType* abc =
      T::GetEnumType(false, false, TTdbEnumItems{{u"A", 5}, {u"B", 6}, {u"c", 7}}, 6);
  const TTdbEnumType* ba = T::GetEnumType(false, false, u"b,a", u',', 0, 6);
  // Names are compared in order and without regard to case, and the numbers do not count. So a =
  // 1, b = 2 matches the first two items A = 5, B = 6 of the longer list, and the type with fewer
  // items is the answer.
  EXPECT_EQ(ab->GetSuperType(abc), ab);
  EXPECT_EQ(abc->GetSuperType(ab), nullptr);  // the other has fewer items
  // The same names in another order do not match.
  EXPECT_EQ(ab->GetSuperType(ba), nullptr);
  EXPECT_EQ(ab->GetSuperType(Type(kTdbColByte, false, 6)), nullptr);
}

TEST(ValueTypes, DateAndTimeAccessorsFollowTheCode) {
  const TTdbDataType* date = Type(kTdbColDate, false, 6);
  const TTdbDataType* stamp = Type(kTdbColDateTime, false, 6);
  const TTdbDataType* minutes = T::GetDateTimeType(kTdbColTime, false, 2, 6);
  const TTdbDataType* millis = T::GetDateTimeType(kTdbColTime, false, 4, 6);
  TTdbDataValue v;
  date->SetDate(v, 1031237);
  EXPECT_EQ(date->GetTimeStamp(v), (TTdbTimeStamp{1031237, 0}));
  // A pure Date has no time part, so both accessors raise instead of setting or returning
  // midnight.
  EXPECT_EQ(PlainMessage([&] { date->SetTime(v, 1); }), u"Cannot assign time.");
  EXPECT_EQ(PlainMessage([&] { date->GetTime(v); }), u"Is not a time.");

  TTdbDataValue s;
  stamp->SetTime(s, 1234567890);
  // Stamps count milliseconds: 1234567890 ticks are 123456.789 ms, and the fraction is cut off.
  // The value was empty before, so its date is 0.
  EXPECT_EQ(stamp->GetTimeStamp(s), (TTdbTimeStamp{0, 123456}));
  EXPECT_EQ(stamp->GetTime(s), 1234560000);
  stamp->SetDate(s, 1031237);
  // Setting the date puts the time back to midnight; the 123456 ms from before are gone.
  EXPECT_EQ(stamp->GetTimeStamp(s), (TTdbTimeStamp{1031237, 0}));
  EXPECT_EQ(stamp->GetDate(s), 1031237);

  TTdbDataValue m, ms;
  minutes->SetTime(m, 1234567890);
  // Precision 2 stores whole minutes: 1234567890 / 600000000 gives 2, which reads back as
  // 1200000000 ticks.
  EXPECT_EQ(minutes->GetTime(m), 1200000000);
  EXPECT_EQ(Image(m, minutes), (Bytes{2, 0}));
  millis->SetTime(ms, 1234567890);
  EXPECT_EQ(millis->GetTime(ms), 1234560000);
  std::u16string msg;
  // A full day is already too much, as a time has to lie before the next midnight.
  EXPECT_EQ(ErrorCode([&] { millis->SetTime(ms, kTdbTicksPerDay); }, &msg), 81);
  EXPECT_EQ(ErrorCode([&] { minutes->SetTime(m, -1); }), 81);
  // A DateTime does not carry surplus days over into its date; it refuses them like a Time does.
  EXPECT_EQ(ErrorCode([&] { stamp->SetTime(s, kTdbTicksPerDay * 3); }), 81);
  // Two kinds of error meet here: the time stamp getter raises engine error 44 with both type
  // names, while GetDate raises a plain exception.
  EXPECT_EQ(ErrorCode([&] { minutes->GetTimeStamp(m); }, &msg), 44);
  EXPECT_EQ(msg, u"Type mismatch: Time->DateTime");
  EXPECT_EQ(PlainMessage([&] { minutes->GetDate(m); }), u"Is not a date.");
}

TEST(ValueTypes, OperationsATypeDoesNotHoldRaise) {
  TTdbDataValue v;
  const TTdbDataType* f = Type(kTdbColFloat, false, 6);
  const TTdbDataType* g = Type(kTdbColGuid, false, 6);
  const TTdbDataType* i = Type(kTdbColInt16, false, 6);
  const TTdbDataType* rel = Type(kTdbColRelation, false, 6);
  struct Case {
    std::function<void()> Call;
    std::u16string_view Message;
  };
  // These have to be plain exceptions. PlainMessage gives a fixed text for an engine error, so a
  // row would fail if the kind of exception changed, not just its wording.
  const Case plain[] = {
      {[&] { f->GetInteger(v); }, u"Is not an integer."},
      {[&] { i->SetDouble(v, 1); }, u"Cannot assign double."},
      {[&] { i->SetGuid(v, kGuid); }, u"Cannot assign GUID."},
      {[&] { f->GetGuid(v); }, u"Is not a GUID."},
      {[&] { g->SetDate(v, 1); }, u"Cannot assign date."},
      {[&] { g->SetTimeStamp(v, {}); }, u"Cannot assign time stamp."},
      {[&] { g->SetAnsiString(v, std::string_view("a")); }, u"Cannot assign ANSI string."},
      {[&] { g->SetAnsiStringRef(v, nullptr); }, u"Cannot assign ANSI string reference."},
      {[&] { g->GetAnsiString(v); }, u"Is not an ANSI string."},
      {[&] { g->GetPAnsiChar(v); }, u"Is not an ANSI string."},
      {[&] { g->SetWideString(v, std::u16string_view(u"a")); }, u"Cannot assign Unicode string."},
      {[&] { g->GetWideString(v); }, u"Is not a wide string."},
      {[&] { g->SetObject(v, nullptr); }, u"Cannot assign object."},
      {[&] { g->GetObject(v); }, u"Is not a class."},
      {[&] { g->SetBytes(v, "a", "b", 1, 1); }, u"Cannot assign bytes."},
      {[&] { g->GetBytes(v); }, u"Is not a binary."},
      {[&] { rel->CompareTo(v, v, rel, 0); }, u"Cannot compare these types"},
      {[&] { g->CalculateWith(duoMinus, v, v, g); },
       u"Cannot perform the operation on this data type."},
      {[&] { g->CalculateWith(dboPlus, v, v, v, g, g, g); },
       u"Cannot perform the operation on this data type."},
  };
  for (const Case& c : plain)
    EXPECT_EQ(PlainMessage(c.Call), c.Message);

  std::u16string msg;
  // Some refusals are engine errors with a code instead: a failed reading as Double is a type
  // mismatch, 44.
  EXPECT_EQ(ErrorCode([&] { g->GetDouble(v); }, &msg), 44);
  EXPECT_EQ(msg, u"Type mismatch: Guid->Double");
  EXPECT_EQ(ErrorCode(
                [&] {
                  std::u16string s;
                  rel->ConvertToString(v, s);
                },
                &msg),
            52);
  EXPECT_EQ(msg, u"Unknown error: Cannot convert to string");
  EXPECT_EQ(ErrorCode([&] { rel->ConvertFromString(v, u"1"); }, &msg), 44);
  EXPECT_EQ(msg, u"Type mismatch: String->Relation");
  // None of the refused setters left anything in the shared value.
  EXPECT_TRUE(T::IsEmpty(v));

  // Level and nullability do not stand in the way of a comparison, but another kind of number
  // does.
  EXPECT_TRUE(i->CanCompareTo(Type(kTdbColInt16, true, 3)));
  EXPECT_FALSE(i->CanCompareTo(f));
  EXPECT_EQ(i->GetSuperType(g), nullptr);
  // Questions about types answer with null where there is no result; it is the operations
  // themselves that raise.
  EXPECT_EQ(i->GetResultDataType(duoNot), nullptr);
}

// ---------------------------------------------------------------------------
// Threads.

// Eight threads ask for the same attribute sets in different orders and use
// values of what they get: each set yields one instance for all of them.
TEST(ValueTypes, TypesAreSharedSafelyBetweenThreads) {
  using Key = std::tuple<int, int, int, int>;  // kind, code, nullable, level
  constexpr int kThreads = 8;
  // With 18 codes, 2 nullabilities and 6 levels there are 216 attribute sets, the count used in
  // the loop below.
  const int16_t codes[] = {
      kTdbColChar,    kTdbColInt16,    kTdbColFloat,    kTdbColByte,  kTdbColBoolean,  kTdbColDate,
      kTdbColMemo,    kTdbColRecordId, kTdbColLink,     kTdbColBlob,  kTdbColRelation, kTdbColTime,
      kTdbColLongInt, kTdbColDateTime, kTdbColWideMemo, kTdbColInt64, kTdbColGuid,     kTdbColNull};
  // One map per thread, created before the threads start. A thread writes to its own map alone, so
  // no lock is needed.
  std::vector<std::map<Key, const TTdbDataType*>> seen(kThreads);
  // The threads just count what goes wrong; the main thread checks the sum once they have ended.
  std::atomic<int> failures{0};
  // Holds the threads back until all of them exist, so that their first requests for the same
  // types overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&, n] {
      while (!go.load())
        std::this_thread::yield();
      // From the second round on the sets are already in the map, so these rounds check that a
      // repeated request gives the same instance.
      for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 6 * 2 * 18; ++k) {
          // Each thread walks the attribute sets from its own start.
          const int i = (k + n * 37) % (6 * 2 * 18);
          // The number i is taken apart into a set. For i = 37, the start of thread 1, the level
          // is 2, nullable is false and the code is codes[3], a Byte.
          const int16_t level = static_cast<int16_t>(1 + i % 6);
          const bool nullable = (i / 6) % 2 != 0;
          const int16_t code = codes[i / 12];
          const TTdbDataType* t = T::GetDataType(code, nullable, level);
          // If the key is already there, emplace keeps the old entry, so it->second is the first
          // instance this thread was given.
          auto [it, fresh] = seen[n].emplace(Key{0, code, nullable, level}, t);
          if (!t || it->second != t) ++failures;
          (void)fresh;
          // Parameterised types: strings, enumerations, floats.
          const int32_t length = 1 + (i * 7) % 50;
          const TTdbStringType* s = T::GetStringType(kTdbColString, nullable, length,
                                                     (i % 3) ? u"" : u"Hungarian", level);
          // Length and collation share one number: twice the length, plus 1 when no collation was
          // asked for. Length 8 gives 17 without and 16 with Hungarian, so the two keep separate
          // entries.
          auto [is, fs] = seen[n].emplace(Key{1, length * 2 + (i % 3 ? 1 : 0), nullable, level}, s);
          if (is->second != s) ++failures;
          (void)fs;
          TTdbEnumItems items;
          // Lists of one to five items with the values 1 to 5. The number of items is enough to
          // tell them apart in the key.
          for (int e = 1; e <= 1 + i % 5; ++e)
            items.push_back({u"item" + dwIntToStr(e), e});
          const TTdbEnumType* en = T::GetEnumType(nullable, false, items, level);
          auto [ie, fe] = seen[n].emplace(Key{2, 1 + i % 5, nullable, level}, en);
          if (ie->second != en) ++failures;
          (void)fe;
          const TTdbFloatType* f = T::GetFloatType(kTdbColFloat, nullable, i % 4, level);
          seen[n].emplace(Key{3, i % 4, nullable, level}, f);
          // Values of what came back.
          TTdbDataValue v;
          // A whole number below 216 is unaffected by the scale, so it has to come back exactly.
          f->SetDouble(v, i);
          if (f->GetDouble(v) != i) ++failures;
          // The value has just been used for a float, so it is replaced by a fresh one before the
          // enumeration type writes to it.
          en->SetInteger(v = TTdbDataValue{}, 1);
          if (en->GetWideString(v) != u"item1") ++failures;
          const TTdbDataType* i64 = T::GetDataType(kTdbColInt64, nullable, level);
          // Nine bytes hold the 8-byte number and an indicator, enough for the nullable case as
          // well.
          uint8_t rec[9] = {};
          TTdbDataValue r;
          i64->SetReference(r, rec);
          // The thread number sits above bit 40 and i below it, so a number written by another
          // thread would not compare equal.
          i64->SetInteger(r, int64_t{n} << 40 | i);
          if (i64->GetInteger(r) != (int64_t{n} << 40 | i)) ++failures;
        }
      }
    });
  }
  go = true;
  // The maps may be read only after all threads have been joined.
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0);
  // The comparison covers keys and addresses. Each thread walks all 216 sets from its own start,
  // so the maps must end up identical.
  for (int n = 1; n < kThreads; ++n)
    EXPECT_EQ(seen[n], seen[0]) << n;
  // Asked again, every set gives the instance the threads got.
  for (const auto& [key, type] : seen[0]) {
    // Just keys of kind 0 hold a real type code in their second part; for the other kinds it is a
    // length, an item count or a scale.
    if (std::get<0>(key) != 0) continue;
    EXPECT_EQ(T::GetDataType(static_cast<int16_t>(std::get<1>(key)), std::get<2>(key) != 0,
                             static_cast<int16_t>(std::get<3>(key))),
              type);
  }
}

}  // namespace
