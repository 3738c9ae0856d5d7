// The fixture of the browsing windows' tests: the invoice fixture with the
// browsing windows and reports registered, and the steps a user takes in
// them.
#pragma once

#include <fstream>
#include <sstream>

#include "app/partners/BrowseWindows.h"
#include "app/shell/MainMenu.h"
#include "platform/report/Report.h"
#include "tests/app/partners/InvoiceFixture.h"

namespace tvl_test {

class BrowseFixture : public InvoiceFixture {
 protected:
  void SetUp() override {
    InvoiceFixture::SetUp();
    tvl::app::partners::RegisterBrowseWindows();
  }
  void TearDown() override {
    tvl::app::Reports().Reset();
    InvoiceFixture::TearDown();
  }

  tvl::ui::TDBNavigator& Navigator(tvl::ui::TForm& Form) {
    return Get<tvl::ui::TDBNavigator>(Form, u"DBNavigator1");
  }
  std::u16string Label(tvl::ui::TForm& Form, std::u16string_view Name) {
    return Get<tvl::ui::TLabel>(Form, Name).Caption();
  }
  // The rows a table presents now, one field of each.
  std::vector<std::u16string> Shown(std::u16string_view Table, std::u16string_view Field) {
    return Rows(Table, Field);
  }

  // Fills the rows of an open filter dialog ({field, comparison, value,
  // connector} each), leaving every control as Tab would so that the memo
  // is composed, then sets the filter switched on or off.
  void SetFilter(tvl::ui::TForm& Dialog, const std::vector<std::vector<std::u16string>>& Rows,
                 bool On = true) {
    for (size_t r = 0; r < Rows.size(); ++r) {
      const int base = static_cast<int>(r) * 3;
      const std::u16string combo[] = {u"ComboBox" + tvl::db::IntToStr(base + 1),
                                      u"ComboBox" + tvl::db::IntToStr(base + 2),
                                      u"ComboBox" + tvl::db::IntToStr(base + 3)};
      const std::u16string edit = u"Edit" + tvl::db::IntToStr(static_cast<int>(r) + 1);
      tvl::ui::test::Retype(Get<tvl::ui::TComboBox>(Dialog, combo[0]), Rows[r][0]);
      Leave(Dialog, combo[0]);
      tvl::ui::test::Retype(Get<tvl::ui::TComboBox>(Dialog, combo[1]), Rows[r][1]);
      Leave(Dialog, combo[1]);
      Type(Dialog, edit, Rows[r][2]);
      Leave(Dialog, edit);
      tvl::ui::test::Retype(Get<tvl::ui::TComboBox>(Dialog, combo[2]), Rows[r][3]);
      Leave(Dialog, combo[2]);
    }
    tvl::ui::test::Tick(Get<tvl::ui::TRadioButton>(Dialog, On ? u"RadioButton1" : u"RadioButton2"));
    Click(Dialog, u"BitBtn2");
  }

  // The report's printed texts, from its XML dump.
  std::string ReportText(tvl::report::TReport& Report) {
    const std::string path = DataPath("report.xml");
    Report.ExportToXml(path);
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  }
  static int Count(const std::string& Text, const std::string& Part) {
    int n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
      ++n;
    return n;
  }
};

}  // namespace tvl_test
