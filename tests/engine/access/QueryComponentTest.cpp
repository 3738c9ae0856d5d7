/*
 * Runs the query component against a small table and checks what comes back: rows, affected
 * counts, error codes and messages, and the text parameters are bound as. SetUp opens a database
 * named "Db" and fills table S with four rows that the tests share as a starting point. NewQuery
 * makes a query bound to that database, Open yields rows that Rows flattens to strings, and
 * ExecSQL yields a count in RowsAffected. A query must be closed before ExecSQL can run on it, and
 * parameter values are set before the query is opened. Decimals read back through AsString carry a
 * comma, so 3.5 is expected as "3,5".
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/access/TdbComponentErrors.h"
#include "engine/access/TdbEngStmt.h"
#include "engine/access/TdbQuery.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/SysUtils.h"
#include "tests/engine/access/ComponentFixture.h"

namespace tdb::components::test {
namespace {

class QueryComponent : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    TTdbDatabase& database = NewDatabase(u"Db", u"Database1");
    database.Open();
    // The private directory belongs to the local session behind the database handle, so it is set
    // once the database is open and before the first statement runs.
    GetLocalSessionOf(database.Handle())->Services().SetPrivateDir(Path(""));
    Exec(u"CREATE TABLE S (K VARCHAR(10), SUMNETT DOUBLE, NAME VARCHAR(20))");
    for (const auto& [k, s, n] : std::vector<std::tuple<const char16_t*, double, const char16_t*>>{
             {u"b", 1.5, u"x"}, {u"a", 2, u"y"}, {u"b", 2, u"z"}, {u"c", 4, u"w"}}) {
      // A new query per row, so the row count checked below belongs to one insert and must be 1.
      TTdbQuery& insert = NewQuery(u"INSERT INTO S VALUES (:K, :S, :N)");
      insert.ParamByName(u"K").SetAsString(k);
      insert.ParamByName(u"S").SetAsFloat(s);
      insert.ParamByName(u"N").SetAsString(n);
      insert.ExecSQL();
      EXPECT_EQ(insert.RowsAffected(), 1);
    }
  }
  void TearDown() override {
    // The queries are bound to the database by name, so they are destroyed before the base fixture
    // takes down what it set up.
    FQueries.clear();
    ComponentFixture::TearDown();
  }

  // The fixture owns the query and the caller gets a reference. It stays good while FQueries
  // grows, because the vector moves the pointers and not the queries. The component name uses the
  // size after the push: SetUp makes five queries, so the first one a test asks for is Query6.
  TTdbQuery& NewQuery(std::u16string_view Sql) {
    FQueries.push_back(std::make_unique<TTdbQuery>(nullptr));
    TTdbQuery& query = *FQueries.back();
    query.SetName(u"Query" + dwUtf8ToUtf16(std::to_string(FQueries.size())));
    query.SetDatabaseName(u"Db");
    query.SetSQL(Sql);
    return query;
  }
  void Exec(std::u16string_view Sql) { NewQuery(Sql).ExecSQL(); }

  // Every row of an open query, fields joined by "|", NULL as "-".
  static std::vector<std::string> Rows(TTdbQuery& Query) {
    std::vector<std::string> rows;
    // First rewinds, so Rows can be called again on a query that is already open, as the master
    // and detail test does.
    for (Query.First(); !Query.Eof(); Query.Next()) {
      std::string row;
      for (int32_t f = 0; f < Query.FieldCount(); ++f) {
        const db::TField& field = *Query.Fields().Fields(f);
        row += (f > 0 ? "|" : "") +
               (field.IsNull() ? std::string("-") : dwUtf16ToUtf8(field.AsString()));
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::unique_ptr<TTdbQuery>> FQueries;
};

// The same query object is opened, closed, given new bounds and opened again. The second result
// must follow the new values with nothing left over from the first.
TEST_F(QueryComponent, TheStatisticsQueryOpensTwiceWithOtherRanges) {
  TTdbQuery& query = NewQuery(
      u"SELECT K, COUNT(K) AS CK, SUM(SUMNETT) AS SNETT FROM S\r\n"
      u"WHERE (K >= :Kezd) AND (K <= :Zar) GROUP BY K");
  // The colon names in the text are declared as parameters when SetSQL runs. The count is asserted
  // because the lines below look both up by name.
  ASSERT_EQ(query.Params().Count(), 2);
  query.SetRequestLive(false);
  query.ParamByName(u"Kezd").SetAsString(u"a");
  query.ParamByName(u"Zar").SetAsString(u"b");
  query.Open();
  EXPECT_EQ(query.RecordCount(), 2);
  // The range a to b leaves out c. Group a has one row with 2, and group b has two rows with 1.5 +
  // 2 = 3.5.
  EXPECT_EQ(Rows(query), (std::vector<std::string>{"a|1|2", "b|2|3,5"}));
  EXPECT_FALSE(query.CanModify());
  query.Close();
  query.ParamByName(u"Kezd").SetAsString(u"b");
  query.ParamByName(u"Zar").SetAsString(u"z");
  query.Open();
  EXPECT_EQ(Rows(query), (std::vector<std::string>{"b|2|3,5", "c|1|4"}));
  query.Close();
}

// Covers which call suits which kind of statement, and what each wrong pairing raises.
TEST_F(QueryComponent, ExecutionRulesAndTheirErrors) {
  TTdbQuery& update = NewQuery(u"UPDATE S SET SUMNETT = 0 WHERE K = 'c'");
  try {
    update.Open();
    FAIL() << "no result set";
  } catch (const ENoResultSet& e) {
    // The exception carries the statement itself, with the line end that the component's SQL text
    // has after its last line.
    EXPECT_EQ(e.Message(), u"UPDATE S SET SUMNETT = 0 WHERE K = 'c'\r\n");
  }
  // The failed Open leaves the query usable: the same object can still run its statement, and one
  // row has the key c.
  update.ExecSQL();
  EXPECT_EQ(update.RowsAffected(), 1);

  TTdbQuery& select = NewQuery(u"SELECT K FROM S");
  select.Open();
  EXPECT_THROW(select.ExecSQL(), db::EDatabaseError);
  // A new text closes the query.
  select.SetSQL(u"SELECT NAME FROM S");
  EXPECT_FALSE(select.Active());

  TTdbQuery& empty = NewQuery(u"");
  EXPECT_THROW(empty.ExecSQL(), db::EDatabaseError);

  TTdbQuery& failing = NewQuery(u"INSERT INTO Missing VALUES (1)");
  EXPECT_THROW(failing.ExecSQL(), EDuzudOZError);
  // A statement that failed reports 0 rows, not a leftover or an error code.
  EXPECT_EQ(failing.RowsAffected(), 0);
}

// The count reaches RowsAffected whole past 16 bits: 40,960 rows made by
// doubling five.
TEST_F(QueryComponent, RowsAffectedOfManyRows) {
  Exec(u"CREATE TABLE L (N INTEGER)");
  TTdbQuery& first = NewQuery(
      u"INSERT INTO L VALUES (1); INSERT INTO L VALUES (2); INSERT INTO L VALUES (3);"
      u"INSERT INTO L VALUES (4); INSERT INTO L VALUES (5)");
  first.ExecSQL();
  ASSERT_EQ(first.RowsAffected(), 5);
  // The table holds 1 to count, so adding count appends count + 1 to 2 * count and N stays free of
  // gaps and duplicates. Starting at 5, thirteen rounds (the last with count 20,480) reach 40,960
  // rows.
  for (int32_t count = 5; count < 40960; count *= 2) {
    TTdbQuery& doubling =
        NewQuery(u"INSERT INTO L SELECT N + " + dwUtf8ToUtf16(std::to_string(count)) + u" FROM L");
    doubling.ExecSQL();
    ASSERT_EQ(doubling.RowsAffected(), count);
  }
  TTdbQuery& update = NewQuery(u"UPDATE L SET N = -N WHERE N > 1000");
  update.ExecSQL();
  // 40,960 rows less the 1,000 that stay positive. The result is above 32,767, so a signed 16-bit
  // count could not hold it.
  EXPECT_EQ(update.RowsAffected(), 39960);
  TTdbQuery& erase = NewQuery(u"DELETE FROM L WHERE N < 0");
  erase.ExecSQL();
  EXPECT_EQ(erase.RowsAffected(), 39960);
  TTdbQuery& count = NewQuery(u"SELECT COUNT(*), MAX(N) FROM L");
  count.SetRequestLive(false);
  count.Open();
  // The update turned the rows above 1,000 negative and the delete removed them, so 1 to 1,000 are
  // left and the count equals the largest N.
  EXPECT_EQ(Rows(count), (std::vector<std::string>{"1000|1000"}));
}

// An edit made through the query's fields must land in S itself. A second query, opened after the
// first is closed, reads the table to show it.
TEST_F(QueryComponent, ALiveQueryWritesThroughToItsTable) {
  TTdbQuery& query = NewQuery(u"SELECT K, NAME FROM S WHERE K = 'a'");
  query.Open();
  ASSERT_TRUE(query.CanModify());
  query.Edit();
  query.FieldByName(u"NAME").SetAsString(u"new");
  query.Post();
  query.Close();
  TTdbQuery& check = NewQuery(u"SELECT NAME FROM S WHERE K = 'a'");
  // Without the live request the result cannot be modified, which the last line of this test
  // checks.
  check.SetRequestLive(false);
  check.Open();
  EXPECT_EQ(Rows(check), (std::vector<std::string>{"new"}));
  EXPECT_FALSE(check.CanModify());
}

// A CHECK on the column a foreign key names judges the value written, the
// same with the key beside it, before or after it, as without: 1, 9 and 19
// are under 20, 20 and 25 are not, whether inserted, updated or posted
// through a live query; each parent exists, so a refusal can only be the
// CHECK's, which the statement's error carries as its reason.
TEST_F(QueryComponent, ACheckBesideAForeignKeyJudgesTheValueWritten) {
  // Turns a statement into a number to compare: 0 if it ran, otherwise the reason inside the
  // engine's error. An exception of another type is not caught here and fails the test.
  const auto refusal = [&](std::u16string_view Sql) -> int32_t {
    try {
      Exec(Sql);
    } catch (const EDuzudOZError& e) {
      return e.Reason();
    }
    return 0;
  };
  const std::u16string check = u"CONSTRAINT C CHECK (P < 20)";
  const std::u16string key =
      u"CONSTRAINT FK FOREIGN KEY (P) REFERENCES Parents (K) ON UPDATE CASCADE";
  for (const std::u16string& constraints : {check, check + u", " + key, key + u", " + check}) {
    SCOPED_TRACE(dwUtf16ToUtf8(constraints));
    Exec(u"CREATE TABLE Parents (K INTEGER, CONSTRAINT PK PRIMARY KEY (K))");
    Exec(u"CREATE TABLE Children (P INTEGER, " + constraints + u")");
    Exec(
        u"INSERT INTO Parents VALUES (1); INSERT INTO Parents VALUES (9); "
        u"INSERT INTO Parents VALUES (19); INSERT INTO Parents VALUES (20); "
        u"INSERT INTO Parents VALUES (25)");
    for (const char16_t* value : {u"1", u"9", u"19"})
      EXPECT_EQ(refusal(u"INSERT INTO Children VALUES (" + std::u16string(value) + u")"), 0);
    for (const char16_t* value : {u"20", u"25"})
      EXPECT_EQ(refusal(u"INSERT INTO Children VALUES (" + std::u16string(value) + u")"), -167);
    EXPECT_EQ(refusal(u"UPDATE Children SET P = 9 WHERE P = 1"), 0);
    // The refused update must leave the row at 19, since the live query below looks for that
    // value.
    EXPECT_EQ(refusal(u"UPDATE Children SET P = 25 WHERE P = 19"), -167);
    TTdbQuery& live = NewQuery(u"SELECT P FROM Children WHERE P = 19");
    live.Open();
    ASSERT_TRUE(live.CanModify());
    live.Edit();
    live.FieldByName(u"P").SetAsInteger(20);
    try {
      live.Post();
      ADD_FAILURE() << "posted";
    } catch (const EDuzudOZError& e) {
      EXPECT_EQ(e.Reason(), -167);
    }
    // The refused Post leaves the record in edit with 20 in it. Cancel drops that value, so the
    // next Edit starts from the stored 19.
    live.Cancel();
    live.Edit();
    live.FieldByName(u"P").SetAsInteger(1);
    live.Post();
    live.Close();
    TTdbQuery& rows = NewQuery(u"SELECT P FROM Children");
    rows.SetRequestLive(false);
    rows.Open();
    // The accepted inserts gave 1, 9, 19. The update turned 1 into 9, and the live post turned 19
    // into 1.
    EXPECT_EQ(Rows(rows), (std::vector<std::string>{"9", "9", "1"}));
    rows.Close();
    // The child table goes first because its foreign key names Parents. Both must go, as the next
    // round creates the same names with another constraint order.
    Exec(u"DROP TABLE Children");
    Exec(u"DROP TABLE Parents");
  }
}

TEST_F(QueryComponent, SyntaxErrorShowsRowColumnAndExcerpt) {
  TTdbQuery& query = NewQuery(u"SELECT K\r\nFROM ) S");
  try {
    query.Prepare();
    FAIL() << "no syntax error";
  } catch (const EZidarAZEError& e) {
    EXPECT_EQ(e.TdbError(), -59);
    EXPECT_EQ(e.ErrorRow(), 2);
    // Rows and columns count from 1. In "FROM ) S" the bracket is the sixth character, and the
    // excerpt ends just before it.
    EXPECT_EQ(e.ErrorCol(), 6);
    // The message, then the line up to the error.
    EXPECT_NE(e.Message().find(u": \r\nFROM \r\n"), std::u16string::npos)
        << dwUtf16ToUtf8(e.Message());
  }
  // A failed Prepare leaves no statement handle behind.
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.StmtHandle(), 0);
}

TEST_F(QueryComponent, ParametersBindAsTextTheEngineReadsBack) {
  // One parameter value with the text and length it must be bound as. Null has an empty text and
  // length -1, which tells it from a text of length 0.
  struct Case {
    db::TFieldType Type;
    db::TVariant Value;
    std::u16string Text;
    int32_t Length;
  };
  db::TDateTime date = 0;
  ASSERT_TRUE(db::TryEncodeDate(2024, 3, 7, date));
  // 13:05:09.042 as a fraction of a day: 47,109,042 of 86,400,000 milliseconds, about 0.545. The
  // 60.0 keeps the arithmetic in floating point.
  const db::TDateTime time = (((13 * 60.0 + 5) * 60 + 9) * 1000 + 42) / 86400000.0;
  const std::vector<Case> cases = {
      {db::TFieldType::ftString, db::TVariant::Null(), u"", -1},
      {db::TFieldType::ftBoolean, db::TVariant(true), u"true", 4},
      {db::TFieldType::ftInteger, db::TVariant(int32_t{-42}), u"-42", 3},
      {db::TFieldType::ftFloat, db::TVariant(2.5), u"2.5", 3},
      {db::TFieldType::ftDate, db::TVariant::FromDate(date), u"07.03.2024", 10},
      {db::TFieldType::ftTime, db::TVariant::FromDate(time), u"13:05:09.042", 12},
      {db::TFieldType::ftDateTime, db::TVariant::FromDate(date + time), u"7.3.2024_13:05:09.042",
       21},
      {db::TFieldType::ftBlob, db::TVariant(std::u16string(u"ab")), u"ab", 2},
  };
  for (const Case& c : cases) {
    db::TParams params;
    db::TParam& param = params.CreateParam(c.Type, u"P", db::TParamType::ptInput);
    param.SetValue(c.Value);
    int32_t length = 0;
    // The length comes back through the second argument, so it is checked after the call.
    EXPECT_EQ(TdbParamText(param, length), c.Text);
    EXPECT_EQ(length, c.Length) << dwUtf16ToUtf8(c.Text);
  }

  // The engine converts each text back into the parameter's type.
  TTdbQuery& query = NewQuery(
      u"SELECT :B AS B, :I AS I, :F AS F, :D AS D, :T AS T, :DT AS DT, :N AS N FROM S "
      u"WHERE K = 'a'");
  query.ParamByName(u"B").SetAsBoolean(true);
  query.ParamByName(u"I").SetAsInteger(-42);
  // The sum is a hair above 0.3 in binary, and the comparison below allows a few units in the last
  // place.
  query.ParamByName(u"F").SetAsFloat(0.1 + 0.2);
  query.ParamByName(u"D").SetAsDate(date);
  db::TParam& t = query.ParamByName(u"T");
  t.SetDataType(db::TFieldType::ftTime);
  t.SetValue(db::TVariant::FromDate(time));
  query.ParamByName(u"DT").SetAsDateTime(date + time);
  // A null has no value to take a type from, so the type is set before the value is cleared.
  db::TParam& n = query.ParamByName(u"N");
  n.SetDataType(db::TFieldType::ftInteger);
  n.Clear();
  query.Open();
  TTdbStatement* statement = nullptr;
  (void)statement;
  EXPECT_EQ(query.FieldByName(u"B").AsString(), u"True");
  EXPECT_EQ(query.FieldByName(u"I").AsInteger(), -42);
  EXPECT_DOUBLE_EQ(query.FieldByName(u"F").AsFloat(), 0.3);
  EXPECT_DOUBLE_EQ(query.FieldByName(u"D").AsDateTime(), date);
  // The tolerance of 1e-9 days is about 0.09 milliseconds, finer than the milliseconds that the
  // text carries.
  EXPECT_NEAR(query.FieldByName(u"T").AsDateTime(), time, 1e-9);
  EXPECT_NEAR(query.FieldByName(u"DT").AsDateTime(), date + time, 1e-9);
  EXPECT_TRUE(query.FieldByName(u"N").IsNull());
}

// The detail's :K is filled from the master's current row through the data source. The groups a, b
// and c are the master's rows.
TEST_F(QueryComponent, ADetailQueryFollowsItsMaster) {
  TTdbQuery& master = NewQuery(u"SELECT K FROM S GROUP BY K");
  db::TDataSource source(nullptr);
  source.SetDataSet(&master);
  TTdbQuery& detail = NewQuery(u"SELECT NAME FROM S WHERE K = :K ORDER BY NAME");
  // The source already reads from master, so taking it as master's own source would close a
  // circle.
  EXPECT_THROW(master.SetDataSource(&source), db::EDatabaseError);
  detail.SetDataSource(&source);
  master.Open();
  detail.Open();
  EXPECT_EQ(Rows(detail), (std::vector<std::string>{"y"}));
  master.Next();
  // Moving the master from a to b is enough: the detail shows the rows of b without being closed
  // and opened by the test.
  EXPECT_EQ(Rows(detail), (std::vector<std::string>{"x", "z"}));
  detail.Close();
  master.Close();
  // The source is a local and dies with this function, while the queries live on in FQueries until
  // TearDown, so the detail lets go of it first.
  detail.SetDataSource(nullptr);
}

// The question marks are matched to parameters by order, as these have empty names: the first
// takes "q", the second 9. The query's own SQL text must be the same afterwards, whether the call
// works or is refused.
TEST_F(QueryComponent, ProviderMarksBecomeNumberedParameters) {
  TTdbQuery& query = NewQuery(u"SELECT K FROM S");
  db::TParams params;
  params.CreateParam(db::TFieldType::ftString, u"", db::TParamType::ptInput).SetAsString(u"q");
  params.CreateParam(db::TFieldType::ftFloat, u"", db::TParamType::ptInput).SetAsFloat(9);
  EXPECT_EQ(query.PSExecuteStatement(u"INSERT INTO S (K, SUMNETT) VALUES (?, ?)", params), 1);
  EXPECT_EQ(query.SQLW(), u"SELECT K FROM S\r\n");
  EXPECT_FALSE(query.Active());
  // Fewer marks than parameters: refused, the text kept.
  EXPECT_THROW(query.PSExecuteStatement(u"DELETE FROM S WHERE K = ?",
                                        [&]() -> db::TParams& { return params; }()),
               db::EDatabaseError);
  EXPECT_EQ(query.SQLW(), u"SELECT K FROM S\r\n");
  TTdbQuery& check = NewQuery(u"SELECT SUMNETT FROM S WHERE K = 'q'");
  check.Open();
  EXPECT_EQ(Rows(check), (std::vector<std::string>{"9"}));
}

}  // namespace
}  // namespace tdb::components::test
