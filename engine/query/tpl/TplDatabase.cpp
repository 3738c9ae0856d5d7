#include "engine/query/tpl/TplDatabase.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <utility>

#include <climits>
#include <cmath>
#include <cstring>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbExpression.h"
#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCodePlan.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "engine/tables/TdbRelation.h"
#include "platform/locale/CodePages.h"

namespace tdb {

namespace {

enum TSides : uint8_t { kNoSide = 0, kLower = 1, kUpper = 2, kBoth = 3 };

struct TComparisonRating {
  int16_t Rating;
  TSides Sides;
};

TComparisonRating RateComparison(TTdbComparisonOperator Op, const TTdbExpression& Bound) {
  switch (Op) {
    case tcoEqual:
    case tcoEqualNull:
      return {4, kBoth};
    case tcoLike:
      // Only a literal pattern can be seen to start with a joker.
      if (Bound.IsLiteral()) {
        const std::u16string pattern = Bound.LiteralValue();
        if (!pattern.empty() && pattern[0] == u'%') return {0, kNoSide};
      }
      return {3, kBoth};
    case tcoLessOrEqual:
      return {2, kUpper};
    case tcoGreaterOrEqual:
      return {2, kLower};
    case tcoLess:
      return {1, kUpper};
    case tcoGreater:
      return {1, kLower};
    default:
      return {0, kNoSide};
  }
}

TTdbFieldRatingArray* RatingsOf(TTdbTableRatingArray& TableRatings, TTdbRltnIdx RltnIdx) {
  for (auto& t : TableRatings)
    if (t.RltnIdx == RltnIdx) return &t.FieldRatings;
  return nullptr;
}

// A LIKE pattern bounds its column through the smallest and the largest
// string it can match: the functions of its literal prefix, over a copy of
// the pattern and the escape character.
std::unique_ptr<TTdbExpression> BoundCopy(TTdbComparisonOperator Op, const TTdbExpression& Bound,
                                          bool Lower, char16_t Escape, TTplContext& Context) {
  if (Op != tcoLike) return Bound.Clone();
  auto function = std::make_unique<TSqlStdFunction>(Lower ? sftLikeLower : sftLikeUpper);
  function->AddArgument(Bound.Clone());
  function->AddArgument(TTdbExpression::CreateLiteral(
      Escape != 0 ? std::u16string(1, Escape) : std::u16string(), kTdbColWideString));
  auto bound = TTdbExpression::CreateSimple(TTdbSimpleFactor::CreateFunction(std::move(function)));
  bound->Prepare(Context, 0, {});
  return bound;
}

// Whether a comparison bounds its column exactly as an index range can:
// equality or an order comparison, with its bound included or not.
bool IsPlainBound(TTdbComparisonOperator Op) {
  switch (Op) {
    case tcoEqual:
    case tcoLess:
    case tcoLessOrEqual:
    case tcoGreater:
    case tcoGreaterOrEqual:
      return true;
    default:
      return false;
  }
}

// Source: the comparison of the AND chain that gives the bound, nullptr
// when it is negated or no plain comparison.
void RateOne(TTdbTableRatingArray& TableRatings, TTplContext& Context, const TTdbExpression& Column,
             TTdbComparisonOperator Op, const TTdbExpression& Bound,
             const TTdbBooleanFactor* Source, char16_t Escape = 0) {
  const TComparisonRating r = RateComparison(Op, Bound);
  if (r.Rating == 0) return;
  const TTdbSimpleFactor* column = Column.LoneFactor();
  TTdbFieldRatingArray* ratings = RatingsOf(TableRatings, column->RltnIdx());
  if (!ratings) return;
  const TTdbSimpleFactor* other = Bound.IsColumnName() ? Bound.LoneFactor() : nullptr;
  const TTdbRltnIdx joined = other ? other->RltnIdx() : 0;

  TTdbFieldRating* entry = nullptr;
  for (auto& f : *ratings)
    if (f.FieldNo == column->FieldNo() && f.JoinedRltnIdx == joined) {
      entry = &f;
      break;
    }
  int16_t rating = r.Rating;
  TSides fill = r.Sides;
  if (entry) {
    const bool completesLower = r.Sides == kLower && !entry->LowerBound;
    const bool completesUpper = r.Sides == kUpper && !entry->UpperBound;
    if (completesLower || completesUpper) {
      rating = 3;
    } else if (entry->Rating >= r.Rating) {
      return;
    }
  } else {
    ratings->emplace_back();
    entry = &ratings->back();
  }
  const TTdbBooleanFactor* source = IsPlainBound(Op) ? Source : nullptr;
  const bool strict = Op == tcoLess || Op == tcoGreater;
  if (fill & kLower) {
    entry->LowerBound = BoundCopy(Op, Bound, true, Escape, Context);
    entry->LowerSource = source;
    entry->LowerStrict = strict;
  }
  if (fill & kUpper) {
    entry->UpperBound = BoundCopy(Op, Bound, false, Escape, Context);
    entry->UpperSource = source;
    entry->UpperStrict = strict;
  }
  entry->FieldNo = column->FieldNo();
  entry->JoinedRltnIdx = joined;
  entry->Rating = rating;
  entry->IsFixed = false;
}

void RateFactor(TTdbTableRatingArray& TableRatings, TTplContext& Context,
                const TTdbBooleanFactor& Factor) {
  if (Factor.SearchCondition()) {
    if (!Factor.IsNot())
      TTdbSqlCondition::CalculateFieldRatings(Factor.SearchCondition(), Context, TableRatings);
    return;
  }
  const TTdbExpression* left = Factor.ExpressionLeft();
  const TTdbExpression* right = Factor.ExpressionRight();
  if (!left || !right) return;
  const TTdbComparisonOperator written = Factor.ComparisonOperator();
  const TTdbComparisonOperator op = Factor.IsNot() ? NegatedComparison(written) : written;
  const TTdbBooleanFactor* source = Factor.IsNot() ? nullptr : &Factor;
  if (left->IsColumnName() && right->IsConstant()) {
    if (written == tcoBetween) {
      const TTdbExpression* lower = Factor.ExpressionRightEx();
      if (Factor.IsNot() || !lower || !lower->IsConstant()) return;
      RateOne(TableRatings, Context, *left, tcoGreaterOrEqual, *lower, source);
      RateOne(TableRatings, Context, *left, tcoLessOrEqual, *right, source);
    } else {
      RateOne(TableRatings, Context, *left, op, *right, source, Factor.LikeEscapeChar());
    }
  } else if (right->IsColumnName() && left->IsConstant()) {
    RateOne(TableRatings, Context, *right, MirroredComparison(op), *left, source);
  } else if (left->IsColumnName() && right->IsColumnName()) {
    RateOne(TableRatings, Context, *left, op, *right, source, Factor.LikeEscapeChar());
    RateOne(TableRatings, Context, *right, MirroredComparison(op), *left, source);
  }
}

int16_t LevelWeight(int32_t Level) {
  return static_cast<int16_t>(Level >= 15 ? 0 : 100 >> Level);
}

const TTdbFieldRating* FirstRating(const TTdbFieldRatingArray& FieldRatings, int16_t FieldNo) {
  for (const auto& f : FieldRatings)
    if (f.FieldNo == FieldNo && f.Rating > 0) return &f;
  return nullptr;
}

}  // namespace

void TTdbSqlCondition::CalculateFieldRatings(TTdbSearchCondition* SearchCondition,
                                             TTplContext& Context,
                                             TTdbTableRatingArray& TableRatings) {
  if (!SearchCondition || SearchCondition->SearchCondition()) return;
  for (const TTdbBooleanTerm* t = SearchCondition->BooleanTerm(); t; t = t->BooleanTerm())
    if (t->BooleanFactor()) RateFactor(TableRatings, Context, *t->BooleanFactor());
}

void TTdbSqlCondition::MergeFieldRatings(TTdbFieldRatingArray& FieldRatings) {
  const int32_t n = static_cast<int32_t>(FieldRatings.size());
  for (int32_t j = n - 1; j > 0; --j) {
    for (int32_t i = j - 1; i >= 0; --i) {
      TTdbFieldRating& later = FieldRatings[size_t(j)];
      TTdbFieldRating& earlier = FieldRatings[size_t(i)];
      if (later.FieldNo == 0 || earlier.FieldNo != later.FieldNo) continue;
      // The survivor stays at the later position.
      if (earlier.Rating > later.Rating) std::swap(earlier, later);
      earlier.FieldNo = 0;
      earlier.Rating = 0;
      earlier.LowerBound.reset();
      earlier.UpperBound.reset();
    }
  }
  // Stable exchange sort, highest rating first.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (size_t i = 1; i < FieldRatings.size(); ++i)
      if (FieldRatings[i].Rating > FieldRatings[i - 1].Rating) {
        std::swap(FieldRatings[i], FieldRatings[i - 1]);
        swapped = true;
      }
  }
}

int16_t TTdbSqlCondition::ScoreIndexDef(const TTdbSortDef& IndexDef,
                                        const TTdbFieldRatingArray& FieldRatings, bool& Reverse) {
  Reverse = false;
  int32_t score = 0;
  for (int32_t level = 0; level < IndexDef.LevelCount(); ++level) {
    const TTdbSortLevel& l = IndexDef.Items(level);
    const TTdbFieldRating* f = FirstRating(FieldRatings, l.ColumnNo);
    if (!f) break;
    if (level == 0)
      Reverse = l.Descending;
    else if (l.Descending && !Reverse)
      return 0;
    score += LevelWeight(level) * f->Rating;
  }
  return static_cast<int16_t>(score);
}

TTdbIndexNo TTdbSqlCondition::FindBestIndex(TTdbRelation& Relation,
                                            TTdbFieldRatingArray& FieldRatings,
                                            bool& IndexReverse) {
  IndexReverse = false;
  MergeFieldRatings(FieldRatings);
  if (FieldRatings.empty()) return -1;
  auto wanted = std::make_unique<TTdbSortDef>(u"");
  for (size_t i = 0; i < FieldRatings.size() && i < 2 && FieldRatings[i].Rating > 0; ++i) {
    const TTdbColumnDef* c = Relation.GetColumnDef(FieldRatings[i].FieldNo);
    if (!TTdbRelation::CanIndexColumnType(c->ColumnType())) continue;
    wanted->AddLevel(
        {static_cast<uint8_t>(c->ColumnType()), FieldRatings[i].FieldNo, c->Size(), false});
  }
  bool reverse = false;
  const auto baseline = static_cast<int16_t>(ScoreIndexDef(*wanted, FieldRatings, reverse) / 2);
  std::vector<TIndexCandidate> candidates;
  for (int32_t i = Relation.FirstIndexNo(); i <= Relation.LastIndexNo(); ++i) {
    const auto no = static_cast<TTdbIndexNo>(i);
    if (!Relation.CheckIndexOpen(no, false)) continue;
    if (const TTdbIndexFile* file = Relation.GetIndexFile(no); file && file->IndexDef())
      candidates.push_back({no, file->IndexDef()});
  }
  const TTdbIndexNo chosen = ChooseIndex(candidates, FieldRatings, baseline, reverse);
  if (chosen >= 0) {
    IndexReverse = reverse;
    return chosen;
  }
  if (baseline <= 0) return -1;
  if (!Relation.Services().AutoCreateIndexes() || wanted->LevelCount() == 0) return -1;
  // Creation answers 0, not the number: the new index is the last one.
  if (Relation.CreateTempIndex(std::move(wanted)) < 0) return -1;
  return static_cast<TTdbIndexNo>(Relation.LastIndexNo());
}

bool TTdbInitNodesVisitor::PerformOperation(TTdbSyntaxNode& Node) {
  if (auto* factor = dynamic_cast<TTdbSimpleFactor*>(&Node)) factor->SetVariables(FVariables);
  return true;
}

// ---------------------------------------------------------------------------
// Calculations and conditions.

namespace {

// The accessor through which an expression bound to one relation reads its
// record: the context's own, or a private one that the context uses for
// the frame's lifetime only.
class TRelationFrame {
 public:
  TRelationFrame(TTplContext* Context, TTplDbEnvironment* Environment, TTdbRltnIdx RltnIdx)
      : FContext(Context) {
    TTdbAccessorSet* set = Context && RltnIdx > 0 ? Context->AccessorSet() : nullptr;
    FAccessor = set ? set->GetAccessor(RltnIdx) : nullptr;
    if (FAccessor) return;
    TTdbCatalog* catalog = Environment && Environment->Catalog() ? Environment->Catalog()
                           : set                                 ? set->Catalog()
                                                                 : nullptr;
    TTdbRelation* relation =
        Context && catalog && RltnIdx > 0 ? catalog->GetRelation(RltnIdx) : nullptr;
    if (!relation) TdbRaise(kTdbeNonCritical, u"No accessor for the record");
    FOwn = TTdbAccessorSet::CreateWithAccessor(
        catalog, std::make_unique<TTdbAccessor>(*relation, u"Calculation"));
    FAccessor = FOwn->GetAccessor(RltnIdx);
    FPrevious = set;
    Context->SetAccessors(FOwn.get());
  }
  ~TRelationFrame() {
    if (FOwn) FContext->SetAccessors(FPrevious);
  }
  TRelationFrame(const TRelationFrame&) = delete;
  TRelationFrame& operator=(const TRelationFrame&) = delete;

  bool IsPrivate() const { return FOwn != nullptr; }
  TTdbAccessor& Accessor() const { return *FAccessor; }

 private:
  TTplContext* FContext;
  TTdbAccessor* FAccessor = nullptr;
  TTdbAccessorSet* FPrevious = nullptr;
  std::unique_ptr<TTdbAccessorSet> FOwn;
};

// The accessor reading a foreign record for a while: the record's bytes
// stand in its buffer, and its own come back on every path. A column read
// before the first record answers NULL, so the foreign record stands as
// the new record (position 0).
class TForeignRecord {
 public:
  TForeignRecord(TTdbAccessor& Accessor, std::span<const uint8_t> RecBuffer)
      : FAccessor(Accessor), FPosition(Accessor.RecordNo()) {
    if (FPosition < 0) {
      // Before the first record the current buffer holds nothing to keep:
      // it is made anew whenever it is read. The step of every filter.
      if (Accessor.HoldRecordBeforeFirst(RecBuffer)) {
        FHeld = true;
        return;
      }
      // A new record is under way: it is position 0, and it is kept aside
      // with its pending values while the foreign record stands there.
      if (Accessor.WorkRecordNo() == 0) {
        TdbCheck(Accessor.GotoRecord(0));
        FMoved = true;
      }
    }
    std::span<uint8_t> buffer;
    try {
      buffer = Accessor.RecordPtrExc();
      if (RecBuffer.size() != buffer.size())
        TdbRaise(kTdbeNonCritical, u"Record buffer of another size");
    } catch (...) {
      Restore();
      throw;
    }
    // The accessor's own buffer (a new record being computed) needs no
    // exchange.
    if (RecBuffer.data() == buffer.data()) return;
    FBuffer = buffer;
    if (FBuffer.size() <= FInline.size()) {
      FSaved = std::span<uint8_t>(FInline.data(), FBuffer.size());
    } else {
      FHeap.resize(FBuffer.size());
      FSaved = FHeap;
    }
    std::memcpy(FSaved.data(), FBuffer.data(), FBuffer.size());
    std::memcpy(FBuffer.data(), RecBuffer.data(), RecBuffer.size());
  }
  ~TForeignRecord() { Restore(); }
  TForeignRecord(const TForeignRecord&) = delete;
  TForeignRecord& operator=(const TForeignRecord&) = delete;

 private:
  void Restore() noexcept {
    if (FHeld) {
      FAccessor.ToBoT();
      return;
    }
    if (!FBuffer.empty()) std::memcpy(FBuffer.data(), FSaved.data(), FSaved.size());
    if (FMoved) FAccessor.GotoRecord(FPosition);
  }

  // Records of most tables are saved without a heap block: one per record
  // evaluated would cost more than the copies.
  static constexpr size_t kInlineSize = 512;
  TTdbAccessor& FAccessor;
  int32_t FPosition;
  bool FHeld = false;
  bool FMoved = false;
  std::span<uint8_t> FBuffer;
  std::span<uint8_t> FSaved;
  std::array<uint8_t, kInlineSize> FInline;
  std::vector<uint8_t> FHeap;
};

// Runs Unbind on leaving a private frame: its accessor goes with it.
template <typename Unbindable>
class TUnbindOnExit {
 public:
  TUnbindOnExit(Unbindable& Target, bool Active) : FTarget(Target), FActive(Active) {}
  ~TUnbindOnExit() {
    if (FActive) FTarget();
  }
  TUnbindOnExit(const TUnbindOnExit&) = delete;
  TUnbindOnExit& operator=(const TUnbindOnExit&) = delete;

 private:
  Unbindable& FTarget;
  bool FActive;
};

// The context's accessor set takes RltnIdx as its primary relation while
// an expression binds for that relation's records: its unqualified columns
// are that relation's, even when a relation of a lower index has a column
// of the same name (the catalog's set holds every open table).
class TPrimaryScope {
 public:
  TPrimaryScope(TTplContext* Context, TTdbRltnIdx RltnIdx)
      : FSet(Context ? Context->AccessorSet() : nullptr) {
    if (!FSet) return;
    FPrevious = FSet->PrimaryRltnIdx();
    FPreviousFirst = FSet->PrimaryFirst();
    FSet->SetPrimaryRltnIdx(RltnIdx);
    FSet->SetPrimaryFirst(RltnIdx > 0);
  }
  ~TPrimaryScope() {
    if (!FSet) return;
    FSet->SetPrimaryRltnIdx(FPrevious);
    FSet->SetPrimaryFirst(FPreviousFirst);
  }
  TPrimaryScope(const TPrimaryScope&) = delete;
  TPrimaryScope& operator=(const TPrimaryScope&) = delete;

 private:
  TTdbAccessorSet* FSet;
  TTdbRltnIdx FPrevious = 0;
  bool FPreviousFirst = false;
};

// Runs Step with the accessor of RltnIdx reading RecBuffer and the
// expression bound; a private accessor gets the expression bound anew, and
// it is forgotten again when the accessor goes.
template <typename BindStep, typename UnbindStep, typename Step>
auto OnRecord(TTplContext* Context, TTplDbEnvironment* Environment, TTdbRltnIdx RltnIdx,
              std::span<const uint8_t> RecBuffer, bool NeedsBind, BindStep&& Bind,
              UnbindStep&& Unbind, Step&& Run) {
  // The step of every record of a filtered walk: the accessor's own record,
  // read where it stands, by an expression already bound. Nothing to put
  // aside, to bind or to restore.
  if (!NeedsBind && Context && RltnIdx > 0)
    if (TTdbAccessorSet* set = Context->AccessorSet())
      if (TTdbAccessor* own = set->GetAccessor(RltnIdx); own && own->IsCurrentRecord(RecBuffer))
        return Run();
  TRelationFrame frame(Context, Environment, RltnIdx);
  TForeignRecord foreign(frame.Accessor(), RecBuffer);
  TUnbindOnExit guard(Unbind, frame.IsPrivate());
  if (frame.IsPrivate()) Unbind();
  {
    TPrimaryScope primary(Context, RltnIdx);
    Bind();
  }
  return Run();
}

// A copy of a tree as read, prepared against the context's accessors.
template <typename Tree>
std::unique_ptr<Tree> PreparedCopy(const Tree& Parsed, TTplContext* Context,
                                   TTdbPrepareOptions Options) {
  if (!Context) TdbRaise(kTdbeNonCritical, u"No context for the expression");
  std::unique_ptr<Tree> tree = Parsed.Clone();
  tree->Prepare(*Context, Options, nullptr);
  return tree;
}

TTdbCatalog* CatalogOf(TTplDbEnvironment* Environment, TTplContext* Context) {
  if (Environment && Environment->Catalog()) return Environment->Catalog();
  return Context && Context->AccessorSet() ? Context->AccessorSet()->Catalog() : nullptr;
}

}  // namespace

void TTdbContextCalculation::Prepare(TTdbAccessorSet* Accessors, TTdbPrepareOptions Options,
                                     TTdbSqlVariableList* Variables) {
  if (FContext && !FContext->AccessorSet()) FContext->SetAccessors(Accessors);
  Prepare(Options, Variables);
}

void TTdbContextCalculation::Prepare(TTdbRltnIdx PrimaryRltnIdx,
                                     const TTdbRltnIdxSet& AvailableRltnIdxs,
                                     TTdbPrepareOptions Options) {
  if (FEnvironment) {
    FEnvironment->SetPrimaryRltnIdx(PrimaryRltnIdx);
    FEnvironment->SetAvailableRltnIdxs(AvailableRltnIdxs);
  }
  TPrimaryScope primary(PrimaryRltnIdx > 0 ? FContext : nullptr, PrimaryRltnIdx);
  Prepare(Options, nullptr);
}

void TTdbContextCalculation::Prepare(TTdbRltnIdx RltnIdx, TTdbPrepareOptions Options) {
  TTdbRltnIdxSet only;
  TdbIncludeRltnIdx(only, RltnIdx);
  TRelationFrame frame(FContext, FEnvironment, RltnIdx);
  auto unbind = [this]() noexcept { Unbind(); };
  TUnbindOnExit guard(unbind, frame.IsPrivate());
  Prepare(RltnIdx, only, Options);
}

void TTdbContextCalculation::Calculate(TTdbRltnIdx RltnIdx, std::span<const uint8_t> RecBuffer,
                                       TTdbDataValue& CalcResult) {
  OnRecord(
      FContext, FEnvironment, RltnIdx, RecBuffer, NeedsBind(), [this] { Bind(); },
      [this]() noexcept { Unbind(); }, [&] { Calculate(CalcResult); });
}

TTdbSqlCalculation::~TTdbSqlCalculation() = default;

std::unique_ptr<TTdbCalculation> TTdbSqlCalculation::Clone() const {
  return std::unique_ptr<TTdbCalculation>(new TTdbSqlCalculation(*this));
}

void TTdbSqlCalculation::Prepare(TTdbPrepareOptions Options, TTdbSqlVariableList* Variables) {
  Unprepare();
  FParsed.reset();
  TSqlParser parser;
  parser.SetStatementText(FSource);
  parser.SetAllowLocalFormats(TdbHasOption(Options, tpoLocalFormats));
  parser.InitParsing(CatalogOf(FEnvironment, FContext));
  std::unique_ptr<TTdbExpression> tree = parser.ParseExpression();
  parser.ParseEnd();
  TTdbInitNodesVisitor visitor(Variables);
  tree->TraverseDepthFirst(visitor);
  FParsed = std::move(tree);
  FOptions = Options;
  try {
    Bind();
  } catch (...) {
    FParsed.reset();
    throw;
  }
  FResultType = FExpression->DataType();
  if (FEnvironment)
    FUsedRelations = FEnvironment->AvailableRltnIdxs();
  else if (FContext && FContext->AccessorSet())
    FUsedRelations = FContext->AccessorSet()->RltnIdxSet();
}

void TTdbSqlCalculation::Bind() {
  if (!FExpression && FParsed) FExpression = PreparedCopy(*FParsed, FContext, FOptions);
}

void TTdbSqlCalculation::Unbind() noexcept {
  FExpression.reset();
}

void TTdbSqlCalculation::Unprepare() {
  // The text read stays: tables compute calculated keys of records with a
  // calculation they prepared once to learn its type, and it binds again.
  FExpression.reset();
}

bool TTdbSqlCalculation::IsSame(const TTdbCalculation& OtherCalculation) const {
  return OtherCalculation.Kind() == tesZidarAZE && OtherCalculation.Source() == FSource;
}

void TTdbSqlCalculation::Calculate(TTdbDataValue& CalcResult) {
  if (!FExpression)
    TdbRaise(kTdbeNonCritical, {FormatArg(u"Calculation not prepared: " + FSource)});
  const TTdbDataType* own = FExpression->DataType();
  if (!FResultType || own == FResultType) {
    try {
      FExpression->Calculate(CalcResult);
    } catch (...) {
      // A failure half way ("-'x'" copies the text before the sign fails)
      // would leave the caller a value it does not know to release.
      if (own && !TTdbDataType::IsEmpty(CalcResult)) own->DoneValue(CalcResult);
      throw;
    }
    return;
  }
  TTdbWorkValue value;
  FExpression->Calculate(value.For(own));
  TTdbDataType::Convert(value.Value(), CalcResult, own, FResultType, true);
}

void TTdbContextCondition::Prepare(const TTdbRltnIdxSet& AvailableRltnIdxs,
                                   TTdbRltnIdx PrimaryRltnIdx, TTdbPrepareOptions Options) {
  if (FEnvironment) {
    if (!TdbIsEmptyRltnIdxSet(AvailableRltnIdxs) || !FEnvironment->Catalog())
      FEnvironment->SetAvailableRltnIdxs(AvailableRltnIdxs);
    else
      FEnvironment->SetAvailableRltnIdxs(FEnvironment->Catalog()->LegalFiles());
  }
  TTdbAccessorSet* set = FContext ? FContext->AccessorSet() : nullptr;
  if (PrimaryRltnIdx > 0 && (!set || !set->GetAccessor(PrimaryRltnIdx))) {
    TRelationFrame frame(FContext, FEnvironment, PrimaryRltnIdx);
    auto unbind = [this]() noexcept { Unbind(); };
    TUnbindOnExit guard(unbind, true);
    Prepare(Options);
    return;
  }
  if (!set) {
    Prepare(Options);
    return;
  }
  TPrimaryScope primary(FContext, PrimaryRltnIdx);
  Prepare(Options);
}

bool TTdbContextCondition::Evaluate(TTdbRltnIdx RltnIdx, std::span<const uint8_t> RecBuffer) {
  return OnRecord(
      FContext, FEnvironment, RltnIdx, RecBuffer, NeedsBind(), [this] { Bind(); },
      [this]() noexcept { Unbind(); }, [this] { return Evaluate(); });
}

TTdbSqlCondition::TTdbSqlCondition(std::unique_ptr<TTdbSearchCondition> SearchCondition,
                                   TTplContext* Context)
    : TTdbContextCondition(SearchCondition ? SearchCondition->SqlText() : std::u16string(), nullptr,
                           Context),
      FSearchCondition(std::move(SearchCondition)) {}

TTdbSqlCondition::TTdbSqlCondition(const TTdbSqlCondition& Source)
    : TTdbContextCondition(Source),
      FParsed(Source.FParsed ? Source.FParsed->Clone() : nullptr),
      FSearchCondition(Source.FSearchCondition ? Source.FSearchCondition->Clone() : nullptr),
      FOptions(Source.FOptions) {}

TTdbSqlCondition::~TTdbSqlCondition() = default;

std::unique_ptr<TTdbCondition> TTdbSqlCondition::Clone() const {
  return std::unique_ptr<TTdbCondition>(new TTdbSqlCondition(*this));
}

void TTdbSqlCondition::Prepare(TTplDbEnvironment* Environment, TTplContext* DbContext,
                               TTdbPrepareOptions Options) {
  FEnvironment = Environment;
  FContext = DbContext;
  Prepare(Options);
}

void TTdbSqlCondition::Prepare(TTdbPrepareOptions Options) {
  // A condition made from a tree has no environment and stays as given.
  if (!FEnvironment) return;
  Unprepare();
  if (FSource.empty()) return;
  TSqlParser parser;
  parser.SetStatementText(FSource);
  parser.SetAllowLocalFormats(TdbHasOption(Options, tpoLocalFormats));
  try {
    std::unique_ptr<TTdbSearchCondition> tree = parser.ParseCondition(FEnvironment->Catalog());
    // Text after the condition would otherwise be dropped unread.
    parser.ParseEnd();
    tree->Optimize();
    FParsed = std::move(tree);
  } catch (const ESqlParser& E) {
    throw ETdbEngine::CreateMsg(kTdbeExpressionSyntax, E.Message());
  }
  FOptions = Options;
  try {
    Bind();
  } catch (...) {
    Unprepare();
    throw;
  }
}

void TTdbSqlCondition::Bind() {
  if (!FSearchCondition && FParsed) {
    FFlat.reset();
    FSearchCondition = PreparedCopy(*FParsed, FContext, FOptions);
    // Only a tree this condition prepared itself: its factors stay as
    // prepared until it is bound again.
    FFlat = TTdbFlatAndChain::Create(*FSearchCondition);
  }
}

void TTdbSqlCondition::Unbind() noexcept {
  // A tree given ready has nothing to bind again from.
  if (FParsed) {
    FFlat.reset();
    FSearchCondition.reset();
  }
  FKept.reset();
}

void TTdbSqlCondition::Unprepare() {
  FKept.reset();
  FFlat.reset();
  FSearchCondition.reset();
  FParsed.reset();
}

bool TTdbSqlCondition::Evaluate(TTdbRltnIdxSet& RltnIdxs) {
  if (FSource.empty()) {
    RltnIdxs = TTdbRltnIdxSet{};
    return true;
  }
  if (!FSearchCondition) TdbRaise(kTdbeInvalidSearchCondition, {std::u16string_view(FSource)});
  if (FImplied.empty())
    return FFlat ? FFlat->Evaluate(RltnIdxs) : FSearchCondition->Evaluate(RltnIdxs);
  return FSearchCondition->EvaluateAndChain(
      RltnIdxs, [this](const TTdbBooleanFactor& Factor) -> TTdbRltnIdx {
        return std::find(FImplied.begin(), FImplied.end(), &Factor) != FImplied.end()
                   ? FImpliedRltnIdx
                   : TTdbRltnIdx{0};
      });
}

TTdbIndexNo TTdbSqlCondition::FindBestIndexAndBounds(TTdbRltnIdx RltnIdx,
                                                     std::span<uint8_t> RangeLowerBound,
                                                     std::span<uint8_t> RangeUpperBound) {
  FImplied.clear();
  TTdbAccessor* a =
      FContext && FContext->AccessorSet() ? FContext->AccessorSet()->GetAccessor(RltnIdx) : nullptr;
  if (!a) return -1;
  Bind();
  if (!FSearchCondition) return -1;
  TTdbRelation& relation = *a->Relation();
  // Read before the choice: an index it creates or opens makes the next
  // run choose again.
  const uint64_t stamp = relation.DefinitionChanges();
  // An index that no longer opens is no candidate: the choice is made again.
  const bool kept = FKept != nullptr && FKept->Relation == &relation &&
                    FKept->Context == FContext && FKept->RltnIdx == RltnIdx &&
                    FKept->Stamp == stamp && relation.CheckIndexOpen(FKept->IndexNo, false);
  if (!kept) {
    FKept.reset();
    auto choice = std::make_unique<TKeptChoice>();
    choice->Tables.resize(1);
    choice->Tables[0].RltnIdx = RltnIdx;
    CalculateFieldRatings(FSearchCondition.get(), *FContext, choice->Tables);
    // A column of the same row bounds no range: its value is each row's
    // own, and the accessor stands on no row while the range is made.
    for (TTdbFieldRating& field : choice->Tables[0].FieldRatings)
      if (field.JoinedRltnIdx == RltnIdx) {
        field.FieldNo = 0;
        field.Rating = 0;
      }
    bool reverse = false;
    const TTdbIndexNo chosen = FindBestIndex(relation, choice->Tables[0].FieldRatings, reverse);
    if (chosen == -1) return -1;
    if (chosen < 0) TdbCheckNonCritical(chosen);
    relation.CheckIndexOpen(chosen);
    // The kept ratings serve only the first level's sources and strictness
    // below: their bounds move into the kept choice.
    CalculateIndexBounds(relation, *relation.GetIndexFile(chosen)->IndexDef(),
                         choice->Tables[0].FieldRatings, choice->Bounds, true);
    choice->Relation = &relation;
    choice->Context = FContext;
    choice->RltnIdx = RltnIdx;
    choice->Stamp = stamp;
    choice->IndexNo = chosen;
    FKept = std::move(choice);
  }
  // A tree bound anew (a parsed one) is another tree at every bind: its
  // choice is not kept past this run.
  const std::unique_ptr<TKeptChoice> once = FParsed ? std::move(FKept) : nullptr;
  const TKeptChoice& choice = once ? *once : *FKept;
  const TTdbIndexNo index = choice.IndexNo;
  relation.CheckIndexOpen(index);
  const TTdbSortDef& def = *relation.GetIndexFile(index)->IndexDef();
  const TTdbTableRatingArray& tables = choice.Tables;
  const TTdbExpressionArray& bounds = choice.Bounds;
  // The skipped comparisons are those of a tree that stays bound (a parsed
  // one is bound anew per record) and is one AND chain.
  const TTdbFieldRating* rating = FSkipImplied && !FParsed &&
                                          FSearchCondition->SearchCondition() == nullptr &&
                                          CanBoundFirstLevelExactly(relation, def)
                                      ? LevelRating(tables[0].FieldRatings, def.Items(0).ColumnNo)
                                      : nullptr;
  TTdbFirstLevelBounds firstLevel;
  if (rating != nullptr) {
    firstLevel.LowerStrict = rating->LowerStrict;
    firstLevel.UpperStrict = rating->UpperStrict;
  }
  TTdbFirstLevelBounds* exact = rating != nullptr ? &firstLevel : nullptr;
  // Descending levels are already turned round by the bounds.
  CalculateIndexInfo(relation, def, false, 1, bounds, RangeLowerBound, exact);
  CalculateIndexInfo(relation, def, false, INT32_MAX, bounds, RangeUpperBound, exact);
  if (rating != nullptr) {
    // A null sorts before every number: only a lower bound keeps the nulls
    // of a nullable column out of the range.
    const bool nullable = relation.GetColumnDef(def.Items(0).ColumnNo)->DataType()->Nullable();
    for (TTdbBooleanTerm* term = FSearchCondition->BooleanTerm(); term;
         term = term->BooleanTerm()) {
      const TTdbBooleanFactor* factor = term->BooleanFactor();
      const bool lower = factor != nullptr && factor == rating->LowerSource;
      const bool upper = factor != nullptr && factor == rating->UpperSource;
      if (!lower && !upper) continue;
      const bool both =
          factor->ComparisonOperator() == tcoEqual || factor->ComparisonOperator() == tcoBetween;
      if (both && !(lower && upper)) continue;
      if (((lower || (upper && nullable)) && !firstLevel.LowerExact) ||
          (upper && !firstLevel.UpperExact))
        continue;
      FImplied.push_back(factor);
    }
    FImpliedRltnIdx = RltnIdx;
  }
  return index;
}

bool TTdbSqlCondition::HoldsThroughoutRange() {
  if (FImplied.empty() || !FSearchCondition || FSearchCondition->SearchCondition() != nullptr)
    return false;
  for (TTdbBooleanTerm* term = FSearchCondition->BooleanTerm(); term; term = term->BooleanTerm())
    if (std::find(FImplied.begin(), FImplied.end(), term->BooleanFactor()) == FImplied.end())
      return false;
  return true;
}

namespace {

// The open side of a key range: the type's minimum or maximum, but for a
// float the largest magnitude a double holds, since the type's limits
// (1e16) are no limits of the values a column holds.
void GetRangeLimit(const TTdbDataType* Type, bool Lower, TTdbDataValue& Value) {
  if (Lower)
    Type->GetMinimum(Value);
  else
    Type->GetMaximum(Value);
  if (dynamic_cast<const TTdbFloatType*>(Type) != nullptr && !Type->IsNull(Value))
    Type->SetDouble(
        Value, Lower ? std::numeric_limits<double>::lowest() : std::numeric_limits<double>::max());
}

// Whether the text of Column in Record ends in a zero character: a key that
// stands for every string it begins (the largest string, a LIKE pattern's
// upper side). The wide comparison finds it equal to each of them, so a
// later level of the same key would cut their run of the index in pieces.
bool IsTerminatedText(TTdbRelation& Relation, std::span<uint8_t> Record, int16_t Column) {
  const TTdbDataType* type = Relation.GetColumnDef(Column)->DataType();
  const TTdbStringType* text = type->AsStringType();
  if (text == nullptr) return false;
  TTdbDataValue value;
  Relation.GetValue(Record, Column, type, value);
  int32_t length = 0;
  const uint8_t* chars = text->Chars(value, length);
  bool terminated = false;
  if (chars != nullptr && length > 0) {
    const int32_t size = text->IsWide() ? 2 : 1;
    terminated = std::all_of(chars + int64_t{length - 1} * size, chars + int64_t{length} * size,
                             [](uint8_t B) { return B == 0; });
  }
  type->DoneValue(value);
  return terminated;
}

// The whole-number types whose values a key holds exactly and a comparison
// compares as numbers; Boolean, record ids and links are left out.
const TTdbIntegerType* ExactIntegerType(const TTdbDataType* Type) {
  if (Type == nullptr) return nullptr;
  switch (Type->ColumnType()) {
    case kTdbColInt16:
    case kTdbColByte:
    case kTdbColLongInt:
    case kTdbColInt64:
      // Asked for both sides of every range a correlated query sets, once
      // per outer row: no dynamic_cast.
      return Type->AsIntegerType();
    default:
      return nullptr;
  }
}

// How a first level's bound went into the key.
enum class TBoundPut { kNotPut, kPut, kPutExactly };

// Puts the first level's bound Value (of type Type) into Record as
// FirstLevel asks: the whole number nearest to the bound on the side the
// comparison accepts, so a strict side moves by one and a fraction rounds
// inward (> 2.5 starts at 3, < 2.5 ends at 2). A bound beyond the column's
// range puts the column's limit, and the condition decides the rows at
// that limit instead of the whole index. kPutExactly when the key then
// holds exactly the values the comparison accepts; kNotPut leaves Record
// as the plain bound would.
TBoundPut PutExactBound(TTdbRelation& Relation, std::span<uint8_t> Record, int16_t Column,
                        const TTdbDataType* Type, const TTdbDataValue& Value, bool Lower,
                        const TTdbFirstLevelBounds& FirstLevel) {
  const TTdbIntegerType* column = ExactIntegerType(Relation.GetColumnDef(Column)->DataType());
  if (column == nullptr || Type == nullptr || Type->IsNull(Value)) return TBoundPut::kNotPut;
  const bool strict = Lower ? FirstLevel.LowerStrict : FirstLevel.UpperStrict;
  int64_t x = 0;
  bool inside = true;
  if (const TTdbIntegerType* given = ExactIntegerType(Type)) {
    x = given->GetInteger(Value);
    if (strict) {
      if (Lower ? x == INT64_MAX : x == INT64_MIN)
        inside = false;
      else
        x += Lower ? 1 : -1;
    }
  } else if (Type->ColumnType() == kTdbColFloat) {
    const double d = Type->GetDouble(Value);
    if (std::isnan(d)) return TBoundPut::kNotPut;
    double whole = Lower ? std::ceil(d) : std::floor(d);
    if (strict && whole == d) whole += Lower ? 1 : -1;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (whole >= kTwoTo63 || whole < -kTwoTo63) {
      inside = false;
      x = whole > 0 ? INT64_MAX : INT64_MIN;
    } else {
      x = static_cast<int64_t>(whole);
    }
  } else {
    return TBoundPut::kNotPut;
  }
  inside = inside && x >= column->Minimum() && x <= column->Maximum();
  TTdbDataValue bound;
  column->SetInteger(bound, std::clamp(x, column->Minimum(), column->Maximum()));
  const int16_t r = Relation.PutValue(Record, Column, column, bound);
  column->DoneValue(bound);
  if (r != 0) return TBoundPut::kNotPut;
  return inside ? TBoundPut::kPutExactly : TBoundPut::kPut;
}

}  // namespace

const TTdbFieldRating* TTdbSqlCondition::LevelRating(const TTdbFieldRatingArray& FieldRatings,
                                                     int16_t ColumnNo) {
  return FirstRating(FieldRatings, ColumnNo);
}

bool TTdbSqlCondition::CanBoundFirstLevelExactly(TTdbRelation& Relation,
                                                 const TTdbSortDef& IndexDef) {
  if (IndexDef.IsCalculated() || IndexDef.LevelCount() < 1 || Relation.Level() < 6) return false;
  const TTdbSortLevel& level = IndexDef.Items(0);
  if (level.Descending || level.ColumnNo < 1) return false;
  const TTdbColumnDef* column = Relation.GetColumnDef(level.ColumnNo);
  return column != nullptr && level.Type == column->ColumnType() &&
         ExactIntegerType(column->DataType()) != nullptr;
}

void TTdbSqlCondition::CalculateIndexInfo(TTdbRelation& Relation, const TTdbSortDef& IndexDef,
                                          bool IndexReverse, int32_t RecNo,
                                          const TTdbExpressionArray& Expressions,
                                          std::span<uint8_t> IndexInfo,
                                          TTdbFirstLevelBounds* FirstLevel) {
  if (IndexInfo.size() < size_t(IndexDef.Size()))
    TdbRaise(kTdbeNonCritical, u"Index key buffer too small");
  // A join's inner side makes its key for every row of the outer side: a
  // record of usual size is built on the stack.
  const size_t recordSize = size_t(Relation.RecordSize());
  std::array<uint8_t, 1024> onStack;
  std::vector<uint8_t> onHeap;
  std::span<uint8_t> record;
  if (recordSize <= onStack.size()) {
    record = std::span<uint8_t>(onStack).first(recordSize);
    std::fill(record.begin(), record.end(), uint8_t{0});
  } else {
    onHeap.assign(recordSize, 0);
    record = onHeap;
  }
  // The start of the walk takes the lower sides.
  const bool lower = (RecNo == 1) != IndexReverse;
  if (FirstLevel != nullptr) (lower ? FirstLevel->LowerExact : FirstLevel->UpperExact) = false;
  // After a level that stands for a run of strings the key takes the
  // limits, so that the run is read whole and the condition decides.
  bool open = false;
  for (int32_t level = 0; level < IndexDef.LevelCount(); ++level) {
    const int16_t column = IndexDef.Items(level).ColumnNo;
    if (column < 1) continue;
    const TTdbDataType* type = Relation.GetColumnDef(column)->DataType();
    // The key's side of the walk takes the limit that sorts there: a
    // descending level starts at the column's largest value.
    const bool smallest = lower != IndexDef.Items(level).Descending;
    auto putLimit = [&] {
      TTdbDataValue v;
      GetRangeLimit(type, smallest, v);
      const int16_t r = Relation.PutValue(record, column, type, v);
      type->DoneValue(v);
      TdbCheck(r);
    };
    const size_t entry = size_t(2 * level + (lower ? 0 : 1));
    TTdbExpression* e = entry < Expressions.size() ? Expressions[entry].get() : nullptr;
    if (!e || open) {
      putLimit();
    } else {
      TTdbRltnIdxSet used;
      const TTdbDataValue& v = e->CalculateResult(used);
      // A wide text with a character the Ansi column's code page lacks
      // would bound the range by its "?", and so would a pattern made of
      // it or a parameter given such a text: the range stays open from
      // this level on, and the condition decides.
      if (type->AsStringType() != nullptr && !type->AsStringType()->IsWide() &&
          (!TTdbAnsiStringType::HoldsTextOf(v, e->DataType()) || e->HoldsWideParameterText())) {
        putLimit();
        open = true;
        continue;
      }
      if (level == 0 && FirstLevel != nullptr && !IndexReverse) {
        const TBoundPut put =
            PutExactBound(Relation, record, column, e->DataType(), v, lower, *FirstLevel);
        if (put == TBoundPut::kPutExactly)
          (lower ? FirstLevel->LowerExact : FirstLevel->UpperExact) = true;
        if (put != TBoundPut::kNotPut) continue;
      }
      // Out of the column's range, or null (which nothing equals; a NOT
      // NULL column refuses it with -47): widen rather than miss records.
      const int16_t r = Relation.PutValue(record, column, e->DataType(), v);
      if (r == TdbFailure(kTdbeValueExceedsRange) || r == TdbFailure(kTdbeNullNotAccepted))
        putLimit();
      else
        TdbCheck(r);
    }
    open = open || IsTerminatedText(Relation, record, column);
  }
  TdbCheck(Relation.CalcIndexInfo(record, IndexDef, RecNo, IndexInfo));
}

TTdbIndexNo TTdbSqlCondition::ChooseIndex(const std::vector<TIndexCandidate>& Candidates,
                                          const TTdbFieldRatingArray& FieldRatings,
                                          int16_t Baseline, bool& Reverse) {
  int16_t best = Baseline;
  TTdbIndexNo bestNo = -1;
  Reverse = false;
  for (const auto& c : Candidates) {
    bool reverse = false;
    const int16_t score = ScoreIndexDef(*c.IndexDef, FieldRatings, reverse);
    if (score > best && score > 0) {
      best = score;
      bestNo = c.IndexNo;
      Reverse = reverse;
    }
  }
  return bestNo;
}

void TTdbSqlCondition::CalculateIndexBounds(TTdbRelation& Relation, const TTdbSortDef& SortDef,
                                            TTdbFieldRatingArray& FieldRatings,
                                            TTdbExpressionArray& Expressions, bool TakeBounds) {
  Expressions.clear();
  for (int32_t level = 0; level < SortDef.LevelCount(); ++level) {
    const TTdbSortLevel& l = SortDef.Items(level);
    const TTdbFieldRating* found = FirstRating(FieldRatings, l.ColumnNo);
    TTdbFieldRating* f =
        found != nullptr ? &FieldRatings[size_t(found - FieldRatings.data())] : nullptr;
    // A column that stands again at a later level gives its bounds there too.
    bool take = TakeBounds;
    for (int32_t later = level + 1; take && later < SortDef.LevelCount(); ++later)
      take = SortDef.Items(later).ColumnNo != l.ColumnNo;
    const TTdbDataType* type = Relation.GetColumnDef(l.ColumnNo)->DataType();
    auto side = [&](std::unique_ptr<TTdbExpression>* Bound, bool Lower) {
      if (Bound != nullptr && *Bound) return take ? std::move(*Bound) : (*Bound)->Clone();
      TTdbDataValue v;
      GetRangeLimit(type, Lower, v);
      auto e = TTdbExpression::CreateLiteral(v, type);
      type->DoneValue(v);
      return e;
    };
    auto lower = side(f ? &f->LowerBound : nullptr, true);
    auto upper = side(f ? &f->UpperBound : nullptr, false);
    if (l.Descending) std::swap(lower, upper);
    Expressions.push_back(std::move(lower));
    Expressions.push_back(std::move(upper));
  }
}

// ---- Procedural calculations and conditions.

TTdbTplCalculation::TTdbTplCalculation(std::u16string Source, TTplDbEnvironment* Environment,
                                       TTplContext* Context)
    : TTdbContextCalculation(std::move(Source), Environment, Context),
      FInterpreter(std::make_unique<TTplInterpreter>()) {}

TTdbTplCalculation::~TTdbTplCalculation() = default;

std::unique_ptr<TTdbCalculation> TTdbTplCalculation::Clone() const {
  return std::make_unique<TTdbTplCalculation>(FSource, FEnvironment, FContext);
}

void TTdbTplCalculation::Prepare(TTdbPrepareOptions, TTdbSqlVariableList*) {
  if (!FEnvironment) TdbRaise(kTdbeNonCritical, u"No environment for the calculation");
  std::vector<uint8_t> tokens;
  TTdbRltnIdxSet used;
  TTplCompiler compiler;
  const TTdbDataType* type =
      compiler.CompileScalarExpression(0, FSource, &used, tokens, nullptr, FEnvironment);
  FTokens = std::move(tokens);
  FResultType = type;
  FUsedRelations = used;
  FPlan = TTplCodePlan::BuildScalar(FTokens);
}

bool TTdbTplCalculation::IsSame(const TTdbCalculation& OtherCalculation) const {
  return OtherCalculation.Kind() == tesVuzezIV && OtherCalculation.Source() == FSource;
}

void TTdbTplCalculation::Calculate(TTdbDataValue& CalcResult) {
  if (FTokens.empty())
    TdbRaise(kTdbeNonCritical, {FormatArg(u"Calculation not prepared: " + FSource)});
  if (FPlan && FPlan->Calculate(FContext, FResultType, CalcResult) != nullptr) return;
  FInterpreter->EvaluateScalarExpression(0, FTokens, FResultType, CalcResult, FContext);
}

TTdbTplCondition::TTdbTplCondition(std::u16string Source, TTplDbEnvironment* Environment,
                                   TTplContext* Context)
    : TTdbContextCondition(std::move(Source), Environment, Context),
      FInterpreter(std::make_unique<TTplInterpreter>()) {}

TTdbTplCondition::~TTdbTplCondition() = default;

std::unique_ptr<TTdbCondition> TTdbTplCondition::Clone() const {
  auto copy = std::make_unique<TTdbTplCondition>(FSource, FEnvironment, FContext);
  copy->FTokens = FTokens;
  copy->FOptions = FOptions;
  copy->FInterpreter->SetTextComparison(TdbHasOption(FOptions, tpoCaseInsensitive),
                                        TdbHasOption(FOptions, tpoUseJokers));
  copy->FUsedRelations = FUsedRelations;
  copy->BuildPlan();
  return copy;
}

void TTdbTplCondition::Unprepare() {
  FTokens.clear();
  FPlan.reset();
}

void TTdbTplCondition::BuildPlan() {
  FPlan = TTplCodePlan::BuildCondition(FTokens, TdbHasOption(FOptions, tpoCaseInsensitive),
                                       TdbHasOption(FOptions, tpoUseJokers));
}

void TTdbTplCondition::Prepare(TTplDbEnvironment* Environment, TTplContext* DbContext,
                               TTdbPrepareOptions Options) {
  FEnvironment = Environment;
  FContext = DbContext;
  Prepare(Options);
}

void TTdbTplCondition::Prepare(TTdbPrepareOptions Options) {
  if (!FEnvironment) return;
  Unprepare();
  FOptions = Options;
  FInterpreter->SetTextComparison(TdbHasOption(Options, tpoCaseInsensitive),
                                  TdbHasOption(Options, tpoUseJokers));
  if (FSource.empty()) return;
  std::vector<uint8_t> tokens;
  TTdbRltnIdxSet used;
  TTplCompiler compiler;
  compiler.CompileBooleanExpression(0, FSource, tokens, &used, FEnvironment);
  FTokens = std::move(tokens);
  FUsedRelations = used;
  BuildPlan();
}

bool TTdbTplCondition::Evaluate(TTdbRltnIdxSet& RltnIdxs) {
  if (FSource.empty()) {
    RltnIdxs = TTdbRltnIdxSet{};
    return true;
  }
  if (FTokens.empty()) TdbRaise(kTdbeInvalidSearchCondition, {std::u16string_view(FSource)});
  RltnIdxs = FUsedRelations;
  if (FPlan)
    if (const int holds = FPlan->Evaluate(FContext); holds >= 0) return holds != 0;
  return FInterpreter->EvaluateBooleanExpression(0, FTokens, FContext);
}

TTdbIndexNo TTdbTplCondition::FindBestIndexAndBounds(TTdbRltnIdx RltnIdx,
                                                     std::span<uint8_t> RangeLowerBound,
                                                     std::span<uint8_t> RangeUpperBound) {
  if (FTokens.empty() || !FEnvironment || !FContext) return -1;
  return TplChooseIndex(FTokens, *FEnvironment, *FContext, RltnIdx, FOptions, RangeLowerBound,
                        RangeUpperBound);
}

TTdbIndexNo TplChooseIndex(std::span<const uint8_t> Code, TTplDbEnvironment& Environment,
                           TTplContext& Context, TTdbRltnIdx RltnIdx, TTdbPrepareOptions Options,
                           std::span<uint8_t> RangeLowerBound, std::span<uint8_t> RangeUpperBound) {
  if (Environment.Catalog() == nullptr) return -1;
  const std::u16string text = TplIndexCondition(Code, *Environment.Catalog(), RltnIdx, Options);
  if (text.empty()) return -1;
  TTdbSqlCondition sql(text, &Environment, &Context);
  try {
    sql.Prepare(TTdbPrepareOptions{0});
  } catch (const ETdbEngine&) {
    // A text the SQL side does not take serves no index; the procedural
    // condition still decides on every record.
    return -1;
  }
  return sql.FindBestIndexAndBounds(RltnIdx, RangeLowerBound, RangeUpperBound);
}

namespace {

// An operand of the translation: what it is, and its SQL text.
struct TIndexOperand {
  enum TKind { None, TextColumn, NumberColumn, Text, Number, Condition } Kind = None;
  std::u16string Sql;
  std::u16string Value;    // a literal text as it is
  bool HeedsCase = false;  // a text column whose collation heeds case
};

// Text between two Quote characters, a Quote inside doubled.
std::u16string Quoted(std::u16string_view Text, char16_t Quote) {
  std::u16string quoted(1, Quote);
  for (const char16_t c : Text) {
    if (c == Quote) quoted += Quote;
    quoted += c;
  }
  return quoted + Quote;
}

bool IsIntegerType(const TTdbDataType* Type) {
  return dynamic_cast<const TTdbIntegerType*>(Type) != nullptr;
}

bool IsNumberType(const TTdbDataType* Type) {
  return IsIntegerType(Type) || dynamic_cast<const TTdbFloatType*>(Type) != nullptr;
}

// A comparison as SQL text, or nothing when an index could miss a row the
// procedural comparison accepts.
TIndexOperand CompareForIndex(uint16_t PCode, TIndexOperand Left, TIndexOperand Right,
                              TTdbPrepareOptions Options) {
  // A null operand makes "<=" and "<>" hold, whichever side it is on.
  if (PCode == tpcLessOrEqual || PCode == tpcNotEqual) return {};
  if (Left.Kind != TIndexOperand::TextColumn && Left.Kind != TIndexOperand::NumberColumn) {
    std::swap(Left, Right);
    if (PCode == tpcLess)
      PCode = tpcGreater;
    else if (PCode == tpcGreater)
      PCode = tpcLess;
    else if (PCode == tpcGreaterOrEqual)
      PCode = tpcLessOrEqual;
  }
  const bool texts = Left.Kind == TIndexOperand::TextColumn && Right.Kind == TIndexOperand::Text;
  const bool numbers =
      Left.Kind == TIndexOperand::NumberColumn && Right.Kind == TIndexOperand::Number;
  if (!texts && !numbers) return {};
  // The index orders by the collation, case and all.
  if (texts && Left.HeedsCase && TdbHasOption(Options, tpoCaseInsensitive)) return {};
  if (texts && TdbHasOption(Options, tpoUseJokers) && !Right.Value.empty() &&
      Right.Value.back() == u'*') {
    const std::u16string prefix = Right.Value.substr(0, Right.Value.size() - 1);
    if (PCode != tpcEqual || prefix.find_first_of(u"%_") != std::u16string::npos) return {};
    return {TIndexOperand::Condition, Left.Sql + u" LIKE " + Quoted(prefix + u"%", u'\''), {}};
  }
  const char16_t* op = PCode == tpcEqual            ? u" = "
                       : PCode == tpcLess           ? u" < "
                       : PCode == tpcGreater        ? u" > "
                       : PCode == tpcGreaterOrEqual ? u" >= "
                                                    : u" <= ";
  return {TIndexOperand::Condition, Left.Sql + op + Right.Sql, {}};
}

}  // namespace

std::u16string TplIndexCondition(std::span<const uint8_t> Code, TTdbCatalog& Catalog,
                                 TTdbRltnIdx RltnIdx, TTdbPrepareOptions Options) {
  TTdbRelation* relation = Catalog.GetRelation(RltnIdx);
  if (relation == nullptr || Code.empty()) return {};
  const TTPlProgram program(Code);
  std::vector<TIndexOperand> stack;
  const auto pop = [&stack]() {
    if (stack.empty()) throw Exception(u"No operand");
    TIndexOperand top = std::move(stack.back());
    stack.pop_back();
    return top;
  };
  try {
    for (int32_t at = 1; at <= program.Size();) {
      const uint16_t pcode = program.ExtractPCode(at);
      switch (pcode) {
        case tpcLiteral: {
          const TTdbDataType* type =
              TTdbDataType::GetVuzezIVDataType(program.ExtractLiteralType(at));
          if (type == nullptr) return {};
          TTdbDataValue value;
          TTdbDataType::InitValue(value);
          program.ExtractLiteral(at, type, value);
          TIndexOperand literal;
          if (!type->IsNull(value) && type->AsStringType() != nullptr) {
            type->GetWideString(value, literal.Value);
            // A text with a zero character compares as a key that stands
            // for every text it begins, and one that the system's code page
            // cannot spell is another text as an SQL literal: neither
            // bounds a range.
            if (literal.Value.find(u'\0') == std::u16string::npos &&
                tvl::locale::FromSystemAnsi(tvl::locale::ToSystemAnsi(literal.Value)) ==
                    literal.Value) {
              literal.Kind = TIndexOperand::Text;
              literal.Sql = Quoted(literal.Value, u'\'');
            }
          } else if (!type->IsNull(value) && IsIntegerType(type)) {
            literal.Kind = TIndexOperand::Number;
            literal.Sql = dwIntToStr(type->GetInteger(value));
          }
          stack.push_back(std::move(literal));
          break;
        }
        case tpcColumn: {
          const uint16_t r = program.ExtractWord(at);
          const auto c = static_cast<int16_t>(program.ExtractWord(at));
          TIndexOperand column;
          if (r == RltnIdx && c >= 1 && c <= relation->ColumnCount()) {
            const TTdbDataType* type = relation->GetColumnDef(c)->DataType();
            const TTdbStringType* text = type->AsStringType();
            if (text != nullptr) {
              column.Kind = TIndexOperand::TextColumn;
              column.HeedsCase = (text->StrCmpOptions() & scoCaseSensitive) != 0;
            } else if (IsNumberType(type)) {
              column.Kind = TIndexOperand::NumberColumn;
            }
            column.Sql =
                Quoted(relation->StdName(), u'"') + u"." + Quoted(relation->GetFieldName(c), u'"');
          }
          stack.push_back(std::move(column));
          break;
        }
        case tpcLocalValue:
        case tpcParamValue:
        case tpcGlobalValue:
          (void)program.ExtractWord(at);
          (void)program.ExtractWord(at);
          stack.emplace_back();
          break;
        case tpcAdd:
        case tpcSubtract:
        case tpcMultiply:
        case tpcDivide:
        case tpcOr:
          pop();
          pop();
          stack.emplace_back();
          break;
        case tpcNot:
          pop();
          stack.emplace_back();
          break;
        case tpcAnd: {
          TIndexOperand right = pop();
          TIndexOperand left = pop();
          if (left.Kind != TIndexOperand::Condition) {
            stack.push_back(std::move(right));
          } else if (right.Kind != TIndexOperand::Condition) {
            stack.push_back(std::move(left));
          } else {
            stack.push_back(
                {TIndexOperand::Condition, u"(" + left.Sql + u") AND (" + right.Sql + u")", {}});
          }
          break;
        }
        case tpcEqual:
        case tpcLess:
        case tpcLessOrEqual:
        case tpcGreater:
        case tpcGreaterOrEqual:
        case tpcNotEqual: {
          TIndexOperand right = pop();
          TIndexOperand left = pop();
          stack.push_back(CompareForIndex(pcode, std::move(left), std::move(right), Options));
          break;
        }
        case tpcJumpTrueKeep:
        case tpcJumpFalseKeep:
          // The short cut of "and" and "or": the operator after it joins.
          (void)program.ExtractLongInt(at);
          break;
        case tpcLine:
          (void)program.ExtractWord(at);
          (void)program.ExtractLongInt(at);
          break;
        default:
          return {};
      }
    }
  } catch (const std::exception&) {
    return {};
  }
  if (stack.size() != 1 || stack.front().Kind != TIndexOperand::Condition) return {};
  return stack.front().Sql;
}

// ---------------------------------------------------------------------------
// Database and cursor classes.

TTplCursorClass::TTplCursorClass() : TTplClass(u"Cursor", u"Kursor", nullptr, false) {
  auto begin = std::make_unique<TTplBuiltInProcedure>(kBeginId, u"Begin", nullptr, 0, u"");
  begin->SetLanguages(tlnEnglish | tlnGerman);
  AddProcedure(std::move(begin));
  auto next = std::make_unique<TTplBuiltInProcedure>(
      kNextId, u"Next", TTdbDataType::GetVuzezIVDataType(kTdbColBoolean), 0, u"");
  next->SetLanguages(tlnEnglish | tlnGerman);
  AddProcedure(std::move(next));
}

std::unique_ptr<TTplObject> TTplCursorClass::CreateObject() {
  return std::make_unique<TTplCursorObject>(this, nullptr);
}

int16_t TTplCursorClass::MemberColumn(int32_t Index) const {
  const int32_t column = Index - MemberCount() + 1;
  return column >= 1 && column <= INT16_MAX ? static_cast<int16_t>(column) : int16_t{0};
}

bool TTplCursorClass::ExecuteUndeclaredMember(int32_t Index, TTplValueStack& Arguments,
                                              bool SetProperty) {
  const int16_t column = MemberColumn(Index);
  if (column < 1) return false;
  // Laid out as a declared member's: the object on top for a read (with
  // the result slot below it), below the new value for a write.
  const int32_t at = SetProperty ? -2 : -1;
  const TTdbDataType* t = Arguments.GetStackDataType(at);
  auto* object =
      t ? static_cast<TTplObject*>(t->GetObject(*Arguments.GetStackDataValue(at))) : nullptr;
  auto* cursor = dynamic_cast<TTplCursorObject*>(object);
  if (cursor == nullptr) TdbRaise(kTdbeNonCritical, u"No cursor");
  if (SetProperty)
    cursor->WriteColumn(column, Arguments);
  else
    cursor->ReadColumn(column, Arguments);
  Arguments.Pop(1);
  return true;
}

TTdbAccessor* TTplCursorObject::Accessor() const {
  return FAccessors ? FAccessors->GetAccessor(FRltnIdx) : FAccessor;
}

TTdbAccessor& TTplCursorObject::Walked() const {
  TTdbAccessor* accessor = Accessor();
  if (accessor == nullptr) TdbRaise(kTdbeNonCritical, u"The cursor walks no table");
  return *accessor;
}

void TTplCursorObject::ExecuteProcedure(TTplProcedure* TplProcedure, TTplValueStack& Arguments) {
  if (TplProcedure == nullptr) return;
  TTdbAccessor& accessor = Walked();
  const uint16_t id = TplProcedure->Id();
  if (id == TTplCursorClass::kBeginId) {
    accessor.ToBoT();
    const TTdbDataType* t = TTdbDataType::GetVuzezIVDataType(kTdbColInt64);
    t->SetInteger(*Arguments.ReplaceEmptyStackItem(-2, t), 0);
  } else if (id == TTplCursorClass::kNextId) {
    const int16_t moved = accessor.Next();
    if (moved != 0 && moved != TdbFailure(kTdbeRecordNotFound))
      TdbRaise(kTdbeNonCritical, u"Cursor step failed: " + dwIntToStr(moved));
    const TTdbDataType* t = TplProcedure->ResultType();
    t->SetInteger(*Arguments.ReplaceEmptyStackItem(-2, t), moved == 0 ? 1 : 0);
  } else if (id >= 1 && id <= accessor.Relation()->ColumnCount()) {
    ReadColumn(static_cast<int16_t>(id), Arguments);
  }
}

void TTplCursorObject::SetObjectProperty(TTplProcedure* Member, TTplValueStack& Arguments) {
  if (Member == nullptr) return;
  const uint16_t id = Member->Id();
  // Begin and Next are no columns, also where the relation has that many.
  if (id == TTplCursorClass::kBeginId || id == TTplCursorClass::kNextId) return;
  if (id < 1 || id > Walked().Relation()->ColumnCount()) return;
  WriteColumn(static_cast<int16_t>(id), Arguments);
}

void TTplCursorObject::ReadColumn(int16_t Column, TTplValueStack& Arguments) {
  TTdbAccessor& accessor = Walked();
  if (Column < 1 || Column > accessor.Relation()->ColumnCount())
    TdbRaise(kTdbeNonCritical, u"No column " + dwIntToStr(Column));
  const TTdbDataType* t = TTdbDataType::GetVariableType(accessor.GetDataType(Column));
  TdbCheck(accessor.GetValue(Column, *Arguments.ReplaceEmptyStackItem(-2, t), t));
}

void TTplCursorObject::WriteColumn(int16_t Column, TTplValueStack& Arguments) {
  TTdbAccessor& accessor = Walked();
  if (Column < 1 || Column > accessor.Relation()->ColumnCount())
    TdbRaise(kTdbeNonCritical, u"No column " + dwIntToStr(Column));
  const TTdbDataType* t = Arguments.GetStackDataType(-1);
  if (t == nullptr) TdbRaise(kTdbeNonCritical, u"No value to assign");
  if (accessor.EditState() == esBrowse) TdbCheck(accessor.Edit());
  TdbCheck(accessor.PutFieldValue(Column, *Arguments.GetStackDataValue(-1), t));
}

TTplDatabaseClass::TTplDatabaseClass(TTdbCatalog& Catalog)
    : TTplClass(u"Database", u"Datenbank", nullptr, false), FCatalog(&Catalog) {
  const TTdbRltnIdx last = Catalog.MaxRltnIdx();
  for (TTdbRltnIdx r = 1; r <= last; ++r) {
    TTdbRelation* relation = Catalog.GetRelation(r);
    auto member = std::make_unique<TTplBuiltInProcedure>(
        static_cast<uint16_t>(kFirstRelationId + r - 1), relation ? relation->StdName() : u"",
        nullptr, 0, u"");
    member->SetLanguages(tlnEnglish | tlnGerman);
    AddProcedure(std::move(member));
  }
}

TTplDatabaseClass::TTplDatabaseClass(TTplClass* CursorClass, bool IsDefault)
    : TTplClass(u"Database", u"Datenbank", nullptr, IsDefault), FCatalog(nullptr) {
  // Unnamed and in no language: found only through a catalog, and offered
  // by no code completion.
  for (TTdbRltnIdx r = 1; r <= kTdbMaxRltnIdx; ++r)
    AddProcedure(std::make_unique<TTplBuiltInProcedure>(
        static_cast<uint16_t>(kFirstRelationId + r - 1), u"", CursorClass, 0, u""));
}

TTdbRltnIdx TTplDatabaseClass::MemberRelation(const TTplProcedure& Member) {
  const int32_t r = int32_t{Member.Id()} - kFirstRelationId + 1;
  return r >= 1 && r <= kTdbMaxRltnIdx ? static_cast<TTdbRltnIdx>(r) : TTdbRltnIdx{0};
}

int32_t TTplDatabaseClass::FindCatalogMember(std::u16string_view Name, TTdbCatalog& Catalog) const {
  if (FCatalog != nullptr) return -1;
  const TTdbRltnIdx r = Catalog.FindRltnIdx(Name);
  // The relation members were added first, in relation order.
  return r >= 1 && r <= kTdbMaxRltnIdx ? r - 1 : -1;
}

std::unique_ptr<TTplObject> TTplDatabaseClass::CreateObject() {
  return std::make_unique<TTplDatabaseObject>(this);
}

void TTplDatabaseObject::ExecuteProcedure(TTplProcedure* TplProcedure, TTplValueStack& Arguments) {
  if (TplProcedure == nullptr) return;
  const int32_t position = int32_t{TplProcedure->Id()} - TTplDatabaseClass::kFirstRelationId;
  TTplCursorObject* cursor =
      position >= 0 && position < CursorCount() ? FCursors[size_t(position)] : nullptr;
  // The library's classes are shared and never changed by their objects.
  auto* cursorClass =
      const_cast<TTplClass*>(dynamic_cast<const TTplClass*>(TplProcedure->ResultType()));
  if (cursor == nullptr && FAccessors != nullptr && cursorClass != nullptr && position >= 0 &&
      position < kTdbMaxRltnIdx) {
    const auto r = static_cast<TTdbRltnIdx>(position + 1);
    if (FAccessors->GetAccessor(r) == nullptr)
      TdbRaise(kTdbeNonCritical, u"No cursor of relation " + dwIntToStr(r));
    if (CursorCount() <= position) FCursors.resize(size_t(position) + 1, nullptr);
    FOwnedCursors.push_back(std::make_unique<TTplCursorObject>(cursorClass, FAccessors, r));
    cursor = FCursors[size_t(position)] = FOwnedCursors.back().get();
  }
  if (cursor == nullptr) TdbRaise(kTdbeNonCritical, u"No cursor of " + TplProcedure->Name());
  cursor->MyClass()->SetObject(*Arguments.ReplaceEmptyStackItem(-2, cursor->MyClass()), cursor);
}

TTplDatabaseObject& TplContextDatabase(TTplContext& Context, TTplClass* DatabaseClass) {
  TTdbAccessorSet* accessors = Context.AccessorSet();
  if (accessors == nullptr || accessors->Catalog() == nullptr)
    TdbRaise(kTdbeNonCritical, u"No database is open");
  if (dynamic_cast<TTplDatabaseClass*>(DatabaseClass) == nullptr)
    TdbRaise(kTdbeNonCritical, u"No database class");
  auto* database = dynamic_cast<TTplDatabaseObject*>(Context.GetObject(Context.DatabaseObjectId()));
  if (database == nullptr || database->AccessorSet() != accessors ||
      database->MyClass() != DatabaseClass) {
    auto made = std::make_unique<TTplDatabaseObject>(DatabaseClass, *accessors);
    database = made.get();
    Context.SetDatabaseObjectId(Context.AddObject(std::move(made)));
  }
  return *database;
}

}  // namespace tdb
