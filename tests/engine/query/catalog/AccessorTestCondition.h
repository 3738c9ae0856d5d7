// For the accessor suites: a condition filtering the raw record, with an
// index and bounds to offer for the best access, and whole walks.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/query/catalog/TdbAccessor.h"

namespace tdb_accessor_test {

using namespace tdb;

// A filter over the raw record: Accept decides; evaluations are counted.
class TestCondition : public TTdbCondition {
 public:
  explicit TestCondition(std::function<bool(std::span<const uint8_t>)> Accept)
      : TTdbCondition(u"test"), FAccept(std::move(Accept)) {}
  TTdbExpressionSyntax Syntax() const override { return TTdbExpressionSyntax{}; }
  std::unique_ptr<TTdbCondition> Clone() const override {
    return std::make_unique<TestCondition>(FAccept);
  }
  void Prepare(const TTdbRltnIdxSet&, TTdbRltnIdx, TTdbPrepareOptions) override {}
  void Unprepare() override {}
  bool Evaluate(TTdbRltnIdxSet&) override { return true; }
  bool Evaluate(TTdbRltnIdx, std::span<const uint8_t> RecBuffer) override {
    ++Evaluations;
    return FAccept(RecBuffer);
  }
  TTdbIndexNo FindBestIndexAndBounds(TTdbRltnIdx, std::span<uint8_t> Lower,
                                     std::span<uint8_t> Upper) override {
    if (BestIndex >= 0) {
      std::copy(BestLower.begin(), BestLower.end(), Lower.begin());
      std::copy(BestUpper.begin(), BestUpper.end(), Upper.begin());
    }
    return BestIndex;
  }

  int32_t Evaluations = 0;
  TTdbIndexNo BestIndex = -1;
  std::vector<uint8_t> BestLower, BestUpper;

 private:
  std::function<bool(std::span<const uint8_t>)> FAccept;
};

// Record numbers from First on with Next, or from Last on with Prior.
inline std::vector<int32_t> Forwards(TTdbAccessor& Accessor) {
  std::vector<int32_t> out;
  for (int16_t r = Accessor.First(); r == 0; r = Accessor.Next())
    out.push_back(Accessor.RecordNo());
  return out;
}
inline std::vector<int32_t> Backwards(TTdbAccessor& Accessor) {
  std::vector<int32_t> out;
  for (int16_t r = Accessor.Last(); r == 0; r = Accessor.Prior())
    out.push_back(Accessor.RecordNo());
  return out;
}

}  // namespace tdb_accessor_test
