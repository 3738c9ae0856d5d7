/*
 * Runs a query's joins as nested loops over a tree whose leaves walk one relation each through its
 * accessor and whose inner nodes pair a left side with a right side. A plan is put together on a
 * stack, operands before their operator, either from a data model or from a parsed SELECT whose
 * comparisons are rated to pick join order and index ranges. Initialize binds the indexes, Reset
 * or Restart positions the tree, and FindNext then pulls rows and tests the search condition or
 * filter. A refused row yields a cut position, which tells the tree how far right a relation still
 * has to move. Right leaves take their ranges from the current left row, so a left side is moved
 * before its right side is reset. The nodes share the accessors of one context, so moving a leaf
 * changes what conditions and linked leaves read.
 */
#include "engine/query/sql/TdbSqlPlan.h"

#include <algorithm>
#include <span>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwMemory.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbAdlModel.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbExpression.h"
#include "engine/query/sql/TdbResultSet.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

// A missing vector stays missing in the copy, because the link code takes null to mean that a node
// has no index link.
std::unique_ptr<TTdbSortDef> CopyVector(const TTdbSortDef* Vector) {
  return Vector != nullptr ? std::make_unique<TTdbSortDef>(*Vector) : nullptr;
}

std::unique_ptr<TTdbLongIndexInfo> CopyKey(const TTdbLongIndexInfo& Key) {
  return std::make_unique<TTdbLongIndexInfo>(Key);
}

// Needed when the two operands end up in the opposite order: A LEFT JOIN B is the same join as B
// RIGHT JOIN A. Inner, cross and full joins read the same from both sides and are returned
// unchanged.
TTdbJoinType Mirrored(TTdbJoinType JoinType) {
  if (JoinType == tjtLeftOuterJoin) return tjtRightOuterJoin;
  if (JoinType == tjtRightOuterJoin) return tjtLeftOuterJoin;
  return JoinType;
}

// A statement tree's condition as a row test of the plan.
class TTreeCondition : public TTdbCondition {
 public:
  // Only the address of the tree is kept, so the statement tree must outlive this object and each
  // of its clones.
  explicit TTreeCondition(TTdbSearchCondition& Condition)
      : TTdbCondition(u""), FCondition(&Condition) {}
  TTdbExpressionSyntax Syntax() const override { return tesZidarAZE; }
  std::unique_ptr<TTdbCondition> Clone() const override {
    return std::make_unique<TTreeCondition>(*FCondition);
  }
  // The tree needs no binding to relations: it is evaluated as it stands, through the overload
  // that takes a relation set.
  void Prepare(const TTdbRltnIdxSet&, TTdbRltnIdx, TTdbPrepareOptions) override {}
  void Unprepare() override {}
  bool Evaluate(TTdbRltnIdxSet& RltnIdxs) override { return FCondition->Evaluate(RltnIdxs); }
  // The test on a raw record buffer refuses nothing; the decision on a row is made by the overload
  // above, once the accessors stand on their records.
  bool Evaluate(TTdbRltnIdx, std::span<const uint8_t>) override { return true; }
  // The answer of -1 offers no index. Ranges for a tree condition are worked out from its ratings
  // in BuildPlan and reach the leaves through SetIndexRange.
  TTdbIndexNo FindBestIndexAndBounds(TTdbRltnIdx, std::span<uint8_t>, std::span<uint8_t>) override {
    return -1;
  }

 protected:
  TTdbSearchCondition* FCondition;
};

// A statement tree's AND chain as a row test of a plan whose leaves' ranges
// imply some of its comparisons: while a leaf walks exactly what its
// comparisons accept, they are true for every row it delivers and are not
// tested again. The answer and the relations that decided it are those of
// the whole chain: a true comparison adds the relation of its column.
// A copy (Clone) tests the whole chain.
class TRangedCondition : public TTreeCondition {
 public:
  // Ties one comparison, recognised by its address in the tree, to the leaf whose range can make
  // it true. Lower and Upper name the ends of that range which must be exact before the comparison
  // may be left untested.
  struct TImplied {
    const TTdbBooleanFactor* Factor;
    const TTdbQueryRelationNode* Leaf;
    int16_t ColumnNo;
    bool Lower;
    bool Upper;
  };

  using TTreeCondition::Evaluate;
  using TTreeCondition::TTreeCondition;
  // The callback answers with the leaf's relation number for a comparison that needs no test, and
  // with 0 for one that must be evaluated. It asks the leaf at each row instead of once per run,
  // because each Reset of the leaf may turn exactness on or off.
  bool Evaluate(TTdbRltnIdxSet& RltnIdxs) override {
    return FCondition->EvaluateAndChain(
        RltnIdxs, [this](const TTdbBooleanFactor& Factor) -> TTdbRltnIdx {
          const TImplied* implied = Find(Factor);
          return implied != nullptr && implied->Leaf->WalksExactly(implied->ColumnNo,
                                                                   implied->Lower, implied->Upper)
                     ? implied->Leaf->RltnIdx()
                     : TTdbRltnIdx{0};
        });
  }

  // The leaf is held as a bare pointer, so an entry is good only for the plan that owns that leaf.
  void Add(const TImplied& Implied) { FImplied.push_back(Implied); }

 private:
  // Compares addresses, not contents: two comparisons written alike in different places of the
  // statement are different entries.
  const TImplied* Find(const TTdbBooleanFactor& Factor) const {
    for (const TImplied& implied : FImplied)
      if (implied.Factor == &Factor) return &implied;
    return nullptr;
  }

  std::vector<TImplied> FImplied;
};

// Searches the whole subtree, since an outer join at any depth can deliver a row in which some
// relation has no record. A leaf alone answers false.
bool HasOuterJoin(const TTdbQueryExecNode& Node) {
  const auto* op = dynamic_cast<const TTdbQueryOperatorNode*>(&Node);
  if (op == nullptr) return false;
  return op->Operator() == tjtLeftOuterJoin || op->Operator() == tjtRightOuterJoin ||
         op->Operator() == tjtFullOuterJoin || HasOuterJoin(op->LeftOperand()) ||
         HasOuterJoin(op->RightOperand());
}

// Returns null when no leaf below the node carries the relation. The cast relies on a node being
// either a leaf or an operator, so a third kind of node would have to be handled here first.
TTdbQueryRelationNode* FindLeaf(TTdbQueryExecNode& Node, TTdbRltnIdx RltnIdx) {
  if (auto* leaf = dynamic_cast<TTdbQueryRelationNode*>(&Node))
    return leaf->RltnIdx() == RltnIdx ? leaf : nullptr;
  auto& op = static_cast<TTdbQueryOperatorNode&>(Node);
  if (TTdbQueryRelationNode* leaf = FindLeaf(op.LeftOperand(), RltnIdx)) return leaf;
  return FindLeaf(op.RightOperand(), RltnIdx);
}

}  // namespace

// ---------------------------------------------------------------------------
// Node

void TTdbQueryExecNode::SwitchMode(TTdbQueryBrowseMode Mode) {
  // Entering log mode starts a new record of visited right rows. The bit vector keeps its size and
  // is only set to false, so repeated runs do not have to grow it again.
  if (Mode == qbmLog) {
    FVisitedRows.assign(FVisitedRows.size(), false);
    FVisitedKeys.clear();
    FRowNo = 0;
  }
  FBrowseMode = Mode;
  // The outer pass keeps the visited rows, which are what it must leave out. Reset comes after the
  // mode has been stored, because a leaf reads the mode there to choose its access path.
  if (Mode == qbmOuter) {
    Reset();
    FRowNo = 0;
  }
}

// Record numbers start at 1, so record 1 is bit 0. A number of 0 or less, or one past the end of
// the vector, counts as not visited; the test on RecNo keeps a wrapped index from being used.
bool TTdbQueryExecNode::IsVisited(int32_t RecNo) const {
  const auto bit = static_cast<size_t>(RecNo - 1);
  return RecNo > 0 && bit < FVisitedRows.size() && FVisitedRows[bit];
}

void TTdbQueryExecNode::MarkVisited(int32_t RecNo) {
  if (RecNo <= 0) return;
  const auto bit = static_cast<size_t>(RecNo - 1);
  // Grows to twice what is needed, with a floor of 2048 entries, so that marking rows in ascending
  // order does not resize each time. Record 1 gives max(1, 1024) * 2 = 2048; record 5000 has bit
  // 4999 and gives 5000 * 2 = 10000.
  if (bit >= FVisitedRows.size()) FVisitedRows.resize(std::max<size_t>(bit + 1, 1024) * 2, false);
  FVisitedRows[bit] = true;
}

// ---------------------------------------------------------------------------
// Leaf

TTdbQueryRelationNode::TTdbQueryRelationNode(TTdbQueryExecutionPlan& Plan, TTdbCatalog& Catalog,
                                             TTdbAccessor& Accessor)
    : TTdbQueryExecNode(Plan), FCatalog(&Catalog), FAccessor(&Accessor) {}

TTdbQueryRelationNode::~TTdbQueryRelationNode() = default;

TTdbRltnIdx TTdbQueryRelationNode::RltnIdx() const {
  return FAccessor->RltnIdx();
}

// The copy belongs to another plan but uses the same accessor, so the original and the copy move
// one common position and cannot be walked in turns. The cached index facts and null tests are
// left behind; RangeIndex and ClassifyNullRejecting fill them again when they are needed.
std::unique_ptr<TTdbQueryExecNode> TTdbQueryRelationNode::Clone(
    TTdbQueryExecutionPlan& Plan) const {
  auto copy = std::make_unique<TTdbQueryRelationNode>(Plan, *FCatalog, *FAccessor);
  copy->FIndexNo = FIndexNo;
  if (FFirstIndexInfo) copy->FFirstIndexInfo = CopyKey(*FFirstIndexInfo);
  if (FLastIndexInfo) copy->FLastIndexInfo = CopyKey(*FLastIndexInfo);
  copy->FFixedRecNo = FFixedRecNo;
  copy->FFulltextResult = FFulltextResult;
  for (const auto& expression : FExpressions)
    copy->FExpressions.push_back(expression->Clone());
  for (const auto& bound : FNullRejecting)
    copy->FNullRejecting.push_back(bound->Clone());
  copy->FLinkRltnIdx = FLinkRltnIdx;
  copy->FLinkIndexDef = CopyVector(FLinkIndexDef.get());
  copy->FBoundsFirstLevel = FBoundsFirstLevel;
  copy->FFirstLevel = FFirstLevel;
  copy->FSameBounds = FSameBounds;
  return copy;
}

// Shows the access path the accessor has at this moment, not the one chosen for the leaf: before
// the first Reset the index may not appear.
std::u16string TTdbQueryRelationNode::GetExpressionText() {
  TTdbRelation& relation = *FAccessor->Relation();
  std::u16string text = relation.Name();
  if (FAccessor->AccessType() == tatIndex)
    text += u"(" +
            relation.GetIndexSpecification(FAccessor->CurrentIndexNo(), true, false, 0, false) +
            u")";
  return text;
}

// The negative index numbers stand for access without a particular index, so there is nothing to
// open and the answer is 0. Only a real index that is not open gives -1.
int16_t TTdbQueryRelationNode::CheckIndexesOpen() {
  if (FIndexNo >= 0 && !FAccessor->Relation()->CheckIndexOpen(FIndexNo, false)) return -1;
  return 0;
}

// Replaces whatever index the leaf had. Bounds taken earlier by SetIndexRange are not dropped and
// win over the link in Reset, where they are then applied to this index; that is why RangeIndex
// checks the index again.
bool TTdbQueryRelationNode::DefineLink(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo,
                                       TTdbRltnIdx LinkRltnIdx,
                                       const TTdbSortDef& LinkIndexVector) {
  if (RltnIdx != this->RltnIdx()) return false;
  FIndexNo = IndexNo;
  FLinkRltnIdx = LinkRltnIdx;
  FLinkIndexDef = std::make_unique<TTdbSortDef>(LinkIndexVector);
  return true;
}

// A positive number reduces the leaf to this one record, ahead of any index or range, as FindNext
// tests it first. Zero or a negative number lifts the restriction.
bool TTdbQueryRelationNode::SetFixedRecord(TTdbRltnIdx RltnIdx, int32_t RecNo) {
  if (RltnIdx != this->RltnIdx()) return false;
  FFixedRecNo = RecNo;
  return true;
}

// Accepted only while no access has been chosen, which index number -3 stands for, so that a
// filter cannot displace a link, an index or a range. Both keys are copied, and the caller keeps
// its own.
bool TTdbQueryRelationNode::SetFilter(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo,
                                      const TTdbLongIndexInfo& FirstIndexInfo,
                                      const TTdbLongIndexInfo& LastIndexInfo) {
  if (RltnIdx != this->RltnIdx() || FIndexNo != -3) return false;
  FIndexNo = IndexNo;
  FFirstIndexInfo = CopyKey(FirstIndexInfo);
  FLastIndexInfo = CopyKey(LastIndexInfo);
  return true;
}

// Unlike SetFilter and SetIndexRange this replaces an index chosen before, and only a full-text
// result stands against it.
bool TTdbQueryRelationNode::SetIndex(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo) {
  if (RltnIdx != this->RltnIdx() || FFulltextResult != nullptr) return false;
  FIndexNo = IndexNo;
  return true;
}

// Tells whether the leaf's rows can come in the order of the given index without changing which
// rows it delivers. A fixed record, a full-text result, a link, a lifted range or a logging or
// outer pass rules that out.
bool TTdbQueryRelationNode::CanWalkInOrderOf(TTdbIndexNo IndexNo) const {
  if (FFixedRecNo > 0 || FFulltextResult != nullptr || FLinkRltnIdx > 0 || FUnranged ||
      FBrowseMode != qbmNormal)
    return false;
  // A range of the same index keeps its order.
  if (FIndexNo >= 0) return FIndexNo == IndexNo;
  // Without an index of its own the leaf is free to follow another only if nothing restricts it.
  // Numbers -1 and -2 fix access by record number or by bookmarks and so answer false.
  return FIndexNo == -3 && FExpressions.empty() && !FFirstIndexInfo;
}

// The leaf takes one result and refuses a second. It stores the bare pointer, so the result must
// live as long as the leaf may be reset.
bool TTdbQueryRelationNode::SetFulltextResult(TTdbRltnIdx RltnIdx,
                                              TTdbFulltextResult* FulltextResult) {
  if (RltnIdx != this->RltnIdx() || FFulltextResult != nullptr) return false;
  FFulltextResult = FulltextResult;
  return true;
}

// Takes the expressions out of the caller's array only when the leaf accepts; on refusal they are
// left where they were. The operator nodes depend on this when they offer the same array to the
// left and then to the right operand.
bool TTdbQueryRelationNode::SetIndexRange(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo,
                                          TTdbExpressionArray& Expressions) {
  if (RltnIdx != this->RltnIdx() || FIndexNo != -3 || FFulltextResult != nullptr) return false;
  FIndexNo = IndexNo;
  FExpressions.clear();
  // Null entries are dropped, so FExpressions is empty when no bound exists at all. The index is
  // then still taken, and Reset sets no range from expressions.
  for (auto& expression : Expressions)
    if (expression) FExpressions.push_back(std::move(expression));
  return true;
}

namespace {

// Whether the two sides of a one-level range are the same plain value:
// function calls are not compared by which function they call. A float
// is the same only where AllowFloat: as the bound of an exact level its
// fraction rounds up as a lower bound and down as an upper one.
bool SamePlainBounds(const TTdbExpressionArray& Expressions, bool AllowFloat) {
  // Accepts a lone column, parameter or outer reference without a sign. A parameter by itself
  // passes, but one with a minus before it, or one inside a sum, does not.
  auto plain = [AllowFloat](const TTdbExpression& Bound) {
    const TTdbSimpleFactor* factor = Bound.LoneFactor();
    return factor != nullptr && factor->Sign() == sfsNone &&
           (factor->IsColumnName() || factor->IsParam() || factor->IsOuterReference()) &&
           (AllowFloat || Bound.DataType() == nullptr ||
            Bound.DataType()->ColumnType() != kTdbColFloat);
  };
  // Needs exactly two bounds, lower and upper, written identically. One-sided ranges and ranges
  // with several levels therefore go through the general key calculation.
  return Expressions.size() == 2 && Expressions[0] && Expressions[1] && plain(*Expressions[0]) &&
         plain(*Expressions[1]) && Expressions[0]->IsSyntacticallyEqual(*Expressions[1]);
}

}  // namespace

// Must follow SetIndexRange, because it compares the expressions stored there. The two exact flags
// start as false and are set when Reset works out the keys. A strict end excludes its own value,
// so the shortcut of one key for both ends is closed to it.
void TTdbQueryRelationNode::SetFirstLevelBounds(bool LowerStrict, bool UpperStrict) {
  FBoundsFirstLevel = true;
  FFirstLevel = {LowerStrict, UpperStrict, false, false};
  FSameBounds = !LowerStrict && !UpperStrict && SamePlainBounds(FExpressions, false);
}

// Answers for the range set by the latest Reset, which stores the column in FExactColumnNo only
// after an exact range has been put in place. An end that is not asked for is not checked: a
// comparison such as x >= 5 needs the lower end alone.
bool TTdbQueryRelationNode::WalksExactly(int16_t ColumnNo, bool Lower, bool Upper) const {
  return FExactColumnNo == ColumnNo && FFixedRecNo <= 0 && FFulltextResult == nullptr &&
         FBrowseMode != qbmOuter && !FUnranged && (!Lower || FFirstLevel.LowerExact) &&
         (!Upper || FFirstLevel.UpperExact);
}

// Idx goes on counting even when the vector is full, so the caller learns the number of leaves
// while nothing is written past the end.
void TTdbQueryRelationNode::GetRltnIdxVector(TTdbRltnIdxVector& RltnIdxs, int32_t& Idx) const {
  if (Idx >= 0 && Idx < kTdbMaxRltnIdx) RltnIdxs[static_cast<size_t>(Idx)] = RltnIdx();
  ++Idx;
}

// A leaf's position is the number of leaves to its left, and it adds one leaf to the count its
// parent passes on. Cut positions are compared with this number.
int32_t TTdbQueryRelationNode::CalcRltnVectorIdx(int32_t RltnCountLeft) {
  FRltnVectorIdx = RltnCountLeft;
  return 1;
}

// Builds the lower and upper key from the row the linked relation stands on now. The values go
// through an empty record of this relation, since keys are calculated from records. False means
// that no usable row was there, and Reset then sets an empty range.
bool TTdbQueryRelationNode::CalcLinkBounds() {
  TTdbRelation& relation = *FAccessor->Relation();
  TTdbAccessor* link = FQueryExecPlan->GetAccessor(FLinkRltnIdx);
  const TTdbIndexFile* file = relation.GetIndexFile(FIndexNo);
  if (link == nullptr || file == nullptr || file->IndexDef() == nullptr) return false;
  const TTdbSortDef& indexDef = *file->IndexDef();
  std::vector<uint8_t> record(static_cast<size_t>(relation.RecordSize()), 0);
  // Only levels that both vectors have can be linked. With a link of two columns and an index of
  // three levels, two levels are filled from the row and the third is left open.
  const int32_t levels = std::min(indexDef.LevelCount(), FLinkIndexDef->LevelCount());
  int32_t set = 0;
  // The linked accessor must stand on a real record, and its buffer must be loaded before values
  // are read out of it.
  bool linked = link->RecordNo() > 0 && link->UpdateRecBuf() == 0;
  if (linked) {
    std::span<uint8_t> source = link->RecordPtr();
    TTdbRelation& linkRelation = *link->Relation();
    for (; set < levels; ++set) {
      const int16_t from = FLinkIndexDef->Items(set).ColumnNo;
      const int16_t to = indexDef.Items(set).ColumnNo;
      const TTdbColumnDef* column = relation.GetColumnDef(to);
      if (column == nullptr || linkRelation.GetColumnDef(from) == nullptr) {
        linked = false;
        break;
      }
      TTdbDataValue value;
      const TTdbDataType* type = linkRelation.GetColumnDef(from)->DataType();
      // The result is kept in a variable so that the value is released on the failing path as
      // well, before the loop is left.
      const bool stored = linkRelation.GetValue(source, from, type, value) == 0 &&
                          relation.PutValue(record, to, type, value) == 0;
      // A text value owns a buffer.
      type->DoneValue(value);
      if (!stored) {
        linked = false;
        break;
      }
    }
  }
  // After a failure at most the first level counts as filled, however far the copying got. The
  // answer is false in that case, and the caller uses the keys only to form an empty range.
  const auto filled = static_cast<int16_t>(linked ? set : std::min<int32_t>(set, 1));
  // Every row of the linked relation computes them anew: the buffers stay.
  if (!FFirstIndexInfo) FFirstIndexInfo = TTdbLongIndexInfo::Create();
  if (!FLastIndexInfo) FLastIndexInfo = TTdbLongIndexInfo::Create();
  // Record numbers 1 and 2147483647 serve as the lowest and highest tie-breaker among equal keys,
  // so the two keys enclose all records that share the linked values.
  relation.CalcIndexInfo(record, indexDef, 1, FFirstIndexInfo->Bytes);
  relation.CalcIndexInfo(record, indexDef, 2147483647, FLastIndexInfo->Bytes);
  // Levels without a linked value are completed downwards in the lower key and upwards in the
  // upper one, so that they restrict nothing.
  if (filled < indexDef.LevelCount()) {
    relation.CompleteIndexInfo(FFirstIndexInfo->Bytes, FIndexNo, filled, false);
    relation.CompleteIndexInfo(FLastIndexInfo->Bytes, FIndexNo, filled, true);
  }
  return linked;
}

void TTdbQueryRelationNode::Initialize() {
  // Indexes may have been opened, created or replaced since the last run.
  FRangeIndex = {};
  // An emptied list differs in length from a non-empty FNullRejecting, and this difference is what
  // makes NullRejected classify the bounds again.
  FNullTests.clear();
}

// Looks up once per run what each Reset needs to know about the index; Initialize throws the
// answer away. Def stays null when no index or no definition is found, and Reset then sets no
// range from the expressions.
const TTdbQueryRelationNode::TRangeIndex& TTdbQueryRelationNode::RangeIndex() {
  if (FRangeIndex.Known) return FRangeIndex;
  // Marked as known before the early return, so that a missing index is not searched for again at
  // each Reset.
  FRangeIndex.Known = true;
  TTdbRelation& relation = *FAccessor->Relation();
  const TTdbIndexFile* file = FIndexNo >= 0 ? relation.GetIndexFile(FIndexNo) : nullptr;
  if (file == nullptr || file->IndexDef() == nullptr) return FRangeIndex;
  const TTdbSortDef& indexDef = *file->IndexDef();
  FRangeIndex.Def = &indexDef;
  // A link may have put another index in place of the one the bounds
  // were made for.
  FRangeIndex.ExactFirstLevel =
      FBoundsFirstLevel && TTdbSqlCondition::CanBoundFirstLevelExactly(relation, indexDef);
  // With a single unique level one value can match no more than one record, which lets FindNext
  // skip the step to the end of an equality's range.
  FRangeIndex.UniqueOneLevel = indexDef.IsUnique() && indexDef.LevelCount() == 1;
  // Without exact bounds both keys take the value as it is, whatever the
  // comparisons; with them, only an equality leaves it as it is. A level
  // of a linked record number is no stored column (no offset of its own).
  const TTdbSortLevel* level = indexDef.LevelCount() == 1 ? &indexDef.Items(0) : nullptr;
  // The shortcut writes the value straight to the start of the key. It therefore needs one
  // ascending level holding a plain stored column at key offset 0. If a condition fails,
  // SameValueColumn stays null and Reset calculates both keys from records.
  if (level != nullptr && !indexDef.IsCalculated() && !level->Descending && level->ColumnNo >= 1 &&
      relation.ExactKeyLevelOffset(indexDef, level->ColumnNo) == 0 &&
      (FRangeIndex.ExactFirstLevel ? FSameBounds : SamePlainBounds(FExpressions, true)))
    FRangeIndex.SameValueColumn = relation.GetColumnDef(level->ColumnNo);
  return FRangeIndex;
}

// Writes one value into the lower key, copies it to the upper key and changes only the record
// number there. May be called only when SameValueColumn is set. A false answer is no error: the
// caller then calculates both keys the general way, which overwrites what was begun here.
bool TTdbQueryRelationNode::PutSameValueKeys(TTdbLongIndexInfo& Lower, TTdbLongIndexInfo& Upper,
                                             size_t Size) {
  const TTdbColumnDef& column = *FRangeIndex.SameValueColumn;
  TTdbExpression& bound = *FExpressions[0];
  const TTdbDataType* type = bound.DataType();
  // Another type is converted on its way into a record, and a null a
  // column may refuse: the key is made from a record then, as it is for a
  // parameter's text that the column's code page lacks characters of.
  if (type == nullptr || type->ColumnType() != column.ColumnType() || Size < 4 ||
      Size > Lower.Bytes.size() || Size > Upper.Bytes.size() || bound.HoldsWideParameterText())
    return false;
  TTdbRltnIdxSet used;
  const TTdbDataValue& value = bound.CalculateResult(used);
  // A null gets no key here. NullRejected relies on this: a key that was put proves that the value
  // is not null.
  if (type->IsNull(value)) return false;
  if (FRangeIndex.ExactFirstLevel) {
    // Beyond the column's range the key takes its limit, and the condition
    // decides the rows there.
    const TTdbIntegerType* whole = column.DataType()->AsIntegerType();
    if (whole == nullptr) return false;
    const int64_t x = type->GetInteger(value);
    if (x < whole->Minimum() || x > whole->Maximum()) return false;
  }
  // The key opens with four bytes for the record number, and the value follows at offset 4. This
  // is also why a size below 4 was refused above.
  const std::span<uint8_t> key = std::span<uint8_t>(Lower.Bytes).first(Size);
  TdwMemory::WriteInt32(key.data(), 0, 1);
  TdbClearKey(key);
  int16_t put = 0;
  try {
    put = TTdbRelation::WriteTypedValue(key, column.ColumnType(), 4, type, value,
                                        FAccessor->Relation()->Level(), column.HasNullByte(),
                                        column.Size());
  } catch (const ETdbEngine&) {
    // A value the column's type cannot take is treated like any other refusal, so the exception
    // goes no further than this method.
    put = -1;
  }
  if (put < 0) return false;
  std::copy_n(Lower.Bytes.begin(), Size, Upper.Bytes.begin());
  // The lower key has record number 1 and the upper one the largest 32-bit number, so each record
  // with this value lies between them.
  Upper.SetDateiVerweis(2147483647);
  // One value inside the column's limits fits both ends precisely, so a comparison that the range
  // stands for need not be tested again.
  if (FRangeIndex.ExactFirstLevel) {
    FFirstLevel.LowerExact = true;
    FFirstLevel.UpperExact = true;
    FAtMostOneRecord = FRangeIndex.UniqueOneLevel;
  }
  return true;
}

// Sorts the null-rejecting bounds once, so that a Reset evaluates only those whose value can
// change. The resulting list runs parallel to FNullRejecting.
void TTdbQueryRelationNode::ClassifyNullRejecting() {
  FNullTests.clear();
  const TTdbSimpleFactor* same = !FExpressions.empty() ? FExpressions[0]->LoneFactor() : nullptr;
  // Only an outer reference or a parameter can stand for the value that went into the key; with
  // anything else as the first bound, no test becomes kSameValue.
  if (same != nullptr && !same->IsOuterReference() && !same->IsParam()) same = nullptr;
  for (const auto& bound : FNullRejecting) {
    const TTdbSimpleFactor* factor = bound->LoneFactor();
    TNullTest test = TNullTest::kEachRow;
    // A literal is evaluated just once. A literal 5 gives kNever and is passed over from then on,
    // while a literal null gives kAlways and empties each range.
    if (factor != nullptr && factor->IsLiteral()) {
      TTdbRltnIdxSet used;
      const TTdbDataValue& value = bound->CalculateResult(used);
      test = bound->DataType() != nullptr && bound->DataType()->IsNull(value) ? TNullTest::kAlways
                                                                              : TNullTest::kNever;
    } else if (same != nullptr && factor != nullptr && factor->IsSyntacticallyEqual(*same)) {
      test = TNullTest::kSameValue;
    }
    FNullTests.push_back(test);
  }
}

// Tells whether some comparison that a record must satisfy has a null on its other side. A
// comparison with null is never true, so no record can match and Reset sets an empty range instead
// of searching.
bool TTdbQueryRelationNode::NullRejected(bool SameValuePut) {
  if (FNullTests.size() != FNullRejecting.size()) ClassifyNullRejecting();
  for (size_t i = 0; i < FNullRejecting.size(); ++i) {
    switch (FNullTests[i]) {
      case TNullTest::kNever:
        continue;
      case TNullTest::kAlways:
        return true;
      case TNullTest::kSameValue:
        // PutSameValueKeys has already seen this value and refuses nulls, so a second evaluation
        // is needed only when the keys were made the general way.
        if (SameValuePut) continue;
        break;
      case TNullTest::kEachRow:
        break;
    }
    TTdbExpression& bound = *FNullRejecting[i];
    TTdbRltnIdxSet used;
    const TTdbDataValue& value = bound.CalculateResult(used);
    if (bound.DataType() != nullptr && bound.DataType()->IsNull(value)) return true;
  }
  return false;
}

// Positions the leaf before its first row and works out its range anew, so whatever the bounds
// refer to must already stand on its row. The restriction is chosen in fixed order: expressions
// first, then the link, then the keys of a filter.
void TTdbQueryRelationNode::Reset() {
  // A stale row number would let the parent join search the right side
  // before this leaf delivered its first row.
  FRowNo = 0;
  // Both facts hold for one range only. They are cleared before the early return, so that an outer
  // or unranged walk never claims to be exact.
  FExactColumnNo = 0;
  FAtMostOneRecord = false;
  FAccessor->ToBoT();
  // These passes must meet the whole relation, so the index and every range are ignored and the
  // walk goes by record number.
  if (FBrowseMode == qbmOuter || FUnranged) {
    FAccessor->SetAccess(tatRecordNo, -1, false);
    return;
  }
  // The accessor is handed a copy, and the leaf's own result stays available for the next Reset.
  if (FFulltextResult != nullptr) FAccessor->AddFullTextResult(FFulltextResult->Clone());
  // Stays null when there are no bounds or no index definition; the code below tests it before it
  // touches the keys.
  const TRangeIndex* range = !FExpressions.empty() && FIndexNo >= 0 && RangeIndex().Def != nullptr
                                 ? &FRangeIndex
                                 : nullptr;
  if (range != nullptr && FAccessor->AccessType() == tatIndex &&
      FAccessor->CurrentIndexNo() == FIndexNo && !FAccessor->IsReverse()) {
    // Already walking the index: the range set below replaces the old one.
  } else if (FIndexNo >= 0)
    FAccessor->SetAccess(tatIndex, FIndexNo, false);
  else if (FIndexNo == -3 && FOrderIndexNo >= 0)
    FAccessor->SetAccess(tatIndex, FOrderIndexNo, false);
  else if (FIndexNo == -1)
    FAccessor->SetAccess(tatRecordNo, -1, false);
  else if (FIndexNo == -2)
    FAccessor->SetAccess(tatBookmarks, -1, false);
  if (!FExpressions.empty() && FIndexNo >= 0) {
    if (range != nullptr) {
      TTdbRelation& relation = *FAccessor->Relation();
      // The accessor's own work keys are filled in place, so a leaf that is reset for each left
      // row needs no new key buffers.
      TTdbLongIndexInfo& lower = *FAccessor->GetIndexWorkInfo(0);
      TTdbLongIndexInfo& upper = *FAccessor->GetIndexWorkInfo(1);
      const TTdbSortDef& indexDef = *range->Def;
      const auto size = static_cast<size_t>(indexDef.Size());
      TTdbFirstLevelBounds* firstLevel = range->ExactFirstLevel ? &FFirstLevel : nullptr;
      // An equality's one value (a correlated sub-query's, for every outer
      // row) goes straight into the keys where it can.
      const bool sameValuePut =
          range->SameValueColumn != nullptr && PutSameValueKeys(lower, upper, size);
      if (!sameValuePut) {
        // The lower key is calculated with record number 1 and the upper with 2147483647, as for a
        // link. If firstLevel is given, the calculation also reports there which end came out
        // exact.
        TTdbSqlCondition::CalculateIndexInfo(relation, indexDef, false, 1, FExpressions,
                                             std::span<uint8_t>(lower.Bytes).first(size),
                                             firstLevel);
        if (firstLevel != nullptr && FSameBounds && FFirstLevel.LowerExact) {
          // The same value in the same one level: the key differs only in
          // its record number.
          std::copy_n(lower.Bytes.begin(), size, upper.Bytes.begin());
          upper.SetDateiVerweis(2147483647);
          FFirstLevel.UpperExact = true;
          FAtMostOneRecord = range->UniqueOneLevel;
        } else {
          TTdbSqlCondition::CalculateIndexInfo(relation, indexDef, false, 2147483647, FExpressions,
                                               std::span<uint8_t>(upper.Bytes).first(size),
                                               firstLevel);
        }
      }
      // This test comes after the keys have been made, because a value put directly has been
      // checked for null on the way.
      if (NullRejected(sameValuePut)) {
        // One key from its last record number back to its first: a range
        // that holds no record.
        FAtMostOneRecord = false;
        std::copy_n(lower.Bytes.begin(), size, upper.Bytes.begin());
        lower.SetDateiVerweis(2147483647);
        upper.SetDateiVerweis(1);
        FAccessor->SetRange(FIndexNo, &lower, &upper);
      } else {
        FAccessor->SetRange(FIndexNo, &lower, &upper);
        // Set only once the range is in place. The empty range above leaves it at 0, and since
        // that range delivers no row, no comparison depends on it.
        if (firstLevel != nullptr) FExactColumnNo = indexDef.Items(0).ColumnNo;
      }
    }
  } else if (FLinkRltnIdx > 0 && FLinkIndexDef) {
    const bool linked = CalcLinkBounds();
    if (FAccessor->AccessType() == tatIndex && FAccessor->CurrentIndexNo() == FIndexNo) {
      // Without a linked row the two keys are passed in reverse order, which makes a range from
      // high to low that holds no record.
      if (linked)
        FAccessor->SetRange(FIndexNo, FFirstIndexInfo.get(), FLastIndexInfo.get());
      else
        FAccessor->SetRange(FIndexNo, FLastIndexInfo.get(), FFirstIndexInfo.get());
    }
  } else if (FFirstIndexInfo && FLastIndexInfo) {
    FAccessor->SetRange(FIndexNo, FFirstIndexInfo.get(), FLastIndexInfo.get());
  }
  // A new access or range needs a new start: the next FindNext is to step onto the first record of
  // the range.
  FAccessor->ToBoT();
}

// Adds one record number per leaf. An operator node collects them from left to right, so equal
// keys mean the same combination of records.
void TTdbQueryRelationNode::AppendRowKey(std::vector<int32_t>& Key) const {
  Key.push_back(FAccessor->RecordNo());
}

// Drops index and range and puts the accessor at the start of the record order. A join does this
// to its left side before it delivers right rows that had no partner.
void TTdbQueryRelationNode::ToBot() {
  FAccessor->SetAccess(tatRecordNo, -1, false);
  FAccessor->ToBoT();
}

// Steps to the next record, unless the cut lies to the left of this leaf. The parent joins read
// failure as the end of this side for now, and move the relation further left.
TTdbQueryFindResult TTdbQueryRelationNode::FindNext(int32_t CutRltnPos) {
  if (FFixedRecNo > 0) {
    // Standing on the fixed record means that it has been delivered already, so the leaf yields
    // one row for each Reset.
    if (FAccessor->RecordNo() == FFixedRecNo) return tqfFailure;
    if (FAccessor->GotoRecord(FFixedRecNo) != 0) return tqfFailure;
    FRowNo = FFixedRecNo;
    return tqfSuccess;
  }
  // With leaves at positions 0, 1 and 2 and a cut of 1, leaf 2 gives up at once, and leaf 1 is the
  // one that moves.
  if (CutRltnPos < FRltnVectorIdx || FAccessor->RecordNo() == 0) return tqfFailure;
  if (FAtMostOneRecord && FRowNo > 0) {
    // A join's inner side looked up by a unique key: the step to the end
    // of the range would only search the index again.
    FRowNo = 0;
    return tqfFailure;
  }
  int16_t result = FAccessor->Next();
  // Only the second pass over the right side looks at the log; in the other modes a record may be
  // delivered many times, once for each left row that it joins.
  if (FBrowseMode == qbmOuter) {
    while (result == 0 && IsVisited(FAccessor->RecordNo())) {
      ++FRowNo;
      result = FAccessor->Next();
    }
  }
  // Running out of records is the normal end. Any other code is noted in the plan and returned as
  // an error, which the joins pass up without trying further rows.
  if (result != 0) {
    FRowNo = 0;
    if (result == TdbFailure(kTdbeRecordNotFound)) return tqfFailure;
    FQueryExecPlan->NoteFindError(result);
    return tqfError;
  }
  // A positive row number tells the parent join that this side stands on a row, so that it may go
  // on searching the right side for it.
  FRowNo = FAccessor->RecordNo();
  return tqfSuccess;
}

// ---------------------------------------------------------------------------
// Operator

TTdbQueryOperatorNode::TTdbQueryOperatorNode(TTdbQueryExecutionPlan& Plan,
                                             std::unique_ptr<TTdbQueryExecNode> Left,
                                             TTdbJoinType Operator,
                                             std::unique_ptr<TTdbQueryExecNode> Right)
    : TTdbQueryExecNode(Plan),
      FLeftOperand(std::move(Left)),
      FOperator(Operator),
      FRightOperand(std::move(Right)) {}

TTdbQueryOperatorNode::~TTdbQueryOperatorNode() = default;

// Both subtrees are cloned into the new plan, while the conditions are shared by pointer.
std::unique_ptr<TTdbQueryExecNode> TTdbQueryOperatorNode::Clone(
    TTdbQueryExecutionPlan& Plan) const {
  auto copy = std::make_unique<TTdbQueryOperatorNode>(Plan, FLeftOperand->Clone(Plan), FOperator,
                                                      FRightOperand->Clone(Plan));
  copy->SetLinkRelations(FLeftRltnIdx, FRightRltnIdx, FLeftIndexDef.get(), FRightIndexDef.get());
  // A condition that leaves comparisons out asks this plan's leaves about their ranges. The copy
  // has leaves of its own and therefore gets the condition that tests everything.
  copy->FSearchCondition = FWholeCondition != nullptr ? FWholeCondition : FSearchCondition;
  copy->FJoinTree = FJoinTree;
  return copy;
}

// The first call saves the full condition; later calls replace only the one that is tested. Clone
// needs the saved one.
void TTdbQueryOperatorNode::SkipWith(TTdbCondition* Condition) {
  if (FWholeCondition == nullptr) FWholeCondition = FSearchCondition;
  FSearchCondition = Condition;
}

void TTdbQueryOperatorNode::SetLinkRelations(TTdbRltnIdx LeftRltnIdx, TTdbRltnIdx RightRltnIdx,
                                             const TTdbSortDef* LeftIndexVector,
                                             const TTdbSortDef* RightIndexVector) {
  FLeftRltnIdx = LeftRltnIdx;
  FRightRltnIdx = RightRltnIdx;
  FLeftIndexDef = CopyVector(LeftIndexVector);
  FRightIndexDef = CopyVector(RightIndexVector);
}

std::u16string TTdbQueryOperatorNode::GetExpressionText() {
  // Indexed by the numeric value of the join type, so the order of the entries must follow that
  // enumeration. Two entries are empty, and the operands' texts then follow each other directly.
  static constexpr const char16_t* kJoins[] = {u"",        u"",        u"\r\nIJ ",
                                               u"\r\nLJ ", u"\r\nRJ ", u"\r\nFJ "};
  return FLeftOperand->GetExpressionText() + kJoins[FOperator] + FRightOperand->GetExpressionText();
}

bool TTdbQueryOperatorNode::FindRelation(TTdbRltnIdx RltnIdx) const {
  return FLeftOperand->FindRelation(RltnIdx) || FRightOperand->FindRelation(RltnIdx);
}

int16_t TTdbQueryOperatorNode::CheckIndexesOpen() {
  if (const int16_t left = FLeftOperand->CheckIndexesOpen(); left != 0) return left;
  return FRightOperand->CheckIndexesOpen();
}

// Offers the link to the left operand and, only if nothing there takes it, to the right one. The
// other setters below work the same way, so one leaf at most is changed, and false means that none
// accepted.
bool TTdbQueryOperatorNode::DefineLink(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo,
                                       TTdbRltnIdx LinkRltnIdx,
                                       const TTdbSortDef& LinkIndexVector) {
  return FLeftOperand->DefineLink(RltnIdx, IndexNo, LinkRltnIdx, LinkIndexVector) ||
         FRightOperand->DefineLink(RltnIdx, IndexNo, LinkRltnIdx, LinkIndexVector);
}

// The pair may be given in either order. A cross join does not count as a link, so the search goes
// on in its operands.
bool TTdbQueryOperatorNode::HasLink(TTdbRltnIdx LeftRltnIdx, TTdbRltnIdx RightRltnIdx) const {
  if (FOperator != tjtCrossJoin &&
      ((FLeftRltnIdx == LeftRltnIdx && FRightRltnIdx == RightRltnIdx) ||
       (FLeftRltnIdx == RightRltnIdx && FRightRltnIdx == LeftRltnIdx)))
    return true;
  return FLeftOperand->HasLink(LeftRltnIdx, RightRltnIdx) ||
         FRightOperand->HasLink(LeftRltnIdx, RightRltnIdx);
}

// Turns a cross join into a real join afterwards. The operands are asked first, so the deepest
// cross join that separates the two relations takes the link, and joins already defined are left
// alone.
bool TTdbQueryOperatorNode::SetLink(TTdbJoinType Operator, TTdbRltnIdx LeftRltnIdx,
                                    TTdbRltnIdx RightRltnIdx, const TTdbSortDef* LeftIndexVector,
                                    const TTdbSortDef* RightIndexVector) {
  if (FLeftOperand->SetLink(Operator, LeftRltnIdx, RightRltnIdx, LeftIndexVector,
                            RightIndexVector) ||
      FRightOperand->SetLink(Operator, LeftRltnIdx, RightRltnIdx, LeftIndexVector,
                             RightIndexVector))
    return true;
  if (FOperator != tjtCrossJoin) return false;
  if (FLeftOperand->FindRelation(LeftRltnIdx) && FRightOperand->FindRelation(RightRltnIdx)) {
    FOperator = Operator;
    SetLinkRelations(LeftRltnIdx, RightRltnIdx, LeftIndexVector, RightIndexVector);
    return true;
  }
  // The relations stand the other way round here, so join type and vectors are turned too. A left
  // outer link from 3 to 5, on a node with 5 on its left and 3 on its right, becomes a right outer
  // join with 5 as the left relation.
  if (FLeftOperand->FindRelation(RightRltnIdx) && FRightOperand->FindRelation(LeftRltnIdx)) {
    FOperator = Mirrored(Operator);
    SetLinkRelations(RightRltnIdx, LeftRltnIdx, RightIndexVector, LeftIndexVector);
    return true;
  }
  return false;
}

bool TTdbQueryOperatorNode::SetFixedRecord(TTdbRltnIdx RltnIdx, int32_t RecNo) {
  return FLeftOperand->SetFixedRecord(RltnIdx, RecNo) ||
         FRightOperand->SetFixedRecord(RltnIdx, RecNo);
}

bool TTdbQueryOperatorNode::SetFilter(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo,
                                      const TTdbLongIndexInfo& FirstIndexInfo,
                                      const TTdbLongIndexInfo& LastIndexInfo) {
  return FLeftOperand->SetFilter(RltnIdx, IndexNo, FirstIndexInfo, LastIndexInfo) ||
         FRightOperand->SetFilter(RltnIdx, IndexNo, FirstIndexInfo, LastIndexInfo);
}

bool TTdbQueryOperatorNode::SetIndex(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo) {
  return FLeftOperand->SetIndex(RltnIdx, IndexNo) || FRightOperand->SetIndex(RltnIdx, IndexNo);
}

bool TTdbQueryOperatorNode::SetFulltextResult(TTdbRltnIdx RltnIdx,
                                              TTdbFulltextResult* FulltextResult) {
  return FLeftOperand->SetFulltextResult(RltnIdx, FulltextResult) ||
         FRightOperand->SetFulltextResult(RltnIdx, FulltextResult);
}

bool TTdbQueryOperatorNode::SetIndexRange(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo,
                                          TTdbExpressionArray& Expressions) {
  return FLeftOperand->SetIndexRange(RltnIdx, IndexNo, Expressions) ||
         FRightOperand->SetIndexRange(RltnIdx, IndexNo, Expressions);
}

// Finds the index that serves the right relation's link columns and gives it to the right leaf,
// together with the left columns its values come from. Nodes without both vectors are passed over
// and test their pairs by condition alone.
void TTdbQueryOperatorNode::DefineLinks(TTdbCatalog& Catalog) {
  FLeftOperand->DefineLinks(Catalog);
  FRightOperand->DefineLinks(Catalog);
  if (FOperator == tjtCrossJoin || !FRightIndexDef || !FLeftIndexDef) return;
  TTdbRelation* right = Catalog.GetRelation(FRightRltnIdx);
  TTdbSortNo indexNo = -1;
  if (right != nullptr) {
    bool reverse = false;
    // The service's setting may allow a missing index to be created. A reversed index is ruled
    // out, as the leaf walks its link index forwards.
    const TTdbIndexFindOptions options =
        right->Services().AutoCreateIndexesOption() | TdbOptionBit(tifoNoReverse);
    indexNo = right->FindIndex(*FRightIndexDef, options, reverse);
  }
  // Index numbers from 0 to 99 are accepted; anything else stops the run, because without the
  // index the right leaf would not be tied to the left row.
  if (indexNo < 0 || indexNo >= 100) throw Exception(u"Could not create index.");
  FRightOperand->DefineLink(FRightRltnIdx, static_cast<TTdbIndexNo>(indexNo), FLeftRltnIdx,
                            *FLeftIndexDef);
}

void TTdbQueryOperatorNode::GetRltnIdxVector(TTdbRltnIdxVector& RltnIdxs, int32_t& Idx) const {
  FLeftOperand->GetRltnIdxVector(RltnIdxs, Idx);
  FRightOperand->GetRltnIdxVector(RltnIdxs, Idx);
}

// An operator's position is that of its last leaf. With nothing to its left, one leaf on the left
// and two on the right, the leaves get 0, 1 and 2, the operator gets 0 + 1 + 2 - 1 = 2, and 3 is
// returned.
int32_t TTdbQueryOperatorNode::CalcRltnVectorIdx(int32_t RltnCountLeft) {
  const int32_t left = FLeftOperand->CalcRltnVectorIdx(RltnCountLeft);
  const int32_t right = FRightOperand->CalcRltnVectorIdx(RltnCountLeft + left);
  FRltnVectorIdx = RltnCountLeft + left + right - 1;
  return left + right;
}

void TTdbQueryOperatorNode::Initialize() {
  FLeftOperand->Initialize();
  FRightOperand->Initialize();
}

// The node keeps the flag for itself as well, since its own Reset passes it on to the right
// operand again.
void TTdbQueryOperatorNode::SetUnranged(bool Value) {
  FUnranged = Value;
  FLeftOperand->SetUnranged(Value);
  FRightOperand->SetUnranged(Value);
}

void TTdbQueryOperatorNode::AppendRowKey(std::vector<int32_t>& Key) const {
  FLeftOperand->AppendRowKey(Key);
  FRightOperand->AppendRowKey(Key);
}

// Puts the join back to its start. The right side's mode is set before its Reset, because the mode
// decides how a leaf walks, and setting it to log also clears the visited rows of the previous
// run.
void TTdbQueryOperatorNode::Reset() {
  const bool logging = FOperator == tjtRightOuterJoin || FOperator == tjtFullOuterJoin;
  // The pass over the right rows never visited may have lifted the ranges.
  FRightOperand->SetUnranged(FUnranged);
  FRightOperand->SwitchMode(logging ? qbmLog : qbmNormal);
  FRowNo = 0;
  FLeftOperand->Reset();
  FRightOperand->Reset();
}

void TTdbQueryOperatorNode::ToBot() {
  FLeftOperand->ToBot();
  FRightOperand->ToBot();
}

// Null when the right operand is itself a join. Visited rows are then kept as sets of record
// numbers instead of as bits for single records.
TTdbQueryRelationNode* TTdbQueryOperatorNode::RightLeaf() const {
  return dynamic_cast<TTdbQueryRelationNode*>(FRightOperand.get());
}

bool TTdbQueryOperatorNode::RightRowVisited() const {
  std::vector<int32_t> key;
  FRightOperand->AppendRowKey(key);
  return FRightOperand->FVisitedKeys.contains(key);
}

// Finds the next right row that goes with the current left row. In the outer pass the ON condition
// is not evaluated, because the left side is empty there and only the visited mark decides.
TTdbQueryFindResult TTdbQueryOperatorNode::RightSearch(int32_t CutRltnPos) {
  const bool outer = FRightOperand->BrowseMode() == qbmOuter;
  const bool checked = FSearchCondition != nullptr && !outer;
  // A leaf skips its visited rows itself.
  const bool skipVisited = outer && RightLeaf() == nullptr;
  for (;;) {
    const TTdbQueryFindResult result = FRightOperand->FindNext(CutRltnPos);
    if (result != tqfSuccess) return result;
    // The cut moves the right side once: a row passed over after that (one
    // visited before, or one the condition refuses) gives way to the next
    // row of the same kind, not to the next row of the cut relation.
    CutRltnPos = kTdbNoCut;
    if (skipVisited ? !RightRowVisited() : !checked || FSearchCondition->Evaluate()) return result;
  }
}

// Goes on with the right rows of the current left row, and moves the left side once they are used
// up. When the left side has ended, a RIGHT or FULL join runs a second pass over right rows that
// met no partner.
TTdbQueryFindResult TTdbQueryOperatorNode::FindNext(int32_t CutRltnPos) {
  TTdbQueryFindResult result = tqfFailure;
  // Becomes false when a left row is delivered without a partner: no right row was joined, so none
  // may be logged as visited.
  bool withRight = true;
  // A RIGHT or FULL join must meet every right row that some left row
  // joins, even where the row condition failed on the left: a row skipped
  // by the cut would be delivered again with the left side empty.
  if (FRightOperand->BrowseMode() == qbmLog && CutRltnPos >= FirstRltnPos()) CutRltnPos = kTdbNoCut;
  if (FRightOperand->BrowseMode() == qbmOuter) {
    result = RightSearch(CutRltnPos);
  } else {
    // Row number 0 means that the left side has not delivered a row yet, so there is nothing to
    // join and the loop fetches the first one.
    if (FLeftOperand->RowNo() > 0) result = RightSearch(CutRltnPos);
    // The cut moves the left side once; a left row that then meets no
    // right row gives way to the next left row, as in any other step.
    int32_t leftCut = CutRltnPos;
    while (result == tqfFailure) {
      result = FLeftOperand->FindNext(leftCut);
      if (result != tqfSuccess) break;
      leftCut = kTdbNoCut;
      // The right side is reset after the left side has moved, since its range may be calculated
      // from the new left row.
      FRightOperand->Reset();
      result = RightSearch(kTdbNoCut);
      // The left row found no partner and is delivered once with the right side back at its start.
      // The next call searches the right side again, finds nothing as before, and moves on to the
      // next left row.
      if (result == tqfFailure &&
          (FOperator == tjtLeftOuterJoin || FOperator == tjtFullOuterJoin)) {
        FRightOperand->Reset();
        withRight = false;
        result = tqfSuccess;
      }
    }
    // Example for a FULL join of left rows 1 and 2 with right rows 1, 2 and 3, where only the two
    // rows 1 match: the first pass delivers 1 with 1, then left row 2 alone, and this pass adds
    // right rows 2 and 3 alone. The mode stays outer until the next Reset, so later calls go
    // straight to the branch above.
    if (result == tqfFailure && FRightOperand->BrowseMode() == qbmLog) {
      // The right rows alone: no range may depend on the empty left side.
      if (RightLeaf() == nullptr) FRightOperand->SetUnranged(true);
      FRightOperand->SwitchMode(qbmOuter);
      FLeftOperand->ToBot();
      FRightOperand->Reset();
      result = RightSearch(CutRltnPos);
    }
  }
  if (result != tqfSuccess) return result;
  // Counts the rows delivered since Reset. A join above this one tests it only for being positive.
  ++FRowNo;
  // Logged after the ON condition has accepted the pair, so a right row that was merely looked at
  // still appears in the second pass.
  if (withRight && FRightOperand->BrowseMode() == qbmLog) {
    if (TTdbQueryRelationNode* leaf = RightLeaf(); leaf != nullptr) {
      FRightOperand->MarkVisited(leaf->Accessor().RecordNo());
    } else {
      std::vector<int32_t> key;
      FRightOperand->AppendRowKey(key);
      FRightOperand->FVisitedKeys.insert(std::move(key));
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Plan

TTdbQueryExecutionPlan::TTdbQueryExecutionPlan(TTdbCatalog& Catalog) : FCatalog(&Catalog) {}

TTdbQueryExecutionPlan::~TTdbQueryExecutionPlan() = default;

std::unique_ptr<TTdbQueryExecutionPlan> TTdbQueryExecutionPlan::CreateCopy(
    const TTdbQueryExecutionPlan& Plan) {
  auto copy = std::make_unique<TTdbQueryExecutionPlan>(*Plan.FCatalog);
  copy->FContext = Plan.FContext;
  copy->FSearchCondition = Plan.FSearchCondition;
  // The skipped comparisons rely on the original's leaves.
  if (Plan.FSkippingTree != nullptr) copy->FSearchCondition = copy->Wrap(Plan.FSkippingTree);
  copy->FFilter = Plan.FFilter;
  copy->FOnNeedOuterReferences = Plan.FOnNeedOuterReferences;
  copy->FWrappedConditions = Plan.FWrappedConditions;
  copy->FRltnIdxVector = Plan.FRltnIdxVector;
  copy->FLeafCount = Plan.FLeafCount;
  if (Plan.FRelationTree) {
    copy->FRelationTree = Plan.FRelationTree->Clone(*copy);
    // Positions are not copied with the nodes, and without them the leaves could not tell which
    // side of a cut they are on.
    copy->FRelationTree->CalcRltnVectorIdx(0);
  }
  return copy;
}

// Starts a build: relations and operators follow, operands first, and EndBuild closes it. The
// search condition is not touched, so it may be set beforehand, as BuildPlan does.
void TTdbQueryExecutionPlan::BeginBuild(TTdbAccessorSet& Context) {
  FContext = &Context;
  FRelationTree.reset();
  FBuildingStack.clear();
}

// A relation without an accessor in the context cannot be walked, so the build stops here with an
// error instead of at the first row.
void TTdbQueryExecutionPlan::AddRelation(TTdbRltnIdx RltnIdx) {
  TTdbAccessor* accessor = FContext != nullptr ? FContext->GetAccessor(RltnIdx) : nullptr;
  if (accessor == nullptr) TdbRaise(kTdbeFileCloseError, {FormatArg(int32_t{RltnIdx})});
  FBuildingStack.push_back(std::make_unique<TTdbQueryRelationNode>(*this, *FCatalog, *accessor));
}

void TTdbQueryExecutionPlan::AddOperator(TTdbJoinType JoinType, TTdbCondition* SearchCondition) {
  if (FBuildingStack.size() < 2) throw Exception(u"Invalid link");
  // The operand pushed last is the right one. Adding A, B, operator, C, operator thus gives (A
  // with B) joined with C. The combined node goes back on the stack as an operand for the next
  // operator.
  auto right = std::move(FBuildingStack.back());
  FBuildingStack.pop_back();
  auto left = std::move(FBuildingStack.back());
  FBuildingStack.pop_back();
  auto node =
      std::make_unique<TTdbQueryOperatorNode>(*this, std::move(left), JoinType, std::move(right));
  node->SetSearchCondition(SearchCondition);
  FBuildingStack.push_back(std::move(node));
}

// The plan's list owns the wrapper, and the returned pointer holds as long as the wrapper stays in
// it. A null tree gives a null condition, which accepts each row.
TTdbCondition* TTdbQueryExecutionPlan::Wrap(TTdbSearchCondition* Condition) {
  if (Condition == nullptr) return nullptr;
  FWrappedConditions.push_back(std::make_shared<TTreeCondition>(*Condition));
  return FWrappedConditions.back().get();
}

void TTdbQueryExecutionPlan::AddOperator(TTdbJoinType JoinType,
                                         TTdbSearchCondition* SearchCondition) {
  AddOperator(JoinType, Wrap(SearchCondition));
  // The tree itself is remembered next to its wrapper, because SkipImpliedComparisons has to walk
  // the single comparisons of an ON condition.
  static_cast<TTdbQueryOperatorNode&>(*FBuildingStack.back()).SetJoinTree(SearchCondition);
}

void TTdbQueryExecutionPlan::SetSearchCondition(TTdbSearchCondition* Value) {
  FSearchCondition = Wrap(Value);
}

void TTdbQueryExecutionPlan::AddOperator(TTdbJoinType JoinType, TTdbRltnIdx LeftRltnIdx,
                                         TTdbRltnIdx RightRltnIdx,
                                         const TTdbSortDef* LeftIndexVector,
                                         const TTdbSortDef* RightIndexVector) {
  AddOperator(JoinType, nullptr);
  auto& node = static_cast<TTdbQueryOperatorNode&>(*FBuildingStack.back());
  // Two zeros mean a join without a link and skip the check. Otherwise the pair may come in either
  // order: each vector moves together with its relation, and a pair that fits neither way is
  // refused.
  if (LeftRltnIdx > 0 || RightRltnIdx > 0) {
    if (!node.LeftOperand().FindRelation(LeftRltnIdx) ||
        !node.RightOperand().FindRelation(RightRltnIdx)) {
      std::swap(LeftRltnIdx, RightRltnIdx);
      std::swap(LeftIndexVector, RightIndexVector);
    }
    if (!node.LeftOperand().FindRelation(LeftRltnIdx) ||
        !node.RightOperand().FindRelation(RightRltnIdx))
      throw Exception(u"Invalid link");
  }
  node.SetLinkRelations(LeftRltnIdx, RightRltnIdx, LeftIndexVector, RightIndexVector);
}

// Takes the finished tree off the stack. With nothing added the plan stays without a tree, and
// FindNext then simply finds no row.
void TTdbQueryExecutionPlan::EndBuild() {
  if (FBuildingStack.empty()) return;
  FRelationTree = std::move(FBuildingStack.front());
  FBuildingStack.clear();
  if (FRelationTree->CheckIndexesOpen() != 0) throw Exception(u"Could not open indexes.");
  // The vector translates a leaf's position into its relation. FindNext and GetRltnPos read it, so
  // it has to be filled in the order in which the positions are numbered.
  FRltnIdxVector.fill(0);
  int32_t count = 0;
  FRelationTree->GetRltnIdxVector(FRltnIdxVector, count);
  FLeafCount = FRelationTree->CalcRltnVectorIdx(0);
}

void TTdbQueryExecutionPlan::InitFromRelation(TTdbAccessorSet& Context, TTdbRltnIdx RltnIdx) {
  BeginBuild(Context);
  AddRelation(RltnIdx);
  EndBuild();
}

// Follows the model's parent links from the primary relation downwards. Used relations that this
// does not reach are attached by cross joins.
void TTdbQueryExecutionPlan::InitFromAdlModel(TTdbAdlModel& AdlModel, TTdbAccessorSet& Context,
                                              TTdbRltnIdxSet& UsedRelations) {
  UsedRelations = TTdbCatalog::AllFiles(AdlModel, UsedRelations);
  BeginBuild(Context);
  const std::function<void(TTdbRltnIdx)> build = [&](TTdbRltnIdx Current) {
    AddRelation(Current);
    // Taken out of the set at once, so that neither the recursion nor the loop for the remaining
    // relations adds it a second time.
    TdbExcludeRltnIdx(UsedRelations, Current);
    for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
      if (!TdbRltnIdxInSet(UsedRelations, i) || AdlModel.GetParentRltnIdx(i) != Current) continue;
      // The child's whole subtree is built before the operator is added and so becomes the right
      // operand. With 1 as parent of 2 and 2 as parent of 3, the stack receives 1, 2, 3, then the
      // join of 2 with 3, then that of 1 with the result.
      build(i);
      const std::unique_ptr<TTdbSortDef> parentVector = AdlModel.GetParentLinkIndexVector(i);
      const std::unique_ptr<TTdbSortDef> ownVector = AdlModel.GetOwnLinkIndexVector(i);
      const bool outer = TdbRltnIdxInSet(AdlModel.OuterRelations(), i);
      AddOperator(outer ? tjtLeftOuterJoin : tjtInnerJoin, Current, i, parentVector.get(),
                  ownVector.get());
    }
  };
  bool any = false;
  if (AdlModel.PrimaryRltnIdx() > 0) {
    build(AdlModel.PrimaryRltnIdx());
    any = true;
  }
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    if (!TdbRltnIdxInSet(UsedRelations, i)) continue;
    AddRelation(i);
    TdbExcludeRltnIdx(UsedRelations, i);
    // The very first relation has nothing to be joined with; an operator there would find only one
    // operand on the stack.
    if (any) AddOperator(tjtCrossJoin, nullptr);
    any = true;
  }
  EndBuild();
  // The accessor set is put into the same order as the leaves, from left to right.
  Context.SetOrder(FRltnIdxVector);
}

// Prepares a run without moving any accessor: checks the indexes, finds those the links need, and
// makes the leaves forget what they knew about their indexes, since a link may have changed them.
void TTdbQueryExecutionPlan::Initialize() {
  FRowAccessCount = 0;
  if (!FRelationTree) return;
  if (FRelationTree->CheckIndexesOpen() != 0) throw Exception(u"Could not open indexes.");
  FRelationTree->DefineLinks(*FCatalog);
  FRelationTree->Initialize();
}

void TTdbQueryExecutionPlan::Reset() {
  Initialize();
  Restart();
}

// Starts the rows again but keeps the bound indexes and the cached facts about them. It suits a
// repeated run whose indexes have not changed since Initialize.
void TTdbQueryExecutionPlan::Restart() {
  FRowAccessCount = 0;
  if (FRelationTree) FRelationTree->Reset();
}

// Delivers the next accepted row. False covers both the end and an error, and FLastFindResult
// tells them apart.
bool TTdbQueryExecutionPlan::FindNext() {
  FLastFindResult = tqfFailure;
  FLastFindError = 0;
  if (!FRelationTree) return false;
  int32_t cut = kTdbNoCut;
  for (;;) {
    FLastFindResult = FRelationTree->FindNext(cut);
    if (FLastFindResult != tqfSuccess) return false;
    ++FRowAccessCount;
    // Called for each row found, before the condition is evaluated, so that outer values it
    // provides are there in time.
    if (FOnNeedOuterReferences) FOnNeedOuterReferences();
    TTdbRltnIdxSet failing;
    bool accepted = true;
    // The filter is consulted only when there is no search condition; the two are never combined.
    if (FSearchCondition != nullptr)
      accepted = FSearchCondition->Evaluate(failing);
    else if (FFilter != nullptr)
      accepted = FFilter->Evaluate(failing);
    if (accepted) return true;
    // The cut is the rightmost relation that the refusal depended on, since moving anything
    // further right cannot change the answer. With relations 4, 7 and 9 at positions 0, 1 and 2
    // and a failing set of 4 and 7, the cut is 1 and relation 9 is not walked on. An empty set
    // leaves the cut at 0, and the first relation moves.
    cut = 0;
    for (int32_t pos = FLeafCount - 1; pos >= 0; --pos)
      if (TdbRltnIdxInSet(failing, FRltnIdxVector[static_cast<size_t>(pos)])) {
        cut = pos;
        break;
      }
  }
}

// Answers only for relations that have a leaf in this tree, even if the context has an accessor
// for others. A link to a relation outside the plan therefore gets null.
TTdbAccessor* TTdbQueryExecutionPlan::GetAccessor(TTdbRltnIdx RltnIdx) const {
  if (FContext == nullptr || !FRelationTree || !FRelationTree->FindRelation(RltnIdx))
    return nullptr;
  return FContext->GetAccessor(RltnIdx);
}

// The answer of -1 means that the relation has no leaf here, and BuildPlan leaves such relations
// without a range.
int32_t TTdbQueryExecutionPlan::GetRltnPos(TTdbRltnIdx RltnIdx) const {
  for (int32_t pos = 0; pos < FLeafCount; ++pos)
    if (FRltnIdxVector[static_cast<size_t>(pos)] == RltnIdx) return pos;
  return -1;
}

bool TTdbQueryExecutionPlan::HasLink(TTdbRltnIdx LeftRltnIdx, TTdbRltnIdx RightRltnIdx) const {
  return FRelationTree && FRelationTree->HasLink(LeftRltnIdx, RightRltnIdx);
}

// Counts the accessors of the context, which is not necessarily the number of leaves.
int32_t TTdbQueryExecutionPlan::RltnIdxCount() const {
  return FContext != nullptr ? FContext->AccessorCount() : 0;
}

// Requires a context and an index below RltnIdxCount; neither is checked here.
TTdbRltnIdx TTdbQueryExecutionPlan::GetRltnIdx(int32_t Index) const {
  return FContext->RltnIdxVector()[static_cast<size_t>(Index)];
}

TTdbRltnIdxSet TTdbQueryExecutionPlan::RltnIdxSet() const {
  return FContext != nullptr ? FContext->RltnIdxSet() : TTdbRltnIdxSet{};
}

bool TTdbQueryExecutionPlan::SetLink(TTdbJoinType Operator, TTdbRltnIdx LeftRltnIdx,
                                     TTdbRltnIdx RightRltnIdx, const TTdbSortDef* LeftIndexVector,
                                     const TTdbSortDef* RightIndexVector) {
  return FRelationTree && FRelationTree->SetLink(Operator, LeftRltnIdx, RightRltnIdx,
                                                 LeftIndexVector, RightIndexVector);
}

bool TTdbQueryExecutionPlan::SetFixedRecord(TTdbRltnIdx RltnIdx, int32_t RecNo) {
  return FRelationTree && FRelationTree->SetFixedRecord(RltnIdx, RecNo);
}

bool TTdbQueryExecutionPlan::SetFilter(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo,
                                       const TTdbLongIndexInfo& FirstIndexInfo,
                                       const TTdbLongIndexInfo& LastIndexInfo) {
  return FRelationTree && FRelationTree->SetFilter(RltnIdx, IndexNo, FirstIndexInfo, LastIndexInfo);
}

bool TTdbQueryExecutionPlan::SetIndex(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo) {
  return FRelationTree && FRelationTree->SetIndex(RltnIdx, IndexNo);
}

bool TTdbQueryExecutionPlan::SetFulltextResult(TTdbRltnIdx RltnIdx,
                                               TTdbFulltextResult* FulltextResult) {
  return FRelationTree && FRelationTree->SetFulltextResult(RltnIdx, FulltextResult);
}

bool TTdbQueryExecutionPlan::SetIndexRange(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo,
                                           TTdbExpressionArray& Expressions) {
  const bool taken = FRelationTree && FRelationTree->SetIndexRange(RltnIdx, IndexNo, Expressions);
  // Emptied whether or not a leaf took the range, so the caller finds the same state in both cases
  // and must not use the bounds afterwards.
  Expressions.clear();
  return taken;
}

namespace {

// The relations of a table reference, joined ones included.
void CollectRelations(TTdbSqlTableReference& Reference, TTdbCatalog& Catalog,
                      TTdbRltnIdxSet& Relations) {
  // A name the catalog does not know adds nothing to the set.
  if (!Reference.IsJoinedTable()) {
    if (const TTdbRltnIdx rltnIdx = Catalog.FindRltnIdx(Reference.InternalName()); rltnIdx > 0)
      TdbIncludeRltnIdx(Relations, rltnIdx);
    return;
  }
  CollectRelations(*Reference.SqlTableReferenceLeft(), Catalog, Relations);
  CollectRelations(*Reference.SqlTableReferenceRight(), Catalog, Relations);
}

// The ratings of the ON conditions, nested joins first, into Ratings,
// which orders the join, and into Usable, which chooses the ranges. An
// outer join keeps every row of its preserved side whatever its ON
// condition says of it, so that condition must not narrow the range of a
// preserved relation: in Usable its comparisons rate only the relations of
// the other side.
void RateJoins(TTdbSqlTableReference& Reference, TTplContext& Context, TTdbCatalog& Catalog,
               TTdbTableRatingArray& Ratings, TTdbTableRatingArray& Usable) {
  if (!Reference.IsJoinedTable()) return;
  RateJoins(*Reference.SqlTableReferenceLeft(), Context, Catalog, Ratings, Usable);
  RateJoins(*Reference.SqlTableReferenceRight(), Context, Catalog, Ratings, Usable);
  if (Reference.JoinCondition() == nullptr) return;
  TTdbSqlCondition::CalculateFieldRatings(Reference.JoinCondition(), Context, Ratings);
  const TTdbJoinType type = Reference.JoinType();
  if (type != tjtLeftOuterJoin && type != tjtRightOuterJoin && type != tjtFullOuterJoin) {
    TTdbSqlCondition::CalculateFieldRatings(Reference.JoinCondition(), Context, Usable);
    return;
  }
  // A LEFT join preserves its left relations, a RIGHT join its right ones, and a FULL join both,
  // so that the ON condition of a FULL join narrows neither side.
  TTdbRltnIdxSet preserved{};
  if (type != tjtRightOuterJoin)
    CollectRelations(*Reference.SqlTableReferenceLeft(), Catalog, preserved);
  if (type != tjtLeftOuterJoin)
    CollectRelations(*Reference.SqlTableReferenceRight(), Catalog, preserved);
  // The ratings of this one condition go into a separate array with the relations in the same
  // order. Only then can those of preserved relations be left out before the rest is added at the
  // same positions.
  TTdbTableRatingArray own(Usable.size());
  for (size_t i = 0; i < Usable.size(); ++i)
    own[i].RltnIdx = Usable[i].RltnIdx;
  TTdbSqlCondition::CalculateFieldRatings(Reference.JoinCondition(), Context, own);
  for (size_t i = 0; i < Usable.size(); ++i) {
    if (TdbRltnIdxInSet(preserved, own[i].RltnIdx)) continue;
    for (TTdbFieldRating& field : own[i].FieldRatings)
      Usable[i].FieldRatings.push_back(std::move(field));
  }
}

// Adds up the field ratings of all relations below the reference. The sum does not depend on the
// order of the sides, so swaps inside a nested join leave it unchanged.
int32_t RatingOf(TTdbSqlTableReference& Reference, TTdbCatalog& Catalog,
                 const TTdbTableRatingArray& Ratings) {
  if (Reference.IsJoinedTable())
    return RatingOf(*Reference.SqlTableReferenceLeft(), Catalog, Ratings) +
           RatingOf(*Reference.SqlTableReferenceRight(), Catalog, Ratings);
  const TTdbRltnIdx rltnIdx = Catalog.FindRltnIdx(Reference.InternalName());
  int32_t sum = 0;
  for (const TTdbTableRating& table : Ratings)
    if (table.RltnIdx == rltnIdx)
      for (const TTdbFieldRating& field : table.FieldRatings)
        sum += field.Rating;
  return sum;
}

// Puts the better rated side first, inner joins first; a LEFT join keeps
// its sides.
void SwapSides(TTdbSqlTableReference& Reference, TTdbCatalog& Catalog,
               const TTdbTableRatingArray& Ratings) {
  if (!Reference.IsJoinedTable()) return;
  SwapSides(*Reference.SqlTableReferenceLeft(), Catalog, Ratings);
  SwapSides(*Reference.SqlTableReferenceRight(), Catalog, Ratings);
  const int32_t left = RatingOf(*Reference.SqlTableReferenceLeft(), Catalog, Ratings);
  const int32_t right = RatingOf(*Reference.SqlTableReferenceRight(), Catalog, Ratings);
  // A weaker left side changes places in any join but a LEFT one: with 3 on the left and 5 on the
  // right, an inner join is swapped. At equal ratings only a RIGHT join is swapped.
  if ((left < right && Reference.JoinType() != tjtLeftOuterJoin) ||
      (left == right && Reference.JoinType() == tjtRightOuterJoin))
    Reference.Swap();
}

}  // namespace

// Adds both sides before their operator, in the order the build stack expects. SwapSides has to
// run earlier, because the sides are taken as they stand now.
void TTdbQueryExecutionPlan::AddTree(TTdbSqlTableReference& Reference) {
  if (!Reference.IsJoinedTable()) {
    AddRelation(FCatalog->FindRltnIdx(Reference.InternalName()));
    return;
  }
  AddTree(*Reference.SqlTableReferenceLeft());
  AddTree(*Reference.SqlTableReferenceRight());
  AddOperator(Reference.JoinType(), Reference.JoinCondition());
}

// Rates the comparisons, orders the joins by them, builds the tree, gives each leaf the best index
// range it can use, and finally drops row tests which those ranges make superfluous. The finished
// plan belongs to Result.
void TTdbQueryExecutionPlan::BuildPlan(TTdbCatalog& Catalog, TTdbSqlSelectExpression& Select,
                                       TTplContext& Context, TTdbResultSet& Result) {
  TTdbAccessorSet& accessors = *Result.AccessorSet();
  auto plan = std::make_unique<TTdbQueryExecutionPlan>(Catalog);
  plan->SetSearchCondition(Select.SearchCondition());

  // Both arrays have one entry per accessor in the same order; RateJoins depends on equal
  // positions when it merges ratings.
  TTdbTableRatingArray ratings(static_cast<size_t>(accessors.AccessorCount()));
  for (int32_t i = 0; i < accessors.AccessorCount(); ++i)
    ratings[static_cast<size_t>(i)].RltnIdx = accessors.RltnIdxVector()[static_cast<size_t>(i)];
  TTdbTableRatingArray usable(ratings.size());
  for (size_t i = 0; i < ratings.size(); ++i)
    usable[i].RltnIdx = ratings[i].RltnIdx;
  TTdbSqlTableReferenceList& list = Select.TableReferenceList();
  for (int32_t i = 0; i < list.Count(); ++i)
    RateJoins(*list.GetItem(i), Context, Catalog, ratings, usable);
  // The WHERE condition judges whole joined rows, so its comparisons enter both arrays without
  // regard to preserved sides.
  if (Select.SearchCondition() != nullptr) {
    TTdbSqlCondition::CalculateFieldRatings(Select.SearchCondition(), Context, ratings);
    TTdbSqlCondition::CalculateFieldRatings(Select.SearchCondition(), Context, usable);
  }

  std::vector<std::pair<TTdbSqlTableReference*, int32_t>> order;
  for (int32_t i = 0; i < list.Count(); ++i) {
    TTdbSqlTableReference& reference = *list.GetItem(i);
    SwapSides(reference, Catalog, ratings);
    order.emplace_back(&reference, RatingOf(reference, Catalog, ratings));
  }
  // Best rated first, as the outermost loop should be the most restricted one. The sort is stable,
  // so equals keep the order of the FROM list: ratings 2, 5, 5 become second, third, first.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& A, const auto& B) { return A.second > B.second; });

  plan->BeginBuild(accessors);
  for (size_t i = 0; i < order.size(); ++i) {
    plan->AddTree(*order[i].first);
    // Each reference after the first is crossed with all that came before, so the tree grows to
    // the left and the sorted order becomes the order of the loops.
    if (i > 0) plan->AddOperator(tjtCrossJoin, nullptr);
  }
  plan->EndBuild();
  // The reference stays usable after the move, since only ownership passes to Result and the plan
  // object itself stays in place.
  TTdbQueryExecutionPlan& built = *plan;
  Result.SetQueryExecutionPlan(std::move(plan));

  // A rating serves a relation only when its partner is positioned first.
  ratings = std::move(usable);
  for (TTdbTableRating& table : ratings) {
    const int32_t pos = built.GetRltnPos(table.RltnIdx);
    for (TTdbFieldRating& field : table.FieldRatings)
      if (field.JoinedRltnIdx > 0 && built.GetRltnPos(field.JoinedRltnIdx) >= pos) {
        field.FieldNo = 0;
        field.Rating = 0;
      }
  }
  for (TTdbTableRating& table : ratings) {
    TTdbRelation* relation = Catalog.GetRelation(table.RltnIdx);
    if (relation == nullptr || built.GetRltnPos(table.RltnIdx) < 0) continue;
    bool reverse = false;
    const TTdbIndexNo index =
        TTdbSqlCondition::FindBestIndex(*relation, table.FieldRatings, reverse);
    // Without a suitable index, or if it cannot be opened, the leaf gets no range, and the
    // conditions still test each row.
    if (index < 0 || !relation->CheckIndexOpen(index, true)) continue;
    const TTdbSortDef& indexDef = *relation->GetIndexFile(index)->IndexDef();
    TTdbExpressionArray expressions;
    TTdbSqlCondition::CalculateIndexBounds(*relation, indexDef, table.FieldRatings, expressions);
    // The bounds are given up with this call, and a leaf whose access is already settled refuses
    // them. The steps below apply only to a range that was taken.
    if (!built.SetIndexRange(table.RltnIdx, index, expressions)) continue;
    // The ratings left are those of the WHERE condition's AND chain and of
    // the ON conditions that decide which records of this relation match.
    TTdbExpressionArray nullRejecting;
    for (const TTdbFieldRating& field : table.FieldRatings) {
      // Ratings cleared above must not contribute: their bound would read a relation that has no
      // current row yet.
      if (field.FieldNo == 0 || field.Rating <= 0) continue;
      if (field.LowerSource != nullptr && field.LowerBound)
        nullRejecting.push_back(field.LowerBound->Clone());
      // An equality's two sides are one value.
      if (field.UpperSource != nullptr && field.UpperBound &&
          !(field.UpperSource == field.LowerSource &&
            field.UpperSource->ComparisonOperator() == tcoEqual))
        nullRejecting.push_back(field.UpperBound->Clone());
    }
    if (TTdbQueryRelationNode* leaf = FindLeaf(*built.FRelationTree, table.RltnIdx);
        leaf != nullptr && !nullRejecting.empty())
      leaf->SetNullRejectingBounds(std::move(nullRejecting));
    // The leaves walk forwards and the exact bounds are described for that direction, so a
    // reversed index keeps all of its row tests.
    if (!reverse)
      built.SkipImpliedComparisons(Select.SearchCondition(), *relation, table.RltnIdx, indexDef,
                                   table.FieldRatings);
  }
}

// Finds the comparisons that the range on the first index level already guarantees and registers
// them with a condition that passes over them. Nothing is left out for good: at each row the leaf
// is asked whether its present range is exact.
void TTdbQueryExecutionPlan::SkipImpliedComparisons(TTdbSearchCondition* Where,
                                                    TTdbRelation& Relation, TTdbRltnIdx RltnIdx,
                                                    const TTdbSortDef& IndexDef,
                                                    const TTdbFieldRatingArray& FieldRatings) {
  // An outer join delivers rows without a record of the ranged relation,
  // where a comparison of its column is unknown.
  if (!TTdbSqlCondition::CanBoundFirstLevelExactly(Relation, IndexDef) || !FRelationTree ||
      HasOuterJoin(*FRelationTree))
    return;
  const int16_t columnNo = IndexDef.Items(0).ColumnNo;
  const TTdbFieldRating* rating = TTdbSqlCondition::LevelRating(FieldRatings, columnNo);
  TTdbQueryRelationNode* leaf = FindLeaf(*FRelationTree, RltnIdx);
  if (rating == nullptr || leaf == nullptr) return;
  // Done before the search for comparisons, and also when none is found; exact bounds serve the
  // range itself.
  leaf->SetFirstLevelBounds(rating->LowerStrict, rating->UpperStrict);
  // A null sorts before every number, so that only a lower bound keeps
  // the nulls of a nullable column out of the range.
  const bool nullable = Relation.GetColumnDef(columnNo)->DataType()->Nullable();
  // The AND chains the comparisons may stand in: the WHERE condition's and
  // every ON condition's (an OR makes no chain).
  std::vector<std::pair<TTdbSearchCondition*, TTdbQueryOperatorNode*>> chains;
  // A null operator marks the chain of the WHERE condition, which is replaced in the plan and not
  // in a join node.
  if (Where != nullptr) chains.emplace_back(Where, nullptr);
  const std::function<void(TTdbQueryExecNode&)> collect = [&](TTdbQueryExecNode& Node) {
    auto* op = dynamic_cast<TTdbQueryOperatorNode*>(&Node);
    if (op == nullptr) return;
    if (op->JoinTree() != nullptr) chains.emplace_back(op->JoinTree(), op);
    collect(op->LeftOperand());
    collect(op->RightOperand());
  };
  collect(*FRelationTree);
  for (const auto& [tree, op] : chains) {
    if (tree->SearchCondition() != nullptr) continue;
    for (TTdbBooleanTerm* term = tree->BooleanTerm(); term; term = term->BooleanTerm()) {
      const TTdbBooleanFactor* factor = term->BooleanFactor();
      // Only the very comparison that supplied a bound qualifies. Another one on the same column
      // may be narrower or wider than the range and still has to be tested.
      if (factor == nullptr || (factor != rating->LowerSource && factor != rating->UpperSource))
        continue;
      const bool both =
          factor->ComparisonOperator() == tcoEqual || factor->ComparisonOperator() == tcoBetween;
      const bool lower = factor == rating->LowerSource;
      const bool upper = factor == rating->UpperSource;
      // An equality or BETWEEN is implied only if it supplied both ends. For x BETWEEN 1 AND 9
      // with x < 5 supplying the upper bound, the BETWEEN gave only the lower one and continues to
      // be tested.
      if (both && !(lower && upper)) continue;
      TRangedCondition* ranged = nullptr;
      // Several comparisons of one chain, possibly for different relations, share a single
      // condition object, so a new one is made only for a tree that has none yet.
      for (const auto& [skippedTree, condition] : FSkipping)
        if (skippedTree == tree) ranged = static_cast<TRangedCondition*>(condition);
      if (ranged == nullptr) {
        auto made = std::make_shared<TRangedCondition>(*tree);
        ranged = made.get();
        FWrappedConditions.push_back(std::move(made));
        FSkipping.emplace_back(tree, ranged);
        if (op != nullptr) {
          op->SkipWith(ranged);
        } else {
          FSkippingTree = tree;
          FSearchCondition = ranged;
        }
      }
      // For x < 10 on a nullable column, a range open at the bottom also holds the nulls, for
      // which the comparison is not true. The test is therefore left out only when the lower end
      // is exact as well; on a column without nulls the upper end is enough.
      ranged->Add({factor, leaf, columnNo, lower || (upper && nullable), upper});
    }
  }
}

std::u16string TTdbQueryExecutionPlan::GetExpressionText() const {
  return FRelationTree ? FRelationTree->GetExpressionText() : std::u16string();
}

}  // namespace tdb
