// Stand-ins for the query engine's calculations and conditions: they keep
// their syntax and text, count their instances and evaluate nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"

namespace tdb_test {

// Each constructor of the two Fake classes adds one and each destructor takes one off, so a test
// can compare the count before and after to see whether every instance was released. Inline gives
// all test files of one program the same counter. FunctionCalculation and FunctionCondition do not
// take part.
inline int gLiveFakes = 0;

class FakeCalculation : public tdb::TTdbCalculation {
 public:
  FakeCalculation(tdb::TTdbExpressionSyntax Kind, std::u16string Source)
      : TTdbCalculation(std::move(Source)), FKind(Kind) {
    ++gLiveFakes;
  }
  // Written out because the implicit copy would skip the increment while the destructor still
  // decrements. Clone comes through here, as does a move, since declaring the copy constructor
  // leaves no implicit move. One original and its clone count 2.
  FakeCalculation(const FakeCalculation& Source) : TTdbCalculation(Source), FKind(Source.FKind) {
    ++gLiveFakes;
  }
  ~FakeCalculation() override { --gLiveFakes; }

  tdb::TTdbExpressionSyntax Kind() const override { return FKind; }
  std::unique_ptr<tdb::TTdbCalculation> Clone() const override {
    return std::make_unique<FakeCalculation>(*this);
  }
  void Prepare(tdb::TTdbRltnIdx RltnIdx, tdb::TTdbPrepareOptions) override {
    tdb::TdbIncludeRltnIdx(FUsedRelations, RltnIdx);
  }
  void Unprepare() override { tdb::TdbClearRltnIdxSet(FUsedRelations); }
  // Goes through the base interface without a cast, so another calculation class with the same
  // kind and source text also counts as the same.
  bool IsSame(const tdb::TTdbCalculation& Other) const override {
    return Other.Kind() == FKind && Other.Source() == Source();
  }
  void Calculate(tdb::TTdbDataValue&) override {}
  void Calculate(tdb::TTdbRltnIdx, std::span<const uint8_t>, tdb::TTdbDataValue&) override {}

 private:
  tdb::TTdbExpressionSyntax FKind;
};

class FakeCondition : public tdb::TTdbCondition {
 public:
  FakeCondition(tdb::TTdbExpressionSyntax Syntax, std::u16string Source)
      : TTdbCondition(std::move(Source)), FSyntax(Syntax) {
    ++gLiveFakes;
  }
  FakeCondition(const FakeCondition& Source) : TTdbCondition(Source), FSyntax(Source.FSyntax) {
    ++gLiveFakes;
  }
  ~FakeCondition() override { --gLiveFakes; }

  tdb::TTdbExpressionSyntax Syntax() const override { return FSyntax; }
  std::unique_ptr<tdb::TTdbCondition> Clone() const override {
    return std::make_unique<FakeCondition>(*this);
  }
  void Prepare(const tdb::TTdbRltnIdxSet&, tdb::TTdbRltnIdx, tdb::TTdbPrepareOptions) override {}
  void Unprepare() override {}
  // True; reports relation 7 as used.
  bool Evaluate(tdb::TTdbRltnIdxSet& RltnIdxs) override {
    tdb::TdbSingleRltnIdxSet(7, RltnIdxs);
    return true;
  }
  // Unlike the overload above, which answers true, this one answers false, so the result shows
  // which of the two was called.
  bool Evaluate(tdb::TTdbRltnIdx, std::span<const uint8_t>) override { return false; }
  tdb::TTdbIndexNo FindBestIndexAndBounds(tdb::TTdbRltnIdx, std::span<uint8_t>,
                                          std::span<uint8_t>) override {
    return -1;
  }
  using TTdbCondition::Evaluate;

 private:
  tdb::TTdbExpressionSyntax FSyntax;
};

// A calculation of an integer (or null) from the record, computed by a
// function of the test.
class FunctionCalculation : public tdb::TTdbCalculation {
 public:
  using TFunction = std::function<std::optional<int64_t>(std::span<const uint8_t>)>;
  FunctionCalculation(std::u16string Source, TFunction Function)
      : TTdbCalculation(std::move(Source)), FFunction(std::move(Function)) {}

  tdb::TTdbExpressionSyntax Kind() const override { return tdb::tesZidarAZE; }
  std::unique_ptr<tdb::TTdbCalculation> Clone() const override {
    return std::make_unique<FunctionCalculation>(*this);
  }
  void Prepare(tdb::TTdbRltnIdx RltnIdx, tdb::TTdbPrepareOptions) override {
    tdb::TdbIncludeRltnIdx(FUsedRelations, RltnIdx);
    // This class sets FResultType nowhere else, and Calculate dereferences it for values and nulls
    // alike, so Prepare has to run first. Unprepare empties only the used relations and leaves the
    // type in place.
    FResultType = tdb::TTdbDataType::GetDataType(tdb::kTdbColLongInt, true, 6);
  }
  void Unprepare() override { tdb::TdbClearRltnIdxSet(FUsedRelations); }
  // Compares the source text alone, as std::function objects cannot be compared. Two calculations
  // with different functions but the same text count as the same, so tests that need them apart
  // must give different texts.
  bool IsSame(const tdb::TTdbCalculation& Other) const override {
    return Other.Source() == Source();
  }
  void Calculate(tdb::TTdbDataValue&) override {}
  void Calculate(tdb::TTdbRltnIdx, std::span<const uint8_t> RecBuffer,
                 tdb::TTdbDataValue& Value) override {
    const std::optional<int64_t> result = FFunction(RecBuffer);
    // An empty optional becomes null, while 0 is an ordinary value.
    if (result)
      FResultType->SetInteger(Value, *result);
    else
      FResultType->SetNull(Value);
  }

 private:
  TFunction FFunction;
};

// A condition on the record, decided by a function of the test.
class FunctionCondition : public tdb::TTdbCondition {
 public:
  using TFunction = std::function<bool(std::span<const uint8_t>)>;
  FunctionCondition(std::u16string Source, TFunction Function)
      : TTdbCondition(std::move(Source)), FFunction(std::move(Function)) {}

  tdb::TTdbExpressionSyntax Syntax() const override { return tdb::tesZidarAZE; }
  std::unique_ptr<tdb::TTdbCondition> Clone() const override {
    // The copy duplicates the std::function with what it captured by value; things captured by
    // reference stay shared between original and clone.
    return std::make_unique<FunctionCondition>(*this);
  }
  void Prepare(const tdb::TTdbRltnIdxSet&, tdb::TTdbRltnIdx, tdb::TTdbPrepareOptions) override {}
  void Unprepare() override {}
  bool Evaluate(tdb::TTdbRltnIdxSet&) override { return true; }
  bool Evaluate(tdb::TTdbRltnIdx, std::span<const uint8_t> RecBuffer) override {
    return FFunction(RecBuffer);
  }
  tdb::TTdbIndexNo FindBestIndexAndBounds(tdb::TTdbRltnIdx, std::span<uint8_t>,
                                          std::span<uint8_t>) override {
    return -1;
  }
  using TTdbCondition::Evaluate;

 private:
  TFunction FFunction;
};

}  // namespace tdb_test
