// The motor browsing windows' tests: the motor fixture with the browsing
// windows registered, motors and coil rows inserted by the test, and
// helpers that reach a window's controls by name and act as a user.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/motors/MotorViews.h"
#include "app/shell/FilterComposer.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/ExtCtrls.h"
#include "tests/app/motors/MotorFixture.h"

namespace tvl_test {

class MotorViewFixture : public MotorFixture {
 protected:
  using TFieldValues = std::vector<std::pair<std::u16string_view, std::u16string_view>>;
  using TNumbers = std::vector<std::pair<std::u16string_view, double>>;

  void SetUp() override {
    MotorFixture::SetUp();
    tvl::app::RegisterMotorViewForms();
  }

  // Inserts the motor Number with text Fields and numeric Numbers.
  void AddMotor(std::u16string_view Number, const TFieldValues& Fields = {},
                const TNumbers& Numbers = {}) {
    auto& motor = FData->tbl(u"Motor");
    motor.Append();
    motor.FieldByName(u"NYSZAM").SetAsString(Number);
    for (const auto& [field, value] : Fields)
      motor.FieldByName(field).SetAsString(value);
    for (const auto& [field, value] : Numbers)
      motor.FieldByName(field).SetAsFloat(value);
    motor.Post();
  }
  // A coil row of Motor in Table ("Motor_Allr_tek" or "Motor_Fr_Tek").
  void AddCoil(std::u16string_view Table, std::u16string_view Motor, std::u16string_view Name,
               int Turns = 0) {
    auto& coils = FData->tbl(Table);
    coils.Append();
    coils.FieldByName(u"NYSZAM").SetAsString(Motor);
    coils.FieldByName(u"TEKMEGN").SetAsString(Name);
    coils.FieldByName(u"MENETSZ").SetAsInteger(Turns);
    coils.Post();
  }

  tvl::ui::TForm& Window(std::u16string_view Class) { return tvl::app::Forms().Form(Class); }

  // The control Name of the window Class, searched through its children.
  template <class T>
  T& In(std::u16string_view Class, std::u16string_view Name) {
    if (tvl::ui::TControl* found = tvl::app::FindNamedControl(Window(Class), Name))
      return dynamic_cast<T&>(*found);
    throw std::out_of_range("no control " + tvl::ui::test::Utf8(Name));
  }
  std::u16string Caption(std::u16string_view Class, std::u16string_view Label) {
    return In<tvl::ui::TLabel>(Class, Label).Caption();
  }

  // Shows the window Class modally, runs Steps in it and closes it.
  void Show(std::u16string_view Class, const std::function<void(tvl::ui::TForm&)>& Steps) {
    tvl::ui::TForm& form = Window(Class);
    Script.OnShowForm(form.Name(), [&](tvl::ui::TForm& shown) {
      Steps(shown);
      shown.Close();
    });
    form.ShowModal();
  }
  void Press(std::u16string_view Class, std::u16string_view Button) {
    tvl::ui::TNestedLoop user;
    tvl::ui::test::ClickOn(In<tvl::ui::TButton>(Class, Button));
  }
  // Enter in the control Name, which holds the focus.
  void Enter(std::u16string_view Class, std::u16string_view Name) {
    ASSERT_TRUE(tvl::ui::test::HasFocusIn(In<tvl::ui::TControl>(Class, Name)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  }
  // At the motor filter's next showing: row 1 "Gyártó" "=" Maker,
  // "Bekapcsolva", "Beállít"; then While (the filter still showing) and
  // closing the filter.
  void QueueMakerFilter(std::u16string_view Maker, const std::function<void()>& While) {
    Script.OnShowForm(
        u"Form59", [this, Maker = std::u16string(Maker), While](tvl::ui::TForm& filter) {
          tvl::ui::test::Retype(In<tvl::ui::TComboBox>(u"TForm59", u"ComboBox1"), u"Gyártó");
          tvl::ui::test::Retype(In<tvl::ui::TComboBox>(u"TForm59", u"ComboBox2"), u"=");
          tvl::ui::test::Retype(In<tvl::ui::TEdit>(u"TForm59", u"Edit1"), Maker);
          Enter(u"TForm59", u"Edit1");
          tvl::ui::test::Tick(In<tvl::ui::TRadioButton>(u"TForm59", u"RadioButton1"));
          Press(u"TForm59", u"BitBtn2");
          While();
          filter.Close();
        });
  }
  tvl::app::comp::TTdbTable& Motors() { return FData->tbl(u"Motor"); }
};

}  // namespace tvl_test
