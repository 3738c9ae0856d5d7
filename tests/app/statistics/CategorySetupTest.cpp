// The category set-up windows driven as a user would: their texts, the
// validation's order, the run's rows against SQLite's count of the same
// ranges, the run key and the removal of the run's rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <set>
#include <variant>

#include "app/statistics/StatisticsParts.h"
#include "platform/os/Random.h"
#include "tests/app/statistics/CategoryFixture.h"

extern char** environ;

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using tvl::app::statistics::CategorySql;
using tvl::app::statistics::CategoryWindows;
using tvl::app::statistics::TCategoryDesc;
using tvl::app::statistics::TRangeKind;
using tvl::ui::TForm;

// Another workstation's run of two rows under Key; true when it ended well.
bool StationRun(const std::string& Dir, int32_t Key) {
  std::vector<std::string> args{TVL_STAT_STATION, Dir, std::to_string(Key), "2"};
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class CategorySetup : public CategoryFixture {
 protected:
  // Ranges every kind of window accepts: rows 2 and 4, whose labels sort
  // in the rows' order.
  static Ranges TwoRanges(const TCategoryDesc& Desc) {
    switch (Desc.Kind) {
      case TRangeKind::Date:
        return {{2, {u"2024.01.01", u"2024.03.31"}}, {4, {u"2024.06.01", u"2024.13.01"}}};
      case TRangeKind::Amount:
      case TRangeKind::Price:
        return {{2, {u"100", u"1000"}}, {4, {u"2000", u"9999"}}};
      case TRangeKind::Decimal:
        if (Desc.Field == u"TELJKW")
          return {{2, {u"    1,  ", u"   10,  "}}, {4, {u"   20,  ", u"  100,  "}}};
        return {{2, {u"  1,  ", u" 10,  "}}, {4, {u" 20,  ", u"100,  "}}};
    }
    return {};
  }

  // The rows a result window shows while Run types Typed into Window.
  Rows RunRows(std::u16string_view Window, const Ranges& Typed) {
    Rows shown;
    RunCategories(Window, Typed, [&](TForm& result) { shown = GridRows(result); });
    return shown;
  }
};

TEST_F(CategorySetup, EveryWindowShowsItsTextsEmptyEditsAndTabOrder) {
  for (const TCategoryDesc& desc : CategoryWindows()) {
    SCOPED_TRACE(tvl::ui::test::Utf8(desc.ClassName));
    TForm& form = Form(desc.ClassName);
    EXPECT_EQ(form.Caption(), desc.Caption);
    EXPECT_EQ(Get<tvl::ui::TButton>(form, u"BitBtn2").Caption(), u"Elkészít");
    EXPECT_EQ(Get<tvl::ui::TButton>(form, u"BitBtn2").Hint(), desc.RunHint);
    EXPECT_EQ(Get<tvl::ui::TButton>(form, u"BitBtn1").Hint(), u"Befejezés !");
    std::vector<std::u16string> order;
    for (tvl::ui::TControl* control : form.TabOrderList())
      if (control->TabStop()) order.push_back(control->Name());
    EXPECT_THAT(order, ElementsAre(u"BitBtn1", u"BitBtn2", u"MaskEdit1", u"MaskEdit2", u"MaskEdit3",
                                   u"MaskEdit4", u"MaskEdit5", u"MaskEdit6", u"MaskEdit7",
                                   u"MaskEdit8", u"MaskEdit9", u"MaskEdit10"));
    const std::u16string untouched = desc.Kind == TRangeKind::Date     ? u"    .  .  "
                                     : desc.Kind == TRangeKind::Amount ? u"         "
                                     : desc.Kind == TRangeKind::Price  ? u"       "
                                     : desc.Field == u"TELJKW"         ? u"     ,  "
                                                                       : u"   ,  ";
    // Each showing empties what the last one left.
    tvl::ui::test::Retype(Get<tvl::ui::TMaskEdit>(form, u"MaskEdit10"), u"1");
    WhileShown(form, [&] {
      for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(Get<tvl::ui::TMaskEdit>(form, EditName(i)).Text(), untouched) << i;
      // Enter moves on as Tab does.
      tvl::ui::test::ClickOn(Get<tvl::ui::TMaskEdit>(form, u"MaskEdit3"));
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      EXPECT_TRUE(tvl::ui::test::HasFocusIn(Get<tvl::ui::TMaskEdit>(form, u"MaskEdit4")));
    });
  }
  EXPECT_EQ(CategoryWindows().size(), 13u);
}

TEST_F(CategorySetup, TheRangeQueryNamesTheMembersFieldCountAndTotals) {
  struct Case {
    std::u16string_view Window, Sql;
  } const cases[] = {
      {u"TForm181",
       u"SELECT SZLAKELET, COUNT(SZLAKELET) as CSZLAKELET, SUM(SUMNETT) as SNETT, SUM(SUMAFA) as "
       u"SAFA, SUM(SUMBR) as SBR\r\nFROM Szamla\r\nWHERE (SZLAKELET >= :Kezd) AND (SZLAKELET <= "
       u":Zar)\r\nGROUP BY SZLAKELET"},
      {u"TForm201",
       u"SELECT VDAT, COUNT(VDAT) as CVDAT\r\nFROM Bevizsg\r\nWHERE (VDAT >= :Kezd) AND (VDAT <= "
       u":Zar)\r\nGROUP BY VDAT"},
      {u"TForm192",
       u"SELECT SUMBR, COUNT(SUMBR) as CSBR, SUM(SUMNETT) as SNETT, SUM(SUMAFA) as SAFA, "
       u"SUM(SUMBR) as SBR\r\nFROM Szamla\r\nWHERE (SUMBR >= :Kezd) AND (SUMBR <= :Zar)\r\nGROUP "
       u"BY SUMBR"},
      {u"TForm254",
       u"SELECT NEVLARAM, COUNT(NEVLARAM) as CNEVLARAM\r\nFROM Motor\r\nWHERE (NEVLARAM >= :Kezd) "
       u"AND (NEVLARAM <= :Zar)\r\nGROUP BY NEVLARAM"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CategorySql(Setup(c.Window)), c.Sql) << tvl::ui::test::Utf8(c.Window);
}

// Every member's rows (rows 2 and 4 of the window, in that order) against
// SQLite's count and totals of the same ranges over the same rows.
TEST_F(CategorySetup, EveryMemberCountsAndTotalsItsRangesAsSqlite) {
  constexpr int kRows = 8;
  const std::u16string_view dates[] = {u"2024.01.01", u"2024.02.15", u"2024.03.31", u"2024.04.01",
                                       u"2024.06.01", u"2024.13.01", u"",           u"2024.1"};
  const std::optional<double> amounts[] = {100, 1000, 999, 2000, 9999, 10000, std::nullopt, 0};
  const std::optional<double> prices[] = {100, 1000, 999.5, 2000, 9999, 10000, std::nullopt, 0};
  const std::optional<double> decimals[] = {1, 10, 0.5, 20, 100, 100.01, std::nullopt, 12.5};
  using Value = std::variant<std::monostate, std::u16string, double>;
  // Field f of row i; each field its own shift, so that they differ.
  auto value = [&](std::u16string_view Field, int i) -> Value {
    const int shift = static_cast<int>(Field.size());
    const int at = (i + shift) % kRows;
    std::optional<double> number;
    if (Field == u"SUMNETT" || Field == u"SUMAFA" || Field == u"SUMBR")
      number = amounts[at];
    else if (Field == u"AR")
      number = prices[at];
    else if (Field == u"TELJKW" || Field == u"NEVLARAM")
      number = decimals[at];
    else if (dates[at].empty())
      return {};
    else
      return std::u16string(dates[at]);
    if (!number) return {};
    return *number;
  };
  struct TableKeys {
    std::u16string_view Table, UniqueField;
    std::vector<std::u16string_view> Fields;
  } const tables[] = {
      {u"Szamla", u"SZLASZ", {u"SZLAKELET", u"TKELET", u"FIZHI", u"SUMNETT", u"SUMAFA", u"SUMBR"}},
      {u"Bevizsg", u"NYSZPVD", {u"VDAT"}},
      {u"Karbant", u"NYSZPKD", {u"KDAT"}},
      {u"Motor", u"NYSZAM", {u"UTBEV", u"UTKARB", u"AR", u"TELJKW", u"NEVLARAM"}}};
  for (const TableKeys& t : tables) {
    auto& table = Table(t.Table);
    for (int i = 0; i < kRows; ++i) {
      table.Append();
      table.FieldByName(t.UniqueField).SetAsString(u"U" + tvl::db::IntToStr(i));
      for (std::u16string_view field : t.Fields) {
        const Value v = value(field, i);
        if (const auto* text = std::get_if<std::u16string>(&v))
          table.FieldByName(field).SetAsString(*text);
        else if (const auto* number = std::get_if<double>(&v))
          table.FieldByName(field).SetAsFloat(*number);
      }
      table.Post();
    }
  }

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  auto bind = [](sqlite3_stmt* Stmt, int Index, const Value& V) {
    if (const auto* text = std::get_if<std::u16string>(&V)) {
      const std::string utf8 = tvl::ui::test::Utf8(*text);
      sqlite3_bind_text(Stmt, Index, utf8.c_str(), -1, SQLITE_TRANSIENT);
    } else if (const auto* number = std::get_if<double>(&V)) {
      sqlite3_bind_double(Stmt, Index, *number);
    } else {
      sqlite3_bind_null(Stmt, Index);
    }
  };
  for (const TCategoryDesc& desc : CategoryWindows()) {
    SCOPED_TRACE(tvl::ui::test::Utf8(desc.ClassName));
    const bool amounts = desc.Table == u"Szamla";
    sqlite3_exec(db, "DROP TABLE IF EXISTS t; CREATE TABLE t(f, net, vat, gross)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &insert, nullptr),
              SQLITE_OK);
    for (int i = 0; i < kRows; ++i) {
      bind(insert, 1, value(desc.Field, i));
      bind(insert, 2, amounts ? value(u"SUMNETT", i) : Value{});
      bind(insert, 3, amounts ? value(u"SUMAFA", i) : Value{});
      bind(insert, 4, amounts ? value(u"SUMBR", i) : Value{});
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);

    const Ranges ranges = TwoRanges(desc);
    Rows expected;
    int64_t count = 0;
    for (const auto& [row, ends] : ranges) {
      const std::u16string lower(tvl::app::Trim(ends.first));
      const std::u16string upper(tvl::app::Trim(ends.second));
      auto number = [](std::u16string text) {
        for (char16_t& c : text)
          if (c == u',') c = u'.';
        return std::stod(tvl::ui::test::Utf8(text));
      };
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db,
                                   "SELECT COUNT(f), CAST(TOTAL(net) AS INTEGER), CAST(TOTAL(vat) "
                                   "AS INTEGER), CAST(TOTAL(gross) AS INTEGER) FROM t WHERE f >= "
                                   "?1 AND f <= ?2",
                                   -1, &stmt, nullptr),
                SQLITE_OK);
      bind(stmt, 1, desc.Kind == TRangeKind::Date ? Value(lower) : Value(number(lower)));
      bind(stmt, 2, desc.Kind == TRangeKind::Date ? Value(upper) : Value(number(upper)));
      ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
      std::vector<std::u16string> cells{lower + u" - " + upper,
                                        tvl::db::IntToStr(sqlite3_column_int64(stmt, 0))};
      count += sqlite3_column_int64(stmt, 0);
      if (amounts)
        for (int c = 1; c < 4; ++c)
          cells.push_back(tvl::db::IntToStr(sqlite3_column_int64(stmt, c)));
      sqlite3_finalize(stmt);
      expected.push_back(std::move(cells));
    }
    std::u16string total;
    const Rows shown = [&] {
      Rows rows;
      RunCategories(desc.ClassName, ranges, [&](TForm& result) {
        rows = GridRows(result);
        total = Caption(result, u"Label2");
      });
      return rows;
    }();
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(total, tvl::db::IntToStr(count));
    EXPECT_GT(count, 0) << "the ranges hold rows";
    EXPECT_TRUE(AllStatRows().empty()) << "the run's rows go when the result closes";
  }
  sqlite3_close(db);
}

TEST_F(CategorySetup, EndsAreUsedAsTypedAndEmptyRangesStillGetTheirRow) {
  AddInvoice(1, u"2024.02.15", 100, 27, 127);
  AddInvoice(2, u"2024.02.15", 50, 0, 50);
  AddInvoice(3, u"2024.03.01", 999, 0, 999);
  AddRow(u"Motor", {{u"NYSZAM", u"M1"}, {u"TELJKW", u"12,5"}});
  AddRow(u"Motor", {{u"NYSZAM", u"M2"}, {u"TELJKW", u"100"}});
  AddRow(u"Motor", {{u"NYSZAM", u"M3"}, {u"TELJKW", u"12,49"}});
  // Equal ends count that one date; a range of no record shows 0s.
  EXPECT_EQ(RunRows(u"TForm181",
                    {{1, {u"2024.02.15", u"2024.02.15"}}, {3, {u"2030.01.01", u"2030.12.31"}}}),
            (Rows{{u"2024.02.15 - 2024.02.15", u"2", u"150", u"27", u"177"},
                  {u"2030.01.01 - 2030.12.31", u"0", u"0", u"0", u"0"}}));
  // Only the year typed: compared and shown as typed, a blank sorting
  // before every digit and a shorter text before the longer it begins.
  EXPECT_EQ(RunRows(u"TForm181", {{1, {u"2024.  .  ", u"2024.03"}}}),
            (Rows{{u"2024.  . - 2024.03.", u"2", u"150", u"27", u"177"}}));
  // Leading zeros count as the number and stay in the label.
  EXPECT_EQ(RunRows(u"TForm188", {{1, {u"000100", u"999"}}}),
            (Rows{{u"000100 - 999", u"2", u"1099", u"27", u"1126"}}));
  // The power's comma: "12,50" is 12.5, "100," is 100.
  EXPECT_EQ(RunRows(u"TForm252", {{5, {u"   12,50", u"  100,  "}}}),
            (Rows{{u"12,50 - 100,", u"2"}}));
  EXPECT_TRUE(Failures.empty());
}

TEST_F(CategorySetup, TheFirstFaultIsReportedAndNothingRuns) {
  AddInvoice(1, u"2024.02.15", 100, 27, 127);
  AddRow(u"Motor", {{u"NYSZAM", u"M1"}, {u"AR", u"5"}, {u"TELJKW", u"5"}});
  struct Case {
    std::u16string_view Window;
    Ranges Typed;
    std::string Box;
  } const cases[] = {
      {u"TForm181", {}, "Hiba: Nincs megadva dátum kategória !!!"},
      {u"TForm252", {}, "Hiba: Nincs megadva teljesítmény kategória !!!"},
      {u"TForm254", {}, "Hiba: Nincs megadva áramfelvétel kategória !!!"},
      {u"TForm188", {}, "Hiba: Nincs megadva összeg kategória !!!"},
      {u"TForm181",
       {{1, {u"2024.01.01", u"2024.12.31"}}, {3, {u"", u"2024.05.05"}}},
       "Hiba: A dátum kategória alsó és felső értékét is meg kell adni !!!"},
      {u"TForm201",
       {{1, {u"2024.12.31", u"2024.01.01"}}},
       "Hiba: A dátum kategória alsó értéke nem lehet nagyobb mint a felső érték !!!"},
      // A blank sorts before every digit.
      {u"TForm205",
       {{2, {u"2024.01.01", u"2024.  .  "}}},
       "Hiba: A dátum kategória alsó értéke nem lehet nagyobb mint a felső érték !!!"},
      {u"TForm188",
       {{1, {u"5000", u"100"}}},
       "Hiba: Az összeg kategória alsó értéke nem lehet nagyobb mint a felso érték !!!"},
      {u"TForm190",
       {{1, {u"100", u""}}},
       "Hiba: Az összeg kategória alsó és felso értékét is meg kell adni !!!"},
      {u"TForm250",
       {{1, {u"100", u"50"}}},
       "Hiba: Az árkategória alsó értéke nem lehet nagyobb mint a felső érték !!!"},
      // A sign is no number: the character check reports it, after the
      // rows' own checks.
      {u"TForm250",
       {{1, {u"+5", u"50"}}},
       "Hiba történt: Hibás árkategória adat (csak numerikus karakterek lehetnek) !!!"},
      {u"TForm250",
       {{1, {u"-5", u"50"}}, {2, {u"9", u""}}},
       "Hiba: Az árkategória alsó és felső értékét is meg kell adni !!!"},
      {u"TForm252",
       {{1, {u"12   ,5 ", u"   20,  "}}},
       "Hiba történt: Hibás teljesítmény kategória adat (csak numerikus karakterek lehetnek) !!!"},
      {u"TForm254",
       {{1, {u" 20,  ", u"  3,  "}}},
       "Hiba: Az áramfelvétel kategória alsó értéke nem lehet nagyobb mint a felső érték !!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Box);
    const size_t before = Script.Boxes().size();
    Script.QueueAnswer(tvl::ui::IDOK);
    RunCategories(c.Window, c.Typed);
    ASSERT_EQ(Script.Boxes().size(), before + 1);
    EXPECT_EQ(BoxTexts().back(), c.Box);
    EXPECT_TRUE(AllStatRows().empty());
    EXPECT_FALSE(tvl::app::Forms().Built(Setup(c.Window).ResultWindow));
  }
  // An invoice end with a blank between its digits is no number: the
  // conversion fails before anything is written.
  RunCategories(u"TForm188", {{1, {u"1 0", u"50"}}});
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_NE(Failures.front().find("'1 0' is not a valid integer value"), std::string::npos);
  Failures.clear();
  EXPECT_TRUE(AllStatRows().empty());
}

TEST_F(CategorySetup, ARunTakesOutOnlyItsOwnRowsUnderAKeyNoRowHolds) {
  AddInvoice(1, u"2024.02.15", 100, 27, 127);
  // Another workstation's run holds the key the source draws first, while
  // the filter an earlier run left would hide its rows.
  tvl::os::SeededRandom probe(7);
  const auto taken = static_cast<int32_t>(probe.Random(tvl::app::kWorkTagLimit));
  const auto second = static_cast<int32_t>(probe.Random(tvl::app::kWorkTagLimit));
  tvl::os::SeededRandom source(7);
  tvl::os::ScopedRandomSource scoped(source);
  ASSERT_TRUE(StationRun(DataDir(), taken));
  auto& stat = Table(u"Stat_tmp");
  stat.SetFilterText(u"SZUR = '1'");
  stat.SetFiltered(true);

  std::vector<std::u16string> keys;
  for (int run = 0; run < 2; ++run)
    RunCategories(u"TForm181", {{1, {u"2024.01.01", u"2024.12.31"}}}, [&](TForm& result) {
      EXPECT_EQ(GridRows(result),
                (Rows{{u"2024.01.01 - 2024.12.31", u"1", u"100", u"27", u"127"}}));
      keys.push_back(stat.FieldByName(u"SZUR").AsString());
    });
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], tvl::db::IntToStr(second)) << "the taken key is drawn again";
  EXPECT_NE(keys[1], keys[0]);
  // The filter stays on the last run's key.
  EXPECT_EQ(stat.Filter(), u"SZUR = '" + keys[1] + u"'");
  EXPECT_TRUE(stat.Filtered());
  const std::u16string station = tvl::db::IntToStr(taken);
  EXPECT_EQ(AllStatRows(), (Rows{{u"station 1", u"1", u"", u"", u"", station},
                                 {u"station 2", u"2", u"", u"", u"", station}}));
}

TEST_F(CategorySetup, ATotalStatTmpCannotHoldStopsTheRunAndTakesItsRowsOut) {
  AddInvoice(1, u"2024.01.10", 5, 1, 6);
  for (int i = 0; i < 3; ++i)
    AddInvoice(2 + i, u"2024.05.05", 999'999'999, 1, 999'999'999);
  RunCategories(u"TForm181",
                {{1, {u"2024.01.01", u"2024.01.31"}}, {2, {u"2024.05.01", u"2024.05.31"}}});
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_NE(Failures.front().find("2024.05.01 - 2024.05.31"), std::string::npos)
      << Failures.front();
  Failures.clear();
  EXPECT_TRUE(AllStatRows().empty()) << "the first category's row goes too";
  EXPECT_FALSE(tvl::app::Forms().Built(u"TForm182"));
}

}  // namespace
}  // namespace tvl_test
