// The grouping windows driven as a user would: their queries and texts, and
// each member's rows and totals against SQLite's grouping of the same rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <set>

#include "platform/dataset/SysUtils.h"
#include "tests/app/statistics/StatisticsFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using tvl::app::statistics::GroupFilter;
using tvl::app::statistics::GroupSql;
using tvl::app::statistics::GroupWindows;
using tvl::app::statistics::TGroupDesc;
using tvl::app::statistics::TKeyKind;
using tvl::ui::TDBGrid;
using tvl::ui::TForm;

// Checks the descriptors of the grouping windows at three levels: the query and filter built from
// them, the texts and columns on screen, and the rows and totals after a real query. For the last,
// the same generated rows go into the application's tables and into an in-memory SQLite table, and
// the two groupings must agree. The totals are then followed into the pie opened by a double
// click. A final test shows one window twice to see that the groups are read anew and that an
// empty result opens no pie. Member looks up a descriptor by class name and throws when there is
// none.
const TGroupDesc& Member(std::u16string_view ClassName) {
  for (const TGroupDesc& desc : GroupWindows())
    if (desc.ClassName == ClassName) return desc;
  throw std::out_of_range("no member");
}

// Runs as a plain TEST under its own suite name, since it needs no tables and GoogleTest does not
// allow TEST and TEST_F in one suite.
TEST(ValueDistributionTexts, QueriesAndFiltersFollowTheKeyKind) {
  // Text keys get the extra condition against the empty string, while flag and number keys are
  // filtered by count alone. COUNT of a column skips nulls, so the group of rows without a key has
  // a count of 0 and drops out in both forms.
  struct Case {
    std::u16string_view Window, Sql, Filter;
  } const cases[] = {
      {u"TForm207", u"SELECT GYART, COUNT(GYART) as CGYART\r\nFROM Motor\r\nGROUP BY GYART",
       u"GYART <> '' and CGYART > 0"},
      {u"TForm177",
       u"SELECT SZALL, COUNT(SZALL) as CSZALL, SUM(SUMNETT) as SNETT, SUM(SUMAFA) as SAFA, "
       u"SUM(SUMBR) as SBR\r\nFROM Szamla\r\nGROUP BY SZALL",
       u"SZALL <> '' and CSZALL > 0"},
      {u"TForm197", u"SELECT TERV, COUNT(TERV) as CTERV\r\nFROM Bevizsg\r\nGROUP BY TERV",
       u"CTERV > 0"},
      {u"TForm211", u"SELECT FAZIS, COUNT(FAZIS) as CFAZIS\r\nFROM Motor\r\nGROUP BY FAZIS",
       u"CFAZIS > 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Window));
    EXPECT_EQ(GroupSql(Member(c.Window)), c.Sql);
    EXPECT_EQ(GroupFilter(Member(c.Window)), c.Filter);
  }
  EXPECT_EQ(GroupWindows().size(), 33u);
  // A class name used twice would shrink the set below 33.
  std::set<std::u16string_view> names;
  for (const TGroupDesc& desc : GroupWindows())
    names.insert(desc.ClassName);
  EXPECT_EQ(names.size(), 33u) << "every member is its own window";
}

class ValueDistribution : public StatisticsFixture {};

TEST_F(ValueDistribution, EveryWindowShowsItsTextsColumnsAndHint) {
  for (const TGroupDesc& desc : GroupWindows()) {
    SCOPED_TRACE(tvl::ui::test::Utf8(desc.ClassName));
    TForm& form = Form(desc.ClassName);
    EXPECT_EQ(form.Caption(), desc.Caption);
    EXPECT_EQ(Caption(form, u"Label1"), desc.Label1);
    // The window has been built but not shown, so no groups have been counted yet.
    EXPECT_EQ(Caption(form, u"Label2"), u"0");
    auto& grid = Get<TDBGrid>(form, u"DBGrid1");
    // Windows over the invoice table carry three sums beside the key and the count, hence five
    // columns instead of two.
    const bool invoice = desc.Table == u"Szamla";
    ASSERT_EQ(grid.ColumnCount(), invoice ? 5 : 2);
    EXPECT_EQ(grid.Column(0).Title(), desc.KeyTitle);
    EXPECT_EQ(grid.Column(1).Title(), u"Tárolva");
    if (invoice) {
      EXPECT_EQ(grid.Column(2).Title(), u"Nettó összesen");
      EXPECT_EQ(grid.Column(3).Title(), u"ÁFA összesen");
      EXPECT_EQ(grid.Column(4).Title(), u"Bruttó összesen");
    }
    const std::u16string hint =
        u"Dupla click: " + std::u16string(desc.HintWord) + u" az egészhez viszonyítva";
    // The same sentence stands on both sides of the bar, with " !" added to the second.
    EXPECT_EQ(grid.Hint(), hint + u"|" + hint + u" !");
    EXPECT_EQ(grid.ShowHint(), desc.ClassName != u"TForm180");
  }
}

// Every member's rows, Label2 and totals against SQLite's GROUP BY of the
// same rows: a dozen rows per table with repeated, empty and distinct keys.
TEST_F(ValueDistribution, EveryMemberCountsAndSumsAsSqliteGroups) {
  // Twelve rows run through the six texts twice, the flag pattern four times and the five numbers
  // a little more than twice, so keys repeat in all three kinds.
  constexpr int kRows = 12;
  const std::u16string_view texts[] = {u"A", u"B", u"", u"C", u"A", u"É"};
  const std::u16string_view numbers[] = {u"1", u"3", u"3", u"0", u"7"};
  // One character: the grade field holds no more.
  // The text, flag or number each member's key holds in row i, "" for none.
  auto value = [&](const TGroupDesc& desc, int member, int i) -> std::u16string {
    // Depends only on its arguments, because the filling loop and the SQLite loop both call it and
    // must get the same key. The member index shifts the pattern: text member 0 starts A, B,
    // empty, and member 1 starts B, empty, C. Over twelve rows the texts give A four times, B, C
    // and É twice each, and two empties.
    switch (desc.Kind) {
      case TKeyKind::Text:
        return std::u16string(texts[(i + member) % 6]);
      case TKeyKind::Flag:
        // The remainders 0, 1 and 2 stand for set, cleared and not filled, so a cleared flag stays
        // distinct from a missing one.
        return (i + member) % 3 == 2 ? u"" : (i + member) % 3 ? u"0" : u"1";
      case TKeyKind::Number:
        return std::u16string(numbers[(i + member) % 5]);
    }
    return {};
  };
  struct TableKeys {
    std::u16string_view Table, UniqueField;
  } const tables[] = {{u"Motor", u"NYSZAM"},    {u"Szamla", u"SZLASZ"},  {u"Bevizsg", u"NYSZPVD"},
                      {u"Karbant", u"NYSZPKD"}, {u"T_Gyarto", u"GYART"}, {u"Szall", u"SZALL"}};
  const auto members = GroupWindows();
  for (const TableKeys& t : tables) {
    auto& table = Table(t.Table);
    for (int i = 0; i < kRows; ++i) {
      table.Append();
      // U0 to U11 keep the rows apart while the grouped keys repeat.
      table.FieldByName(t.UniqueField).SetAsString(u"U" + tvl::db::IntToStr(i));
      // One row carries the keys of all members over this table, so each table is filled once for
      // all its windows. The index m runs over the full member list, as in the comparison below,
      // which keeps the shift in value the same on both sides.
      for (size_t m = 0; m < members.size(); ++m) {
        if (members[m].Table != t.Table) continue;
        const std::u16string v = value(members[m], static_cast<int>(m), i);
        // The field stays unfilled, the counterpart of the NULL inserted into SQLite.
        if (v.empty()) continue;
        if (members[m].Kind == TKeyKind::Flag)
          table.FieldByName(members[m].Key).SetAsBoolean(v == u"1");
        else
          table.FieldByName(members[m].Key).SetAsString(v);
      }
      if (t.Table == u"Szamla") {
        // The amounts grow with the row number, so a row that lands in the wrong group changes the
        // sums and not just the count.
        table.FieldByName(u"SUMNETT").SetAsInteger(1000 * (i + 1));
        table.FieldByName(u"SUMAFA").SetAsInteger(270 * (i + 1));
        table.FieldByName(u"SUMBR").SetAsInteger(1270 * (i + 1));
      }
      table.Post();
    }
  }

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  for (size_t m = 0; m < members.size(); ++m) {
    const TGroupDesc& desc = members[m];
    SCOPED_TRACE(tvl::ui::test::Utf8(desc.ClassName));
    const bool text = desc.Kind == TKeyKind::Text;
    const bool invoice = desc.Table == u"Szamla";
    // The table is rebuilt for each member. Its columns have no declared type, so a key keeps the
    // type it is inserted with.
    sqlite3_exec(db, "DROP TABLE IF EXISTS t; CREATE TABLE t(k, s1, s2, s3)", nullptr, nullptr,
                 nullptr);
    // A key the table leaves out shares the unique field's value when it
    // is that field (the manufacturer and supplier names).
    for (int i = 0; i < kRows; ++i) {
      std::u16string v = value(desc, static_cast<int>(m), i);
      if (desc.Key == [&] {
            for (const TableKeys& t : tables)
              if (t.Table == desc.Table) return t.UniqueField;
            return std::u16string_view{};
          }())
        v = u"U" + tvl::db::IntToStr(i);
      // An empty key becomes NULL, which COUNT(k) does not count. Texts go in quoted, and the next
      // line replaces flag and number keys by bare literals so that SQLite groups them as numbers.
      std::string k = v.empty() ? "NULL" : "'" + tvl::ui::test::Utf8(v) + "'";
      if (!text && !v.empty()) k = tvl::ui::test::Utf8(v);
      const std::string sql = "INSERT INTO t VALUES(" + k + "," + std::to_string(1000 * (i + 1)) +
                              "," + std::to_string(270 * (i + 1)) + "," +
                              std::to_string(1270 * (i + 1)) + ")";
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // The HAVING clause repeats the window's own filter: groups with a count above 0 and, for text
    // keys, no empty key.
    const std::string query = std::string("SELECT COUNT(k), SUM(s1), SUM(s2), SUM(s3), k FROM t ") +
                              "GROUP BY k HAVING COUNT(k) > 0" + (text ? " AND k <> ''" : "");
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    std::vector<std::array<int64_t, 4>> expected;
    std::set<std::string> expectedKeys;
    std::array<int64_t, 4> totals{};
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Only invoice windows show sums. For the others the three sum places stay 0, matching the
      // zeros left in the rows read from a two-column grid.
      std::array<int64_t, 4> row{};
      for (int c = 0; c < 4; ++c)
        row[static_cast<size_t>(c)] = invoice || c == 0 ? sqlite3_column_int64(stmt, c) : 0;
      for (size_t c = 0; c < 4; ++c)
        totals[c] += row[c];
      expected.push_back(row);
      // The text pointer cannot be null here, because a NULL key has a count of 0 and was dropped
      // by HAVING.
      expectedKeys.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 4)));
    }
    // An unfinalized statement would make sqlite3_close fail with SQLITE_BUSY.
    sqlite3_finalize(stmt);

    TForm& form = Form(desc.ClassName);
    WhileShown(form, [&] {
      EXPECT_EQ(Caption(form, u"Label2"), tvl::db::IntToStr(static_cast<int64_t>(expected.size())));
      std::vector<std::array<int64_t, 4>> shown;
      std::set<std::string> shownKeys;
      for (const auto& cells : GridRows(form)) {
        // Cell 0 is the key, so the figures start at cell 1 and move one place down: the count to
        // 0, the sums to 1, 2 and 3.
        std::array<int64_t, 4> row{};
        for (size_t c = 1; c < cells.size(); ++c)
          ASSERT_TRUE(tvl::db::TryStrToInt64(cells[c], row[c - 1]));
        shown.push_back(row);
        shownKeys.insert(tvl::ui::test::Utf8(cells[0]));
      }
      // The order of the groups is not part of the comparison. Keys are compared in a set of their
      // own, and for text members only.
      std::sort(shown.begin(), shown.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(shown, expected);
      if (text) {
        EXPECT_EQ(shownKeys, expectedKeys);
      }
      // The totals reach the pie as its wholes.
      OnShown(u"Form178", [&] {
        auto& fields = Pie().Fields();
        // The whole is the sum of the group counts, so rows without a key are not in it. A text
        // pattern with two empties in twelve rows gives 10.
        EXPECT_EQ(fields.v_all_elof, totals[0]);
        if (invoice) {
          EXPECT_EQ(fields.v_all_bar, totals[1]);
          EXPECT_EQ(fields.v_all_ar, totals[2]);
          EXPECT_EQ(fields.v_all_ert, totals[3]);
        }
        EXPECT_EQ(Pie().Label(u"Label11").Caption(), tvl::db::IntToStr(totals[0]));
      });
      // Any row would do, since the wholes do not depend on the value chosen. The at calls throw
      // if the grid has no rows.
      DoubleClickRow(form, GridRows(form).at(0).at(0));
    });
  }
  sqlite3_close(db);
}

TEST_F(ValueDistribution, ReopeningShowsTheChangedGroupsAndAnEmptyResultRefusesThePie) {
  // A motor without a maker forms a group with a count of 0, which the filter removes, so the
  // window is empty although the table is not.
  AddRow(u"Motor", {{u"NYSZAM", u"1"}});
  TForm& form = Form(u"TForm207");
  WhileShown(form, [&] {
    EXPECT_EQ(Caption(form, u"Label2"), u"0");
    EXPECT_TRUE(GridRows(form).empty());
    // The answer is queued before the double click because the message box opens during it. The
    // click goes to the grid as a whole, as there is no row to aim at.
    Script.QueueAnswer(tvl::ui::IDOK);
    tvl::ui::test::DoubleClickGrid(Get<TDBGrid>(form, u"DBGrid1"));
  });
  EXPECT_THAT(BoxTexts(), ElementsAre("Egészhez viszonyítás: Az eljárás nem hajtható végre !!!"));
  // The refusal comes before the pie window is even created.
  EXPECT_FALSE(tvl::app::Forms().Built(u"TForm178"));
  AddRow(u"Motor", {{u"NYSZAM", u"2"}, {u"GYART", u"Ganz"}});
  // The same form object is shown again and must pick up the row added since it closed.
  WhileShown(form, [&] {
    EXPECT_EQ(Caption(form, u"Label2"), u"1");
    EXPECT_EQ(GridRows(form), (std::vector<std::vector<std::u16string>>{{u"Ganz", u"1"}}));
  });
}

}  // namespace
}  // namespace tvl_test
