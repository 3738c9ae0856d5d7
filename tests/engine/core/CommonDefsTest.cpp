/*
 * Exercises the engine's shared definitions: bit sets and vectors of relation indexes, blob data
 * entries, lists of named definitions, foreign keys, database locations and option bits. SetOf and
 * MembersOf go through the include and membership functions that are themselves under test, so a
 * fault there shows up in many set tests at once. The set and vector functions work on objects the
 * caller owns, and for vectors the caller also holds the count, which has to be passed along with
 * its vector from call to call. TTestDef writes each destruction to a log owned by the test, which
 * makes ownership and the order of freeing visible.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/core/dwExceptions.h"

using namespace tdb;

namespace {

// Starts from a default-constructed set, which has to be empty. An index outside 0 to 255 is
// dropped without an error, so a mistyped member would simply be missing.
TTdbRltnIdxSet SetOf(std::initializer_list<int32_t> Members) {
  TTdbRltnIdxSet s;
  for (int32_t m : Members)
    TdbIncludeRltnIdx(s, m);
  return s;
}

// Probes from -5 to 299, past both ends of the bits, so an index wrongly taken as a member appears
// in the result. The result is ascending, and expected lists must be written that way.
std::vector<int32_t> MembersOf(const TTdbRltnIdxSet& Set) {
  std::vector<int32_t> out;
  for (int32_t i = -5; i < 300; ++i)
    if (TdbRltnIdxInSet(Set, i)) out.push_back(i);
  return out;
}

// A negative entry ends a vector, so with -1 everywhere the entries a test sets from 0 on are
// already terminated.
TTdbRltnIdxVector EmptyVector() {
  TTdbRltnIdxVector v;
  v.fill(-1);
  return v;
}

// A definition that records its destruction.
class TTestDef : public TTdbNamedDef {
 public:
  TTestDef(std::u16string Name, std::vector<std::u16string>* Freed)
      : TTdbNamedDef(std::move(Name)), FFreed(Freed) {}
  // The base part still exists while this destructor runs, so Name() can still be read for the
  // log.
  ~TTestDef() override {
    if (FFreed) FFreed->push_back(Name());
  }
  // The copy shares the log, so the original and its clone each add an entry when they are
  // destroyed.
  std::unique_ptr<TTdbNamedDef> Clone() const override {
    return std::make_unique<TTestDef>(Name(), FFreed);
  }

 private:
  // Not owned and may be null, which turns logging off. A log must outlive the definitions that
  // write to it.
  std::vector<std::u16string>* FFreed;
};

// ---------------------------------------------------------------------------
// Relation-index sets.

TEST(CommonDefs, SetIgnoresIndexesOutsideItsBits) {
  TTdbRltnIdxSet s;
  // Cut down to a byte, 256 would become 0 and 70000 would become 112, so these values also show
  // that an index isn't wrapped into the set.
  for (int32_t outside : {-1, -32768, 256, 70000}) {
    TdbIncludeRltnIdx(s, outside);
    EXPECT_TRUE(TdbIsEmptyRltnIdxSet(s)) << outside;
    EXPECT_FALSE(TdbRltnIdxInSet(s, outside)) << outside;
  }
  // 0 and 255 have bits even though no relation uses them.
  TdbIncludeRltnIdx(s, 0);
  TdbIncludeRltnIdx(s, 255);
  TdbIncludeRltnIdx(s, 9);
  EXPECT_EQ(MembersOf(s), (std::vector<int32_t>{0, 9, 255}));
  // If wrapped to a byte, -1 would remove 255 and 256 would remove 0; both must survive.
  TdbExcludeRltnIdx(s, -1);
  TdbExcludeRltnIdx(s, 256);
  TdbExcludeRltnIdx(s, 9);
  EXPECT_EQ(MembersOf(s), (std::vector<int32_t>{0, 255}));
  TdbClearRltnIdxSet(s);
  EXPECT_TRUE(TdbIsEmptyRltnIdxSet(s));
}

TEST(CommonDefs, SetBitLayoutIsByteThenBit) {
  const TTdbRltnIdxSet s = SetOf({1, 8, 254});
  // Index i is bit i % 8 of byte i / 8. For 254 that is byte 31, bit 6, hence 0x40.
  EXPECT_EQ(s.Bits[0], 0x02);
  EXPECT_EQ(s.Bits[1], 0x01);
  EXPECT_EQ(s.Bits[31], 0x40);
}

TEST(CommonDefs, FullAndComplementCoverOnlyUsedIndexes) {
  TTdbRltnIdxSet full;
  TdbFullRltnIdxSet(full);
  EXPECT_EQ(full, kTdbFullRltnIdxSet);
  EXPECT_FALSE(TdbRltnIdxInSet(full, 0));
  EXPECT_FALSE(TdbRltnIdxInSet(full, 255));
  EXPECT_EQ(MembersOf(full).size(), 254u);

  // The complement of a set holding 0 and 255 still leaves them out; the
  // result may be the set itself.
  TTdbRltnIdxSet s = SetOf({0, 3, 255});
  TdbComplementRltnIdxSet(s, s);
  EXPECT_FALSE(TdbRltnIdxInSet(s, 0));
  EXPECT_FALSE(TdbRltnIdxInSet(s, 3));
  EXPECT_FALSE(TdbRltnIdxInSet(s, 255));
  // The 254 usable indexes, 1 to 254, less the member 3.
  EXPECT_EQ(MembersOf(s).size(), 253u);
  TTdbRltnIdxSet none;
  TdbComplementRltnIdxSet(kTdbFullRltnIdxSet, none);
  EXPECT_TRUE(TdbIsEmptyRltnIdxSet(none));
}

TEST(CommonDefs, UnionSubsetAndSingle) {
  TTdbRltnIdxSet a = SetOf({1, 100});
  const TTdbRltnIdxSet b = SetOf({100, 200});
  EXPECT_FALSE(TdbRltnIdxSetIsSubset(a, b));
  // The union is stored in the first argument; the second is only read.
  TdbRltnIdxSetUnion(a, b);
  EXPECT_EQ(MembersOf(a), (std::vector<int32_t>{1, 100, 200}));
  EXPECT_TRUE(TdbRltnIdxSetIsSubset(b, a));
  EXPECT_TRUE(TdbRltnIdxSetIsSubset(TTdbRltnIdxSet{}, b));
  EXPECT_TRUE(TdbRltnIdxSetIsSubset(a, a));

  TTdbRltnIdxSet single = a;
  TdbSingleRltnIdxSet(42, single);
  EXPECT_EQ(MembersOf(single), (std::vector<int32_t>{42}));
  // An index without a bit still replaces the old content: 42 goes and the set ends up empty.
  TdbSingleRltnIdxSet(-1, single);
  EXPECT_TRUE(TdbIsEmptyRltnIdxSet(single));
}

// ---------------------------------------------------------------------------
// Relation-index vectors.

TEST(CommonDefs, VectorSearchStopsAtTheFirstNegativeEntry) {
  TTdbRltnIdxVector v = EmptyVector();
  v[0] = 5;
  v[1] = 0;
  v[2] = 7;
  v[4] = 9;  // beyond the end marker at 3
  EXPECT_EQ(TdbRltnIdxVectorIndexOf(v, 5), 0);
  // Zero is an ordinary value here and doesn't end the search; only a negative entry does.
  EXPECT_EQ(TdbRltnIdxVectorIndexOf(v, 0), 1);
  EXPECT_EQ(TdbRltnIdxVectorIndexOf(v, 7), 2);
  EXPECT_EQ(TdbRltnIdxVectorIndexOf(v, 9), -1);
  // Looking for -1 reports "not found", not position 3 where the end marker stands.
  EXPECT_EQ(TdbRltnIdxVectorIndexOf(v, -1), -1);

  // A vector without a negative entry ends after 254 entries.
  for (int32_t i = 0; i < kTdbMaxRltnIdx; ++i)
    v[i] = static_cast<TTdbRltnIdx>(i + 1);
  EXPECT_EQ(TdbRltnIdxVectorIndexOf(v, 254), 253);
  EXPECT_EQ(TdbRltnIdxVectorIndexOf(v, 255), -1);
}

TEST(CommonDefs, AddToVectorAppendsOnceAndKeepsItEnded) {
  TTdbRltnIdxVector v;
  v.fill(0);  // some owners start with zeros rather than -1
  int32_t count = 0;
  // 3 and 8 are stored, the second 3 is skipped, 1 is stored and the second 8 is skipped, which
  // leaves a count of 3.
  for (TTdbRltnIdx r : {3, 8, 3, 1, 8})
    TdbAddToRltnIdxVector(v, count, r);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(v[0], 3);
  EXPECT_EQ(v[1], 8);
  EXPECT_EQ(v[2], 1);
  // The end marker is written behind the last entry. Without it the zeros left from the fill would
  // be found as index 0.
  EXPECT_EQ(v[3], -1);
  EXPECT_EQ(TdbRltnIdxVectorIndexOf(v, 0), -1);

  // A negative index is no relation: the vector and the count stay.
  TdbAddToRltnIdxVector(v, count, -1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(v[3], -1);
}

TEST(CommonDefs, AddToVectorIgnoresEntriesBeyondTheCount) {
  // The owner restarted the count without clearing the entries.
  TTdbRltnIdxVector v = EmptyVector();
  v[0] = 4;
  v[1] = 6;
  int32_t count = 0;
  // The 6 at entry 1 lies beyond the count of 0 and must not pass for present. It is stored at
  // entry 0, over the old 4, and the search for 4 then fails.
  TdbAddToRltnIdxVector(v, count, 6);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(v[0], 6);
  EXPECT_EQ(TdbRltnIdxVectorIndexOf(v, 4), -1);
}

TEST(CommonDefs, AddToFullVectorRaisesInsteadOfWritingPastIt) {
  TTdbRltnIdxVector v = EmptyVector();
  int32_t count = 0;
  for (int32_t r = 1; r <= kTdbMaxRltnIdx; ++r)
    TdbAddToRltnIdxVector(v, count, static_cast<TTdbRltnIdx>(r));
  EXPECT_EQ(count, kTdbMaxRltnIdx);
  // The look for a duplicate comes before the check for room, so a full vector accepts a value it
  // already holds.
  TdbAddToRltnIdxVector(v, count, 17);  // present: nothing to store
  EXPECT_THROW(TdbAddToRltnIdxVector(v, count, 300), EListError);
  EXPECT_EQ(count, kTdbMaxRltnIdx);

  // A negative count raises too, instead of being used as a position before the first entry.
  int32_t badCount = -2;
  EXPECT_THROW(TdbAddToRltnIdxVector(v, badCount, 5), EListError);
}

TEST(CommonDefs, LastPositionInSet) {
  TTdbRltnIdxVector v = EmptyVector();
  v[0] = 10;
  v[1] = 20;
  v[2] = 30;
  v[3] = 20;
  // 20 stands at entries 1 and 3, and the later position counts.
  EXPECT_EQ(TdbLastRltnIdxInSet(v, SetOf({20})), 3);
  EXPECT_EQ(TdbLastRltnIdxInSet(v, SetOf({30, 10})), 2);
  // Entry 0 alone and no member at all give the same answer.
  EXPECT_EQ(TdbLastRltnIdxInSet(v, SetOf({10})), 0);
  EXPECT_EQ(TdbLastRltnIdxInSet(v, SetOf({99})), 0);
  // All 254 entries count, the last one too.
  v[kTdbMaxRltnIdx - 1] = 99;
  // Entries 4 to 252 are still -1, so this lookup passes over negative entries instead of ending
  // there as TdbRltnIdxVectorIndexOf does.
  EXPECT_EQ(TdbLastRltnIdxInSet(v, SetOf({99})), kTdbMaxRltnIdx - 1);
}

// ---------------------------------------------------------------------------
// Blob data.

TEST(CommonDefs, ClearingBlobDataKeepsTheEntries) {
  // One entry carries only ANSI data and the other only wide data, so both strings are seen to be
  // emptied.
  TTdbBlobDataList list{{3, "abc", u""}, {7, "", u"wide"}};
  TdbClearBlobDataList(list);
  ASSERT_EQ(list.size(), 2u);
  for (const TTdbBlobData& e : list) {
    EXPECT_EQ(e.FieldNo, 0);
    EXPECT_TRUE(e.AnsiData.empty());
    EXPECT_TRUE(e.WideData.empty());
  }
}

// ---------------------------------------------------------------------------
// Named definitions.

TEST(CommonDefs, FindByNameFoldsCaseAccentsAndSharpS) {
  // Entries 1 and 2 fold to the same name and the lower index wins, even for a differently cased
  // spelling. Folding turns ö into o and ß into ss, so GROSSE matches but GROESSE doesn't.
  TTdbNamedDefs defs;
  defs.Add(std::make_unique<TTestDef>(u"Breite", nullptr));
  defs.Add(std::make_unique<TTestDef>(u"Größe", nullptr));
  defs.Add(std::make_unique<TTestDef>(u"größe", nullptr));
  const struct {
    std::u16string_view Name;
    int32_t Index;
  } cases[] = {
      {u"GROSSE", 1}, {u"grosse", 1}, {u"Größe", 1}, {u"GROESSE", -1},
      {u"GROSS", -1}, {u"BREITE", 0}, {u"", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(defs.FindByName(c.Name), c.Index) << std::string(c.Name.begin(), c.Name.end());
}

TEST(CommonDefs, DeleteByNameFreesTheFirstMatchOnly) {
  std::vector<std::u16string> freed;
  {
    // The inner block ends the list's life before the last check, while the log lives on outside
    // it.
    TTdbNamedDefs defs;
    defs.Add(std::make_unique<TTestDef>(u"a", &freed));
    defs.Add(std::make_unique<TTestDef>(u"B", &freed));
    defs.Add(std::make_unique<TTestDef>(u"b", &freed));
    defs.DeleteByName(u"x");
    EXPECT_TRUE(freed.empty());
    // Matching ignores case, so "B" at index 1 goes before the exact "b" at index 2, which then
    // moves up to index 1.
    defs.DeleteByName(u"b");
    EXPECT_EQ(freed, (std::vector<std::u16string>{u"B"}));
    ASSERT_EQ(defs.Count(), 2);
    EXPECT_EQ(defs.GetNamedDef(1)->Name(), u"b");
    EXPECT_THROW(defs.GetNamedDef(2), EListError);
  }
  // The list frees what it still owns in index order, "a" before "b".
  EXPECT_EQ(freed, (std::vector<std::u16string>{u"B", u"a", u"b"}));
}

TEST(CommonDefs, FindByNameSkipsEmptySlots) {
  TTdbNamedDefs defs;
  // The search has to pass over null slots before reading a name, yet they still count as
  // positions, so "k" is found at 2.
  defs.SetCount(2);  // two nil slots
  defs.Add(std::make_unique<TTestDef>(u"k", nullptr));
  EXPECT_EQ(defs.FindByName(u"K"), 2);
  EXPECT_EQ(defs.FindByName(u"none"), -1);
}

// ---------------------------------------------------------------------------
// Foreign keys.

TEST(CommonDefs, PlainColumnNamesGetTheColumnMarker) {
  auto fk = TTdbForeignKeyDef::CreateStr(u"FK_Partner", u"Name,City", u"Partner", u"PName, PCity",
                                         traCascade, traSetNull);
  EXPECT_EQ(fk->Name(), u"FK_Partner");
  // CreateStr puts $ before each plain name, and the Str getters take it off again. The blank
  // after the comma in the parent list is trimmed.
  EXPECT_EQ(fk->GetColumnNamesTdb(), u"$Name,$City");
  EXPECT_EQ(fk->GetColumnNamesStr(), u"Name,City");
  EXPECT_EQ(fk->GetParentColumnNamesTdb(), u"$PName,$PCity");
  EXPECT_EQ(fk->GetParentColumnNamesStr(), u"PName,PCity");
  EXPECT_EQ(fk->GetColumnName(1), u"$City");
  EXPECT_EQ(fk->ParentTableName(), u"Partner");
  EXPECT_EQ(fk->UpdateAction(), traCascade);
  EXPECT_EQ(fk->DeleteAction(), traSetNull);
  EXPECT_THROW((void)fk->GetColumnName(2), EListError);
}

TEST(CommonDefs, PlainColumnNamesKeepTheirBlanks) {
  // The plain form has no quoting, so only a comma separates its names: a
  // name with a blank survives the round trip through ColumnNamesStr.
  auto fk = TTdbForeignKeyDef::CreateStr(u"fk", u" Last Name , City", u"P", u"", traNone, traNone);
  ASSERT_EQ(fk->ColumnNames().Count(), 2);
  EXPECT_EQ(fk->GetColumnName(0), u"$Last Name");
  // In the engine form a blank would separate names, so a name containing one is written in
  // quotes.
  EXPECT_EQ(fk->GetColumnNamesTdb(), u"\"$Last Name\",$City");
  EXPECT_EQ(fk->GetColumnNamesStr(), u"Last Name,City");
  EXPECT_EQ(fk->ParentColumnNames().Count(), 0);
  auto again =
      TTdbForeignKeyDef::CreateStr(u"fk", fk->GetColumnNamesStr(), u"P", u"", traNone, traNone);
  EXPECT_EQ(again->GetColumnNamesTdb(), fk->GetColumnNamesTdb());
  // A comma at the end names no further column.
  auto trailing = TTdbForeignKeyDef::CreateStr(u"fk", u"A,", u"P", u"  ", traNone, traNone);
  EXPECT_EQ(trailing->GetColumnNamesTdb(), u"$A");
  EXPECT_EQ(trailing->ParentColumnNames().Count(), 0);
}

TEST(CommonDefs, EngineFormColumnListsAreCommaText) {
  // Outside quotes a blank separates names just as a comma does, so $Last Name becomes two
  // columns. Inside quotes blanks and commas belong to the name, and a doubled quote stands for
  // one.
  const struct {
    std::u16string_view Text;
    std::vector<std::u16string> Names;
    std::u16string_view Written;
  } cases[] = {
      {u"$A,$B", {u"$A", u"$B"}, u"$A,$B"},
      {u"$Last Name", {u"$Last", u"Name"}, u"$Last,Name"},
      {u"\"$Last Name\",$B", {u"$Last Name", u"$B"}, u"\"$Last Name\",$B"},
      {u" $A , $B ", {u"$A", u"$B"}, u"$A,$B"},
      {u"\"a\"\"b\",\"c,d\"", {u"a\"b", u"c,d"}, u"\"a\"\"b\",\"c,d\""},
      {u"", {}, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text.begin(), c.Text.end()));
    // The same text serves as column and parent column list, so both are checked for the same
    // parsing and writing.
    TTdbForeignKeyDef fk(u"fk", c.Text, u"Parent", c.Text, traNone, traNone);
    std::vector<std::u16string> names(fk.ColumnNames().begin(), fk.ColumnNames().end());
    EXPECT_EQ(names, c.Names);
    EXPECT_EQ(fk.GetColumnNamesTdb(), c.Written);
    EXPECT_EQ(fk.GetParentColumnNamesTdb(), c.Written);
  }
}

TEST(CommonDefs, ColumnListsChangeOneNameOrAllAtOnce) {
  TTdbForeignKeyDef fk(u"fk", u"$A", u"P", u"$X", traNone, traNone);
  // Takes a single name as it is, without parsing: "$B C" stays one column. SetColumnNamesTdb
  // instead parses a whole list and replaces the old one.
  fk.AddColumnName(u"$B C");
  fk.AddParentColumnName(u"$Y");
  EXPECT_EQ(fk.GetColumnNamesTdb(), u"$A,\"$B C\"");
  EXPECT_EQ(fk.GetColumnNamesStr(), u"A,B C");
  EXPECT_EQ(fk.GetParentColumnNamesTdb(), u"$X,$Y");
  fk.SetColumnNamesTdb(u"$Q");
  fk.SetParentColumnNamesTdb(u"$R,$S");
  EXPECT_EQ(fk.GetColumnNamesTdb(), u"$Q");
  EXPECT_EQ(fk.GetParentColumnName(1), u"$S");
  fk.SetParentTableName(u"Other");
  fk.SetUpdateAction(traSetDefault);
  fk.SetDeleteAction(traCascade);
  EXPECT_EQ(fk.ParentTableName(), u"Other");
  EXPECT_EQ(fk.UpdateAction(), traSetDefault);
  EXPECT_EQ(fk.DeleteAction(), traCascade);
}

TEST(CommonDefs, CloneIsIndependentAndUnresolved) {
  TTdbForeignKeyDef fk(u"fk", u"\"$Last Name\",$B", u"Parent", u"$X,$Y", traSetNull, traCascade);
  // These three are set to nonzero values so that the zeros read from the clone prove they aren't
  // carried over.
  fk.SetChildIndexNo(4);
  fk.SetParentRltnIdx(12);
  fk.SetParentIndexNo(7);
  std::unique_ptr<TTdbNamedDef> copy = fk.Clone();
  auto* clone = dynamic_cast<TTdbForeignKeyDef*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->Name(), u"fk");
  EXPECT_EQ(clone->GetColumnNamesTdb(), u"\"$Last Name\",$B");
  EXPECT_EQ(clone->GetParentColumnNamesTdb(), u"$X,$Y");
  EXPECT_EQ(clone->ParentTableName(), u"Parent");
  EXPECT_EQ(clone->UpdateAction(), traSetNull);
  EXPECT_EQ(clone->DeleteAction(), traCascade);
  EXPECT_EQ(clone->ChildIndexNo(), 0);
  EXPECT_EQ(clone->ParentRltnIdx(), 0);
  EXPECT_EQ(clone->ParentIndexNo(), 0);

  // Changing the original afterwards shows that the clone has its own name and its own column
  // list.
  fk.AddColumnName(u"$C");
  fk.SetName(u"renamed");
  EXPECT_EQ(clone->ColumnNames().Count(), 2);
  EXPECT_EQ(clone->Name(), u"fk");
}

// ---------------------------------------------------------------------------
// Locations.

TEST(CommonDefs, LocationsSplitAtTheFirstAt) {
  // The presence of an @ alone makes a location remote, so "db@" is remote with an empty server
  // name. Any further @ stays in the server part.
  const struct {
    std::u16string_view Location;
    bool Remote;
    std::u16string_view Path, Server;
  } cases[] = {
      {u"/data/motors", false, u"/data/motors", u""},
      {u"/data/motors@srv", true, u"/data/motors", u"srv"},
      {u"db@srv@backup", true, u"db", u"srv@backup"},
      {u"@srv", true, u"", u"srv"},
      {u"db@", true, u"db", u""},
      {u"", false, u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Location.begin(), c.Location.end()));
    EXPECT_EQ(TdbIsRemoteLocation(c.Location), c.Remote);
    EXPECT_EQ(TdbExtractDatabasePath(c.Location), c.Path);
    EXPECT_EQ(TdbExtractServerName(c.Location), c.Server);
  }
}

TEST(CommonDefs, OptionSetsUseTheOrdinalAsBit) {
  const TTdbIndexFindOptions find = TdbOptionBit(tifoExact) | TdbOptionBit(tifoNoReverse);
  // An option with ordinal n has the value 1 << n; 0x09 is made of the bits for ordinals 0 and 3.
  EXPECT_EQ(find, 0x09);
  EXPECT_TRUE(TdbHasOption(find, tifoNoReverse));
  EXPECT_FALSE(TdbHasOption(find, tifoCreate));
  const TTdbPrepareOptions prepare = TdbOptionBit(tpoNativeJokers);
  EXPECT_EQ(prepare, 0x08);
  // Checked at compile time, so renumbering any of these three stops the build.
  static_assert(tilRepeatableRead == 3 && traCascade == 3 && tesZidarAZE == 1);
}

}  // namespace
