// Browsing the motors as a clerk does: "Keresés" > "Motor" finds a motor as
// its number is typed, "Beállítások" > "Rendezettség" > "Motor" orders the
// motors by serial number, "Beállítások" > "Szűrés" > "Motor" keeps one
// maker's motors, and the tabular overview then lists just those, in that
// order, from its first row. Each window goes quiet.
#include <string>
#include <vector>

#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Retype;

class BrowseJourney : public JourneyFixture {
 protected:
  // The registration numbers the grid of Form lists, from its first row.
  static std::vector<std::u16string> Listed(TForm& Form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(Form, u"DBGrid1");
    const int nyszam = ColumnOf(grid, u"NYSZAM");
    std::vector<std::u16string> numbers;
    if (nyszam < 0) return numbers;
    for (int row = 0; row < grid.RowCount(); ++row)
      numbers.push_back(grid.CellText(row, nyszam));
    return numbers;
  }
};

TEST_F(BrowseJourney, ASearchAnOrderAndAFilterShapeTheOverview) {
  auto& motor = T(u"Motor");
  // Serial numbers run against the registration numbers.
  const struct {
    const char16_t* Number;
    const char16_t* Maker;
    const char16_t* Serial;
  } motors[] = {{u"A-100", u"ABC", u"Z9"},
                {u"A-200", u"ABC", u"Y8"},
                {u"B-100", u"XYZ", u"X7"},
                {u"C-100", u"ABC", u"W6"}};
  for (const auto& m : motors) {
    motor.Append();
    motor.FieldByName(u"NYSZAM").SetAsString(m.Number);
    motor.FieldByName(u"GYART").SetAsString(m.Maker);
    motor.FieldByName(u"GYARSZ").SetAsString(m.Serial);
    motor.Post();
  }

  WhenShown(u"TForm73", [&](TForm& form) {
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), u"A-2");
    EXPECT_EQ(motor.FieldByName(u"NYSZAM").AsString(), u"A-200");
    Shot(form, "browse-search");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Keresés", u"Motor"});

  WhenShown(u"TForm152", [&](TForm& form) {
    Click(Ctl<tvl::ui::TRadioButton>(form, u"RadioButton3"));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label1").Caption(), u"Gyári szám");
    Shot(form, "browse-order");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Beállítások", u"Rendezettség", u"Motor"});
  EXPECT_EQ(motor.IndexName(), u"GYARSZ");

  WhenShown(u"TForm59", [&](TForm& form) {
    Retype(Ctl<tvl::ui::TComboBox>(form, u"ComboBox1"), u"Gyártó");
    Retype(Ctl<tvl::ui::TComboBox>(form, u"ComboBox2"), u"=");
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), u"ABC");
    Click(Ctl<tvl::ui::TComboBox>(form, u"ComboBox3"));
    Click(Ctl<tvl::ui::TRadioButton>(form, u"RadioButton1"));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_TRUE(Script.Boxes().empty());
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"Bekapcsolva");
    Shot(form, "browse-filter");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Beállítások", u"Szűrés", u"Motor"});
  EXPECT_TRUE(motor.Filtered());

  bool listed = false;
  WhenShown(u"TForm111", [&](TForm& form) {
    listed = true;
    EXPECT_EQ(Listed(form), (std::vector<std::u16string>{u"C-100", u"A-200", u"A-100"}))
        << "the maker's motors by serial number, from the first";
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"3");
    Shot(form, "browse-overview");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Listázás", u"Motor", u"Áttekintés", u"Táblázatos"});
  EXPECT_TRUE(listed);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// The search typed key by key, corrected with Backspace: after every key
// the table and the grid's highlighted row stand on the nearest motor to
// the text the edit shows then; a text past the last number stands on the
// last motor, an emptied edit on the first.
TEST_F(BrowseJourney, ASearchFollowsEveryKeyAndBackspace) {
  StoreMotors({u"A-10", u"A-20", u"B-5", u"B-50", u"C-1"}, [](tdb::components::TTdbTable&) {});
  WhenShown(u"TForm73", [&](TForm& form) {
    auto& edit = Ctl<tvl::ui::TEdit>(form, u"Edit1");
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    const int nyszam = ColumnOf(grid, u"NYSZAM");
    Click(edit);
    struct Step {
      int Key;  // a letter typed, or Backspace
      const char16_t* Text;
      const char16_t* Found;
    };
    constexpr int kBack = Qt::Key_Backspace;
    for (const Step& step :
         {Step{'B', u"B", u"B-5"}, Step{'-', u"B-", u"B-5"}, Step{'5', u"B-5", u"B-5"},
          Step{'0', u"B-50", u"B-50"}, Step{'1', u"B-501", u"C-1"}, Step{kBack, u"B-50", u"B-50"},
          Step{kBack, u"B-5", u"B-5"}, Step{kBack, u"B-", u"B-5"}, Step{kBack, u"B", u"B-5"},
          Step{kBack, u"", u"A-10"}, Step{'Z', u"Z", u"C-1"}, Step{kBack, u"", u"A-10"},
          Step{'A', u"A", u"A-10"}, Step{'-', u"A-", u"A-10"}, Step{'2', u"A-2", u"A-20"}}) {
      if (step.Key == kBack)
        Key(Qt::Key_Backspace);
      else
        tvl::ui::test::TypeText(QString(QChar(step.Key)));
      SCOPED_TRACE(tvl::ui::test::Utf8(step.Text));
      EXPECT_EQ(edit.Text(), step.Text);
      EXPECT_EQ(T(u"Motor").FieldByName(u"NYSZAM").AsString(), step.Found);
      EXPECT_EQ(grid.CellText(grid.Row(), nyszam), step.Found) << "the highlighted row";
    }
    Shot(form, "browse-search-keys");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Keresés", u"Motor"});
  EXPECT_TRUE(Script.Boxes().empty());
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
