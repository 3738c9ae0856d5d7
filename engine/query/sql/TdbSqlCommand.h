// Nodes of the SQL expression tree that only SQL texts produce: the
// built-in functions (TSqlStdFunction and its CAST, CURRENTRECORDID and
// PICK variants), the CASE expression, the full-text predicate CONTAINS and
// the comparison of a value with a sub-query.
//
// Built-in functions. Scalar functions evaluate their arguments in order
// and stop at the first null one: the result is then null and the later
// arguments are not evaluated. Preparation types a lone parameter argument
// by ArgumentColumnType, adds the default arguments (SUBSTRING's length
// -1, the trims' empty character, STR's 0, 0, '', '', '') and sets the
// result type. Aggregations are reset per group, accumulate once per row
// (a row whose argument is null is skipped) and deliver on evaluation:
// MAX and MIN keep the first of equal values; FIRST keeps the group's
// first value, LAST its last. SUM is Int64 over integer types (Boolean,
// record ids and links included) and Float over Float, else 44 at
// preparation; an Int64 overflow raises 43 with the function's text. AVG is
// a Float, COUNT a LongInt that is never null. All-null groups give null,
// COUNT 0.
//
// CASE. Each WHEN is tried in order; the first true one delivers its THEN
// converted into the CASE's type, the common super type of the THENs (44
// when there is none). Without a true WHEN the ELSE, else null. Aggregates
// inside the branches are reset and accumulated with the CASE.
//
// CONTAINS. True for the searched table's current record when it is in the
// hit set that the statement fills by a full-text search before the rows
// are read.
//
// Sub-query comparisons. EXISTS, IN and op ALL/ANY/SOME over a query whose
// result relation the statement supplies. Normalisation turns = ANY into
// IN and orders an IN sub-query by its first column; preparation looks up
// an index of the result for IN, else rewrites the comparison into EXISTS
// over the sub-query with the outer value as a reference. The comparison
// does not own its sub-query.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/query/sql/TdbExpression.h"
#include "engine/query/sql/TdbSqlParser.h"

namespace tdb {

class TTdbAccessorSet;
class TTdbCatalog;
class TTdbFulltextResult;
class TTdbRelation;

// An error of a statement's preparation (44, 50, ...).
class ESqlCommand : public ETdbEngine {
 public:
  ESqlCommand(int16_t Code, std::u16string_view Description) : ETdbEngine(Code, Description) {}
  ESqlCommand(int16_t Code, std::initializer_list<FormatArg> Args) : ETdbEngine(Code, Args) {}
};

// The running values of one aggregate for one group: the accumulator (the
// sum of AVG) and the count of AVG.
struct TTdbAggregateState {
  TTdbWorkValue Value1;
  TTdbWorkValue Value2;
};

class TSqlStdFunction : public TTdbFunction {
 public:
  explicit TSqlStdFunction(TFunctionId FunctionId) : FSqlFunction(FunctionId) {}

  TFunctionId SqlFunction() const { return FSqlFunction; }

  bool IsAggregation() const override;
  // MAX, MIN, MAXN, MINN, FIRST, LAST and PICK: the value is one of the
  // argument's values, of the argument's type.
  bool KeepsOneValue() const;
  // The column type code the argument is read as (3 Float, 17 DateTime, 18
  // WideString, 20 Int64), -99 for any type.
  int16_t ArgumentColumnType(int32_t Index) const override;
  void DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) override;
  std::u16string EasyText() override;
  std::u16string SqlText() const override;
  std::unique_ptr<TTdbFunction> Clone() const override;
  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void ResetAggregations() override;
  void CalcAggregations() override;
  // Whether the function keeps running values (after preparation): every
  // aggregate but MAXN, MINN and PICK.
  bool Accumulates() const { return FDataType1 != nullptr; }
  // Reset, accumulate and deliver through State from now on, so that each
  // group of a grouping pass keeps its own values; nullptr returns to the
  // function's own. State must outlive the binding.
  void BindAggregateState(TTdbAggregateState* State) { FState = State ? State : &FOwnState; }

 protected:
  bool SameFunction(const TTdbFunction& Func) const override;
  // Copies the arguments, the id and the accumulators' types.
  void CopyFrom(const TSqlStdFunction& Source);
  // The arguments' values in order; false at the first null (the later
  // ones are not evaluated).
  bool EvaluateArguments(TTdbRltnIdxSet& RltnIdxs);
  const TTdbDataValue& ArgumentValue(int32_t Index) const { return FArguments.at(Index)->Value(); }
  // Fresh working values for the arguments.
  void AllocateArgumentValues();
  // The argument texts joined by ", ".
  std::u16string JoinedSql() const;
  std::u16string JoinedTpl();

 private:
  void PrepareScalar(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void CalculateScalar(TTdbDataValue& CalcResult);
  void Add(TTdbWorkValue& Sum, const TTdbDataValue& Value, const TTdbDataType* Type);

  TFunctionId FSqlFunction;
  TTdbAggregateState FOwnState;
  TTdbAggregateState* FState = &FOwnState;  // the values in use
  const TTdbDataType* FDataType1 = nullptr;
  const TTdbDataType* FDataType2 = nullptr;
  std::vector<std::unique_ptr<TTdbWorkValue>> FArguments;
};

// The type of an SQL column definition or of a CAST's target: data type
// name, size, precision, collation and nullability as written.
class TTdbSqlColumnDefinition {
 public:
  TTdbSqlColumnDefinition(std::u16string ColumnName, TTdbSqlType SqlType)
      : FColumnName(std::move(ColumnName)), FSqlType(SqlType) {}
  TTdbSqlColumnDefinition(const TTdbSqlColumnDefinition&) = delete;
  TTdbSqlColumnDefinition& operator=(const TTdbSqlColumnDefinition&) = delete;
  // A deep copy.
  std::unique_ptr<TTdbSqlColumnDefinition> Clone() const;

  const std::u16string& ColumnName() const { return FColumnName; }
  TTdbSqlType SqlType() const { return FSqlType; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  // Decimals of DOUBLE, precision of TIME, the number of AUTOINC.
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t Value) { FPrecision = Value; }
  // Collation of a character type, linked table of LINK and RELATION,
  // value names of ENUM (","-separated), display of AUTOINC.
  const std::u16string& StringParam() const { return FStringParam; }
  void SetStringParam(std::u16string Value) { FStringParam = std::move(Value); }
  bool MayBeNull() const { return FMayBeNull; }
  void SetMayBeNull(bool Value) { FMayBeNull = Value; }
  // DEFAULT (true) or SET (false) expression; nullptr when none.
  TTdbExpression* Expression() const { return FExpression.get(); }
  void SetExpression(std::unique_ptr<TTdbExpression> Value) { FExpression = std::move(Value); }
  bool ExpressionIsDefault() const { return FExpressionIsDefault; }
  void SetExpressionIsDefault(bool Value) { FExpressionIsDefault = Value; }

  // The type as the data type rule reads it: "VARCHAR(20) COLLATE x",
  // "DECIMAL(2)", "ENUM([A], [B]) NOT NULL", ...
  std::u16string TypeText() const;
  // The engine's type at level 6 with MayBeNull's nullability; nullptr for
  // sqlNone. Raises 138 for an unknown collation and 189 for a size out of
  // range.
  const TTdbDataType* GetDataType() const;

 private:
  std::u16string FColumnName;
  TTdbSqlType FSqlType;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  std::u16string FStringParam;
  bool FMayBeNull = true;
  std::unique_ptr<TTdbExpression> FExpression;
  bool FExpressionIsDefault = true;
};

// CAST(a AS type). A value that does not convert gives null, or the
// type's default when the target is NOT NULL; types that convert in
// neither direction are refused at preparation (44).
class TSqlCastFunction : public TSqlStdFunction {
 public:
  TSqlCastFunction() : TSqlStdFunction(sftCast) {}

  TTdbSqlColumnDefinition* TargetType() const { return FTargetType.get(); }
  void SetTargetType(std::unique_ptr<TTdbSqlColumnDefinition> Value) {
    FTargetType = std::move(Value);
  }

  bool IsAggregation() const override { return false; }
  void DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) override;
  std::u16string EasyText() override;
  std::u16string SqlText() const override;
  std::unique_ptr<TTdbFunction> Clone() const override;
  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;

 private:
  std::unique_ptr<TTdbSqlColumnDefinition> FTargetType;
  bool FReverseConversion = false;  // the argument's type converts
};

// CURRENTRECORDID(table): the last record id the table handed out, 0 when
// none. Preparation resolves the table (88 when unknown).
class TSqlCurrentRecordIdFunction : public TSqlStdFunction {
 public:
  TSqlCurrentRecordIdFunction() : TSqlStdFunction(sftCurrentRecordId) {}

  TTdbRltnIdx RltnIdx() const { return FRltnIdx; }

  bool IsAggregation() const override { return false; }
  bool IsDeterministic() const override { return false; }
  void DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) override;
  std::u16string EasyText() override;
  std::u16string SqlText() const override;
  std::unique_ptr<TTdbFunction> Clone() const override;
  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;

 private:
  TTdbAccessorSet* FContext = nullptr;
  TTdbRltnIdx FRltnIdx = 0;
};

// PICK(a AT condition): an aggregation node without a value of its own.
class TSqlPickFunction : public TSqlStdFunction {
 public:
  TSqlPickFunction() : TSqlStdFunction(sftPick) {}

  TTdbSearchCondition* PickCondition() const { return FPickCondition.get(); }
  void SetPickCondition(std::unique_ptr<TTdbSearchCondition> Value) {
    FPickCondition = std::move(Value);
  }

  std::u16string EasyText() override;
  std::u16string SqlText() const override;
  std::unique_ptr<TTdbFunction> Clone() const override;
  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;

 private:
  std::unique_ptr<TTdbSearchCondition> FPickCondition;
};

// The literal prefix of a LIKE pattern: escapes dropped, an escaped "%" or
// "_" kept, ended by the first unescaped wildcard. Escape 0 means none.
std::u16string LikePatternPrefix(std::u16string_view Pattern, char16_t Escape);

class TTdbSqlCaseOperation : public TTdbFactor {
 public:
  TTdbSqlCaseOperation() = default;

  void AddWhenCondition(std::unique_ptr<TTdbSearchCondition> WhenCondition) {
    FWhenConditions.push_back(std::move(WhenCondition));
  }
  // The THEN of the last WHEN added; one more than the WHENs is the ELSE.
  void AddThenExpression(std::unique_ptr<TTdbExpression> ThenExpression) {
    FThenExpressions.push_back(std::move(ThenExpression));
  }
  int32_t WhenCount() const { return static_cast<int32_t>(FWhenConditions.size()); }
  int32_t ThenCount() const { return static_cast<int32_t>(FThenExpressions.size()); }
  TTdbSearchCondition* GetWhenCondition(int32_t Index) const {
    return FWhenConditions.at(Index).get();
  }
  TTdbExpression* GetThenExpression(int32_t Index) const {
    return FThenExpressions.at(Index).get();
  }

  bool IsAggregated() const override;
  bool IsColumnName() const override { return false; }
  bool IsConstant() const override { return false; }
  bool IsFunction() const override { return false; }
  bool IsParam() const override { return false; }
  bool IsCaseOperation() const override { return true; }
  bool IsLiteral() const override { return false; }
  std::u16string LiteralValue() const override { return {}; }
  std::string LiteralValueAnsi() const override { return {}; }
  // The THEN expressions' tables joined by "," (the WHENs not included).
  std::u16string InvolvedTables() const override;
  void DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) override;
  std::u16string EasyText() override;
  std::u16string SqlText() const override;
  std::unique_ptr<TTdbFactor> Clone() const override;
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) override;
  bool IsSyntacticallyEqual(const TTdbFactor&) const override { return false; }
  void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName) override;
  void ConvertColumnsToOuterRefs() override;
  // Raises ESqlCommand 44 when two THENs have no common type.
  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void ResetAggregations() override;
  void CalcAggregations() override;

 private:
  // Converts the THEN's value into the CASE's type.
  void Deliver(TTdbExpression& Then, TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs);

  std::vector<std::unique_ptr<TTdbSearchCondition>> FWhenConditions;
  std::vector<std::unique_ptr<TTdbExpression>> FThenExpressions;
};

// CONTAINS(search IN columns). ExpressionLeft is the search expression;
// the operator is always tcoContains.
class TTdbSqlFulltextPredicate : public TTdbBooleanFactor {
 public:
  TTdbSqlFulltextPredicate();
  ~TTdbSqlFulltextPredicate() override;

  // Appends the column (empty: all columns) and makes TableName the table
  // searched (empty: the statement's primary table); the last call decides.
  void AddSearchColumn(std::u16string TableName, std::u16string ColumnName);
  const std::u16string& FullTextTableName() const { return FFullTextTable; }
  const std::vector<std::u16string>& SearchColumnNames() const { return FSearchColumnNames; }
  TTdbAccessor* Accessor() const { return FAccessor; }
  TTdbRltnIdx RltnIdx() const;
  // The hit set the statement fills; nullptr before preparation.
  TTdbFulltextResult* FulltextResult() const { return FFulltextResult.get(); }
  // The searched column numbers; empty means all columns.
  const std::vector<int16_t>& FullTextSearchColumns() const { return FSearchColumns; }
  // The search expression's value as wide text.
  std::u16string FulltextExpression();

  std::unique_ptr<TTdbBooleanFactor> Clone() const override;
  std::u16string EasyText() override;
  std::u16string SqlText() const override;
  void DoEvaluate(TTdbRltnIdxSet& RltnIdxs, TTdbTruth& Truth) override;
  void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName) override;
  // Resolves table and columns (ESqlCommand 50 when unknown) and makes an
  // empty hit set sized to the table's records.
  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;

 private:
  std::u16string FFullTextTable;
  std::vector<std::u16string> FSearchColumnNames;
  TTdbAccessor* FAccessor = nullptr;
  std::unique_ptr<TTdbFulltextResult> FFulltextResult;
  std::vector<int16_t> FSearchColumns;
};

// What a sub-query comparison needs of its query. The query node of the
// statement trees implements it; the statement supplies the result
// relation and recomputes it on Recalc.
class TTdbSqlSubQuery {
 public:
  virtual ~TTdbSqlSubQuery() = default;

  virtual void Optimize() = 0;
  virtual bool HasSortOrder() const = 0;
  // ORDER BY dropped; then one sort item appended.
  virtual void ClearSortOrder() = 0;
  virtual void AddSortSpecification(std::u16string ColumnNameOrIdx, bool Asc) = 0;
  // A single SELECT (no set operator) with a TOP count above 0.
  virtual bool IsSelectWithTop() const = 0;
  // The expression of the first select element.
  virtual const TTdbExpression* FirstSelectExpression() const = 0;
  // Whether the SELECT is aggregated or DISTINCT: its condition is then
  // the HAVING, else the WHERE.
  virtual bool UsesHaving() const = 0;
  // The SELECT's condition handed over (nullptr when none), and put back.
  virtual std::unique_ptr<TTdbSearchCondition> DetachCondition(bool Having) = 0;
  virtual void SetCondition(bool Having, std::unique_ptr<TTdbSearchCondition> Condition) = 0;
  // Visits the query's nodes, search conditions included.
  virtual void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) = 0;
  // The table expression as SQL text.
  virtual std::u16string TableExpressionText() const = 0;
  // An outer reference changed since the result was computed.
  virtual bool MustRecalc() const = 0;
  virtual void Recalc() = 0;
  // Whether the result relation is the query's own ordered result set
  // (index 100 is its order); its TOP count.
  virtual bool HasResultSet() const = 0;
  virtual void SetResultTopCount(int32_t Count) = 0;
};

// Gives every search condition it visits the alias replacement.
class TTdbReplaceOuterAliasVisitor : public TTdbSyntaxNodeVisitor {
 public:
  TTdbReplaceOuterAliasVisitor(std::u16string AliasName, std::u16string InternalName)
      : FAliasName(std::move(AliasName)), FInternalName(std::move(InternalName)) {}
  bool PerformOperation(TTdbSyntaxNode& Node) override;

 private:
  std::u16string FAliasName;
  std::u16string FInternalName;
};

// EXISTS (query), x IN (query) and x op ALL | ANY | SOME (query).
// ExpressionLeft is x (none for EXISTS).
class TTdbSqlSubQueryComparison : public TTdbBooleanFactor {
 public:
  TTdbSqlSubQueryComparison() = default;

  bool IsAll() const { return FIsAll; }
  void SetIsAll(bool Value) { FIsAll = Value; }
  // Not owned: the statement owns its queries.
  TTdbSqlSubQuery* SubQuery() const { return FSubQuery; }
  void SetSubQuery(TTdbSqlSubQuery* Query) { FSubQuery = Query; }
  TTdbRelation* SubResultSet() const { return FSubResultSet; }
  // The index of the result relation that IN looks values up in; negative
  // when none.
  int16_t SubResultSetIndexNo() const { return FSubResultSetIndexNo; }
  // The result relation: the relation of that name in the catalog.
  void ReplaceSubSelect(TTdbCatalog& Catalog, std::u16string_view TableName);

  // Copies the references to query and result relation, and IsAll.
  std::unique_ptr<TTdbBooleanFactor> Clone() const override;
  std::u16string EasyText() override;
  std::u16string SqlText() const override;
  void DoEvaluate(TTdbRltnIdxSet& RltnIdxs, TTdbTruth& Truth) override;
  void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName) override;
  // = ANY becomes IN; an IN query is ordered by its first column (187 for
  // an ordered query with TOP).
  void Normalize() override;
  // Chooses the lookup index for IN; otherwise rewrites the comparison
  // into EXISTS over the query.
  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;

 private:
  int16_t ChooseIndex();
  void RewriteIntoExists();
  bool IsInResult(const TTdbDataValue& Value, const TTdbDataType* Type);
  bool HoldsDecidingRow();
  bool ResultHoldsNull();
  TTdbTruth CompareWithEachRow();

  bool FIsAll = false;
  // A set operation has no SELECT to rewrite: the comparison is made with
  // each row of its result.
  bool FComparesEachRow = false;
  // Rewritten from ALL, ANY, SOME or IN: the left value is kept for the
  // null rule.
  bool FQuantified = false;
  TTdbSqlSubQuery* FSubQuery = nullptr;
  TTdbRelation* FSubResultSet = nullptr;
  int16_t FSubResultSetIndexNo = -1;
};

}  // namespace tdb
