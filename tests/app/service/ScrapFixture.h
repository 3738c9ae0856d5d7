// The fixture of the scrapping and individual windows' tests: the data
// module on a fresh copy of the tables, the service windows registered, the
// main window for its menus, a fixed day, and helpers to add motors with
// coils and read back the motors and the scrapping log.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/service/ServiceForms.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/MainForm.h"
#include "platform/dataset/SysUtils.h"
#include "platform/os/Clock.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/shell/ScriptParts.h"
#include "tests/app/shell/ShellFixture.h"

namespace tvl_test {

// A field's value for AddMotor and AddCoil: text, float, whole or Boolean.
using TValue = std::variant<std::u16string, double, int, bool>;
using TValues = std::vector<std::pair<std::u16string_view, TValue>>;

class ScrapFixture : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    OpenData();
    tvl::app::service::RegisterServiceWindows();
    Main = &tvl::ui::Application().CreateForm<tvl::app::TForm1>();
    tvl::app::Forms().SetFactory(u"TForm1", [this]() -> tvl::ui::TForm& { return *Main; });
    tvl::ui::Application().OnException = [this](tvl::ui::TComponent*, const std::exception& E) {
      Failures.push_back(E.what());
    };
  }

  tdb::components::TTdbTable& T(std::u16string_view Name) { return FData->tbl(Name); }

  static void Set(tvl::db::TDataSet& Table, const TValues& Values) {
    for (const auto& [name, value] : Values) {
      tvl::db::TField& field = Table.FieldByName(name);
      if (const auto* text = std::get_if<std::u16string>(&value))
        field.SetAsString(*text);
      else if (const auto* number = std::get_if<double>(&value))
        field.SetAsFloat(*number);
      else if (const auto* whole = std::get_if<int>(&value))
        field.SetAsInteger(*whole);
      else
        field.SetAsBoolean(std::get<bool>(value));
    }
  }
  void AddMotor(std::u16string_view RegNumber, const TValues& Values) {
    auto& motor = T(u"Motor");
    motor.Append();
    motor.FieldByName(u"NYSZAM").SetAsString(RegNumber);
    // As the entry window stores a motor.
    motor.FieldByName(u"SELEJT").SetAsBoolean(false);
    Set(motor, Values);
    motor.Post();
  }
  // A coil row of RegNumber in Motor_Allr_tek or Motor_Fr_Tek.
  void AddCoil(std::u16string_view Table, std::u16string_view RegNumber, const TValues& Values) {
    auto& coils = T(Table);
    coils.Append();
    coils.FieldByName(u"NYSZAM").SetAsString(RegNumber);
    Set(coils, Values);
    coils.Post();
  }

  // "NYSZAM=value of Field" of every motor, filter off, in index order.
  std::vector<std::u16string> Motors(std::u16string_view Field) {
    auto& motor = T(u"Motor");
    const bool filtered = motor.Filtered();
    motor.SetFiltered(false);
    std::vector<std::u16string> rows;
    for (motor.First(); !motor.Eof(); motor.Next()) {
      const tvl::db::TField& field = motor.FieldByName(Field);
      rows.push_back(motor.FieldByName(u"NYSZAM").AsString() + u"=" +
                     (field.IsNull() ? u"" : field.AsString()));
    }
    motor.SetFiltered(filtered);
    return rows;
  }
  // The registration numbers of the scrapped motors.
  std::vector<std::u16string> Scrapped() {
    std::vector<std::u16string> numbers;
    for (const std::u16string& row : Motors(u"SELEJT"))
      if (row.ends_with(u"=True")) numbers.push_back(row.substr(0, row.find(u'=')));
    return numbers;
  }
  // The log's rows as "SDAT|FELTA|FELTB|FELTC|EXPALL|DB|AR|EGYEDI", empty
  // texts for fields without a value.
  std::vector<std::u16string> LogRows() {
    auto& log = T(u"S_naplo");
    log.Refresh();
    std::vector<std::u16string> rows;
    for (log.First(); !log.Eof(); log.Next()) {
      std::u16string row;
      for (std::u16string_view name :
           {u"SDAT", u"FELTA", u"FELTB", u"FELTC", u"EXPALL", u"DB", u"AR", u"EGYEDI"}) {
        const tvl::db::TField& field = log.FieldByName(name);
        if (!row.empty() || name != u"SDAT") row += u"|";
        row += field.IsNull() ? u"" : field.AsString();
      }
      rows.push_back(row);
    }
    return rows;
  }

  template <class C>
  static C& Get(tvl::ui::TForm& Form, std::u16string_view Name) {
    for (tvl::ui::TControl* control : Form.TabOrderList())
      if (control->Name() == Name) return dynamic_cast<C&>(*control);
    throw std::out_of_range("no control " + tvl::ui::test::Utf8(Name));
  }
  static std::u16string Caption(tvl::ui::TForm& Form, std::u16string_view Label) {
    return Get<tvl::ui::TLabel>(Form, Label).Caption();
  }
  static void Press(tvl::ui::TForm& Form, std::u16string_view Button) {
    tvl::ui::test::ClickOn(Get<tvl::ui::TButton>(Form, Button));
  }

  // The main menu's item under the captions of Path.
  tvl::ui::TMenuItem& MenuItem(std::initializer_list<std::u16string_view> Path) {
    return tvl::app::test::MenuCommand(Main->MainMenu1->Items(), Path);
  }
  // Opens Form through the menu item of Path, runs Work from its event loop,
  // then closes it.
  void WhileShown(tvl::ui::TForm& Form, std::initializer_list<std::u16string_view> Path,
                  std::function<void()> Work) {
    tvl::app::test::CloseAfter(Script, Form, std::move(Work));
    MenuItem(Path).Click();
  }

  // Runs Extra after the data module's own handler of Event.
  static void Chain(tvl::db::TDataSetNotifyEvent& Event, tvl::db::TDataSetNotifyEvent Extra) {
    Event = [Own = Event, Extra](tvl::db::TDataSet& DataSet) {
      if (Own) Own(DataSet);
      Extra(DataSet);
    };
  }

  tvl::os::FixedDateTime FToday{tvl::db::StrToDate(u"2014.04.02") + 0.5};
  tvl::os::ScopedDateTimeSource FScope{FToday};
  std::vector<std::string> Failures;
  tvl::app::TForm1* Main = nullptr;
};

}  // namespace tvl_test
