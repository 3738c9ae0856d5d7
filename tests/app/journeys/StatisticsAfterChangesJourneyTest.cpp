// The statistics a clerk reads after the data changed: a motor typed into
// the entry window, another scrapped one by one, an inspection recorded;
// then the motor and inspection summaries, the distributions by operation,
// state and grade, and the pie of one state. Every number shown is
// computed here again over the stored rows, read through the engine.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "app/statistics/StatisticsForms.h"
#include "platform/chart/Series.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::IDOK;
using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

// Drives the entry, scrapping and inspection windows with clicks and keys, then compares the
// statistics windows with figures worked out from the stored rows. SetUp stores three motors and
// one inspection; the test adds A-4 to both tables before it reads a figure, so the order of its
// steps matters. A handler is given to WhenShown first and runs when ClickCommand opens its
// window. Rows come back from EngineRows as text with a bar between columns, which Split cuts up
// and Whole and Average turn into the rounded numbers. Summary, Groups and Counted return maps, so
// that a window and its expected figures compare in one step.
std::vector<std::string> Split(const std::string& Row) {
  std::vector<std::string> parts;
  size_t from = 0;
  // An empty column gives an empty part, so the positions stay aligned with the column list of the
  // query: "a||b" becomes "a", "" and "b".
  for (size_t bar = Row.find('|'); bar != std::string::npos; bar = Row.find('|', from)) {
    parts.push_back(Row.substr(from, bar - from));
    from = bar + 1;
  }
  // The text behind the last bar has no bar to end it and is added here. A row ending in a bar
  // thus still gets its empty last part, and a text without bars comes back as one part.
  parts.push_back(Row.substr(from));
  return parts;
}

// A whole number the way the windows take one: the nearest, halves to the
// even neighbour (the default rounding of the floating-point unit).
long Whole(double Value) {
  // The result follows the current rounding mode, which by default takes 1000.5 to 1000 and 3.5 to
  // 4. std::lround would give 1001 for the first and break the price check.
  return std::lrint(Value);
}
std::string Average(long Sum, long Count) {
  // The division is done in floating point so that Whole sees the fraction: 7 over 2 is 3.5 and
  // gives 4, where whole-number division would give 3. Count must not be zero; the callers rely on
  // the stored rows having at least one efficiency, state and grade.
  return std::to_string(Whole(static_cast<double>(Sum) / static_cast<double>(Count)));
}

// The seeded rows hold the awkward cases for the recomputation: a price ending in a half, a motor
// with zero price and efficiency and no state, and missing dates. Changing them changes the worked
// figures in the test, among them the literal 5000.
class StatisticsAfterChangesJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    struct Row {
      const char16_t* Number;
      double Price;
      int Efficiency;
      const char16_t* State;
      bool Running, Stored, Faulty;
      const char16_t *Last, *Planned;
    };
    // A-1 brings the half that must round down to the even 1000. A-3 must stay out of the
    // efficiency and state averages, and its empty state must form no group.
    const Row rows[] = {
        {u"A-1", 1000.5, 80, u"3", true, false, false, u"2024.01.10", u"2025.01.10"},
        {u"A-2", 2500, 90, u"4", false, true, true, u"2023.06.01", u""},
        {u"A-3", 0, 0, u"", true, false, false, u"", u"2024.11.30"}};
    auto& motor = T(u"Motor");
    for (const Row& row : rows) {
      motor.Append();
      motor.FieldByName(u"NYSZAM").SetAsString(row.Number);
      motor.FieldByName(u"AR").SetAsFloat(row.Price);
      motor.FieldByName(u"HATF").SetAsInteger(row.Efficiency);
      motor.FieldByName(u"ALLAP").SetAsString(row.State);
      motor.FieldByName(u"UZEMEL").SetAsBoolean(row.Running);
      motor.FieldByName(u"RAKTBAN").SetAsBoolean(row.Stored);
      motor.FieldByName(u"HIBAS").SetAsBoolean(row.Faulty);
      // The flags start as false, so that the test can recognise the one motor scrapped later by
      // counting the true ones.
      motor.FieldByName(u"SELEJT").SetAsBoolean(false);
      motor.FieldByName(u"UTBEV").SetAsString(row.Last);
      motor.FieldByName(u"TERVKBEV").SetAsString(row.Planned);
      motor.Post();
    }
    auto& inspection = T(u"Bevizsg");
    inspection.Append();
    inspection.FieldByName(u"NYSZAM").SetAsString(u"A-1");
    inspection.FieldByName(u"VDAT").SetAsString(u"2024.01.10");
    // This value is the motor number and the inspection date run together, so it has to change
    // whenever one of the two fields above does.
    inspection.FieldByName(u"NYSZPVD").SetAsString(u"A-12024.01.10");
    inspection.FieldByName(u"OSZT").SetAsString(u"3");
    inspection.FieldByName(u"TERV").SetAsBoolean(true);
    inspection.FieldByName(u"KARBSZ").SetAsBoolean(false);
    inspection.FieldByName(u"TTSZ").SetAsInteger(0);
    inspection.Post();
  }

  // The value labels of a summary window after "Adatgyűjtés".
  static std::map<std::u16string, std::u16string> Summary(
      TForm& Form, std::initializer_list<const char16_t*> Labels) {
    // The click comes first because the labels are compared as they stand after the figures have
    // been gathered.
    Click(Ctl<tvl::ui::TButton>(Form, u"BitBtn2"));
    std::map<std::u16string, std::u16string> shown;
    for (const char16_t* label : Labels)
      shown[label] = Ctl<tvl::ui::TLabel>(Form, label).Caption();
    return shown;
  }

  // The grouping window's rows as value -> count, and its Label2.
  static std::map<std::u16string, std::u16string> Groups(TForm& Form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(Form, u"DBGrid1");
    // Two rows with the same value would fall into one entry here, so the size compared with
    // Label2 is the number of different values, not of grid rows.
    std::map<std::u16string, std::u16string> groups;
    for (int row = 0; row < grid.RowCount(); ++row)
      groups[grid.CellText(row, 0)] = grid.CellText(row, 1);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(Form, u"Label2").Caption(),
              tvl::db::IntToStr(static_cast<int>(groups.size())));
    return groups;
  }

  // Value -> count of Field over the stored rows of Table; empty texts
  // left out when Texts (the windows show no group of the empty text).
  static std::map<std::u16string, std::u16string> Counted(std::u16string_view Table,
                                                          std::u16string_view Field) {
    // The counts are turned into text at the end, because Groups returns the cell texts and the
    // two maps are compared whole. A value missing on either side therefore fails the comparison
    // just as a wrong count does.
    std::map<std::string, int> counts;
    for (const std::string& value : EngineRows(Table, Field))
      if (!value.empty()) ++counts[value];
    std::map<std::u16string, std::u16string> groups;
    for (const auto& [value, count] : counts)
      groups[QString::fromStdString(value).toStdU16String()] = tvl::db::IntToStr(count);
    return groups;
  }
};

// The three changes are each checked in the stored rows with an ASSERT before the statistics
// begin, since a figure computed without them would prove nothing about the changes.
TEST_F(StatisticsAfterChangesJourney, EveryNumberShownMatchesTheStoredRowsAfterTheChanges) {
  // A motor typed into the entry window: number, price, efficiency, state,
  // in operation.
  WhenShown(u"TForm13", [&](TForm& form) {
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
    TypeText(QStringLiteral("A-4"));
    tvl::ui::test::Retype(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"), QStringLiteral("1500"));
    tvl::ui::test::Retype(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit12"), QStringLiteral("85"));
    tvl::ui::test::Retype(Ctl<tvl::ui::TControl>(form, u"ComboBox2"), QStringLiteral("2"));
    tvl::ui::test::Tick(Ctl<tvl::ui::TControl>(form, u"CheckBox1"));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_TRUE(Script.Boxes().empty())
        << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Felvétel"});
  // A-4 is the last row both by number and by order of entry. The comparison covers the five
  // columns filled in above, so a value that went into the wrong field shows up here.
  ASSERT_EQ(EngineRows(u"Motor", u"NYSZAM, AR, HATF, ALLAP, UZEMEL", u"NYSZAM").back(),
            "A-4|1500|85|2|True");

  // The first motor shown is scrapped by hand.
  WhenShown(u"TForm138", [&](TForm& form) {
    // Both answers must be queued before the click, because the boxes are raised while the click
    // is being handled.
    Script.QueueAnswer(IDYES);
    Script.QueueAnswer(IDOK);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    ExpectGoesQuiet();
  });
  ClickCommand({u"Selejtezés", u"Végrehajtás", u"Egyedi"});
  {
    // Exactly one flag may be true: none would mean the scrapping did not happen, two that it
    // reached a further motor. Which motor it was is not checked.
    const std::vector<std::string> flags = EngineRows(u"Motor", u"SELEJT");
    ASSERT_EQ(std::count(flags.begin(), flags.end(), "True"), 1);
  }

  // An inspection of the new motor, graded and needing maintenance.
  const size_t boxes = Script.Boxes().size();
  WhenShown(u"TForm157", [&](TForm& form) {
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
    TypeText(QStringLiteral("A-4"));
    Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"));
    TypeText(QStringLiteral("2024.03.05"));
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit2"));
    TypeText(QStringLiteral("Megfelelő"));
    Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit2"));
    TypeText(QStringLiteral("4"));
    tvl::ui::test::Tick(Ctl<tvl::ui::TControl>(form, u"CheckBox2"));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    // The count is compared with the one taken before this window, not with zero, because the
    // boxes answered during the scrapping may still be in the list.
    EXPECT_EQ(Script.Boxes().size(), boxes) << tvl::ui::test::Utf8(Script.Boxes().back().Text);
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Felvétel"});
  // One inspection comes from SetUp and one from the window above.
  ASSERT_EQ(EngineRows(u"Bevizsg", u"NYSZAM").size(), 2u);

  // The motor summary, computed again over the stored motors.
  std::map<std::u16string, std::u16string> motors;
  {
    long priceSum = 0, efficiencySum = 0, efficiencies = 0, stateSum = 0, states = 0;
    int running = 0, idle = 0, stored = 0, faulty = 0;
    std::string lastInspection, nextInspection, lastMaintenance, nextMaintenance;
    const std::vector<std::string> rows = EngineRows(
        u"Motor", u"AR, HATF, ALLAP, UZEMEL, RAKTBAN, HIBAS, UTBEV, TERVKBEV, UTKARB, TERVKKARB");
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::vector<std::string> f = Split(rows[i]);
      // The empty text is tested first because std::stod throws on it. Prices are rounded one by
      // one before they are added: 1000, 2500, 0 and 1500 make 5000.
      const long price = f[0].empty() ? 0 : Whole(std::stod(f[0]));
      if (price > 0) priceSum += price;
      const long efficiency = f[1].empty() ? 0 : std::stol(f[1]);
      // A zero efficiency means the motor is left out of the divisor too. 80, 90 and 85 give 255
      // over 3, which is 85; counting A-3 would give 64.
      if (efficiency > 0) {
        efficiencySum += efficiency;
        ++efficiencies;
      }
      // A motor without a state adds to neither the sum nor the divisor: 3, 4 and 2 average 3 over
      // three motors, not four.
      if (!f[2].empty()) {
        stateSum += std::stol(f[2]);
        ++states;
      }
      (f[3] == "True" ? running : idle) += 1;
      // The comparison adds one or nothing. A flag that is not "True", an empty one included, is
      // not counted here, while the operation flag above puts it under idle.
      stored += f[4] == "True";
      faulty += f[5] == "True";
      // Dates are compared as text, which follows the calendar because year, month and day come in
      // that order with fixed widths. The first row is taken as it is; starting from an empty text
      // instead would make that the smallest for good.
      if (i == 0 || f[6] > lastInspection) lastInspection = f[6];
      // An empty date sorts before a filled one, so a single motor without a planned date makes
      // the expected earliest date empty. For the latest dates an empty text loses against a
      // filled one.
      if (i == 0 || f[7] < nextInspection) nextInspection = f[7];
      if (i == 0 || f[8] > lastMaintenance) lastMaintenance = f[8];
      if (i == 0 || f[9] < nextMaintenance) nextMaintenance = f[9];
    }
    auto text = [](const std::string& Value) {
      return QString::fromStdString(Value).toStdU16String();
    };
    // The keys are the label names of the summary window and must be the same set as the list
    // passed to Summary below, since the maps are compared whole.
    motors = {{u"Label9", tvl::db::IntToStr(static_cast<int>(rows.size()))},
              {u"Label10", text(std::to_string(priceSum))},
              {u"Label11", text(Average(efficiencySum, efficiencies))},
              {u"Label12", text(lastInspection)},
              {u"Label13", text(nextInspection)},
              {u"Label14", text(lastMaintenance)},
              {u"Label15", text(nextMaintenance)},
              {u"Label16", tvl::db::IntToStr(running)},
              {u"Label21", tvl::db::IntToStr(idle)},
              {u"Label22", tvl::db::IntToStr(stored)},
              {u"Label23", text(Average(stateSum, states))},
              {u"Label24", tvl::db::IntToStr(faulty)}};
  }
  // A fixed number is checked as well, so that a rounding mistake shared by the window and the
  // recomputation above cannot pass unnoticed.
  EXPECT_EQ(motors[u"Label10"], u"5000") << "1000.5 counts as 1000";
  // The expectations sit in a handler that runs only if the window opens. The flag, tested after
  // the command, turns a window that never came up into a failure.
  bool summed = false;
  WhenShown(u"TForm256", [&](TForm& form) {
    summed = true;
    EXPECT_EQ(
        Summary(form, {u"Label9", u"Label10", u"Label11", u"Label12", u"Label13", u"Label14",
                       u"Label15", u"Label16", u"Label21", u"Label22", u"Label23", u"Label24"}),
        motors);
    Shot(form, "statistics-motor-summary");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Statisztika", u"Motor adatok", u"Összesítő"});
  EXPECT_TRUE(summed);

  // The inspection summary.
  std::map<std::u16string, std::u16string> inspections;
  {
    long gradeSum = 0, grades = 0;
    int planned = 0, unplanned = 0, needed = 0, notNeeded = 0;
    std::string first, last;
    const std::vector<std::string> rows = EngineRows(u"Bevizsg", u"VDAT, TERV, OSZT, KARBSZ");
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::vector<std::string> f = Split(rows[i]);
      // With the two stored inspections the first date is 2024.01.10 and the last 2024.03.05.
      if (i == 0 || f[0] < first) first = f[0];
      if (i == 0 || f[0] > last) last = f[0];
      (f[1] == "True" ? planned : unplanned) += 1;
      // The grades 3 and 4 average 3.5, which Whole takes to the even 4. An inspection without a
      // grade would be left out of the divisor as well.
      if (!f[2].empty()) {
        gradeSum += std::stol(f[2]);
        ++grades;
      }
      (f[3] == "True" ? needed : notNeeded) += 1;
    }
    inspections = {{u"Label9", tvl::db::IntToStr(static_cast<int>(rows.size()))},
                   {u"Label10", QString::fromStdString(first).toStdU16String()},
                   {u"Label11", QString::fromStdString(last).toStdU16String()},
                   {u"Label12", tvl::db::IntToStr(planned)},
                   {u"Label13", tvl::db::IntToStr(unplanned)},
                   {u"Label14", QString::fromStdString(Average(gradeSum, grades)).toStdU16String()},
                   {u"Label15", tvl::db::IntToStr(needed)},
                   {u"Label16", tvl::db::IntToStr(notNeeded)}};
  }
  // Without this reset the true left by the motor summary would hide an inspection window that
  // never opened.
  summed = false;
  WhenShown(u"TForm196", [&](TForm& form) {
    summed = true;
    EXPECT_EQ(Summary(form, {u"Label9", u"Label10", u"Label11", u"Label12", u"Label13", u"Label14",
                             u"Label15", u"Label16"}),
              inspections);
    Shot(form, "statistics-inspection-summary");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Statisztika", u"Bevizsgálás adatok", u"Összesítő"});
  EXPECT_TRUE(summed);

  // The distributions: each window's groups are the counts of the stored
  // values; the pie of one state takes its count against all counted.
  struct Distribution {
    const char16_t* Window;
    // A copy of this list shares the array behind it, which lives only as long as the
    // distributions array, so a Path must not be kept beyond this test.
    std::initializer_list<std::u16string_view> Path;
    const char16_t* Table;
    const char16_t* Field;
  };
  const Distribution distributions[] = {
      {u"TForm224",
       {u"Statisztika", u"Motor adatok", u"Megoszlás", u"Üzemel"},
       u"Motor",
       u"UZEMEL"},
      {u"TForm227",
       {u"Statisztika", u"Motor adatok", u"Megoszlás", u"Állapot"},
       u"Motor",
       u"ALLAP"},
      {u"TForm199",
       {u"Statisztika", u"Bevizsgálás adatok", u"Megoszlás", u"Osztályzat"},
       u"Bevizsg",
       u"OSZT"},
      {u"TForm200",
       {u"Statisztika", u"Bevizsgálás adatok", u"Megoszlás", u"Karbantartás szükséges"},
       u"Bevizsg",
       u"KARBSZ"}};
  for (const Distribution& d : distributions) {
    SCOPED_TRACE(tvl::ui::test::Utf8(d.Window));
    // The expected groups are counted before the command opens the window, from the rows as the
    // three changes left them.
    const std::map<std::u16string, std::u16string> expected = Counted(d.Table, d.Field);
    bool shown = false;
    WhenShown(d.Window, [&](TForm& form) {
      shown = true;
      EXPECT_EQ(Groups(form), expected);
      Shot(form, "statistics-" + tvl::ui::test::Utf8(d.Window));
      ExpectGoesQuiet();
    });
    ClickCommand(d.Path);
    EXPECT_TRUE(shown);
  }

  // The pie of the state "2" against every motor with a state.
  bool pie = false;
  // The state window is opened a second time, now to go on from one of its rows into the pie.
  WhenShown(u"TForm227", [&](TForm& form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    int row = 0;
    while (row < grid.RowCount() && grid.CellText(row, 0) != u"2")
      ++row;
    // A missing row ends only this handler, not the test; pie then stays false and the check after
    // the command fails too.
    ASSERT_LT(row, grid.RowCount());
    // The handler for the pie has to be in place before the double click below opens that window.
    WhenShown(u"TForm178", [&](TForm& shown) {
      pie = true;
      auto& share = *tvl::app::Forms().Coupling<tvl::app::statistics::IShareOfWhole>(u"TForm178");
      // The two points are read further down, so a series of another size must stop here.
      ASSERT_EQ(share.Series1().Count(), 2);
      const std::map<std::u16string, std::u16string> states = Counted(u"Motor", u"ALLAP");
      int whole = 0;
      for (const auto& [state, count] : states)
        whole += std::stoi(tvl::ui::test::Utf8(count));
      const int mine = std::stoi(tvl::ui::test::Utf8(states.at(u"2")));
      // The factor 100.0 makes this a floating-point division. One motor out of the three with a
      // state is 33.3 percent, which gives 33.
      const long percent = Whole(mine * 100.0 / whole);
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(shown, u"Label5").Caption(), tvl::db::IntToStr(mine));
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(shown, u"Label11").Caption(), tvl::db::IntToStr(whole));
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(shown, u"Label13").Caption(),
                tvl::db::IntToStr(static_cast<int>(percent)));
      EXPECT_EQ(share.Series1().Point(0).Value, percent);
      // The second slice is what remains up to 100, here 67, and not a share rounded on its own.
      EXPECT_EQ(share.Series1().Point(1).Value, 100 - percent);
      Shot(shown, "statistics-state-pie");
      ExpectGoesQuiet();
    });
    // The single click picks the row, because DoubleClickGrid is given the grid alone and no row.
    tvl::ui::test::ClickCell(grid, row, 0);
    tvl::ui::test::DoubleClickGrid(grid);
    ExpectGoesQuiet();
  });
  ClickCommand({u"Statisztika", u"Motor adatok", u"Megoszlás", u"Állapot"});
  EXPECT_TRUE(pie);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
