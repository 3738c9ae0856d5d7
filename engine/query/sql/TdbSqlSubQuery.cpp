// Comparisons of a value with the result of a sub-query: normalisation,
// index choice, the rewrite into EXISTS, evaluation and texts.
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwStrUtils.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

// Column 1 of a row of a sub-query's result. A long text is read from
// where it is stored: the row holds only its reference.
void ReadFirstColumn(TTdbRelation& Relation, std::span<uint8_t> Record, const TTdbDataType* Type,
                     TTdbDataValue& Value) {
  if (TdbIsLongColumn(Relation.GetDataType(1)))
    TdbCheck(TdbGetLongValue(Relation, Record, 1, Value, Type));
  else
    Relation.GetValue(Record, 1, Type, Value);
}

}  // namespace

bool TTdbReplaceOuterAliasVisitor::PerformOperation(TTdbSyntaxNode& Node) {
  if (auto* condition = dynamic_cast<TTdbSearchCondition*>(&Node))
    condition->ReplaceAlias(FAliasName, FInternalName);
  return true;
}

void TTdbSqlSubQueryComparison::ReplaceSubSelect(TTdbCatalog& Catalog,
                                                 std::u16string_view TableName) {
  FSubResultSet = Catalog.FindRelation(TableName);
}

std::unique_ptr<TTdbBooleanFactor> TTdbSqlSubQueryComparison::Clone() const {
  auto copy = std::make_unique<TTdbSqlSubQueryComparison>();
  copy->CopyFrom(*this);
  // Kept, or a copied ALL would compare as ANY.
  copy->FIsAll = FIsAll;
  copy->FSubQuery = FSubQuery;
  copy->FSubResultSet = FSubResultSet;
  copy->FSubResultSetIndexNo = FSubResultSetIndexNo;
  copy->FQuantified = FQuantified;
  return copy;
}

void TTdbSqlSubQueryComparison::ReplaceAlias(std::u16string_view Alias,
                                             std::u16string_view InternalName) {
  TTdbBooleanFactor::ReplaceAlias(Alias, InternalName);
  if (!FSubQuery) return;
  TTdbReplaceOuterAliasVisitor visitor{std::u16string(Alias), std::u16string(InternalName)};
  FSubQuery->TraverseDepthFirst(visitor);
}

void TTdbSqlSubQueryComparison::Normalize() {
  TTdbBooleanFactor::Normalize();
  if (!FSubQuery) return;
  FSubQuery->Optimize();
  if (FComparisonOperator == tcoEqual && !FIsAll) FComparisonOperator = tcoIn;
  if (FComparisonOperator != tcoIn) return;
  if (FSubQuery->HasSortOrder()) {
    if (FSubQuery->IsSelectWithTop())
      TdbRaise(kTdbeFeatureNotSupported, {FormatArg(u"TOP in sub-query")});
    FSubQuery->ClearSortOrder();
  }
  FSubQuery->AddSortSpecification(u"1", true);
}

void TTdbSqlSubQueryComparison::Prepare(
    TTplContext& Context, TTdbPrepareOptions Options,
    const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  // A text or parameter before IN, ANY or ALL is compared with the query's
  // first column: a number there reads it as a number, as "=" does.
  if (TTdbSimpleFactor* placeholder = FExpressionLeft ? FExpressionLeft->LoneFactor() : nullptr;
      placeholder != nullptr && FSubQuery != nullptr && FSubQuery->FirstSelectExpression())
    placeholder->SetComparedType(FSubQuery->FirstSelectExpression()->DataType());
  TTdbBooleanFactor::Prepare(Context, Options, OuterReferenceCallback);
  FSubResultSetIndexNo = ChooseIndex();
  FComparesEachRow = false;
  if (FSubResultSetIndexNo >= 0) return;
  if (FComparisonOperator != tcoExists) {
    if (FSubQuery && FSubQuery->FirstSelectExpression())
      RewriteIntoExists();
    else
      FComparesEachRow = FSubQuery != nullptr && FExpressionLeft != nullptr;
  }
  // A quantified comparison looks past rows with a null for a deciding one.
  if (FSubQuery && FSubQuery->HasResultSet() && !FQuantified) FSubQuery->SetResultTopCount(1);
}

// IN reads the result set in its own order, or an index on the result's
// first column, made when missing.
int16_t TTdbSqlSubQueryComparison::ChooseIndex() {
  if (FComparisonOperator != tcoIn || !FSubQuery) return -1;
  // A long text has no key to look up: its rows are compared one by one.
  if (FSubResultSet && FSubResultSet->ColumnCount() >= 1 &&
      TdbIsLongColumn(FSubResultSet->GetColumnDef(1)->ColumnType()))
    return -1;
  if (FSubQuery->HasResultSet()) return kTdbNativeSortNo;
  if (!FSubResultSet || !FExpressionLeft || !FExpressionLeft->IsColumnName() ||
      FSubResultSet->ColumnCount() < 1)
    return -1;
  const TTdbColumnDef& column = *FSubResultSet->GetColumnDef(1);
  TTdbSortDef definition(u"IN Sort Order");
  definition.AddLevel(TTdbSortLevel{static_cast<uint8_t>(column.DataType()->ColumnType()), 1,
                                    column.Size(), false});
  bool reverse = false;
  return FSubResultSet->FindIndex(definition,
                                  TdbOptionBit(tifoCreate) | TdbOptionBit(tifoNoReverse), reverse);
}

// x op ALL|ANY|SOME (SELECT e ... WHERE c) becomes [NOT] EXISTS (SELECT e
// ... WHERE (e op' x' OR e IS NULL OR x' IS NULL) AND (c)), op' the
// mirrored operator (negated for ALL), x' the outer value. A row of the
// result decides the comparison only when e and x are both known; rows
// with a null keep it unknown when no row decides, so x stays here too.
void TTdbSqlSubQueryComparison::RewriteIntoExists() {
  if (!FSubQuery || !FSubQuery->FirstSelectExpression() || !FExpressionLeft) return;
  TTdbComparisonOperator op =
      FComparisonOperator == tcoIn ? tcoEqual : MirroredComparison(FComparisonOperator);
  if (FIsAll) {
    op = NegatedComparison(op);
    FIsNot = !FIsNot;
  }
  auto outerValue = [this] {
    std::unique_ptr<TTdbExpression> outer = FExpressionLeft->Clone();
    outer->ConvertColumnsToOuterRefs();
    return outer;
  };
  const TTdbExpression& inner = *FSubQuery->FirstSelectExpression();
  auto deciding = TTdbSearchCondition::CreateSimple(
      TTdbBooleanFactor::CreateComparison(inner.Clone(), op, outerValue()));
  auto innerNull = TTdbSearchCondition::CreateSimple(
      TTdbBooleanFactor::CreateComparison(inner.Clone(), tcoIsNull, nullptr));
  innerNull->SetSearchCondition(TTdbSearchCondition::CreateSimple(
      TTdbBooleanFactor::CreateComparison(outerValue(), tcoIsNull, nullptr)));
  deciding->SetSearchCondition(std::move(innerNull));
  auto condition = TTdbSearchCondition::CreateSimple(
      TTdbBooleanFactor::CreateSearchCondition(std::move(deciding), false));
  const bool having = FSubQuery->UsesHaving();
  if (auto old = FSubQuery->DetachCondition(having))
    condition->BooleanTerm()->SetBooleanTerm(TTdbBooleanTerm::CreateSimple(
        TTdbBooleanFactor::CreateSearchCondition(std::move(old), false)));
  FSubQuery->SetCondition(having, std::move(condition));
  FComparisonOperator = tcoExists;
  FQuantified = true;
}

// Whether a row of the rewritten query decides the comparison: x known and
// some row's first column known.
bool TTdbSqlSubQueryComparison::HoldsDecidingRow() {
  if (!FExpressionLeft) return true;
  TTdbRltnIdxSet used;
  if (FExpressionLeft->DataType()->IsNull(FExpressionLeft->CalculateResult(used))) return false;
  TTdbRelation& relation = *FSubResultSet;
  const TTdbDataType* type = relation.GetColumnDef(1)->DataType();
  std::vector<uint8_t> record(static_cast<size_t>(relation.RecordSize()), 0);
  TTdbWorkValue value;
  for (int32_t r = relation.GetFirstRecordNo(); r > 0; r = relation.GetNextRecordNo(r)) {
    TdbCheck(relation.ReadRecord(r, record));
    ReadFirstColumn(relation, record, type, value.For(type));
    if (!type->IsNull(value.Value())) return true;
  }
  return false;
}

// Whether the first column of the result holds a null.
bool TTdbSqlSubQueryComparison::ResultHoldsNull() {
  const TTdbDataType* nullType = TTdbDataType::GetNullType(FSubResultSet->Level());
  TTdbWorkValue null;
  nullType->SetNull(null.For(nullType));
  return IsInResult(null.Value(), nullType);
}

// Looks the value up as a key of the result's first column.
bool TTdbSqlSubQueryComparison::IsInResult(const TTdbDataValue& Value, const TTdbDataType* Type) {
  TTdbRelation& relation = *FSubResultSet;
  const TTdbSortDef* definition = nullptr;
  if (FSubResultSetIndexNo == kTdbNativeSortNo) {
    definition = relation.NativeSortDef();
  } else {
    relation.CheckIndexOpen(FSubResultSetIndexNo);
    definition = relation.GetIndexFile(FSubResultSetIndexNo)->IndexDef();
  }
  if (!definition) return false;
  std::vector<uint8_t> record(static_cast<size_t>(relation.RecordSize()), 0);
  // A value the column cannot hold is in no row of it.
  if (relation.PutValue(record, 1, Type, Value) < 0) return false;
  // Nor is one the column holds only changed, a fraction rounded to a whole
  // number or a text cut to the column's length: its key would find the
  // rows of another value, which the value does not equal.
  const TTdbDataType* column = relation.GetColumnDef(1)->DataType();
  if (!Type->IsNull(Value) && TTdbDataType::CanCompare(Type, column)) {
    TTdbWorkValue stored;
    relation.GetValue(record, 1, column, stored.For(column));
    if (TTdbDataType::Compare(Value, stored.Value(), Type, column, 0) != TTdbCompareResult::crEqual)
      return false;
  }
  auto key = TTdbLongIndexInfo::Create();
  auto found = TTdbLongIndexInfo::Create();
  TdbCheck(relation.CalcIndexInfo(record, *definition, 1, key->Bytes));
  return relation.FindSortInfo(FSubResultSetIndexNo, *key, *found) > 1;
}

// x op ANY holds when a row holds it and x op ALL when no row fails it; a
// comparison with a null decides nothing, and when no row decided, one
// with a null leaves the answer unknown. Each row is compared as any
// comparison of two values is, a whole number with a real exactly.
TTdbTruth TTdbSqlSubQueryComparison::CompareWithEachRow() {
  TTdbRltnIdxSet used;
  const TTdbDataValue& left = FExpressionLeft->CalculateResult(used);
  const TTdbDataType* leftType = FExpressionLeft->DataType();
  TTdbRelation& relation = *FSubResultSet;
  const TTdbDataType* type = relation.GetColumnDef(1)->DataType();
  const TTdbComparisonOperator op = FComparisonOperator == tcoIn ? tcoEqual : FComparisonOperator;
  std::vector<uint8_t> record(static_cast<size_t>(relation.RecordSize()), 0);
  TTdbWorkValue value;
  bool unknown = false;
  for (int32_t r = relation.GetFirstRecordNo(); r > 0; r = relation.GetNextRecordNo(r)) {
    TdbCheck(relation.ReadRecord(r, record));
    ReadFirstColumn(relation, record, type, value.For(type));
    const TTdbTruth truth = CompareValues(op, left, leftType, value.Value(), type);
    if (truth == kTdbUnknown) {
      unknown = true;
      continue;
    }
    const bool holds = truth == kTdbTrue;
    if (holds != FIsAll) return truth;
  }
  if (unknown) return kTdbUnknown;
  return FIsAll ? kTdbTrue : kTdbFalse;
}

void TTdbSqlSubQueryComparison::DoEvaluate(TTdbRltnIdxSet& RltnIdxs, TTdbTruth& Truth) {
  RltnIdxs = kTdbFullRltnIdxSet;
  Truth = kTdbFalse;
  if (FSubQuery && FSubQuery->MustRecalc()) FSubQuery->Recalc();
  if (!FSubResultSet) return;
  if (FComparesEachRow) {
    Truth = CompareWithEachRow();
  } else if (FComparisonOperator == tcoIn && FExpressionLeft) {
    TTdbRltnIdxSet used;
    const TTdbDataValue& value = FExpressionLeft->CalculateResult(used);
    if (FSubResultSet->RecordCount() == 0)
      Truth = kTdbFalse;
    else if (FExpressionLeft->DataType()->IsNull(value))
      Truth = kTdbUnknown;
    else if (FSubResultSetIndexNo >= 0 && IsInResult(value, FExpressionLeft->DataType()))
      Truth = kTdbTrue;
    else
      Truth = FSubResultSetIndexNo >= 0 && ResultHoldsNull() ? kTdbUnknown : kTdbFalse;
  } else if (FComparisonOperator == tcoExists) {
    Truth = FSubResultSet->RecordCount() > 0 ? kTdbTrue : kTdbFalse;
    if (FQuantified && Truth == kTdbTrue && !HoldsDecidingRow()) Truth = kTdbUnknown;
  }
  if (FIsNot && Truth != kTdbUnknown) Truth = Truth == kTdbTrue ? kTdbFalse : kTdbTrue;
}

std::u16string TTdbSqlSubQueryComparison::SqlText() const {
  std::u16string out = FIsNot ? u"NOT " : u"";
  const std::u16string query = FSubQuery ? FSubQuery->TableExpressionText() : std::u16string();
  if (FComparisonOperator == tcoExists) return out + u"Exists(" + query + u") ";
  if (FComparisonOperator == tcoIn)
    return out + (FExpressionLeft ? FExpressionLeft->SqlText() : u"") + u" IN (" + query + u") ";
  return out + u"<NOT YET IMPLEMENTED>";
}

std::u16string TTdbSqlSubQueryComparison::EasyText() {
  return u"NOT YET IMPLEMENTED";
}

}  // namespace tdb
