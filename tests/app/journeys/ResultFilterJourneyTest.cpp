// The inspection results narrowed by the clerk's filter: from the grid of
// the results the filter dialog is opened, its rows picked and typed,
// "Bekapcsolva" or "Kikapcsolva" chosen and "Beállít" pressed. Every row
// the grid shows then passes the condition computed over the rows stored
// (read through the engine), none that passes is missing, and the count
// beside the grid agrees. The search window finds among the rows the
// filter lets through. Every window goes quiet.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::IDOK;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

// A stored inspection as the engine gives it back.
struct Stored6 {
  // All members are text, just as the engine row is split, in the order of the column list that
  // All asks for. Pass functions therefore compare Grade and Date as strings, which works because
  // grades are one digit and dates are yyyy.mm.dd; Items goes through std::stoi, and Needed is
  // compared with "True".
  std::string Number, Date, Grade, Result, Items, Needed;
};

// Passing computes the expected numbers from the stored rows, Shown collects the numbers the clerk
// can reach in the grid. Both sort by the same byte order, so the two lists compare directly,
// whatever index the grid follows.
class ResultFilterJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    struct Row {
      const char16_t *Number, *Date, *Grade, *Result;
      int Items;
      bool Needed;
    };
    // The values are picked so that conditions tell rows apart: one empty result, a grade of its
    // own for each row, an accented number, and item counts of 10 and 3, which order differently
    // as text and as numbers.
    const Row rows[] = {
        {u"A-1", u"2024.01.10", u"2", u"Megfelelt", 2, false},
        {u"A-2", u"2024.03.05", u"5", u"Hibás", 10, true},
        {u"B-1", u"2024.06.01", u"7", u"Megfelelt", 0, false},
        {u"B-2", u"2024.07.15", u"3", u"", 1, true},
        {u"C-1", u"2023.12.31", u"9", u"Megfelelt", 3, true},
        {u"Árvíz-1", u"2024.05.20", u"0", u"Hibás", 2, false},
    };
    auto& header = T(u"Bevizsg");
    for (const Row& row : rows) {
      header.Append();
      header.FieldByName(u"NYSZAM").SetAsString(row.Number);
      header.FieldByName(u"VDAT").SetAsString(row.Date);
      // This field holds number and date run together, "A-12024.01.10" for the first row.
      header.FieldByName(u"NYSZPVD").SetAsString(std::u16string(row.Number) + row.Date);
      header.FieldByName(u"OSZT").SetAsString(row.Grade);
      header.FieldByName(u"EREDM").SetAsString(row.Result);
      header.FieldByName(u"TTSZ").SetAsInteger(row.Items);
      header.FieldByName(u"KARBSZ").SetAsBoolean(row.Needed);
      header.Post();
    }
  }

  // Reads the table anew at each call through EngineRows, not through the table component whose
  // filter is under test.
  std::vector<Stored6> All() {
    std::vector<Stored6> rows;
    for (const std::string& line :
         EngineRows(u"Bevizsg", u"NYSZAM, VDAT, OSZT, EREDM, TTSZ, KARBSZ")) {
      std::vector<std::string> f;
      size_t from = 0;
      // Cuts the line at each bar; an empty field stays as an empty string, so B-2 with no result
      // gives "B-2", "2024.07.15", "3", "", "1", "True" and the later fields keep their places.
      for (size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
        f.push_back(line.substr(from, bar - from));
      // The last field has no bar after it, so the loop leaves it over.
      f.push_back(line.substr(from));
      rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return rows;
  }

  // The numbers of the stored rows that pass, sorted.
  std::vector<std::string> Passing(const std::function<bool(const Stored6&)>& Pass) {
    std::vector<std::string> numbers;
    for (const Stored6& row : All())
      if (Pass(row)) numbers.push_back(row.Number);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  // The numbers the grid shows, sorted: from its first row down with the
  // arrow key (it shows only as many rows as it has room for) past the
  // last.
  static std::vector<std::string> Shown(const tvl::ui::TDBGrid& Grid,
                                        const tvl::ui::TDBNavigator& Navigator) {
    std::vector<std::string> numbers;
    QAbstractItemModel* model = Grid.View()->model();
    // With no rows there is no cell to click and nothing to walk.
    if (model->rowCount() == 0) return numbers;
    tvl::ui::test::Press(Navigator, tvl::ui::TNavigateBtn::nbFirst);
    tvl::ui::test::ClickCell(Grid, 0);
    // Reads the row that is current in the view, not in the dataset, so a grid that fails to
    // follow the cursor shows up as wrong numbers.
    auto current = [&] {
      return model->index(Grid.View()->currentIndex().row(), ColumnOf(Grid, u"NYSZAM"))
          .data()
          .toString()
          .toStdString();
    };
    tvl::db::TDataSet& set = *Grid.DataSource()->DataSet();
    // The bound only ends the walk if Eof never comes; it has to stay above the number of rows
    // seeded.
    for (int step = 0; step < 100; ++step) {
      numbers.push_back(current());
      Key(Qt::Key_Down);
      // Eof is tested after the key, since it turns true when Down tries to pass the last row.
      // With three rows the walk notes three numbers, and the third Down ends it with none lost.
      if (set.Eof()) break;
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }
};

TEST_F(ResultFilterJourney, TheGridShowsExactlyTheStoredRowsTheFilterPasses) {
  // One row of the filter dialog. An empty Value or Connector means that its control is left
  // untouched.
  struct Line {
    std::u16string_view Field, Operator, Value, Connector;
  };
  // Condition is the filter text expected on the table, Boxes the messages expected on setting it,
  // and Pass the same condition written out in C++ as an independent check.
  struct Case {
    const char* What;
    std::vector<Line> Lines;
    bool On;
    std::u16string_view Condition;
    std::vector<std::string> Boxes;
    std::function<bool(const Stored6&)> Pass;
  };
  // The first case passes A-2, B-1 and C-1: A-1 and Árvíz-1 fail on the grade, B-2 on its date.
  // The item count case must give A-2 and C-1; compared as text, "10" would fall below "3" and A-2
  // would be missing. The refused and the switched off conditions let all six rows through.
  const Case cases[] = {
      {"a grade and a date",
       {{u"Osztályzat", u">=", u"3", u"And"}, {u"Vizsgálat dátuma", u"<", u"2024.07.01", u""}},
       true,
       u"OSZT >= '3' And VDAT < '2024.07.01'",
       {},
       [](const Stored6& r) { return r.Grade >= "3" && r.Date < "2024.07.01"; }},
      {"an empty result",
       {{u"Eredmény", u"=", u"", u""}},
       true,
       u"EREDM = ''",
       {},
       [](const Stored6& r) { return r.Result.empty(); }},
      {"a number of items, as a number",
       {{u"Tételek száma", u">=", u"3", u""}},
       true,
       u"TTSZ >= '3'",
       {},
       [](const Stored6& r) { return std::stoi(r.Items) >= 3; }},
      {"maintenance needed",
       {{u"Karbantartás szükséges", u"=", u"True", u""}},
       true,
       u"KARBSZ = 'True'",
       {},
       [](const Stored6& r) { return r.Needed == "True"; }},
      {"a number with accents or a grade",
       {{u"Nyilvántartási szám", u"=", u"Árvíz-1", u"Or"}, {u"Osztályzat", u"=", u"2", u""}},
       true,
       u"NYSZAM = 'Árvíz-1' Or OSZT = '2'",
       {},
       [](const Stored6& r) { return r.Number == "Árvíz-1" || r.Grade == "2"; }},
      {"a connector the conditions do not know",
       {{u"Osztályzat", u"=", u"2", u"Xor"}, {u"Osztályzat", u"=", u"5", u""}},
       true,
       u"OSZT = '2' Xor OSZT = '5'",
       {"Szűrő beállítása: Hibás a szűrési feltétel !!!"},
       [](const Stored6&) { return true; }},
      {"a condition stored but switched off",
       {{u"Osztályzat", u"=", u"9", u""}},
       false,
       u"OSZT = '9'",
       {},
       [](const Stored6&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::string shot = c.What;
    std::replace(shot.begin(), shot.end(), ' ', '-');
    // Handlers are registered before the click that opens their window, and they run while it is
    // open. The grid's handler thus registers the dialog's, then clicks SpeedButton1, and goes on
    // to check the grid once the dialog is done.
    WhenShown(u"TForm166", [&](TForm& grid) {
      WhenShown(u"TForm114", [&](TForm& dialog) {
        // Pressed before the rows are filled, because the cases share one table and its filter.
        // The second case types no value and expects EREDM = '', so the "3" typed by the first
        // must be gone.
        Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn3"));
        int row = 0;
        for (const Line& line : c.Lines) {
          // Each row has three combo boxes, numbered on from the row before: row 0 uses 1, 2 and
          // 3, row 1 uses 4, 5 and 6. The edits count by one, Edit1 and Edit2.
          auto name = [&](int Base, const char16_t* Kind) {
            return std::u16string(Kind) + tvl::db::IntToStr(Base + 3 * row);
          };
          tvl::ui::test::Choose(Ctl<tvl::ui::TControl>(dialog, name(1, u"ComboBox")), line.Field);
          tvl::ui::test::Choose(Ctl<tvl::ui::TControl>(dialog, name(2, u"ComboBox")),
                                line.Operator);
          if (!line.Value.empty())
            tvl::ui::test::Retype(Ctl<tvl::ui::TEdit>(dialog, u"Edit" + tvl::db::IntToStr(row + 1)),
                                  line.Value);
          if (!line.Connector.empty())
            tvl::ui::test::Choose(Ctl<tvl::ui::TControl>(dialog, name(3, u"ComboBox")),
                                  line.Connector);
          ++row;
        }
        Click(Ctl<tvl::ui::TControl>(dialog, c.On ? u"RadioButton1" : u"RadioButton2"));
        // Counted before the click, so that only the boxes this click brings up are compared.
        size_t seen = Script.Boxes().size();
        // Answers must be waiting before the click, as the box comes up during it.
        for (size_t i = 0; i < c.Boxes.size(); ++i)
          Script.QueueAnswer(IDOK);
        Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn2"));
        EXPECT_EQ(tvl::app::test::BoxesSince(Script, seen), c.Boxes);
        // The text is kept on the table even when the condition is refused or switched off; only
        // its effect on the rows differs.
        EXPECT_EQ(T(u"Bevizsg").Filter(), c.Condition);
        Shot(dialog, "result-filter-" + shot);
        ExpectGoesQuiet();
      });
      Click(Ctl<tvl::ui::TButton>(grid, u"SpeedButton1"));
      auto& headers = Ctl<tvl::ui::TDBGrid>(grid, u"DBGrid2");
      const std::vector<std::string> want = Passing(c.Pass);
      EXPECT_EQ(Shown(headers, Ctl<tvl::ui::TDBNavigator>(grid, u"DBNavigator1")), want);
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(grid, u"Label2").Caption(),
                tvl::db::IntToStr(static_cast<int>(want.size())));
      Shot(grid, "result-filter-grid-" + shot);
      ExpectGoesQuiet();
    });
    ClickCommand({u"Bevizsgálás", u"Eredmények listázása", u"Áttekintés", u"Táblázatos"});
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(ResultFilterJourney, TheSearchFindsAmongTheRowsTheFilterPasses) {
  WhenShown(u"TForm114", [&](TForm& dialog) {
    tvl::ui::test::Choose(Ctl<tvl::ui::TControl>(dialog, u"ComboBox1"), u"Osztályzat");
    tvl::ui::test::Choose(Ctl<tvl::ui::TControl>(dialog, u"ComboBox2"), u">=");
    tvl::ui::test::Retype(Ctl<tvl::ui::TEdit>(dialog, u"Edit1"), u"5");
    Click(Ctl<tvl::ui::TControl>(dialog, u"RadioButton1"));
    Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn2"));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(dialog, u"Label2").Caption(), u"Bekapcsolva");
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények szűrése"});
  // Pins the rows that the search steps below rely on, so a change to the seeded rows fails here
  // first.
  const std::vector<std::string> passing = Passing([](const Stored6& r) { return r.Grade >= "5"; });
  ASSERT_EQ(passing, (std::vector<std::string>{"A-2", "B-1", "C-1"}));
  WhenShown(u"TForm169", [&](TForm& form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    EXPECT_EQ(grid.View()->model()->rowCount(), 3);
    // Each text typed moves to the first number not below it among the
    // rows passing; past the last number, to the last row.
    struct Step {
      const char* Typed;
      std::u16string_view Found;
    };
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
    // TypeText adds to what is there, so the edit holds "A", "A-", then "A-2". A-1 would be the
    // first match for "A", but its grade 2 keeps it out.
    for (const Step& step : {Step{"A", u"A-2"}, Step{"-", u"A-2"}, Step{"2", u"A-2"}}) {
      tvl::ui::test::TypeText(QString::fromLatin1(step.Typed));
      EXPECT_EQ(T(u"Bevizsg").FieldByName(u"NYSZAM").AsString(), step.Found) << step.Typed;
    }
    // Retype replaces the whole text. "B" finds B-1, "Z" lies past the last number and ends on
    // C-1, and the empty text goes back to the first row, A-2.
    for (const Step& step : {Step{"B", u"B-1"}, Step{"Z", u"C-1"}, Step{"", u"A-2"}}) {
      tvl::ui::test::Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), QString::fromLatin1(step.Typed));
      EXPECT_EQ(T(u"Bevizsg").FieldByName(u"NYSZAM").AsString(), step.Found) << step.Typed;
    }
    // "Megtekint" shows the row found in the record form.
    tvl::ui::test::Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), QStringLiteral("B"));
    WhenShown(u"TForm163", [&](TForm& record) {
      EXPECT_EQ(Ctl<tvl::ui::TDBEdit>(record, u"DBEdit1").Text(), u"B-1");
      // Agrees with the three rows the filter passes, not the six stored.
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(record, u"Label2").Caption(), u"3");
      Shot(record, "result-search-record");
      ExpectGoesQuiet();
    });
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    Shot(form, "result-search");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények keresése"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
