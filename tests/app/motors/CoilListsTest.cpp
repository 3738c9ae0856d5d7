// The coil groups of the motor entry window: their checks and stored
// values, "Módosítás", "Törlés", "Elvet", the copy into the coil tables
// when the motor is stored, and that a failed store leaves neither.
#include <stdexcept>

#include "tests/app/motors/MotorFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::IDOK;
using tvl::ui::IDYES;

// Types coils into the motor entry window and compares what its controls show with the rows behind
// them. An accepted coil first becomes a row of a work table, filed under the window's WorkTag(),
// and storing the motor turns those rows into lasting ones under the motor's number. Test and
// window use the same FData tables, so a filter or a current row set by one is seen by the other.
// Answers to message boxes are queued before the action that raises the box.
class CoilLists : public MotorFixture {
 protected:
  // Types a stator coil (name, turns, diameter) and presses its "Tárol".
  void StatorCoil(std::u16string_view Name, std::u16string_view Turns = u"",
                  std::u16string_view Diameter = u"", int Boxes = 0) {
    Type(u"Edit38", Name);
    Type(u"MaskEdit22", Turns);
    Type(u"MaskEdit23", Diameter);
    for (int i = 0; i < Boxes; ++i)
      Script.QueueAnswer(IDOK);
    Click(u"BitBtn4");
  }
  // Queues no answer, so it suits only coils that are accepted without a message.
  void RotorCoil(std::u16string_view Name, std::u16string_view Offset = u"") {
    Type(u"Edit50", Name);
    Type(u"MaskEdit33", Offset);
    Click(u"BitBtn6");
  }
  // Returns the shared table itself, so First(), Last() or a filter set through it acts on the
  // table the window works with.
  auto& Work(std::u16string_view Table) { return FData->tbl(Table); }
};

TEST_F(CoilLists, ChecksAndStoredValuesOfACoil) {
  struct Case {
    std::u16string_view Name, Turns, Diameter, Message;
    // The HUZATM value expected in the work row; refused cases leave the loop before it is read.
    double Stored;
  };
  const Case cases[] = {
      {u"  ", u"", u"", u"A tekercs megnevezésének megadása kötelező !!!", 0},
      {u"A", u"1 2 ", u"", u"Hibás menetszám adat !!!", 0},
      {u"B", u"", u"1 ,  ", u"Hibás huzalátmérő adat !!!", 0},
      {u"C", u"", u"  ,  ", u"", 0},  // an empty diameter is not checked
      {u"D", u"", u" 1,5 ", u"", 1.5},
      {u"E", u"  12", u"12,05", u"", 12.05},
  };
  Run([&](tvl::app::TForm13&) {
    for (const Case& c : cases) {
      SCOPED_TRACE(tvl::ui::test::Utf8(c.Name));
      const size_t boxes = Script.Boxes().size();
      StatorCoil(c.Name, c.Turns, c.Diameter, c.Message.empty() ? 0 : 1);
      if (!c.Message.empty()) {
        // Comparing with the count taken before the coil shows that this case raised exactly one
        // message, not an earlier one.
        ASSERT_EQ(Script.Boxes().size(), boxes + 1);
        EXPECT_EQ(Script.Boxes().back().Text, c.Message);
        EXPECT_EQ(Shown(u"Edit38"), c.Name) << "the entry stays";
        continue;
      }
      EXPECT_EQ(Shown(u"Edit38"), u"") << "emptied for the next coil";
      auto& work = Work(u"Motor_Allr_tek_tmp");
      work.Last();
      EXPECT_EQ(work.FieldByName(u"TEKMEGN").AsString(), c.Name);
      EXPECT_DOUBLE_EQ(work.FieldByName(u"HUZATM").AsFloat(), c.Stored);
    }
    // Of the six cases, C, D and E pass the checks; the three refused ones add no row.
    EXPECT_EQ(Shown(u"Label78"), u"3");
    auto& work = Work(u"Motor_Allr_tek_tmp");
    work.First();
    // A coil with only a name stores zeros and empty texts.
    EXPECT_EQ(work.FieldByName(u"MENETSZ").AsInteger(), 0);
    EXPECT_EQ(work.FieldByName(u"HUZTIP").AsString(), u"");
    EXPECT_EQ(work.FieldByName(u"TEKSZ").AsInteger(), 0);
  });
}

TEST_F(CoilLists, ModifyRewritesTheChosenRowAndDeleteAsks) {
  Run([&](tvl::app::TForm13&) {
    // With no coil stored yet, both commands answer with a message instead of acting, and neither
    // asks for confirmation.
    Script.QueueAnswer(IDOK);
    Menu(u"PopupMenu1", u"Mdosts1");
    Script.QueueAnswer(IDOK);
    Menu(u"PopupMenu1", u"rls1");
    ASSERT_EQ(Script.Boxes().size(), 2u);
    EXPECT_EQ(Script.Boxes()[0].Text, u"Nincsenek tárolt tekercs adatok !!!");
    EXPECT_EQ(Script.Boxes()[1].Text, u"Nincsenek tárolt tekercs adatok !!!");

    StatorCoil(u"első", u" 120", u" 1,5 ");
    StatorCoil(u"második");
    auto& work = Work(u"Motor_Allr_tek_tmp");
    work.First();
    Type(u"MaskEdit24", u"77 ");  // shown before: "Módosítás" empties it
    Menu(u"PopupMenu1", u"Mdosts1");
    EXPECT_FALSE(Form().Control<tvl::ui::TControl>(u"DBGrid1").Enabled());
    EXPECT_EQ(Shown(u"Edit38"), u"első");
    // Typed as " 120", the number comes back as "120 ": the digits move to the left and the mask
    // is filled up with a space.
    EXPECT_EQ(Shown(u"MaskEdit22"), u"120 ");
    EXPECT_EQ(Shown(u"MaskEdit23"), u" 1,5 ");
    EXPECT_EQ(Shown(u"MaskEdit24"), u"   ");
    Type(u"Edit38", u"átírt");
    Click(u"BitBtn4");
    EXPECT_TRUE(Form().Control<tvl::ui::TControl>(u"DBGrid1").Enabled());
    EXPECT_EQ(Shown(u"Label78"), u"2") << "changed, not added";
    work.First();
    EXPECT_EQ(work.FieldByName(u"TEKMEGN").AsString(), u"átírt");
    EXPECT_DOUBLE_EQ(work.FieldByName(u"HUZATM").AsFloat(), 1.5);

    // No keeps both rows; the Yes that follows brings the count from 2 to 1.
    Script.QueueAnswer(IDNO);
    Menu(u"PopupMenu1", u"rls1");
    EXPECT_EQ(Script.Boxes().back().Text, u"Biztosan törölhető a tekercs adat ?");
    EXPECT_EQ(Script.Boxes().back().Caption, u"Törlés jóváhagyás:");
    EXPECT_EQ(Shown(u"Label78"), u"2");
    Script.QueueAnswer(IDYES);
    Menu(u"PopupMenu1", u"rls1");
    EXPECT_EQ(Shown(u"Label78"), u"1");
  });
}

TEST_F(CoilLists, AnActionInOneGroupLeavesTheOthersPendingModification) {
  Run([&](tvl::app::TForm13&) {
    StatorCoil(u"S1");
    Menu(u"PopupMenu1", u"Mdosts1");
    RotorCoil(u"R1", u" 5 ");
    Click(u"BitBtn7");  // "Elvet" of the rotor group
    EXPECT_EQ(Shown(u"Label100"), u"1");
    Type(u"Edit38", u"S1 új");
    Click(u"BitBtn4");
    // Had the rotor group's store or "Elvet" ended the stator modification, this click would add a
    // second row and the label would show 2.
    EXPECT_EQ(Shown(u"Label78"), u"1") << "still the modification, no insert";
    auto& work = Work(u"Motor_Allr_tek_tmp");
    work.First();
    EXPECT_EQ(work.FieldByName(u"TEKMEGN").AsString(), u"S1 új");
  });
}

TEST_F(CoilLists, StoringTheMotorCopiesItsCoilsUnderTheNumberAsTyped) {
  Run([&](tvl::app::TForm13& form) {
    // Another window's work row must not travel with this motor.
    auto& other = Work(u"Motor_Allr_tek_tmp");
    // The filter is lifted while the foreign row goes in and then set back to this window's tag.
    // The row counts as foreign as long as WorkTag() is not 1.
    other.SetFiltered(false);
    other.Append();
    other.FieldByName(u"NYSZAM").SetAsString(u"1");
    other.FieldByName(u"TEKMEGN").SetAsString(u"idegen");
    other.Post();
    other.SetFilterText(u"NYSZAM = '" + tvl::db::IntToStr(form.WorkTag()) + u"'");
    other.SetFiltered(true);

    Type(u"Edit1", u" K-1");
    StatorCoil(u"első", u"1200", u" 0,8 ");
    StatorCoil(u"második", u"  40");
    StatorCoil(u"harmadik");
    Store();
    EXPECT_TRUE(Script.Boxes().empty());
    EXPECT_EQ(Shown(u"Label78"), u"0");
  });
  EXPECT_EQ(AllRows(u"Motor_Allr_tek_tmp"), 1) << "only the other window's row is left";
  // The leading space belongs to the number: motor and coils are both looked for under " K-1", not
  // "K-1".
  ASSERT_TRUE(FindMotor(u" K-1"));
  auto& stator = FData->tbl(u"Motor_Allr_tek");
  stator.Refresh();
  ASSERT_EQ(stator.RecordCount(), 3);
  std::vector<std::u16string> names;
  for (stator.First(); !stator.Eof(); stator.Next()) {
    EXPECT_EQ(stator.FieldByName(u"NYSZAM").AsString(), u" K-1");
    names.push_back(stator.FieldByName(u"TEKMEGN").AsString());
    // Values are checked by coil name, so the test does not depend on the order in which the rows
    // are read.
    if (names.back() == u"első") {
      EXPECT_EQ(stator.FieldByName(u"MENETSZ").AsInteger(), 1200);
      EXPECT_DOUBLE_EQ(stator.FieldByName(u"HUZATM").AsFloat(), 0.8);
    }
  }
  EXPECT_EQ(names.size(), 3u);
  auto& rotor = FData->tbl(u"Motor_Fr_Tek");
  rotor.Refresh();
  EXPECT_EQ(rotor.RecordCount(), 0);
}

TEST_F(CoilLists, AFailedStoreLeavesNeitherMotorNorCoilsAndKeepsTheEntry) {
  Run([&](tvl::app::TForm13& form) {
    Type(u"Edit1", u"H-1");
    StatorCoil(u"álló");
    RotorCoil(u"forgó", u"  3");
    const int32_t tag = form.WorkTag();
    // Makes the post of the rotor coil fail in the middle of the store, so the expectations below
    // show that the motor is undone with it.
    FData->tbl(u"Motor_Fr_Tek").BeforePost = [](tvl::db::TDataSet&) {
      throw std::runtime_error("rotor coil refused");
    };
    Script.QueueAnswer(IDOK);
    Store();
    EXPECT_EQ(LastBox(), u"rotor coil refused");
    // The handler has to go before the second Store(), which it would otherwise refuse as well.
    FData->tbl(u"Motor_Fr_Tek").BeforePost = nullptr;
    EXPECT_EQ(MotorCount(), 0);
    EXPECT_EQ(Shown(u"Edit1"), u"H-1");
    EXPECT_EQ(Shown(u"Label78"), u"1");
    // An unchanged tag keeps the work rows already typed tied to this entry, so the retry can
    // still find them.
    EXPECT_EQ(form.WorkTag(), tag);
    EXPECT_EQ(FData->tbl(u"Motor").State(), tvl::db::TDataSetState::dsBrowse);

    // The same entry stores once the refusal is gone.
    Store();
    EXPECT_EQ(MotorCount(), 1);
  });
  ASSERT_TRUE(FindMotor(u"H-1"));
  auto& stator = FData->tbl(u"Motor_Allr_tek");
  stator.Refresh();
  // A stator row left behind by the failed attempt would make this 2.
  EXPECT_EQ(stator.RecordCount(), 1);
  auto& rotor = FData->tbl(u"Motor_Fr_Tek");
  rotor.Refresh();
  ASSERT_EQ(rotor.RecordCount(), 1);
  EXPECT_EQ(rotor.FieldByName(u"ELTOL").AsInteger(), 3);
}

}  // namespace
}  // namespace tvl_test
