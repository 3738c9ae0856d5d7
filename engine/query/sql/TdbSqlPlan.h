// The nested-loop join plan: leaves step through one relation each along an
// access path, operators combine two subtrees as cross, inner or outer join.
// When the row condition fails, the search resumes at the deepest relation
// that made it fail instead of at the innermost loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/query/sql/TdbSqlStatements.h"
#include "engine/query/tpl/TplDatabase.h"

namespace tdb {

class TTdbAccessor;
class TTdbAccessorSet;
class TTdbAdlModel;
class TTdbCatalog;
class TTdbCondition;
class TTdbSortDef;
struct TTdbLongIndexInfo;
class TTdbQueryExecutionPlan;
class TTdbQueryRelationNode;
class TTdbResultSet;
class TTdbSearchCondition;
class TTplContext;

enum TTdbQueryBrowseMode : uint8_t { qbmNormal, qbmLog, qbmOuter };
enum TTdbQueryFindResult : uint8_t { tqfError, tqfSuccess, tqfFailure };

inline constexpr int32_t kTdbNoCut = 32767;

class TTdbQueryExecNode {
 public:
  explicit TTdbQueryExecNode(TTdbQueryExecutionPlan& Plan) : FQueryExecPlan(&Plan) {}
  virtual ~TTdbQueryExecNode() = default;
  TTdbQueryExecNode(const TTdbQueryExecNode&) = delete;
  TTdbQueryExecNode& operator=(const TTdbQueryExecNode&) = delete;

  virtual std::unique_ptr<TTdbQueryExecNode> Clone(TTdbQueryExecutionPlan& Plan) const = 0;
  // This node as a leaf over one relation; nullptr for any other. Asked on
  // every run of a sub-query's result, where a type query would cost more.
  virtual TTdbQueryRelationNode* AsRelationNode() { return nullptr; }
  virtual std::u16string GetExpressionText() = 0;
  virtual bool FindRelation(TTdbRltnIdx RltnIdx) const = 0;
  // 0 when every index the tree reads through opens, else -1.
  virtual int16_t CheckIndexesOpen() = 0;
  virtual bool DefineLink(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo, TTdbRltnIdx LinkRltnIdx,
                          const TTdbSortDef& LinkIndexVector) = 0;
  virtual bool HasLink(TTdbRltnIdx LeftRltnIdx, TTdbRltnIdx RightRltnIdx) const = 0;
  virtual bool SetLink(TTdbJoinType Operator, TTdbRltnIdx LeftRltnIdx, TTdbRltnIdx RightRltnIdx,
                       const TTdbSortDef* LeftIndexVector, const TTdbSortDef* RightIndexVector) = 0;
  virtual bool SetFixedRecord(TTdbRltnIdx RltnIdx, int32_t RecNo) = 0;
  virtual bool SetFilter(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo,
                         const TTdbLongIndexInfo& FirstIndexInfo,
                         const TTdbLongIndexInfo& LastIndexInfo) = 0;
  virtual bool SetIndex(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo) = 0;
  // The hit list stays its owner's.
  virtual bool SetFulltextResult(TTdbRltnIdx RltnIdx, TTdbFulltextResult* FulltextResult) = 0;
  // Takes the non-null bound expressions over when it takes the range.
  virtual bool SetIndexRange(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo,
                             TTdbExpressionArray& Expressions) = 0;
  virtual void DefineLinks(TTdbCatalog& Catalog) { (void)Catalog; }
  virtual void GetRltnIdxVector(TTdbRltnIdxVector& RltnIdxs, int32_t& Idx) const = 0;
  // Numbers the leaves from RltnCountLeft; the number of leaves.
  virtual int32_t CalcRltnVectorIdx(int32_t RltnCountLeft) = 0;
  virtual void Initialize() = 0;
  virtual void Reset() = 0;
  virtual void ToBot() = 0;
  virtual TTdbQueryFindResult FindNext(int32_t CutRltnPos) = 0;

  // Unranged: read in record order, without the ranges the plan derived
  // from conditions, which may name relations outside this subtree.
  virtual void SetUnranged(bool Value) { FUnranged = Value; }
  // The record numbers of the leaves' current rows, left to right (0 for a
  // leaf standing before its first record).
  virtual void AppendRowKey(std::vector<int32_t>& Key) const = 0;
  // The position of the subtree's first leaf.
  virtual int32_t FirstRltnPos() const = 0;

  void SwitchMode(TTdbQueryBrowseMode Mode);
  TTdbQueryBrowseMode BrowseMode() const { return FBrowseMode; }
  int32_t RltnVectorIdx() const { return FRltnVectorIdx; }
  int32_t RowNo() const { return FRowNo; }

 protected:
  // Record numbers of the right side that a RIGHT or FULL join delivered.
  bool IsVisited(int32_t RecNo) const;
  void MarkVisited(int32_t RecNo);

  int32_t FRltnVectorIdx = 0;
  std::vector<bool> FVisitedRows;
  // A joined right side's delivered rows, by their row keys.
  std::set<std::vector<int32_t>> FVisitedKeys;
  bool FUnranged = false;
  TTdbQueryBrowseMode FBrowseMode = qbmNormal;
  int32_t FRowNo = 0;
  TTdbQueryExecutionPlan* FQueryExecPlan;

  friend class TTdbQueryOperatorNode;
};

class TTdbQueryRelationNode : public TTdbQueryExecNode {
 public:
  TTdbQueryRelationNode(TTdbQueryExecutionPlan& Plan, TTdbCatalog& Catalog, TTdbAccessor& Accessor);
  ~TTdbQueryRelationNode() override;
  TTdbQueryRelationNode* AsRelationNode() override { return this; }

  std::unique_ptr<TTdbQueryExecNode> Clone(TTdbQueryExecutionPlan& Plan) const override;
  std::u16string GetExpressionText() override;
  bool FindRelation(TTdbRltnIdx RltnIdx) const override { return RltnIdx == this->RltnIdx(); }
  int16_t CheckIndexesOpen() override;
  bool DefineLink(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo, TTdbRltnIdx LinkRltnIdx,
                  const TTdbSortDef& LinkIndexVector) override;
  bool HasLink(TTdbRltnIdx, TTdbRltnIdx) const override { return false; }
  bool SetLink(TTdbJoinType, TTdbRltnIdx, TTdbRltnIdx, const TTdbSortDef*,
               const TTdbSortDef*) override {
    return false;
  }
  bool SetFixedRecord(TTdbRltnIdx RltnIdx, int32_t RecNo) override;
  bool SetFilter(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo, const TTdbLongIndexInfo& FirstIndexInfo,
                 const TTdbLongIndexInfo& LastIndexInfo) override;
  bool SetIndex(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo) override;
  bool SetFulltextResult(TTdbRltnIdx RltnIdx, TTdbFulltextResult* FulltextResult) override;
  bool SetIndexRange(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo,
                     TTdbExpressionArray& Expressions) override;
  void GetRltnIdxVector(TTdbRltnIdxVector& RltnIdxs, int32_t& Idx) const override;
  int32_t CalcRltnVectorIdx(int32_t RltnCountLeft) override;
  void Initialize() override;
  void Reset() override;
  void ToBot() override;
  TTdbQueryFindResult FindNext(int32_t CutRltnPos) override;

  void AppendRowKey(std::vector<int32_t>& Key) const override;
  int32_t FirstRltnPos() const override { return FRltnVectorIdx; }

  TTdbRltnIdx RltnIdx() const;
  TTdbAccessor& Accessor() const { return *FAccessor; }
  // Whether the leaf's records come in the order of index IndexNo when
  // it walks that index where nothing else chose its path: it has no
  // other index, no fixed record, hit list, link or bounds of its own.
  bool CanWalkInOrderOf(TTdbIndexNo IndexNo) const;
  // The index walked where nothing else chose the path, so that the
  // records come in its order; -1 for record order. Requires
  // CanWalkInOrderOf(IndexNo) for an index.
  void SetOrderIndex(TTdbIndexNo IndexNo) { FOrderIndexNo = IndexNo; }
  // The first level of the range bounded exactly where the index walked
  // allows it (TTdbFirstLevelBounds), strict sides moved by one.
  void SetFirstLevelBounds(bool LowerStrict, bool UpperStrict);
  // Bounds of the range's comparisons that no value holds against a null
  // (=, <, <=, >, >=, BETWEEN): where one of them is null, the condition
  // they stand in is never true for a record of this leaf, and the range
  // is left empty instead of walking the records it cannot accept.
  void SetNullRejectingBounds(TTdbExpressionArray Bounds) {
    FNullRejecting = std::move(Bounds);
    FNullTests.clear();
  }
  // Whether the records the leaf delivers since its last Reset are exactly
  // those whose column ColumnNo lies within the first level's asked sides:
  // the range stands, over an index whose first level is that column, and
  // those sides hold their bounds as the condition gave them.
  bool WalksExactly(int16_t ColumnNo, bool Lower, bool Upper) const;

 private:
  // The key range of the link from the linked relation's current record;
  // false when a value cannot be stored in the key column.
  bool CalcLinkBounds();

  // What a range over FIndexNo needs of the index, the same for every
  // Reset of one run of the plan (an inner leaf is reset per outer row).
  struct TRangeIndex {
    bool Known = false;
    // Nil when the index has no definition to bound.
    const TTdbSortDef* Def = nullptr;
    // The first level can be bounded exactly (TTdbFirstLevelBounds).
    bool ExactFirstLevel = false;
    // A unique index of that one level: an exact equality finds one
    // record at most.
    bool UniqueOneLevel = false;
    // The column of an index of one ascending level that holds it as the
    // record stores it, when both sides of the range are one value (an
    // equality): that value goes straight into the key. Nil otherwise.
    const TTdbColumnDef* SameValueColumn = nullptr;
  };
  const TRangeIndex& RangeIndex();
  // Puts the range's one value into both keys of Size bytes as the
  // column's codec stores it in a record, which is the key's level, with
  // the record numbers that open and close the run. False, with nothing
  // decided, where the value is null, of another type than the column or,
  // for an exactly bounded level, beyond the column's range.
  bool PutSameValueKeys(TTdbLongIndexInfo& Lower, TTdbLongIndexInfo& Upper, size_t Size);
  // Whether a bound of FNullRejecting is null for the current outer row;
  // SameValuePut: the range's one value went into the keys, so it is known
  // not to be null.
  bool NullRejected(bool SameValuePut);
  // How NullRejected tests each bound of FNullRejecting, found at its first
  // call in a run: a literal is null or not for the whole run, and a bound
  // that reads the range's one value (an outer column or a parameter, read
  // alike twice) is not null once PutSameValueKeys put it into the keys.
  // Everything else is computed for every outer row.
  enum class TNullTest : uint8_t { kEachRow, kSameValue, kNever, kAlways };
  void ClassifyNullRejecting();

  TTdbCatalog* FCatalog;
  TTdbAccessor* FAccessor;
  TTdbIndexNo FIndexNo = -3;
  std::unique_ptr<TTdbLongIndexInfo> FFirstIndexInfo;
  std::unique_ptr<TTdbLongIndexInfo> FLastIndexInfo;
  int32_t FFixedRecNo = 0;
  TTdbExpressionArray FExpressions;
  TTdbExpressionArray FNullRejecting;
  // Empty until NullRejected classifies FNullRejecting; emptied by
  // Initialize.
  std::vector<TNullTest> FNullTests;
  TTdbFulltextResult* FFulltextResult = nullptr;
  TTdbRltnIdx FLinkRltnIdx = 0;
  std::unique_ptr<TTdbSortDef> FLinkIndexDef;
  TTdbIndexNo FOrderIndexNo = -1;
  bool FBoundsFirstLevel = false;
  TTdbFirstLevelBounds FFirstLevel;
  // The range's one level has the same column, parameter or outer value on
  // both sides (an equality): an exact lower key gives the upper one.
  bool FSameBounds = false;
  // The first level's column of the range the last Reset set; 0 for none.
  int16_t FExactColumnNo = 0;
  TRangeIndex FRangeIndex;
  // The range the last Reset set holds one record at most: once it was
  // delivered, no step to the range's end is needed.
  bool FAtMostOneRecord = false;
};

class TTdbQueryOperatorNode : public TTdbQueryExecNode {
 public:
  TTdbQueryOperatorNode(TTdbQueryExecutionPlan& Plan, std::unique_ptr<TTdbQueryExecNode> Left,
                        TTdbJoinType Operator, std::unique_ptr<TTdbQueryExecNode> Right);
  ~TTdbQueryOperatorNode() override;

  std::unique_ptr<TTdbQueryExecNode> Clone(TTdbQueryExecutionPlan& Plan) const override;
  std::u16string GetExpressionText() override;
  bool FindRelation(TTdbRltnIdx RltnIdx) const override;
  int16_t CheckIndexesOpen() override;
  bool DefineLink(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo, TTdbRltnIdx LinkRltnIdx,
                  const TTdbSortDef& LinkIndexVector) override;
  bool HasLink(TTdbRltnIdx LeftRltnIdx, TTdbRltnIdx RightRltnIdx) const override;
  bool SetLink(TTdbJoinType Operator, TTdbRltnIdx LeftRltnIdx, TTdbRltnIdx RightRltnIdx,
               const TTdbSortDef* LeftIndexVector, const TTdbSortDef* RightIndexVector) override;
  bool SetFixedRecord(TTdbRltnIdx RltnIdx, int32_t RecNo) override;
  bool SetFilter(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo, const TTdbLongIndexInfo& FirstIndexInfo,
                 const TTdbLongIndexInfo& LastIndexInfo) override;
  bool SetIndex(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo) override;
  bool SetFulltextResult(TTdbRltnIdx RltnIdx, TTdbFulltextResult* FulltextResult) override;
  bool SetIndexRange(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo,
                     TTdbExpressionArray& Expressions) override;
  void DefineLinks(TTdbCatalog& Catalog) override;
  void GetRltnIdxVector(TTdbRltnIdxVector& RltnIdxs, int32_t& Idx) const override;
  int32_t CalcRltnVectorIdx(int32_t RltnCountLeft) override;
  void Initialize() override;
  void Reset() override;
  void ToBot() override;
  TTdbQueryFindResult FindNext(int32_t CutRltnPos) override;

  void SetUnranged(bool Value) override;
  void AppendRowKey(std::vector<int32_t>& Key) const override;
  int32_t FirstRltnPos() const override { return FLeftOperand->FirstRltnPos(); }

  TTdbJoinType Operator() const { return FOperator; }
  void SetLinkRelations(TTdbRltnIdx LeftRltnIdx, TTdbRltnIdx RightRltnIdx,
                        const TTdbSortDef* LeftIndexVector, const TTdbSortDef* RightIndexVector);
  void SetSearchCondition(TTdbCondition* Condition) { FSearchCondition = Condition; }
  // The ON condition's statement tree (not owned), and a test of it that
  // skips comparisons the right side's ranges imply; a copy of the node
  // tests the whole tree.
  void SetJoinTree(TTdbSearchCondition* Tree) { FJoinTree = Tree; }
  TTdbSearchCondition* JoinTree() const { return FJoinTree; }
  void SkipWith(TTdbCondition* Condition);
  TTdbQueryExecNode& LeftOperand() const { return *FLeftOperand; }
  TTdbQueryExecNode& RightOperand() const { return *FRightOperand; }

 private:
  TTdbQueryFindResult RightSearch(int32_t CutRltnPos);
  // The leaf of the right operand that delivers the rows marked as
  // visited: the right subtree when it is one leaf.
  TTdbQueryRelationNode* RightLeaf() const;
  // Whether the joined right side's current row was delivered already.
  bool RightRowVisited() const;

  std::unique_ptr<TTdbQueryExecNode> FLeftOperand;
  TTdbJoinType FOperator;
  std::unique_ptr<TTdbQueryExecNode> FRightOperand;
  TTdbRltnIdx FLeftRltnIdx = 0;
  TTdbRltnIdx FRightRltnIdx = 0;
  std::unique_ptr<TTdbSortDef> FLeftIndexDef;
  std::unique_ptr<TTdbSortDef> FRightIndexDef;
  TTdbCondition* FSearchCondition = nullptr;
  TTdbSearchCondition* FJoinTree = nullptr;
  TTdbCondition* FWholeCondition = nullptr;
};

class TTdbQueryExecutionPlan {
 public:
  using TNeedOuterReferences = std::function<void()>;

  explicit TTdbQueryExecutionPlan(TTdbCatalog& Catalog);
  // Same catalog and context, the tree cloned.
  static std::unique_ptr<TTdbQueryExecutionPlan> CreateCopy(const TTdbQueryExecutionPlan& Plan);
  ~TTdbQueryExecutionPlan();
  TTdbQueryExecutionPlan(const TTdbQueryExecutionPlan&) = delete;
  TTdbQueryExecutionPlan& operator=(const TTdbQueryExecutionPlan&) = delete;

  void BeginBuild(TTdbAccessorSet& Context);
  void AddRelation(TTdbRltnIdx RltnIdx);
  void AddOperator(TTdbJoinType JoinType, TTdbCondition* SearchCondition);
  // The same with an ON condition of a statement tree (not owned).
  void AddOperator(TTdbJoinType JoinType, TTdbSearchCondition* SearchCondition);
  void AddOperator(TTdbJoinType JoinType, std::nullptr_t) {
    AddOperator(JoinType, static_cast<TTdbCondition*>(nullptr));
  }
  // A key link; raises "Invalid link" when the relations are not on the
  // two sides.
  void AddOperator(TTdbJoinType JoinType, TTdbRltnIdx LeftRltnIdx, TTdbRltnIdx RightRltnIdx,
                   const TTdbSortDef* LeftIndexVector, const TTdbSortDef* RightIndexVector);
  // Raises "Could not open indexes." when an index of the tree does not
  // open.
  void EndBuild();
  void InitFromRelation(TTdbAccessorSet& Context, TTdbRltnIdx RltnIdx);
  // The plan of the automatic data links: UsedRelations grows by their
  // ancestors in the model; from the model's primary each child is joined
  // to its parent by its link (LEFT OUTER for an outer relation, else
  // INNER), the rest by cross joins. Context takes the plan's order.
  void InitFromAdlModel(TTdbAdlModel& AdlModel, TTdbAccessorSet& Context,
                        TTdbRltnIdxSet& UsedRelations);

  // Raises "Could not create index." when a link index is missing.
  void Initialize();
  void Reset();
  // Reset without Initialize: for a walk started again while nothing of the
  // relations changed since the last Reset (a correlated query's next outer
  // row). The ranges are computed anew from the outer values.
  void Restart();
  // False at the end of the rows and on an accessor's error; LastFindError
  // tells the two apart.
  bool FindNext();
  TTdbQueryFindResult LastFindResult() const { return FLastFindResult; }
  // The accessor's negative code behind the last tqfError.
  int16_t LastFindError() const { return FLastFindError; }
  void NoteFindError(int16_t Code) { FLastFindError = Code; }

  TTdbAccessor* GetAccessor(TTdbRltnIdx RltnIdx) const;
  int32_t GetRltnPos(TTdbRltnIdx RltnIdx) const;
  bool HasLink(TTdbRltnIdx LeftRltnIdx, TTdbRltnIdx RightRltnIdx) const;
  int32_t RltnIdxCount() const;
  TTdbRltnIdx GetRltnIdx(int32_t Index) const;
  TTdbRltnIdxSet RltnIdxSet() const;
  const TTdbRltnIdxVector& RltnIdxVector() const { return FRltnIdxVector; }
  int32_t LeafCount() const { return FLeafCount; }

  bool SetLink(TTdbJoinType Operator, TTdbRltnIdx LeftRltnIdx, TTdbRltnIdx RightRltnIdx,
               const TTdbSortDef* LeftIndexVector, const TTdbSortDef* RightIndexVector);
  bool SetFixedRecord(TTdbRltnIdx RltnIdx, int32_t RecNo);
  bool SetFilter(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo, const TTdbLongIndexInfo& FirstIndexInfo,
                 const TTdbLongIndexInfo& LastIndexInfo);
  bool SetIndex(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo);
  bool SetFulltextResult(TTdbRltnIdx RltnIdx, TTdbFulltextResult* FulltextResult);
  // Hands the expressions to the tree; the entries it did not take are
  // freed.
  bool SetIndexRange(TTdbRltnIdx RltnIdx, TTdbIndexNo IndexNo, TTdbExpressionArray& Expressions);

  // The plan of a SELECT's row references, given to Result: the join order
  // from the ratings of the ON and WHERE conditions (prepared in Context),
  // a left-deep chain over the FROM list, and per relation the best index
  // with its range. A plain table reference stands for the catalog's
  // relation of its internal name.
  static void BuildPlan(TTdbCatalog& Catalog, TTdbSqlSelectExpression& Select, TTplContext& Context,
                        TTdbResultSet& Result);

  std::u16string GetExpressionText() const;

  TTdbCatalog& Catalog() const { return *FCatalog; }
  TTdbAccessorSet* Context() const { return FContext; }
  TTdbCondition* SearchCondition() const { return FSearchCondition; }
  void SetSearchCondition(TTdbCondition* Value) { FSearchCondition = Value; }
  // A WHERE condition of a statement tree (not owned).
  void SetSearchCondition(TTdbSearchCondition* Value);
  void SetFilter(TTdbCondition* Value) { FFilter = Value; }
  void SetOnNeedOuterReferences(TNeedOuterReferences Value) {
    FOnNeedOuterReferences = std::move(Value);
  }
  int32_t RowAccessCount() const { return FRowAccessCount; }
  TTdbQueryExecNode* RelationTree() const { return FRelationTree.get(); }

 private:
  TTdbCatalog* FCatalog;
  TNeedOuterReferences FOnNeedOuterReferences;
  std::unique_ptr<TTdbQueryExecNode> FRelationTree;
  std::vector<std::unique_ptr<TTdbQueryExecNode>> FBuildingStack;
  // Wraps a statement tree's condition (not owned) for the row tests.
  TTdbCondition* Wrap(TTdbSearchCondition* Condition);
  void AddTree(TTdbSqlTableReference& Reference);

  // A leaf ranged over comparisons of the WHERE or an ON condition that
  // then need no test of their own: the condition skips them while the
  // range stands exactly (see TTdbFirstLevelBounds).
  void SkipImpliedComparisons(TTdbSearchCondition* Where, TTdbRelation& Relation,
                              TTdbRltnIdx RltnIdx, const TTdbSortDef& IndexDef,
                              const TTdbFieldRatingArray& FieldRatings);

  TTdbCondition* FSearchCondition = nullptr;
  // The WHERE tree behind FSearchCondition when that skips comparisons of
  // this plan's leaves: a copy tests the whole tree.
  TTdbSearchCondition* FSkippingTree = nullptr;
  // The skipping test of each condition tree that has one.
  std::vector<std::pair<const TTdbSearchCondition*, TTdbCondition*>> FSkipping;
  TTdbCondition* FFilter = nullptr;
  // Shared with copies of the plan, whose trees point at them too.
  std::vector<std::shared_ptr<TTdbCondition>> FWrappedConditions;
  TTdbAccessorSet* FContext = nullptr;
  TTdbRltnIdxVector FRltnIdxVector{};
  int32_t FLeafCount = 0;
  int32_t FRowAccessCount = 0;
  TTdbQueryFindResult FLastFindResult = tqfFailure;
  int16_t FLastFindError = 0;
};

}  // namespace tdb
