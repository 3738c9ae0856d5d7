// The motors filtered on a number as a Hungarian clerk types one: the
// power and the price with a decimal comma, or a point, or whole. The
// motors shown are exactly those whose stored value passes, without a
// message: never a filter on some other number. The dialog goes quiet.
#include <string>
#include <vector>

#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Retype;

class NumberFilterJourney : public JourneyFixture {
 protected:
  // The numbers of the motors the filtered table shows, in its order.
  std::vector<std::u16string> Shown() {
    auto& motor = T(u"Motor");
    std::vector<std::u16string> numbers;
    for (motor.First(); !motor.Eof(); motor.Next())
      numbers.push_back(motor.FieldByName(u"NYSZAM").AsString());
    return numbers;
  }
};

TEST_F(NumberFilterJourney, ANumberTypedWithACommaFiltersOnThatNumber) {
  struct Stored {
    const char16_t* Number;
    double Power, Price;
  };
  for (const Stored& s : {Stored{u"M-1", 5.5, 1000}, Stored{u"M-2", 7.5, 2500.5},
                          Stored{u"M-3", 11, 7000}, Stored{u"M-4", 75, 400}})
    StoreMotors({s.Number}, [&](tdb::components::TTdbTable& motor) {
      motor.FieldByName(u"TELJKW").SetAsFloat(s.Power);
      motor.FieldByName(u"AR").SetAsFloat(s.Price);
    });
  struct Case {
    std::u16string_view Label, Comparison, Typed;
    std::vector<std::u16string> Passing;
  };
  const Case cases[] = {
      {u"Teljesítmény [Kw]", u">=", u"7,5", {u"M-2", u"M-3", u"M-4"}},
      {u"Teljesítmény [Kw]", u"<", u"7,5", {u"M-1"}},
      {u"Teljesítmény [Kw]", u"=", u"7,5", {u"M-2"}},
      {u"Teljesítmény [Kw]", u">=", u"7.5", {u"M-2", u"M-3", u"M-4"}},
      {u"Ár", u">", u"2500", {u"M-2", u"M-3"}},
      {u"Ár", u"<", u"2500,5", {u"M-1", u"M-4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Label) + " " + tvl::ui::test::Utf8(c.Comparison) + " " +
                 tvl::ui::test::Utf8(c.Typed));
    size_t seen = Script.Boxes().size();
    WhenShown(u"TForm59", [&](TForm& form) {
      Retype(Ctl<tvl::ui::TComboBox>(form, u"ComboBox1"), c.Label);
      Retype(Ctl<tvl::ui::TComboBox>(form, u"ComboBox2"), c.Comparison);
      Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), c.Typed);
      Click(Ctl<tvl::ui::TComboBox>(form, u"ComboBox3"));
      Click(Ctl<tvl::ui::TRadioButton>(form, u"RadioButton1"));
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
      Shot(form, "number-filter");
      ExpectGoesQuiet();
    });
    ClickCommand({u"Beállítások", u"Szűrés", u"Motor"});
    EXPECT_EQ(Shown(), c.Passing) << tvl::ui::test::Utf8(T(u"Motor").Filter());
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
