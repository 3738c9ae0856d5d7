/*
 * Checks what a base table enforces when records are written: check conditions, unique keys,
 * integrity rules asked through hooks, and computed columns. No expression is parsed. The fixture
 * installs factories in the session's services that answer with plain functions, then a table is
 * defined, opened and written to through the helpers. The factories must be in place before a
 * definition or an open asks for a condition or calculation. Refusals come back as negative codes,
 * with the details in the services' last error.
 */
#include "engine/core/dwUnicode.h"
#include "tests/engine/core/FakeExpressions.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb::basetable_test {
namespace {

using tdb_test::FunctionCalculation;
using tdb_test::FunctionCondition;

// Motors whose "Power > 0" check and computed columns are functions of the
// test: Quad = Double * 2 comes before Double = Power * 2, so it needs a
// second pass; Maybe is null for a power of 13, which it does not take.
class Constraints : public BaseTableWritesFixture {
 protected:
  void SetUp() override {
    BaseTableWritesFixture::SetUp();
    // Despite its name it reads whichever integer column it is given. It goes through FTable at
    // the time of the call, so the functions can be installed before a table is open, but FTable
    // must be set by the time a record is judged.
    auto power = [this](std::span<const uint8_t> Rec, int16_t Column) {
      int32_t v = 0;
      FTable->GetInt32(Rec, Column, v);
      return v;
    };
    // The source text is kept but not interpreted: whatever condition is asked for, it tests Power
    // > 0. The text still matters, as the error message is expected to quote it.
    FSession.Services.OnCreateCondition = [=](TTdbExpressionSyntax, std::u16string_view Source) {
      return std::make_unique<FunctionCondition>(
          std::u16string(Source),
          [=](std::span<const uint8_t> Rec) { return power(Rec, kPower) > 0; });
    };
    FSession.Services.OnCreateCalculation =
        [=](TTdbExpressionSyntax, std::u16string_view Source) -> std::unique_ptr<TTdbCalculation> {
      const std::u16string source(Source);
      FunctionCalculation::TFunction f;
      // Sources are matched by their exact text. Column 8 is Double, so Quad depends on a column
      // that comes after it. A source matching none of these leaves the function empty.
      if (source == u"Double * 2") f = [=](auto Rec) { return int64_t{power(Rec, 8) * 2}; };
      if (source == u"Power * 2") f = [=](auto Rec) { return int64_t{power(Rec, kPower) * 2}; };
      if (source == u"Odd") {
        f = [=](auto Rec) -> std::optional<int64_t> {
          if (power(Rec, kPower) == 13) return std::nullopt;
          return 1;
        };
      }
      return std::make_unique<FunctionCalculation>(source, f);
    };
  }
  // The motors with the check and, when Computed, the computed columns 7
  // (Quad), 8 (Double) and 9 (Maybe).
  std::u16string DefineChecked(bool Computed) {
    TTableDefs defs;
    // Made through the services, so it ends up in the factory that SetUp installed.
    defs.Checks.Add(std::make_unique<TTdbCheckDef>(
        u"PowerPositive", FSession.Services.CreateCondition(tesZidarAZE, u"Power > 0")));
    defs.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Code", false));
    defs.Indexes.emplace_back(u"ByName", u"Name");
    if (!Computed)
      return DefineTable(u"motors.tdbt",
                         {{u"Id", 9, 1, 0, u"Name"},
                          {u"Name", 1, 40},
                          {u"Power", 16},
                          {u"Code", 1, 10},
                          {u"Notes", 7},
                          {u"Photo", 11}},
                         defs);
    // The six stored columns stay the same, so the record helpers and column numbers fit both
    // variants.
    return DefineTable(u"motors.tdbt",
                       {{u"Id", 9, 1, 0, u"Name"},
                        {u"Name", 1, 40},
                        {u"Power", 16},
                        {u"Code", 1, 10},
                        {u"Notes", 7},
                        {u"Photo", 11},
                        {u"Quad", 16, 0, kTdbColOptComputed, u"", u"Double * 2"},
                        {u"Double", 16, 0, kTdbColOptComputed, u"", u"Power * 2"},
                        {u"Maybe", 16, 0, kTdbColOptComputed, u"", u"Odd"}},
                       defs);
  }
  void Open(const std::u16string& Path, bool Force = false) {
    FTable = OpenMotors(FSession, Path, Force);
  }

  // Belongs to the derived fixture, so it is destroyed before the session inherited from the base.
  std::unique_ptr<TTdbBaseTable> FTable;
};

// Power 0 is the nearest value that fails the check, and Replace is held to it as well as Append.
// Gamma passes the check and is refused with -30 for repeating the key A1. Records and indexes are
// compared afterwards, because a refused record must not leave an index entry behind either.
TEST_F(Constraints, RefusedRecordsLeaveTheTableUntouched) {
  Open(DefineChecked(false));
  ASSERT_EQ(Append(*FTable, {"Alpha", 10, "A1", "note", "blob"}), 1);
  const std::vector<TMotor> before = ReadAll(*FTable);

  EXPECT_EQ(Append(*FTable, {"Beta", 0, "B2", "note", "blob"}), -167);
  EXPECT_NE(dwUtf16ToUtf8(FSession.Services.LastErrorMsg()).find("Power > 0"), std::string::npos);
  EXPECT_EQ(Replace(*FTable, 1, {"Alpha", -1, "A1", "", ""}), -167);
  EXPECT_EQ(Append(*FTable, {"Gamma", 5, "A1", "", ""}), -30);
  EXPECT_NE(dwUtf16ToUtf8(FSession.Services.LastErrorMsg()).find("Code"), std::string::npos);
  EXPECT_EQ(ReadAll(*FTable), before);
  EXPECT_EQ(IndexFault(*FTable), "");
}

TEST_F(Constraints, ForeignKeysAndRulesAreAskedAndObeyed) {
  Open(DefineMotors());
  std::vector<std::string> asked;
  // Captured by reference in both hooks, so changing it later changes their answer without
  // installing them again.
  int16_t refuse = 0;
  FTable->SetOnExecuteUpdateIntegrityRules(
      [&](TTdbRelation&, std::span<const uint8_t> New, std::span<const uint8_t>, bool Before) {
        // The hook notes whether it got a new record: a replace passes one, a delete passes an
        // empty span.
        asked.push_back(std::string("update ") + (Before ? "before" : "after") +
                        (New.empty() ? " no record" : ""));
        return refuse;
      });
  FTable->SetOnExecuteDeleteIntegrityRules(
      [&](TTdbRelation&, std::span<const uint8_t> New, std::span<const uint8_t>, bool Before) {
        asked.push_back(std::string("delete ") + (Before ? "before" : "after") +
                        (New.empty() ? " no record" : ""));
        return refuse;
      });
  ASSERT_EQ(Append(*FTable, {"Alpha", 10, "A1", "", ""}), 1);
  ASSERT_EQ(Append(*FTable, {"Beta", 20, "B2", "", ""}), 2);
  EXPECT_TRUE(asked.empty());  // appends ask no rule

  EXPECT_EQ(Replace(*FTable, 1, {"Alpha", 11, "A1", "", ""}), 0);
  EXPECT_EQ(Delete(*FTable, 2), 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"update before", "update after",
                                             "delete before no record", "delete after no record"}));
  // Puts back the record deleted above, under the same number 2, so the refused delete below has
  // something to leave in place.
  ASSERT_EQ(Append(*FTable, {"Beta", 20, "B2", "", ""}), 2);

  // A refusal before the write leaves the record; one after it is reported.
  refuse = FSession.Services.SetLastError(180, u"");
  asked.clear();
  EXPECT_EQ(Replace(*FTable, 1, {"Alpha", 12, "A1", "", ""}), -180);
  EXPECT_EQ(Delete(*FTable, 2), -180);
  EXPECT_EQ(Read(*FTable, 1).Power, 11);
  EXPECT_EQ(FTable->RecordCount(), 2);
  // No "after" entries: a refusal before the write ends the operation, so the second question is
  // not put.
  EXPECT_EQ(asked, (std::vector<std::string>{"update before", "delete before no record"}));
}

TEST_F(Constraints, ForeignKeyHookRefusesTheChild) {
  TTableDefs defs;
  defs.ForeignKeys.Add(
      TTdbForeignKeyDef::CreateStr(u"ToMaker", u"MakerNo", u"makers", u"Nr", traNone, traNone));
  const std::u16string path = DefineTable(u"parts.tdbt", {{u"Id", 9, 1}, {u"MakerNo", 16}}, defs);
  FTable = OpenMotors(FSession, path, true);
  // The hook stands in for a lookup in the makers table and accepts maker 7 alone. The table
  // passes on its refusal unchanged and stores nothing, so the next accepted append still gets
  // record number 1.
  FTable->SetOnCheckReferentialIntegrity(
      [&](TTdbRelation& R, const TTdbForeignKeyDef& Rule, std::span<const uint8_t> Rec) -> int16_t {
        EXPECT_EQ(Rule.Name(), u"ToMaker");
        int32_t maker = 0;
        R.GetInt32(Rec, 2, maker);
        return maker == 7 ? 0 : FSession.Services.SetLastError(179, u"");
      });
  std::vector<uint8_t> rec(static_cast<size_t>(FTable->RecordSize()), 0);
  FTable->SetInt32(rec, 2, 8, false);
  EXPECT_EQ(FTable->AppendRecord(rec, nullptr), -179);
  EXPECT_EQ(FTable->RecordCount(), 0);
  FTable->SetInt32(rec, 2, 7, false);
  EXPECT_EQ(FTable->AppendRecord(rec, nullptr), 1);
}

TEST_F(Constraints, ComputedColumnsSettleInPasses) {
  Open(DefineChecked(true));
  TTdbBlobDataList blobs;
  std::vector<uint8_t> rec = Record(*FTable, {"Alpha", 5, "A1", "", ""}, blobs);
  // With Power 5 the first pass meets Quad before Double has been worked out. Double becomes 10 in
  // that pass, and another pass brings Quad to 20.
  ASSERT_EQ(FTable->BerechneFormeln(rec, TdbOptionBit(clpUpdating)), 0)
      << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  int32_t quad = 0, twice = 0, maybe = 0;
  FTable->GetInt32(rec, 7, quad);
  FTable->GetInt32(rec, 8, twice);
  FTable->GetInt32(rec, 9, maybe);
  EXPECT_EQ(twice, 10);
  EXPECT_EQ(quad, 20);
  EXPECT_EQ(maybe, 1);
  // Other purposes compute nothing.
  FTable->SetInt32(rec, kPower, 6, false);
  ASSERT_EQ(FTable->BerechneFormeln(rec, TdbOptionBit(clpAppending)), 0);
  FTable->GetInt32(rec, 8, twice);
  // Still 10: had the columns been computed for this purpose, a Power of 6 would have made it 12.
  EXPECT_EQ(twice, 10);

  FTable->SetInt32(rec, kPower, 13, false);
  // At 13 the Maybe calculation yields null, which the column may not hold, so the call fails with
  // -47 and the message names the column.
  EXPECT_EQ(FTable->BerechneFormeln(rec, TdbOptionBit(clpUpdating)), -47);
  EXPECT_NE(dwUtf16ToUtf8(FSession.Services.LastErrorMsg()).find("Maybe"), std::string::npos);
}

}  // namespace
}  // namespace tdb::basetable_test
