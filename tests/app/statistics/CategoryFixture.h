// The category windows' tests: ranges typed into a set-up window as a user
// types them, the run started with "Elkészít", and the Stat_tmp rows read
// whatever filter a run left.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/dataset/SysUtils.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/Graphics.h"
#include "tests/app/statistics/StatisticsFixture.h"

namespace tvl_test {

class CategoryFixture : public StatisticsFixture {
 protected:
  using Rows = std::vector<std::vector<std::u16string>>;
  // Row number (1 to 5) → the lower and the upper end as the edit shows
  // them ("2024.01.01", "   12,50"; a shorter text fills the first places).
  using Ranges = std::map<int, std::pair<std::u16string, std::u16string>>;

  static const tvl::app::statistics::TCategoryDesc& Setup(std::u16string_view ClassName) {
    for (const auto& desc : tvl::app::statistics::CategoryWindows())
      if (desc.ClassName == ClassName) return desc;
    throw std::out_of_range("no set-up window");
  }
  static const tvl::app::statistics::TCategoryResultDesc& Result(std::u16string_view ClassName) {
    for (const auto& desc : tvl::app::statistics::CategoryResults())
      if (desc.ClassName == ClassName) return desc;
    throw std::out_of_range("no result window");
  }
  static std::u16string EditName(int Number) { return u"MaskEdit" + tvl::db::IntToStr(Number); }

  static void TypeRanges(tvl::ui::TForm& Form, const Ranges& Typed) {
    for (const auto& [row, ends] : Typed) {
      tvl::ui::test::Retype(Get<tvl::ui::TMaskEdit>(Form, EditName(2 * row - 1)), ends.first);
      tvl::ui::test::Retype(Get<tvl::ui::TMaskEdit>(Form, EditName(2 * row)), ends.second);
    }
  }

  // Opens the set-up window, types Typed and presses "Elkészít". While the
  // result window shows, Shown gets it; without Shown no result window is
  // expected.
  void RunCategories(std::u16string_view SetupWindow, const Ranges& Typed,
                     const std::function<void(tvl::ui::TForm&)>& Shown = {}) {
    tvl::ui::TForm& form = Form(SetupWindow);
    const std::u16string result(Setup(SetupWindow).ResultWindow);
    WhileShown(form, [&] {
      TypeRanges(form, Typed);
      if (Shown)
        OnShown(tvl::app::TFormRegistry::InstanceName(result), [&] { Shown(Form(result)); });
      tvl::ui::test::ClickOn(Get<tvl::ui::TButton>(form, u"BitBtn2"));
    });
  }

  void AddInvoice(int Number, std::u16string_view Date, int64_t Net, int64_t Vat, int64_t Gross) {
    AddRow(u"Szamla", {{u"SZLASZ", u"S" + tvl::db::IntToStr(Number)},
                       {u"SZLAKELET", std::u16string(Date)},
                       {u"SUMNETT", tvl::db::IntToStr(Net)},
                       {u"SUMAFA", tvl::db::IntToStr(Vat)},
                       {u"SUMBR", tvl::db::IntToStr(Gross)}});
  }

  // The bar chart's coupling.
  static tvl::app::statistics::ICategoryChart& Chart() {
    tvl::app::Forms().Form(u"TForm183");
    return *tvl::app::Forms().Coupling<tvl::app::statistics::ICategoryChart>(u"TForm183");
  }
  // The chart's bars as "label=value", each checked to be red.
  static std::vector<std::string> Bars() {
    std::vector<std::string> bars;
    auto& series = Chart().Series1();
    for (int i = 0; i < series.Count(); ++i) {
      EXPECT_EQ(series.Point(i).Color, tvl::ui::clRed) << i;
      bars.push_back(tvl::ui::test::Utf8(series.Point(i).Label) + "=" +
                     std::to_string(static_cast<long long>(series.Point(i).Value)));
    }
    return bars;
  }
  static std::vector<std::u16string> ChartTitle() { return Chart().Chart1().Title().Lines(); }
  // Which of Button1 to Button4 are enabled, as "1" or "0" each.
  static std::string EnabledButtons() {
    std::string enabled;
    for (auto button : {u"Button1", u"Button2", u"Button3", u"Button4"})
      enabled += Chart().Button(button).Enabled() ? '1' : '0';
    return enabled;
  }

  // Presses "Diagram" of the result window Result; Shown runs while the
  // chart shows.
  void OpenChart(tvl::ui::TForm& Result, std::function<void()> Shown) {
    OnShown(u"Form183", std::move(Shown));
    tvl::ui::test::ClickOn(Get<tvl::ui::TButton>(Result, u"BitBtn2"));
  }

  // Every row of Stat_tmp as SZOV, TAR, BAR, AR, ERT, SZUR, read past the
  // filter a run left, which is put back.
  Rows AllStatRows() {
    auto& stat = Table(u"Stat_tmp");
    const std::u16string filter = stat.Filter();
    const bool filtered = stat.Filtered();
    stat.SetFiltered(false);
    stat.SetFilterText(u"");
    stat.Refresh();
    Rows rows;
    for (stat.First(); !stat.Eof(); stat.Next()) {
      std::vector<std::u16string> row;
      for (auto field : {u"SZOV", u"TAR", u"BAR", u"AR", u"ERT", u"SZUR"})
        row.push_back(stat.FieldByName(field).AsString());
      rows.push_back(std::move(row));
    }
    stat.SetFilterText(filter);
    stat.SetFiltered(filtered);
    return rows;
  }
};

}  // namespace tvl_test
