// Index choice for SQL conditions: which columns of a relation a condition
// restricts and how well (field ratings), which index serves it best, and
// the key range that index must walk.
//
// Only AND chains are analysed; a condition with an OR at its top level
// rates nothing. The bounds are inclusive even for strict comparisons
// (a > 5 starts at 5), so a caller walking the range still tests the
// condition on every record.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/TdbCommon.h"

namespace tdb {

class TTdbExpression;
class TTdbRelation;
class TTdbSearchCondition;
class TTdbSortDef;
class TTplContext;

// How well one column is restricted: 4 equality, 3 a closed range or a
// LIKE prefix, 2 an inclusive half range, 1 a strict half range.
struct TTdbFieldRating {
  int16_t FieldNo = 0;
  // The relation of the column on the other side of a join comparison; 0
  // when the other side is constant.
  TTdbRltnIdx JoinedRltnIdx = 0;
  int16_t Rating = 0;
  bool IsFixed = false;
  // nullptr: the side is open.
  std::unique_ptr<TTdbExpression> LowerBound;
  std::unique_ptr<TTdbExpression> UpperBound;
};
using TTdbFieldRatingArray = std::vector<TTdbFieldRating>;

struct TTdbTableRating {
  TTdbRltnIdx RltnIdx = 0;
  TTdbFieldRatingArray FieldRatings;
};
using TTdbTableRatingArray = std::vector<TTdbTableRating>;

// Two entries per index level: at 2i the bound where level i starts in
// index order, at 2i + 1 where it ends.
using TTdbExpressionArray = std::vector<std::unique_ptr<TTdbExpression>>;

class TTdbSqlCondition {
 public:
  // Adds the ratings of the condition's columns to the entry of each
  // column's relation; columns of relations without an entry are skipped.
  // The condition must be prepared in Context.
  static void CalculateFieldRatings(TTdbSearchCondition* SearchCondition, TTplContext& Context,
                                    TTdbTableRatingArray& TableRatings);
  // Keeps, of entries with the same column, the one with the higher rating
  // (the later on a tie), then orders them by rating, highest first,
  // keeping the order of equals.
  static void MergeFieldRatings(TTdbFieldRatingArray& FieldRatings);
  // The score of an index definition: per rated leading level its weight
  // (100, 50, 25, ...) times its rating; Reverse from the first level. A
  // descending level after an ascending first one scores 0.
  static int16_t ScoreIndexDef(const TTdbSortDef& IndexDef,
                               const TTdbFieldRatingArray& FieldRatings, bool& Reverse);
  struct TIndexCandidate {
    TTdbIndexNo IndexNo;
    const TTdbSortDef* IndexDef;
  };
  // Of the candidates (in ascending number), the first that scores more
  // than Baseline and more than every other; -1 when none does.
  static TTdbIndexNo ChooseIndex(const std::vector<TIndexCandidate>& Candidates,
                                 const TTdbFieldRatingArray& FieldRatings, int16_t Baseline,
                                 bool& Reverse);
  // The index of the relation that serves the ratings best (merging them
  // first); on equal scores the lower number. An index must score more
  // than half of what an index over the two best-rated columns would.
  // When none does and the services allow automatic indexes, that index
  // is created as a temporary one. -1: no index.
  static TTdbIndexNo FindBestIndex(TTdbRelation& Relation, TTdbFieldRatingArray& FieldRatings,
                                   bool& IndexReverse);
  // Two bound expressions per level of SortDef; an open side becomes the
  // column type's minimum or maximum; a descending level swaps its sides.
  static void CalculateIndexBounds(TTdbRelation& Relation, const TTdbSortDef& SortDef,
                                   const TTdbFieldRatingArray& FieldRatings,
                                   TTdbExpressionArray& Expressions);
};

}  // namespace tdb
