/*
 * Checks a result set computed from a query plan: its rows, sorting and TOP, calculated columns,
 * index search, locks, memos and writes that go through to the base table. The fixture builds a
 * plan for one relation or for a join, and Result turns a list of column descriptions into a
 * schema, attaches accessors and plan, and opens the result. Tests then call Recalc before they
 * look at rows. Rows renders what the result shows and Stored what the base table holds, so
 * comparing the two tells a change in the result from a change in the data.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/sql/TdbExpression.h"
#include "engine/query/sql/TdbResultSet.h"
#include "engine/query/sql/TdbSqlPlan.h"
#include "tests/TestProcess.h"
#include "tests/engine/query/sql/PlanFixture.h"

namespace tdb::plan_test {
namespace {

// A LongInt calculation given by a function; it may raise.
class FnCalculation : public TTdbCalculation {
 public:
  // The result type is fixed here, a nullable LongInt, which is why Prepare and Unprepare have
  // nothing to do.
  explicit FnCalculation(std::function<int32_t()> Fn) : TTdbCalculation(u"fn"), FFn(std::move(Fn)) {
    FResultType = TTdbDataType::GetDataType(kTdbColLongInt, true, 6);
  }
  TTdbExpressionSyntax Kind() const override { return tesZidarAZE; }
  // The copy shares whatever the function captured by reference, so the captured locals must
  // outlive the clones too.
  std::unique_ptr<TTdbCalculation> Clone() const override {
    return std::make_unique<FnCalculation>(FFn);
  }
  void Prepare(TTdbRltnIdx, TTdbPrepareOptions) override {}
  void Unprepare() override {}
  // Two std::function objects cannot be compared, so no calculation counts as the same, not even
  // itself.
  bool IsSame(const TTdbCalculation&) const override { return false; }
  void Calculate(TTdbDataValue& Value) override { FResultType->SetInteger(Value, FFn()); }
  // The record handed in is ignored. A function that depends on row values has to fetch them
  // itself, for example through the fixture's accessor.
  void Calculate(TTdbRltnIdx, std::span<const uint8_t>, TTdbDataValue& Value) override {
    Calculate(Value);
  }

 private:
  std::function<int32_t()> FFn;
};

// Filled by position in braces: {u"V", a, kV} is a base column, {u"Calc", 0, 0, fn} a calculated
// one. To reach Type on a base column, Calc must be given as nullptr.
struct TColumn {
  std::u16string Name;
  TTdbRltnIdx Base = 0;  // 0: a calculated column
  int16_t FieldNo = 0;
  // Read only when Base is 0, and then it must be set: calling an empty std::function throws.
  std::function<int32_t()> Calc = nullptr;
  int16_t Type = kTdbColLongInt;
};

class ResultSet : public PlanFixture {
 protected:
  // A result over the plan's relations with the given columns, opened.
  std::unique_ptr<TTdbResultSet> Result(std::unique_ptr<TTdbQueryExecutionPlan> Plan,
                                        const std::vector<TColumn>& Columns) {
    auto result = std::make_unique<TTdbResultSet>(Catalog(), u"SimpleResultSet1");
    TTdbColumnDefs defs;
    TTdbColumnOrigins origins;
    for (const TColumn& c : Columns) {
      // Nullability follows from the type: LongInt columns may be NULL, others are declared
      // without it. The type and the column option are both derived from this flag, so they cannot
      // disagree.
      const bool nullable = c.Type == kTdbColLongInt;
      auto def =
          TTdbColumnDef::CreateColumnDef(c.Name, TTdbDataType::GetDataType(c.Type, nullable, 6),
                                         nullable ? kTdbColOptNullable : 0);
      def->SetTableLevel(6);
      // Base columns get an origin as well, left at its defaults, so that origins and defs stay
      // parallel: entry i of one describes entry i of the other.
      auto origin = std::make_unique<TTdbColumnOrigin>();
      if (c.Base > 0) {
        def->SetBaseRltnIdx(c.Base);
        def->SetBaseFieldNo(c.FieldNo);
      } else {
        origin->Kind = qckCalculated;
        origin->Calculation = std::make_unique<FnCalculation>(c.Calc);
      }
      defs.Add(std::move(def));
      origins.push_back(std::move(origin));
    }
    result->SetSchema(defs, std::move(origins));
    // Only a plain pointer is passed; the fixture keeps the accessor set, while the plan below is
    // handed over.
    result->SetAccessors(FContext.get());
    result->SetQueryExecutionPlan(std::move(Plan));
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. After a
    // failed Open the test therefore goes on with the result.
    EXPECT_EQ(result->Open(false), 0);
    return result;
  }
  std::unique_ptr<TTdbQueryExecutionPlan> Single(TTdbRltnIdx R) {
    auto plan = std::make_unique<TTdbQueryExecutionPlan>(Catalog());
    plan->InitFromRelation(*FContext, R);
    return plan;
  }
  // The plan of A JoinType B ON On.
  std::unique_ptr<TTdbQueryExecutionPlan> Join(TTdbRltnIdx A, TTdbJoinType JoinType, TTdbRltnIdx B,
                                               TTdbCondition* On) {
    // Operands come first and the operator after them, between BeginBuild and EndBuild. On is
    // passed as a plain pointer, so callers declare the condition before the result that uses it;
    // a cross join passes nullptr.
    auto plan = std::make_unique<TTdbQueryExecutionPlan>(Catalog());
    plan->BeginBuild(*FContext);
    plan->AddRelation(A);
    plan->AddRelation(B);
    plan->AddOperator(JoinType, On);
    plan->EndBuild();
    return plan;
  }
  // Every row's columns, "-" for NULL, columns joined by "/".
  std::vector<std::string> Rows(TTdbResultSet& Result) {
    std::vector<std::string> rows;
    std::vector<uint8_t> buffer(static_cast<size_t>(Result.RecordSize()));
    for (int32_t r = 1; r <= Result.RecordCount(); ++r) {
      // The return code is dropped on purpose of the rendering: a row whose calculation fails
      // still appears, with "-" in the failed column. Tests that care about the code call
      // ReadRecord themselves.
      Result.ReadRecord(r, buffer);
      std::string row;
      for (int16_t c = 1; c <= Result.ColumnCount(); ++c) {
        int32_t v = 0;
        const bool present = Result.GetInt32(buffer, c, v);
        row += (c > 1 ? "/" : "") + (present ? std::to_string(v) : std::string("-"));
      }
      rows.push_back(row);
    }
    return rows;
  }
  // The V column of table R in record order.
  std::vector<int32_t> Stored(TTdbRltnIdx R) {
    std::vector<int32_t> values;
    // A separate accessor does the walk. The loop stops at the first nonzero code, so a read error
    // would look like the end of the table and show up as missing values.
    TTdbAccessor reader(Relation(R), u"reader");
    for (int16_t r = reader.First(); r == 0; r = reader.Next()) {
      int32_t v = 0;
      Relation(R).GetInt32(reader.RecordPtr(), kV, v);
      values.push_back(v);
    }
    return values;
  }
};

using Rows_ = std::vector<std::string>;

// Record 2 of a has no partner in b, so the left outer join keeps it with NULL in both columns of
// b: "20/-/-".
TEST_F(ResultSet, JoinRowsReadBaseColumnsAndAreReadOnly) {
  const TTdbRltnIdx a = Table("a", {{1, 10}, {2, 20}});
  const TTdbRltnIdx b = Table("b", {{1, 100}});
  FnCondition on([&](TTdbRltnIdxSet&) { return Value(a, kK) == Value(b, kK); });
  auto plan = Join(a, tjtLeftOuterJoin, b, &on);
  auto result = Result(std::move(plan), {{u"V", a, kV}, {u"V", b, kV}, {u"K", b, kK}});
  ASSERT_EQ(result->Recalc(), 0);
  EXPECT_EQ(Rows(*result), (Rows_{"10/100/1", "20/-/-"}));
  EXPECT_TRUE(result->ReadOnly());
  EXPECT_FALSE(result->IsLive());
  // Recalc and the reads above must have given back any read lock they took on the result.
  EXPECT_EQ(result->CountReadLocks(), 0);
}

TEST_F(ResultSet, SortAndTopCount) {
  std::vector<std::pair<int32_t, int32_t>> rows;
  // The insertion order is deliberately unsorted, since the first TOP check depends on it: the
  // first three values 5, 9, 1 give 2/5, 0/9, 1/1.
  for (int32_t v : {5, 9, 1, 7, 3, 10, 2, 8, 4, 6})
    rows.push_back({v % 3, v});
  const TTdbRltnIdx a = Table("a", rows);
  auto result = Result(Single(a), {{u"K", a, kK}, {u"V", a, kV}});
  result->SetTopCount(3);
  ASSERT_EQ(result->Recalc(), 0);
  EXPECT_EQ(Rows(*result), (Rows_{"2/5", "0/9", "1/1"})) << "TOP in plan order";
  // Descending by V. Cutting to three rows before sorting would give 9, 5, 1; the expected 10, 9,
  // 8 proves that the sort comes first.
  ASSERT_EQ(result->SetSortOrder(u"-V"), 0);
  ASSERT_EQ(result->Recalc(), 0);
  EXPECT_EQ(Rows(*result), (Rows_{"1/10", "0/9", "2/8"})) << "TOP after sorting";
  // Two levels, the second one by number and with braces.
  result->SetTopCount(0);
  // With the limit lifted by 0, K ascending and then column 2 ascending puts 0/3 first and 2/8
  // last. Under a limit of three the last row would be 0/9.
  ASSERT_EQ(result->SetSortOrder(u"$K, {2}"), 0);
  ASSERT_EQ(result->Recalc(), 0);
  EXPECT_EQ(Rows(*result).front(), "0/3");
  EXPECT_EQ(Rows(*result).back(), "2/8");
  EXPECT_EQ(result->SetSortOrder(u"Nope"), -50);
  EXPECT_EQ(Services().LastErrorCode(), kTdbeUnknownIdentifier);
}

TEST_F(ResultSet, ReadFailureIsAnErrorNotAShorterResult) {
  const TTdbRltnIdx a = Table("a", {{1, 1}, {2, 2}, {3, 3}, {4, 4}});
  Accessor(a).SetFilter(std::make_unique<FailingFilter>(3));
  auto result = Result(Single(a), {{u"V", a, kV}});
  // The error is returned negated and the result stays empty, so rows fetched before the failure
  // cannot pass for a complete answer.
  EXPECT_EQ(result->Recalc(), -105);
  EXPECT_EQ(Services().LastErrorCode(), kTdbeRecordLocked);
  EXPECT_EQ(result->RecordCount(), 0);
}

TEST_F(ResultSet, CalculatedColumns) {
  const TTdbRltnIdx a = Table("a", {{1, 10}, {2, 20}});
  // Twice reads V through the base relation, not from the result's buffer. The expected 20 and 40
  // thus also show that the base stands on the matching record while a row is computed.
  auto result = Result(Single(a), {{u"V", a, kV},
                                   {u"Twice", 0, 0, [&] { return 2 * Value(a, kV); }},
                                   {u"Bad", 0, 0, []() -> int32_t { TdbRaise(178); }}});
  ASSERT_EQ(result->Recalc(), 0);
  // A failing calculation reads NULL and leaves its error.
  EXPECT_EQ(Rows(*result), (Rows_{"10/20/-", "20/40/-"}));
  EXPECT_EQ(Services().LastErrorCode(), kTdbeDivisionByZero);
  std::vector<uint8_t> buffer(static_cast<size_t>(result->RecordSize()));
  // A direct read reports the failed column as the negated error code, although the other columns
  // of the row are usable.
  EXPECT_EQ(result->ReadRecord(1, buffer), -178);

  TTdbResultSet other(Catalog(), u"Other");
  TTdbColumnDefs defs;
  defs.Add(
      TTdbColumnDef::CreateColumnDef(u"M", TTdbDataType::GetDataType(kTdbColMemo, false, 6), 0));
  TTdbColumnOrigins origins;
  origins.push_back(std::make_unique<TTdbColumnOrigin>());
  origins.back()->Kind = qckCalculated;
  // Written out instead of EXPECT_THROW because the error code is checked too; reaching the line
  // after SetSchema is itself a failure.
  try {
    other.SetSchema(defs, std::move(origins));
    ADD_FAILURE() << "a calculated long column was taken";
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Code(), kTdbeNotSupportedByLevel);
  }
}

TEST_F(ResultSet, DeletionThroughAnotherAccessorRemovesAndRenumbersRows) {
  const TTdbRltnIdx a = Table("a", {{1, 10}, {2, 20}, {3, 30}, {4, 40}});
  auto result = Result(Single(a), {{u"V", a, kV}});
  ASSERT_EQ(result->Recalc(), 0);
  TTdbAccessor other(Relation(a), u"other");
  ASSERT_EQ(other.GotoRecord(2), 0);
  // No Recalc follows: the result has to take note of a deletion made through a different accessor
  // by itself.
  ASSERT_EQ(other.DeleteRecord(), 0);
  // Record 4 moved into the hole of record 2: its row follows it.
  EXPECT_EQ(Rows(*result), (Rows_{"10", "30", "40"}));
}

TEST_F(ResultSet, ClearDatDeletesExactlyTheRowsRecords) {
  const TTdbRltnIdx a = Table("a", {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}});
  FnCondition even([&](TTdbRltnIdxSet&) { return Value(a, kV) % 2 == 0; });
  auto plan = Single(a);
  // The condition is a local passed by address; it is declared before the result and so destroyed
  // after it.
  plan->SetSearchCondition(&even);
  auto result = Result(std::move(plan), {{u"V", a, kV}});
  ASSERT_EQ(result->Recalc(), 0);
  ASSERT_EQ(result->RecordCount(), 3);
  // Deleting renumbers records while the rows are being worked through. If record 2 goes first,
  // value 6 moves into its place, and its row must still find it there.
  EXPECT_EQ(result->ClearDat(), 3);
  EXPECT_EQ(result->RecordCount(), 0);
  std::vector<int32_t> left = Stored(a);
  // Moving records into holes changes the stored order, so the survivors are compared sorted.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<int32_t>{1, 3, 5}));
}

TEST_F(ResultSet, MultiProcessClearDatReportsALockedRecord) {
  const TTdbRltnIdx a = Table("a", {{1, 1}, {2, 2}, {3, 3}});
  auto result = Result(Single(a), {{u"V", a, kV}});
  ASSERT_EQ(result->Recalc(), 0);
  ASSERT_EQ(result->RecordCount(), 3);
  tvl_test::HelperProcess other("tdb_cataloghelper", {"77"});
  // Each reply is read before the next command goes out, so the other process surely holds record
  // 2 when ClearDat starts.
  ASSERT_EQ(other.ReadLine(), "ready");
  other.Send("open " + Disk("a.tdbt"));
  ASSERT_EQ(other.ReadLine(), "ok 1");
  other.Send("edit a 2");
  ASSERT_EQ(other.ReadLine(), "granted");
  // The helper lets go of the record only after ClearDat has returned, so waiting for the lock
  // could not succeed.
  Services().SetLockingTimeout(0);
  // Two records go, the third is held: the answer is a failure.
  EXPECT_LT(result->ClearDat(), 0);
  EXPECT_EQ(Stored(a).size(), 1u);
  other.Send("cancel a");
  EXPECT_EQ(other.ReadLine(), "ok");
}

TEST_F(ResultSet, FindColumn) {
  const TTdbRltnIdx a = Table("t", {{1, 10}});
  const TTdbRltnIdx b = Table("u", {{1, 100}});
  auto plan = Join(a, tjtCrossJoin, b, nullptr);
  auto result =
      Result(std::move(plan),
             {{u"K", a, kK}, {u"V", a, kV}, {u"v", b, kV}, {u"Calc", 0, 0, [] { return 1; }}});
  // A number needs the "$" prefix and starts at 1, so "$0" and "5" fail with -10. Names ignore
  // case and the first match wins: "V" gives 2, not 3. A table prefix selects among base columns,
  // and "T.Calc" fails because a calculated column belongs to no table.
  const std::pair<std::u16string, int16_t> cases[] = {
      {u"$2", 2},  {u"$0", -10}, {u"5", -10}, {u"", -10},    {u"V", 2},        {u"CALC", 4},
      {u"T.V", 2}, {u"t.v", 2},  {u"U.V", 3}, {u"X.V", -10}, {u"T.Calc", -10}, {u"W", -10},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(result->FindColumn(name, true), expected) << dwUtf16ToUtf8(name);
}

TEST_F(ResultSet, FindIndexAdoptsTheFirstOrder) {
  const TTdbRltnIdx a = Table("a", {{3, 30}, {1, 10}, {2, 20}, {2, 21}});
  auto result = Result(Single(a), {{u"K", a, kK}, {u"V", a, kV}});
  ASSERT_EQ(result->Recalc(), 0);
  ASSERT_EQ(result->RecordCount(), 4);
  TTdbSortDef byK(u"");
  byK.AddLevel({static_cast<uint8_t>(kTdbColLongInt), 1, result->GetFieldSize(1), false});
  TTdbSortDef byV(u"");
  byV.AddLevel({static_cast<uint8_t>(kTdbColLongInt), 2, result->GetFieldSize(2), false});
  // Starts as true so that the check below proves the call sets it.
  bool reverse = true;
  EXPECT_EQ(result->FindIndex(byK, 0, reverse), 100);
  EXPECT_FALSE(reverse);
  EXPECT_EQ(Rows(*result), (Rows_{"1/10", "2/20", "2/21", "3/30"}));
  // The rows are already ordered by K, so a different order is refused rather than sorting them
  // again; asking for K once more still succeeds.
  EXPECT_EQ(result->FindIndex(byV, 0, reverse), -1);
  EXPECT_EQ(result->FindIndex(byK, 0, reverse), 100);

  // Binary search over the sorted rows.
  std::vector<uint8_t> record(static_cast<size_t>(result->RecordSize()), 0);
  // Builds a key from K alone with the result's own sort definition and looks it up in index 100,
  // the number FindIndex returned. FoundK receives the row number of the entry found, not a K
  // value.
  auto search = [&](int32_t K, int32_t& FoundK) {
    TTdbLongIndexInfo key, found;
    result->SetInt32(record, 1, K, false);
    result->CalcIndexInfo(record, *result->GetNativeSortDef(), 0, key.Bytes);
    const int16_t answer = result->FindSortInfo(100, key, found);
    FoundK = found.DateiVerweis();
    return answer;
  };
  int32_t row = 0;
  // An answer of 2 means the key exists, 1 that it does not. The row is not checked here because
  // rows 2 and 3 share K 2.
  EXPECT_EQ(search(2, row), 2);
  EXPECT_EQ(search(3, row), 2);
  // Row numbers of the result, not of the base: K 3 is record 1 of the table but row 4 after
  // sorting.
  EXPECT_EQ(row, 4);
  EXPECT_EQ(search(0, row), 1);
}

TEST_F(ResultSet, SingleRelationIsLiveAndWritesReachTheBase) {
  const TTdbRltnIdx a = Table("a", {{1, 10}, {2, 20}});
  auto result = Result(Single(a), {{u"K", a, kK}, {u"V", a, kV}});
  ASSERT_EQ(result->Recalc(), 0);
  ASSERT_EQ(result->RecordCount(), 2);
  EXPECT_TRUE(result->IsLive());
  std::vector<uint8_t> buffer(static_cast<size_t>(result->RecordSize()));
  ASSERT_EQ(result->ReadRecord(2, buffer), 0);
  result->SetInt32(buffer, 2, 25, false);
  ASSERT_EQ(result->ReplaceRecord(buffer, buffer, nullptr, 2), 0);
  result->SetInt32(buffer, 1, 3, false);
  result->SetInt32(buffer, 2, 30, false);
  // The answer is the number of the new row.
  EXPECT_EQ(result->AppendRecord(buffer, nullptr), 3);
  EXPECT_EQ(Stored(a), (std::vector<int32_t>{10, 25, 30}));
  // The row number decides what is deleted: the buffer still holds the appended 3/30, yet the row
  // 1/10 goes.
  ASSERT_EQ(result->DeleteRecord(buffer, 1), 0);
  // The last record moved into the hole; its row follows it.
  EXPECT_EQ(Rows(*result), (Rows_{"2/25", "3/30"}));
  // The base now stores 30 before 25, while the result above keeps its row order.
  EXPECT_EQ(Stored(a), (std::vector<int32_t>{30, 25}));
  // Even a live result refuses to create an index or to undo.
  EXPECT_EQ(result->InitIndex(u"x", nullptr), -187);
  EXPECT_THROW(result->Undo(), ETdbEngine);
}

}  // namespace
}  // namespace tdb::plan_test

namespace tdb::plan_test {
namespace {

TEST_F(ResultSet, MemoColumnsReadThroughTheirBase) {
  const TTdbRltnIdx a = Table("a", {{1, 10}, {2, 20}}, kTdbColLongInt, "hello");
  auto result = Result(Single(a), {{u"V", a, kV}, {u"M", a, kM, nullptr, kTdbColMemo}});
  ASSERT_EQ(result->Recalc(), 0);
  std::vector<uint8_t> buffer(static_cast<size_t>(result->RecordSize()));
  ASSERT_EQ(result->ReadRecord(2, buffer), 0);
  // The memo column of a row holds a block number, not text. The text is fetched with that block
  // and the result's column number 2, not the base field number.
  int32_t block = 0;
  ASSERT_TRUE(result->GetInt32(buffer, 2, block));
  std::string memo;
  ASSERT_GE(result->ReadMemoString(2, block, 100, false, memo), 0);
  EXPECT_EQ(memo, "hello");
}

TEST_F(ResultSet, LongColumnsWrittenThroughALiveResultReachTheBase) {
  const TTdbRltnIdx a = Table("a", {{1, 10}, {2, 20}}, kTdbColLongInt, "hello");
  auto result = Result(Single(a), {{u"V", a, kV}, {u"M", a, kM, nullptr, kTdbColMemo}});
  ASSERT_EQ(result->Recalc(), 0);
  // The accessor works on the result as if it were a table, so the column numbers used with it are
  // the result's.
  TTdbAccessor rows(*result, u"Rows");
  ASSERT_EQ(rows.GotoRecord(2), 0);
  ASSERT_EQ(rows.Edit(), 0);
  ASSERT_EQ(rows.SetMemo(2, "changed"), 0);
  ASSERT_GE(rows.Post(), 0);
  ASSERT_EQ(rows.Append(), 0);
  ASSERT_EQ(rows.SetMemo(2, std::string(5000, 'm')), 0);
  ASSERT_GE(rows.Post(), 0);
  TTdbAccessor base(*Catalog().GetRelation(a), u"Base");
  std::vector<std::string> memos;
  for (int16_t r = base.First(); r == 0; r = base.Next()) {
    std::string memo;
    // The limit lies well above the 5000 characters of the longest memo, so the comparison sees
    // whole texts.
    ASSERT_GE(base.GetMemo(kM, memo, 10000), 0);
    memos.push_back(memo);
  }
  EXPECT_EQ(memos, (std::vector<std::string>{"hello", "changed", std::string(5000, 'm')}));
  // Read back through the result as well.
  std::string memo;
  ASSERT_EQ(rows.GotoRecord(2), 0);
  ASSERT_GE(rows.GetMemo(2, memo, 100), 0);
  EXPECT_EQ(memo, "changed");
}

TEST_F(ResultSet, ReadLocksTakeEveryBaseWritesOnlyThePrimary) {
  const TTdbRltnIdx a = Table("a", {{1, 10}});
  const TTdbRltnIdx b = Table("b", {{1, 100}});
  auto plan = Join(a, tjtCrossJoin, b, nullptr);
  auto result = Result(std::move(plan), {{u"V", a, kV}, {u"V", b, kV}});
  ASSERT_EQ(result->BeginRead(true), 0);
  EXPECT_GT(Relation(a).CountReadLocks(), 0);
  EXPECT_GT(Relation(b).CountReadLocks(), 0);
  result->EndRead();
  EXPECT_EQ(Relation(a).CountReadLocks(), 0);
  EXPECT_EQ(Relation(b).CountReadLocks(), 0);
  // The primary is a, the first relation of the join; b must stay without a write lock.
  ASSERT_EQ(result->BeginWrite(true), 0);
  EXPECT_GT(Relation(a).CountWriteLocks(), 0);
  EXPECT_EQ(Relation(b).CountWriteLocks(), 0);
  result->EndWrite();
}

TEST_F(ResultSet, ParametersTakeTheStatementsValues) {
  TTdbResultSet result(Catalog(), u"R");
  auto own = std::make_unique<TTdbSqlVariableList>();
  // Declared without a type; the type arrives together with the value from the given list.
  own->AddVariable(std::make_unique<TTdbSqlVariable>(u"p", nullptr));
  result.SetVariables(std::move(own));
  const TTdbDataType* longInt = TTdbDataType::GetDataType(kTdbColLongInt, true, 6);
  TTdbSqlVariableList given;
  TTdbDataValue value;
  longInt->SetInteger(value, 42);
  given.AddVariable(std::make_unique<TTdbSqlVariable>(u"p", longInt))->SetValue(value, longInt);
  given.AddVariable(std::make_unique<TTdbSqlVariable>(u"q", longInt))->SetValue(value, longInt);
  // Values are matched by name: p takes type and value, while q, which the result does not
  // declare, is not added.
  result.UpdateVariableValues(given);
  const TTdbSqlVariable& p = *result.Parameters()->FindVariable(u"p");
  ASSERT_EQ(p.DataType(), longInt);
  EXPECT_EQ(longInt->GetInteger(p.Value()), 42);
  EXPECT_EQ(result.Parameters()->FindVariable(u"q"), nullptr);
}

}  // namespace
}  // namespace tdb::plan_test
