// Date categories counted again after the data changed: "Statisztika" >
// "Motor adatok" > "Megoszlás" > "Utolsó bevizsgálás", two ranges typed as
// digits, "Elkészít"; then an inspection recorded moves one motor's last
// inspection into the other range, and the second run counts the stored
// rows anew. Each run's work rows go when its result window closes.
#include <map>
#include <string>
#include <vector>

#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class CategoryRerunJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    auto& motor = T(u"Motor");
    for (auto [number, last] : {std::pair{u"C-1", u"2023.02.01"}, std::pair{u"C-2", u"2023.03.15"},
                                std::pair{u"C-3", u"2024.01.20"}, std::pair{u"C-4", u""}}) {
      motor.Append();
      motor.FieldByName(u"NYSZAM").SetAsString(number);
      motor.FieldByName(u"UTBEV").SetAsString(last);
      motor.Post();
    }
  }
  // The number of motors whose last inspection lies within From..To, as
  // text, counted over the stored rows.
  static std::u16string CountIn(const std::string& From, const std::string& To) {
    int count = 0;
    for (const std::string& last : EngineRows(u"Motor", u"UTBEV"))
      if (!last.empty() && last >= From && last <= To) ++count;
    return tvl::db::IntToStr(count);
  }
};

TEST_F(CategoryRerunJourney, ASecondRunCountsTheChangedRowsAndLeavesNoWorkRows) {
  const std::vector<std::pair<std::string, std::string>> ranges = {{"2023.01.01", "2023.12.31"},
                                                                   {"2024.01.01", "2024.12.31"}};
  const auto run = [&](TForm& Setup, int Pass) {
    std::map<std::u16string, std::u16string> expected;
    for (const auto& [from, to] : ranges)
      expected[QString::fromStdString(from + " - " + to).toStdU16String()] = CountIn(from, to);
    bool shown = false;
    WhenShown(u"TForm246", [&](TForm& result) {
      shown = true;
      auto& grid = Ctl<tvl::ui::TDBGrid>(result, u"DBGrid1");
      std::map<std::u16string, std::u16string> counted;
      for (int row = 0; row < grid.RowCount(); ++row)
        counted[grid.CellText(row, ColumnOf(grid, u"SZOV"))] =
            grid.CellText(row, ColumnOf(grid, u"TAR"));
      EXPECT_EQ(counted, expected);
      Shot(result, "category-rerun-" + std::to_string(Pass));
      ExpectGoesQuiet();
    });
    Click(Ctl<tvl::ui::TButton>(Setup, u"BitBtn2"));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(EngineRows(u"Stat_tmp", u"SZOV").empty()) << "the run's rows went";
  };
  const auto categories = [&](int Pass) {
    WhenShown(u"TForm245", [&, Pass](TForm& setup) {
      for (size_t row = 0; row < ranges.size(); ++row)
        for (int end = 0; end < 2; ++end) {
          Click(Ctl<tvl::ui::TMaskEdit>(
              setup, u"MaskEdit" + tvl::db::IntToStr(static_cast<int>(2 * row) + end + 1)));
          const std::string& date = end == 0 ? ranges[row].first : ranges[row].second;
          TypeText(QString::fromStdString(date).remove(QChar(u'.')));
        }
      run(setup, Pass);
    });
    ClickCommand({u"Statisztika", u"Motor adatok", u"Megoszlás", u"Utolsó bevizsgálás"});
  };
  categories(1);

  // Then an inspection of C-1 is recorded.
  WhenShown(u"TForm157", [&](TForm& form) {
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
    TypeText(QStringLiteral("C-1"));
    Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"));
    TypeText(QStringLiteral("20240610"));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Felvétel"});
  ASSERT_EQ(EngineRows(u"Motor", u"NYSZAM, UTBEV", u"NYSZAM").front(), "C-1|2024.06.10");
  categories(2);
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
