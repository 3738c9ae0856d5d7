// A directory database of small tables for the join plan and the result
// set: each table has the columns K and V (LongInt, or Int16 for a narrow
// key), an index "ByK" on K, and rows given as (K, V) pairs. An accessor set
// holds one accessor per opened table.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbSession.h"
#include "tests/engine/query/LocalSessionFixture.h"

namespace tdb::plan_test {

namespace df = datafile_test;

inline constexpr int16_t kK = 1, kV = 2, kM = 3;
inline constexpr int32_t kNull = INT32_MIN;

// A row condition given by a function; it names the relations it read in
// the set Evaluate reports.
class FnCondition : public TTdbCondition {
 public:
  using TFn = std::function<bool(TTdbRltnIdxSet&)>;
  explicit FnCondition(TFn Fn) : TTdbCondition(u"fn"), FFn(std::move(Fn)) {}
  TTdbExpressionSyntax Syntax() const override { return tesZidarAZE; }
  std::unique_ptr<TTdbCondition> Clone() const override {
    return std::make_unique<FnCondition>(FFn);
  }
  void Prepare(const TTdbRltnIdxSet&, TTdbRltnIdx, TTdbPrepareOptions) override {}
  void Unprepare() override {}
  bool Evaluate(TTdbRltnIdxSet& RltnIdxs) override { return FFn(RltnIdxs); }
  bool Evaluate(TTdbRltnIdx, std::span<const uint8_t>) override { return true; }
  TTdbIndexNo FindBestIndexAndBounds(TTdbRltnIdx, std::span<uint8_t>, std::span<uint8_t>) override {
    return -1;
  }

 private:
  TFn FFn;
};

// An accessor filter that lets records pass until the Nth test, which
// fails with engine error 105: a read failure in the middle of a walk.
class FailingFilter : public FnCondition {
 public:
  explicit FailingFilter(int32_t FailAt) : FnCondition(nullptr), FFailAt(FailAt) {}
  bool Evaluate(TTdbRltnIdxSet& RltnIdxs) override { return FnCondition::Evaluate(RltnIdxs); }
  bool Evaluate(TTdbRltnIdx, std::span<const uint8_t>) override {
    if (++FTests == FFailAt) throw ETdbEngine(105, u"injected");
    return true;
  }

 private:
  int32_t FFailAt;
  int32_t FTests = 0;
};

class PlanFixture : public session_test::LocalSessionFixture {
 protected:
  void SetUp() override {
    LocalSessionFixture::SetUp();
    if (HasFatalFailure()) return;
    OpenTestDirectory();
    if (HasFatalFailure()) return;
    FContext = std::make_unique<TTdbAccessorSet>(&Catalog(), false);
  }
  void TearDown() override {
    FContext.reset();
    LocalSessionFixture::TearDown();
  }

  TTdbRelation& Relation(TTdbRltnIdx RltnIdx) { return *Catalog().GetRelation(RltnIdx); }
  TTdbAccessor& Accessor(TTdbRltnIdx RltnIdx) { return *FContext->GetAccessor(RltnIdx); }

  // Creates and opens table Name with the rows (K, V); kNull for a NULL K;
  // with Memo, a memo column M holding that text in every row. Its
  // relation index, with an accessor in the context.
  TTdbRltnIdx Table(const std::string& Name, const std::vector<std::pair<int32_t, int32_t>>& Rows,
                    int16_t KeyType = kTdbColLongInt, const char* Memo = nullptr) {
    df::TSchema schema;
    df::Add(schema, u"K", df::Type(KeyType, true, 6), kTdbColOptNullable);
    df::Add(schema, u"V", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    if (Memo != nullptr) df::Add(schema, u"M", df::Type(kTdbColMemo, false, 6));
    TTdbNamedDefs indexes;
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByK", u"K", false, false));
    const TTdbNamedDefs none;
    const std::u16string path = Path(Name + ".tdbt");
    EXPECT_EQ(Catalog().CreateTable(path, u"", temNone, u"", 6, 100, schema.Columns, none, none,
                                    none, indexes),
              0);
    const TTdbRltnIdx idx = FSession->AddTable(path, u"", 15, false);
    EXPECT_GE(idx, 1);
    TTdbAccessor fill(Relation(idx), u"fill");
    for (const auto& [k, v] : Rows) {
      EXPECT_EQ(fill.Append(), 0);
      if (KeyType == kTdbColInt16)
        Relation(idx).SetInt16(fill.RecordPtr(), kK, static_cast<int16_t>(k), k == kNull);
      else
        Relation(idx).SetInt32(fill.RecordPtr(), kK, k == kNull ? 0 : k, k == kNull);
      Relation(idx).SetInt32(fill.RecordPtr(), kV, v, false);
      if (Memo != nullptr) {
        EXPECT_EQ(fill.SetMemo(kM, Memo), 0);
      }
      EXPECT_EQ(fill.Post(), 0);
    }
    FContext->AddAccessor(std::make_unique<TTdbAccessor>(Relation(idx), u"plan"));
    return idx;
  }

  // Column of the accessor's current record; kNull when NULL or when the
  // accessor stands on no record.
  int32_t Value(TTdbRltnIdx RltnIdx, int16_t Column) {
    TTdbAccessor& a = Accessor(RltnIdx);
    if (a.RecordNo() <= 0 || a.UpdateRecBuf() != 0) return kNull;
    int32_t value = 0;
    return Relation(RltnIdx).GetInt32(a.RecordPtr(), Column, value) ? value : kNull;
  }

  // The key vector of Columns ("K", "V" or both joined by ",") of a table.
  TTdbSortDef KeyVector(TTdbRltnIdx RltnIdx, std::u16string Columns = u"K") {
    TTdbSortDef def(u"", std::move(Columns), false, false);
    EXPECT_EQ(Relation(RltnIdx).CalcIndexDefinition(def), 0);
    return def;
  }

  std::unique_ptr<TTdbAccessorSet> FContext;
};

}  // namespace tdb::plan_test
