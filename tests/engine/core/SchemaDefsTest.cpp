/*
 * Checks the definitions that describe a table: columns and their places in a record, indexes with
 * their text and 50-byte forms, key sizes, checks, candidate keys and user types. Small helpers
 * build data types, columns and keys, and most tests then run a table of cases against
 * hand-computed sizes or texts. Column tests keep three things in agreement: the null indicator
 * bit, the data type and the slot size. Tests of copies count the live fake expressions before and
 * after a block, so a calculation that is shared or leaked shows up as a wrong count. ErrorCodeOf
 * turns a raised engine error into its number, with 0 for none.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/core/FakeExpressions.h"
#include "tests/engine/core/TestUtil.h"

using namespace tdb;
using tdb_test::ErrorCodeOf;
using tdb_test::FakeCalculation;
using tdb_test::FakeCondition;

namespace {

// A MaxLength of 0 asks for an unbounded string, which is a valid type but cannot become a column.
const TTdbDataType* SchemaStr(int32_t MaxLength, bool Nullable = false, int16_t Level = 6) {
  return TTdbDataType::GetStringType(kTdbColString, Nullable, MaxLength, u"", Level);
}
const TTdbDataType* SchemaWStr(int32_t MaxLength, bool Nullable = false) {
  return TTdbDataType::GetStringType(kTdbColWideString, Nullable, MaxLength, u"", 6);
}
const TTdbDataType* Simple(int16_t ColumnType, bool Nullable = false, int16_t Level = 6) {
  return TTdbDataType::GetDataType(ColumnType, Nullable, Level);
}
// The precision decides the slot: 1 and 2 take two bytes, 3 and 4 take four, plus one for the null
// indicator when nullable.
const TTdbDataType* Time(int16_t Precision, bool Nullable = false) {
  return TTdbDataType::GetDateTimeType(kTdbColTime, Nullable, Precision, 6);
}

// Options of a column of that nullability.
uint16_t NullOpt(bool Nullable) {
  return Nullable ? kTdbColOptNullable : 0;
}

std::unique_ptr<TTdbColumnDef> Column(std::u16string Name, const TTdbDataType* Type,
                                      uint16_t Options = 0) {
  // The factory answers null for a null type. The expectation reports that but does not stop the
  // test, so callers must pass a real type before they use the result.
  auto def = TTdbColumnDef::CreateColumnDef(std::move(Name), Type, Options);
  EXPECT_NE(def, nullptr);
  return def;
}

// The null indicator bit, the type's indicator and the slot agree.
void ExpectNullByteInStep(const TTdbColumnDef& Def) {
  EXPECT_EQ(Def.HasNullByte(), Def.DataType()->HasNullByte()) << dwUtf16ToUtf8(Def.Name());
  EXPECT_EQ(Def.Size(), Def.DataType()->DataSize()) << dwUtf16ToUtf8(Def.Name());
}

// A key on columns; a negative column number is a descending level.
std::unique_ptr<TTdbSortDef> Key(const std::vector<int>& Columns, bool Unique = false) {
  auto def = std::make_unique<TTdbSortDef>(u"Key");
  def->SetIsUnique(Unique);
  // Key({1, -2}) gives column 1 ascending, then column 2 descending. Each level is a four-byte
  // LongInt whatever the column, so tests that care about sizes change Items(n).Size afterwards.
  for (int column : Columns)
    def->AddLevel(
        {kTdbColLongInt, static_cast<int16_t>(column < 0 ? -column : column), 4, column < 0});
  return def;
}

// A calculated index has one level. Its column number is 0 because it belongs to no column, and
// here its value is an eight-byte Float.
std::unique_ptr<TTdbSortDef> CalculatedKey(TTdbExpressionSyntax Kind, std::u16string Source) {
  auto def = std::make_unique<TTdbSortDef>(
      u"Calc", std::make_unique<FakeCalculation>(Kind, std::move(Source)), false);
  def->AddLevel({kTdbColFloat, 0, 8, false});
  return def;
}

using Vector = std::array<uint8_t, kTdbSortVectorSize>;

// ---------------------------------------------------------------------------
// Column definitions.

TEST(SchemaDefs, SlotSizeFollowsTypeLengthAndIndicator) {
  struct Case {
    const char* Name;
    const TTdbDataType* Type;
    bool Nullable;
    int16_t Size;
    bool NullByte;
  };
  // A String slot holds a count and the characters. Up to 255 the count takes one byte (255 + 1 =
  // 256), from 256 on two (256 + 2 = 258). A WideString has a two-byte count and two bytes a
  // character: 2 + 2 * 10 = 22. A nullable column adds one indicator byte, but Memo, Blob, Date
  // and DateTime here do not. The largest slot is 2 + 2 * 16382 + 1 = 32767, the highest value an
  // int16_t can hold.
  const Case cases[] = {
      {"String 255", SchemaStr(255), false, 256, false},
      {"String 256", SchemaStr(256), false, 258, false},
      {"nullable String 255", SchemaStr(255, true), true, 257, true},
      {"nullable String 256", SchemaStr(256, true), true, 259, true},
      {"String 32764", SchemaStr(32764), false, 32766, false},
      {"WideString 10", SchemaWStr(10), false, 22, false},
      {"nullable WideString 16382", SchemaWStr(16382, true), true, 32767, true},
      {"Char", Simple(kTdbColChar), false, 1, false},
      {"nullable Char", Simple(kTdbColChar, true), true, 2, true},
      {"nullable Memo", Simple(kTdbColMemo, true), true, 4, false},
      {"nullable Blob", Simple(kTdbColBlob, true), true, 4, false},
      {"Time precision 1", Time(1), false, 2, false},
      {"Time precision 3", Time(3), false, 4, false},
      {"nullable Time precision 4", Time(4, true), true, 5, true},
      {"nullable Int16", Simple(kTdbColInt16, true), true, 3, true},
      {"nullable Date", Simple(kTdbColDate, true), true, 4, false},
      {"nullable DateTime", Simple(kTdbColDateTime, true), true, 8, false},
      {"Int64", Simple(kTdbColInt64), false, 8, false},
      {"Relation", Simple(kTdbColRelation), false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NE(c.Type, nullptr);
    auto def = Column(u"C", c.Type, NullOpt(c.Nullable));
    EXPECT_EQ(def->Size(), c.Size);
    EXPECT_EQ(def->HasNullByte(), c.NullByte);
    EXPECT_EQ(def->Nullable(), c.Nullable);
    // Memo and Blob are held to the table above alone; the agreement between column and type is
    // not asked of them.
    if (c.Type->ColumnType() != kTdbColMemo && c.Type->ColumnType() != kTdbColBlob)
      ExpectNullByteInStep(*def);
  }
}

TEST(SchemaDefs, StringBeyondItsLimitIsRefusedWithError189) {
  // An unbounded String or WideString cannot be a column of a record.
  const TTdbDataType* unbounded = SchemaStr(0);
  // Makes sure that the length 0 really gave an unbounded type, for otherwise the checks below
  // would test something else.
  ASSERT_TRUE(static_cast<const TTdbStringType*>(unbounded)->IsUnbounded());
  EXPECT_EQ(ErrorCodeOf([&] { Column(u"S", unbounded); }), kTdbeStringLengthOutOfRange);
  EXPECT_EQ(ErrorCodeOf([&] { Column(u"W", SchemaWStr(0)); }), kTdbeStringLengthOutOfRange);
  // The constructor is called directly to show that it checks the length too, not just the
  // factory. The message names the length that stands for unbounded, not the 0 passed to
  // SchemaStr.
  try {
    TTdbTextColumnDef def(u"S", unbounded, 0);
    FAIL();
  } catch (const ETdbEngine& E) {
    EXPECT_EQ(E.Message(),
              u"String type has a length of 2147483647, which is outside the allowed range of 1 "
              u"to 32764");
  }
  // 2 + 2 * 16383 = 32768 would no longer fit an int16_t slot size. Here the type itself is
  // refused, before there is a column; 16382 in the next line is the longest that passes.
  EXPECT_EQ(ErrorCodeOf([] { SchemaWStr(16383); }), kTdbeStringLengthOutOfRange);
  EXPECT_EQ(ErrorCodeOf([] { Column(u"W", SchemaWStr(16382)); }), 0);
}

TEST(SchemaDefs, FactoryPicksTheDefinitionClassByColumnType) {
  const TTdbDataType* enumType = TTdbDataType::GetEnumType(false, false, u"Red,Green", u',', 0, 6);
  struct Case {
    const TTdbDataType* Type;
    // A type_info cannot be copied, so the case holds a reference to it.
    const std::type_info& Class;
  };
  const Case cases[] = {
      {Simple(kTdbColChar), typeid(TTdbTextColumnDef)},
      {SchemaStr(10), typeid(TTdbTextColumnDef)},
      {Simple(kTdbColMemo), typeid(TTdbTextColumnDef)},
      {SchemaWStr(10), typeid(TTdbTextColumnDef)},
      {Simple(kTdbColWideMemo), typeid(TTdbTextColumnDef)},
      {Simple(kTdbColFloat), typeid(TTdbNumberColumnDef)},
      {enumType, typeid(TTdbEnumColumnDef)},
      {Simple(kTdbColRecordId), typeid(TTdbRecordIdColumnDef)},
      {Simple(kTdbColLink), typeid(TTdbAdlColumnDef)},
      {Simple(kTdbColRelation), typeid(TTdbAdlColumnDef)},
      {Time(2), typeid(TTdbTimeColumnDef)},
      {Simple(kTdbColInt16), typeid(TTdbColumnDef)},
      {Simple(kTdbColDate), typeid(TTdbColumnDef)},
      {Simple(kTdbColBlob), typeid(TTdbColumnDef)},
      {Simple(kTdbColGuid), typeid(TTdbColumnDef)},
  };
  for (const Case& c : cases) {
    auto def = Column(u"C", c.Type);
    // Applied to a reference to a polymorphic object, typeid gives the class that was really made.
    // On the pointer it would give the declared base class.
    const auto& made = *def;
    EXPECT_EQ(typeid(made), c.Class) << c.Type->ColumnType();
  }

  auto recordId = Column(u"Id", Simple(kTdbColRecordId));
  // Through the factory a RecordId column starts at 0, whereas the class's own constructor sets 1,
  // as a later test shows.
  EXPECT_EQ(static_cast<TTdbRecordIdColumnDef&>(*recordId).StartValue(), 0);
  EXPECT_EQ(static_cast<TTdbRecordIdColumnDef&>(*recordId).IndexSpec(), u"");

  // The null type has no slot of its own, so the column becomes a nullable Byte and keeps the
  // table level of the type, 5.
  auto fromNull = Column(u"N", TTdbDataType::GetNullType(5));
  EXPECT_EQ(fromNull->ColumnType(), kTdbColByte);
  EXPECT_TRUE(fromNull->DataType()->Nullable());
  EXPECT_EQ(fromNull->DataType()->Level(), 5);

  // A missing type is answered with null and raises nothing.
  EXPECT_EQ(TTdbColumnDef::CreateColumnDef(u"X", nullptr, 0), nullptr);
}

TEST(SchemaDefs, StringColumnDefKeepsItsOwnCollationName) {
  const auto* type = static_cast<const TTdbStringType*>(SchemaStr(30, true));
  // The collation name given here is stored in the column and is separate from the collation of
  // the type, which decides the comparison.
  auto def = TTdbColumnDef::CreateStringColumnDef(u"S", type, kTdbColOptNullable, u"Hungarian");
  EXPECT_EQ(def->CollationName(), u"Hungarian");
  EXPECT_EQ(def->MaxLen(), 30);
  EXPECT_TRUE(def->HasNullByte());
  // One indicator byte, one count byte and 30 characters.
  EXPECT_EQ(def->Size(), 32);
  // The comparison settings come from the type.
  EXPECT_EQ(def->Collation(), type->CollationName());
  EXPECT_EQ(def->LocaleId(), type->LocaleId());
  // A column that is not a string has no locale and answers 0.
  EXPECT_EQ(Column(u"I", Simple(kTdbColInt16))->LocaleId(), 0u);
}

// The null indicator bit, the data type's indicator and the slot size stay
// in step whatever changes the column's nullability or level.
TEST(SchemaDefs, NullByteStaysInStepWithTheDataType) {
  struct Case {
    const char* Name;
    const TTdbDataType* Type;
    uint32_t Options;
    std::function<void(TTdbColumnDef&)> Change;
    bool NullByte;
    int16_t Size;
  };
  // These two nullable types are built for table level 5 with an indicator byte. At level 6 Date
  // and DateTime do without it, so the cases that move them there must lose the byte.
  const TTdbDataType* dateWithIndicator =
      TTdbDataType::GetDateTimeType(kTdbColDate, true, 4, true, 5);
  const TTdbDataType* dateTimeWithIndicator =
      TTdbDataType::GetDateTimeType(kTdbColDateTime, true, 4, true, 5);
  // Each case names one change and the state it must lead to. Time(2) nullable takes 2 + 1 bytes
  // and drops to 2, while Time(3) keeps its indicator at level 5 with 4 + 1. In the last two cases
  // SetOptions is given the wrong indicator bit on purpose: the nullable Int16 stays at 3 bytes
  // and the other at 2, because the bit follows the type and not the caller.
  const Case cases[] = {
      {"Time loses null", Time(2, true), kTdbColOptNullable,
       [](TTdbColumnDef& D) { D.SetNullable(false, 6); }, false, 2},
      {"Time gains null", Time(4), 0, [](TTdbColumnDef& D) { D.SetNullable(true, 6); }, true, 5},
      {"Date to level 6", dateWithIndicator, kTdbColOptNullable,
       [](TTdbColumnDef& D) { D.SetTableLevel(6); }, false, 4},
      {"DateTime to level 6", dateTimeWithIndicator, kTdbColOptNullable,
       [](TTdbColumnDef& D) { D.SetTableLevel(6); }, false, 8},
      {"Date loses null", dateWithIndicator, kTdbColOptNullable,
       [](TTdbColumnDef& D) { D.SetNullable(false, 5); }, false, 4},
      {"Date stays nullable", dateWithIndicator, kTdbColOptNullable,
       [](TTdbColumnDef& D) { D.SetNullable(true, 5); }, true, 5},
      {"Time to level 5", Time(3, true), kTdbColOptNullable,
       [](TTdbColumnDef& D) { D.SetTableLevel(5); }, true, 5},
      {"Int16 gains null", Simple(kTdbColInt16), 0,
       [](TTdbColumnDef& D) { D.SetNullable(true, 6); }, true, 3},
      {"String loses null", SchemaStr(20, true), kTdbColOptNullable,
       [](TTdbColumnDef& D) { D.SetNullable(false, 6); }, false, 21},
      {"options cannot drop the bit", Simple(kTdbColInt16, true), kTdbColOptNullable,
       [](TTdbColumnDef& D) { D.SetOptions(kTdbColOptNullable); }, true, 3},
      {"options cannot add the bit", Simple(kTdbColInt16), 0,
       [](TTdbColumnDef& D) { D.SetOptions(kTdbColOptNullByte | 1); }, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NE(c.Type, nullptr);
    // The indicator bit is passed in for each case, also where the type has none. The first check
    // below therefore shows that the constructor corrects it.
    std::unique_ptr<TTdbColumnDef> def =
        c.Type->ColumnType() == kTdbColTime
            ? std::make_unique<TTdbTimeColumnDef>(u"C", c.Type, c.Options | kTdbColOptNullByte)
            : std::make_unique<TTdbColumnDef>(u"C", c.Type, c.Options | kTdbColOptNullByte);
    ExpectNullByteInStep(*def);
    c.Change(*def);
    EXPECT_EQ(def->HasNullByte(), c.NullByte);
    EXPECT_EQ(def->Size(), c.Size);
    ExpectNullByteInStep(*def);
  }
}

TEST(SchemaDefs, SetNullableSetsTheNullableOption) {
  auto def = Column(u"I", Simple(kTdbColLongInt));
  def->SetNullable(true, 6);
  EXPECT_TRUE(def->Nullable());
  EXPECT_TRUE(def->DataType()->Nullable());
  // Switching back must clear the option and the type's nullability together, and the slot is down
  // to the four bytes of a LongInt again.
  def->SetNullable(false, 6);
  EXPECT_FALSE(def->Nullable());
  EXPECT_FALSE(def->DataType()->Nullable());
  EXPECT_EQ(def->Size(), 4);
}

TEST(SchemaDefs, SetScaleKeepsNullabilityAndLevel) {
  auto def = Column(u"F", TTdbDataType::GetFloatType(kTdbColFloat, true, 2, 5), kTdbColOptNullable);
  auto& number = static_cast<TTdbNumberColumnDef&>(*def);
  // The column starts nullable at table level 5. The change of scale must carry both over to the
  // data type it ends up with.
  number.SetScale(4);
  EXPECT_EQ(number.Scale(), 4);
  EXPECT_EQ(number.Precision(), 15);
  EXPECT_TRUE(number.DataType()->Nullable());
  EXPECT_EQ(number.DataType()->Level(), 5);
  ExpectNullByteInStep(number);
}

TEST(SchemaDefs, CalculationPurposesFollowTheComputedOptions) {
  struct Case {
    uint32_t Options;
    bool WithCalculation;
    TTdbCalculationPurposes Purposes;
  };
  // Without a calculation there is no purpose, even for a computed column. A calculation on a
  // column that is not computed gives its initial value, and the append-only option makes no
  // difference there. On a computed column that option turns updating into appending.
  const Case cases[] = {
      {kTdbColOptComputed, false, 0},
      {0, true, TdbOptionBit(clpInitialization)},
      {kTdbColOptAppendOnly, true, TdbOptionBit(clpInitialization)},
      {kTdbColOptComputed, true, TdbOptionBit(clpUpdating)},
      {kTdbColOptComputed | kTdbColOptAppendOnly, true, TdbOptionBit(clpAppending)},
  };
  for (const Case& c : cases) {
    TTdbColumnDef def(u"C", Simple(kTdbColLongInt), c.Options);
    if (c.WithCalculation) def.SetCalculation(std::make_unique<FakeCalculation>(tesZidarAZE, u"1"));
    EXPECT_EQ(def.CalculationPurposes(), c.Purposes) << c.Options << " " << c.WithCalculation;
  }
}

TEST(SchemaDefs, CloneKeepsTheClassAndOwnsACopyOfTheCalculation) {
  // Taken as a difference, because the count is global and need not be zero when the test starts.
  const int liveBefore = tdb_test::gLiveFakes;
  {
    TTdbTextColumnDef text(u"Name", SchemaStr(20), 0, u"Hungarian");
    text.SetPosition(12);
    text.SetBaseRltnIdx(3);
    text.SetBaseFieldNo(4);
    // The column takes over the calculation, so the column's destructor is what ends it.
    text.SetCalculation(std::make_unique<FakeCalculation>(tesVuzezIV, u"Upper($Name)"));
    std::unique_ptr<TTdbColumnDef> copy = text.Clone();
    const TTdbColumnDef& copied = *copy;
    ASSERT_EQ(typeid(copied), typeid(TTdbTextColumnDef));
    EXPECT_EQ(static_cast<TTdbTextColumnDef&>(*copy).CollationName(), u"Hungarian");
    EXPECT_EQ(copy->Position(), 12);
    EXPECT_EQ(copy->BaseRltnIdx(), 3);
    EXPECT_EQ(copy->BaseFieldNo(), 4);
    EXPECT_EQ(copy->Size(), text.Size());
    ASSERT_NE(copy->Calculation(), nullptr);
    EXPECT_NE(copy->Calculation(), text.Calculation());
    EXPECT_EQ(copy->CalculationSource(), u"Upper($Name)");
    // One fake belongs to the original and one to the copy. A shared calculation would give only
    // one more.
    EXPECT_EQ(tdb_test::gLiveFakes, liveBefore + 2);

    TTdbRecordIdColumnDef id(u"Id", Simple(kTdbColRecordId), kTdbColOptUniqueId, u"$Id");
    id.SetStartValue(100);
    auto idCopy = id.Clone();
    EXPECT_EQ(static_cast<TTdbRecordIdColumnDef&>(*idCopy).IndexSpec(), u"$Id");
    EXPECT_EQ(static_cast<TTdbRecordIdColumnDef&>(*idCopy).StartValue(), 100);
    // The flag was given as kTdbColOptUniqueId in the options, so this shows that the copy took
    // over the options too.
    EXPECT_TRUE(static_cast<TTdbRecordIdColumnDef&>(*idCopy).UniqueIdInfo());

    TTdbAdlColumnDef link(u"Owner", Simple(kTdbColLink), 0, u"@");
    link.SetLinkedRltnIdx(9);
    auto linkCopy = link.Clone();
    EXPECT_EQ(static_cast<TTdbAdlColumnDef&>(*linkCopy).LinkedTable(), u"@");
    EXPECT_EQ(static_cast<TTdbAdlColumnDef&>(*linkCopy).LinkedRltnIdx(), 9);
  }
  // Checked outside the block, after the definitions and their copies are gone. A higher count
  // means a leak.
  EXPECT_EQ(tdb_test::gLiveFakes, liveBefore);
}

TEST(SchemaDefs, RecordIdConstructorStartsAtOne) {
  TTdbRecordIdColumnDef id(u"Id", Simple(kTdbColRecordId), 0, u"$Id");
  EXPECT_EQ(id.StartValue(), 1);
  EXPECT_FALSE(id.UniqueIdInfo());
  id.SetUniqueIdInfo(true);
  // The flag is kept as an option bit, so setting it is visible in Options and nothing else is
  // set.
  EXPECT_EQ(id.Options(), kTdbColOptUniqueId);
}

TEST(SchemaDefs, EnumColumnListsItsValuesAndReadsValueNumbers) {
  TTdbEnumColumnDef def(u"Color", u"Red,Green,Blue", kTdbColOptNullable, 6);
  EXPECT_TRUE(def.DataType()->Nullable());
  EXPECT_EQ(def.CalcEnumValueList(u'\n'), u"Red\nGreen\nBlue");
  EXPECT_EQ(def.CalcEnumValueList(u','), u"Red,Green,Blue");
  // Value numbers start at 1, so the second name gives 2.
  EXPECT_EQ(def.GetEnumValue(u"Green"), 2);
  // A text of the single character with code 3 is taken as value number 3 and not looked up as a
  // name.
  EXPECT_EQ(def.GetEnumValue(u"\x03"), 3);
  // A value number of one character needs no name, even beyond the items.
  EXPECT_EQ(def.GetEnumValue(u"\x0F"), 15);
  // A longer text that matches no name cannot be a value number either, so it raises.
  EXPECT_THROW(def.GetEnumValue(u"Purple"), EConvertError);
}

// ---------------------------------------------------------------------------
// Column lists.

// Three columns of 5, 10 and 3 bytes.
void AddThreeColumns(TTdbColumnDefs& Defs) {
  // Each String of up to 255 characters takes one count byte besides its length: 4 + 1, 9 + 1 and
  // 2 + 1.
  Defs.Add(Column(u"A", SchemaStr(4)));
  Defs.Add(Column(u"B", SchemaStr(9)));
  Defs.Add(Column(u"C", SchemaStr(2)));
}

std::vector<int32_t> Positions(const TTdbColumnDefs& Defs) {
  std::vector<int32_t> positions;
  for (const TTdbColumnDef* def : Defs)
    positions.push_back(def->Position());
  return positions;
}

TEST(SchemaDefs, ColumnsLieOneBehindTheOther) {
  TTdbColumnDefs Defs;
  AddThreeColumns(Defs);
  // Each position is the sum of the sizes before it: 0, 5, then 5 + 10 = 15. The last column ends
  // at 18, the record size.
  EXPECT_EQ(Positions(Defs), (std::vector<int32_t>{0, 5, 15}));
  EXPECT_EQ(Defs.RecordSize(), 18);
  EXPECT_EQ(TTdbColumnDefs().RecordSize(), 0);
}

TEST(SchemaDefs, DeleteLeavesPositionsUntilColumnDefChanged) {
  TTdbColumnDefs Defs;
  AddThreeColumns(Defs);
  // Removing B does not move C: it stays at 15 and the record size at 18, so existing offsets
  // remain usable until ColumnDefChanged is called.
  Defs.Delete(1);
  EXPECT_EQ(Positions(Defs), (std::vector<int32_t>{0, 15}));
  EXPECT_EQ(Defs.RecordSize(), 18);
  Defs.ColumnDefChanged();
  // C now follows A directly at 5, and 5 + 3 gives the record size of 8.
  EXPECT_EQ(Positions(Defs), (std::vector<int32_t>{0, 5}));
  EXPECT_EQ(Defs.RecordSize(), 8);
}

TEST(SchemaDefs, ReplaceRecomputesPositionsFromTheReplacedColumn) {
  TTdbColumnDefs Defs;
  AddThreeColumns(Defs);
  // The new A takes 19 + 1 = 20 bytes, so B moves to 20 and C to 30. Unlike Delete, Replace does
  // this without a call of ColumnDefChanged.
  Defs.Replace(0, Column(u"A", SchemaStr(19)));
  EXPECT_EQ(Positions(Defs), (std::vector<int32_t>{0, 20, 30}));
  EXPECT_EQ(Defs.RecordSize(), 33);
  // Valid indexes are 0 to 2. Replace does not append at the end, and the refused call leaves the
  // list as it was.
  EXPECT_THROW(Defs.Replace(3, Column(u"D", SchemaStr(1))), EListError);
  EXPECT_EQ(Defs.Count(), 3);
}

TEST(SchemaDefs, NullableChangeAndColumnDefChangedMoveTheFollowingColumns) {
  TTdbColumnDefs Defs;
  AddThreeColumns(Defs);
  // The indicator byte makes A six bytes long, so after ColumnDefChanged B and C each lie one byte
  // further on.
  Defs[0]->SetNullable(true, 6);
  Defs.ColumnDefChanged();
  EXPECT_EQ(Positions(Defs), (std::vector<int32_t>{0, 6, 16}));
}

TEST(SchemaDefs, FindIgnoresCaseAndAccents) {
  TTdbColumnDefs Defs;
  AddThreeColumns(Defs);
  Defs.Add(Column(u"Datum", Simple(kTdbColDate)));
  EXPECT_EQ(Defs.Find(u"b"), 1);
  // The column was added as "Datum"; the accented letter in the search must not matter. The result
  // is an index from 0, and -1 means not found.
  EXPECT_EQ(Defs.Find(u"D\u00e1tum"), 3);
  EXPECT_EQ(Defs.Find(u"E"), -1);
  EXPECT_EQ(Defs.FindFirst(kTdbColDate), Defs[3]);
  EXPECT_EQ(Defs.FindFirst(kTdbColGuid), nullptr);
  ASSERT_NE(Defs.Add(u"G", Simple(kTdbColGuid), 0), nullptr);
  // The three strings take 18 bytes and the Date 4, so the new column starts at 22.
  EXPECT_EQ(Defs[4]->Position(), 22);
  // Without a type there is no column to add: the call answers null and the count stays at 5.
  EXPECT_EQ(Defs.Add(u"X", nullptr, 0), nullptr);
  EXPECT_EQ(Defs.Count(), 5);
}

// ---------------------------------------------------------------------------
// Key texts (CalcSpecification).

// Columns Name (21 bytes), Date (4) and Big (1002); an index on Name and
// Date descending.
struct SpecSetup {
  SpecSetup() {
    Defs.Add(Column(u"Name", SchemaStr(20)));
    Defs.Add(Column(u"Date", Simple(kTdbColDate)));
    Defs.Add(Column(u"Big", SchemaStr(1000)));
    // The level sizes 21 and 4 equal the slots of the two columns, so these levels cover their
    // columns whole. That matters for WithSize 1, which shows differing sizes.
    Def.AddLevel({kTdbColString, 1, 21, false});
    Def.AddLevel({kTdbColDate, 2, 4, true});
  }
  // WithSize 0 leaves sizes out, 1 writes them where a level differs from its column, and 2 writes
  // them for each level.
  std::u16string Spec(bool Readable, bool FieldNumbers, int16_t WithSize, bool Reverse) const {
    return Def.CalcSpecification(Defs, Readable, FieldNumbers, WithSize, Reverse);
  }
  TTdbColumnDefs Defs;
  TTdbSortDef Def{u"Index"};
};

TEST(SchemaDefs, LevelsAreWrittenByNameOrNumber) {
  SpecSetup f;
  struct Case {
    bool Readable, FieldNumbers;
    int16_t WithSize;
    bool Reverse;
    std::u16string Text;
  };
  // Readable drops the markers, so ${Name} becomes Name and $1 becomes 1. A minus stands for a
  // descending level, and Reverse turns the sign of each level round. Sizes of strings are given
  // in characters: 21 bytes appear as 20, while the Date shows its 4 bytes.
  const Case cases[] = {
      {false, false, 0, false, u"${Name}, -${Date}"},
      {true, false, 0, false, u"Name, -Date"},
      {false, true, 0, false, u"$1, -$2"},
      {true, true, 0, false, u"1, -2"},
      {true, false, 0, true, u"-Name, Date"},
      {false, false, 0, true, u"-${Name}, ${Date}"},
      {true, false, 2, false, u"Name:20, -Date:4"},
      {true, false, 1, false, u"Name, -Date"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.Spec(c.Readable, c.FieldNumbers, c.WithSize, c.Reverse), c.Text)
        << c.Readable << c.FieldNumbers << c.WithSize << c.Reverse;
}

TEST(SchemaDefs, SizesShowWhereTheyDifferAndAreNeverCut) {
  SpecSetup f;
  // 11 bytes are one count byte and 10 characters of a column that has 20, so WithSize 1 now
  // writes the size.
  f.Def.Items(0).Size = 11;  // a prefix of Name
  EXPECT_EQ(f.Spec(true, false, 1, false), u"Name:10, -Date");
  // The size text follows the type of the level, not that of the column: 22 bytes as a WideString
  // are a two-byte count and 10 characters.
  f.Def.AddLevel({kTdbColWideString, 3, 22, false});
  EXPECT_EQ(f.Spec(true, false, 1, false), u"Name:10, -Date, Big:10");
  // For a String level the number is the size less one, 1002 - 1 = 1001, and all four digits must
  // appear.
  f.Def.Items(2) = {kTdbColString, 3, 1002, false};
  EXPECT_EQ(f.Spec(true, false, 2, false), u"Name:10, -Date:4, Big:1001");
}

TEST(SchemaDefs, UnknownColumnIsAQuestionMark) {
  SpecSetup f;
  // The table has three columns, so number 9 has no name. A text by number can still show it as
  // $9.
  f.Def.Items(1).ColumnNo = 9;
  EXPECT_EQ(f.Spec(false, false, 0, false), u"${Name}, -?");
  EXPECT_EQ(f.Spec(false, true, 0, false), u"$1, -$9");
  // There is no column to compare the size with, so WithSize 1 writes it here.
  EXPECT_EQ(f.Spec(true, false, 1, false), u"Name, -?:4");
}

TEST(SchemaDefs, CalculatedIndexIsItsExpressionInParentheses) {
  SpecSetup f;
  EXPECT_EQ(
      CalculatedKey(tesVuzezIV, u"$Price*2")->CalcSpecification(f.Defs, true, false, 0, false),
      u"(@$Price*2)");
  // Field size and reverse order are asked for but do not appear: an expression has no column
  // sizes and no sign in this text.
  EXPECT_EQ(CalculatedKey(tesZidarAZE, u"Price*2")->CalcSpecification(f.Defs, true, false, 2, true),
            u"(Price*2)");
  // The "@" before an expression of the other syntax depends on the level of the columns. With a
  // column of level 4 it is left out.
  TTdbColumnDefs level4;
  level4.Add(Column(u"N", Simple(kTdbColInt16, false, 4)));
  EXPECT_EQ(
      CalculatedKey(tesVuzezIV, u"$Price*2")->CalcSpecification(level4, false, false, 0, false),
      u"($Price*2)");
  // This definition has the source text but no calculation object yet, and its text must still be
  // written.
  TTdbSortDef pending(u"P", u"Upper(Name)", false, true);
  EXPECT_EQ(pending.CalcSpecification(f.Defs, false, false, 0, false), u"(Upper(Name))");
}

// ---------------------------------------------------------------------------
// Comparing index definitions.

TEST(SchemaDefs, CoversLeadingLevelsInOneDirection) {
  struct Case {
    std::vector<int> Own, Wanted;
    bool AllowReverse, Covered, Reverse;
  };
  // The wanted levels must be the first levels of the own key, either all in the same direction
  // or, if allowed, all turned round. So {1, -2} covers {-1, 2} in reverse, but not {-1, -2},
  // where just one level is turned. {2} fails because it is not the leading column. An empty key
  // is covered by an empty one and not by {1}.
  const Case cases[] = {
      {{1, 2}, {1}, false, true, false},     {{1, 2}, {1, 2}, false, true, false},
      {{1, 2}, {-1}, true, true, true},      {{1, 2}, {-1}, false, false, false},
      {{1, 2}, {2}, true, false, false},     {{1, 2}, {1, 2, 3}, true, false, false},
      {{1, -2}, {-1, 2}, true, true, true},  {{1, -2}, {-1, -2}, true, false, false},
      {{1, -2}, {1, 2}, true, false, false}, {{}, {}, false, true, false},
      {{1}, {}, false, false, false},
  };
  for (const Case& c : cases) {
    auto own = Key(c.Own);
    auto wanted = Key(c.Wanted);
    // Starts with the opposite of the expected value, so the check fails if Covers leaves the
    // variable unset, also when it answers false.
    bool reverse = !c.Reverse;
    EXPECT_EQ(own->Covers(*wanted, c.AllowReverse, reverse), c.Covered);
    EXPECT_EQ(reverse, c.Reverse);
  }
}

TEST(SchemaDefs, CoversIgnoresSizesAndMatchesCalculationsBySameness) {
  auto own = Key({1, 2});
  auto wanted = Key({1, 2});
  // One level is made shorter than its counterpart; Covers looks at columns and directions and
  // ignores this, whereas TdbSameSortDefs does not.
  wanted->Items(1).Size = 2;
  bool reverse;
  EXPECT_TRUE(own->Covers(*wanted, false, reverse));

  auto calc = CalculatedKey(tesZidarAZE, u"A+B");
  EXPECT_TRUE(calc->Covers(*CalculatedKey(tesZidarAZE, u"A+B"), true, reverse));
  EXPECT_FALSE(reverse);
  // The same source in another syntax is another calculation for Covers.
  EXPECT_FALSE(calc->Covers(*CalculatedKey(tesVuzezIV, u"A+B"), true, reverse));
  EXPECT_FALSE(calc->Covers(*Key({1}), true, reverse));
  // Both keys have one level with column number 0. The column number alone must not make a plain
  // key match a calculated one.
  EXPECT_FALSE(Key({0})->Covers(*CalculatedKey(tesZidarAZE, u"A+B"), true, reverse));
}

TEST(SchemaDefs, EqualsComparesFlagsLevelsAndSourceExactly) {
  bool reverse = true;
  EXPECT_TRUE(Key({1, -2})->Equals(*Key({1, -2}), true, reverse));
  EXPECT_FALSE(reverse);
  // Equals refuses the mirrored key although the second argument would allow a reverse match; that
  // allowance counts for Covers.
  EXPECT_FALSE(Key({1, -2})->Equals(*Key({-1, 2}), true, reverse));
  EXPECT_FALSE(TdbSameSortDefs(*Key({1}, true), *Key({1}, false)));
  auto sized = Key({1});
  sized->Items(0).Size = 2;
  EXPECT_FALSE(TdbSameSortDefs(*Key({1}), *sized));
  auto varSize = Key({1});
  varSize->SetIsVarSize(true);
  EXPECT_FALSE(TdbSameSortDefs(*Key({1}), *varSize));
  // The comparison of definitions goes by the source text and ignores the syntax, unlike Covers
  // above. It does respect case, as the next check shows.
  EXPECT_TRUE(TdbSameSortDefs(*CalculatedKey(tesZidarAZE, u"a"), *CalculatedKey(tesVuzezIV, u"a")));
  EXPECT_FALSE(
      TdbSameSortDefs(*CalculatedKey(tesZidarAZE, u"a"), *CalculatedKey(tesZidarAZE, u"A")));
}

TEST(SchemaDefs, CopyOfSortDefOwnsItsCalculation) {
  const int liveBefore = tdb_test::gLiveFakes;
  {
    auto calc = CalculatedKey(tesVuzezIV, u"X");
    calc->SetSize(12);
    calc->SetIsUnique(true);
    std::unique_ptr<TTdbNamedDef> copy = calc->Clone();
    auto& sortCopy = static_cast<TTdbSortDef&>(*copy);
    EXPECT_NE(sortCopy.Calculation(), calc->Calculation());
    EXPECT_TRUE(TdbSameSortDefs(*calc, sortCopy));
    EXPECT_EQ(sortCopy.Size(), 12);
    // Clearing the original removes its level and its calculation. The copy must still have its
    // source, which shows that nothing is shared.
    calc->Clear();
    EXPECT_FALSE(calc->IsCalculated());
    EXPECT_EQ(calc->LevelCount(), 0);
    EXPECT_EQ(calc->Calculation(), nullptr);
    EXPECT_EQ(sortCopy.Source(), u"X");
  }
  EXPECT_EQ(tdb_test::gLiveFakes, liveBefore);
}

TEST(SchemaDefs, LevelCountIsLimitedTo256) {
  TTdbSortDef def(u"K");
  // Fills the key to its limit, so that a single further level is one too many. The valid indexes
  // are then 0 to 255.
  def.SetLevelCount(256);
  EXPECT_EQ(ErrorCodeOf([&] { def.AddLevel({}); }), kTdbeTooManyIndexLevels);
  EXPECT_EQ(ErrorCodeOf([&] { def.SetLevelCount(257); }), kTdbeTooManyIndexLevels);
  EXPECT_THROW(def.Items(256), EListError);
}

// ---------------------------------------------------------------------------
// The 50-byte form.

TEST(SchemaDefs, VectorDataOfColumnKeyRoundTrips) {
  TTdbSortDef def(u"Index");
  def.SetIsUnique(true);
  def.AddLevel({kTdbColString, 1, 21, false});
  def.AddLevel({kTdbColDate, 2, 4, true});
  def.AddLevel({kTdbColInt16, 300, 2, false});
  Vector vector;
  // A filler other than zero exposes bytes that GetVectorData fails to write; the unused rest must
  // come out as zero.
  vector.fill(0xEE);
  def.GetVectorData(vector);
  const Vector expected = {1,    0, 21, 0, 1, 2, 0x80, 4, 0, 6,
                           0x2C, 1, 2,  0, 2, 0, 0,    0, 0, 0xFF};  // the rest zero
  EXPECT_EQ(vector, expected);

  TTdbSortDef read(u"Index");
  // The form does not carry the key size. It is set beforehand to show that SetVectorData leaves
  // it alone.
  read.SetSize(29);
  read.SetVectorData(vector, nullptr, 3);
  EXPECT_TRUE(TdbSameSortDefs(def, read));
  EXPECT_EQ(read.Size(), 29);
}

TEST(SchemaDefs, TenLevelVectorHasNoRoomForUniqueness) {
  TTdbSortDef def(u"Index");
  def.SetIsUnique(true);
  for (int16_t i = 1; i <= 10; ++i)
    def.AddLevel({kTdbColLongInt, i, 4, i % 2 == 0});
  Vector vector;
  def.GetVectorData(vector);
  TTdbSortDef read(u"Index");
  // Set beforehand, so that SetVectorData has to clear it. With ten levels the form has no space
  // left to say that the index is unique, and reading gives false.
  read.SetIsUnique(true);
  read.SetVectorData(vector, nullptr, 3);
  EXPECT_EQ(read.LevelCount(), 10);
  EXPECT_FALSE(read.IsUnique());
  EXPECT_TRUE(read.Items(9).Descending);

  // An eleventh level does not fit the form at all. It raises an error instead of being dropped in
  // silence.
  def.AddLevel({kTdbColLongInt, 11, 4, false});
  EXPECT_EQ(ErrorCodeOf([&] { def.GetVectorData(vector); }), kTdbeTooManyIndexLevels);
}

TEST(SchemaDefs, CalculatedVectorKeepsItsTextAtOneOffset) {
  auto def = CalculatedKey(tesVuzezIV, u"\u00c1r*2");  // "Ár*2"
  Vector vector;
  def->GetVectorData(vector);
  EXPECT_EQ(vector[0], 0xFF);
  EXPECT_EQ(vector[1], 0xFF);
  EXPECT_EQ(vector[2], 8);
  EXPECT_EQ(vector[4], kTdbColFloat);
  // The text has four characters at one byte each, and it starts right after this length, at byte
  // 6. Of the 50 bytes 44 remain for text.
  EXPECT_EQ(vector[5], 4);
  EXPECT_EQ(vector[6], 0xC1);  // Windows-1250
  EXPECT_EQ(vector[7], 'r');

  std::u16string givenText;
  int16_t givenLevel = 0;
  TTdbSortDef read(u"Index");
  // The factory receives the decoded text and the table level passed as the last argument, and the
  // calculation it returns goes to the definition.
  read.SetVectorData(
      vector,
      [&](std::u16string_view Source, int16_t Level) {
        givenText = Source;
        givenLevel = Level;
        return std::make_unique<FakeCalculation>(tesVuzezIV, std::u16string(Source));
      },
      2);
  EXPECT_EQ(givenText, u"\u00c1r*2");
  EXPECT_EQ(givenLevel, 2);
  EXPECT_TRUE(read.IsCalculated());
  ASSERT_EQ(read.LevelCount(), 1);
  EXPECT_EQ(read.Items(0), (TTdbSortLevel{kTdbColFloat, 0, 8, false}));
  ASSERT_NE(read.Calculation(), nullptr);
  EXPECT_EQ(read.Source(), u"\u00c1r*2");

  // Without a factory the text stays the definition's source.
  TTdbSortDef bare(u"Index");
  // A caller with no means to build expressions can still read the index and keep its text for
  // later.
  bare.SetVectorData(vector, nullptr, 2);
  EXPECT_EQ(bare.Calculation(), nullptr);
  EXPECT_EQ(bare.Source(), u"\u00c1r*2");
}

TEST(SchemaDefs, CalculatedVectorTextIsCutTo44Bytes) {
  auto def = CalculatedKey(tesVuzezIV, std::u16string(60, u'x'));
  Vector vector;
  def->GetVectorData(vector);
  // Sixty characters are cut to the 44 that fit, without an error, so a long expression does not
  // survive this form whole.
  EXPECT_EQ(vector[5], 44);
  TTdbSortDef read(u"Index");
  read.SetVectorData(vector, nullptr, 1);
  EXPECT_EQ(read.Source(), std::u16string(44, u'x'));
}

TEST(SchemaDefs, DamagedVectorIsTheEnginesError) {
  Vector vector{};
  TTdbSortDef read(u"Index");
  // One byte short of the full form; the length has to be checked before the bytes are read.
  EXPECT_EQ(ErrorCodeOf([&] { read.SetVectorData(std::span(vector).first(49), nullptr, 3); }),
            kTdbeBadTableHeader);
  vector[0] = 0xFF;
  vector[1] = 0xFF;
  vector[5] = 45;  // more text than the form holds
  EXPECT_EQ(ErrorCodeOf([&] { read.SetVectorData(vector, nullptr, 3); }), kTdbeBadTableHeader);
  EXPECT_EQ(
      ErrorCodeOf([&] {
        // The last argument replaces the error that a damaged form raises, so a caller can name
        // the file it was reading.
        read.SetVectorData(vector, nullptr, 3, {kTdbeInconsistentIndexDefinition, u"Motor.ind"});
      }),
      kTdbeInconsistentIndexDefinition);

  // With a valid length the reading gets as far as the factory. An error raised there must reach
  // the caller with its own number, 25, and not turn into a damaged header.
  vector[5] = 1;
  EXPECT_EQ(ErrorCodeOf([&] {
              read.SetVectorData(
                  vector,
                  [](std::u16string_view, int16_t) -> std::unique_ptr<TTdbCalculation> {
                    TdbRaise(25, u"x");
                  },
                  3);
            }),
            25);
}

// ---------------------------------------------------------------------------
// Keys.

TEST(SchemaDefs, SortKeySizeCountsRecordNumberAndLevels) {
  auto columns = Key({1, 2, 3});
  columns->Items(2).Size = 21;
  // Four bytes for the record number, then the levels with 4, 4 and 21 bytes, 33 in all.
  EXPECT_EQ(TdbSortKeySize(*columns, 6), 4 + 4 + 4 + 21);
  auto calc = CalculatedKey(tesZidarAZE, u"x");
  EXPECT_EQ(TdbSortKeySize(*calc, 6), 12);
  // At table level 5 a calculated key takes 260 bytes whatever its level says; at level 6 it is 4
  // + 8 = 12.
  EXPECT_EQ(TdbSortKeySize(*calc, 5), 260);
  EXPECT_EQ(TdbSortKeySize(TTdbSortDef(u"Empty"), 6), 4);

  EXPECT_TRUE(TdbSortDefUsesColumn(*columns, 3));
  EXPECT_FALSE(TdbSortDefUsesColumn(*columns, 4));
  // The level of a calculated key has column number 0, but that must not pass for the use of a
  // column.
  EXPECT_FALSE(TdbSortDefUsesColumn(*calc, 0));
}

TEST(SchemaDefs, KeyLevelSizeOfVariableStringsIsTheirStoredLength) {
  struct Case {
    const char* Name;
    bool VarSize;
    uint8_t Type;
    int16_t LevelSize;
    bool HasNullByte;
    int16_t TableLevel;
    int32_t ColumnSize;
    // Holds the bytes from the start of the level on. In a key of variable size they decide the
    // result, not the level size.
    std::vector<uint8_t> Key;
    int32_t Bytes;
  };
  // With variable sizes the stored length counts: indicator, count byte and three characters give
  // 5, and a null is its indicator alone, 1. At level 5 the indicator stands behind the text. Wide
  // counts are characters: 2 + 2 * 2 = 6. The width of the count depends on the column size
  // without the indicator: 257 with one leaves 256 and a one-byte count (1 + 1 + 2), while 257
  // without one means a two-byte count (2 + 2). Both come to 4 bytes.
  const Case cases[] = {
      {"fixed size", false, kTdbColString, 22, true, 6, 22, {1, 3, 'a', 'b', 'c'}, 22},
      {"not a string", true, kTdbColLongInt, 4, false, 6, 4, {1, 2, 3, 4}, 4},
      {"level 6 value", true, kTdbColString, 22, true, 6, 22, {1, 3, 'a', 'b', 'c'}, 5},
      {"level 6 null", true, kTdbColString, 22, true, 6, 22, {0, 9}, 1},
      {"level 5 indicator behind", true, kTdbColString, 22, true, 5, 22, {3, 'a', 'b', 'c', 1}, 5},
      {"no indicator", true, kTdbColString, 21, false, 6, 21, {2, 'a', 'b'}, 3},
      {"wide", true, kTdbColWideString, 42, false, 6, 42, {2, 0, 'a', 0, 'b', 0}, 6},
      {"two-byte count",
       true,
       kTdbColString,
       302,
       false,
       6,
       302,
       {5, 0, 'a', 'b', 'c', 'd', 'e'},
       7},
      {"257 with indicator", true, kTdbColString, 257, true, 6, 257, {1, 2, 'a', 'b'}, 4},
      {"257 without indicator", true, kTdbColString, 257, false, 6, 257, {2, 0, 'a', 'b'}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTdbSortDef def(u"K");
    def.SetIsVarSize(c.VarSize);
    def.AddLevel({c.Type, 1, c.LevelSize, false});
    EXPECT_EQ(TdbKeyLevelSize(c.Key, def, 0, c.HasNullByte, c.TableLevel, c.ColumnSize), c.Bytes);
  }
}

TEST(SchemaDefs, DamagedKeyLengthIsTheEnginesError) {
  TTdbSortDef def(u"K");
  def.SetIsVarSize(true);
  def.AddLevel({kTdbColString, 1, 22, false});
  // The count says 200 characters, far more than the column or the key has.
  const std::vector<uint8_t> longCount = {1, 200, 'a', 'b'};
  EXPECT_EQ(ErrorCodeOf([&] { TdbKeyLevelSize(longCount, def, 0, true, 6, 22); }),
            kTdbeIndexCorrupt);
  // The count of 3 would suit the column, but the key ends after one character. The length must be
  // checked against the bytes present as well.
  const std::vector<uint8_t> truncated = {1, 3, 'a'};
  EXPECT_EQ(ErrorCodeOf([&] { TdbKeyLevelSize(truncated, def, 0, true, 6, 22); }),
            kTdbeIndexCorrupt);
  const std::vector<uint8_t> empty;
  EXPECT_EQ(ErrorCodeOf([&] {
              // An empty key has not even an indicator to read. The error given by the caller is
              // raised in place of the default one.
              TdbKeyLevelSize(empty, def, 0, true, 6, 22, {kTdbeIndexReadError, u"I"});
            }),
            kTdbeIndexReadError);
}

TEST(SchemaDefs, ClearAndCopyKeyStayInsideTheirBuffers) {
  std::vector<uint8_t> key = {1, 2, 3, 4, 5, 6, 7};
  // The first four bytes, where a key has its record number, are kept and the rest is set to zero.
  TdbClearKey(key);
  EXPECT_EQ(key, (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0}));

  std::vector<uint8_t> dest(4, 9);
  const std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6};
  // Copies three bytes and leaves the fourth of the target at 9, so the target may be longer than
  // the key.
  TdbCopyKey(dest, source, 3);
  EXPECT_EQ(dest, (std::vector<uint8_t>{1, 2, 3, 9}));
  // Five bytes would fit the source but not the target of four. The next check has it the other
  // way round, with a source of two.
  EXPECT_EQ(ErrorCodeOf([&] { TdbCopyKey(dest, source, 5); }), kTdbeValueOutOfRange);
  EXPECT_EQ(ErrorCodeOf([&] { TdbCopyKey(dest, std::span<const uint8_t>(source.data(), 2), 3); }),
            kTdbeValueOutOfRange);
  // Both refused copies must have left the target untouched: the sizes are checked before a byte
  // is moved.
  EXPECT_EQ(dest, (std::vector<uint8_t>{1, 2, 3, 9}));
}

// ---------------------------------------------------------------------------
// Checks, candidate keys, user types.

TEST(SchemaDefs, CheckCloneOwnsACopyOfTheCondition) {
  const int liveBefore = tdb_test::gLiveFakes;
  {
    TTdbCheckDef check(u"Positive", std::make_unique<FakeCondition>(tesZidarAZE, u"Price > 0"));
    auto copy = check.Clone();
    auto& checkCopy = static_cast<TTdbCheckDef&>(*copy);
    EXPECT_EQ(checkCopy.Name(), u"Positive");
    ASSERT_NE(checkCopy.Condition(), nullptr);
    EXPECT_NE(checkCopy.Condition(), check.Condition());
    EXPECT_EQ(checkCopy.Condition()->Source(), u"Price > 0");
    EXPECT_EQ(checkCopy.Condition()->Syntax(), tesZidarAZE);
    EXPECT_TRUE(checkCopy.Condition()->Evaluate());
    // The original and its copy each hold a condition of their own, hence two more live fakes.
    EXPECT_EQ(tdb_test::gLiveFakes, liveBefore + 2);
    // A check without a condition can be copied too; the null must not be followed.
    EXPECT_EQ(TTdbCheckDef(u"Empty", nullptr).Clone()->Name(), u"Empty");
  }
  EXPECT_EQ(tdb_test::gLiveFakes, liveBefore);
}

TEST(SchemaDefs, CandidateKeyNamesLoseTheirMarkers) {
  // Names may come as $A, ${Last Name}, {B} or plain C, with or without a blank after the comma.
  // They are stored bare, and ColumnNamesTdb puts the ${} form back on.
  TTdbCandidateKeyDef key(u"PK", u"$A, ${Last Name},{B},C", true);
  ASSERT_EQ(key.ColumnNames().Count(), 4);
  EXPECT_EQ(key.GetColumnName(1), u"Last Name");
  EXPECT_EQ(key.ColumnNamesStr(), u"A,Last Name,B,C");
  EXPECT_EQ(key.ColumnNamesTdb(), u"${A},${Last Name},${B},${C}");
  // A name added later loses its marker in the same way as those from the constructor.
  key.AddColumnName(u"$D");
  EXPECT_EQ(key.ColumnNamesStr(), u"A,Last Name,B,C,D");
  EXPECT_EQ(key.ColumnNamesTdb(), u"${A},${Last Name},${B},${C},${D}");
  EXPECT_TRUE(key.IsPrimaryKey());
  // An empty text gives no names at all, not one empty name.
  EXPECT_EQ(TTdbCandidateKeyDef(u"U", u"", false).ColumnNames().Count(), 0);
}

TEST(SchemaDefs, CandidateKeySpecIsCutToItsFields) {
  TTdbCandidateKeyDef key(std::u16string(50, u'k'), u"A,B", true);
  // The candidate key takes over this index definition, and its clone below must make one of its
  // own.
  key.SetIndexDef(Key({1, 2}, true));
  TTdbKeySpec spec;
  // Filled with a visible character, so that a missing closing zero would show as trailing marks
  // in the strings read back.
  std::fill(std::begin(spec.Name), std::end(spec.Name), u'#');
  key.GetKeySpec(spec);
  EXPECT_TRUE(spec.IsPrimaryKey);
  // The name has 50 characters and the field takes 40, so the rest is dropped without an error.
  EXPECT_EQ(std::u16string(spec.Name), std::u16string(40, u'k'));
  EXPECT_EQ(std::u16string(spec.Fields), u"A,B");

  std::u16string manyColumns;
  for (int i = 0; i < 100; ++i)
    manyColumns += u"Col" + dwIntToStr(i) + u",";
  TTdbCandidateKeyDef wide(u"W", manyColumns, false);
  // Uses the same spec again: the primary key flag and the field list of the first key must both
  // be overwritten.
  wide.GetKeySpec(spec);
  EXPECT_FALSE(spec.IsPrimaryKey);
  // The cut goes by length, not by name. Col0 to Col43 with their commas fill 254 characters, so
  // the field ends with the first letter of Col44.
  EXPECT_EQ(std::u16string(spec.Fields), wide.ColumnNamesStr().substr(0, 255));

  auto copy = key.Clone();
  auto& keyCopy = static_cast<TTdbCandidateKeyDef&>(*copy);
  EXPECT_EQ(keyCopy.ColumnNamesStr(), u"A,B");
  ASSERT_NE(keyCopy.IndexDef(), nullptr);
  EXPECT_NE(keyCopy.IndexDef(), key.IndexDef());
  EXPECT_TRUE(TdbSameSortDefs(*keyCopy.IndexDef(), *key.IndexDef()));
}

TEST(SchemaDefs, DefinitionsShareTheNamedList) {
  TTdbNamedDefs defs;
  defs.Add(std::make_unique<TTdbTypeDef>(u"Money", 100, kTdbColFloat));
  // Index, type and candidate key definitions fit in one list because they share the named base
  // class, and the list owns them.
  defs.Add(Key({1}));
  defs.Add(std::make_unique<TTdbCandidateKeyDef>(u"PK", u"A", true));
  // The name is found without regard to case, and the result is the place in the list, counted
  // from 0.
  EXPECT_EQ(defs.FindByName(u"MONEY"), 0);
  EXPECT_EQ(defs.FindByName(u"pk"), 2);
  // Copied through the base class, the definition must still be a TTdbTypeDef, for the casts below
  // depend on it.
  auto copy = defs[0]->Clone();
  EXPECT_EQ(static_cast<TTdbTypeDef&>(*copy).TypeCode(), 100);
  EXPECT_EQ(static_cast<TTdbTypeDef&>(*copy).SuperTypeCode(), kTdbColFloat);
}

}  // namespace
