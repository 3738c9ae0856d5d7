// The motor entry window: what "Tárol" stores, the checks that stop it, the
// duplicate number, the power conversion, "Elvet" and the work tag.
#include <QLineEdit>
#include <QTest>

#include "tests/app/motors/MotorFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::IDOK;
using tvl::ui::IDYES;

// Drives the motor entry window through its controls, then checks the stored Motor row and the
// temporary tables for coils and tags. Each test hands Run a step that gets the open window, types
// into it, and stores or discards. What must hold after closing, such as a released work tag or a
// filter switched off, is checked once Run has returned. Message boxes are answered from a script,
// so an answer must be queued before the step that opens the box.
class MotorEntry : public MotorFixture {};

TEST_F(MotorEntry, StoresTheGoldenRowAndEmptiesTheWindow) {
  Run([&](tvl::app::TForm13& form) {
    // The open window holds one tag row. Storing swaps the tag for another, so the old number is
    // kept to show below that its row is gone.
    const int32_t firstTag = form.WorkTag();
    EXPECT_EQ(FData->CountWorkTag(firstTag), 1);
    EXPECT_EQ(Shown(u"Label2"), u"0");
    Type(u"Edit1", u" M-001 ");
    Choose(u"DBLookupComboBox1", u"Kiss Motor");
    Type(u"Edit2", u"GY 12  ");
    Type(u"MaskEdit1", u"  12500");
    Choose(u"DBLookupComboBox3", u"Aszinkron");
    Type(u"ComboBox1", u"Váltó");
    Type(u"MaskEdit2", u"3");
    Type(u"MaskEdit3", u"0400");
    Type(u"MaskEdit6", u"00005,50");
    Type(u"MaskEdit8", u" 1450");
    Type(u"MaskEdit11", u"0,85");
    Type(u"MaskEdit15", u"0,12345");
    Type(u"Edit11", u"szürke");
    Type(u"MaskEdit35", u"2014.03.05");
    tvl::ui::test::Tick(form.Control<tvl::ui::TCheckBox>(u"CheckBox2"));
    Type(u"ComboBox2", u"4");
    Type(u"Memo1", u"első sor\r\nmásodik");
    Store();
    EXPECT_TRUE(Script.Boxes().empty()) << tvl::ui::test::Utf8(LastBox());

    // The window is empty for the next motor, with a tag of its own.
    EXPECT_EQ(Shown(u"Edit1"), u"");
    EXPECT_EQ(Shown(u"MaskEdit6"), u"     ,  ");
    EXPECT_EQ(Shown(u"MaskEdit35"), u"    .  .  ");
    EXPECT_EQ(Shown(u"Label2"), u"1");
    EXPECT_EQ(Shown(u"Label78"), u"0");
    EXPECT_EQ(Shown(u"Label100"), u"0");
    EXPECT_NE(form.WorkTag(), firstTag);
    EXPECT_EQ(FData->CountWorkTag(firstTag), 0);
    EXPECT_EQ(FData->CountWorkTag(form.WorkTag()), 1);
  });

  // The column reads below take the current row of Motor, so they rest on this search having found
  // it; the assert ends the test otherwise.
  ASSERT_TRUE(FindMotor(u" M-001 ")) << "the number is stored as typed";
  EXPECT_EQ(MotorText(u"GYART"), u"Kiss Motor");
  EXPECT_EQ(MotorText(u"GYARSZ"), u"GY 12  ");
  EXPECT_EQ(MotorNumber(u"AR"), 12500.0);
  EXPECT_EQ(MotorText(u"TIP"), u"Aszinkron");
  EXPECT_EQ(MotorText(u"TFTIP"), u"Váltó");
  EXPECT_EQ(MotorNumber(u"FAZIS"), 3.0);
  EXPECT_EQ(MotorNumber(u"FESZ"), 400.0);
  EXPECT_DOUBLE_EQ(MotorNumber(u"TELJKW"), 5.5);
  // 5,5 kW is about 7,3756 hp. Cut after two decimals that is 7,37, where rounding would give
  // 7,38.
  EXPECT_DOUBLE_EQ(MotorNumber(u"TELJHP"), 7.37) << "leaving the kW field converted it";
  EXPECT_EQ(MotorNumber(u"FORDSZ"), 1450.0);
  EXPECT_DOUBLE_EQ(MotorNumber(u"COSFI"), 0.85);
  EXPECT_DOUBLE_EQ(MotorNumber(u"J"), 0.12345);
  EXPECT_EQ(MotorNumber(u"FREKVENC"), 0.0);
  EXPECT_EQ(MotorText(u"FESTES"), u"szürke");
  EXPECT_EQ(MotorText(u"UTBEV"), u"2014.03.05");
  EXPECT_EQ(MotorText(u"TERVKBEV"), u"");
  EXPECT_EQ(MotorText(u"UTKARB"), u"");
  EXPECT_EQ(MotorText(u"TERVKKARB"), u"");
  // An untouched TARDAT is stored as its blank mask, unlike the three dates above, which come back
  // as empty text.
  EXPECT_EQ(MotorText(u"TARDAT"), u"    .  .  ");
  EXPECT_FALSE(FData->tbl(u"Motor").FieldByName(u"UZEMEL").AsBoolean());
  EXPECT_TRUE(FData->tbl(u"Motor").FieldByName(u"RAKTBAN").AsBoolean());
  EXPECT_EQ(MotorText(u"ALLAP"), u"4");
  // The memo comes back with a line break after its last line too, although none was typed there.
  EXPECT_EQ(MotorText(u"MEGJ"), u"első sor\r\nmásodik\r\n");
  EXPECT_FALSE(FData->tbl(u"Motor").FieldByName(u"SELEJT").AsBoolean());
  EXPECT_TRUE(FData->tbl(u"Motor").FieldByName(u"FOTO").IsNull()) << "no picture, no FOTO";
  EXPECT_EQ(AllRows(u"AZ_tmp"), 0) << "closing released the tag";
  EXPECT_FALSE(FData->tbl(u"Motor_Allr_tek_tmp").Filtered());
  EXPECT_FALSE(FData->tbl(u"Motor_Fr_Tek_tmp").Filtered());
}

TEST_F(MotorEntry, EachCheckStopsTheStoreWithItsMessage) {
  struct Case {
    // An empty Message means that the text is valid and the motor gets stored.
    std::u16string_view Control, Text, Message;
    bool CheckedOnLeaving = false;  // the field's own check runs as the focus leaves it
  };
  // The position of a case is its motor number: the eighth is stored as N8, which the search after
  // the run relies on, so a case put in before it shifts that number. 2015.02.29 is refused and
  // 2016.02.29 passes because only 2016 is a leap year.
  const Case cases[] = {
      {u"Edit1", u"   ", u"A nyilvántartási szám megadása kötelező !!!"},
      {u"MaskEdit3", u"12 4", u"Hibás a feszültség adat !!!"},
      {u"MaskEdit6", u"12   ,  ", u"Hibás a teljesítmény adat !!!", true},
      {u"MaskEdit9", u"   ,  ", u""},  // the comma alone is an empty field
      {u"MaskEdit20", u"1 2,50", u"Hibás a lemezcsomag hossz adat !!!"},
      {u"MaskEdit35", u"2014.13.45", u"Hibás az utolsó bevizsgálás dátuma adat !!!"},
      {u"MaskEdit36", u"2014.  .05", u"Hibás a következő bevizsgálás dátuma adat !!!"},
      {u"MaskEdit37", u"2014.02.  ", u""},  // a blank day passes
      {u"MaskEdit38", u"2015.02.29", u"Hibás a tervezett következő karbantartás dátuma adat !!!"},
      {u"MaskEdit39", u"2016.02.29", u""},
      {u"ComboBox2", u"a", u"Hibás az állapot adat (csak 0 - 9 közé eső szám lehet) !!!"},
      {u"ComboBox2", u"7", u""},
  };
  Run([&](tvl::app::TForm13&) {
    int number = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(tvl::ui::test::Utf8(c.Control) + " " + tvl::ui::test::Utf8(c.Text));
      // The list of boxes grows from case to case, so each case counts from the size it finds.
      size_t boxes = Script.Boxes().size();
      const int32_t before = MotorCount();
      // A fresh number comes first, so that neither a missing nor a duplicate number stops a case
      // meant for another field. The first case then types blanks over it.
      Type(u"Edit1", u"N" + tvl::db::IntToStr(++number));
      Type(c.Control, c.Text);
      if (c.CheckedOnLeaving) {
        // The clerk leaves the field before he stores: its message first.
        Script.QueueAnswer(tvl::ui::IDOK);
        Leave(c.Control);
        ASSERT_EQ(Script.Boxes().size(), boxes + 1);
        EXPECT_EQ(Script.Boxes().back().Text, c.Message);
        boxes = Script.Boxes().size();
      }
      // The argument is the number of boxes expected. A field already refused on leaving is
      // refused again here with the same message, which is why boxes was counted anew above.
      Store(c.Message.empty() ? 0 : 1);
      if (c.Message.empty()) {
        EXPECT_EQ(Script.Boxes().size(), boxes);
        EXPECT_EQ(MotorCount(), before + 1);
      } else {
        ASSERT_EQ(Script.Boxes().size(), boxes + 1);
        EXPECT_EQ(Script.Boxes().back().Text, c.Message);
        EXPECT_EQ(Script.Boxes().back().Caption, u"Hiba történt:");
        EXPECT_EQ(MotorCount(), before);
        EXPECT_EQ(Shown(c.Control), c.Text) << "the entry stays for the correction";
        // A refused store leaves the window filled. If the bad text stayed, it could stop the next
        // case with the wrong message.
        Type(c.Control, u"");
      }
    }
  });
  ASSERT_TRUE(FindMotor(u"N8"));
  EXPECT_EQ(MotorText(u"UTKARB"), u"2014.02.  ") << "stored with its blanks";
}

TEST_F(MotorEntry, ADuplicateNumberIsRefusedAndTheEntryKept) {
  Run([&](tvl::app::TForm13&) {
    Type(u"Edit1", u"M-7");
    Store();
    Type(u"Edit1", u"M-7");
    Type(u"Edit2", u"másik");
    Store(1);
    EXPECT_EQ(LastBox(), u"Már szerepel ilyen nyilvántartási számú motor az adatbázisban !!!");
    EXPECT_EQ(Shown(u"Edit2"), u"másik");
    Type(u"Edit1", u"M-7 ");
    Store();
  });
  EXPECT_EQ(MotorCount(), 2) << "a trailing blank makes another number";
  EXPECT_EQ(FData->tbl(u"Motor").IndexName(), u"NYSZAM");
}

TEST_F(MotorEntry, LeavingAPowerFieldConvertsWithTheDecimalsCut) {
  Run([&](tvl::app::TForm13& form) {
    const auto enter = [&](std::u16string_view Name) {
      tvl::ui::test::ClickOn(form.Control<tvl::ui::TControl>(Name));
    };
    enter(u"MaskEdit6");
    Type(u"MaskEdit6", u"   10,  ");
    Leave(u"MaskEdit6");
    EXPECT_EQ(Shown(u"MaskEdit7"), u"00013,41");
    // The way back starts from the cut value: 13,41 hp is about 9,9998 kW, which is cut to 9,99,
    // not rounded to 10,00.
    Leave(u"MaskEdit7");
    EXPECT_EQ(Shown(u"MaskEdit6"), u"00009,99");

    // An empty field converts nothing.
    enter(u"MaskEdit6");
    // Empty is not taken as zero, so MaskEdit7 keeps the 13,41 from before.
    Type(u"MaskEdit6", u"");
    Leave(u"MaskEdit6");
    EXPECT_EQ(Shown(u"MaskEdit7"), u"00013,41");
    EXPECT_TRUE(Script.Boxes().empty());

    // Six integer digits of hp are refused, never shown ten times too small.
    enter(u"MaskEdit6");
    // 99999,99 kW is about 134102 hp, and the field has room for five integer digits.
    Type(u"MaskEdit6", u"99999,99");
    Script.QueueAnswer(IDOK);
    Leave(u"MaskEdit6");
    EXPECT_EQ(LastBox(), u"Hibás a teljesítmény adat !!!");
    EXPECT_EQ(Shown(u"MaskEdit7"), u"00013,41");

    // The blank between the 1 and the comma spoils the number. The refusal adds the second box and
    // leaves the other field as it was.
    Type(u"MaskEdit7", u"1 ,5   ");
    Script.QueueAnswer(IDOK);
    Leave(u"MaskEdit7");
    EXPECT_EQ(Script.Boxes().size(), 2u);
    EXPECT_EQ(Shown(u"MaskEdit6"), u"99999,99");
  });
}

TEST_F(MotorEntry, DiscardAsksThenEmptiesTheWindowAndItsCoils) {
  Run([&](tvl::app::TForm13& form) {
    Type(u"Edit1", u"M-9");
    Type(u"Edit38", u"fő");
    Click(u"BitBtn4");
    Script.QueueAnswer(IDNO);
    Click(u"BitBtn3");
    EXPECT_EQ(Shown(u"Edit1"), u"M-9");
    // Read after the No, so that the comparison below covers just the confirmed discard.
    const int32_t tag = form.WorkTag();
    Script.QueueAnswer(IDYES);
    Click(u"BitBtn3");
    EXPECT_EQ(Script.Boxes().back().Text, u"Biztosan elveti az aktuális adatokat ?");
    EXPECT_EQ(Script.Boxes().back().Caption, u"Figyelem:");
    EXPECT_EQ(Shown(u"Edit1"), u"");
    EXPECT_EQ(Shown(u"Label78"), u"0");
    EXPECT_EQ(AllRows(u"Motor_Allr_tek_tmp"), 0);
    EXPECT_NE(form.WorkTag(), tag);
  });
  EXPECT_EQ(MotorCount(), 0);
}

TEST_F(MotorEntry, AMissingTagRowIsReportedAndTheCloseGoesOn) {
  Run([&](tvl::app::TForm13& form) {
    // Takes the tag row away while the window is open, so that the close finds none. The answer is
    // queued inside the step because the box opens as the window closes, after the step has
    // returned.
    FData->ReleaseWorkTag(form.WorkTag());
    Script.QueueAnswer(IDOK);
  });
  ASSERT_EQ(Script.Boxes().size(), 1u);
  EXPECT_EQ(Script.Boxes()[0].Text, u"Nem található a tekercs azonosító !");
  EXPECT_EQ(Script.Boxes()[0].Caption, u"Figyelem:");
  EXPECT_FALSE(FData->tbl(u"Motor_Allr_tek_tmp").Filtered());
}

TEST_F(MotorEntry, TextInputsStopAtTheColumnWidth) {
  Run([&](tvl::app::TForm13& form) {
    auto& edit = form.Control<tvl::ui::TEdit>(u"Edit11");
    tvl::ui::test::ClickOn(edit);
    // The keys go to whichever widget has the focus, so the click must come first. Of the 27
    // digits typed, 20 stay.
    QTest::keyClicks(QApplication::focusWidget(), "123456789012345678901234567");
    EXPECT_EQ(edit.Text().size(), 20u);
  });
}

}  // namespace
}  // namespace tvl_test
