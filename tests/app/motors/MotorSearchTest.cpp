// The motor searches and sort order: the search as the number is typed,
// the index it restores, the sort window's choice, and "Átadás" to the
// first showing window that takes a number.
#include "app/motors/MotorSearch.h"
#include "tests/app/motors/MotorViewFixture.h"

namespace tvl_test {
namespace {

// Drives the windows that look up a motor and choose the order of the motor table, among them
// TForm73 and TForm158 with a search edit and TForm152 with radio buttons for the order. They work
// on the one table behind Motors(), so the index and row that one window leaves are what the next
// one meets, and the tests read both between showings. Hooks for windows opened from another
// window are given to Script before the step that opens them, and the nested windows close from
// the inside out.
class MotorSearch : public MotorViewFixture {
 protected:
  // Each order starts with another motor: A-100 by registration number, B-100 by serial number,
  // A-200 by type number. The first row therefore tells which index is active.
  void SetUp() override {
    MotorViewFixture::SetUp();
    // Serial numbers in the reverse order of the registration numbers.
    AddMotor(u"A-100", {{u"GYARSZ", u"Z9"}, {u"TIPSZ", u"T2"}});
    AddMotor(u"A-200", {{u"GYARSZ", u"Y8"}, {u"TIPSZ", u"T1"}});
    AddMotor(u"B-100", {{u"GYARSZ", u"X7"}, {u"TIPSZ", u"T3"}});
  }
  std::u16string Current() { return Motors().FieldByName(u"NYSZAM").AsString(); }
  // Takes the window's class because the search edit is called Edit1 in more than one window.
  void TypeSearch(std::u16string_view Class, std::u16string_view Text) {
    tvl::ui::test::Retype(In<tvl::ui::TEdit>(Class, u"Edit1"), Text);
  }
};

TEST_F(MotorSearch, TypingFindsTheNearestNumber) {
  struct Case {
    std::u16string_view Typed, Found;
  };
  // The search lands on the first number not below the text. "A-3" sorts after A-200 and so gives
  // B-100; "C" lies past the last number and stays on the last motor; an empty text goes to the
  // first.
  const Case cases[] = {
      {u"A", u"A-100"},     {u"A-2", u"A-200"}, {u"A-3", u"B-100"},
      {u"B-100", u"B-100"}, {u"C", u"B-100"},   {u"", u"A-100"},
  };
  Show(u"TForm73", [&](tvl::ui::TForm& form) {
    auto& grid = In<tvl::ui::TDBGrid>(u"TForm73", u"DBGrid1");
    ASSERT_EQ(grid.ColumnCount(), 22);
    std::u16string titles;
    for (int i = 0; i < grid.ColumnCount(); ++i)
      titles += grid.Column(i).Title() + u";";
    // The titles are joined into one string so that a failure shows the whole column order at
    // once.
    EXPECT_EQ(tvl::ui::test::Utf8(titles),
              tvl::ui::test::Utf8(
                  u"Nyilvántartási szám;Gyártó;Típus;Feszültség;Frekvencia;Teljesítmény [Kw];"
                  u"Fordulat szám;Névl. áramfelvétel;Ind.-i áramfelvétel;Teng. átmérő;"
                  u"Teng. magasság;Szig.-i oszt.;Véd.-i bes.;Tömeg;Építési forma;"
                  u"Felsz.- i hely - GyE;Felsz.-i hely üzem;Felsz.-i hely berend.;Üzemel;Hibás;"
                  u"Raktárban;Raktári tárhely;"));
    for (const Case& c : cases) {
      SCOPED_TRACE(tvl::ui::test::Utf8(c.Typed));
      TypeSearch(u"TForm73", u"ZZ");  // away first, so that each text is a change
      TypeSearch(u"TForm73", c.Typed);
      EXPECT_EQ(Current(), c.Found);
      // Column 0 holds the registration number, so this compares the row marked in the grid with
      // the table's current row.
      EXPECT_EQ(grid.CellText(grid.Row(), 0), c.Found) << "the grid follows";
    }
    TypeSearch(u"TForm73", u"A-2");
    tvl::ui::test::SaveScreenshot(form, "motors", "TForm73");
  });
  // Each showing starts from an empty edit, on the first motor.
  Show(u"TForm73", [&](tvl::ui::TForm&) {
    // The last showing ended with "A-2" in the edit and A-200 current, so both have to be set back
    // on opening.
    EXPECT_EQ(In<tvl::ui::TEdit>(u"TForm73", u"Edit1").Text(), u"");
    EXPECT_EQ(Current(), u"A-100");
  });
}

TEST_F(MotorSearch, SearchingRestoresTheNumberOrder) {
  Show(u"TForm152", [&](tvl::ui::TForm&) {
    EXPECT_EQ(Caption(u"TForm152", u"Label1"), u"Nyilvántartási szám");
    EXPECT_TRUE(In<tvl::ui::TRadioButton>(u"TForm152", u"RadioButton1").Checked());
    // Ticking alone is not taken as the choice here; the button that applies it is pressed before
    // the label is read.
    tvl::ui::test::Tick(In<tvl::ui::TRadioButton>(u"TForm152", u"RadioButton3"));
    Press(u"TForm152", u"BitBtn2");
    EXPECT_EQ(Caption(u"TForm152", u"Label1"), u"Gyári szám");
  });
  EXPECT_EQ(Motors().IndexName(), u"GYARSZ");
  // Another order than the four: the window keeps what it showed.
  Motors().SetIndexName(u"");
  Show(u"TForm152", [&](tvl::ui::TForm&) {
    EXPECT_EQ(Caption(u"TForm152", u"Label1"), u"Gyári szám");
    EXPECT_TRUE(In<tvl::ui::TRadioButton>(u"TForm152", u"RadioButton3").Checked());
  });
  // The index was cleared above, so serial order is set again, directly on the table, as the
  // starting point for the search.
  Motors().SetIndexName(u"GYARSZ");
  Motors().First();
  EXPECT_EQ(Current(), u"B-100") << "X7 is the first serial number";

  // Typing must switch the table from serial to registration order, as the text is compared with
  // registration numbers. The switch outlasts the window.
  Show(u"TForm73", [&](tvl::ui::TForm&) { TypeSearch(u"TForm73", u"A"); });
  EXPECT_EQ(Motors().IndexName(), u"NYSZAM");
  Motors().First();
  EXPECT_EQ(Current(), u"A-100");
  Show(u"TForm152", [&](tvl::ui::TForm& form) {
    // The last choice made in this window was the serial number. Showing the registration number
    // now means that it reads the table's index on opening.
    EXPECT_EQ(Caption(u"TForm152", u"Label1"), u"Nyilvántartási szám");
    EXPECT_TRUE(In<tvl::ui::TRadioButton>(u"TForm152", u"RadioButton1").Checked());
    tvl::ui::test::SaveScreenshot(form, "motors", "TForm152");
  });
}

TEST_F(MotorSearch, HandOverGoesToTheFirstShowingWindowInOrder) {
  // The maintenance-result window under the inspection renumbering window:
  // the renumbering window comes first in the order.
  Script.OnShowForm(u"Form119", [&](tvl::ui::TForm& result) {
    // Set from inside the first window's hook, so that TForm160 opens on top while TForm119 is
    // still showing. Both are then candidates for the number at the moment of the press.
    Script.OnShowForm(u"Form160", [&](tvl::ui::TForm& renumber) {
      Show(u"TForm158", [&](tvl::ui::TForm&) {
        TypeSearch(u"TForm158", u"A-2");
        Press(u"TForm158", u"BitBtn2");
        EXPECT_TRUE(Window(u"TForm158").Showing()) << "the list stays open";
      });
      renumber.Close();
    });
    // Returns once the inner hook has closed TForm160; only then is the window below it closed.
    Window(u"TForm160").ShowModal();
    result.Close();
  });
  Window(u"TForm119").ShowModal();
  // The edits can still be read after closing. A-200 in the one and nothing in the other shows
  // that the number goes to one window, not to each that could take it.
  EXPECT_EQ(In<tvl::ui::TEdit>(u"TForm160", u"Edit1").Text(), u"A-200");
  EXPECT_EQ(In<tvl::ui::TEdit>(u"TForm119", u"Edit1").Text(), u"");

  // With no taker showing nothing happens.
  Show(u"TForm158", [&](tvl::ui::TForm&) { Press(u"TForm158", u"BitBtn2"); });
  EXPECT_EQ(In<tvl::ui::TEdit>(u"TForm160", u"Edit1").Text(), u"A-200");
}

TEST_F(MotorSearch, ViewOpensTheOverviewOnTheFoundMotor) {
  std::vector<std::u16string> shown;
  // Notes the motor that is current at the moment the overview opens, then closes it at once so
  // that the search window can go on.
  const auto overview = [&](tvl::ui::TForm& form) {
    shown.push_back(Current());
    form.Close();
  };
  Show(u"TForm73", [&](tvl::ui::TForm&) {
    TypeSearch(u"TForm73", u"B");
    Script.OnShowForm(u"Form74", overview);
    Press(u"TForm73", u"BitBtn2");
    TypeSearch(u"TForm73", u"A-2");
    // The hook is set anew for the second opening, this time by a double click in the grid instead
    // of the button.
    Script.OnShowForm(u"Form74", overview);
    tvl::ui::test::DoubleClickGrid(In<tvl::ui::TDBGrid>(u"TForm73", u"DBGrid1"));
  });
  // Compares number and order of the openings together: one by the button, then one by the double
  // click.
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"B-100", u"A-200"}));
}

}  // namespace
}  // namespace tvl_test
