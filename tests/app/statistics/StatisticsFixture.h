// The fixture of the statistics windows' tests: the data module on a fresh
// copy of the tables, the statistics windows registered, rows added by the
// test, and a way to act while a window shows, as a user would.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTableView>
#include <QTest>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/shell/FormRegistry.h"
#include "app/statistics/StatisticsForms.h"
#include "platform/chart/Chart.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/shell/ShellFixture.h"

namespace tvl_test {

class StatisticsFixture : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    OpenData();
    tvl::app::statistics::RegisterStatisticsWindows();
    tvl::ui::Application().OnException = [this](tvl::ui::TComponent*, const std::exception& E) {
      Failures.push_back(E.what());
    };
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
  static std::u16string Caption(tvl::ui::TForm& Form, std::u16string_view Label) {
    return Get<tvl::ui::TLabel>(Form, Label).Caption();
  }

  // Adds a row of Name with the given fields as texts; a field's empty text
  // leaves it empty.
  void AddRow(std::u16string_view Name, const std::map<std::u16string, std::u16string>& Values) {
    auto& table = Table(Name);
    table.Append();
    for (const auto& [field, value] : Values)
      if (!value.empty()) table.FieldByName(field).SetAsString(value);
    table.Post();
  }

  // Runs Work while the window named FormName ("Form178") shows next, then
  // closes it.
  void OnShown(std::u16string_view FormName, std::function<void()> Work) {
    Script.OnShowForm(FormName, [this, Work](tvl::ui::TForm& F) {
      QApplication::setActiveWindow(F.Dialog());
      tvl::ui::test::Later([this, &F, Work] {
        ++Shows;
        Work();
        F.Close();
      });
    });
  }
  void WhileShown(tvl::ui::TForm& Form, std::function<void()> Work) {
    OnShown(Form.Name(), std::move(Work));
    Form.ShowModal();
  }

  // The grid's rows as shown, one text per cell.
  static std::vector<std::vector<std::u16string>> GridRows(tvl::ui::TForm& Form) {
    auto& grid = Get<tvl::ui::TDBGrid>(Form, u"DBGrid1");
    std::vector<std::vector<std::u16string>> rows;
    for (int row = 0; row < grid.RowCount(); ++row) {
      std::vector<std::u16string> cells;
      for (int col = 0; col < grid.ColumnCount(); ++col)
        cells.push_back(grid.CellText(row, col));
      rows.push_back(std::move(cells));
    }
    return rows;
  }

  // Double-clicks the grid's row whose first cell is Key, as a user would.
  static void DoubleClickRow(tvl::ui::TForm& Form, std::u16string_view Key) {
    auto& grid = Get<tvl::ui::TDBGrid>(Form, u"DBGrid1");
    for (int row = 0; row < grid.RowCount(); ++row)
      if (grid.CellText(row, 0) == Key) {
        QTableView* view = grid.View();
        const QRect cell = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        return;
      }
    ADD_FAILURE() << "no row " << tvl::ui::test::Utf8(Key);
  }

  // The pie window's coupling.
  static tvl::app::statistics::IShareOfWhole& Pie() {
    tvl::app::Forms().Form(u"TForm178");
    return *tvl::app::Forms().Coupling<tvl::app::statistics::IShareOfWhole>(u"TForm178");
  }
  // The pie's slices as "label=value".
  static std::vector<std::string> Slices() {
    std::vector<std::string> slices;
    auto& series = Pie().Series1();
    for (int i = 0; i < series.Count(); ++i)
      slices.push_back(tvl::ui::test::Utf8(series.Point(i).Label) + "=" +
                       std::to_string(static_cast<long long>(series.Point(i).Value)));
    return slices;
  }

  std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const auto& box : Script.Boxes())
      texts.push_back(tvl::ui::test::Utf8(box.Caption) + " " + tvl::ui::test::Utf8(box.Text));
    return texts;
  }

  std::vector<std::string> Failures;
  // Windows shown through OnShown so far.
  int Shows = 0;
};

}  // namespace tvl_test
