/*
 * Checks how a WHERE condition turns into a choice of index and the key range to read. A condition
 * is first rated per column, then duplicate ratings of a column are merged, index definitions are
 * scored against the result, and the bounds are laid out level by level and finally encoded as
 * keys. The tests enter this chain at different stages but mostly share one way in, a helper that
 * prepares and rates a condition. Index definitions are built by hand, so choosing and scoring
 * need no real index on the table.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/tpl/TplDatabase.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/query/sql/ExprTreeFixture.h"

namespace tdb_test {
namespace {

// Columns of the fixture's table: Name 1, Qty 2, Price 3.
constexpr int16_t kName = 1, kQty = 2, kPrice = 3;

// Name is the one string column here; any other column number gives a LongInt level.
TTdbSortLevel Level(int16_t ColumnNo, bool Descending = false) {
  return {static_cast<uint8_t>(ColumnNo == kName ? kTdbColString : kTdbColLongInt), ColumnNo, 4,
          Descending};
}

// The order of Levels is the order of the index's levels, which scoring and bounds depend on. The
// caller owns the definition and must keep it alive while a candidate list holds its raw pointer.
std::unique_ptr<TTdbSortDef> Def(std::vector<TTdbSortLevel> Levels) {
  auto def = std::make_unique<TTdbSortDef>(u"i");
  for (const auto& l : Levels)
    def->AddLevel(l);
  return def;
}

// A null bound means an open side and shows as "-", so the expected texts can tell it from a real
// bound.
std::string Text(const std::unique_ptr<TTdbExpression>& E) {
  return E ? dwUtf16ToUtf8(E->SqlText()) : "-";
}

class IndexChoice : public ExprTreeFixture {
 protected:
  // Rates the condition for the fixture's single table and moves the ratings out of the local
  // table array. They come back unmerged: a caller that wants one rating per column, best first,
  // must run MergeFieldRatings itself.
  TTdbFieldRatingArray Rate(Cond Condition) {
    Prepare(*Condition);
    TTdbTableRatingArray tables(1);
    tables[0].RltnIdx = RltnIdx;
    TTdbSqlCondition::CalculateFieldRatings(Condition.get(), Context, tables);
    return std::move(tables[0].FieldRatings);
  }
};

// Indexes 0 (Name), 1 (Price, Name), 2 (Qty), 3 (Qty descending).
struct Choice {
  const char* Where;
  std::function<Cond()> Make;
  int16_t FieldNo;  // of the first rating after merging; 0: no rating
  // Equality gives 4, a range bounded on both sides 3, a single inclusive bound 2 and a single
  // strict bound 1. A LIKE pattern with a fixed beginning counts as a range, so it gives 3.
  int16_t Rating;
  std::string Lower, Upper;  // SQL text of the bounds, "-" open
  // The candidate's own number, or -1 when no candidate scores above the baseline.
  TTdbIndexNo Index;         // among the candidates
  bool Reverse;
};

TEST_F(IndexChoice, WhereClausesGiveRatingsBoundsAndIndex) {
  auto qty = [] { return Col(u"Qty"); };
  const Choice cases[] = {
      {"Name = 'Smith'", [] { return Where(Cmp(Col(u"Name"), tcoEqual, Str(u"Smith"))); }, kName, 4,
       "'Smith'", "'Smith'", 0, false},
      {"a > 5 AND a < 10",
       [&] { return And(Cmp(qty(), tcoGreater, Int(u"5")), Cmp(qty(), tcoLess, Int(u"10"))); },
       kQty, 3, "5", "10", 2, false},
      {"a = 7 AND a >= 5",
       [&] {
         // This case and the next hold the same two conditions in opposite order. The equality
         // must win both times and supply both bounds, so the weaker 5 may not replace the lower
         // 7.
         return And(Cmp(qty(), tcoEqual, Int(u"7")), Cmp(qty(), tcoGreaterOrEqual, Int(u"5")));
       },
       kQty, 4, "7", "7", 2, false},
      {"a >= 5 AND a = 7",
       [&] {
         return And(Cmp(qty(), tcoGreaterOrEqual, Int(u"5")), Cmp(qty(), tcoEqual, Int(u"7")));
       },
       kQty, 4, "7", "7", 2, false},
      {"5 < a (mirrored)", [&] { return Where(Cmp(Int(u"5"), tcoLess, qty())); }, kQty, 1, "5", "-",
       2, false},
      {"NOT (a < 5)", [&] { return Where(Not(Cmp(qty(), tcoLess, Int(u"5")))); }, kQty, 2, "5", "-",
       2, false},
      {"NOT (a < 5 AND Price = 1) is skipped",
       [&] {
         // The negated group is true when either part fails, so neither column alone limits the
         // rows and no bound may be taken from inside it.
         return Where(Group(
             And(Cmp(qty(), tcoLess, Int(u"5")), Cmp(Col(u"Price"), tcoEqual, Int(u"1"))), true));
       },
       0, 0, "-", "-", -1, false},
      {"(a = 1) AND Price = 2 in parentheses",
       [&] {
         // Both columns rate 4 and Qty stays first among the ratings, yet index 1 is chosen:
         // (Price, Name) and (Qty) both score 400 on their first level, and the lower number wins
         // the tie.
         return And(Group(Where(Cmp(qty(), tcoEqual, Int(u"1")))),
                    Cmp(Col(u"Price"), tcoEqual, Int(u"2")));
       },
       kQty, 4, "1", "1", 1, false},
      {"a BETWEEN 1 AND 3", [&] { return Where(Between(qty(), Int(u"1"), Int(u"3"))); }, kQty, 3,
       "1", "3", 2, false},
      {"Name LIKE '%x'", [] { return Where(Cmp(Col(u"Name"), tcoLike, Str(u"%x"))); }, 0, 0, "-",
       "-", -1, false},
      {"Name LIKE 'Sm%'", [] { return Where(Cmp(Col(u"Name"), tcoLike, Str(u"Sm%"))); }, kName, 3,
       "LIKELOWER('Sm%', '')", "LIKEUPPER('Sm%', '')", 0, false},
      {"a = 1 OR Price = 2",
       [&] {
         // A row may satisfy just one side of the OR, so a range on either column would lose rows.
         return Or(Where(Cmp(qty(), tcoEqual, Int(u"1"))),
                   Where(Cmp(Col(u"Price"), tcoEqual, Int(u"2"))));
       },
       0, 0, "-", "-", -1, false},
      {"a <> 1", [&] { return Where(Cmp(qty(), tcoUnequal, Int(u"1"))); }, 0, 0, "-", "-", -1,
       false},
  };
  auto byName = Def({Level(kName)});
  auto byPriceName = Def({Level(kPrice), Level(kName)});
  auto byQty = Def({Level(kQty)});
  // The candidates hold plain pointers, so the three definitions above must outlive the loop.
  const std::vector<TTdbSqlCondition::TIndexCandidate> candidates = {
      {0, byName.get()}, {1, byPriceName.get()}, {2, byQty.get()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Where);
    TTdbFieldRatingArray ratings = Rate(c.Make());
    TTdbSqlCondition::MergeFieldRatings(ratings);
    // No usable rating may show either as an empty array or as a leading entry rated 0; both are
    // accepted.
    if (c.FieldNo == 0) {
      EXPECT_TRUE(ratings.empty() || ratings[0].Rating == 0);
    } else {
      ASSERT_FALSE(ratings.empty());
      EXPECT_EQ(ratings[0].FieldNo, c.FieldNo);
      EXPECT_EQ(ratings[0].Rating, c.Rating);
      EXPECT_EQ(Text(ratings[0].LowerBound), c.Lower);
      EXPECT_EQ(Text(ratings[0].UpperBound), c.Upper);
    }
    // Starts as true so that the expected false proves ChooseIndex writes the flag, even when it
    // returns -1.
    bool reverse = true;
    EXPECT_EQ(TTdbSqlCondition::ChooseIndex(candidates, ratings, 0, reverse), c.Index);
    EXPECT_EQ(reverse, c.Reverse);
  }
}

// With Name rated 4 and Qty rated 1, a leading Name level gives 400 and Qty right behind it adds
// 50. An unrated level ends the count, so Qty after Price adds nothing. Levels that all descend
// score the same but ask for a reverse walk, while mixed directions score 0.
TEST_F(IndexChoice, ScoresFollowTheLeadingRatedLevels) {
  TTdbFieldRatingArray ratings = Rate(
      And(Cmp(Col(u"Name"), tcoEqual, Str(u"Smith")), Cmp(Col(u"Qty"), tcoGreater, Int(u"1"))));
  TTdbSqlCondition::MergeFieldRatings(ratings);
  struct Case {
    const char* Index;
    std::unique_ptr<TTdbSortDef> IndexDef;
    int16_t Score;
    bool Reverse;
  };
  Case cases[] = {
      {"(Name)", Def({Level(kName)}), 400, false},
      {"(Name, Qty)", Def({Level(kName), Level(kQty)}), 450, false},
      {"(Price, Name): first level unrated", Def({Level(kPrice), Level(kName)}), 0, false},
      {"(Name desc)", Def({Level(kName, true)}), 400, true},
      {"(Name desc, Qty desc)", Def({Level(kName, true), Level(kQty, true)}), 450, true},
      {"(Name, Qty desc): mixed", Def({Level(kName), Level(kQty, true)}), 0, false},
      {"(Name, Price, Qty): stops at Price", Def({Level(kName), Level(kPrice), Level(kQty)}), 400,
       false},
  };
  for (auto& c : cases) {
    // Starting from the opposite value shows that the flag is set by the call and not merely left
    // alone.
    bool reverse = !c.Reverse;
    EXPECT_EQ(TTdbSqlCondition::ScoreIndexDef(*c.IndexDef, ratings, reverse), c.Score) << c.Index;
    EXPECT_EQ(reverse, c.Reverse) << c.Index;
  }
  // Equal scores: the lower number wins; a score at the baseline loses.
  auto a = Def({Level(kName)});
  auto b = Def({Level(kName)});
  bool reverse = false;
  EXPECT_EQ(TTdbSqlCondition::ChooseIndex({{3, a.get()}, {5, b.get()}}, ratings, 0, reverse), 3);
  EXPECT_EQ(TTdbSqlCondition::ChooseIndex({{3, a.get()}}, ratings, 400, reverse), -1);
}

TEST_F(IndexChoice, MergeKeepsTheBetterRatingOfAColumnAndSortsStably) {
  TTdbFieldRatingArray ratings(4);
  const int16_t fields[] = {kQty, kName, kQty, kPrice};
  const int16_t marks[] = {2, 1, 2, 4};
  for (size_t i = 0; i < 4; ++i) {
    ratings[i].FieldNo = fields[i];
    ratings[i].Rating = marks[i];
    // The bound is the entry's own position, which shows later which of the two Qty entries
    // survived.
    ratings[i].LowerBound = Int(dwIntToStr(int64_t(i)));
  }
  // Merging keeps the array's length: the losing Qty entry is cleared and sorts to the end, so
  // index 3 can still be read.
  TTdbSqlCondition::MergeFieldRatings(ratings);
  // Price 4, then the later Qty (its own bound 2), then Name, then the
  // cleared entry.
  EXPECT_EQ(ratings[0].FieldNo, kPrice);
  EXPECT_EQ(ratings[1].FieldNo, kQty);
  EXPECT_EQ(Text(ratings[1].LowerBound), "2");
  EXPECT_EQ(ratings[2].FieldNo, kName);
  EXPECT_EQ(ratings[3].FieldNo, 0);
  EXPECT_EQ(ratings[3].LowerBound, nullptr);
}

TEST_F(IndexChoice, BoundsOpenSidesTakeTheTypeLimitsAndDescendingLevelsSwap) {
  TTdbFieldRatingArray ratings = Rate(Where(Cmp(Col(u"Qty"), tcoGreater, Int(u"5"))));
  TTdbExpressionArray bounds;
  // The result holds two bounds per index level, the start of the range followed by its end.
  TTdbSqlCondition::CalculateIndexBounds(*Table, *Def({Level(kQty)}), ratings, bounds);
  ASSERT_EQ(bounds.size(), 2u);
  // Strict: the range starts at 5 itself.
  EXPECT_EQ(Text(bounds[0]), "5");
  EXPECT_EQ(Text(bounds[1]), "2147483647");
  // The array from the first call is reused, and four entries rather than six show that its old
  // content is replaced. The unrated Price level still gets both bounds.
  TTdbSqlCondition::CalculateIndexBounds(*Table, *Def({Level(kQty, true), Level(kPrice)}), ratings,
                                         bounds);
  ASSERT_EQ(bounds.size(), 4u);
  EXPECT_EQ(Text(bounds[0]), "2147483647");
  EXPECT_EQ(Text(bounds[1]), "5");
  EXPECT_NE(bounds[2], nullptr);
  EXPECT_NE(bounds[3], nullptr);
}

// Moving the bounds out of the ratings gives the bounds that copying them
// gives, also where a column stands at two levels of the index, and leaves
// the ratings' sources and strictness as they were.
TEST_F(IndexChoice, TakenBoundsEqualCopiedOnesAndTheRatingsKeepTheirSources) {
  struct Case {
    const char* Name;
    std::unique_ptr<TTdbSortDef> IndexDef;
  } cases[] = {
      {"one level", Def({Level(kQty)})},
      {"descending, then another column", Def({Level(kQty, true), Level(kPrice)})},
      {"the column twice", Def({Level(kQty), Level(kQty)})},
  };
  for (const Case& c : cases) {
    TTdbFieldRatingArray copied = Rate(Where(Cmp(Col(u"Qty"), tcoGreater, Int(u"5"))));
    // Rated separately, because taking the bounds empties the ratings they come from. With Qty at
    // two levels, the second level must still get its bounds after the first has taken them.
    TTdbFieldRatingArray taken = Rate(Where(Cmp(Col(u"Qty"), tcoGreater, Int(u"5"))));
    TTdbExpressionArray fromCopies, fromTaken;
    TTdbSqlCondition::CalculateIndexBounds(*Table, *c.IndexDef, copied, fromCopies);
    TTdbSqlCondition::CalculateIndexBounds(*Table, *c.IndexDef, taken, fromTaken, true);
    // The sizes must match before the loop, which indexes both arrays by the length of one.
    ASSERT_EQ(fromTaken.size(), fromCopies.size()) << c.Name;
    for (size_t i = 0; i < fromCopies.size(); ++i)
      EXPECT_EQ(Text(fromTaken[i]), Text(fromCopies[i])) << c.Name << " bound " << i;
    const TTdbFieldRating* rating = TTdbSqlCondition::LevelRating(taken, kQty);
    ASSERT_NE(rating, nullptr) << c.Name;
    EXPECT_NE(rating->LowerSource, nullptr) << c.Name;
    EXPECT_TRUE(rating->LowerStrict) << c.Name;
  }
}

TEST_F(IndexChoice, NoIndexAndNoAutomaticIndexGivesNone) {
  // Switched off before the search, so that it cannot answer with an index made for the occasion.
  Services.SetAutoCreateIndexes(false);
  TTdbFieldRatingArray ratings = Rate(Where(Cmp(Col(u"Qty"), tcoEqual, Int(u"5"))));
  bool reverse = true;
  EXPECT_EQ(TTdbSqlCondition::FindBestIndex(*Table, ratings, reverse), -1);
  EXPECT_FALSE(reverse);
  // Without any rating there is nothing to score, and the answer is again -1.
  TTdbFieldRatingArray none;
  EXPECT_EQ(TTdbSqlCondition::FindBestIndex(*Table, none, reverse), -1);
}

}  // namespace
}  // namespace tdb_test

namespace tdb_test {
namespace {

// The range keys are the keys of records holding the bounds: a strict
// bound is inclusive, so the caller still tests the condition.
TEST_F(IndexChoice, RangeKeysAreTheKeysOfTheBoundingRecords) {
  auto def = Def({Level(kQty)});
  // The size matches the 64-byte key buffers used below; a shorter buffer is refused at the end of
  // the test.
  def->SetSize(64);
  // Builds the expected key the way a stored record gets its own: Qty is set in a zeroed record
  // and the table computes the key. The comparison thus does not rely on the bounds code under
  // test.
  auto keyOf = [&](const char16_t* Qty, int32_t RecNo) {
    std::vector<uint8_t> record(size_t(Table->RecordSize()), 0);
    EXPECT_EQ(Table->SetAsStringW(record, kQty, Qty == nullptr, Qty), 0);
    std::vector<uint8_t> key(64, 0);
    EXPECT_GE(Table->CalcIndexInfo(record, *def, RecNo, key), 0);
    return key;
  };
  TTdbFieldRatingArray ratings = Rate(Where(Cmp(Col(u"Qty"), tcoGreater, Int(u"5"))));
  TTdbExpressionArray bounds;
  TTdbSqlCondition::CalculateIndexBounds(*Table, *def, ratings, bounds);
  struct Case {
    const char* Name;
    bool Reverse;
    // Record number 1 goes with the start of a range and INT32_MAX with its end, so records with
    // equal Qty fall between the two keys. Reversing swaps the values but not the record numbers:
    // the start becomes 2147483647 with 1, the end 5 with INT32_MAX.
    int32_t RecNo;
    const char16_t* Qty;
  } cases[] = {
      {"start", false, 1, u"5"},
      {"end", false, INT32_MAX, u"2147483647"},
      {"reversed start", true, 1, u"2147483647"},
      {"reversed end", true, INT32_MAX, u"5"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> key(64, 0);
    // The same bounds serve all four cases, so the call must leave them usable.
    TTdbSqlCondition::CalculateIndexInfo(*Table, *def, c.Reverse, c.RecNo, bounds, key);
    EXPECT_EQ(key, keyOf(c.Qty, c.RecNo)) << c.Name;
  }
  // Eight bytes cannot hold a key of the definition's size 64, and the call must fail with an
  // error instead of writing past the buffer.
  std::vector<uint8_t> tooSmall(8, 0);
  EXPECT_EQ(ErrorCodeOf([&] {
              TTdbSqlCondition::CalculateIndexInfo(*Table, *def, false, 1, bounds, tooSmall);
            }),
            9999);
}

}  // namespace
}  // namespace tdb_test
