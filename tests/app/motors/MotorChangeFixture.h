// The tests of the windows that change stored motors: motors with coil
// rows put in by the test, the program's handler of failures installed, and
// helpers that type, press navigator buttons and read the stored rows back.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/motors/MotorDelete.h"
#include "app/motors/MotorModify.h"
#include "app/shell/ExceptionHandler.h"
#include "platform/os/Random.h"
#include "platform/ui/DBCtrls.h"
#include "tests/app/motors/MotorFixture.h"
#include "tests/app/shell/ScriptParts.h"

namespace tvl_test {

// Random numbers as the test lists them; 0 once the list is used up.
class ScriptedRandom : public tvl::os::RandomSource {
 public:
  uint32_t Random(uint32_t Range) override {
    Ranges.push_back(Range);
    if (Values.empty()) return 0;
    const uint32_t value = Values.front();
    Values.pop_front();
    return value % Range;
  }
  // Each digit of Text once.
  void Queue(std::string_view Text) {
    for (char c : Text)
      Values.push_back(static_cast<uint32_t>(c - '0'));
  }
  std::deque<uint32_t> Values;
  std::vector<uint32_t> Ranges;
};

class MotorChangeFixture : public MotorFixture {
 protected:
  using B = tvl::ui::TNavigateBtn;

  void SetUp() override {
    MotorFixture::SetUp();
    tvl::app::RegisterMotorChangeForms();
    tvl::ui::Application().OnException = tvl::app::MyExceptionHandler;
  }

  tdb::components::TTdbTable& T(std::u16string_view Name) { return FData->tbl(Name); }

  // A motor Number with Stator and Rotor coil rows named "S1".., "R1"...
  void AddMotor(std::u16string_view Number, int Stator = 0, int Rotor = 0,
                std::function<void(tdb::components::TTdbTable&)> Fill = nullptr) {
    auto& motor = T(u"Motor");
    motor.Append();
    motor.FieldByName(u"NYSZAM").SetAsString(Number);
    motor.FieldByName(u"GYART").SetAsString(u"Kiss Motor");
    if (Fill) Fill(motor);
    motor.Post();
    for (auto [table, count, prefix] :
         {std::tuple{u"Motor_Allr_tek", Stator, u"S"}, std::tuple{u"Motor_Fr_Tek", Rotor, u"R"}}) {
      auto& coils = T(table);
      for (int i = 1; i <= count; ++i) {
        coils.Append();
        coils.FieldByName(u"NYSZAM").SetAsString(Number);
        coils.FieldByName(u"TEKMEGN").SetAsString(prefix + tvl::db::IntToStr(i));
        coils.Post();
      }
    }
  }

  // The rows of Table whose NYSZAM is Number, read past the master link.
  int32_t CoilsOf(std::u16string_view Table, std::u16string_view Number) {
    auto& coils = T(Table);
    auto* master = coils.MasterSource();
    coils.SetMasterSource(nullptr);
    coils.Refresh();
    int32_t count = 0;
    for (coils.First(); !coils.Eof(); coils.Next())
      if (coils.FieldByName(u"NYSZAM").AsString() == Number) ++count;
    coils.SetMasterSource(master);
    coils.SetMasterFields(u"NYSZAM");
    return count;
  }

  tvl::ui::TForm& Window(std::u16string_view ClassName) {
    return tvl::app::Forms().Form(ClassName);
  }
  template <class T>
  T& Get(tvl::ui::TForm& Form, std::u16string_view Name) {
    for (tvl::ui::TControl* control : Form.TabOrderList())
      if (control->Name() == Name) return dynamic_cast<T&>(*control);
    throw std::out_of_range("no control " + tvl::ui::test::Utf8(Name));
  }

  // Shows the window modally, runs Steps from its event loop, closes it.
  void While(std::u16string_view ClassName, const std::function<void(tvl::ui::TForm&)>& Steps) {
    tvl::ui::TForm& form = Window(ClassName);
    Script.OnShowForm(form.Name(), [&](tvl::ui::TForm& F) {
      QApplication::setActiveWindow(F.Dialog());
      Steps(F);
      // A failed step must not leave the window unable to close.
      for (std::u16string_view name : {u"Motor_Allr_tek", u"Motor_Fr_Tek", u"Motor"})
        if (Editing(name)) T(name).Cancel();
      F.Close();
    });
    form.ShowModal();
  }

  // Types Text into the box Name as a user would, over what it held.
  void Keys(tvl::ui::TForm& Form, std::u16string_view Name, std::u16string_view Text) {
    tvl::ui::test::Retype(Get<tvl::ui::TControl>(Form, Name), Text);
  }
  // Leaves the box Name as Tab would.
  void LeaveBox(tvl::ui::TForm& Form, std::u16string_view Name) {
    tvl::ui::test::TabOutOf(Get<tvl::ui::TControl>(Form, Name));
  }
  std::u16string Caption(tvl::ui::TForm& Form, std::u16string_view Name) {
    if (auto* modify = dynamic_cast<tvl::app::TForm15*>(&Form))
      return modify->Control<tvl::ui::TLabel>(Name).Caption();
    return dynamic_cast<tvl::app::TForm14&>(Form).Control<tvl::ui::TLabel>(Name).Caption();
  }
  std::u16string BoxText(tvl::ui::TForm& Form, std::u16string_view Name) {
    return Get<tvl::ui::TEdit>(Form, Name).Text();
  }
  void Press(tvl::ui::TForm& Form, std::u16string_view Navigator, tvl::ui::TNavigateBtn Button) {
    tvl::ui::TNestedLoop user;
    tvl::ui::test::Press(Get<tvl::ui::TDBNavigator>(Form, Navigator), Button);
  }
  void Push(tvl::ui::TForm& Form, std::u16string_view Button) {
    tvl::ui::TNestedLoop user;
    tvl::ui::test::ClickOn(Get<tvl::ui::TButton>(Form, Button));
  }
  void Ok(int Count = 1) {
    for (int i = 0; i < Count; ++i)
      Script.QueueAnswer(tvl::ui::IDOK);
  }
  bool Editing(std::u16string_view Table) {
    return T(Table).State() == tvl::db::TDataSetState::dsEdit ||
           T(Table).State() == tvl::db::TDataSetState::dsInsert;
  }
};

}  // namespace tvl_test
