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
      Get<tvl::ui::TMaskEdit>(Form, EditName(2 * row - 1)).SetText(ends.first);
      Get<tvl::ui::TMaskEdit>(Form, EditName(2 * row)).SetText(ends.second);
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
      Get<tvl::ui::TButton>(form, u"BitBtn2").Click();
    });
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
