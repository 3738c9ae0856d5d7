/*
 * Evaluates the aggregate functions as nodes of an expression tree. Prepare chooses the result
 * type and the accumulator types, ResetAggregations starts a group, CalcAggregations folds in one
 * row, and DoCalculate turns the accumulators into the result. FValue1 and FValue2 carry the state
 * between these calls, while FArguments holds the argument values of the current row. Prepare has
 * to come first: without the type it sets, the accumulators are neither reset nor filled.
 */
#include "engine/query/TdbSqlCommand.h"

#include <string>

#include "engine/core/TdbData.h"

namespace tdb {

namespace {

std::u16string_view AggregateName(TFunctionId Id) {
  switch (Id) {
    case sftMax:
      return u"MAX";
    case sftMin:
      return u"MIN";
    case sftFirst:
      return u"FIRST";
    case sftLast:
      return u"LAST";
    case sftAvg:
      return u"AVG";
    case sftSum:
      return u"SUM";
    case sftCount:
      return u"COUNT";
    default:
      return u"";
  }
}

}  // namespace

// The range test depends on the order of TFunctionId: an enumerator inserted between sftMax and
// sftSum would count as an aggregation.
bool TSqlStdFunction::IsAggregation() const {
  return (FSqlFunction >= sftMax && FSqlFunction <= sftSum) || FSqlFunction == sftCount ||
         FSqlFunction == sftPick;
}

int16_t TSqlStdFunction::ArgumentColumnType(int32_t) const {
  return -99;
}

bool TSqlStdFunction::SameFunction(const TTdbFunction& Func) const {
  const auto* other = dynamic_cast<const TSqlStdFunction*>(&Func);
  return other && other->FSqlFunction == FSqlFunction;
}

// The copy takes over the type pointers but not the accumulators or the argument buffers. It needs
// its own Prepare before CalcAggregations, because EvaluateArguments reads FArguments with at(),
// which throws while the list is empty.
std::unique_ptr<TTdbFunction> TSqlStdFunction::Clone() const {
  auto copy = std::make_unique<TSqlStdFunction>(FSqlFunction);
  copy->CopyFrom(*this);
  copy->FDataType1 = FDataType1;
  copy->FDataType2 = FDataType2;
  return copy;
}

void TSqlStdFunction::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                              const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  TTdbFunction::Prepare(Context, Options, OuterReferenceCallback);
  const TTdbDataType* argType = ArgumentCount() > 0 ? GetArgument(0)->DataType() : nullptr;
  switch (FSqlFunction) {
    case sftMax:
    case sftMin:
    case sftFirst:
    case sftLast:
      // These four deliver one of the argument's own values, so they keep its type, made nullable
      // because a group without any non-null value yields null.
      FResultType = argType ? argType->GetNullableType(true) : nullptr;
      break;
    case sftSum:
      // Integer arguments are summed in Int64, so the total may exceed the range of a narrower
      // column. SUM without an argument also ends in error 44.
      if (argType && IsIntegerCode(argType->ColumnType()))
        FResultType = TTdbDataType::GetDataType(kTdbColInt64, true, 6);
      else if (argType && argType->ColumnType() == kTdbColFloat)
        FResultType = TTdbDataType::GetDataType(kTdbColFloat, true, 6);
      else
        TdbRaise(44, {FormatArg(u"SUM")});
      break;
    case sftAvg:
      FResultType = TTdbDataType::GetDataType(kTdbColFloat, true, 6);
      FDataType2 = TTdbDataType::GetDataType(kTdbColLongInt, false, 6);
      break;
    case sftCount:
      FResultType = TTdbDataType::GetDataType(kTdbColLongInt, false, 6);
      break;
    default:
      break;
  }
  // The accumulator has the type of the result, so DoCalculate can assign FValue1 directly.
  FDataType1 = FResultType;
  FArguments.clear();
  for (int32_t i = 0; i < ArgumentCount(); ++i)
    FArguments.push_back(std::make_unique<TTdbWorkValue>());
}

void TSqlStdFunction::ResetAggregations() {
  for (int32_t i = 0; i < ArgumentCount(); ++i)
    GetArgument(i)->ResetAggregations();
  if (!FDataType1) return;
  if (FSqlFunction == sftCount) {
    FDataType1->SetInteger(FValue1.For(FDataType1), 0);
    return;
  }
  // Null marks an accumulator that has met no value yet; CalcAggregations and Add both test for
  // it.
  FDataType1->SetNull(FValue1.For(FDataType1));
  if (FSqlFunction == sftAvg) FDataType2->SetInteger(FValue2.For(FDataType2), 0);
}

bool TSqlStdFunction::EvaluateArguments(TTdbRltnIdxSet& RltnIdxs) {
  for (int32_t i = 0; i < ArgumentCount(); ++i) {
    TTdbExpression& argument = *GetArgument(i);
    TTdbWorkValue& value = *FArguments.at(i);
    argument.Calculate(value.For(argument.DataType()), RltnIdxs);
    if (argument.DataType()->IsNull(value.Value())) return false;
  }
  return true;
}

// Sum := Sum + Value in the accumulator's type; an integer overflow is 43.
void TSqlStdFunction::Add(TTdbWorkValue& Sum, const TTdbDataValue& Value,
                          const TTdbDataType* Type) {
  // The first value replaces the null by conversion instead of being added to it.
  if (FDataType1->IsNull(Sum.Value())) {
    TTdbDataType::Convert(Value, Sum.For(FDataType1), Type, FDataType1, true);
    return;
  }
  // The sum is built in a separate value, so Sum keeps its old content when Calculate throws.
  TTdbWorkValue result;
  try {
    TTdbDataType::Calculate(dboPlus, Sum.Value(), Value, result.For(FDataType1), FDataType1, Type,
                            FDataType1);
  } catch (const ETdbEngine& e) {
    // Only code 81 is turned into 43, naming the function as SqlText writes it; other errors pass
    // on unchanged.
    if (e.Code() != 81) throw;
    TdbRaise(43, {FormatArg(SqlText())});
  }
  FDataType1->Assign(Sum.For(FDataType1), result.Value(), FDataType1);
}

void TSqlStdFunction::CalcAggregations() {
  for (int32_t i = 0; i < ArgumentCount(); ++i)
    GetArgument(i)->CalcAggregations();
  if (!FDataType1) return;
  TTdbRltnIdxSet set;
  // Leaving before the switch keeps the sum and the count of AVG in step, as a null row changes
  // neither.
  if (!EvaluateArguments(set)) return;
  const TTdbDataValue* value = ArgumentCount() > 0 ? &FArguments[0]->Value() : nullptr;
  const TTdbDataType* type = ArgumentCount() > 0 ? GetArgument(0)->DataType() : nullptr;
  const bool empty = FDataType1->IsNull(FValue1.Value());
  switch (FSqlFunction) {
    case sftMax:
    case sftMin: {
      const TTdbCompareResult wanted =
          FSqlFunction == sftMax ? TTdbCompareResult::crLess : TTdbCompareResult::crGreater;
      // Only a strictly better value replaces the stored one. For MAX over 3, 7, 7, the 3 is
      // stored because the accumulator is empty, the first 7 replaces it and the second is
      // ignored.
      if (empty || TTdbDataType::Compare(FValue1.Value(), *value, FDataType1, type, {}) == wanted)
        FDataType1->Assign(FValue1.For(FDataType1), *value, type);
      break;
    }
    case sftFirst:
      if (empty) FDataType1->Assign(FValue1.For(FDataType1), *value, type);
      break;
    case sftLast:
      FDataType1->Assign(FValue1.For(FDataType1), *value, type);
      break;
    case sftSum:
      Add(FValue1, *value, type);
      break;
    case sftAvg:
      FDataType2->SetInteger(FValue2.For(FDataType2), FDataType2->GetInteger(FValue2.Value()) + 1);
      Add(FValue1, *value, type);
      break;
    case sftCount:
      FDataType1->SetInteger(FValue1.For(FDataType1), FDataType1->GetInteger(FValue1.Value()) + 1);
      break;
    default:
      break;
  }
}

void TSqlStdFunction::DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet&) {
  if (!FDataType1) return;
  if (FSqlFunction == sftAvg) {
    // A group without values has a null sum and a count of 0; answering null here avoids the
    // division.
    if (FDataType1->IsNull(FValue1.Value()) || FDataType2->GetInteger(FValue2.Value()) == 0) {
      FResultType->SetNull(CalcResult);
      return;
    }
    // For rows 2, null, 4 the sum is 6 and the count 2, giving 3.
    TTdbDataType::Calculate(dboDivide, FValue1.Value(), FValue2.Value(), CalcResult, FDataType1,
                            FDataType2, FResultType);
    return;
  }
  if (IsAggregation()) FResultType->Assign(CalcResult, FValue1.Value(), FDataType1);
}

std::u16string TSqlStdFunction::SqlText() const {
  std::u16string out(AggregateName(FSqlFunction));
  // Any literal argument is written as a star, so COUNT(1) also reads COUNT(*).
  if (FSqlFunction == sftCount && ArgumentCount() > 0 && GetArgument(0)->IsLiteral())
    return out + u"(*)";
  if (ArgumentCount() == 0) return out;
  out += u'(';
  for (int32_t i = 0; i < ArgumentCount(); ++i) {
    if (i > 0) out += u", ";
    out += GetArgument(i)->SqlText();
  }
  return out + u')';
}

std::u16string TSqlStdFunction::EasyText() {
  std::u16string out(AggregateName(FSqlFunction));
  if (ArgumentCount() == 0) return out;
  const std::u16string argument = GetArgument(0)->TplText();
  // A star argument is written as 0, giving COUNT(0); only the first argument appears.
  return out + u"(" + (argument == u"*" ? std::u16string(u"0") : argument) + u")";
}

}  // namespace tdb
