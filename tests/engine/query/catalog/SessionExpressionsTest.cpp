// SQL expressions of real tables through a local session: the session's
// factories make computed columns, checks and calculated indexes of SQL
// text, and conditions choose an index of an opened table and its range.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplDatabase.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/query/LocalSessionFixture.h"
#include "tests/engine/query/catalog/ColumnCopies.h"

namespace tdb {
namespace {

namespace df = datafile_test;
using tdb_test::ErrorCodeOf;

constexpr int16_t kName = 2, kQty = 3, kDouble = 4;

class SessionExpressions : public session_test::LocalSessionFixture {
 protected:
  void SetUp() override {
    LocalSessionFixture::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(Disk("db"));
    OpenDatabase(Path("db"));
  }

  // Motors (Id, Name, Qty, Double = Qty * 2) with the check Qty > 0 and
  // the indexes given by their key texts.
  // Syntax procedural: the expressions are written as the language
  // writes them.
  void CreateMotors(std::vector<std::u16string> IndexKeys,
                    TTdbExpressionSyntax Syntax = tesZidarAZE, int16_t Level = 6) {
    df::TSchema schema;
    df::AddRecordId(schema, u"Id", 6);
    df::AddString(schema, u"Name", 1, 40, u"", true, 6);
    df::Add(schema, u"Qty", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    auto computed = TTdbColumnDef::CreateColumnDef(u"Double", df::Type(kTdbColInt64, true, 6),
                                                   kTdbColOptNullable | kTdbColOptComputed);
    computed->SetCalculation(Services().CreateCalculation(Syntax, u"Qty * 2"));
    schema.Columns.Add(std::move(computed));
    schema.Checks.Add(std::make_unique<TTdbCheckDef>(
        u"QtyPositive", Services().CreateCondition(Syntax, u"Qty > 0")));
    TTdbNamedDefs indexes;
    for (size_t i = 0; i < IndexKeys.size(); ++i)
      indexes.Add(std::make_unique<TTdbSortDef>(u"I" + std::u16string(1, char16_t(u'0' + i)),
                                                IndexKeys[i], false, false));
    ASSERT_EQ(Catalog().CreateTable(Path(Level >= 6 ? "db/motors.tdbt" : "db/motors.dat"), u"",
                                    temNone, u"", Level, 100, schema.Columns, schema.Keys,
                                    schema.Checks, schema.ForeignKeys, indexes),
              0)
        << dwUtf16ToUtf8(Services().LastErrorMsg());
  }
  TTdbBaseTable& OpenMotors() {
    FRltnIdx = FSession->AddTable(u"motors", u"", 15, false);
    EXPECT_GT(FRltnIdx, 0) << dwUtf16ToUtf8(Services().LastErrorMsg());
    return *dynamic_cast<TTdbBaseTable*>(Catalog().GetRelation(FRltnIdx));
  }
  // The new record's number, or the refusal.
  static int32_t Append(TTdbBaseTable& Table, const char16_t* Name, const char16_t* Qty) {
    std::vector<uint8_t> rec(static_cast<size_t>(Table.RecordSize()), 0);
    EXPECT_EQ(Table.InitRecord(rec, true), 0);
    EXPECT_EQ(Table.SetAsStringW(rec, kName, false, Name), 0);
    EXPECT_EQ(Table.SetAsStringW(rec, kQty, Qty == nullptr, Qty), 0);
    EXPECT_EQ(Table.SetAutoNum(rec), 0);
    // As the accessor posts a new record: computed columns first.
    if (const int16_t r = Table.BerechneFormeln(rec, 6); r < 0) return r;
    return Table.AppendRecord(rec, nullptr);
  }
  static std::string Column(TTdbBaseTable& Table, int32_t RecNo, int16_t ColumnNo) {
    std::vector<uint8_t> rec(static_cast<size_t>(Table.RecordSize()), 0);
    EXPECT_EQ(Table.ReadRecord(RecNo, rec), 0);
    std::u16string text;
    Table.GetAsStringW(rec, ColumnNo, text);
    return dwUtf16ToUtf8(text);
  }
  static TTdbIndexNo IndexNamed(TTdbBaseTable& Table, std::u16string_view Name) {
    for (int32_t i = Table.FirstIndexNo(); i <= Table.LastIndexNo(); ++i) {
      TTdbIndexFile* file = Table.GetIndexFile(static_cast<TTdbIndexNo>(i));
      if (file && file->IndexDef() && file->IndexDef()->Name() == Name)
        return static_cast<TTdbIndexNo>(i);
    }
    return -1;
  }

  TTdbRltnIdx FRltnIdx = 0;
};

TEST_F(SessionExpressions, ComputedColumnsChecksAndCalculatedIndexesOfSqlText) {
  CreateMotors({u"(Qty * -3)"});
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "created" : "reopened");
    {
      TTdbBaseTable& table = OpenMotors();
      const int32_t first = Append(table, u"Alfa", pass == 0 ? u"5" : u"4");
      ASSERT_GT(first, 0) << dwUtf16ToUtf8(Services().LastErrorMsg());
      EXPECT_EQ(Column(table, first, kDouble), pass == 0 ? "10" : "8");
      EXPECT_EQ(Append(table, u"Béta", u"0"), -167);
      EXPECT_NE(dwUtf16ToUtf8(Services().LastErrorMsg()).find("Qty > 0"), std::string::npos);
      EXPECT_GT(Append(table, u"Gamma", u"9"), 0);

      // The calculated key -3 * Qty puts the larger quantities first.
      TTdbAccessor walker(table, u"test");
      walker.SetAccess(tatIndex, IndexNamed(table, u"I0"), false);
      std::vector<std::string> order;
      for (int16_t r = walker.First(); r == 0; r = walker.Next())
        order.push_back(Column(table, walker.RecordNo(), kQty));
      EXPECT_EQ(order, pass == 0 ? std::vector<std::string>({"9", "5"})
                                 : std::vector<std::string>({"9", "9", "5", "4"}));
      // The expressions hold no accessor of the table between calls (the
      // walker and the catalog's own are all), so it is not in use and
      // closes.
      EXPECT_EQ(table.GetCountAccessors(), 2);
    }
    EXPECT_EQ(Catalog().TryCloseRelation(FRltnIdx, false, true), 0);
    // The next pass reads the expressions back from the stored table, in
    // a new context.
    ASSERT_EQ(FSession->CloseDb(), 0);
    EXPECT_EQ(FSession->Context(), nullptr);
    ASSERT_EQ(FSession->OpenDb(), 0);
  }
}

// The accessor's post computes the columns and checks the record on its
// own buffer.
TEST_F(SessionExpressions, AccessorPostsComputeAndCheck) {
  CreateMotors({});
  TTdbBaseTable& table = OpenMotors();
  TTdbAccessor accessor(table, u"test");
  struct Case {
    const char16_t* Qty;
    int16_t Posted;
  } cases[] = {{u"21", 0}, {u"0", -167}, {u"-4", -167}, {u"3", 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(accessor.Append(), 0);
    EXPECT_EQ(table.SetAsStringW(accessor.RecordPtr(), kName, false, u"Motor"), 0);
    EXPECT_EQ(table.SetAsStringW(accessor.RecordPtr(), kQty, false, c.Qty), 0);
    EXPECT_EQ(accessor.Post(), c.Posted) << dwUtf16ToUtf8(c.Qty);
    if (c.Posted != 0) accessor.Cancel();
  }
  ASSERT_EQ(table.RecordCount(), 2);
  EXPECT_EQ(Column(table, 1, kDouble), "42");
  EXPECT_EQ(Column(table, 2, kDouble), "6");
}

// A restructure's checks judge each carried-over row by its own values;
// one row that breaks a check keeps the table as it was.
TEST_F(SessionExpressions, RestructureChecksReadTheColumnsOfEachRow) {
  CreateMotors({});
  TTdbBaseTable& table = OpenMotors();
  for (const char16_t* qty : {u"10", u"20", u"30"})
    ASSERT_GT(Append(table, u"Motor", qty), 0) << dwUtf16ToUtf8(Services().LastErrorMsg());
  struct TCase {
    const char16_t* Check;
    int16_t Expected;
  };
  for (const TCase& c :
       {TCase{u"Name <> 'x'", 0}, TCase{u"Qty > 5 AND Name = 'Motor' AND Double = Qty * 2", 0},
        TCase{u"Qty <> 20", -167}, TCase{u"Name = 'x'", -167}}) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Check));
    auto* motors = dynamic_cast<TTdbBaseTable*>(Catalog().GetRelation(FRltnIdx));
    ASSERT_NE(motors, nullptr);
    TTdbColumnDefs columns;
    TTdbTransferVector transfer;
    catalog_test::CopyColumns(*motors, columns, transfer);
    const std::u16string before = motors->GetConstraint(0)->Condition()->Source();
    TTdbNamedDefs checks;
    checks.Add(
        std::make_unique<TTdbCheckDef>(u"Probe", Services().CreateCondition(tesZidarAZE, c.Check)));
    const TTdbNamedDefs none;
    EXPECT_EQ(Catalog().AlterTable(FRltnIdx, u"", temNone, u"", 6, 100, columns, none, checks, none,
                                   transfer, {}),
              c.Expected)
        << dwUtf16ToUtf8(Services().LastErrorMsg());
    auto& after = *dynamic_cast<TTdbBaseTable*>(Catalog().GetRelation(FRltnIdx));
    EXPECT_EQ(after.RecordCount(), 3);
    EXPECT_EQ(after.ConstraintCount(), 1);
    EXPECT_EQ(after.GetConstraint(0)->Condition()->Source(),
              c.Expected == 0 ? std::u16string(c.Check) : before);
    EXPECT_EQ(Column(after, 2, kDouble), "40");
  }
}

TEST_F(SessionExpressions, ProceduralComputedColumnsChecksAndFilters) {
  EXPECT_EQ(Services().CreateCondition(u"@Qty > 0", 6)->Syntax(), tesVuzezIV);
  EXPECT_EQ(Services().CreateCondition(u"Qty > 0", 4)->Syntax(), tesVuzezIV);
  EXPECT_EQ(Services().CreateCondition(u"Qty > 0", 6)->Syntax(), tesZidarAZE);
  CreateMotors({}, tesVuzezIV, 4);
  TTdbBaseTable& table = OpenMotors();
  const int32_t first = Append(table, u"Alfa", u"5");
  ASSERT_GT(first, 0) << dwUtf16ToUtf8(Services().LastErrorMsg());
  EXPECT_EQ(Column(table, first, kDouble), "10");
  EXPECT_EQ(Append(table, u"Béta", u"0"), -167);
  ASSERT_GT(Append(table, u"Gamma", u"9"), 0);

  // A filter in procedural syntax over an accessor of the table.
  TTdbAccessorSet accessors(&Catalog(), false);
  auto owned = std::make_unique<TTdbAccessor>(table, u"test");
  TTdbAccessor& accessor = *owned;
  accessors.AddAccessor(std::move(owned));
  TTplContext context(&GetSystemLibrary(), &accessors);
  TTplDbEnvironment environment(&GetSystemLibrary(), &Catalog());
  TTdbTplCondition filter(u"Qty > 6 or Name = 'Alfa' and Double = 10", &environment, &context);
  filter.Prepare(TTdbRltnIdxSet{}, FRltnIdx, 0);
  std::vector<std::string> seen;
  for (int16_t r = accessor.First(); r == 0; r = accessor.Next())
    if (filter.Evaluate()) seen.push_back(Column(table, accessor.RecordNo(), kName));
  EXPECT_EQ(seen, std::vector<std::string>({"Alfa", "Gamma"}));
  EXPECT_EQ(filter.FindBestIndexAndBounds(FRltnIdx, {}, {}), -1);

  // A calculation on a foreign record buffer leaves the accessor's own.
  TTdbTplCalculation calc(u"Qty + 1", &environment, &context);
  calc.Prepare(FRltnIdx, 0);
  ASSERT_EQ(accessor.First(), 0);
  std::vector<uint8_t> other(static_cast<size_t>(table.RecordSize()), 0);
  ASSERT_EQ(table.ReadRecord(2, other), 0);
  TTdbDataValue value;
  calc.Calculate(FRltnIdx, other, value);
  EXPECT_EQ(calc.ResultType()->GetInteger(value), 10);
  calc.ResultType()->DoneValue(value);
  TTdbTplCalculation failing(u"Qty / (Qty - 9)", &environment, &context);
  failing.Prepare(FRltnIdx, 0);
  EXPECT_THROW(failing.Calculate(FRltnIdx, other, value), ETdbEngine);
  TTdbDataValue own;
  calc.Calculate(own);
  EXPECT_EQ(calc.ResultType()->GetInteger(own), 6);
  calc.ResultType()->DoneValue(own);
}

// Index choice over the indexes of an opened table, through an accessor
// that walks the chosen index within the range.
class IndexChoiceOnTables : public SessionExpressions {
 protected:
  void SetUp() override {
    SessionExpressions::SetUp();
    CreateMotors({u"Name", u"Qty", u"-Qty, Name"});
    FTable = &OpenMotors();
    const char16_t* rows[][2] = {{u"a", u"7"}, {u"b", u"3"}, {u"c", u"5"}, {u"d", u"6"},
                                 {u"e", u"9"}, {u"b", u"4"}, {u"c", u"5"}};
    for (const auto& row : rows)
      ASSERT_GT(Append(*FTable, row[0], row[1]), 0);
    FAccessors = std::make_unique<TTdbAccessorSet>(&Catalog(), false);
    auto accessor = std::make_unique<TTdbAccessor>(*FTable, u"test");
    FAccessor = accessor.get();
    FAccessors->AddAccessor(std::move(accessor));
    FContext = std::make_unique<TTplContext>(&GetSystemLibrary(), FAccessors.get());
    FEnvironment = std::make_unique<TTplDbEnvironment>(&GetSystemLibrary(), &Catalog());
  }
  void TearDown() override {
    FAccessors.reset();
    SessionExpressions::TearDown();
  }

  std::unique_ptr<TTdbSqlCondition> Condition(std::u16string Source) {
    auto c =
        std::make_unique<TTdbSqlCondition>(std::move(Source), FEnvironment.get(), FContext.get());
    c->Prepare(TTdbRltnIdxSet{}, FRltnIdx, 0);
    return c;
  }
  // Qty of the records the accessor walks, as "name:qty".
  std::vector<std::string> Walk(TTdbCondition* Filter = nullptr) {
    std::vector<std::string> seen;
    for (int16_t r = FAccessor->First(); r == 0; r = FAccessor->Next()) {
      if (Filter && !Filter->Evaluate()) continue;
      seen.push_back(Column(*FTable, FAccessor->RecordNo(), kName) + ":" +
                     Column(*FTable, FAccessor->RecordNo(), kQty));
    }
    return seen;
  }

  TTdbBaseTable* FTable = nullptr;
  TTdbAccessor* FAccessor = nullptr;
  std::unique_ptr<TTdbAccessorSet> FAccessors;
  std::unique_ptr<TTplContext> FContext;
  std::unique_ptr<TTplDbEnvironment> FEnvironment;
};

TEST_F(IndexChoiceOnTables, ChosenIndexAndRange) {
  struct Case {
    const char16_t* Where;
    const char16_t* Index;  // nullptr: none
    std::vector<std::string> Walked;
  } cases[] = {
      {u"Name = 'c'", u"I0", {"c:5", "c:5"}},
      {u"Qty >= 4 AND Qty <= 6", u"I1", {"b:4", "c:5", "c:5", "d:6"}},
      // Strict bounds are inclusive: the walk takes 5 and 9 too, and the
      // condition, tested by the caller, drops them.
      {u"Qty > 5 AND Qty < 9", u"I1", {"c:5", "c:5", "d:6", "a:7", "e:9"}},
      {u"Qty = 5 OR Qty = 9", nullptr, {}},
      // A pattern's literal prefix bounds the walk.
      {u"Name LIKE 'c%'", u"I0", {"c:5", "c:5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Where));
    auto condition = Condition(c.Where);
    FAccessor->SetAccess(tatRecordNo, -1, false);
    FAccessor->ClearRange();
    auto lower = TTdbLongIndexInfo::Create();
    auto upper = TTdbLongIndexInfo::Create();
    const TTdbIndexNo chosen =
        condition->FindBestIndexAndBounds(FRltnIdx, lower->Bytes, upper->Bytes);
    EXPECT_EQ(chosen, c.Index ? IndexNamed(*FTable, c.Index) : -1);
    if (chosen < 0) continue;
    FAccessor->SetBestAccess(*condition);
    EXPECT_EQ(FAccessor->CurrentIndexNo(), chosen);
    EXPECT_EQ(Walk(), c.Walked);
  }
  // The caller's test of the condition leaves only what it asks for.
  auto strict = Condition(u"Qty > 5 AND Qty < 9");
  FAccessor->SetBestAccess(*strict);
  EXPECT_EQ(Walk(strict.get()), std::vector<std::string>({"d:6", "a:7"}));
}

TEST_F(IndexChoiceOnTables, DescendingFirstLevelWalksInItsOwnOrder) {
  // Name rated 4, Qty 3: (Name) scores 400, (Qty) 300, (-Qty, Name)
  // 300 + 200, walked in its own order; the range is wider than the
  // condition (d:6 lies between (6, c) and (5, c)).
  auto condition = Condition(u"Qty >= 5 AND Qty <= 6 AND Name = 'c'");
  FAccessor->SetBestAccess(*condition);
  EXPECT_EQ(FAccessor->CurrentIndexNo(), IndexNamed(*FTable, u"I2"));
  EXPECT_EQ(Walk(), std::vector<std::string>({"d:6", "c:5", "c:5"}));
  auto descending = Condition(u"Qty <= 6 AND Qty >= 5 AND Name >= 'a'");
  FAccessor->SetBestAccess(*descending);
  EXPECT_EQ(Walk(), std::vector<std::string>({"d:6", "c:5", "c:5"}));
}

// An accessor before its first record reads an empty record of its own
// whenever asked; a record handed in is still the one evaluated, and the
// accessor stays where it was. A new record under way keeps its values,
// also when the accessor went before the first record meanwhile.
TEST_F(IndexChoiceOnTables, ForeignRecordOfAnAccessorWithoutPosition) {
  auto check = Condition(u"Qty > 8");
  std::vector<uint8_t> rec(size_t(FTable->RecordSize()), 0);
  ASSERT_EQ(FTable->ReadRecord(5, rec), 0);  // e:9
  for (int16_t position : {-1, 2}) {
    ASSERT_EQ(FAccessor->GotoRecord(position), 0);
    EXPECT_TRUE(check->Evaluate(FRltnIdx, rec)) << position;
    EXPECT_EQ(FAccessor->RecordNo(), position);
  }
  EXPECT_FALSE(check->Evaluate());  // b:3
  ASSERT_EQ(FAccessor->GotoRecord(-1), 0);
  EXPECT_EQ(Walk(), std::vector<std::string>({"a:7", "b:3", "c:5", "d:6", "e:9", "b:4", "c:5"}));

  for (int16_t position : {0, -1}) {
    SCOPED_TRACE(position);
    ASSERT_EQ(FAccessor->Append(), 0);
    ASSERT_EQ(FAccessor->SetAsStringW(kName, u"new", false), 0);
    ASSERT_EQ(FAccessor->SetAsStringW(kQty, u"2", false), 0);
    ASSERT_EQ(FAccessor->GotoRecord(position), 0);
    EXPECT_TRUE(check->Evaluate(FRltnIdx, rec));
    EXPECT_EQ(FAccessor->RecordNo(), position);
    ASSERT_EQ(FAccessor->GotoRecord(0), 0);
    EXPECT_FALSE(check->Evaluate());  // new:2
    // Stored, the check Qty > 0 holds: the new record is the one written.
    ASSERT_EQ(FAccessor->Post(), 0) << dwUtf16ToUtf8(Services().LastErrorMsg());
    EXPECT_EQ(Column(*FTable, FAccessor->RecordNo(), kName), "new");
    EXPECT_EQ(Column(*FTable, FAccessor->RecordNo(), kQty), "2");
  }
}

TEST_F(IndexChoiceOnTables, TemporaryIndexWhenAutomaticIndexesAreAllowed) {
  // Double has no index: with automatic indexes one is made and walked.
  const int32_t last = FTable->LastIndexNo();
  Services().SetAutoCreateIndexes(false);
  auto condition = Condition(u"Double = 10");
  auto lower = TTdbLongIndexInfo::Create();
  auto upper = TTdbLongIndexInfo::Create();
  EXPECT_EQ(condition->FindBestIndexAndBounds(FRltnIdx, lower->Bytes, upper->Bytes), -1);
  EXPECT_EQ(FTable->LastIndexNo(), last);

  Services().SetAutoCreateIndexes(true);
  const TTdbIndexNo made = condition->FindBestIndexAndBounds(FRltnIdx, lower->Bytes, upper->Bytes);
  EXPECT_EQ(made, last + 1);
  ASSERT_NE(FTable->GetIndexFile(made), nullptr);
  EXPECT_EQ(FTable->GetIndexFile(made)->IndexDef()->Items(0).ColumnNo, kDouble);
  FAccessor->SetBestAccess(*condition);
  EXPECT_EQ(Walk(), std::vector<std::string>({"c:5", "c:5"}));
}

}  // namespace
}  // namespace tdb
