// Statement nodes: the query, the data changes and the definitions, with
// the support of correlated sub-queries and the conversion of column and
// check definitions into the engine's definitions.
#include <algorithm>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbResultSet.h"
#include "engine/query/sql/TdbSqlStatements.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

// Finds a sub-query comparison or a full-text predicate: a stored
// condition or calculation cannot evaluate them.
class TFindUnstorableVisitor : public TTdbSyntaxNodeVisitor {
 public:
  // Starts false and is only ever raised, so a visitor instance serves a single traversal;
  // RefuseUnstorable creates a fresh one for each call.
  bool Found = false;
  bool PerformOperation(TTdbSyntaxNode& Node) override {
    if (dynamic_cast<TTdbSqlSubQueryComparison*>(&Node) ||
        dynamic_cast<TTdbSqlFulltextPredicate*>(&Node))
      Found = true;
    return true;
  }
};

// Walks the whole tree below Node first and raises afterwards, with What as the text of the error.
// It is a template so that search conditions and expressions can both be passed. The definition
// builders below call it before they hand any text to the services.
template <typename TNode>
void RefuseUnstorable(TNode& Node, std::u16string_view What) {
  TFindUnstorableVisitor visitor;
  Node.TraverseDepthFirst(visitor);
  if (visitor.Found) TdbRaise(kTdbeFeatureNotSupported, What);
}

// The separator depends on the text gathered so far, not on the index: the items 1 and 2 give "1,
// 2", and an empty list gives an empty string.
std::u16string JoinTexts(const std::vector<std::unique_ptr<TTdbExpression>>& Items) {
  std::u16string out;
  for (const auto& item : Items) {
    if (!out.empty()) out += u", ";
    out += item->SqlText();
  }
  return out;
}

// Gives the relation through the accessor that the context holds for the table, not through the
// catalog alone. The result is null if the context, its accessor set, the catalog or the accessor
// is absent, so callers must test it. Ownership stays where it was.
TTdbRelation* ContextRelation(TTplContext* Context, TTdbCatalog* Catalog,
                              std::u16string_view TableName) {
  if (!Context || !Context->AccessorSet() || !Catalog) return nullptr;
  TTdbAccessor* accessor = Context->AccessorSet()->GetAccessor(Catalog->FindRltnIdx(TableName));
  return accessor ? accessor->Relation() : nullptr;
}

// Carries out one assignment of an INSERT or UPDATE. The target must consist of a single factor,
// since a compound expression has nothing to assign to; otherwise the error carries the column's
// text. The value is calculated in its own data type, in work storage kept by the value node, and
// that type is passed along with the result to the target factor.
void CalculateInto(TTdbExpression& Value, TTdbExpression& Column) {
  TTdbSimpleFactor* factor = Column.LoneFactor();
  if (!factor) TdbRaise(kTdbeNonCritical, Column.SqlText());
  TTdbDataValue& result = Value.ResultValue.For(Value.DataType());
  Value.Calculate(result);
  factor->AssignValue(result, Value.DataType());
}

}  // namespace

// ---------------------------------------------------------------------------
// Column resolution.

void SqlColumnTypeOverTables(TTdbCatalog* Catalog, std::u16string_view TableList,
                             std::u16string_view ColumnName, int16_t& ColumnType) {
  // ColumnType is written only when a column is found. On each failure it keeps what the caller
  // put there, so the caller must set it to a known value beforehand.
  if (!Catalog) return;
  // Takes off one pair of enclosing braces: "{Name}" is looked up as "Name". The size test keeps
  // front() and back() away from an empty name.
  if (ColumnName.size() >= 2 && ColumnName.front() == u'{' && ColumnName.back() == u'}')
    ColumnName = ColumnName.substr(1, ColumnName.size() - 2);
  const auto tables = SqlSplitList(TableList);
  // Looks the column up in one table and reports whether it was there. Valid field numbers start
  // at 1, so zero or less counts as not found.
  auto tryTable = [&](std::u16string_view Table, std::u16string_view Column) {
    TTdbRelation* relation = Catalog->GetRelation(Catalog->FindRltnIdx(Table));
    if (!relation) return false;
    const int16_t fieldNo = relation->FindColumn(Column, false);
    if (fieldNo <= 0) return false;
    ColumnType = relation->GetDataType(fieldNo);
    return true;
  };
  // A qualified name is split at its first dot: "Orders.Id" gives the table "Orders" and the
  // column "Id".
  const size_t dot = ColumnName.find(u'.');
  if (dot != std::u16string_view::npos) {
    const std::u16string_view table = ColumnName.substr(0, dot);
    // The qualifier must equal an entry of the table list exactly. If it does not, the search ends
    // here and does not fall back to the other tables.
    if (std::find(tables.begin(), tables.end(), table) == tables.end()) return;
    tryTable(table, ColumnName.substr(dot + 1));
    return;
  }
  // An unqualified name is tried in list order and the first table that has the column decides the
  // type. A second match is not noticed, so the order of the list matters.
  for (const auto& table : tables)
    if (tryTable(table, ColumnName)) return;
}

// ---------------------------------------------------------------------------
// Base command.

TTdbSqlCommand::~TTdbSqlCommand() = default;

std::u16string TTdbSqlCommand::GetTableList() const {
  return SqlQuotedName(FTableName);
}

// Leaves the comparison to the catalog's own rule for table names instead of comparing the strings
// directly.
bool TTdbSqlCommand::UsesTable(std::u16string_view TableName) const {
  return TTdbCatalog::IsTableNameEqual(TableName, FTableName);
}

// By default a command offers no columns to its sub-queries. The query and UPDATE answer through
// FindOuterColumn instead.
bool TTdbSqlCommand::CheckForOuterReference(TTdbSqlQuery*, std::u16string_view, TTdbSqlVariable*&) {
  return false;
}

void TTdbSqlCommand::PreparePhase1(TTplContext&, TTdbPrepareOptions,
                                   const TCheckForOuterReferenceEvent&) {}

// The query, DELETE and UPDATE call this after preparing their own parts, so an exception from one
// of those parts leaves this call unreached and the flag untouched.
void TTdbSqlCommand::PreparePhase2(TTplContext&, TTdbPrepareOptions,
                                   const TCheckForOuterReferenceEvent&) {
  FIsPrepared = true;
}

void TTdbSqlCommand::GetTdbColumnType(std::u16string_view ColumnName, int16_t& ColumnType) const {
  SqlColumnTypeOverTables(FCatalog, GetTableList(), ColumnName, ColumnType);
}

// Resolves a name that a sub-query could not find itself against the tables open in this command's
// context. A hit creates a variable of the column's type, which represents the column inside the
// sub-query and is refreshed by UpdateOuterReferences. FContext must be set first, or the answer
// is false. On failure Variable is left untouched. Each successful call adds a new reference, even
// for a column that was asked for before.
bool TTdbSqlCommand::FindOuterColumn(std::u16string_view ColumnName, TTdbSqlQuery* Source,
                                     TTdbSqlVariable*& Variable) {
  if (!FCatalog || !FContext || !FContext->AccessorSet()) return false;
  TTdbRltnIdx rltnIdx = 0;
  int16_t fieldNo = 0;
  if (!FCatalog->FindField(ColumnName, FContext->AccessorSet()->RltnIdxSet(), false, rltnIdx,
                           fieldNo))
    return false;
  TTdbRelation* relation = FCatalog->GetRelation(rltnIdx);
  if (!relation || fieldNo <= 0) return false;
  auto reference = std::make_unique<TSqlOuterReference>();
  reference->SubQuery = Source;
  reference->RltnIdx = rltnIdx;
  reference->FieldNo = fieldNo;
  reference->Variable = std::make_unique<TTdbSqlVariable>(
      std::u16string(ColumnName), relation->GetColumnDef(fieldNo)->DataType());
  // The caller gets a plain pointer while the reference keeps ownership. It is taken before the
  // reference is moved into the list, and stays valid when the list grows because the variable
  // lives on the heap.
  Variable = reference->Variable.get();
  FOuterReferences.push_back(std::move(reference));
  return true;
}

// The command becomes the owner, so these sub-queries live as long as it does unless they are
// removed from the list. The list is added to, not replaced.
void TTdbSqlCommand::AdoptSubQueries(std::vector<std::unique_ptr<TTdbSqlSubQuery>> SubQueries) {
  for (auto& subQuery : SubQueries)
    FOwnedSubQueries.push_back(std::move(subQuery));
}

// Brings the variables of the correlated sub-queries up to the outer row on which the accessors
// now stand. It has to run after the outer row has moved and before the sub-queries are evaluated
// for it; without a context it does nothing.
void TTdbSqlCommand::UpdateOuterReferences() {
  if (!FContext || !FContext->AccessorSet()) return;
  for (auto& reference : FOuterReferences) {
    TTdbAccessor* accessor = FContext->AccessorSet()->GetAccessor(reference->RltnIdx);
    if (!accessor) continue;
    TTdbSqlVariable& variable = *reference->Variable;
    const TTdbDataType* type = variable.DataType();
    TTdbWorkValue current;
    accessor->GetValue(reference->FieldNo, current.For(type), type);
    // HasValue is tested first, so Compare never receives a variable that is still unset. With the
    // outer values 7, 7, 9 and a variable without a value, the sub-query is notified for the first
    // 7 and for the 9; the second 7 compares equal and causes no new work.
    const bool changed = !variable.HasValue() ||
                         TTdbDataType::Compare(current.Value(), variable.Value(), type, type, 0) !=
                             TTdbCompareResult::crEqual;
    if (!changed) continue;
    // The new value is stored before the sub-query is told, so whatever it does in response
    // already sees the current row's value.
    variable.SetValue(current.Value(), type);
    if (reference->SubQuery) reference->SubQuery->OuterReferenceModified();
  }
}

// ---------------------------------------------------------------------------
// Query.

TTdbSqlQuery::TTdbSqlQuery(TTdbCatalog* Catalog, TTdbSqlCommand* ParentCommand,
                           std::unique_ptr<TTdbSqlTableExpression> TableExpression)
    : TTdbSqlCommand(Catalog),
      FParentCommand(ParentCommand),
      FTableExpression(std::move(TableExpression)) {}

TTdbSqlQuery::~TTdbSqlQuery() = default;

// Copies the table expression and the sort specifications, while catalog and parent command are
// shared. The context, the outer references, the result limit and the recalculation handler are
// not carried over, so the copy must be prepared by itself.
std::unique_ptr<TTdbSqlQuery> TTdbSqlQuery::Clone() const {
  auto copy = std::make_unique<TTdbSqlQuery>(FCatalog, FParentCommand, FTableExpression->Clone());
  for (int32_t i = 0; i < FSortSpecificationList.Count(); ++i)
    copy->FSortSpecificationList.Add(FSortSpecificationList.GetItem(i)->Clone());
  return copy;
}

std::u16string TTdbSqlQuery::GetTableList() const {
  return FTableExpression->TableList();
}

std::u16string TTdbSqlQuery::GetAliasList() const {
  return FTableExpression->AliasList();
}

std::u16string TTdbSqlQuery::GetSqlText() const {
  std::u16string out = FTableExpression->SqlText();
  if (FSortSpecificationList.Count() > 0)
    out += u" ORDER BY " + FSortSpecificationList.GetSqlText();
  return out;
}

// Answered by the select expression; a query that has none yields false.
bool TTdbSqlQuery::UsesTable(std::u16string_view TableName) const {
  TTdbSqlSelectExpression* select = FTableExpression->Select();
  return select && select->ContainsTable(TableName);
}

// The query itself is visited before its table expression, despite the method's name, and the
// visitor's return value is not looked at here. The sort specifications are not visited.
void TTdbSqlQuery::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  FTableExpression->TraverseDepthFirst(Visitor);
}

// Lets a sub-query nested in this query refer to columns of this query's tables.
bool TTdbSqlQuery::CheckForOuterReference(TTdbSqlQuery* Source, std::u16string_view ColumnName,
                                          TTdbSqlVariable*& Variable) {
  return FindOuterColumn(ColumnName, Source, Variable);
}

void TTdbSqlQuery::PreparePhase1(TTplContext& Context, TTdbPrepareOptions Options,
                                 const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  TTdbSqlCommand::PreparePhase1(Context, Options, OuterReferenceCallback);
  // Must come before the table expression is prepared, so that preparation meets the internal
  // names and not the aliases.
  ReplaceAliases();
  FTableExpression->PreparePhase1(Context, Options, OuterReferenceCallback);
}

void TTdbSqlQuery::PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                                 const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  // Set before the table expression is prepared: nested sub-queries may ask for outer columns
  // during that step, and FindOuterColumn finds nothing without a context.
  FContext = &Context;
  FTableExpression->PreparePhase2(Context, Options, OuterReferenceCallback);
  TTdbSqlCommand::PreparePhase2(Context, Options, OuterReferenceCallback);
  // Each preparation makes earlier results stale; the flag stays up until Recalc has run.
  FMustRecalc = true;
}

void TTdbSqlQuery::GetTdbColumnType(std::u16string_view ColumnName, int16_t& ColumnType) const {
  SqlColumnTypeOverTables(FCatalog, GetTableList(), ColumnName, ColumnType);
}

void TTdbSqlQuery::Optimize() {
  FTableExpression->Optimize();
}

// The sort specifications are held outside the table expression, so they need a pass of their own.
// Both lists are matched by position: with the internal names A, B and the aliases x, y, each
// specification is asked to replace x by A and then y by B. Entries beyond the shorter list are
// ignored.
void TTdbSqlQuery::ReplaceAliases() {
  FTableExpression->ReplaceAliases();
  const auto internals = SqlSplitList(FTableExpression->InternalNameList());
  const auto aliases = SqlSplitList(FTableExpression->AliasList());
  for (int32_t i = 0; i < FSortSpecificationList.Count(); ++i)
    for (size_t k = 0; k < internals.size() && k < aliases.size(); ++k)
      FSortSpecificationList.GetItem(i)->ReplaceAlias(aliases[k], internals[k]);
}

// Walks the tree anew on each call and keeps no result, so the answer follows later changes to the
// query.
bool TTdbSqlQuery::IsCorrelated() {
  TTdbCheckCorrelatedVisitor visitor;
  TraverseDepthFirst(visitor);
  return visitor.IsCorrelated();
}

// True when there is a single table term with neither a further table expression beside it nor a
// further term below it.
bool TTdbSqlQuery::IsPrimitiveQuery() const {
  return !FTableExpression->TableExpression() && !FTableExpression->TableTerm()->TableTerm();
}

void TTdbSqlQuery::AddSortSpecification(std::u16string ColumnNameOrIdx, bool Asc) {
  FSortSpecificationList.Add(
      std::make_unique<TTdbSqlSortSpecification>(std::move(ColumnNameOrIdx), Asc));
}

// A count of zero or less stands for no TOP.
bool TTdbSqlQuery::IsSelectWithTop() const {
  TTdbSqlSelectExpression* select = FTableExpression->Select();
  return select && select->TopCount() > 0;
}

// Null if there is no select expression or its element list is empty. The expression remains the
// property of the select element.
const TTdbExpression* TTdbSqlQuery::FirstSelectExpression() const {
  TTdbSqlSelectExpression* select = FTableExpression->Select();
  if (!select || select->SelectElementCount() == 0) return nullptr;
  return select->GetSelectElement(0)->ScalarExpression();
}

// Broader than its name: any aggregated or DISTINCT select counts, whether or not a HAVING
// condition was written.
bool TTdbSqlQuery::UsesHaving() const {
  TTdbSqlSelectExpression* select = FTableExpression->Select();
  return select && (select->IsAggregated() || select->IsDistinct());
}

// Moves the condition out, so the caller owns it and the select expression no longer holds it.
// SetCondition puts one back and needs the same Having value to reach the same place. Null can
// mean that there was no select expression or no condition.
std::unique_ptr<TTdbSearchCondition> TTdbSqlQuery::DetachCondition(bool Having) {
  TTdbSqlSelectExpression* select = FTableExpression->Select();
  if (!select) return nullptr;
  return Having ? select->ExtractHavingCondition() : select->ExtractSearchCondition();
}

void TTdbSqlQuery::SetCondition(bool Having, std::unique_ptr<TTdbSearchCondition> Condition) {
  TTdbSqlSelectExpression* select = FTableExpression->Select();
  // Without a select expression the condition passed in is destroyed on return.
  if (!select) return;
  if (Having)
    select->SetHavingCondition(std::move(Condition));
  else
    select->SetSearchCondition(std::move(Condition));
}

// Unlike GetSqlText, this leaves out the ORDER BY part.
std::u16string TTdbSqlQuery::TableExpressionText() const {
  return FTableExpression->SqlText();
}

// Only a row set: a grouped or DISTINCT query and a set operation fill a
// table of their own, which has neither the row set's order nor its limit.
bool TTdbSqlQuery::HasResultSet() const {
  // Also false while no result set is assigned, since the cast of a null pointer gives null.
  return dynamic_cast<const TTdbResultSet*>(FResultSet) != nullptr;
}

void TTdbSqlQuery::SetResultTopCount(int32_t Count) {
  // The count is remembered in any case, but the row set is only ever tightened. With Count 1, a
  // TOP of 10 becomes 1; with Count 5, a TOP of 1 stays 1 and a missing TOP becomes 5. A Count of
  // zero leaves the row set's limit as it is.
  FResultTopCount = Count;
  // A row set stops once it holds that many rows (EXISTS needs one), unless
  // the query's own TOP stops it sooner.
  if (auto* rows = dynamic_cast<TTdbResultSet*>(FResultSet))
    if (Count > 0 && (rows->TopCount() <= 0 || rows->TopCount() > Count)) rows->SetTopCount(Count);
}

void TTdbSqlQuery::Recalc() {
  // The flag is cleared only after the handler has returned, so an exception in it leaves the
  // recalculation pending. Without a handler the flag is simply cleared.
  if (FOnRecalc) FOnRecalc();
  FMustRecalc = false;
}

// ---------------------------------------------------------------------------
// DELETE.

std::u16string TTdbSqlDeleteCommand::GetSqlText() const {
  std::u16string out = u"DELETE FROM " + FTableName;
  if (FSearchCondition) out += u" WHERE " + FSearchCondition->SqlText();
  return out;
}

void TTdbSqlDeleteCommand::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
}

void TTdbSqlDeleteCommand::PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& Callback) {
  // The context comes first because outer column lookups made while the condition is prepared
  // depend on it.
  FContext = &Context;
  if (FSearchCondition) FSearchCondition->Prepare(Context, Options, Callback);
  TTdbSqlCommand::PreparePhase2(Context, Options, Callback);
}

void TTdbSqlDeleteCommand::Optimize() {
  if (FSearchCondition) FSearchCondition->Optimize();
}

// ---------------------------------------------------------------------------
// INSERT.

TTdbSqlInsertCommand::~TTdbSqlInsertCommand() = default;

// Gives the bare name when the column is a single factor and the full text otherwise. An index out
// of range throws.
std::u16string TTdbSqlInsertCommand::GetColumnName(int32_t Index) const {
  const TTdbSimpleFactor* factor = FColumns.at(Index)->LoneFactor();
  return factor ? factor->ColumnNameOrLiteral() : FColumns.at(Index)->SqlText();
}

// Makes the INSERT read from the named table in place of its present source, and hands the old
// query to the caller, who then owns it. The result is null if there was no source query. The new
// query has this command as its parent, has no sort order and is not yet prepared.
std::unique_ptr<TTdbSqlQuery> TTdbSqlInsertCommand::ReplaceSourceQuery(std::u16string TableName) {
  auto primitive = std::make_unique<TTdbSqlTableSimplePrimitive>();
  primitive->SetTableName(std::move(TableName));
  auto query =
      std::make_unique<TTdbSqlQuery>(FCatalog, this,
                                     std::make_unique<TTdbSqlTableExpression>(
                                         std::make_unique<TTdbSqlTableTerm>(std::move(primitive))));
  std::swap(FSourceQuery, query);
  return query;
}

// Pairs columns and values by position and stops at the shorter list. Each value is calculated and
// stored before the next one is calculated.
void TTdbSqlInsertCommand::ExecuteAssignment() {
  const size_t count = std::min(FColumns.size(), FValues.size());
  for (size_t i = 0; i < count; ++i)
    CalculateInto(*FValues[i], *FColumns[i]);
}

std::u16string TTdbSqlInsertCommand::GetTableList() const {
  std::u16string out = SqlQuotedName(FTableName);
  // The target table is passed as the first list and the source tables as the second.
  if (FSourceQuery) out = SqlJoinLists(std::move(out), FSourceQuery->GetTableList());
  return out;
}

std::u16string TTdbSqlInsertCommand::GetSqlText() const {
  std::u16string out = u"INSERT INTO " + FTableName;
  if (!FColumns.empty()) {
    std::u16string names;
    for (int32_t i = 0; i < ColumnCount(); ++i) {
      if (i > 0) names += u", ";
      names += GetColumnName(i);
    }
    out += u" (" + names + u")";
  }
  if (FSourceQuery)
    out += u" " + FSourceQuery->GetSqlText();
  else
    out += u" VALUES(" + JoinTexts(FValues) + u")";
  return out;
}

void TTdbSqlInsertCommand::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  // With a source query the value list is not visited. The target columns are not visited in
  // either case.
  if (FSourceQuery) {
    FSourceQuery->TraverseDepthFirst(Visitor);
    return;
  }
  for (auto& value : FValues)
    value->TraverseDepthFirst(Visitor);
}

void TTdbSqlInsertCommand::PreparePhase1(TTplContext& Context, TTdbPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& Callback) {
  TTdbSqlCommand::PreparePhase1(Context, Options, Callback);
  // Without a column list the values go to the table's fields in order, which are numbered from 1:
  // three values for a table of five columns fill the fields 1, 2 and 3. Once filled, the list is
  // no longer empty, so preparing again does not add the names twice.
  if (FColumns.empty()) {
    if (TTdbRelation* relation = ContextRelation(&Context, FCatalog, FTableName)) {
      const int32_t count = std::min<int32_t>(ValueCount(), relation->ColumnCount());
      for (int16_t no = 1; no <= count; ++no)
        FColumns.push_back(TTdbExpression::CreateSimple(
            TTdbSimpleFactor::CreateColumnReference(relation->GetFieldName(no))));
    }
  }
  if (FSourceQuery) {
    FSourceQuery->PreparePhase1(Context, Options, Callback);
    return;
  }
  for (size_t i = 0; i < FValues.size(); ++i) {
    if (i < FColumns.size()) {
      // The order matters: the column is prepared first, then given to the value's leading factor
      // as its reference, and only then is the value prepared, so the reference is in place by
      // that time. Values without a matching column are prepared without one.
      FColumns[i]->Prepare(Context, Options, Callback);
      FValues[i]->Term()->Factor()->SetReferenceExpression(*FColumns[i]);
    }
    FValues[i]->Prepare(Context, Options, Callback);
  }
}

void TTdbSqlInsertCommand::PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& Callback) {
  FContext = &Context;
  TTdbSqlCommand::PreparePhase2(Context, Options, Callback);
}

void TTdbSqlInsertCommand::Optimize() {
  if (FSourceQuery) FSourceQuery->Optimize();
}

// ---------------------------------------------------------------------------
// UPDATE.

TTdbSqlUpdateCommand::~TTdbSqlUpdateCommand() = default;

// FExpressions and FSubQueries run parallel to the columns, and each position fills one and leaves
// null in the other. For SET a = 1, b = (SELECT ...) the lists are {1, null} and {null, query}.
// Both lists must therefore grow together, in the order of the SET clause.
void TTdbSqlUpdateCommand::AddExpression(std::unique_ptr<TTdbExpression> Expression) {
  FExpressions.push_back(std::move(Expression));
  FSubQueries.emplace_back();
}

void TTdbSqlUpdateCommand::AddSubQuery(std::unique_ptr<TTdbSqlQuery> SubQuery) {
  FExpressions.emplace_back();
  FSubQueries.push_back(std::move(SubQuery));
}

bool TTdbSqlUpdateCommand::HasSubQueries() const {
  return std::any_of(FSubQueries.begin(), FSubQueries.end(),
                     [](const auto& SubQuery) { return SubQuery != nullptr; });
}

// Changes only the expression at this position. A sub-query in the same slot stays until
// ReplaceSubquery takes it out, though GetSqlText and ExecuteAssignment then use the expression.
void TTdbSqlUpdateCommand::ReplaceExpression(int32_t Index,
                                             std::unique_ptr<TTdbExpression> NewExpression) {
  FExpressions.at(Index) = std::move(NewExpression);
}

// Swaps the queries and returns the previous one to the caller. Passing null empties the slot,
// which HasSubQueries then no longer counts.
std::unique_ptr<TTdbSqlQuery> TTdbSqlUpdateCommand::ReplaceSubquery(
    int32_t Index, std::unique_ptr<TTdbSqlQuery> NewSubquery) {
  std::swap(FSubQueries.at(Index), NewSubquery);
  return NewSubquery;
}

// Positions that hold a sub-query have a null expression and are passed over, so their columns are
// not assigned here.
void TTdbSqlUpdateCommand::ExecuteAssignment() {
  const size_t count = std::min(FColumns.size(), FExpressions.size());
  for (size_t i = 0; i < count; ++i)
    if (FExpressions[i]) CalculateInto(*FExpressions[i], *FColumns[i]);
}

std::u16string TTdbSqlUpdateCommand::GetSqlText() const {
  std::u16string out = u"UPDATE " + FTableName + u" SET ";
  for (size_t i = 0; i < FColumns.size(); ++i) {
    if (i > 0) out += u", ";
    out += FColumns[i]->SqlText() + u" = ";
    if (i < FExpressions.size() && FExpressions[i])
      out += FExpressions[i]->SqlText();
    else if (i < FSubQueries.size() && FSubQueries[i])
      out += u"(" + FSubQueries[i]->GetSqlText() + u")";
  }
  if (FSearchCondition) out += u" WHERE " + FSearchCondition->SqlText();
  return out;
}

// Order of the visit: the command, the expressions, the condition, and the sub-queries last. The
// target columns are not visited.
void TTdbSqlUpdateCommand::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  for (auto& expression : FExpressions)
    if (expression) expression->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
  for (auto& subQuery : FSubQueries)
    if (subQuery) subQuery->TraverseDepthFirst(Visitor);
}

// Allows sub-queries of the UPDATE to refer to columns of the row being changed.
bool TTdbSqlUpdateCommand::CheckForOuterReference(TTdbSqlQuery* Source,
                                                  std::u16string_view ColumnName,
                                                  TTdbSqlVariable*& Variable) {
  return FindOuterColumn(ColumnName, Source, Variable);
}

void TTdbSqlUpdateCommand::PreparePhase1(TTplContext& Context, TTdbPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& Callback) {
  TTdbSqlCommand::PreparePhase1(Context, Options, Callback);
  for (size_t i = 0; i < FColumns.size() && i < FExpressions.size(); ++i) {
    // A sub-query position is skipped as a whole, so its column is not prepared in this loop
    // either.
    if (!FExpressions[i]) continue;
    FColumns[i]->Prepare(Context, Options, Callback);
    FExpressions[i]->Term()->Factor()->SetReferenceExpression(*FColumns[i]);
    FExpressions[i]->Prepare(Context, Options, Callback);
  }
}

void TTdbSqlUpdateCommand::PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& Callback) {
  // Needed by FindOuterColumn, which sub-queries in the condition may reach through the callback
  // while it is being prepared.
  FContext = &Context;
  if (FSearchCondition) FSearchCondition->Prepare(Context, Options, Callback);
  TTdbSqlCommand::PreparePhase2(Context, Options, Callback);
}

void TTdbSqlUpdateCommand::Optimize() {
  if (FSearchCondition) FSearchCondition->Optimize();
}

// ---------------------------------------------------------------------------
// Definitions.

std::unique_ptr<TTdbCheckDef> TTdbSqlCheckConstraint::CreateCheckDef(int16_t Level,
                                                                     TTdbServices& Services) const {
  // There is no condition text to report in this case, so the error names the constraint.
  if (!FSearchCondition) TdbRaise(kTdbeFeatureNotSupported, FName);
  RefuseUnstorable(*FSearchCondition, FSearchCondition->SqlText());
  // The level selects both the engine and the form of the text, and the two belong together:
  // levels 1 to 4 take tesVuzezIV with EasyText, while any other level, such as 0 or 5, takes
  // tesZidarAZE with SqlText.
  std::unique_ptr<TTdbCondition> condition =
      Level >= 1 && Level <= 4 ? Services.CreateCondition(tesVuzezIV, FSearchCondition->EasyText())
                               : Services.CreateCondition(tesZidarAZE, FSearchCondition->SqlText());
  return std::make_unique<TTdbCheckDef>(FName, std::move(condition));
}

// Turns a parsed column definition into the engine's definition: options first, then the column
// object, then the settings that only certain types have, and last the calculation. The caller
// owns the result, which can be null.
std::unique_ptr<TTdbColumnDef> SqlCreateColumnDef(const TTdbSqlColumnDefinition& Definition,
                                                  TTdbServices& Services, int16_t Level) {
  const bool autoInc = Definition.SqlType() == sqlAutoInc;
  uint16_t options = 0;
  // The bit for a nullable column depends on the type: 0x40 for auto-increment, 0x20 for the rest.
  // Bit 0x01 below marks an expression that is not a default. A nullable calculated column of
  // another type thus gets 0x21, and a nullable one with a default gets 0x20.
  if (Definition.MayBeNull()) options |= autoInc ? 0x40 : 0x20;
  TTdbExpression* expression = Definition.Expression();
  if (expression && !Definition.ExpressionIsDefault()) options |= 0x01;
  if (expression) RefuseUnstorable(*expression, expression->SqlText());
  auto column =
      TTdbColumnDef::CreateColumnDef(Definition.ColumnName(), Definition.GetDataType(), options);
  // Passes a failed creation on as null, before the code below uses the column.
  if (!column) return column;
  if (autoInc) {
    if (auto* recordId = dynamic_cast<TTdbRecordIdColumnDef*>(column.get())) {
      // The string parameter holds the index specification here, and its brackets become the
      // engine's braces: "[Name]" turns into "{Name}". For link and relation columns below, the
      // same parameter names the linked table.
      std::u16string spec = Definition.StringParam();
      std::replace(spec.begin(), spec.end(), u'[', u'{');
      std::replace(spec.begin(), spec.end(), u']', u'}');
      recordId->SetIndexSpec(std::move(spec));
    }
  }
  if (Definition.SqlType() == sqlLink || Definition.SqlType() == sqlRelation)
    if (auto* link = dynamic_cast<TTdbAdlColumnDef*>(column.get()))
      link->SetLinkedTable(Definition.StringParam());
  // Defaults and calculated values are both stored through SetCalculation; only option 0x01 tells
  // them apart. As with check constraints, the engine and the text form must be chosen together.
  if (expression)
    column->SetCalculation(Level >= 1 && Level <= 4
                               ? Services.CreateCalculation(tesVuzezIV, expression->TplText())
                               : Services.CreateCalculation(tesZidarAZE, expression->SqlText()));
  return column;
}

TTdbSqlCreateTableCommand::~TTdbSqlCreateTableCommand() = default;

void TTdbSqlCreateTableCommand::AddCandidateKey(std::unique_ptr<TTdbCandidateKeyDef> Key) {
  FCandidateKeys.Add(std::move(Key));
}

void TTdbSqlCreateTableCommand::AddForeignKey(std::unique_ptr<TTdbForeignKeyDef> Key) {
  FForeignKeys.Add(std::move(Key));
}

std::unique_ptr<TTdbColumnDef> TTdbSqlCreateTableCommand::CreateColumnDef(
    int32_t Index, TTdbServices& Services) const {
  // A new table has its level in the command itself, whereas ALTER TABLE has to derive it from the
  // existing table's level.
  return SqlCreateColumnDef(*FColumnDefinitions.at(Index), Services, FLevel);
}

std::unique_ptr<TTdbCheckDef> TTdbSqlCreateTableCommand::CreateCheckDef(
    int32_t Index, TTdbServices& Services) const {
  return FCheckConstraints.at(Index)->CreateCheckDef(FLevel, Services);
}

std::u16string TTdbSqlCreateTableCommand::GetSqlText() const {
  // A short label and not the full statement, so it cannot be parsed back; the other definition
  // commands do the same.
  return u"CREATE TABLE...";
}

TTdbSqlAlterTableCommand::~TTdbSqlAlterTableCommand() = default;

void TTdbSqlAlterTableCommand::AddCandidateKey(std::unique_ptr<TTdbCandidateKeyDef> Key) {
  FCandidateKeys.Add(std::move(Key));
}

void TTdbSqlAlterTableCommand::AddForeignKey(std::unique_ptr<TTdbForeignKeyDef> Key) {
  FForeignKeys.Add(std::move(Key));
}

// An entry may have no column definition, in which case the name is empty; GetNewColumnType
// answers sqlNone and CreateColumnDef null for the same entry.
std::u16string TTdbSqlAlterTableCommand::GetNewColumnName(int32_t Index) const {
  const auto& definition = FColumnDefinitions.at(Index);
  return definition ? definition->ColumnName() : std::u16string();
}

TTdbSqlType TTdbSqlAlterTableCommand::GetNewColumnType(int32_t Index) const {
  const auto& definition = FColumnDefinitions.at(Index);
  return definition ? definition->SqlType() : sqlNone;
}

std::unique_ptr<TTdbColumnDef> TTdbSqlAlterTableCommand::CreateColumnDef(int32_t Index,
                                                                         TTdbServices& Services,
                                                                         int16_t TableLevel) const {
  const auto& definition = FColumnDefinitions.at(Index);
  if (!definition) return nullptr;
  // The level of the existing table goes through EffectiveLevel first, and the outcome decides how
  // an expression is stored. CreateCheckDef does the same, so columns and checks of one command
  // agree.
  return SqlCreateColumnDef(*definition, Services, EffectiveLevel(TableLevel));
}

std::unique_ptr<TTdbCheckDef> TTdbSqlAlterTableCommand::CreateCheckDef(int32_t Index,
                                                                       TTdbServices& Services,
                                                                       int16_t TableLevel) const {
  return FCheckConstraints.at(Index)->CreateCheckDef(EffectiveLevel(TableLevel), Services);
}

std::u16string TTdbSqlAlterTableCommand::GetSqlText() const {
  return u"ALTER TABLE...";
}

// Writes the sort specifications in the engine's index notation, with names in braces and a minus
// sign before descending ones: Name ascending and Amount descending give "{Name},-{Amount}".
std::u16string TTdbSqlCreateIndexCommand::TdbIndexExpression() const {
  std::u16string out;
  for (int32_t i = 0; i < FSortSpecifications.Count(); ++i) {
    const TTdbSqlSortSpecification* item = FSortSpecifications.GetItem(i);
    if (i > 0) out += u",";
    if (!item->Asc()) out += u"-";
    out += u"{" + item->ColumnNameOrIdx() + u"}";
  }
  return out;
}

std::u16string TTdbSqlCreateIndexCommand::GetSqlText() const {
  return u"CREATE INDEX...";
}

std::u16string TTdbSqlCreateFulltextIndexCommand::GetSqlText() const {
  return u"CREATE FULLTEXT INDEX...";
}

std::u16string TTdbSqlUpdateIndexCommand::GetSqlText() const {
  return u"UPDATE INDEX...";
}

std::u16string TTdbSqlDropCommand::GetSqlText() const {
  return u"DROP...";
}

// A sub-query comparison is answered with false and not examined further; other nodes give true.
// The flag is only raised and never lowered, so each check needs a new visitor, as IsCorrelated
// creates.
bool TTdbCheckCorrelatedVisitor::PerformOperation(TTdbSyntaxNode& Node) {
  if (dynamic_cast<TTdbSqlSubQueryComparison*>(&Node)) return false;
  if (auto* factor = dynamic_cast<TTdbFactor*>(&Node); factor && factor->IsOuterReference())
    FIsCorrelated = true;
  return true;
}

}  // namespace tdb
