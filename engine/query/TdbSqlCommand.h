// Built-in SQL functions as nodes of the expression tree. This first part
// holds the aggregations: MAX, MIN, FIRST, LAST, SUM, AVG and COUNT.
//
// Per group: ResetAggregations, CalcAggregations once per row, then
// evaluation delivers the result. A row whose argument is null is skipped.
// MAX and MIN keep the first of equal values; FIRST keeps the group's
// first value, LAST its last. SUM is Int64 over integer types (Boolean,
// record ids and links included) and Float over Float, else 44 at
// preparation; an Int64 overflow raises 43 with the function's text. AVG is
// a Float, COUNT a LongInt that is never null. All-null groups give null,
// COUNT 0.
#pragma once

#include <memory>
#include <string>

#include "engine/query/TdbExpression.h"
#include "engine/query/TdbSqlParser.h"

namespace tdb {

class TSqlStdFunction : public TTdbFunction {
 public:
  explicit TSqlStdFunction(TFunctionId FunctionId) : FSqlFunction(FunctionId) {}

  TFunctionId SqlFunction() const { return FSqlFunction; }

  bool IsAggregation() const override;
  // -99 (any type).
  int16_t ArgumentColumnType(int32_t Index) const override;
  void DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) override;
  std::u16string EasyText() override;
  std::u16string SqlText() const override;
  std::unique_ptr<TTdbFunction> Clone() const override;
  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void ResetAggregations() override;
  void CalcAggregations() override;

 protected:
  bool SameFunction(const TTdbFunction& Func) const override;

 private:
  // The arguments' values in order; false at the first null (the later
  // ones are not evaluated).
  bool EvaluateArguments(TTdbRltnIdxSet& RltnIdxs);
  void Add(TTdbWorkValue& Sum, const TTdbDataValue& Value, const TTdbDataType* Type);

  TFunctionId FSqlFunction;
  TTdbWorkValue FValue1;  // accumulator; the sum of AVG
  TTdbWorkValue FValue2;  // the count of AVG
  const TTdbDataType* FDataType1 = nullptr;
  const TTdbDataType* FDataType2 = nullptr;
  std::vector<std::unique_ptr<TTdbWorkValue>> FArguments;
};

}  // namespace tdb
