// A grouped query over a range of an index answers the columns the index's
// keys hold from those keys, without reading the records. Every kind of
// key is checked here against the same query over a twin table without
// indexes, which can only read the records: number, date and time levels
// in either direction, a level behind another, NULLs that a bound leaves
// in the range, texts (whose keys compare folded), and a table of an old
// level whose keys clear a nullable column's null indicator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "tests/engine/core/DataFileFixture.h"
#include "tests/engine/query/sql/SqlStatementFixture.h"

namespace tdb::statement_test {
namespace {

class SqlIndexOnly : public SqlStatementFixture {
 protected:
  // Table Name with the rows below, and the indexes when Indexed.
  void MakeTable(const std::u16string& Name, bool Indexed) {
    ASSERT_EQ(Exec(u"CREATE TABLE " + Name +
                   u" (I INTEGER, F DOUBLE, D DATE, T TIME, S SMALLINT, N INTEGER, "
                   u"W VARCHAR(10))"),
              0)
        << LastError();
    const char16_t* rows[] = {
        u"(3, 1.5, DATE '2024-05-01', TIME '12:30', 2, 7, 'alma')",
        u"(1, -0.0, DATE '2023-12-31', TIME '08:00', 1, NULL, 'ALMA')",
        u"(NULL, NULL, NULL, NULL, NULL, 5, NULL)",
        u"(3, 0.0, DATE '2024-05-01', TIME '12:30', 2, 7, 'Alma')",
        u"(-4, -2.25, DATE '1999-01-02', TIME '23:59', -3, -1, 'körte')",
        u"(1, 1.5, DATE '2023-12-31', TIME '08:00', 1, 9, 'korte')",
        u"(0, 0.0, DATE '2000-02-29', TIME '00:00', 0, 0, 'b')",
    };
    for (const char16_t* row : rows)
      ASSERT_EQ(Exec(u"INSERT INTO " + Name + u" VALUES " + row), 1) << LastError();
    if (!Indexed) return;
    for (const char16_t* index : {u"KIN ON K (I, N)", u"KF ON K (F DESC)", u"KD ON K (D)",
                                  u"KT ON K (T DESC)", u"KS ON K (S DESC)", u"KWI ON K (W, I)"})
      ASSERT_EQ(Exec(std::u16string(u"CREATE INDEX ") + index), 0) << LastError();
  }

  void SetUp() override {
    SqlStatementFixture::SetUp();
    if (HasFatalFailure()) return;
    MakeTable(u"K", true);
    if (HasFatalFailure()) return;
    MakeTable(u"P", false);
  }

  // Text's rows read from the records in record order: no index is made
  // for its conditions.
  Rows FromRecords(const std::u16string& Text) {
    Services().SetAutoCreateIndexes(false);
    Rows rows = Query(Text);
    Services().SetAutoCreateIndexes(true);
    return rows;
  }
};

TEST_F(SqlIndexOnly, KeysGiveTheRecordsValues) {
  // Each query is run over K, walked by an index, and over P; "%" stands
  // for the table.
  const char16_t* cases[] = {
      u"SELECT I, COUNT(I) FROM % WHERE I >= -10 AND I <= 10 GROUP BY I",
      // Only an upper bound: the NULL row lies in the range and must drop
      // out by its comparison.
      u"SELECT I, COUNT(*) FROM % WHERE I <= 3 GROUP BY I",
      u"SELECT COUNT(I), SUM(I), MIN(I), MAX(I) FROM % WHERE I > -5",
      u"SELECT F, COUNT(F) FROM % WHERE F >= -3 AND F < 2 GROUP BY F",
      u"SELECT SUM(F), MIN(F), MAX(F) FROM % WHERE F <= 1.5",
      (u"SELECT D, COUNT(D) FROM % WHERE D >= DATE '2000-01-01' AND D <= DATE '2024-12-31' "
       u"GROUP BY D"),
      u"SELECT MIN(D), MAX(D), COUNT(*) FROM % WHERE D <= DATE '2024-01-01'",
      u"SELECT T, COUNT(T) FROM % WHERE T > TIME '00:00' AND T <= TIME '23:59' GROUP BY T",
      // N is the second level of the key walked over I, NULL in one row.
      u"SELECT N, COUNT(*) FROM % WHERE I >= 0 AND I <= 3 GROUP BY N",
      u"SELECT I, N, COUNT(*) FROM % WHERE I >= -4 GROUP BY I, N",
      u"SELECT S, COUNT(*) FROM % WHERE S >= -3 GROUP BY S",
      u"SELECT DISTINCT S FROM % WHERE S >= -3 AND S <= 1",
      u"SELECT W, COUNT(W) FROM % WHERE W >= 'a' AND W <= 'z' GROUP BY W",
      // I stands behind a text level, whose width varies from key to key.
      u"SELECT I, COUNT(*) FROM % WHERE W >= 'a' GROUP BY I",
      // A column no key holds: the records are read for it.
      u"SELECT I, MAX(W), SUM(N) FROM % WHERE I >= 0 GROUP BY I",
  };
  for (const char16_t* text : cases) {
    std::u16string indexed = text, plain = text;
    indexed.replace(indexed.find(u'%'), 1, u"K");
    plain.replace(plain.find(u'%'), 1, u"P");
    SCOPED_TRACE(dwUtf16ToUtf8(indexed));
    const Rows expected = FromRecords(plain);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Query(indexed), expected);
  }
}

// Below level 4 the key of a nullable column holds no null indicator, and
// a text key of variable size keeps only the characters in use: the column
// must come from the record.
TEST_F(SqlIndexOnly, OldLevelsNullsComeFromTheRecord) {
  for (const int16_t level : {3, 4, 5}) {
    SCOPED_TRACE(level);
    const std::string name = "lv" + std::to_string(level);
    for (const bool indexed : {true, false}) {
      plan_test::df::TSchema schema;
      plan_test::df::Add(schema, u"K", plan_test::df::Type(kTdbColInt16, true, level),
                         kTdbColOptNullable);
      // Level 3 has no nullable text.
      const bool text = level >= 4;
      if (text) plan_test::df::AddString(schema, u"T", kTdbColString, 10, u"", true, level);
      TTdbNamedDefs indexes;
      if (indexed) {
        indexes.Add(std::make_unique<TTdbSortDef>(u"ByK", u"K", false, false));
        if (text) indexes.Add(std::make_unique<TTdbSortDef>(u"ByT", u"T", false, false));
      }
      const TTdbNamedDefs none;
      const std::u16string path = Path(name + (indexed ? "i" : "p") + ".dat");
      ASSERT_EQ(Catalog().CreateTable(path, u"", temNone, u"", level, 100, schema.Columns, none,
                                      none, none, indexes),
                0);
      const TTdbRltnIdx idx = FSession->AddTable(path, u"", 15, false);
      ASSERT_GE(idx, 1);
      TTdbAccessor fill(Relation(idx), u"fill");
      for (const int32_t k : {2, plan_test::kNull, 0, 2, plan_test::kNull, -1}) {
        ASSERT_EQ(fill.Append(), 0);
        Relation(idx).SetInt16(fill.RecordPtr(), 1,
                               static_cast<int16_t>(k == plan_test::kNull ? 0 : k),
                               k == plan_test::kNull);
        if (text)
          Relation(idx).SetAnsiString(fill.RecordPtr(), 2, k == 2 ? "Bb" : "a",
                                      k == plan_test::kNull);
        ASSERT_EQ(fill.Post(), 0);
      }
    }
    const std::u16string table = dwUtf8ToUtf16(name);
    std::vector<std::u16string> selects = {u"SELECT K, COUNT(*) FROM % WHERE K <= 5 GROUP BY K"};
    if (level >= 4) selects.emplace_back(u"SELECT T, COUNT(*) FROM % WHERE T <= 'z' GROUP BY T");
    for (const std::u16string& select : selects) {
      std::u16string indexed = select, plain = select;
      indexed.replace(indexed.find(u'%'), 1, table + u"i");
      plain.replace(plain.find(u'%'), 1, table + u"p");
      SCOPED_TRACE(dwUtf16ToUtf8(indexed));
      const Rows expected = FromRecords(plain);
      ASSERT_GE(expected.size(), 2u) << expected.front();
      EXPECT_EQ(Query(indexed), expected);
    }
  }
}

}  // namespace
}  // namespace tdb::statement_test
