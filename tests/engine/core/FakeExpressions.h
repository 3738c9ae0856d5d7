// Stand-ins for the query engine's calculations and conditions: they keep
// their syntax and text, count their instances and evaluate nothing.
#pragma once

#include <memory>
#include <string>

#include "engine/core/TdbDefinitions.h"

namespace tdb_test {

inline int gLiveFakes = 0;

class FakeCalculation : public tdb::TTdbCalculation {
 public:
  FakeCalculation(tdb::TTdbExpressionSyntax Kind, std::u16string Source)
      : TTdbCalculation(std::move(Source)), FKind(Kind) {
    ++gLiveFakes;
  }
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
  bool Evaluate(tdb::TTdbRltnIdx, std::span<const uint8_t>) override { return false; }
  tdb::TTdbIndexNo FindBestIndexAndBounds(tdb::TTdbRltnIdx, std::span<uint8_t>,
                                          std::span<uint8_t>) override {
    return -1;
  }
  using TTdbCondition::Evaluate;

 private:
  tdb::TTdbExpressionSyntax FSyntax;
};

}  // namespace tdb_test
