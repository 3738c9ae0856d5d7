/*
 * Checks how engine column definitions and framework field definitions live side by side in one
 * data set. The mapping test calls the type conversions as plain functions: engine type to column
 * code, engine type to framework type, and both ways back. The tests after it work on the
 * fixture's data set, change one of its two collections and read the effect in the other. gtest
 * builds a new fixture for each test, so counts and positions start from an empty list. The last
 * test leaves field definitions aside and copies foreign-key and full-text index collections.
 */
#include <gtest/gtest.h>

#include "engine/access/TdbDataSet.h"
#include "engine/access/TdbFieldDefs.h"

namespace tdb::components {
namespace {

namespace db = tvl::db;
using db::TFieldType;
using T = TTdbDataType;

// Both accessors return references into the one FDataSet, so what is added through Defs() can be
// read through Base() with no step in between.
class FieldDefMapping : public ::testing::Test {
 protected:
  TTdbDataSet FDataSet{nullptr};
  TTdbFieldDefs& Defs() { return FDataSet.FieldDefsTdb(); }
  db::TFieldDefs& Base() { return FDataSet.FieldDefs(); }
};

TEST_F(FieldDefMapping, TheThreeMappings) {
  struct Row {
    T Type;
    int32_t Code;
    TFieldType Shown;
  };
  const Row rows[] = {
      {T::dtUnknown, 65535, TFieldType::ftUnknown},
      {T::dtString, 1, TFieldType::ftString},
      {T::dtInteger, 16, TFieldType::ftInteger},
      {T::dtSmallInt, 2, TFieldType::ftSmallint},
      {T::dtFloat, 3, TFieldType::ftFloat},
      {T::dtByte, 4, TFieldType::ftSmallint},
      {T::dtBoolean, 5, TFieldType::ftBoolean},
      {T::dtDate, 6, TFieldType::ftDate},
      {T::dtMemo, 7, TFieldType::ftMemo},
      {T::dtEnum, 8, TFieldType::ftWideString},
      {T::dtAutoInc, 9, TFieldType::ftAutoInc},
      {T::dtLink, 10, TFieldType::ftWideString},
      {T::dtBlob, 11, TFieldType::ftBlob},
      {T::dtTime, 13, TFieldType::ftTime},
      {T::dtRelation, 12, TFieldType::ftWideString},
      {T::dtDateTime, 17, TFieldType::ftDateTime},
      {T::dtWideString, 18, TFieldType::ftWideString},
      {T::dtWideMemo, 19, TFieldType::ftWideMemo},
      {T::dtLargeInt, 20, TFieldType::ftLargeint},
      {T::dtGuid, 21, TFieldType::ftGuid},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.Type));
    EXPECT_EQ(TdbDataTypeToColumnType(r.Type), r.Code);
    EXPECT_EQ(TdbDataTypeToFieldType(r.Type), r.Shown);
    // dtUnknown is left out of the way back because its code does not return to it: 65535 is among
    // the unlisted codes below, which are read as dtDate.
    if (r.Type != T::dtUnknown) {
      EXPECT_EQ(TdbColumnTypeToDataType(r.Code), r.Type);
    }
  }
  // A code outside the table is read as dtDate instead of raising an error. The values cover the
  // gap between 13 and 16, both sides of the range, and a negative number.
  for (int32_t unlisted : {0, 14, 15, 22, 99, -1, 65535})
    EXPECT_EQ(TdbColumnTypeToDataType(unlisted), T::dtDate) << unlisted;

  // This direction is many to one, so a round trip may change the type: ftWord becomes dtInteger,
  // which is shown as ftInteger. ftSmallint gives dtSmallInt, although dtByte is shown as
  // ftSmallint too.
  const std::pair<TFieldType, T> shown[] = {
      {TFieldType::ftString, T::dtString},
      {TFieldType::ftFixedChar, T::dtString},
      {TFieldType::ftSmallint, T::dtSmallInt},
      {TFieldType::ftInteger, T::dtInteger},
      {TFieldType::ftWord, T::dtInteger},
      {TFieldType::ftBoolean, T::dtBoolean},
      {TFieldType::ftFloat, T::dtFloat},
      {TFieldType::ftCurrency, T::dtFloat},
      {TFieldType::ftBCD, T::dtFloat},
      {TFieldType::ftDate, T::dtDate},
      {TFieldType::ftTime, T::dtTime},
      {TFieldType::ftDateTime, T::dtDateTime},
      {TFieldType::ftBytes, T::dtBlob},
      {TFieldType::ftVarBytes, T::dtBlob},
      {TFieldType::ftBlob, T::dtBlob},
      {TFieldType::ftGraphic, T::dtBlob},
      {TFieldType::ftTypedBinary, T::dtBlob},
      {TFieldType::ftAutoInc, T::dtAutoInc},
      {TFieldType::ftMemo, T::dtMemo},
      {TFieldType::ftFmtMemo, T::dtMemo},
      {TFieldType::ftWideString, T::dtWideString},
      {TFieldType::ftFixedWideChar, T::dtWideString},
      {TFieldType::ftLargeint, T::dtLargeInt},
      {TFieldType::ftGuid, T::dtGuid},
      {TFieldType::ftWideMemo, T::dtWideMemo},
      {TFieldType::ftVariant, T::dtUnknown},
      {TFieldType::ftADT, T::dtUnknown},
      {TFieldType::ftUnknown, T::dtUnknown},
  };
  for (const auto& [field, type] : shown)
    EXPECT_EQ(TdbFieldTypeToDataType(field), type) << static_cast<int>(field);
}

TEST_F(FieldDefMapping, EachEngineDefinitionIsLinkedToOneFrameworkDefinition) {
  // The reference is kept because later steps check that this same object moves with its
  // definition.
  TTdbFieldDef& name = Defs().Add(u"Name", T::dtString, true, u"HUN", 30);
  Defs().Add(u"Id", T::dtAutoInc);
  Defs().Add(u"Kind", T::dtEnum);
  ASSERT_EQ(Base().Count(), 3);
  EXPECT_EQ(Defs().Count(), 3);
  EXPECT_EQ(Base().Items(0)->Name(), u"Name");
  EXPECT_EQ(Base().Items(0)->DataType(), TFieldType::ftString);
  EXPECT_EQ(Base().Items(0)->Size(), 30);
  EXPECT_TRUE(Base().Items(0)->Required());
  EXPECT_FALSE(name.Nullable());
  EXPECT_EQ(name.Specification(), u"HUN");
  // Lookups ignore case: "id" finds Id here, and "KIND" finds Kind at position 2.
  EXPECT_EQ(Defs().FieldByName(u"id").DataType(), TFieldType::ftAutoInc);
  EXPECT_EQ(Defs().IndexOf(u"KIND"), 2);

  // A framework definition without an engine one gets one on first use.
  Base().Add(u"Extra", TFieldType::ftAutoInc);
  // The order matters: Find does not create the engine side, so it answers null until FieldDefs(3)
  // has been called. After that both return the same object.
  EXPECT_EQ(Defs().Find(u"Extra"), nullptr);
  TTdbFieldDef& extra = Defs().FieldDefs(3);
  EXPECT_EQ(&Defs().FieldDefs(3), &extra);
  EXPECT_EQ(extra.DataTypeTdb(), T::dtAutoInc);
  EXPECT_EQ(extra.Specification(), u"$1");
  EXPECT_EQ(Defs().Find(u"Extra"), &extra);

  // Name, Id, Kind, Extra becomes Id, Kind, Name, Extra. The engine object has to follow its
  // framework definition, so position 2 must give the same address as before.
  Defs().MoveFieldDef(0, 2);
  EXPECT_EQ(Base().Items(2)->Name(), u"Name");
  EXPECT_EQ(&Defs().FieldDefs(2), &name);

  // Deleting an engine definition deletes its framework definition.
  Defs().Delete(name.Index());
  EXPECT_EQ(Base().Count(), 3);
  EXPECT_EQ(Base().IndexOf(u"Name"), -1);

  // A definition whose framework definition is gone says so.
  TTdbFieldDef& id = Defs().FieldByName(u"Id");
  // Only the framework half is removed. The engine object remains, but Size() needs the missing
  // half and therefore throws.
  Base().Delete(Base().IndexOf(u"Id"));
  try {
    (void)id.Size();
    FAIL();
  } catch (const db::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"FieldDef does not exist.");
  }
  try {
    Defs().FieldByName(u"Missing");
    FAIL();
  } catch (const db::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Field Missing not found");
  }
}

TEST_F(FieldDefMapping, TheEngineTypeFollowsTheFrameworkType) {
  TTdbFieldDef& text = Defs().Add(u"Text", T::dtString, 10);
  text.SetDataType(TFieldType::ftInteger);
  EXPECT_EQ(text.DataTypeTdb(), T::dtInteger);

  TTdbFieldDef& small = Defs().Add(u"Small", T::dtByte);
  EXPECT_EQ(small.DataType(), TFieldType::ftSmallint);
  EXPECT_EQ(small.DataTypeTdb(), T::dtByte);
  // Setting the type that is already shown must not disturb the engine type. Mapping ftSmallint
  // afresh would turn dtByte into dtSmallInt.
  small.SetDataType(TFieldType::ftSmallint);
  EXPECT_EQ(small.DataTypeTdb(), T::dtByte);
  db::TFieldDefs other(nullptr);
  other.Add(u"Small", TFieldType::ftSmallint);
  // Assigning a framework definition, unlike the setter above, derives the engine type anew, and
  // the finer dtByte is lost.
  small.Assign(*other.Items(0));
  EXPECT_EQ(small.DataTypeTdb(), T::dtSmallInt);

  EXPECT_FALSE(small.IsSpecial());
  small.SetIsSpecial(true);
  // Equality with the constant also shows that no other option bit is set.
  EXPECT_EQ(small.Options(), TTdbFieldDef::kSpecialOption);
  EXPECT_TRUE(small.IsSpecial());
}

TEST_F(FieldDefMapping, AssigningCollections) {
  db::TFieldDefs source(nullptr);
  source.Add(u"Price", TFieldType::ftCurrency);
  source.Add(u"Code", TFieldType::ftString, 8, true);
  source.Add(u"Auto", TFieldType::ftAutoInc);
  Defs().Add(u"Old", T::dtInteger);
  // Assigning replaces the collection: Old disappears, leaving three definitions and not four, on
  // both sides.
  Defs().AssignFrom(source);
  ASSERT_EQ(Defs().Count(), 3);
  EXPECT_EQ(Base().Count(), 3);
  EXPECT_EQ(Defs().FieldDefs(0).DataTypeTdb(), T::dtFloat);
  EXPECT_EQ(Defs().FieldDefs(1).Size(), 8);
  EXPECT_TRUE(Defs().FieldDefs(1).Required());
  EXPECT_EQ(Defs().FieldDefs(2).Specification(), u"$1");

  TTdbDataSet copy(nullptr);
  Defs().FieldDefs(1).SetCalcExpression(u"Upper(Code)");
  Defs().FieldDefs(1).SetInitialFieldNo(2);
  // A dtByte column tells the two ways of copying apart. Through its framework type ftSmallint it
  // would arrive as dtSmallInt; copied from an engine collection it stays dtByte, as do the
  // expression and the initial field number.
  Defs().Add(u"Byte", T::dtByte);
  copy.FieldDefsTdb().AssignFrom(Defs());
  ASSERT_EQ(copy.FieldDefsTdb().Count(), 4);
  EXPECT_EQ(copy.FieldDefsTdb().FieldDefs(1).CalcExpression(), u"Upper(Code)");
  EXPECT_EQ(copy.FieldDefsTdb().FieldDefs(1).InitialFieldNo(), 2);
  EXPECT_EQ(copy.FieldDefsTdb().FieldDefs(3).DataTypeTdb(), T::dtByte);
  EXPECT_EQ(copy.FieldDefs().Items(3)->Name(), u"Byte");
}

TEST_F(FieldDefMapping, ForeignKeysAndFulltextIndexes) {
  TTdbForeignKeyDefs& keys = FDataSet.ForeignKeyDefs();
  // The first action is the one for updates, the second the one for deletes; they differ so that a
  // swap in Add or Assign would show.
  keys.Add(u"Motor", u"NYSZAM", u"NYSZAM", TTdbForeignKeyAction::tiaCascade,
           TTdbForeignKeyAction::tiaSetNull)
      .SetName(u"ToMotor");
  EXPECT_EQ(keys.IndexOf(u"tomotor"), 0);
  EXPECT_EQ(keys.IndexOf(u"Other"), -1);
  TTdbForeignKeyDefs copied(&FDataSet);
  // An entry present beforehand shows that Assign replaces and does not append: the count
  // afterwards is 1.
  copied.Add().SetName(u"Gone");
  copied.Assign(keys);
  ASSERT_EQ(copied.Count(), 1);
  EXPECT_EQ(copied.Items(0).Name(), u"ToMotor");
  EXPECT_EQ(copied.Items(0).ParentTableName, u"Motor");
  EXPECT_EQ(copied.Items(0).UpdateAction, TTdbForeignKeyAction::tiaCascade);
  EXPECT_EQ(copied.Items(0).DeleteAction, TTdbForeignKeyAction::tiaSetNull);

  TTdbFulltextIndexDefs indexes(&FDataSet);
  indexes.Add(u"Notes;Remark", u"Dict", {TTdbFulltextIndexOption::tfoUpdateDictionary}, 3)
      .SetName(u"Words");
  indexes.Items(0).Separators = u" ,";
  TTdbFulltextIndexDefs other(&FDataSet);
  other.Assign(indexes);
  EXPECT_EQ(other.IndexOf(u"WORDS"), 0);
  EXPECT_EQ(other.Items(0).Fields, u"Notes;Remark");
  EXPECT_EQ(other.Items(0).Separators, u" ,");
  EXPECT_TRUE(other.Items(0).Options.Contains(TTdbFulltextIndexOption::tfoUpdateDictionary));
  EXPECT_EQ(other.Items(0).MinRelevance, 3);
}

}  // namespace
}  // namespace tdb::components
