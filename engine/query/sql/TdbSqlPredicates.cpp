// The CASE expression and the full-text predicate CONTAINS.
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwStrUtils.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

// Calls Fn on every operand expression of the condition's comparisons,
// inside parentheses too, each once.
template <typename F>
void ForEachOperand(const TTdbSearchCondition& Condition, F&& Fn) {
  // The tree is a chain of chains: SearchCondition() steps through the alternatives of an OR, and
  // BooleanTerm() steps through the factors joined by AND inside one alternative. For a = 1 AND b
  // = 2 OR c = 3 the outer loop runs twice, and the inner loop runs twice and then once.
  for (const TTdbSearchCondition* c = &Condition; c; c = c->SearchCondition())
    for (const TTdbBooleanTerm* t = c->BooleanTerm(); t; t = t->BooleanTerm()) {
      const TTdbBooleanFactor* f = t->BooleanFactor();
      if (!f) continue;
      // A factor in parentheses holds a whole condition of its own. The recursion walks that
      // condition's OR chain itself, so this call must be made once per factor and not again for
      // its alternatives.
      if (f->SearchCondition()) ForEachOperand(*f->SearchCondition(), Fn);
      for (TTdbExpression* e : {f->ExpressionLeft(), f->ExpressionRight(), f->ExpressionRightEx()})
        if (e) Fn(*e);
      if (const TTdbSqlValueSet* set = f->ValueSet())
        for (int32_t i = 0; i < set->ExpressionCount(); ++i)
          Fn(*set->Expressions(i));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// CASE.

bool TTdbSqlCaseOperation::IsAggregated() const {
  // ForEachOperand cannot be stopped early, so the flag stands first in the || and spares the
  // remaining operands their test once one is aggregated.
  bool aggregated = false;
  for (const auto& when : FWhenConditions)
    ForEachOperand(*when, [&](TTdbExpression& E) { aggregated = aggregated || E.IsAggregated(); });
  for (const auto& then : FThenExpressions)
    aggregated = aggregated || then->IsAggregated();
  return aggregated;
}

// Joins what the THEN and ELSE branches report with commas and does not remove duplicates:
// branches reporting A, nothing and A give "A,A". Empty reports are skipped so that no stray comma
// appears.
std::u16string TTdbSqlCaseOperation::InvolvedTables() const {
  std::u16string out;
  for (const auto& then : FThenExpressions) {
    const std::u16string tables = then->InvolvedTables();
    if (tables.empty()) continue;
    if (!out.empty()) out += u',';
    out += tables;
  }
  return out;
}

void TTdbSqlCaseOperation::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                                   const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  for (const auto& when : FWhenConditions)
    when->Prepare(Context, Options, OuterReferenceCallback);
  // The result type is folded over the branches from left to right: the first branch sets it, and
  // each later one widens it to the super type of the type so far and its own. A mismatch
  // therefore names the type reached so far, which need not be that of the first branch.
  const TTdbDataType* type = nullptr;
  for (size_t i = 0; i < FThenExpressions.size(); ++i) {
    TTdbExpression& then = *FThenExpressions[i];
    then.Prepare(Context, Options, OuterReferenceCallback);
    const TTdbDataType* next = then.DataType();
    // A branch without a type would leave nothing to fold, so it is refused here, before
    // DataType() is dereferenced below.
    if (!next) TdbRaise(kTdbeUnknownColumnType, {FormatArg(then.SqlText())});
    if (i == 0) {
      type = next;
      continue;
    }
    const TTdbDataType* super = TTdbDataType::GetSuperType(type, next);
    if (!super) throw ESqlCommand(kTdbeTypeMismatch, type->SqlName() + u"->" + next->SqlName());
    type = super;
  }
  // Null when no WHEN selects and there is no ELSE, or when a branch is
  // null (the null type's super type is the other type, not nullable).
  bool nullable = FThenExpressions.size() <= FWhenConditions.size();
  // An ELSE is stored as one THEN more than there are WHENs. Two WHENs with two THENs are nullable
  // at once (2 <= 2); with an ELSE there are three, and only a nullable branch makes the result
  // nullable.
  for (const auto& then : FThenExpressions)
    nullable = nullable || then->DataType()->Nullable();
  if (type && nullable) type = type->GetNullableType(true);
  // The held value goes before FDataType is replaced, so that no value made under the old type is
  // left beside the new one.
  FValue.Release();
  FDataType = type;
}

// The branch is calculated in its own type into a temporary and then converted, because CalcResult
// must hold a value of the common type that Prepare settled on, whichever branch is chosen.
void TTdbSqlCaseOperation::Deliver(TTdbExpression& Then, TTdbDataValue& CalcResult,
                                   TTdbRltnIdxSet& RltnIdxs) {
  TTdbWorkValue value;
  Then.Calculate(value.For(Then.DataType()), RltnIdxs);
  FDataType->ConvertFrom(CalcResult, value.Value(), Then.DataType());
}

void TTdbSqlCaseOperation::DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) {
  // Prepare leaves the type null when there are no branches; CalcResult is then left untouched.
  if (!FDataType) return;
  bool delivered = false;
  for (size_t i = 0; i < FWhenConditions.size() && !delivered; ++i) {
    // Every condition gets a fresh set that is merged afterwards, so whatever DoEvaluate does to
    // its set cannot lose relations gathered from earlier WHENs. Conditions that did not hold are
    // merged too, since they also had a part in the choice of the branch.
    TTdbRltnIdxSet set;
    TTdbTruth truth = kTdbFalse;
    FWhenConditions[i]->DoEvaluate(set, truth);
    TdbRltnIdxSetUnion(RltnIdxs, set);
    // Only a definite true selects a branch; an unknown result, as from a comparison with null,
    // moves on to the next WHEN just as false does.
    if (truth != kTdbTrue || i >= FThenExpressions.size()) continue;
    Deliver(*FThenExpressions[i], CalcResult, RltnIdxs);
    delivered = true;
  }
  if (!delivered && FThenExpressions.size() > FWhenConditions.size()) {
    Deliver(*FThenExpressions.back(), CalcResult, RltnIdxs);
    delivered = true;
  }
  if (!delivered) FDataType->SetNull(CalcResult);
  // The sign is applied once, after the conversion, so it works in the common type: -CASE with a
  // chosen branch of 5 gives -5. Null is left as it is. The operand is a separate value because
  // CalcResult is the target of the calculation.
  if (FSign == sfsMinus && !FDataType->IsNull(CalcResult)) {
    const TTdbDataValue argument = CalcResult;
    FDataType->CalculateWith(duoMinus, CalcResult, argument, FDataType);
  }
}

std::u16string TTdbSqlCaseOperation::SqlText() const {
  std::u16string out = FSign == sfsMinus ? u"-CASE" : FSign == sfsPlus ? u"+CASE" : u"CASE";
  for (size_t i = 0; i < FWhenConditions.size(); ++i) {
    out += u" WHEN " + FWhenConditions[i]->SqlText();
    if (i < FThenExpressions.size()) out += u" THEN " + FThenExpressions[i]->SqlText();
  }
  if (FThenExpressions.size() > FWhenConditions.size())
    out += u" ELSE " + FThenExpressions.back()->SqlText();
  return out + u" END";
}

// Nests one Choice per WHEN/THEN pair in the last argument of the one before. Two pairs a/x and
// b/y with ELSE z give Choice(Sel(a), x, Choice(Sel(b), y, z)); pairs counts the parentheses still
// to be closed at the end. Without an ELSE the innermost argument is NULL.
std::u16string TTdbSqlCaseOperation::EasyText() {
  std::u16string out = FSign == sfsMinus ? u"-" : FSign == sfsPlus ? u"+" : u"";
  size_t pairs = 0;
  for (size_t i = 0; i < FWhenConditions.size() && i < FThenExpressions.size(); ++i, ++pairs)
    out += u"Choice(Sel(" + FWhenConditions[i]->EasyText() + u"), " +
           FThenExpressions[i]->TplText() + u", ";
  out += FThenExpressions.size() > FWhenConditions.size() ? FThenExpressions.back()->TplText()
                                                          : u"NULL";
  out.append(pairs, u')');
  return out;
}

std::unique_ptr<TTdbFactor> TTdbSqlCaseOperation::Clone() const {
  auto copy = std::make_unique<TTdbSqlCaseOperation>();
  copy->CopyFrom(*this);
  // The order must be kept: a THEN belongs to the WHEN at the same position, and a surplus last
  // THEN is the ELSE.
  for (const auto& when : FWhenConditions)
    copy->AddWhenCondition(when->Clone());
  for (const auto& then : FThenExpressions)
    copy->AddThenExpression(then->Clone());
  return copy;
}

// The visitor sees this node before its children, then the conditions as a group and the branches
// as a group, not pair by pair.
void TTdbSqlCaseOperation::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  for (const auto& when : FWhenConditions)
    when->TraverseDepthFirst(Visitor);
  for (const auto& then : FThenExpressions)
    then->TraverseDepthFirst(Visitor);
}

void TTdbSqlCaseOperation::ReplaceAlias(std::u16string_view Alias,
                                        std::u16string_view InternalName) {
  for (const auto& when : FWhenConditions)
    when->ReplaceAlias(Alias, InternalName);
  for (const auto& then : FThenExpressions)
    then->ReplaceAlias(Alias, InternalName);
}

void TTdbSqlCaseOperation::ConvertColumnsToOuterRefs() {
  // Columns are converted in the operands of the conditions as well as in the branches, so that
  // both read the outer row.
  for (const auto& when : FWhenConditions)
    ForEachOperand(*when, [](TTdbExpression& E) { E.ConvertColumnsToOuterRefs(); });
  for (const auto& then : FThenExpressions)
    then->ConvertColumnsToOuterRefs();
}

// The branches take part in the group's aggregation, so that
// CASE WHEN COUNT(*) > 1 THEN ... sees the group's count.
void TTdbSqlCaseOperation::ResetAggregations() {
  for (const auto& when : FWhenConditions)
    ForEachOperand(*when, [](TTdbExpression& E) { E.ResetAggregations(); });
  for (const auto& then : FThenExpressions)
    then->ResetAggregations();
}

void TTdbSqlCaseOperation::CalcAggregations() {
  // Every operand and branch accumulates, not just the branch whose WHEN holds, because that
  // choice may itself depend on an aggregate that is still unfinished. ForEachOperand must visit
  // an operand only once here, or its row would be counted twice.
  for (const auto& when : FWhenConditions)
    ForEachOperand(*when, [](TTdbExpression& E) { E.CalcAggregations(); });
  for (const auto& then : FThenExpressions)
    then->CalcAggregations();
}

// ---------------------------------------------------------------------------
// CONTAINS.

TTdbSqlFulltextPredicate::TTdbSqlFulltextPredicate() {
  FComparisonOperator = tcoContains;
}

TTdbSqlFulltextPredicate::~TTdbSqlFulltextPredicate() = default;

void TTdbSqlFulltextPredicate::AddSearchColumn(std::u16string TableName,
                                               std::u16string ColumnName) {
  // One predicate searches one table: each call replaces the table name, and the columns gathered
  // so far are looked up in the last one given. An empty column name stands for *.
  FSearchColumnNames.push_back(std::move(ColumnName));
  FFullTextTable = std::move(TableName);
}

TTdbRltnIdx TTdbSqlFulltextPredicate::RltnIdx() const {
  return FAccessor ? FAccessor->RltnIdx() : TTdbRltnIdx{0};
}

// Yields the text to search for. A null value, a missing expression and one without a type all
// give an empty string, so a caller cannot tell them apart. The relations the expression read are
// not reported.
std::u16string TTdbSqlFulltextPredicate::FulltextExpression() {
  if (!FExpressionLeft || !FExpressionLeft->DataType()) return {};
  TTdbRltnIdxSet set;
  const TTdbDataValue& value = FExpressionLeft->CalculateResult(set);
  std::u16string text;
  if (!FExpressionLeft->DataType()->IsNull(value))
    FExpressionLeft->DataType()->GetWideString(value, text);
  return text;
}

std::unique_ptr<TTdbBooleanFactor> TTdbSqlFulltextPredicate::Clone() const {
  auto copy = std::make_unique<TTdbSqlFulltextPredicate>();
  copy->CopyFrom(*this);
  copy->FFullTextTable = FFullTextTable;
  copy->FSearchColumnNames = FSearchColumnNames;
  // The accessor is shared, so the copy follows the same current record, while the hit list is
  // cloned and can change separately from the original's.
  copy->FAccessor = FAccessor;
  copy->FSearchColumns = FSearchColumns;
  if (FFulltextResult) copy->FFulltextResult = FFulltextResult->Clone();
  return copy;
}

void TTdbSqlFulltextPredicate::ReplaceAlias(std::u16string_view Alias,
                                            std::u16string_view InternalName) {
  TTdbBooleanFactor::ReplaceAlias(Alias, InternalName);
  // The new name reaches FAccessor only through a later Prepare, which looks the table up by this
  // name.
  if (!FFullTextTable.empty() && dwCompareText(FFullTextTable, Alias) == 0)
    FFullTextTable = InternalName;
}

void TTdbSqlFulltextPredicate::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                                       const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  FOptions = Options;
  if (FExpressionLeft) FExpressionLeft->Prepare(Context, Options, OuterReferenceCallback);
  TTdbAccessorSet* accessors = Context.AccessorSet();
  TTdbAccessor* accessor = nullptr;
  if (accessors && !FFullTextTable.empty()) {
    // A named table must be known to the catalog under that name, with an index of 1 or more; 0
    // means not found and ends in the error below. Without a name the primary accessor's relation
    // is searched.
    const TTdbRltnIdx rltnIdx =
        accessors->Catalog() ? accessors->Catalog()->FindRltnIdx(FFullTextTable) : TTdbRltnIdx{0};
    if (rltnIdx >= 1) accessor = accessors->GetAccessor(rltnIdx);
  } else if (accessors) {
    accessor = accessors->PrimaryAccessor();
  }
  if (!accessor) throw ESqlCommand(kTdbeUnknownIdentifier, FFullTextTable);
  FAccessor = accessor;
  TTdbRelation* relation = FAccessor->Relation();
  FSearchColumns.clear();
  // A single empty name is the * form: it is not looked up, and FSearchColumns stays empty.
  if (!(FSearchColumnNames.size() == 1 && FSearchColumnNames[0].empty()))
    for (const auto& name : FSearchColumnNames) {
      const int16_t columnNo = relation->FindColumn(name, false);
      if (columnNo < 1) throw ESqlCommand(kTdbeUnknownIdentifier, name);
      FSearchColumns.push_back(columnNo);
    }
  // The hit list is sized by the record count at this moment and replaces an earlier one, so hits
  // must be filled in after Prepare, and a pointer to the former list must not be kept.
  FFulltextResult = std::make_unique<TTdbFulltextResult>(relation->RecordCount());
}

void TTdbSqlFulltextPredicate::DoEvaluate(TTdbRltnIdxSet& RltnIdxs, TTdbTruth& Truth) {
  TdbClearRltnIdxSet(RltnIdxs);
  Truth = kTdbFalse;
  if (!FAccessor) return;
  TdbIncludeRltnIdx(RltnIdxs, FAccessor->RltnIdx());
  // No text is searched here; the test is whether the accessor's current record number is in the
  // hit list. The answer is true or false, never unknown, so NOT simply swaps the two: a record
  // missing from the list satisfies NOT CONTAINS.
  if (FFulltextResult && FFulltextResult->IsIncluded(FAccessor->RecordNo())) Truth = kTdbTrue;
  if (FIsNot) Truth = Truth == kTdbTrue ? kTdbFalse : kTdbTrue;
}

// The columns as written, so that the text reads back as the same
// predicate.
std::u16string TTdbSqlFulltextPredicate::SqlText() const {
  std::u16string out = FIsNot ? u"NOT CONTAINS(" : u"CONTAINS(";
  if (FExpressionLeft) out += FExpressionLeft->SqlText();
  out += u" IN ";
  // The qualifier is repeated before each column: table T with columns A and B is written as
  // [T].[A], [T].[B], and the * form as [T].*.
  const std::u16string qualifier =
      FFullTextTable.empty() ? std::u16string() : u"[" + FFullTextTable + u"].";
  for (size_t i = 0; i < FSearchColumnNames.size(); ++i) {
    if (i > 0) out += u", ";
    const std::u16string& name = FSearchColumnNames[i];
    out += qualifier + (name.empty() ? u"*" : u"[" + name + u"]");
  }
  return out + u")";
}

std::u16string TTdbSqlFulltextPredicate::EasyText() {
  return u"<Not yet implemented>";
}

}  // namespace tdb
