// Procedural conditions over real level-4 tables of a local session: the
// row loops of programs, which walk one table or the cross product of
// several and run their condition for each row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplDatabase.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "engine/query/tpl/TplSystem.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/query/sql/PlanFixture.h"

namespace tdb {
namespace {

namespace df = datafile_test;

constexpr int16_t kName = 2, kQty = 3;

// The plan fixture's session holds the tables; their level-4 files lie in
// its directory.
class TplConditions : public plan_test::PlanFixture {
 protected:
  void TearDown() override {
    FProgram.reset();
    PlanFixture::TearDown();
  }

  // A level-4 table Name (Id, Name, Qty) holding the rows, opened.
  // Collation: the Name column's ("" for the default), which makes a
  // level-6 table (".tdbt"): level 4 has no collations.
  TTdbBaseTable& Level4Table(const std::string& Name,
                             const std::vector<std::pair<const char16_t*, const char16_t*>>& Rows,
                             std::u16string Collation = u"") {
    const int16_t level = Collation.empty() ? 4 : 6;
    df::TSchema schema;
    df::AddRecordId(schema, u"Id", 6);
    df::AddString(schema, u"Name", 1, 40, std::move(Collation), true, 6);
    df::Add(schema, u"Qty", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    const TTdbNamedDefs none;
    EXPECT_EQ(Catalog().CreateTable(Path(Name + (level == 4 ? ".dat" : ".tdbt")), u"", temNone, u"",
                                    level, 100, schema.Columns, schema.Keys, none, none, none),
              0)
        << LastErrorText();
    const TTdbRltnIdx idx = FSession->AddTable(dwUtf8ToUtf16(Name), u"", 15, false);
    EXPECT_GT(idx, 0);
    auto& table = *dynamic_cast<TTdbBaseTable*>(Catalog().GetRelation(idx));
    for (const auto& [name, qty] : Rows) {
      std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()), 0);
      EXPECT_EQ(table.InitRecord(rec, true), 0);
      EXPECT_EQ(table.SetAsStringW(rec, kName, false, name), 0);
      EXPECT_EQ(table.SetAsStringW(rec, kQty, qty == nullptr, qty ? qty : u""), 0);
      EXPECT_EQ(table.SetAutoNum(rec), 0);
      EXPECT_GT(table.AppendRecord(rec, nullptr), 0);
    }
    return table;
  }

  // The level-4 table motors of Pump 3, Fan 7, Gear 12 and Bolt without
  // quantity; its relation index.
  TTdbRltnIdx FourMotors() {
    FourMotorsTable();
    return Catalog().FindRltnIdx(u"motors");
  }
  TTdbBaseTable& FourMotorsTable() {
    return Level4Table("motors",
                       {{u"Pump", u"3"}, {u"Fan", u"7"}, {u"Gear", u"12"}, {u"Bolt", nullptr}});
  }
  std::string LastErrorText() { return dwUtf16ToUtf8(FSession->Services().LastErrorMsg()); }
  // The Name of the cursor's record.
  static std::string NameAt(TTdbCursor& Cursor) {
    std::u16string text;
    Cursor.Relation().GetAsStringW(Cursor.GetRecordPtr(), kName, text);
    return dwUtf16ToUtf8(text);
  }

  // A level-4 table "wide" of 101 integer columns C1 .. C101 and one row
  // holding the values given by column number.
  TTdbRelation& WideTable(const std::vector<std::pair<int16_t, const char16_t*>>& Values) {
    df::TSchema schema;
    for (int i = 1; i <= 101; ++i)
      df::Add(schema, u"C" + dwIntToStr(i), df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    const TTdbNamedDefs none;
    EXPECT_EQ(Catalog().CreateTable(Path("wide.dat"), u"", temNone, u"", 4, 100, schema.Columns,
                                    schema.Keys, none, none, none),
              0);
    const TTdbRltnIdx idx = FSession->AddTable(u"wide", u"", 15, false);
    EXPECT_GT(idx, 0);
    TTdbRelation& wide = *Catalog().GetRelation(idx);
    std::vector<uint8_t> rec(static_cast<size_t>(wide.RecordSize()), 0);
    EXPECT_EQ(wide.InitRecord(rec, true), 0);
    for (const auto& [column, value] : Values)
      EXPECT_EQ(wide.SetAsStringW(rec, column, false, value), 0);
    EXPECT_GT(wide.AppendRecord(rec, nullptr), 0);
    return wide;
  }

  // Compiles the module in the session's environment and runs P in its
  // context.
  void Run(std::u16string Source) {
    FProgram = std::make_unique<TTPlProgram>();
    TTplUnitList units{{u"m.tpl", u"", u"", std::move(Source), false}};
    TTplCompiler compiler;
    compiler.Compile(units, u"", *FProgram, FSession->DbEnvironment());
    FInterpreter.SetStepLimit(10000000);
    FInterpreter.StartProcedure(u"P", FSession->Context(), u"m", FProgram.get());
    FInterpreter.Run(tdmRun);
  }
  int64_t Global(int32_t Index) {
    TTplVariable* v = FProgram->GetModule(0)->GetVariable(Index);
    return v->DataType()->GetInteger(*v->DataValuePtr());
  }
  std::string Text(int32_t Index) {
    TTplVariable* v = FProgram->GetModule(0)->GetVariable(Index);
    return dwUtf16ToUtf8(v->DataType()->GetWideString(*v->DataValuePtr()));
  }

  std::unique_ptr<TTPlProgram> FProgram;
  TTplInterpreter FInterpreter;
};

TEST_F(TplConditions, RowLoopsWalkTheRowsTheirConditionAccepts) {
  FourMotors();
  Run(u"vardef n, total, pairs: integer;\n"
      u"vardef names: string;\n"
      u"procedure P\n"
      u"  vardef limit: integer;\n"
      u"  limit := 5;\n"
      // Comparisons joined by and, or and not, and a local variable.
      u"  for each from motors where motors.Qty > limit and not (motors.Name = 'Gear') or "
      u"motors.Qty = 3 do\n"
      u"    n := n + 1;\n"
      u"    total := total + motors.Qty;\n"
      u"  next;\n"
      u"  for each from motors do\n"
      u"    names := names + motors.Name;\n"
      u"  next;\n"
      // The inner loop reads its own row of the relation both walk.
      u"  for each from motors where motors.Qty < 10 do\n"
      u"    for each from motors where motors.Qty > 10 do pairs := pairs + 1; next;\n"
      u"  next;\n"
      u"endproc\n");
  EXPECT_EQ(Global(0), 2);
  EXPECT_EQ(Global(1), 10);
  EXPECT_EQ(Global(2), 2);
  EXPECT_EQ(Text(3), "PumpFanGearBolt");
  EXPECT_EQ(FInterpreter.Machine().LoopStackTop(), 0);
  EXPECT_EQ(FInterpreter.Machine().ValueStack().Height(), 0);
}

TEST_F(TplConditions, ALoopOverSeveralTablesWalksTheirCrossProduct) {
  Level4Table("motors", {{u"Pump", u"3"}, {u"Fan", u"7"}, {u"Gear", u"12"}});
  Level4Table("parts", {{u"Ring", u"7"}, {u"Seal", u"3"}, {u"Nut", u"7"}});
  Run(u"vardef rows, matches: integer;\n"
      u"vardef found: string;\n"
      u"procedure P\n"
      u"  for each from motors, parts do rows := rows + 1; next;\n"
      u"  for each from motors, parts where motors.Qty = parts.Qty do\n"
      u"    matches := matches + 1;\n"
      u"    found := found + motors.Name + '/' + parts.Name + ' ';\n"
      u"  next;\n"
      u"endproc\n");
  EXPECT_EQ(Global(0), 9);
  EXPECT_EQ(Global(1), 3);
  EXPECT_EQ(Text(2), "Pump/Seal Fan/Ring Fan/Nut ");
}

TEST_F(TplConditions, FailingLoopsFreeTheirAccessors) {
  TTdbBaseTable& motors =
      Level4Table("motors", {{u"Pump", u"3"}, {u"Fan", u"7"}, {u"Gear", u"12"}});
  const int32_t accessors = motors.GetCountAccessors();
  // Caught inside: the except part runs with the loops of the try block
  // closed; the next loop starts afresh.
  Run(u"vardef k, seen: integer;\n"
      u"procedure P\n"
      u"  try\n"
      u"    for each from motors do\n"
      u"      for each from motors do\n"
      u"        k := k + 1;\n"
      u"        if motors.Qty = 7 then k := k / 0; end;\n"
      u"      next;\n"
      u"    next;\n"
      u"  except k := k + 100; end;\n"
      u"  for each from motors do seen := seen + 1; next;\n"
      u"endproc\n");
  EXPECT_EQ(Global(0), 102);
  EXPECT_EQ(Global(1), 3);
  EXPECT_EQ(motors.GetCountAccessors(), accessors);

  // Uncaught: the run ends with the error and its loops closed.
  try {
    Run(u"procedure P\n  vardef k: integer;\n"
        u"  for each from motors do k := k / 0; next;\nendproc\n");
    ADD_FAILURE();
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Code(), kTdbeDivisionByZero);
  }
  EXPECT_EQ(motors.GetCountAccessors(), accessors);

  // 110 loops may be open at once; the 111th is refused.
  try {
    Run(u"vardef deepest: integer;\n"
        u"procedure R(d: integer)\n"
        u"  for each from motors where motors.Qty = 3 do\n"
        u"    deepest := d;\n"
        u"    R(d + 1);\n"
        u"  next;\n"
        u"endproc\n"
        u"procedure P\n  R(1);\nendproc\n");
    ADD_FAILURE();
  } catch (const ETdbEngine&) {
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(dwUtf16ToUtf8(e.Message()), "Stack overflow: Too many open loops");
  }
  EXPECT_EQ(Global(0), 110);
  EXPECT_EQ(motors.GetCountAccessors(), accessors);
}

TEST_F(TplConditions, CursorAndDatabaseObjectsWalkAndWriteTheirTables) {
  TTdbBaseTable& motors = Level4Table("motors", {{u"Pump", u"3"}, {u"Fan", u"7"}});
  const TTdbRltnIdx motorsIdx = Catalog().FindRltnIdx(u"motors");
  ASSERT_GT(motorsIdx, 0);
  TTplContext& context = *FSession->Context();
  TTplCursorClass cursorClass;
  TTdbAccessor accessor(motors, u"cursor");
  TTplCursorObject cursor(&cursorClass, &accessor);

  // The database object answers the relation's member with its cursor.
  TTplDatabaseClass databaseClass(Catalog());
  const int32_t member = databaseClass.FindMember(u"MOTORS");
  ASSERT_GE(member, 0);
  EXPECT_EQ(databaseClass.GetMember(member)->Id(), 100 + motorsIdx);
  std::unique_ptr<TTplObject> database = databaseClass.CreateObject();
  auto& databaseObject = static_cast<TTplDatabaseObject&>(*database);
  for (TTdbRltnIdx r = 1; r <= Catalog().MaxRltnIdx(); ++r)
    databaseObject.AddCursorObject(r == motorsIdx ? &cursor : nullptr);
  TTplValueStack stack;
  auto call = [&](TTplObject& Object, TTplProcedure& Member) {
    stack.PushEmpty();
    stack.PushObject(&Object);
    static_cast<TTplBuiltInProcedure&>(Member).ExecuteNonStatic(context, stack);
  };
  call(databaseObject, *databaseClass.GetMember(member));
  ASSERT_EQ(stack.Height(), 1);
  EXPECT_EQ(cursorClass.GetObject(*stack.GetStackDataValue(-1)), &cursor);
  stack.Pop(1);

  // Begin and Next walk the records; a column member reads the current one.
  TTplBuiltInProcedure name(kName, u"Name", nullptr, 0, u"");
  TTplProcedure& begin = *cursorClass.GetMember(cursorClass.FindMember(u"Begin"));
  TTplProcedure& next = *cursorClass.GetMember(cursorClass.FindMember(u"Next"));
  call(cursor, begin);
  stack.Pop(1);
  std::string names;
  for (;;) {
    call(cursor, next);
    const bool moved = stack.GetStackDataType(-1)->GetInteger(*stack.GetStackDataValue(-1)) != 0;
    stack.Pop(1);
    if (!moved) break;
    call(cursor, name);
    names += dwUtf16ToUtf8(stack.GetStackDataType(-1)->GetWideString(*stack.GetStackDataValue(-1)));
    stack.Pop(1);
  }
  EXPECT_EQ(names, "PumpFan");

  // ReadRec moves the cursor to a record; one it cannot read is refused.
  TplEnsureSystemLibrary();
  TTplClass& databaseLibraryClass = *GetSystemLibrary().GetClass(3);
  auto& readRec = static_cast<TTplBuiltInProcedure&>(
      *databaseLibraryClass.GetMember(databaseLibraryClass.FindMember(u"ReadRec")));
  for (const int64_t recNo : {2, 3, 0}) {
    SCOPED_TRACE(recNo);
    stack.PushEmpty();
    stack.PushObject(&cursor);
    stack.PushInteger(recNo);
    if (recNo == 2) {
      readRec.ExecuteStatic(context, &databaseLibraryClass, stack);
      EXPECT_EQ(accessor.RecordNo(), 2);
      EXPECT_EQ(stack.Height(), 1);
    } else {
      EXPECT_THROW(readRec.ExecuteStatic(context, &databaseLibraryClass, stack), ETdbEngine);
    }
    stack.Pop(stack.Height());
  }

  // A column written as a property puts the record into editing.
  ASSERT_EQ(accessor.First(), 0);
  TTplBuiltInProcedure qty(kQty, u"Qty", nullptr, cmaProperty, u"");
  stack.PushObject(&cursor);
  stack.PushInteger(42);
  qty.ExecuteSetProperty(context, stack);
  EXPECT_EQ(stack.Height(), 1);
  stack.Pop(1);
  EXPECT_EQ(accessor.EditState(), esEdit);
  ASSERT_EQ(accessor.Post(), 0);
  std::vector<uint8_t> record(static_cast<size_t>(motors.RecordSize()));
  ASSERT_EQ(motors.ReadRecord(accessor.RecordNo(), record), 0);
  std::u16string text;
  motors.GetAsStringW(record, kQty, text);
  EXPECT_EQ(text, u"42");
}

TEST_F(TplConditions, BeginAndNextComeBeforeColumnsOfTheSameNumber) {
  TTdbRelation& wide = WideTable({});
  TTplCursorClass cursorClass;
  TTdbAccessor accessor(wide, u"cursor");
  TTplCursorObject cursor(&cursorClass, &accessor);
  TTplValueStack stack;
  stack.PushEmpty();
  stack.PushObject(&cursor);
  cursor.ExecuteProcedure(cursorClass.GetMember(cursorClass.FindMember(u"Next")), stack);
  EXPECT_EQ(accessor.RecordNo(), 1);
  EXPECT_EQ(stack.GetStackDataType(-2)->GetInteger(*stack.GetStackDataValue(-2)), 1);
}

TEST_F(TplConditions, CursorFiltersAndReplacesInProceduralTextOnALevel4Table) {
  TTdbCursor cursor(1, *FSession, FourMotors(), u"test");
  auto walk = [&] {
    std::string names;
    for (int16_t r = cursor.First(); r >= 0; r = cursor.Next())
      names += NameAt(cursor) + " ";
    return names;
  };
  // Bolt's null quantity passes "<=", as stored conditions expect.
  cursor.SetUserSqlFilter(u"Qty > 5 and not (Name = 'Gear') or Qty <= 3", tesVuzezIV, 15, false);
  EXPECT_EQ(walk(), "Pump Fan Bolt ");
  EXPECT_EQ(
      cursor.SearchAndReplace(u"Qty > 5", u"Qty := Qty + 100; Name := Name + '!';", nullptr, false),
      2);
  EXPECT_EQ(walk(), "Pump Fan! Gear! Bolt ");
  cursor.Close();
}

// What an index can serve of a procedural condition chooses the index an
// SQL condition of it would; the rest is left to the condition itself.
TEST_F(TplConditions, ConditionsChooseTheIndexAnSqlConditionWould) {
  TTdbBaseTable& motors =
      Level4Table("motors", {{u"Pump", u"3"}, {u"Fan", u"7"}, {u"Gear", u"12"}, {u"Bolt", nullptr}},
                  u"DuzudOZ_CS");
  const TTdbRltnIdx idx = Catalog().FindRltnIdx(u"motors");
  ASSERT_GE(motors.CreateIndex(u"ByQty", u"Qty", false, 100, {}), 0) << LastErrorText();
  ASSERT_GE(motors.CreateIndex(u"ByName", u"Name", false, 100, {}), 0) << LastErrorText();
  FSession->Services().SetAutoCreateIndexes(false);
  struct Case {
    const char16_t* Condition;
    TTdbPrepareOptions Options;
    const char16_t* Index;  // nullptr: none
  } cases[] = {
      {u"Qty = 7", 0, u"ByQty"},
      {u"7 < Qty", 0, u"ByQty"},
      {u"Name = 'Fan'", 0, u"ByName"},
      {u"Qty > 5 and Name <> 'Gear'", 0, u"ByQty"},
      {u"Name <> 'Gear' and Qty >= 5", 0, u"ByQty"},
      // A null quantity passes "<=" and "<>": no range may leave it out.
      {u"Qty <= 5", 0, nullptr},
      {u"5 >= Qty", 0, u"ByQty"},
      {u"Qty <> 5", 0, nullptr},
      {u"Qty > 5 or Name = 'Fan'", 0, nullptr},
      {u"not (Qty < 5)", 0, nullptr},
      {u"Qty + 1 = 8", 0, nullptr},
      {u"Name = 'Ge*'", TdbOptionBit(tpoUseJokers), u"ByName"},
      // The index orders by a collation that heeds case.
      {u"Name = 'fan'", TdbOptionBit(tpoCaseInsensitive), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Condition));
    std::unique_ptr<TTdbCondition> condition =
        FSession->Services().CreateCondition(tesVuzezIV, c.Condition);
    ASSERT_NE(condition, nullptr);
    TTdbRltnIdxSet relations;
    TdbSingleRltnIdxSet(idx, relations);
    condition->Prepare(relations, idx, c.Options);
    auto lower = TTdbLongIndexInfo::Create();
    auto upper = TTdbLongIndexInfo::Create();
    const TTdbIndexNo index = condition->FindBestIndexAndBounds(idx, lower->Bytes, upper->Bytes);
    if (c.Index == nullptr) {
      EXPECT_EQ(index, -1);
    } else {
      ASSERT_GE(index, 0);
      EXPECT_EQ(dwUtf16ToUtf8(motors.GetIndexFile(index)->Name()), dwUtf16ToUtf8(c.Index));
    }
  }
}

// Locate with a procedural condition: its case bit (0x10) ignores case
// where the column's collation heeds it, its joker bit (0x20) takes a text
// ending in "*" as the beginning of the text; an index serves when it can.
TEST_F(TplConditions, LocateHonoursItsCaseAndPartialKeyBits) {
  TTdbBaseTable& motors =
      Level4Table("motors", {{u"Pump", u"3"}, {u"Fan", u"7"}, {u"Gear", u"12"}, {u"Bolt", nullptr}},
                  u"DuzudOZ_CS");
  const TTdbRltnIdx idx = Catalog().FindRltnIdx(u"motors");
  ASSERT_GE(motors.CreateIndex(u"ByName", u"Name", false, 100, {}), 0) << LastErrorText();
  TTdbCursor cursor(1, *FSession, idx, u"test");
  struct Case {
    const char16_t* Condition;
    int16_t Mode;
    const char* Found;  // nullptr: none
  } cases[] = {
      {u"Name = 'Fan'", 5, "Fan"},
      {u"Name = 'FAN'", 5, nullptr},
      {u"Name = 'FAN'", 0x15, "Fan"},
      {u"Name = 'Ge*'", 5, nullptr},
      {u"Name = 'Ge*'", 0x25, "Gear"},
      {u"Name = 'gE*'", 0x25, nullptr},
      {u"Name = 'gE*'", 0x35, "Gear"},
      {u"Name = 'Gear*'", 0x25, "Gear"},
      // Only an equality takes jokers.
      {u"Name > 'Ga*' and Qty > 10", 0x25, "Gear"},
      {u"Qty <= 3 and Name <> 'Pump'", 5, "Bolt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Condition) + " mode " + std::to_string(c.Mode));
    ASSERT_GE(cursor.First(), 0);
    EXPECT_EQ(cursor.Locate(c.Condition, tesVuzezIV, c.Mode), c.Found ? 1 : 0) << LastErrorText();
    if (c.Found != nullptr) {
      EXPECT_EQ(NameAt(cursor), c.Found);
    }
  }
  cursor.Close();
}

// A row loop walks the rows an index finds for its condition, in record
// order, and the condition decides on each. A body that raises the key
// column meets each row once; a relation named twice is walked twice.
TEST_F(TplConditions, RowLoopsTakeTheirRowsFromAnIndex) {
  TTdbBaseTable& motors = Level4Table(
      "motors", {{u"Gear", u"12"}, {u"Pump", u"3"}, {u"Fan", u"7"}, {u"Bolt", nullptr}});
  ASSERT_GE(motors.CreateIndex(u"ByQty", u"Qty", false, 100, {}), 0) << LastErrorText();
  const int16_t indexes = motors.LastIndexNo();
  const int32_t accessors = motors.GetCountAccessors();
  Run(u"vardef seen, raised, pairs, same: integer;\n"
      u"vardef order, nulls: string;\n"
      u"procedure P\n"
      u"  for each from motors where motors.Qty > 2 and motors.Name <> 'Fan' do\n"
      u"    order := order + motors.Name;\n"
      u"  next;\n"
      u"  for each from motors where motors.Qty <= 3 do nulls := nulls + motors.Name; next;\n"
      u"  for each from motors where motors.Qty >= 7 do\n"
      u"    raised := raised + 1;\n"
      u"    update motors set Qty = motors.Qty + 100 where motors.Qty >= 7;\n"
      u"  next;\n"
      u"  for each from motors, motors do pairs := pairs + 1; next;\n"
      u"  for each from motors, motors where motors.Qty > 100 do same := same + 1; next;\n"
      u"  seen := 1;\n"
      u"endproc\n");
  EXPECT_EQ(Global(0), 1);
  EXPECT_EQ(Text(4), "GearPump");
  EXPECT_EQ(Text(5), "PumpBolt");
  EXPECT_EQ(Global(1), 2);
  EXPECT_EQ(Global(2), 16);
  // Gear and Fan stand above 100 now; the second place walks all four.
  EXPECT_EQ(Global(3), 8);
  // The existing index served; the alias relations are closed again.
  EXPECT_EQ(motors.LastIndexNo(), indexes);
  EXPECT_EQ(motors.GetCountAccessors(), accessors);
  EXPECT_EQ(FInterpreter.Machine().LoopStackTop(), 0);
}

// Without an index, a condition of a row loop or a one-value query that an
// index could serve makes the automatic one, as an SQL condition would;
// one that no index serves makes none.
TEST_F(TplConditions, RowLoopsAndOneValueQueriesMakeTheAutomaticIndexAsSqlDoes) {
  TTdbBaseTable& motors = FourMotorsTable();
  const int16_t indexes = motors.LastIndexNo();
  Run(u"vardef n: integer;\n"
      u"procedure P\n"
      u"  for each from motors where motors.Qty <= 7 or motors.Qty = 12 do n := n + 1; next;\n"
      u"endproc\n");
  EXPECT_EQ(Global(0), 4);
  EXPECT_EQ(motors.LastIndexNo(), indexes);
  Run(u"vardef n: integer;\n"
      u"procedure P\n"
      u"  for each from motors where motors.Qty > 5 do n := n + 1; next;\n"
      u"endproc\n");
  EXPECT_EQ(Global(0), 2);
  EXPECT_GT(motors.LastIndexNo(), indexes);
  bool reverse = false;
  EXPECT_GE(motors.FindIndex(u"Qty", TTdbIndexFindOptions{0}, reverse), 0);
  // A one-value query reads the rows the index finds, in record order: the
  // last of them gives the value.
  Run(u"vardef last: string;\n"
      u"procedure P\n"
      u"  vardef s: string;\n"
      u"  select s := motors.Name from motors where motors.Name > 'F';\n"
      u"  last := s;\n"
      u"endproc\n");
  EXPECT_EQ(Text(0), "Gear");
  EXPECT_GE(motors.FindIndex(u"Name", TTdbIndexFindOptions{0}, reverse), 0);
}

}  // namespace
}  // namespace tdb

namespace tdb {
namespace {

// Embedded SQL and one-value queries of procedures on a level-4 table.
class TplEmbeddedSql : public TplConditions {};

TEST_F(TplEmbeddedSql, StatementsTakeTheProceduresVariablesAsParameters) {
  Level4Table("motors", {{u"Pump", u"3"}, {u"Fan", u"7"}, {u"Gear", u"12"}});
  Run(u"vardef q, last, kept: integer;\n"
      u"vardef name: string;\n"
      u"vardef loops, both: integer;\n"
      // A parameter is a statement parameter as well.
      u"procedure Raise(lim: integer)\n"
      u"  update motors set Qty = motors.Qty + 100 where motors.Qty > lim;\n"
      u"endproc\n"
      u"procedure P\n"
      u"  vardef limit, v, i: integer;\n"
      u"  vardef n: string;\n"
      u"  limit := 5;\n"
      u"  Raise(limit);\n"
      u"  select v := motors.Qty * 2 from motors where motors.Name = 'Fan';\n"
      u"  q := v;\n"
      // The last accepted row gives the value; the condition reads a local.
      u"  select n := motors.Name from motors where motors.Qty > limit;\n"
      u"  name := n;\n"
      u"  select v := motors.Qty from motors;\n"
      u"  last := v;\n"
      // No row: the variable keeps its value.
      u"  v := 42;\n"
      u"  select v := motors.Qty from motors where motors.Qty > 1000;\n"
      u"  kept := v;\n"
      // A query ending a loop's body: the loop's own code follows it.
      u"  for i := 1 to 3 do\n"
      u"    loops := loops + 1;\n"
      u"    select v := motors.Qty from motors;\n"
      u"  next;\n"
      u"  repeat\n"
      u"    loops := loops + 10;\n"
      u"    select v := motors.Qty from motors where motors.Qty > limit and motors.Name <> "
      u"'Gear';\n"
      u"  until loops > 20;\n"
      u"  both := v;\n"
      u"endproc\n");
  EXPECT_EQ(Global(0), 214);
  EXPECT_EQ(Global(1), 112);
  EXPECT_EQ(Global(2), 42);
  EXPECT_EQ(Text(3), "Gear");
  EXPECT_EQ(Global(4), 23);
  EXPECT_EQ(Global(5), 107);
  EXPECT_EQ(FInterpreter.Machine().LoopStackTop(), 0);
  EXPECT_EQ(FInterpreter.Machine().ValueStack().Height(), 0);
}

TEST_F(TplEmbeddedSql, AFailingStatementRaisesAndLeavesTheMachineClean) {
  Level4Table("motors", {{u"Pump", u"3"}});
  // A value the column cannot take fails the statement: 9999 reaches the
  // caller, caught by a try block inside the procedure.
  Run(u"vardef caught: integer;\n"
      u"procedure P\n"
      u"  vardef v: integer;\n"
      u"  try\n"
      u"    update motors set Qty = 'many' where motors.Qty = 3;\n"
      u"  except\n"
      u"    caught := 1;\n"
      u"  end;\n"
      u"  try\n"
      u"    select v := motors.Qty / 0 from motors;\n"
      u"  except\n"
      u"    caught := caught + 10;\n"
      u"  end;\n"
      u"endproc\n");
  EXPECT_EQ(Global(0), 11);
  EXPECT_EQ(FInterpreter.Machine().LoopStackTop(), 0);
  EXPECT_EQ(FInterpreter.Machine().ValueStack().Height(), 0);
}

class TplLocate : public TplConditions {};

TEST_F(TplLocate, LocateFindsByAProceduralConditionOnALevel4Table) {
  TTdbCursor cursor(1, *FSession, FourMotors(), u"test");
  ASSERT_GE(cursor.First(), 0);
  struct Case {
    const char16_t* Condition;
    int16_t Mode;
    int16_t Result;
    const char* Name;  // where the cursor stands afterwards
  } cases[] = {
      {u"Qty > 5 and Name <> 'Fan'", 5, 1, "Gear"},
      {u"Name = 'Fan'", 4, 1, "Gear"},  // found, but the cursor stays
      {u"Qty * 2 = 6 or Qty > 100", 5, 1, "Pump"},
      {u"Qty > 1000", 5, 0, "Pump"},
      {u"Upper(Name) = 'BOLT'", 5, 1, "Bolt"},
      {u"Qty >", 5, -44, "Bolt"},
      {u"NoSuchColumn = 1", 5, -44, "Bolt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Condition));
    EXPECT_EQ(cursor.Locate(c.Condition, tesVuzezIV, c.Mode), c.Result);
    EXPECT_EQ(NameAt(cursor), c.Name);
  }
  // The data sets' form, SQL, serves the same table.
  EXPECT_EQ(cursor.Locate(u"$Name='Fan'", tesZidarAZE, 5), 1);
  EXPECT_EQ(NameAt(cursor), "Fan");
  cursor.Close();
}

// "DB" and its relation members: cursors over the running context's
// accessors, walked and read by the relation's column names.
class TplDatabaseMembers : public TplConditions {};

TEST_F(TplDatabaseMembers, RelationMembersWalkReadAndWriteTheirTables) {
  Level4Table("motors", {{u"Pump", u"3"}, {u"Fan", u"7"}, {u"Gear", u"12"}});
  Level4Table("parts", {{u"Ring", u"5"}, {u"Seal", u"9"}});
  Run(u"vardef names, third, part: string;\n"
      u"vardef total, written, count: integer;\n"
      u"procedure P\n"
      u"  vardef c: Cursor;\n"
      u"  DB.motors.Begin;\n"
      u"  while DB.motors.Next = true do\n"
      u"    names := names + DB.motors.Name;\n"
      u"    total := total + DB.Motors.QTY;\n"
      u"  end;\n"
      // A cursor kept in a variable is the same one: ReadRec moves it.
      u"  c := DB.motors;\n"
      u"  ReadRec(c, 3);\n"
      u"  third := DB.motors.Name;\n"
      u"  DB.motors.Qty := 42;\n"
      u"  written := DB.motors.Qty;\n"
      u"  c := DB.parts;\n"
      u"  c.Begin;\n"
      u"  while c.Next = true do count := count + 1; end;\n"
      u"  ReadRec(DB.parts, 2);\n"
      u"  part := DB.parts.Name;\n"
      u"endproc\n");
  EXPECT_EQ(Text(0), "PumpFanGear");
  EXPECT_EQ(Text(1), "Gear");
  EXPECT_EQ(Text(2), "Seal");
  EXPECT_EQ(Global(3), 22);
  EXPECT_EQ(Global(4), 42);
  EXPECT_EQ(Global(5), 2);
  // The cursors walk the context's accessors, which bare column names of
  // the same run read as well; the write left the record in editing.
  TTdbAccessor& motors = *Catalog().GetAccessor(Catalog().FindRltnIdx(u"motors"));
  EXPECT_EQ(motors.RecordNo(), 3);
  EXPECT_EQ(motors.EditState(), esEdit);
  motors.Cancel();
  EXPECT_EQ(FInterpreter.Machine().ValueStack().Height(), 0);
}

TEST_F(TplDatabaseMembers, UnknownRelationsAndColumnsDoNotCompile) {
  Level4Table("motors", {{u"Pump", u"3"}});
  for (const char16_t* statement :
       {u"x := DB.engines.Name;", u"x := DB.motors.Colour;", u"DB.motors.Colour := 'red';",
        // A cursor's relation is known only through a relation member.
        u"c := DB.motors; x := c.Name;"}) {
    SCOPED_TRACE(dwUtf16ToUtf8(statement));
    EXPECT_THROW(Run(u"procedure P\n  vardef x: string;\n  vardef c: Cursor;\n  " +
                     std::u16string(statement) + u"\nendproc\n"),
                 ETplMemberExpected);
  }
}

TEST_F(TplDatabaseMembers, ColumnsNumbered100And101AreNotBeginAndNext) {
  WideTable({{100, u"1000"}, {101, u"1010"}});
  Run(u"vardef a, b, c: integer;\n"
      u"procedure P\n"
      u"  DB.wide.Begin;\n"
      u"  if DB.wide.Next = true then a := DB.wide.C100; b := DB.wide.C101; end;\n"
      // Writing Begin writes no column.
      u"  DB.wide.Begin := 7;\n"
      u"  c := DB.wide.C100;\n"
      u"endproc\n");
  EXPECT_EQ(Global(0), 1000);
  EXPECT_EQ(Global(1), 1010);
  EXPECT_EQ(Global(2), 1000);
}

TEST_F(TplDatabaseMembers, BareColumnNamesInRowLoopsAreTheLoopsOwn) {
  // Both tables have Name and Qty; motors comes first in the catalog.
  Level4Table("motors", {{u"Pump", u"3"}, {u"Fan", u"7"}});
  Level4Table("parts", {{u"Ring", u"7"}, {u"Seal", u"3"}, {u"Nut", u"7"}});
  Run(u"vardef names, pairs: string;\n"
      u"procedure P\n"
      u"  for each from parts where Qty = 7 do names := names + Name; next;\n"
      // The innermost loop's table first; the outer one by its name.
      u"  for each from motors do\n"
      u"    for each from parts where Qty = motors.Qty do\n"
      u"      pairs := pairs + motors.Name + '/' + Name + ' ';\n"
      u"    next;\n"
      u"  next;\n"
      u"endproc\n");
  EXPECT_EQ(Text(0), "RingNut");
  EXPECT_EQ(Text(1), "Pump/Seal Fan/Ring Fan/Nut ");
}

}  // namespace
}  // namespace tdb
