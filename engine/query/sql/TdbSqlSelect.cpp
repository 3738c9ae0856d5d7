#include "engine/query/sql/TdbSqlSelect.h"

#include <algorithm>
#include <string>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbResultSet.h"
#include "engine/query/sql/TdbSqlPlan.h"
#include "engine/query/sql/TdbSqlStatements.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplDatabase.h"
#include "engine/tables/TdbAliasRelation.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

constexpr const char16_t* kContextTag = u"Statement_Context";
constexpr const char16_t* kResultHolderTag = u"Statement_ResultSetHolder";
constexpr const char16_t* kIntermediateHolderTag = u"Statement_IntermediateHolder";
constexpr int32_t kMaxNameLength = 40;

// The base column an element reads when it is one call of MAX, MIN, FIRST,
// LAST (or another aggregate that keeps one of its values) over a column
// reference; nil otherwise.
const TTdbColumnDef* KeptValueColumn(const TTdbExpression& Expression, TTdbCatalog& Catalog) {
  const TTdbSimpleFactor* factor = Expression.LoneFactor();
  const auto* function =
      factor != nullptr ? dynamic_cast<const TSqlStdFunction*>(factor->SqlFunction()) : nullptr;
  if (function == nullptr || function->ArgumentCount() < 1 || !function->KeepsOneValue())
    return nullptr;
  const TTdbExpression& argument = *function->GetArgument(0);
  const TTdbSimpleFactor* column = argument.IsColumnName() ? argument.LoneFactor() : nullptr;
  if (column == nullptr || column->RltnIdx() <= 0 || column->FieldNo() <= 0) return nullptr;
  TTdbRelation* base = Catalog.GetRelation(column->RltnIdx());
  return base != nullptr ? base->GetColumnDef(column->FieldNo()) : nullptr;
}

// The long text type of a text type without bounds; any other unchanged.
const TTdbDataType* StoredTextType(const TTdbDataType* Type) {
  const TTdbStringType* text = Type->AsStringType();
  if (text == nullptr || !text->IsUnbounded()) return Type;
  const int16_t code = Type->ColumnType();
  if (code != kTdbColString && code != kTdbColWideString) return Type;
  return TTdbDataType::GetStringType(code == kTdbColString ? kTdbColMemo : kTdbColWideMemo,
                                     Type->Nullable(), 0, text->CollationName(), 6);
}

// Whether an element computes a text without bounds (M || 'x', UPPER(M),
// a CASE giving M): a result set computes its columns when a row is read
// and holds no long value that it does not read from a base record, so
// such rows are copied into a table of their own, which keeps the whole
// text.
bool IsComputedLongText(const TTdbExpression& Expression) {
  if (Expression.IsAggregated()) return false;
  const TTdbSimpleFactor* factor = Expression.IsColumnName() ? Expression.LoneFactor() : nullptr;
  if (factor != nullptr && factor->RltnIdx() > 0 && factor->FieldNo() > 0) return false;
  const TTdbDataType* type = Expression.DataType();
  const TTdbStringType* text = type != nullptr ? type->AsStringType() : nullptr;
  return text != nullptr && text->IsUnbounded();
}

bool HasComputedLongText(TTdbSqlSelectExpression& Select) {
  for (int32_t i = 0; i < Select.SelectElementCount(); ++i)
    if (IsComputedLongText(*Select.GetSelectElement(i)->ScalarExpression())) return true;
  return false;
}

// Sorts the result by the ORDER BY. The result set names an item it cannot
// place by its rewritten text (the alias replaced by an internal relation
// name); the message names the item as the statement wrote it.
int16_t ApplyOrderBy(TTdbResultSet& Result, const TTdbSqlSortSpecificationList& Sort) {
  int32_t failed = -1;
  const int16_t r = Result.SetSortOrder(Sort.GetTdbText(), &failed);
  if (r == -kTdbeUnknownIdentifier && failed >= 0 && failed < Sort.Count())
    return Result.Services().SetLastError(kTdbeUnknownIdentifier,
                                          Sort.GetItem(failed)->WrittenText());
  return r;
}

// A result column computed from a select element: a copy of the element
// prepared over the command's accessors, so that the result can be read
// after the statement let go of it.
class TElementCalculation : public TTdbCalculation {
 public:
  TElementCalculation(const TTdbExpression& Source, TTdbAccessorSet& Accessors,
                      TTdbSqlVariableList* Variables)
      : TTdbCalculation(Source.SqlText()),
        FAccessors(Accessors),
        FVariables(Variables),
        FContext(nullptr, &Accessors),
        FExpression(Source.Clone()) {
    TTdbInitNodesVisitor binder(Variables);
    FExpression->TraverseDepthFirst(binder);
    FExpression->Prepare(FContext, 0, nullptr);
    FResultType = FExpression->DataType();
  }
  TTdbExpressionSyntax Kind() const override { return tesZidarAZE; }
  std::unique_ptr<TTdbCalculation> Clone() const override {
    return std::make_unique<TElementCalculation>(*FExpression, FAccessors, FVariables);
  }
  void Prepare(TTdbRltnIdx, TTdbPrepareOptions) override {}
  void Unprepare() override {}
  bool IsSame(const TTdbCalculation& Other) const override {
    return Other.Kind() == Kind() && Other.Source() == Source();
  }
  void Calculate(TTdbDataValue& CalcResult) override {
    TTdbRltnIdxSet relations;
    FResultType->Assign(CalcResult, FExpression->CalculateResult(relations), FResultType);
  }
  void Calculate(TTdbRltnIdx, std::span<const uint8_t>, TTdbDataValue& CalcResult) override {
    Calculate(CalcResult);
  }

 private:
  TTdbAccessorSet& FAccessors;
  TTdbSqlVariableList* FVariables;
  TTplContext FContext;
  std::unique_ptr<TTdbExpression> FExpression;
};

// Two expressions stand for the same column or text: "K" and "T.K" match
// once both are resolved.
bool SameExpression(const TTdbExpression& A, const TTdbExpression& B) {
  if (dwCompareText(A.SqlText(), B.SqlText()) == 0) return true;
  const TTdbSimpleFactor* a = A.IsColumnName() ? A.LoneFactor() : nullptr;
  const TTdbSimpleFactor* b = B.IsColumnName() ? B.LoneFactor() : nullptr;
  return a != nullptr && b != nullptr && a->RltnIdx() > 0 && a->RltnIdx() == b->RltnIdx() &&
         a->FieldNo() == b->FieldNo();
}

// The open relation of a table name, else the table opened; 0 or less
// when there is none. A name with wildcards names no table: the file
// lookup would take it as a pattern and open another table's files.
TTdbRltnIdx OpenBaseTable(TTdbCatalog& Catalog, const std::u16string& Name) {
  TTdbRltnIdx base = Catalog.FindRltnIdx(Name);
  if (base > 0) return base;
  if (Name.find_first_of(u"*?") != std::u16string::npos)
    return Catalog.Services().SetLastError(kTdbeTableNotFound, Name);
  uint16_t rights = 15;
  if (Catalog.DeepFlush()) rights |= 512;
  if (Catalog.Exclusive()) rights |= 256;
  base = Catalog.TryOpenTable(Name, u"", rights, true, false);
  return base != 0 ? base : Catalog.Services().SetLastError(kTdbeTableNotFound, Name);
}

// Visits every plain table reference, left before right.
void CollectReferences(TTdbSqlSelectExpression& Select,
                       std::vector<TTdbSqlTableReference*>& References) {
  for (int32_t i = 0; i < Select.TableReferenceList().Count(); ++i)
    Select.TableReferenceList().GetItem(i)->CollectTables(References);
}

}  // namespace

TTdbQuery::TTdbQuery(TTdbCatalog& Catalog, std::unique_ptr<TTdbSqlCommand> SqlCommand)
    : TTdbDmlCommand(Catalog, std::move(SqlCommand)) {
  SqlQuery().SetOnRecalc([this] { Recalculate(); });
}

TTdbQuery::TTdbQuery(TTdbCatalog& Catalog, TTdbSqlCommand& SqlCommand)
    : TTdbDmlCommand(Catalog, SqlCommand) {
  SqlQuery().SetOnRecalc([this] { Recalculate(); });
}

void TTdbQuery::Recalculate() {
  struct TRecalculating {
    bool& Flag;
    explicit TRecalculating(bool& F) : Flag(F) { Flag = true; }
    ~TRecalculating() { Flag = false; }
  } recalculating(FRecalculating);
  if (Execute() >= 0) return;
  // The sub-query's own failure (a division by zero, a table held by
  // another session) is what the outer statement reports, as it would had
  // the same expression stood there: a plain exception would reach the
  // program as an unknown error whatever the cause.
  const TTdbServices& services = FCatalog.Services();
  if (services.LastErrorCode() > 0)
    throw ETdbEngine::CreateMsg(services.LastErrorCode(), services.LastErrorMsg());
  throw Exception(u"Error in statement recalculation");
}

TTdbQuery::~TTdbQuery() {
  try {
    Unprepare();
  } catch (...) {
    // Destructors never throw; what is left goes with the catalog.
  }
  SqlQuery().SetOnRecalc(nullptr);
}

TTdbSqlQuery& TTdbQuery::SqlQuery() const {
  return static_cast<TTdbSqlQuery&>(*FSqlCommand);
}

TTdbRltnIdx TTdbQuery::ResultRltnIdx() const {
  return FResultSet != nullptr ? FResultSet->RltnIdx() : TTdbRltnIdx{0};
}

bool TTdbQuery::IsUnion() const {
  const TTdbSqlTableExpression& e = *SqlQuery().TableExpression();
  return e.TableExpression() != nullptr && e.IsUnion();
}

bool TTdbQuery::IsExcept() const {
  const TTdbSqlTableExpression& e = *SqlQuery().TableExpression();
  return e.TableExpression() != nullptr && !e.IsUnion();
}

bool TTdbQuery::IsIntersect() const {
  const TTdbSqlTableExpression& e = *SqlQuery().TableExpression();
  return e.TableExpression() == nullptr && e.TableTerm()->TableTerm() != nullptr;
}

bool TTdbQuery::IsSelect() const {
  return dynamic_cast<TTdbSqlSelectExpression*>(
             SqlQuery().TableExpression()->TableTerm()->TablePrimitive()) != nullptr;
}

bool TTdbQuery::IsTableReference() const {
  auto* primitive = dynamic_cast<TTdbSqlTableSimplePrimitive*>(
      SqlQuery().TableExpression()->TableTerm()->TablePrimitive());
  return primitive != nullptr && !primitive->TableName().empty() && !IsUnion() && !IsExcept() &&
         !IsIntersect();
}

TTdbSqlSelectExpression* TTdbQuery::Select() const {
  if (IsUnion() || IsExcept() || IsIntersect()) return nullptr;
  TTdbSqlTablePrimitive* primitive = SqlQuery().TableExpression()->TableTerm()->TablePrimitive();
  return primitive != nullptr ? primitive->AsSelect() : nullptr;
}

TTdbAccessorSet* TTdbQuery::GetAccessors() const {
  if (FAccessorSet != nullptr) return FAccessorSet.get();
  if (auto* result = dynamic_cast<TTdbResultSet*>(FResultSet)) return result->AccessorSet();
  if (auto* intermediate = dynamic_cast<TTdbResultSet*>(FIntermediateResultSet))
    return intermediate->AccessorSet();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Sub-queries.

namespace {

// A stored table, or an alias of one, which shares its records and indexes.
bool IsStoredTable(TTdbRelation* Relation) {
  while (auto* alias = dynamic_cast<TTdbVirtualRelation*>(Relation))
    Relation = &alias->BaseRelation();
  return dynamic_cast<TTdbBaseTable*>(Relation) != nullptr;
}

// Lets the accessors of stored tables answer columns from the keys they
// walk for the scope (TTdbAccessor::SetKeyValuesServed): the index of a
// computed relation was made from rows that may have changed since.
class TKeyValuesServed {
 public:
  explicit TKeyValuesServed(TTdbAccessorSet* Accessors) : FAccessors(Accessors) { Set(true); }
  ~TKeyValuesServed() { Set(false); }
  TKeyValuesServed(const TKeyValuesServed&) = delete;
  TKeyValuesServed& operator=(const TKeyValuesServed&) = delete;

 private:
  void Set(bool Value) {
    if (FAccessors == nullptr) return;
    for (int32_t i = 0; i < FAccessors->AccessorCount(); ++i)
      if (TTdbAccessor* accessor = FAccessors->GetAccessorAt(i);
          accessor != nullptr && IsStoredTable(accessor->Relation()))
        accessor->SetKeyValuesServed(Value);
  }
  TTdbAccessorSet* FAccessors;
};

// The sub-query comparisons of a condition, in tree order.
class TCollectSubQueries : public TTdbSyntaxNodeVisitor {
 public:
  bool PerformOperation(TTdbSyntaxNode& Node) override {
    if (auto* comparison = dynamic_cast<TTdbSqlSubQueryComparison*>(&Node))
      Comparisons.push_back(comparison);
    return true;
  }
  std::vector<TTdbSqlSubQueryComparison*> Comparisons;
};

// The sub-query comparisons of the ON conditions of a table reference's
// joins, nested joins included.
void CollectJoinSubQueries(TTdbSqlTableReference& Reference, TCollectSubQueries& Visitor) {
  if (!Reference.IsJoinedTable()) return;
  CollectJoinSubQueries(*Reference.SqlTableReferenceLeft(), Visitor);
  CollectJoinSubQueries(*Reference.SqlTableReferenceRight(), Visitor);
  if (Reference.JoinCondition() != nullptr) Reference.JoinCondition()->TraverseDepthFirst(Visitor);
}

std::vector<TTdbSqlSubQueryComparison*> SubQueriesOf(TTdbSqlSelectExpression& Select) {
  TCollectSubQueries visitor;
  if (Select.SearchCondition() != nullptr) Select.SearchCondition()->TraverseDepthFirst(visitor);
  if (Select.HavingCondition() != nullptr) Select.HavingCondition()->TraverseDepthFirst(visitor);
  return visitor.Comparisons;
}

}  // namespace

int16_t TTdbQuery::SplitSubQueries() {
  // Split by an earlier preparation already.
  if (FSubCommands != nullptr) return 0;
  if (IsUnion() || IsExcept() || IsIntersect()) {
    if (const int16_t r = SplitSetOperands(); r < 0) return r;
    return FSubCommands != nullptr ? FSubCommands->SplitCommands() : int16_t{0};
  }
  TTdbSqlSelectExpression* select = Select();
  if (select == nullptr) return 0;
  // Only the sub-queries of WHERE and HAVING run as commands of their own:
  // one in the select list (inside a CASE) would never run, and its truth
  // would be false for every row.
  TCollectSubQueries inList;
  for (int32_t i = 0; i < select->SelectElementCount(); ++i)
    if (TTdbExpression* expression = select->GetSelectElement(i)->ScalarExpression())
      expression->TraverseDepthFirst(inList);
  if (!inList.Comparisons.empty())
    return FCatalog.Services().SetLastError(kTdbeFeatureNotSupported,
                                            u"sub-query in the select list");
  // Nor would one in the ON condition of a join, which held for no row.
  TCollectSubQueries inJoins;
  for (int32_t i = 0; i < select->TableReferenceList().Count(); ++i)
    CollectJoinSubQueries(*select->TableReferenceList().GetItem(i), inJoins);
  if (!inJoins.Comparisons.empty())
    return FCatalog.Services().SetLastError(kTdbeFeatureNotSupported,
                                            u"sub-query in the ON condition of a join");
  for (TTdbSqlSubQueryComparison* comparison : SubQueriesOf(*select)) {
    auto* query = dynamic_cast<TTdbSqlQuery*>(comparison->SubQuery());
    if (query == nullptr) continue;
    AddSubQuery(*query, &SqlQuery());
  }
  return FSubCommands != nullptr ? FSubCommands->SplitCommands() : int16_t{0};
}

void TTdbQuery::RenameSplitTables() {
  for (size_t k = 0; k < FSplitPlaceholders.size(); ++k)
    FSplitPlaceholders[k]->SetTableName(GetSubResultName(static_cast<int32_t>(k)));
  TTdbSqlSelectExpression* select = Select();
  if (select == nullptr) return;
  int32_t k = 0;
  for (TTdbSqlSubQueryComparison* comparison : SubQueriesOf(*select)) {
    if (dynamic_cast<TTdbSqlQuery*>(comparison->SubQuery()) == nullptr) continue;
    comparison->ReplaceSubSelect(FCatalog, GetSubResultName(k++));
  }
}

bool TTdbQuery::ResolveOuterReference(std::u16string_view ColumnName, TTdbSqlVariable*& Variable) {
  TTdbSqlCommand* parent = SqlQuery().ParentCommand();
  if (parent == nullptr) return false;
  return parent->CheckForOuterReference(&SqlQuery(), ColumnName, Variable);
}

// ---------------------------------------------------------------------------
// Tables.

int16_t TTdbQuery::OpenSelectTables(TTdbSqlSelectExpression& Select) {
  std::vector<TTdbSqlTableReference*> references;
  CollectReferences(Select, references);
  for (TTdbSqlTableReference* reference : references) {
    const TTdbRltnIdx base = OpenBaseTable(FCatalog, reference->TableName());
    if (base <= 0) return base;
    const std::u16string aliasName =
        FCatalog.CalcTemporaryTableName(u"AliasFor" + FCatalog.GetRelation(base)->StdName());
    const int16_t alias = FCatalog.OpenVirtualRelation(aliasName, *FCatalog.GetRelation(base));
    if (alias <= 0) return alias < 0 ? alias : int16_t{-1};
    TTdbRelation& relation = *FCatalog.GetRelation(alias);
    relation.Temporary = true;
    TdbIncludeRltnIdx(FUsedRelations, alias);
    const std::u16string aliasOfReference =
        reference->TableAlias().empty() ? reference->TableName() : reference->TableAlias();
    reference->SetInternalName(relation.StdName());
    Select.ReplaceAlias(aliasOfReference, relation.StdName());
    for (int32_t i = 0; i < SqlQuery().SortOrder().Count(); ++i)
      SqlQuery().SortOrder().GetItem(i)->ReplaceAlias(aliasOfReference, relation.StdName());
  }
  return 0;
}

int16_t TTdbQuery::ExpandStars(TTdbSqlSelectExpression& Select) {
  const int32_t count = Select.SelectElementCount();
  std::vector<std::u16string> labels = Select.LabelList();
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<TTdbSqlSelectElement> element = Select.RemoveSelectElement(0);
    const std::u16string label = i < static_cast<int32_t>(labels.size()) ? labels[i] : u"";
    auto addColumns = [&](TTdbRelation& Relation) {
      for (int16_t c = 1; c <= Relation.ColumnCount(); ++c) {
        auto column = TTdbSimpleFactor::CreateColumnReference(Relation.StdName() + u"." +
                                                              Relation.GetFieldName(c));
        Select.AddSelectElement(std::make_unique<TTdbSqlSelectElement>(
            TTdbExpression::CreateSimple(std::move(column))));
      }
    };
    if (element->IsScalarExpression()) {
      const TTdbSqlSelectElement* kept = element.get();
      Select.AddSelectElement(std::move(element));
      if (!label.empty()) Select.AddLabelForSelectElement(label, kept);
    } else if (element->IsQualifiedAsterisk()) {
      TTdbRelation* relation = nullptr;
      for (TTdbRltnIdx r = 1; r <= kTdbMaxRltnIdx && relation == nullptr; ++r)
        if (TdbRltnIdxInSet(FUsedRelations, r) &&
            dwCompareText(FCatalog.GetRelation(r)->StdName(), element->TableName()) == 0)
          relation = FCatalog.GetRelation(r);
      if (relation == nullptr)
        return FCatalog.Services().SetLastError(kTdbeUnknownIdentifier, element->TableName());
      addColumns(*relation);
    } else {
      for (TTdbRltnIdx r = 1; r <= kTdbMaxRltnIdx; ++r)
        if (TdbRltnIdxInSet(FUsedRelations, r)) addColumns(*FCatalog.GetRelation(r));
    }
  }
  return 0;
}

int16_t TTdbQuery::OpenTables() {
  return Answer([this]() -> int16_t {
    TdbClearRltnIdxSet(FUsedRelations);
    FCorrelated = -1;
    FReadRelationsKnown = false;
    int16_t result = 0;
    TTdbSqlSelectExpression* select = Select();
    if (select != nullptr) {
      result = OpenSelectTables(*select);
    } else {
      // Set operands and a bare table: simple primitives naming relations.
      std::vector<TTdbSqlTablePrimitive*> primitives;
      TTdbSqlTableExpression& e = *SqlQuery().TableExpression();
      primitives.push_back(e.TableTerm()->TablePrimitive());
      if (e.TableTerm()->TableTerm() != nullptr)
        primitives.push_back(e.TableTerm()->TableTerm()->TablePrimitive());
      if (e.TableExpression() != nullptr)
        primitives.push_back(e.TableExpression()->TableTerm()->TablePrimitive());
      for (TTdbSqlTablePrimitive* primitive : primitives) {
        auto* simple = dynamic_cast<TTdbSqlTableSimplePrimitive*>(primitive);
        if (simple == nullptr) return -1;
        if (simple->TableName().empty()) continue;
        const TTdbRltnIdx base = OpenBaseTable(FCatalog, simple->TableName());
        if (base <= 0) return base;
        const int16_t alias = FCatalog.OpenVirtualRelation(
            FCatalog.CalcTemporaryTableName(u"AliasFor" + FCatalog.GetRelation(base)->StdName()),
            *FCatalog.GetRelation(base));
        if (alias <= 0) return alias < 0 ? alias : int16_t{-1};
        FCatalog.GetRelation(alias)->Temporary = true;
        TdbIncludeRltnIdx(FUsedRelations, alias);
        simple->SetInternalName(FCatalog.GetRelation(alias)->StdName());
      }
    }
    FAccessorSet = std::make_unique<TTdbAccessorSet>(&FCatalog, false);
    for (TTdbRltnIdx r = 1; r <= kTdbMaxRltnIdx; ++r)
      if (TdbRltnIdxInSet(FUsedRelations, r))
        FAccessorSet->AddAccessor(
            std::make_unique<TTdbAccessor>(*FCatalog.GetRelation(r), kContextTag));
    FContext = std::make_unique<TTplContext>(nullptr, FAccessorSet.get());
    if (result >= 0 && select != nullptr) result = ExpandStars(*select);
    return result;
  });
}

// ---------------------------------------------------------------------------
// Result.

int16_t TTdbQuery::BuildResultColumns(TTdbSqlSelectExpression& Select, bool LeaveOutAggregated,
                                      TTdbColumnDefs& Columns, TTdbColumnOrigins* Origins,
                                      TTdbSqlVariableList* Variables) {
  const bool singleTable = Select.TableReferenceList().Count() == 1 &&
                           !Select.TableReferenceList().GetItem(0)->IsJoinedTable();
  const bool keepsBase = singleTable && (FQueryType == tqtDirect || FQueryType == tqtSimple);
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < Select.SelectElementCount(); ++i) {
    TTdbSqlSelectElement& element = *Select.GetSelectElement(i);
    TTdbExpression& expression = *element.ScalarExpression();
    const bool aggregated = expression.IsAggregated();
    if (aggregated && LeaveOutAggregated) continue;
    std::unique_ptr<TTdbColumnDef> def;
    auto origin = std::make_unique<TTdbColumnOrigin>();
    std::u16string name =
        i < static_cast<int32_t>(Select.LabelList().size()) ? Select.LabelList()[i] : u"";
    TTdbSimpleFactor* factor = expression.IsColumnName() ? expression.LoneFactor() : nullptr;
    TTdbRelation* base = factor != nullptr && factor->RltnIdx() > 0
                             ? FCatalog.GetRelation(factor->RltnIdx())
                             : nullptr;
    if (base != nullptr && factor->FieldNo() > 0) {
      const TTdbColumnDef& baseDef = *base->GetColumnDef(factor->FieldNo());
      if (!keepsBase && baseDef.ColumnType() == kTdbColRecordId) {
        def = TTdbColumnDef::CreateColumnDef(
            baseDef.Name(), TTdbDataType::GetDataType(kTdbColLongInt, true, 6), kTdbColOptNullable);
      } else {
        def = baseDef.Clone();
        if (!keepsBase) def->SetNullable(true, 6);
      }
      def->SetTableLevel(6);
      def->SetBaseRltnIdx(factor->RltnIdx());
      def->SetBaseFieldNo(factor->FieldNo());
      if (name.empty()) name = baseDef.Name();
      origin->Kind = qckData;
    } else {
      const TTdbDataType* type = expression.DataType();
      if (type == nullptr)
        return FCatalog.Services().SetLastError(kTdbeUnknownColumnType, expression.SqlText());
      // Named by its text, cut to a name's length; a table of the rows
      // (grouped, DISTINCT, copied) takes no character beyond the 8-bit
      // range in a column's name, so such a character becomes "?".
      std::u16string text = expression.SqlText().substr(0, kMaxNameLength);
      std::replace_if(
          text.begin(), text.end(), [](char16_t C) { return !TdbIsPrintableChar(C); }, u'?');
      // The largest or smallest record id is a number that may be missing:
      // a record-id column cannot hold it, since it is never NULL.
      if (const TTdbColumnDef* kept = KeptValueColumn(expression, FCatalog);
          kept != nullptr && kept->ColumnType() == kTdbColRecordId)
        type = TTdbDataType::GetDataType(kTdbColLongInt, true, 6);
      // A grouped or copied row holds a text without bounds (a long text's
      // value, or one made of it) as a long text: no other column is wide
      // enough.
      const bool longText = IsComputedLongText(expression);
      if (!LeaveOutAggregated || longText) type = StoredTextType(type);
      def = TTdbColumnDef::CreateColumnDef(text, type, type->Nullable() ? 33 : 1);
      def->SetTableLevel(6);
      if (name.empty()) name = text;
      if (LeaveOutAggregated && longText) {
        // The rows that are copied stand in for it; it keeps its place, so
        // that ORDER BY names and numbers the others as written, and its
        // computation, which an ORDER BY of it sorts by.
        origin->Kind = qckAggregate;
        origin->Calculation =
            std::make_unique<TElementCalculation>(expression, *FAccessorSet, Variables);
      } else if (aggregated || !LeaveOutAggregated) {
        origin->Kind = qckData;
      } else {
        origin->Kind = qckCalculated;
        origin->Calculation =
            std::make_unique<TElementCalculation>(expression, *FAccessorSet, Variables);
      }
    }
    // NAME, NAME_1, NAME_2, ...: the name as first formed gets the counter.
    const std::u16string first = name;
    for (int32_t counter = 1;
         std::any_of(names.begin(), names.end(),
                     [&](const std::u16string& N) { return dwCompareText(N, name) == 0; });
         ++counter) {
      std::u16string suffix(1, u'_');
      suffix += dwUtf8ToUtf16(std::to_string(counter));
      std::u16string stem = first;
      if (stem.size() + suffix.size() > kMaxNameLength)
        stem = stem.substr(0, kMaxNameLength - suffix.size());
      name = stem + suffix;
    }
    names.push_back(name);
    def->SetName(name);
    Columns.Add(std::move(def));
    if (Origins != nullptr) Origins->push_back(std::move(origin));
  }
  return 0;
}

int16_t TTdbQuery::PrepareSelect(TTdbSqlSelectExpression& Select, TTdbSqlVariableList& Parameters) {
  // A failure part way leaves the relations made so far to PrepareResult,
  // which frees them.
  return Answer([&]() -> int16_t {
    TTdbServices& services = FCatalog.Services();
    const bool aggregated = Select.IsAggregated();
    for (int32_t g = 0; g < Select.GroupByExpressionCount(); ++g)
      Select.GetGroupByExpression(g)->Prepare(*FContext, 0, OuterReferenceResolver());
    if (aggregated) {
      for (int32_t i = 0; i < Select.SelectElementCount(); ++i) {
        TTdbExpression& expression = *Select.GetSelectElement(i)->ScalarExpression();
        if (expression.IsAggregated()) continue;
        bool found = false;
        for (int32_t g = 0; g < Select.GroupByExpressionCount() && !found; ++g)
          found = SameExpression(expression, *Select.GetGroupByExpression(g));
        if (!found) return services.SetLastError(kTdbeGroupByMismatch, expression.SqlText());
      }
    }
    std::u16string sortText;
    // Rows with a computed long text are copied in the order of the
    // ORDER BY, as the rows of DISTINCT are.
    const bool copied = !aggregated && !Select.IsDistinct() &&
                        Select.GroupByExpressionCount() == 0 && HasComputedLongText(Select);
    if (Select.GroupByExpressionCount() > 0) {
      FQueryType = tqtGrouping;
      if (const int16_t r = CalcGroupKeyText(Select, sortText); r < 0) return r;
    } else if (aggregated || Select.IsDistinct()) {
      FQueryType = tqtGrouping;
    } else if (copied) {
      FQueryType = tqtGrouping;
      sortText = SqlQuery().SortOrder().GetTdbText();
    } else {
      FQueryType = tqtSimple;
      sortText = SqlQuery().SortOrder().GetTdbText();
    }

    // The row references: joins and WHERE.
    auto rows = std::make_unique<TTdbResultSet>(
        FCatalog, FCatalog.CalcTemporaryTableName(u"SimpleResultSet"));
    TTdbResultSet& result = *rows;
    result.SetRights(TTdbBaseTable::kNewTableRights);
    TTdbColumnDefs columns;
    TTdbColumnOrigins origins;
    result.SetVariables(Parameters.Clone());
    if (const int16_t r = BuildResultColumns(Select, true, columns, &origins, result.Parameters());
        r < 0)
      return r;
    result.SetSchema(columns, std::move(origins));
    result.SetAccessors(FAccessorSet.get());
    TTdbInitNodesVisitor binder(result.Parameters());
    FSqlCommand->TraverseDepthFirst(binder);
    if (!sortText.empty()) {
      const int16_t r = FQueryType == tqtSimple || copied
                            ? ApplyOrderBy(result, SqlQuery().SortOrder())
                            : result.SetSortOrder(sortText);
      if (r < 0) return r;
    }
    if (const int16_t r = result.Open(false); r < 0) return r;
    std::unique_ptr<TTdbRelation> relation = std::move(rows);
    const int16_t idx = FCatalog.AddRelation(relation);
    if (idx <= 0) return idx < 0 ? idx : int16_t{-1};
    // Registered: from here on a failure frees it through the fields.
    if (FQueryType == tqtGrouping)
      FIntermediateResultSet = &result;
    else
      FResultSet = &result;
    // The result set reads through the command's accessors from now on.
    FResultAccessors = std::move(FAccessorSet);

    if (FQueryType != tqtGrouping || copied) result.SetTopCount(Select.TopCount());
    if (FQueryType != tqtGrouping) return 0;
    FIntermediateAccessor = std::make_unique<TTdbAccessor>(result, kIntermediateHolderTag);
    TTdbColumnDefs grouped;
    if (const int16_t r = BuildResultColumns(Select, false, grouped, nullptr, nullptr); r < 0)
      return r;
    const int16_t table = FCatalog.CreateAndOpenTempTable(u"GroupResultSet", grouped);
    if (table <= 0) return table < 0 ? table : int16_t{-1};
    FResultSet = FCatalog.GetRelation(table);
    return 0;
  });
}

int16_t TTdbQuery::PrepareLiveTable(TTdbRelation& Relation) {
  return Answer([&]() -> int16_t {
    const int16_t idx =
        FCatalog.OpenVirtualRelation(FCatalog.CalcTemporaryTableName(u"TableResultSet"), Relation);
    if (idx <= 0) return idx < 0 ? idx : int16_t{-1};
    FResultSet = FCatalog.GetRelation(idx);
    // Freed on a failure below as the temporary relation it is.
    FResultSet->Temporary = true;
    if (SqlQuery().SortOrder().Count() == 0) return 0;
    std::u16string order;
    std::unique_ptr<TTdbSortDef> def;
    int16_t result = OrderText(*FResultSet, SqlQuery().SortOrder(), order);
    if (result >= 0) result = FResultSet->CalcIndexDefinition(order, false, def);
    if (result >= 0) {
      bool reverse = false;
      const TTdbSortNo found = FResultSet->FindIndex(
          *def, TdbOptionBit(tifoCreate) | TdbOptionBit(tifoNoReverse), reverse);
      if (found >= 0 && found < 128) {
        FLiveResultIndexNo = static_cast<int16_t>(found);
        return 0;
      }
      result = found < 0 ? static_cast<int16_t>(found) : int16_t{-1};
    }
    return result;
  });
}

int16_t TTdbQuery::PrepareTableReference(TTdbSqlTableSimplePrimitive& Primitive) {
  TTdbRelation* relation = FCatalog.FindRelation(Primitive.GetInternalName());
  if (relation == nullptr)
    return FCatalog.Services().SetLastError(kTdbeTableNotFound, Primitive.TableName());
  FQueryType = tqtDirect;
  // Read live, the table shows its current rows at every read; a static or
  // key-set cursor keeps the rows of the last execution.
  if (FRequestedCursorType != tctStatic && FRequestedCursorType != tctKeySet)
    return PrepareLiveTable(*relation);
  return Answer([&]() -> int16_t {
    auto rows =
        std::make_unique<TTdbResultSet>(FCatalog, FCatalog.CalcTemporaryTableName(u"KeySetResult"));
    TTdbColumnDefs columns;
    TTdbColumnOrigins origins;
    for (int16_t c = 1; c <= relation->ColumnCount(); ++c) {
      std::unique_ptr<TTdbColumnDef> def = relation->GetColumnDef(c)->Clone();
      def->SetTableLevel(6);
      def->SetBaseRltnIdx(relation->RltnIdx());
      def->SetBaseFieldNo(c);
      columns.Add(std::move(def));
      origins.push_back(std::make_unique<TTdbColumnOrigin>());
    }
    rows->SetSchema(columns, std::move(origins));
    rows->SetAccessors(FAccessorSet.get());
    if (SqlQuery().SortOrder().Count() > 0) {
      if (const int16_t r = ApplyOrderBy(*rows, SqlQuery().SortOrder()); r < 0) return r;
    }
    auto plan = std::make_unique<TTdbQueryExecutionPlan>(FCatalog);
    plan->InitFromRelation(*FAccessorSet, relation->RltnIdx());
    rows->SetQueryExecutionPlan(std::move(plan));
    if (const int16_t r = rows->Open(false); r < 0) return r;
    TTdbResultSet* result = rows.get();
    std::unique_ptr<TTdbRelation> owned = std::move(rows);
    const int16_t idx = FCatalog.AddRelation(owned);
    if (idx <= 0) return idx < 0 ? idx : int16_t{-1};
    FResultAccessors = std::move(FAccessorSet);
    FResultSet = result;
    return 0;
  });
}

int16_t TTdbQuery::PrepareResult(TTdbSqlVariableList& Parameters) {
  int16_t result = 0;
  if (IsUnion() || IsExcept() || IsIntersect()) {
    if (IsIntersect()) FQueryType = tqtIntersect;
    result = PrepareSetOperation();
  } else if (TTdbSqlSelectExpression* select = Select()) {
    result = PrepareSelect(*select, Parameters);
  } else if (IsTableReference()) {
    result = PrepareTableReference(*static_cast<TTdbSqlTableSimplePrimitive*>(
        SqlQuery().TableExpression()->TableTerm()->TablePrimitive()));
  } else if (auto* simple = dynamic_cast<TTdbSqlTableSimplePrimitive*>(
                 SqlQuery().TableExpression()->TableTerm()->TablePrimitive());
             simple != nullptr && simple->TableExpression() != nullptr) {
    result =
        FCatalog.Services().SetLastError(kTdbeFeatureNotSupported, u"Stand-alone table expression");
  } else {
    result = FCatalog.Services().SetLastError(kTdbeUnknownError, SqlQuery().GetSqlText());
  }
  if (result >= 0)
    result = Answer([this]() -> int16_t {
      FResultSet->Temporary = true;
      SqlQuery().SetResultSet(FResultSet);
      FResultAccessor = std::make_unique<TTdbAccessor>(*FResultSet, kResultHolderTag);
      return 0;
    });
  if (result < 0) {
    SqlQuery().SetResultSet(nullptr);
    FreeResults();
    return result;
  }
  return 0;
}

int16_t TTdbQuery::InitExecution() {
  if (const int16_t r = TTdbCommand::InitExecution(); r < 0) return r;
  TTdbSqlSelectExpression* select = Select();
  if (select == nullptr) return 0;
  TTdbResultSet* rows =
      dynamic_cast<TTdbResultSet*>(FQueryType == tqtGrouping ? FIntermediateResultSet : FResultSet);
  if (rows == nullptr) return 0;
  try {
    TTdbQueryExecutionPlan::BuildPlan(FCatalog, *select, *FContext, *rows);
    // Correlated sub-queries read the outer row's values.
    TTdbSqlQuery& tree = SqlQuery();
    if (tree.OuterReferenceCount() > 0)
      rows->QueryExecutionPlan()->SetOnNeedOuterReferences(
          [&tree] { tree.UpdateOuterReferences(); });
  } catch (const ETdbEngine& e) {
    FCatalog.Services().SetLastError(e);
    return kTdbrCannotPrepareSql.Value();
  } catch (const std::exception& e) {
    FCatalog.Services().SetLastError(kTdbeUnknownError, dwUtf8ToUtf16(e.what()));
    return kTdbrUnexpected.Value();
  }
  return 0;
}

void TTdbQuery::UpdateParameterValues(const TTdbSqlVariableList& Parameters) {
  if (auto* intermediate = dynamic_cast<TTdbResultSet*>(FIntermediateResultSet))
    if (intermediate->Parameters() != nullptr) intermediate->UpdateVariableValues(Parameters);
  if (auto* result = dynamic_cast<TTdbResultSet*>(FResultSet))
    if (result->Parameters() != nullptr) result->UpdateVariableValues(Parameters);
  // A correlated query is computed again only when its outer row changes;
  // new parameter values change its rows as well, also for an outer row
  // the run before ended with. Whether it is correlated is known from its
  // preparation on: walking its tree on every run costs as much as
  // computing it for a few outer rows.
  if (ReadsOuterRow()) SqlQuery().OuterReferenceModified();
  TTdbCommand::UpdateParameterValues(Parameters);
}

int16_t TTdbQuery::RecalcResultSet(TTdbResultSet& Relation) {
  // A correlated sub-query runs once per outer row: a condition found
  // without full-text predicates is not walked again.
  if (TTdbSqlSelectExpression* select = Select();
      select != nullptr && select->SearchCondition() != FPlainCondition) {
    bool found = true;
    if (const int16_t r = RunFulltextSearches(select->SearchCondition(), &found); r < 0) return r;
    if (!found) FPlainCondition = select->SearchCondition();
  }
  // Past the first outer row of a run the plan's indexes stand as that row
  // found them (see Execute).
  Relation.SetPlanStands(FRecalculating && FLinksChecked);
  return Relation.Recalc();
}

// A correlated sub-query is computed again for every outer row, and taking
// and dropping its read locks each time costs a good part of that: they are
// taken once for the outer query's run instead. The statement holds the
// outer query's own locks by then, so locks are taken in the order the
// per-row computations take them, and a writer is kept out of the tables
// for the run, as the outer query's own tables are. A lock that cannot be
// had now is left to the computations, which report it.
void TTdbQuery::HoldCorrelatedReads(std::vector<TTdbResultSet*>& Held) const {
  if (FSubCommands == nullptr) return;
  for (int32_t k = 0; k < FSubCommands->CommandCount(); ++k) {
    TTdbQuery* query = FSubCommands->GetCommand(k)->AsQuery();
    if (query == nullptr || !query->ReadsOuterRow()) continue;
    for (TTdbRelation* relation : {query->FIntermediateResultSet, query->FResultSet})
      if (auto* rows = dynamic_cast<TTdbResultSet*>(relation);
          rows != nullptr && rows->HoldReadLocks() == 0)
        Held.push_back(rows);
  }
}

int32_t TTdbQuery::Execute() {
  std::vector<TTdbResultSet*> held;
  struct TReleaseHeld {
    std::vector<TTdbResultSet*>& Held;
    ~TReleaseHeld() {
      for (TTdbResultSet* rows : Held)
        rows->ReleaseReadLocks();
    }
  } release{held};
  return Answer([this, &held]() -> int32_t {
    if (const int32_t sub = TTdbCommand::Execute(); sub < 0) return sub;
    if (FResultSet == nullptr) return FCatalog.Services().SetLastError(kTdbeInvalidNumber, u"");
    HoldCorrelatedReads(held);
    int32_t result = 0;
    if (IsUnion()) {
      result = ExecuteUnion();
    } else if (IsExcept() || IsIntersect()) {
      const TTdbSqlSetOperation& op =
          IsIntersect()
              ? static_cast<const TTdbSqlSetOperation&>(*SqlQuery().TableExpression()->TableTerm())
              : *SqlQuery().TableExpression();
      result = ExecuteIntersectExcept(op.WithDuplicates());
    } else if (TTdbSqlSelectExpression* select = Select()) {
      if (FQueryType == tqtGrouping) {
        auto& rows = static_cast<TTdbResultSet&>(*FIntermediateResultSet);
        // The rows are folded into a table of their own: no caller edits
        // or reads a base record through these accessors, which may
        // therefore answer columns from the keys they walk.
        const TKeyValuesServed served(rows.AccessorSet());
        // Grouping walks the plan itself.
        if (select->IsAggregated()) {
          result = RunFulltextSearches(select->SearchCondition());
          if (result >= 0) result = ExecuteGrouping(*select, rows);
        } else {
          result = RecalcResultSet(rows);
          if (result >= 0) result = FillDistinctResult(*select, rows);
        }
      } else {
        result = RecalcResultSet(static_cast<TTdbResultSet&>(*FResultSet));
      }
    } else if (auto* keySet = dynamic_cast<TTdbResultSet*>(FResultSet)) {
      // A bare table's key set is taken anew at every execution, as a
      // SELECT's rows are: a statement run again answers for the rows as
      // they are now. Between two runs its rows stay as they were taken.
      result = RecalcResultSet(*keySet);
    }
    if (result < 0) return result;
    // Every row of the outer command computes a correlated query again
    // within one run, which opens, closes and indexes no relation: the
    // links found at its first row stand.
    if (!FRecalculating || !FLinksChecked) FCatalog.CheckFiles(FResultSet->RltnIdx());
    FLinksChecked = FRecalculating;
    return result;
  });
}

void TTdbQuery::FreeResults() {
  FIntermediateAccessor.reset();
  FResultAccessor.reset();
  if (FIntermediateResultSet != nullptr) {
    const TTdbRltnIdx idx = FIntermediateResultSet->RltnIdx();
    FIntermediateResultSet = nullptr;
    if (idx > 0) FCatalog.FreeRelation(idx);
  }
  if (FResultSet != nullptr) {
    const TTdbRltnIdx idx = FResultSet->RltnIdx();
    TTdbRelation* result = FResultSet;
    FResultSet = nullptr;
    if (idx > 0 && FCatalog.GetRelation(idx) == result) {
      if (result->Temporary && dynamic_cast<TTdbResultSet*>(result) == nullptr)
        FCatalog.CloseRelation(idx, false, true);
      else
        FCatalog.FreeRelation(idx);
    }
  }
  FDistinctIndexNo = -1;
  FLiveResultIndexNo = 255;
}

void TTdbQuery::Unprepare() {
  SqlQuery().SetResultSet(nullptr);
  FContext.reset();
  // A row-reference result keeps reading through the command's accessors:
  // it owns them from now on, and a cursor on it may outlive the command.
  auto* reader = dynamic_cast<TTdbResultSet*>(FIntermediateResultSet);
  if (reader == nullptr) reader = dynamic_cast<TTdbResultSet*>(FResultSet);
  if (reader != nullptr && FResultAccessors != nullptr)
    reader->AdoptAccessors(std::move(FResultAccessors));
  FResultAccessors.reset();
  FAccessorSet.reset();
  FIntermediateAccessor.reset();
  if (FIntermediateResultSet != nullptr) {
    FCatalog.TryCloseRelation(FIntermediateResultSet->RltnIdx(), false, true);
    FIntermediateResultSet = nullptr;
  }
  FResultAccessor.reset();
  FResultSet = nullptr;
  FDistinctIndexNo = -1;
  FLiveResultIndexNo = 255;
  TdbClearRltnIdxSet(FUsedRelations);
  // The result, the alias relations and what they stand on go as soon as
  // nothing uses them.
  FCatalog.CloseUnneededTables(true, false);
  FCorrelated = -1;
  FReadRelationsKnown = false;
  // The sub-commands stay, holding the split-off trees, for the next
  // preparation.
  if (FSubCommands != nullptr) FSubCommands->Unprepare();
  FQueryType = tqtDirect;
}

bool TTdbQuery::ReadsOuterRow() {
  if (FCorrelated < 0) FCorrelated = SqlQuery().IsCorrelated() ? 1 : 0;
  return FCorrelated == 1;
}

void TTdbQuery::GetTouchedRelations(TTdbTouchedRelations& Relations) {
  TTdbCommand::GetTouchedRelations(Relations);
  if (!FReadRelationsKnown) {
    FReadRelations.clear();
    for (TTdbRltnIdx r = 1; r <= kTdbMaxRltnIdx; ++r)
      if (TdbRltnIdxInSet(FUsedRelations, r)) FReadRelations.push_back(r);
    FReadRelationsKnown = true;
  }
  if (!ReadsOuterRow())
    for (const TTdbRltnIdx r : FReadRelations)
      Relations.AddRead(r);
  for (TTdbRelation* relation : {FIntermediateResultSet, FResultSet})
    if (relation != nullptr && dynamic_cast<TTdbResultSet*>(relation) == nullptr)
      Relations.AddWrite(relation->RltnIdx());
}

}  // namespace tdb
