// The SELECT command: one query of a statement (a SELECT with joins,
// WHERE, GROUP BY, HAVING, DISTINCT, TOP and ORDER BY, a bare table, or a
// UNION, INTERSECT or EXCEPT of two operands).
//
// Every table reference gets an alias relation of its own ("AliasFor" and
// the table's name), so a table may be joined with itself. A plain SELECT
// delivers a result set of row references ("SimpleResultSet"), computed
// anew on every execution. A grouped SELECT folds the rows of that
// result's plan (the intermediate relation) into one entry per group with
// running values of its own, found by a hash of the key (or through the
// key order, for text keys), and then writes the groups in key order into
// a temporary table ("GroupResultSet"); where no key or aggregate allows
// that, the intermediate relation is sorted by the group key and folded
// group after group. A DISTINCT SELECT copies the sorted rows; a
// set operation fills a temporary table ("SetOpResult") from its two
// operands. LiveResultIndexNo names the index of the result relation
// through which its rows are read in order; 255 means row order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/sql/TdbSqlStatement.h"

namespace tdb {

class TTdbAccessor;
class TTdbColumnDefs;
class TTdbRelation;
class TTdbResultSet;
class TTdbSortDef;
class TTdbSqlSelectExpression;
class TTdbSqlSortSpecificationList;
class TTdbSqlTableExpression;
class TTdbSqlTablePrimitive;
class TTdbSqlTableSimplePrimitive;
class TSqlStdFunction;
struct TTdbColumnOrigin;

enum TTdbQueryType : uint8_t { tqtDirect, tqtUnion, tqtIntersect, tqtSimple, tqtGrouping };

class TTdbQuery : public TTdbDmlCommand {
 public:
  TTdbQuery(TTdbCatalog& Catalog, std::unique_ptr<TTdbSqlCommand> SqlCommand);
  TTdbQuery(TTdbCatalog& Catalog, TTdbSqlCommand& SqlCommand);
  ~TTdbQuery() override;
  TTdbQuery* AsQuery() override { return this; }

  TTdbSqlQuery& SqlQuery() const;
  TTdbQueryType QueryType() const { return FQueryType; }
  TTdbCursorType RequestedCursorType() const { return FRequestedCursorType; }
  void SetRequestedCursorType(TTdbCursorType Value) { FRequestedCursorType = Value; }
  TTdbRelation* ResultSet() const { return FResultSet; }
  // The relation index of the result; 0 while there is none.
  TTdbRltnIdx ResultRltnIdx() const;
  int16_t LiveResultIndexNo() const { return FLiveResultIndexNo; }

  bool IsUnion() const;
  bool IsExcept() const;
  bool IsIntersect() const;
  bool IsSelect() const;
  bool IsTableReference() const;

  TTdbAccessorSet* GetAccessors() const override;
  int16_t SplitSubQueries() override;
  void RenameSplitTables() override;
  bool ResolveOuterReference(std::u16string_view ColumnName, TTdbSqlVariable*& Variable) override;
  int16_t PrepareResult(TTdbSqlVariableList& Parameters) override;
  int16_t OpenTables() override;
  int16_t InitExecution() override;
  void UpdateParameterValues(const TTdbSqlVariableList& Parameters) override;
  int32_t Execute() override;
  void Unprepare() override;
  // A correlated query's outer command starts a run, in which the query is
  // computed again per outer row.
  void BeginOuterRun() { FLinksChecked = false; }
  // Whether the tree reads an outer query's row; asked once per
  // preparation.
  bool ReadsOuterRow();
  void GetTouchedRelations(TTdbTouchedRelations& Relations) override;

 private:
  // Execute for an outer row of a correlated query; raises on failure.
  void Recalculate();
  // Takes the read locks of the correlated sub-queries' rows for one run
  // (TTdbResultSet::HoldReadLocks); what it took goes into Held, which the
  // caller releases.
  void HoldCorrelatedReads(std::vector<TTdbResultSet*>& Held) const;
  TTdbSqlSelectExpression* Select() const;
  // Opens the alias relation of every plain table reference of the select.
  int16_t OpenSelectTables(TTdbSqlSelectExpression& Select);
  int16_t ExpandStars(TTdbSqlSelectExpression& Select);
  int16_t PrepareSelect(TTdbSqlSelectExpression& Select, TTdbSqlVariableList& Parameters);
  int16_t PrepareTableReference(TTdbSqlTableSimplePrimitive& Primitive);
  // A bare table read live: a virtual relation over it, ordered by an
  // index of the ORDER BY.
  int16_t PrepareLiveTable(TTdbRelation& Relation);
  // The index text of an ORDER BY over a result table: column numbers, "-"
  // for descending; -50 for an item that names no column.
  static int16_t OrderText(TTdbRelation& Result, const TTdbSqlSortSpecificationList& Sort,
                           std::u16string& Text);
  int16_t BuildResultColumns(TTdbSqlSelectExpression& Select, bool LeaveOutAggregated,
                             TTdbColumnDefs& Columns,
                             std::vector<std::unique_ptr<TTdbColumnOrigin>>* Origins,
                             TTdbSqlVariableList* Variables);
  int16_t RecalcResultSet(TTdbResultSet& Relation);
  void FreeResults();

  // Grouping, DISTINCT and set operations.
  int16_t CalcGroupKeyText(TTdbSqlSelectExpression& Select, std::u16string& KeyText);
  // Computes the groups from the intermediate relation's plan and emits
  // one row per group in key order.
  int16_t ExecuteGrouping(TTdbSqlSelectExpression& Select, TTdbResultSet& Intermediate);
  // One walk over the plan's rows into a table of groups with running
  // values each (KeyDef nullptr: one group of all rows), then the groups
  // in key order. Hashed becomes false, with nothing emitted, when a key
  // cannot be placed without the sorted pass.
  int16_t FoldHashedGroups(TTdbSqlSelectExpression& Select, TTdbResultSet& Intermediate,
                           const TTdbSortDef* KeyDef, std::vector<TSqlStdFunction*>& Aggregates,
                           TTdbAccessor& Emitter, bool& Hashed);
  // The rows recomputed in key order, folded group after group.
  int16_t FoldSortedGroups(TTdbSqlSelectExpression& Select, TTdbRelation& Intermediate,
                           const TTdbSortDef* KeyDef, TTdbAccessor& Emitter);
  int16_t EmitGroup(TTdbSqlSelectExpression& Select, TTdbAccessor& Result);
  // Fills the result's index "sys_Restricted" (made on the first run, the
  // ordering index's definition) with the first Top entries of the index
  // Ordering and moves it to number 0, which becomes the live index. The
  // result holds every group still. 0 or a negative code.
  int16_t RestrictToTop(TTdbRelation& Result, TTdbIndexNo Ordering, int32_t Top);
  int16_t DropRowsAfter(TTdbRelation& Result, TTdbIndexNo Ordering, int32_t Top);
  // Copies the rows of the intermediate relation into the result table,
  // each computed from its select elements: without repeats for DISTINCT,
  // else every row, in the intermediate's order.
  int16_t FillDistinctResult(TTdbSqlSelectExpression& Select, TTdbRelation& Intermediate);
  int16_t CalcResultSortDef(std::unique_ptr<TTdbSortDef>& SortDef);
  // Operands of a set operation that are not plain tables become
  // sub-queries.
  int16_t SplitSetOperands();
  void SplitOperand(std::unique_ptr<TTdbSqlTableExpression> Expression,
                    TTdbSqlTableSimplePrimitive& Placeholder);
  int16_t PrepareSetOperation();
  // Appends the matched columns of the operand's current row to Target's
  // new record (not posted); 0 or a negative code.
  int16_t PutOperandRow(TTdbAccessor& Operand, bool Right, TTdbAccessor& Target);
  int32_t ExecuteUnion();
  int32_t ExecuteIntersectExcept(bool All);
  // The two operand relations of a set operation; nullptr when missing.
  TTdbRelation* Operand(bool Right) const;

  TTdbQueryType FQueryType = tqtDirect;
  TTdbCursorType FRequestedCursorType = tctLiveResult;
  TTdbRelation* FIntermediateResultSet = nullptr;
  // Holders keep the relations in use, so that the catalog does not close
  // them as unneeded temporary relations while the command lives.
  std::unique_ptr<TTdbAccessor> FIntermediateAccessor;
  TTdbRelation* FResultSet = nullptr;
  std::unique_ptr<TTdbAccessor> FResultAccessor;
  int16_t FLiveResultIndexNo = 255;
  // The WHERE condition last found to hold no full-text predicate.
  const TTdbSearchCondition* FPlainCondition = nullptr;
  // Set operations: matched columns of each operand, in match order, and
  // the result columns they feed.
  std::vector<int16_t> FLeftColumns;
  std::vector<int16_t> FRightColumns;
  // Placeholders of split set operands, in the order of their
  // sub-commands; marked here so that a table of any name reads as itself.
  std::vector<TTdbSqlTableSimplePrimitive*> FSplitPlaceholders;
  // Recomputed for an outer row; and whether the links of the relations
  // were checked since the outer command's run began (Execute).
  bool FRecalculating = false;
  bool FLinksChecked = false;
  // What every execution asks for its locks, fixed once prepared: whether
  // the tree reads an outer query's row (unknown, -1, until asked), and the
  // relations it reads.
  int8_t FCorrelated = -1;
  bool FReadRelationsKnown = false;
  std::vector<TTdbRltnIdx> FReadRelations;
  // DISTINCT: the unique index of the result made by the first execution.
  int16_t FDistinctIndexNo = -1;
  // The accessor set of a row-reference result, owned once the context
  // lets go of it.
  std::unique_ptr<TTdbAccessorSet> FResultAccessors;
};

}  // namespace tdb
