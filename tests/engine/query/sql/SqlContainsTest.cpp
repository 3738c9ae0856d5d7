// CONTAINS through SQL text: the motors carry a full-text index over their
// name and note, its dictionary another table; statements search it before
// they read rows, whatever wrote the rows (SQL, before or after the index
// was made).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "tests/engine/query/sql/SqlStatementFixture.h"

namespace tdb::statement_test {
namespace {

Rows Sorted(Rows Value) {
  std::sort(Value.begin(), Value.end());
  return Value;
}

struct ContainsCase {
  const char16_t* Condition;
  Rows Expected;
};

class SqlContains : public SqlStatementFixture {
 protected:
  void SetUp() override {
    SqlStatementFixture::SetUp();
    // Four motors before the index is made (its build reads them), one
    // after (the write path indexes it).
    for (const char16_t* text :
         {u"CREATE TABLE Words (Word VARCHAR(30))", u"CREATE INDEX ByWord ON Words (Word)",
          u"CREATE TABLE Motors (Id AUTOINC, Name VARCHAR(40), Note VARCHAR(60), Power INTEGER)",
          u"CREATE TABLE Plain (Name VARCHAR(40))", u"INSERT INTO Plain VALUES ('pump motor')",
          u"INSERT INTO Motors (Name, Note, Power) VALUES ('pump motor', 'blue housing', 10)",
          u"INSERT INTO Motors (Name, Note, Power) VALUES ('fan motor', 'red', 20)",
          u"INSERT INTO Motors (Name, Note, Power) VALUES ('pump', 'spare-part', 30)",
          u"INSERT INTO Motors (Name, Note, Power) VALUES ('valve', 'blue', 40)",
          u"CREATE FULLTEXTINDEX Text ON Motors (Name, Note) DICTIONARY Words",
          u"INSERT INTO Motors (Name, Note, Power) VALUES ('Pumpe', 'export', 50)"})
      ASSERT_GE(Exec(text), 0) << dwUtf16ToUtf8(text) << ": " << LastError();
  }

  // The names of the motors for which Condition holds, sorted.
  Rows Names(std::u16string_view Condition) {
    return Sorted(Query(u"SELECT Name FROM Motors WHERE " + std::u16string(Condition)));
  }

  void Check(const std::vector<ContainsCase>& Cases) {
    for (const ContainsCase& c : Cases) {
      SCOPED_TRACE(dwUtf16ToUtf8(c.Condition));
      EXPECT_EQ(Names(c.Condition), Sorted(c.Expected));
    }
  }
};

TEST_F(SqlContains, SearchForms) {
  Check({
      {u"CONTAINS('pump' IN *)", {"pump motor", "pump"}},
      {u"CONTAINS('PUMP' IN Motors.*)", {"pump motor", "pump"}},
      {u"CONTAINS('export' IN *)", {"Pumpe"}},
      {u"CONTAINS('nothing' IN *)", {}},
      {u"CONTAINS('' IN *)", {}},
      // Blanks and commas join words with AND, "+" and "/" with OR.
      {u"CONTAINS('pump motor' IN *)", {"pump motor"}},
      {u"CONTAINS('motor, blue' IN *)", {"pump motor"}},
      {u"CONTAINS('pump+valve' IN *)", {"pump motor", "pump", "valve"}},
      {u"CONTAINS('valve/fan' IN *)", {"fan motor", "valve"}},
      {u"CONTAINS('+valve' IN *)", {"valve"}},
      // "-" excludes a word; a hyphenated compound is its first part and
      // not its second.
      {u"CONTAINS('motor,-fan' IN *)", {"pump motor"}},
      {u"CONTAINS('-motor' IN *)", {"pump", "valve", "Pumpe"}},
      {u"CONTAINS('spare-part' IN *)", {}},
      {u"CONTAINS('spare' IN *)", {"pump"}},
      // Wildcards match every dictionary word of their pattern.
      {u"CONTAINS('pump*' IN *)", {"pump motor", "pump", "Pumpe"}},
      {u"CONTAINS('p?mp' IN *)", {"pump motor", "pump"}},
      {u"CONTAINS('*' IN *)", {"pump motor", "fan motor", "pump", "valve", "Pumpe"}},
      // Only the named columns count.
      {u"CONTAINS('blue' IN Note)", {"pump motor", "valve"}},
      {u"CONTAINS('blue' IN Name)", {}},
      {u"CONTAINS('valve' IN Name, Note)", {"valve"}},
      {u"CONTAINS('-blue' IN Name)", {"pump motor", "fan motor", "pump", "valve", "Pumpe"}},
      {u"NOT CONTAINS('pump' IN *)", {"fan motor", "valve", "Pumpe"}},
      {u"NOT CONTAINS('*' IN *)", {}},
  });
}

TEST_F(SqlContains, CombinedWithOtherPredicatesAndQueries) {
  Check({
      {u"CONTAINS('motor' IN *) AND Power > 10", {"fan motor"}},
      {u"CONTAINS('pump' IN *) OR Power = 40", {"pump motor", "pump", "valve"}},
      {u"NOT CONTAINS('pump' IN *) AND NOT CONTAINS('valve' IN *)", {"fan motor", "Pumpe"}},
      {u"(Power < 25 AND CONTAINS('blue' IN Note)) OR CONTAINS('export' IN *)",
       {"pump motor", "Pumpe"}},
      {u"Id IN (SELECT Id FROM Motors WHERE CONTAINS('motor' IN *))", {"pump motor", "fan motor"}},
  });
  EXPECT_EQ(Query(u"SELECT M.Name FROM Motors M WHERE CONTAINS('blue' IN M.Note) ORDER BY 1"),
            (Rows{"pump motor", "valve"}));
  EXPECT_EQ(Query(u"SELECT COUNT(*), SUM(Power) FROM Motors WHERE CONTAINS('pump*' IN *)"),
            (Rows{"3|90"}));
  EXPECT_EQ(Query(u"SELECT DISTINCT Note FROM Motors WHERE CONTAINS('blue' IN *) ORDER BY Note"),
            (Rows{"blue", "blue housing"}));
  // A join: the search belongs to the motors, the other table is read
  // whole.
  EXPECT_EQ(Query(u"SELECT M.Name, P.Name FROM Motors M, Plain P "
                  u"WHERE CONTAINS('valve+fan' IN M.*) ORDER BY 1"),
            (Rows{"fan motor|pump motor", "valve|pump motor"}));
}

TEST_F(SqlContains, FollowsInsertsUpdatesAndDeletes) {
  ASSERT_EQ(Exec(u"INSERT INTO Motors (Name, Note, Power) VALUES ('pump station', 'grey', 60)"), 1)
      << LastError();
  EXPECT_EQ(Names(u"CONTAINS('pump' IN *)"), Sorted(Rows{"pump motor", "pump", "pump station"}));

  // The name loses "motor" and gains "spare".
  ASSERT_EQ(Exec(u"UPDATE Motors SET Name = 'spare fan' WHERE Name = 'fan motor'"), 1)
      << LastError();
  EXPECT_EQ(Names(u"CONTAINS('motor' IN *)"), Sorted(Rows{"pump motor"}));
  EXPECT_EQ(Names(u"CONTAINS('spare' IN Name)"), Sorted(Rows{"spare fan"}));
  EXPECT_EQ(Names(u"CONTAINS('spare' IN *)"), Sorted(Rows{"spare fan", "pump"}));

  // An UPDATE chooses its rows by the search.
  ASSERT_EQ(Exec(u"UPDATE Motors SET Power = 0 WHERE CONTAINS('pump' IN *)"), 3) << LastError();
  EXPECT_EQ(Names(u"Power = 0"), Sorted(Rows{"pump motor", "pump", "pump station"}));
  ASSERT_EQ(Exec(u"UPDATE Motors SET Power = 1 WHERE NOT CONTAINS('pump*' IN *)"), 2)
      << LastError();
  EXPECT_EQ(Names(u"Power = 1"), Sorted(Rows{"spare fan", "valve"}));

  // A DELETE too; the last record moves into the hole and is found there.
  ASSERT_EQ(Exec(u"DELETE FROM Motors WHERE CONTAINS('valve' IN *)"), 1) << LastError();
  EXPECT_EQ(Names(u"CONTAINS('pump*' IN *)"),
            Sorted(Rows{"pump motor", "pump", "Pumpe", "pump station"}));
  EXPECT_EQ(Names(u"CONTAINS('valve+grey' IN *)"), Sorted(Rows{"pump station"}));
  ASSERT_EQ(Exec(u"DELETE FROM Motors WHERE NOT CONTAINS('pump' IN Name)"), 2) << LastError();
  EXPECT_EQ(Names(u"Id > 0"), Sorted(Rows{"pump motor", "pump", "pump station"}));
  EXPECT_EQ(Names(u"CONTAINS('*' IN *)"), Sorted(Rows{"pump motor", "pump", "pump station"}));
}

TEST_F(SqlContains, APreparedStatementSearchesAgainOnEveryExecute) {
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"SELECT Name FROM Motors WHERE CONTAINS(:Words IN *) ORDER BY Name"),
            0);
  ASSERT_EQ(statement.AddParameter(u"Words", kTdbColString, 40), 0);
  ASSERT_EQ(statement.Prepare(), 0) << LastError();
  const auto run = [&](std::u16string_view Words) {
    EXPECT_EQ(statement.SetParamValue(u"Words", Words, static_cast<int32_t>(Words.size())), 0);
    EXPECT_EQ(statement.Execute(), 0) << LastError();
    return Result(statement);
  };
  EXPECT_EQ(run(u"pump"), (Rows{"pump", "pump motor"}));
  EXPECT_EQ(run(u"valve/red"), (Rows{"fan motor", "valve"}));
  // Rows written after the preparation, beyond the record count the hit
  // set was first made for, are found.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Exec(u"INSERT INTO Motors (Name, Note, Power) VALUES ('valve', 'new', 70)"), 1)
        << LastError();
  EXPECT_EQ(run(u"valve new"), (Rows{"valve", "valve", "valve"}));
  EXPECT_EQ(run(u"pump"), (Rows{"pump", "pump motor"}));
  ASSERT_EQ(statement.SetParamValue(u"Words", u"", -1), 0);
  EXPECT_EQ(statement.Execute(), 0) << LastError();
  EXPECT_EQ(Result(statement), Rows{});
}

TEST_F(SqlContains, WithoutASuitableIndexTheStatementFails) {
  // No full-text index on the table, or none over the named column: the
  // table's search names the columns. An unknown column or table fails
  // the preparation.
  struct Case {
    const char16_t* Sql;
    int32_t Result;
    int16_t Error;
    const char* Message;
  };
  for (const Case& c : std::vector<Case>{
           {u"SELECT Name FROM Plain WHERE CONTAINS('pump' IN *)", -60, 6, "\"\""},
           {u"SELECT Name FROM Motors WHERE CONTAINS('pump' IN Power)", -60, 6, "\"Power\""},
           {u"UPDATE Motors SET Power = 0 WHERE CONTAINS('pump' IN Power)", -60, 6, "\"Power\""},
           {u"DELETE FROM Plain WHERE CONTAINS('pump' IN Name)", -60, 6, "\"Name\""},
           {u"SELECT Name FROM Motors WHERE CONTAINS('pump' IN Weight)", -64, 50, "Weight"},
           {u"SELECT Name FROM Motors WHERE CONTAINS('pump' IN Plain.*)", -64, 50, "Plain"},
       }) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Sql));
    EXPECT_EQ(Exec(c.Sql), c.Result);
    EXPECT_EQ(LastErrorCode(), c.Error) << LastError();
    EXPECT_NE(LastError().find(c.Message), std::string::npos) << LastError();
  }
  // Nothing was changed or deleted.
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM Motors WHERE Power = 0"), (Rows{"0"}));
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM Plain"), (Rows{"1"}));
}

}  // namespace
}  // namespace tdb::statement_test
