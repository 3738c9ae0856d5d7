/*
 * Drives one cursor through its two filter slots, the active one that limits the walk and the
 * background one that holds marks, and checks both after each change. The fixture makes the rows:
 * Build names them a, b, c by record number with the quantities given, BuildWords gives them words
 * and a full-text index. A test then sets conditions, words or marks, moves them between the slots
 * with ActivateFilter and DeactivateFilter, and compares Walk and Marks with strings of record
 * letters. The order of the letters counts as much as which ones appear, since indexes, reversal
 * and explicit marks each order them differently.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/engine/query/catalog/CursorFixture.h"

namespace tdb::cursor_test {
namespace {

// Tells the longer tests as tables of steps on a single cursor. Nothing is reset between steps, so
// each expected state builds on all the steps before it, and a step added or moved changes what
// the later ones must expect.
class CursorFilters : public CursorFixture {
 protected:
  // One step of a filter story: what it does and the state it leaves.
  struct Step {
    const char* What;
    // Run when its step's turn comes, not while the table is built, so the cursor must outlive the
    // table.
    std::function<void()> Do;
    TTdbFilterKind Active;
    TTdbFilterKind User;
    // Letters in the order the cursor gives them, with whatever index and filter are in force.
    const char16_t* Walked;
    // Letters of the background marks in their stored order: "dea" means that d and e were marked
    // before a.
    const char16_t* Marked;
  };
  void Run(TTdbCursor& Cursor, const std::vector<Step>& Steps) {
    for (const Step& step : Steps) {
      SCOPED_TRACE(step.What);
      step.Do();
      EXPECT_EQ(Cursor.ActiveFilterKind(), step.Active);
      EXPECT_EQ(Cursor.UserFilterKind(), step.User);
      // Walk starts at First and goes on until Next answers a negative code, so a step cannot
      // count on the record position the previous one left.
      EXPECT_EQ(Walk(Cursor), step.Walked);
      EXPECT_EQ(Marks(Cursor), step.Marked);
    }
  }
  // Defers a SetUserSqlFilter call for a step. The closure keeps the text as a bare pointer and
  // the cursor as a reference, so pass a string literal and a cursor that is still open to calls
  // when the step runs.
  static std::function<void()> Sql(TTdbCursor& Cursor, const char16_t* Text, int16_t Mode,
                                   bool Background) {
    return [&Cursor, Text, Mode, Background] {
      Cursor.SetUserSqlFilter(Text, tesZidarAZE, Mode, Background);
    };
  }
};

TEST_F(CursorFilters, StateMachine) {
  Build({1, 2, 3, 4, 5});  // a..e
  TTdbCursor& cursor = Open();
  const auto sql = [&cursor](const char16_t* Text, int16_t Mode, bool Background) {
    return Sql(cursor, Text, Mode, Background);
  };
  // Marks grow out of one another here. Qty>3 in the background stands for d and e; mode 7 with
  // Qty=1 turns them into marks and appends a, giving "dea". Mode 3 with Qty>4 takes e away,
  // leaving "da", and mode 6 with Qty<3 leaves "a". Later, an incremental condition in the
  // background, or its clearing, changes the kind but not the mark on c. Closing drops both
  // filters yet keeps the reversed order, hence "edcba".
  const std::vector<Step> steps = {
      {"static in the background", sql(u"Qty<3", 1, true), tfkNone, tfkStatic, u"abcde", u"ab"},
      {"activated", [&] { cursor.ActivateFilter(); }, tfkStatic, tfkNone, u"ab", u""},
      {"deactivated", [&] { cursor.DeactivateFilter(); }, tfkNone, tfkStatic, u"abcde", u"ab"},
      {"activated again", [&] { cursor.ActivateFilter(); }, tfkStatic, tfkNone, u"ab", u""},
      {"incremental in front", sql(u"Qty>3", 15, false), tfkIncremental, tfkNone, u"de", u""},
      {"incremental to the back", [&] { cursor.DeactivateFilter(); }, tfkNone, tfkIncremental,
       u"abcde", u""},
      {"mode 7 marks the incremental result and adds", sql(u"Qty=1", 7, true), tfkNone,
       tfkBookmarks, u"abcde", u"dea"},
      {"mode 7 skips marked records", sql(u"Qty<2", 7, true), tfkNone, tfkBookmarks, u"abcde",
       u"dea"},
      {"mode 3 unmarks", sql(u"Qty>4", 3, true), tfkNone, tfkBookmarks, u"abcde", u"da"},
      {"mode 6 keeps", sql(u"Qty<3", 6, true), tfkNone, tfkBookmarks, u"abcde", u"a"},
      {"mark modes in front do nothing", sql(u"Qty=4", 7, false), tfkNone, tfkBookmarks, u"abcde",
       u"a"},
      {"other modes do nothing", sql(u"Qty=4", 2, true), tfkNone, tfkBookmarks, u"abcde", u"a"},
      {"marks activated", [&] { cursor.ActivateFilter(); }, tfkBookmarks, tfkNone, u"a", u""},
      {"marks added in the background", [&] { cursor.AddMark(3); }, tfkBookmarks, tfkBookmarks,
       u"a", u"c"},
      {"static in front on the bookmark path", sql(u"Qty>1", 1, false), tfkStatic, tfkBookmarks,
       u"bcde", u"c"},
      {"walked after a new order", [&] { cursor.SetIndex(u"ByQty", true); }, tfkStatic,
       tfkBookmarks, u"edcb", u"c"},
      {"incremental in the background", sql(u"Qty<5", 15, true), tfkStatic, tfkIncremental, u"edcb",
       u"c"},
      {"empty text clears the background", sql(u"", 15, true), tfkStatic, tfkNone, u"edcb", u"c"},
      {"closed", [&] { cursor.Close(); }, tfkNone, tfkNone, u"edcba", u""},
  };
  Run(cursor, steps);
}

// With the quantities 1, 5, 3, 4, 2 the condition Qty<4 accepts a, c and e. By quantity they come
// as a (1), e (2), c (3), so the index gives "aec" and its reverse "cea". The last case starts
// from Qty>3, which holds b and d: the static filter replaces it, as narrowing it would leave no
// rows.
TEST_F(CursorFilters, StaticFilterInFrontIsWalkedAtOnceOnEveryPath) {
  struct Case {
    const char* What;
    // An ASSERT inside one of these lambdas leaves the lambda, not the test; the case goes on and
    // its walk is still compared.
    std::function<void(TTdbCursor&)> Before;
    const char16_t* Walked;
  };
  const std::vector<Case> cases = {
      {"record order", [](TTdbCursor&) {}, u"ace"},
      {"an index", [](TTdbCursor& C) { ASSERT_EQ(C.SetIndex(u"ByQty", false), 0); }, u"aec"},
      {"an index reversed", [](TTdbCursor& C) { ASSERT_EQ(C.SetIndex(u"ByQty", true), 0); },
       u"cea"},
      {"an incremental filter in front",
       [](TTdbCursor& C) { C.SetUserSqlFilter(u"Qty>3", tesZidarAZE, 15, false); }, u"ace"},
  };
  Build({1, 5, 3, 4, 2});  // a..e
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case gets a cursor of its own, so no order or filter carries over. The fixture keeps
    // the earlier ones until TearDown.
    TTdbCursor& cursor = Open();
    c.Before(cursor);
    cursor.SetUserSqlFilter(u"Qty<4", tesZidarAZE, 1, false);
    EXPECT_EQ(cursor.ActiveFilterKind(), tfkStatic);
    EXPECT_EQ(Walk(cursor), c.Walked);
    EXPECT_EQ(cursor.RecordCount(), 3);
    // No text takes the filter away again.
    cursor.SetUserSqlFilter(u"", tesZidarAZE, 1, false);
    EXPECT_EQ(cursor.ActiveFilterKind(), tfkNone);
    EXPECT_EQ(Walk(cursor).size(), 5u);
  }
}

// The low four bits of the mode choose the kind of filter, 1 or 15 here, and the bits 0x10, 0x20
// and 0x40 become options for preparing the condition. 0x40 alone sets two of them.
TEST_F(CursorFilters, ModeBitsBecomePrepareOptions) {
  Build({1});
  TTdbCursor& cursor = Open();
  struct Case {
    int16_t Mode;
    TTdbPrepareOptions Options;
  };
  for (const Case& c : {Case{1, 0}, Case{0x11, TdbOptionBit(tpoCaseInsensitive)},
                        Case{0x21, TdbOptionBit(tpoUseJokers)},
                        Case{0x41, static_cast<TTdbPrepareOptions>(TdbOptionBit(tpoLocalFormats) |
                                                                   TdbOptionBit(tpoNativeJokers))},
                        Case{0x7F, static_cast<TTdbPrepareOptions>(0x0F)}}) {
    SCOPED_TRACE(c.Mode);
    // The test's condition stores the options it is prepared with. No case expects 0xFF, so a call
    // that prepared nothing fails, even for mode 1, whose expected 0 is also the field's starting
    // value.
    PreparedOptions = 0xFF;
    cursor.SetUserSqlFilter(u"Qty<3", tesZidarAZE, c.Mode, true);
    EXPECT_EQ(PreparedOptions, c.Options);
  }
}

TEST_F(CursorFilters, AConditionThatDoesNotBuildRaisesAndChangesNothing) {
  Build({1, 2});
  TTdbCursor& cursor = Open();
  cursor.SetUserSqlFilter(u"Qty<2", tesZidarAZE, 1, true);
  // The fixture's condition factory raises for this text, before there is a condition that could
  // replace Qty<2.
  EXPECT_THROW(cursor.SetUserSqlFilter(u"nonsense", tesZidarAZE, 1, true), ETdbEngine);
  EXPECT_EQ(cursor.UserFilterKind(), tfkStatic);
  EXPECT_EQ(Marks(cursor), u"a");
  cursor.SetWordFilter(u"", 0, true);  // no words: nothing changes
  EXPECT_EQ(cursor.UserFilterKind(), tfkStatic);
  EXPECT_EQ(Marks(cursor), u"a");
}

// Quantities 4, 1, 5, 2: Qty>1 leaves a, c and d, and by quantity they come as d (2), a (4), c
// (5). The condition holds while the order changes.
TEST_F(CursorFilters, IncrementalFilterSurvivesANewOrder) {
  Build({4, 1, 5, 2});
  TTdbCursor& cursor = Open();
  cursor.SetUserSqlFilter(u"Qty>1", tesZidarAZE, 15, false);
  EXPECT_EQ(Walk(cursor), u"acd");
  ASSERT_EQ(cursor.SetIndex(u"ByQty", false), 0);
  EXPECT_EQ(Walk(cursor), u"dac");
  EXPECT_EQ(cursor.ActiveFilterKind(), tfkIncremental);
}

TEST_F(CursorFilters, ActivatedMarksSurviveANewOrder) {
  Build({4, 1, 5, 2});
  TTdbCursor& cursor = Open();
  // Marked against the record order on purpose: a list sorted by record or by name would walk "ac"
  // and not "ca".
  cursor.AddMark(3);
  cursor.AddMark(1);
  ASSERT_EQ(cursor.ActivateFilter(), 0);
  EXPECT_EQ(Walk(cursor), u"ca");
  ASSERT_EQ(cursor.SetIndex(u"ByName", false), 0);
  EXPECT_EQ(Walk(cursor), u"ca");  // an explicit list keeps its own order
  EXPECT_EQ(cursor.ActiveFilterKind(), tfkBookmarks);
}

// Marks are kept up to date by the cursor's own edits, without setting the condition again:
// quantity 0 brings b in under Qty<3, and quantity 8 then puts a out.
TEST_F(CursorFilters, BackgroundStaticMarksFollowPosts) {
  Build({1, 5});
  TTdbCursor& cursor = Open();
  ASSERT_EQ(cursor.SetIndex(u"ByName", false), 0);
  cursor.SetUserSqlFilter(u"Qty<3", tesZidarAZE, 1, true);
  EXPECT_EQ(Marks(cursor), u"a");
  ASSERT_EQ(cursor.SetRecordNo(2), 2);
  ASSERT_EQ(cursor.Edit(), 0);
  // Written straight into the cursor's record buffer, so it has to come between Edit and
  // EditConfirm; the marks are compared after the confirm.
  Relation().SetInt32(cursor.GetRecordPtr(), kQty, 0, false);
  ASSERT_EQ(cursor.EditConfirm(), 0);
  EXPECT_EQ(Marks(cursor), u"ab");
  ASSERT_EQ(cursor.SetRecordNo(1), 1);
  ASSERT_EQ(cursor.Edit(), 0);
  Relation().SetInt32(cursor.GetRecordPtr(), kQty, 8, false);
  ASSERT_EQ(cursor.EditConfirm(), 0);
  EXPECT_EQ(Marks(cursor), u"b");
  EXPECT_EQ(Walk(cursor), u"ab");  // nothing active
}

// Words and a condition set in the background combine: Qty>1 with "fan" gives b and c, and with
// "pump" gives d, as a has quantity 1. The incremental Qty<5 then takes the place of Qty>1, which
// is why "red" finds a again. The hyphen separates words, so "red-fan" answers to both. In "red
// /motor -pump", a is out for its pump, c comes in by red and e by motor, walked "ec" in the
// reversed order.
TEST_F(CursorFilters, WordsInEveryFilterState) {
  BuildWords();
  TTdbCursor& cursor = Open();
  const auto words = [&cursor](const char16_t* Text, bool Background) {
    return [&cursor, Text, Background] { cursor.SetWordFilter(Text, 0, Background); };
  };
  const auto sql = [&cursor](const char16_t* Text, int16_t Mode, bool Background) {
    return Sql(cursor, Text, Mode, Background);
  };
  const std::vector<Step> steps = {
      {"words in the background", words(u"red", true), tfkNone, tfkStatic, u"abcde", u"ac"},
      {"activated", [&] { cursor.ActivateFilter(); }, tfkStatic, tfkNone, u"ac", u""},
      {"deactivated", [&] { cursor.DeactivateFilter(); }, tfkNone, tfkStatic, u"abcde", u"ac"},
      {"a condition replaces the words", sql(u"Qty>1", 1, true), tfkNone, tfkStatic, u"abcde",
       u"bcde"},
      {"words narrow the condition", words(u"fan", true), tfkNone, tfkStatic, u"abcde", u"bc"},
      {"new words keep the condition", words(u"pump", true), tfkNone, tfkStatic, u"abcde", u"d"},
      {"an incremental condition keeps the marks", sql(u"Qty<5", 15, true), tfkNone, tfkIncremental,
       u"abcde", u"d"},
      {"words under an incremental condition", words(u"red", true), tfkNone, tfkStatic, u"abcde",
       u"ac"},
      {"mode 7 turns the words into marks", sql(u"Qty=5", 7, true), tfkNone, tfkBookmarks, u"abcde",
       u"ace"},
      {"words replace the marks", words(u"fan", true), tfkNone, tfkStatic, u"abcde", u"bc"},
      {"words in front are walked at once", words(u"pump", false), tfkStatic, tfkStatic, u"ad",
       u"bc"},
      {"walked after a new order, marks sorted by it", [&] { cursor.SetIndex(u"ByQty", true); },
       tfkStatic, tfkStatic, u"da", u"cb"},
      {"words in front on the bookmark path", words(u"red", false), tfkStatic, tfkStatic, u"ca",
       u"cb"},
      {"either word, not a third", words(u"red /motor -pump", false), tfkStatic, tfkStatic, u"ec",
       u"cb"},
      {"moved to the back", [&] { cursor.DeactivateFilter(); }, tfkNone, tfkStatic, u"edcba",
       u"ec"},
      {"closed", [&] { cursor.Close(); }, tfkNone, tfkNone, u"edcba", u""},
  };
  Run(cursor, steps);
}

// A list of found records goes stale when another accessor changes the table. Next does not bring
// the new row in; First, with which Walk begins, does.
TEST_F(CursorFilters, ADirtyWordListIsSearchedAgainByFirst) {
  BuildWords();
  TTdbCursor& cursor = Open();
  cursor.SetWordFilter(u"pump", 0, true);
  ASSERT_EQ(cursor.ActivateFilter(), 0);
  EXPECT_EQ(Walk(cursor), u"ad");
  // Stands on d, the last entry, so that the Next after the append would show whether the new row
  // had slipped into the list.
  ASSERT_EQ(cursor.Last(), 1);
  Add(u"f pump", 6);  // through another accessor: the table changed
  EXPECT_EQ(cursor.Next(), -11);
  EXPECT_EQ(Walk(cursor), u"adf");
  TTdbAccessor other(Relation(), u"other");
  ASSERT_EQ(other.GotoRecord(2), 0);
  ASSERT_EQ(other.DeleteRecord(), 0);  // "f" moves into record 2
  // Record order again: a is record 1, f now record 2 and d still record 4.
  EXPECT_EQ(Walk(cursor), u"afd");
}

// Two word lists are followed at once, "fan" in front and "red" in the background, so each post
// has to be tested against both. Names are ordered in full while Walk and Marks show first
// letters, so several rows may appear as b.
TEST_F(CursorFilters, PostedRecordsFollowTheirWords) {
  BuildWords();
  TTdbCursor& cursor = Open();
  ASSERT_EQ(cursor.SetIndex(u"ByName", false), 0);
  cursor.SetWordFilter(u"fan", 0, true);
  ASSERT_EQ(cursor.ActivateFilter(), 0);
  cursor.SetWordFilter(u"red", 0, true);
  EXPECT_EQ(Walk(cursor), u"bc");
  EXPECT_EQ(Marks(cursor), u"ac");
  // Has to run between Append or Edit and the matching confirm.
  const auto rename = [&](const char16_t* Name) {
    ASSERT_EQ(cursor.SetFieldAsStringW({}, u"Name", Name), 0);
  };

  // A new record with the words goes to its place by name, one without
  // them lands on a neighbour.
  ASSERT_EQ(cursor.Append(), 0);
  rename(u"bb fan");
  ASSERT_EQ(cursor.AppendConfirm(), 0);
  EXPECT_EQ(NameOf(cursor.GetRecordPtr()), u"bb fan");
  // "bb fan" sorts behind "b blue fan", so the two b's are different rows.
  EXPECT_EQ(Walk(cursor), u"bbc");
  ASSERT_EQ(cursor.Append(), 0);
  rename(u"ba red pump");
  ASSERT_EQ(cursor.AppendConfirm(), 0);
  EXPECT_TRUE(cursor.Accessor().IsValidRecord());
  EXPECT_EQ(Walk(cursor), u"bbc");
  // The row that stayed out of the front list joined this one: "ba red pump" stands between "a red
  // pump" and "c red-fan".
  EXPECT_EQ(Marks(cursor), u"abc");  // red, in the background, by name

  // An edit that drops the words leaves the list for the following entry.
  ASSERT_EQ(cursor.First(), 1);
  ASSERT_EQ(cursor.Edit(), 0);
  rename(u"b blue pump");
  ASSERT_EQ(cursor.EditConfirm(), 0);
  // "b blue pump" no longer has the word, so the cursor stands on the entry that followed it.
  EXPECT_EQ(NameOf(cursor.GetRecordPtr()), u"bb fan");
  EXPECT_EQ(Walk(cursor), u"bc");

  // In the background the marks follow the same way: an edit that gains
  // the words joins them, one that drops them leaves.
  cursor.DeactivateFilter();
  // Deactivating moved the "fan" list to the back, where it took the place of the "red" marks.
  EXPECT_EQ(Marks(cursor), u"bc");
  for (const auto& [recNo, name] : {std::pair{4, u"d red fan"}, std::pair{3, u"c red"}}) {
    ASSERT_EQ(cursor.SetRecordNo(recNo), recNo);
    ASSERT_EQ(cursor.Edit(), 0);
    rename(name);
    ASSERT_EQ(cursor.EditConfirm(), 0);
  }
  // Left are "bb fan" and "d red fan"; "c red" lost its fan.
  EXPECT_EQ(Marks(cursor), u"bd");
  EXPECT_EQ(Walk(cursor), u"abbbcde");
}

// Fills both slots with different sets, a and c in front, a and b behind, so that a refused search
// that touched either would show.
TEST_F(CursorFilters, WordsTheSearchRefusesChangeNothing) {
  BuildWords();
  TTdbCursor& cursor = Open();
  cursor.SetWordFilter(u"red", 0, true);
  ASSERT_EQ(cursor.ActivateFilter(), 0);
  cursor.SetUserSqlFilter(u"Qty<3", tesZidarAZE, 1, true);
  auto& table = dynamic_cast<TTdbBaseTable&>(Relation());
  // Without the index a new search for words raises. The walk below still gives "ac": the list
  // found earlier serves as long as the rows do not change.
  ASSERT_EQ(table.DeleteFulltextIndex(1), 0);
  // A refusal must leave both slots alone whichever one the words were meant for.
  for (bool background : {true, false}) {
    SCOPED_TRACE(background);
    EXPECT_THROW(cursor.SetWordFilter(u"pump", 0, background), ETdbEngine);
    EXPECT_EQ(cursor.ActiveFilterKind(), tfkStatic);
    EXPECT_EQ(cursor.UserFilterKind(), tfkStatic);
    EXPECT_EQ(Walk(cursor), u"ac");
    EXPECT_EQ(Marks(cursor), u"ab");
  }
}

}  // namespace
}  // namespace tdb::cursor_test
