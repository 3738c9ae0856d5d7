// The fixture of the partner windows' tests: the data module on a fresh
// copy of the tables, the partner windows registered, a few postal codes,
// and a way to run a piece of a test while a window shows, as a user's
// input would arrive.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "app/partners/PartnerForms.h"
#include "app/shell/FormRegistry.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/shell/ScriptParts.h"
#include "tests/app/shell/ShellFixture.h"

namespace tvl_test {

class PartnerFixture : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    OpenData();
    tvl::app::partners::RegisterPartnerWindows();
    tvl::ui::Application().OnException = [this](tvl::ui::TComponent*, const std::exception& E) {
      Failures.push_back(E.what());
    };
    auto& irsz = Table(u"Irsz");
    for (auto [code, town, area] :
         {std::tuple{u"6000", u"Kecskemét", u"76"}, std::tuple{u"1011", u"Budapest", u"1"},
          std::tuple{u"1012", u"Budapest", u"1"}}) {
      irsz.Append();
      irsz.FieldByName(u"IRSZ").SetAsString(code);
      irsz.FieldByName(u"TELEP").SetAsString(town);
      irsz.FieldByName(u"TELK").SetAsString(area);
      irsz.Post();
    }
  }
  void TearDown() override {
    EXPECT_TRUE(Failures.empty()) << Failures.front();
    ShellFixture::TearDown();
  }

  tdb::components::TTdbTable& Table(std::u16string_view Name) { return FData->tbl(Name); }

  tvl::ui::TForm& Form(std::u16string_view ClassName) { return tvl::app::Forms().Form(ClassName); }

  template <class T>
  static T& Get(tvl::ui::TForm& Form, std::u16string_view Name) {
    for (tvl::ui::TControl* control : Form.TabOrderList())
      if (control->Name() == Name) return dynamic_cast<T&>(*control);
    throw std::out_of_range("no control " + tvl::ui::test::Utf8(Name));
  }

  // Shows Form modally, runs Work from its event loop, then closes it.
  void WhileShown(tvl::ui::TForm& Form, std::function<void()> Work) {
    OnShown(Form.Name(), std::move(Work));
    Form.ShowModal();
  }

  void Click(tvl::ui::TForm& Form, std::u16string_view Button) {
    tvl::ui::test::ClickOn(Get<tvl::ui::TButton>(Form, Button));
  }
  // Types Text into a box as a user would, over what it held.
  void Type(tvl::ui::TForm& Form, std::u16string_view Box, std::u16string_view Text) {
    tvl::ui::test::Retype(Get<tvl::ui::TControl>(Form, Box), Text);
  }
  // Runs Work while the window named FormName shows next, then closes it.
  void OnShown(std::u16string_view FormName, std::function<void()> Work) {
    Script.OnShowForm(FormName, [Work](tvl::ui::TForm& F) {
      QApplication::setActiveWindow(F.Dialog());
      tvl::ui::test::Later([&F, Work] {
        Work();
        F.Close();
      });
    });
  }
  std::u16string Text(tvl::ui::TForm& Form, std::u16string_view Box) {
    return Get<tvl::ui::TEdit>(Form, Box).Text();
  }

  // Answers the next Count boxes with OK.
  void AnswerOk(int Count = 1) {
    for (int i = 0; i < Count; ++i)
      Script.QueueAnswer(tvl::ui::IDOK);
  }

  // The rows of Table as "FIELD=value" texts of the named fields, in the
  // table's current order.
  std::vector<std::u16string> Rows(std::u16string_view Name, std::u16string_view Field) {
    auto& table = Table(Name);
    table.Refresh();
    std::vector<std::u16string> rows;
    for (table.First(); !table.Eof(); table.Next())
      rows.push_back(table.FieldByName(Field).AsString());
    return rows;
  }

  std::vector<std::string> Failures;
};

}  // namespace tvl_test
