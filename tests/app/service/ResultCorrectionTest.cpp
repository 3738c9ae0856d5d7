// The windows that correct stored inspection and maintenance results and
// their number and date dialogs, driven as a user would on both twins and
// checked on the stored header, item and motor rows.
#include "app/shell/DataModule.h"
#include "platform/ui/EditMask.h"
#include "tests/app/service/ResultFixture.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tvl::ui::IDNO;
using tvl::ui::IDOK;
using tvl::ui::IDYES;
using tvl::ui::TDBNavigator;
using tvl::ui::TEdit;
using tvl::ui::TMaskEdit;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::SaveScreenshot;

// Drives the windows that change results already stored: adding, changing and deleting items, and
// moving a result to another number or date through two small dialogs. Tests store results with
// AddResult, open the window on the first header through Correct, and queue box answers before the
// click that raises the box. The window and the tests share the header table's current record, so
// moves made in one are seen in the other. A result's key is its number and date run together, and
// its items carry the same key, so a change of either part has to reach the header and its items
// alike.
class ResultCorrection : public ResultFixture {
 protected:
  // Stocks the operation names that ChooseOperation picks from when a test adds or changes an
  // item.
  void SetUp() override {
    ResultFixture::SetUp();
    AddOperations({u"Mérés", u"Tisztítás", u"Csere", u"Zsírzás"});
  }
  TForm& Window() { return tvl::app::Forms().Form(Kind().ModifyClass); }
  // Opens the correcting window on the first header.
  void Correct(std::function<void(TForm&)> Work) {
    // Rereads the headers that AddResult stored, then goes to the first one. Without this the
    // window would start on whatever record happened to be current.
    T(Kind().Header).Refresh();
    T(Kind().Header).First();
    TForm& form = Window();
    WhileShown(form, [&] { Work(form); });
  }
  // Opens Dialog from the correcting window's button and runs Work in it.
  void InDialog(TForm& Form, std::u16string_view Button, std::u16string_view Dialog,
                std::function<void(TForm&)> Work) {
    TForm& dialog = tvl::app::Forms().Form(Dialog);
    // The hook has to be in place before the click, since the dialog comes up during it. It closes
    // the dialog after Work, so Work itself must not.
    Script.OnShowForm(dialog.Name(), [Work](TForm& D) {
      Work(D);
      D.Close();
    });
    Click(Form, Button);
  }
  // Takes the same path as a user adding an item: operation, result text, store button. The fixed
  // text differs from the "r" that stored items start with.
  void AddItem(TForm& Form, std::u16string_view Operation) {
    ChooseOperation(Form, Operation);
    tvl::ui::test::Retype(Get<TEdit>(Form, u"Edit1"), u"új");
    Click(Form, u"BitBtn2");
  }
  void Navigate(TForm& Form, TNavigateBtn Button) {
    tvl::ui::test::Press(Get<TDBNavigator>(Form, u"DBNavigator1"), Button);
  }
  // The item in the grid's Index-th row (from 0) clicked.
  static void PickItem(TForm& Form, int Index) {
    tvl::ui::test::ClickCell(Get<tvl::ui::TDBGrid>(Form, u"DBGrid1"), Index);
  }
  std::string K(const char* Key) { return Key; }
};

TEST_P(ResultCorrection, AnItemAddedToThreeIsTheFourth) {
  AddResult(u"M1", u"2014.05.17", {u"Mérés", u"Tisztítás", u"Csere"});
  TForm& form = Window();
  EXPECT_EQ(form.Caption(), Kind().ModifyCaption);
  Correct([&](TForm& F) {
    EXPECT_EQ(Caption(F, u"Label2"), u"1");
    EXPECT_EQ(Caption(F, u"Label12"), u"3");
    AddItem(F, u"Zsírzás");
    EXPECT_EQ(Caption(F, u"Label12"), u"4");
    SaveScreenshot(F, "service", U(Kind().ModifyClass));
  });
  // Key and stored count. M1 and 2014.05.17 make the key M12014.05.17, and the count has to follow
  // the label from 3 to 4 in the header row too.
  EXPECT_THAT(HeaderCounts(), ElementsAre("M12014.05.17|4"));
  EXPECT_THAT(ItemNumbers(), ElementsAre("M12014.05.17|1|Mérés", "M12014.05.17|2|Tisztítás",
                                         "M12014.05.17|3|Csere", "M12014.05.17|4|Zsírzás"));
  EXPECT_TRUE(Failures.empty());
}

TEST_P(ResultCorrection, DeletingAnItemRenumbersTheRestAndCountsDown) {
  AddResult(u"M1", u"2014.05.17", {u"Mérés", u"Tisztítás", u"Csere", u"Zsírzás"});
  AddResult(u"M2", u"2014.05.18", {u"Mérés"});
  Correct([&](TForm& F) {
    // Row 1 is the second item, Tisztítás. Once it is gone Csere moves from 3 to 2 and Zsírzás
    // from 4 to 3, so the numbers stay without a gap.
    PickItem(F, 1);
    // A no first: the count must stay at 4, and the second click has to ask afresh.
    Answer(IDNO);
    MenuClick(F, u"rls1");
    EXPECT_EQ(Caption(F, u"Label12"), u"4");
    Answer(IDYES);
    MenuClick(F, u"rls1");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Törlés jóváhagyás: " + U(Kind().DeleteItemQuestion),
                                         "Törlés jóváhagyás: " + U(Kind().DeleteItemQuestion)));
    EXPECT_EQ(Caption(F, u"Label12"), u"3");
    // The only item of the second result.
    Navigate(F, TNavigateBtn::nbNext);
    Answer(IDYES);
    MenuClick(F, u"rls1");
    EXPECT_EQ(Caption(F, u"Label12"), u"0");
    // With the count at 0 the same menu item no longer asks but reports that there is nothing to
    // delete, so the answer needed is an OK.
    Answer(IDOK);
    MenuClick(F, u"rls1");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Törlés jóváhagyás: " + U(Kind().DeleteItemQuestion),
                                         "Hiba történt: " + U(Kind().NoItems)));
  });
  EXPECT_THAT(HeaderCounts(), ElementsAre("M12014.05.17|3", "M22014.05.18|0"));
  EXPECT_THAT(ItemNumbers(), ElementsAre("M12014.05.17|1|Mérés", "M12014.05.17|2|Csere",
                                         "M12014.05.17|3|Zsírzás"));
}

TEST_P(ResultCorrection, AChangedItemKeepsItsNumberAndTheCount) {
  AddResult(u"M1", u"2014.05.17", {u"Mérés", u"Tisztítás"});
  Correct([&](TForm& F) {
    PickItem(F, 1);
    // Loads the picked item into the edit fields. The store button that otherwise appends now
    // overwrites that item, which is why the count stays at 2 and Csere takes number 2.
    MenuClick(F, u"Mdosts1");
    EXPECT_EQ(Get<TEdit>(F, u"Edit1").Text(), u"r");
    ChooseOperation(F, u"Csere");
    Click(F, u"BitBtn2");
    EXPECT_TRUE(Get<tvl::ui::TDBGrid>(F, u"DBGrid1").Enabled());
  });
  EXPECT_THAT(HeaderCounts(), ElementsAre("M12014.05.17|2"));
  EXPECT_THAT(ItemNumbers(), ElementsAre("M12014.05.17|1|Mérés", "M12014.05.17|2|Csere"));
}

TEST_P(ResultCorrection, ANumberChangeRelinksEveryItem) {
  AddMotor(u"M1", u"2014.01.01");
  AddMotor(u"M2", u"2013.01.01");
  AddResult(u"M1", u"2014.05.17", {u"Mérés", u"Tisztítás", u"Csere"});
  // A result whose number belongs to no motor. Changing M1 to M3 would also run into this result's
  // key, yet the message expected is the one about the motor, so the motor is looked up first.
  AddResult(u"M3", u"2014.05.17", {});
  Correct([&](TForm& F) {
    InDialog(F, u"SpeedButton2", Kind().NumberClass, [&](TForm& D) {
      EXPECT_EQ(D.Caption(), u" Nyilvántartási szám módosítása:");
      auto& edit = Get<TEdit>(D, u"Edit1");
      EXPECT_EQ(edit.Text(), u"M1");
      // A blank number, one known nowhere, and one known from a result but not as a motor. Each
      // refusal must leave the dialog usable for the next try.
      for (const char16_t* refused : {u"  ", u"M9", u"M3"}) {
        // M3 has no motor.
        Answer(IDOK);
        tvl::ui::test::Retype(edit, refused);
        Click(D, u"BitBtn2");
      }
      EXPECT_THAT(TakeBoxes(),
                  ElementsAre("Hiba történt: Nyilvántartási szám megadása kötelező !!!",
                              "Hiba történt: Nincs ilyen nyilvántartási számú motor !!!",
                              "Hiba történt: Nincs ilyen nyilvántartási számú motor !!!"));
      // The motor search's "Átadás" hands the number over.
      tvl::app::Forms()
          .Coupling<tvl::app::IRegNumberTarget>(Kind().NumberClass)
          ->HandOverRegNumber(u"M2");
      // Stores the number handed over, as if it had been typed. No box may follow, because M2 has
      // a motor and no result on that date.
      Click(D, u"BitBtn2");
      EXPECT_THAT(TakeBoxes(), IsEmpty());
      // The discard button goes back to M2, the number stored a moment ago, and not to M1, with
      // which the dialog opened.
      tvl::ui::test::Retype(edit, u"xx");
      Click(D, u"BitBtn3");
      EXPECT_EQ(edit.Text(), u"M2") << "the value last set comes back";
      SaveScreenshot(D, "service", U(Kind().NumberClass));
    });
    EXPECT_EQ(Caption(F, u"Label12"), u"3");
  });
  // Number, date, key, item number, operation and result of each item. All three move from
  // M12014.05.17 to M22014.05.17 and keep their numbers; the graded twin's rows end in one more
  // column, empty here.
  EXPECT_THAT(
      ItemRows(),
      ElementsAre("M2|2014.05.17|M22014.05.17|1|Mérés|r" + std::string(Graded() ? "|" : ""),
                  "M2|2014.05.17|M22014.05.17|2|Tisztítás|r" + std::string(Graded() ? "|" : ""),
                  "M2|2014.05.17|M22014.05.17|3|Csere|r" + std::string(Graded() ? "|" : "")));
  EXPECT_THAT(HeaderRows(),
              ElementsAre("M2|2014.05.17|M22014.05.17|3", "M3|2014.05.17|M32014.05.17|0"));
  // Unlike a date change, a number change leaves the dates of both motors alone, even though M2
  // now has a result later than its own date.
  EXPECT_EQ(MotorDate(u"M1"), u"2014.01.01");
  EXPECT_EQ(MotorDate(u"M2"), u"2013.01.01");
}

TEST_P(ResultCorrection, ANumberChangeOntoAnotherResultsKeyIsRefused) {
  AddMotor(u"M1");
  AddMotor(u"M2");
  AddResult(u"M1", u"2014.05.17", {u"Mérés"});
  // Both results share one date, so giving the first the number M2 would make the key M22014.05.17
  // a second time.
  AddResult(u"M2", u"2014.05.17", {u"Csere"});
  Correct([&](TForm& F) {
    InDialog(F, u"SpeedButton2", Kind().NumberClass, [&](TForm& D) {
      Answer(IDOK);
      tvl::ui::test::Retype(Get<TEdit>(D, u"Edit1"), u"M2");
      Click(D, u"BitBtn2");
      EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: " + U(tvl::app::service::kKeyTaken)));
    });
    // The search for a clashing key must not leave the header table on the record it found, or the
    // next change would hit the wrong result.
    EXPECT_EQ(T(Kind().Header).FieldByName(u"NYSZAM").AsString(), u"M1") << "still current";
  });
  EXPECT_THAT(ItemNumbers(), ElementsAre("M12014.05.17|1|Mérés", "M22014.05.17|1|Csere"));
}

TEST_P(ResultCorrection, ADateChangeMovesTheResultAndSetsTheMotorsDate) {
  AddMotor(u"M1", u"2014.06.01");
  AddResult(u"M1", u"2014.05.17", {u"Mérés", u"Csere"});
  // Takes the key M12014.06.01, which the last refused date below would produce again.
  AddResult(u"M1", u"2014.06.01", {});
  Correct([&](TForm& F) {
    InDialog(F, u"SpeedButton3", Kind().DateClass, [&](TForm& D) {
      EXPECT_EQ(D.Caption(), u" Dátum módosítása:");
      auto& date = Get<TMaskEdit>(D, u"MaskEdit1");
      EXPECT_EQ(date.Text(), u"2014.05.17");
      // Empty, too short, a blank inside, a month 13 with a day 45, and a date whose key is taken.
      // The dialog reports the impossible month with the same text as a bad character, whereas the
      // entry window uses its bad date text for both.
      struct Case {
        const char16_t* Date;
        std::string Message;
      } cases[] = {
          {u"", U(Kind().DialogNoDate)},
          {u"2014.05.1", U(Kind().BadDate)},
          {u"2014.5 .17", U(Kind().DialogBadChar)},
          {u"2014.13.45", U(Kind().DialogBadChar)},
          {u"2014.06.01", U(tvl::app::service::kKeyTaken)},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(U(c.Date));
        Answer(IDOK);
        tvl::ui::test::Retype(date, c.Date);
        Click(D, u"BitBtn2");
        EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: " + c.Message));
      }
      // After all the refusals the items still carry the old key and the motor its old date, so
      // nothing was written halfway.
      EXPECT_THAT(ItemNumbers(), ElementsAre("M12014.05.17|1|Mérés", "M12014.05.17|2|Csere"));
      EXPECT_EQ(MotorDate(u"M1"), u"2014.06.01");
      // Earlier than the motor's latest result: set all the same.
      tvl::ui::test::Retype(date, u"2014.03.02");
      Click(D, u"BitBtn2");
      EXPECT_THAT(TakeBoxes(), IsEmpty());
      // Empties the field without storing. The discard button then brings back the date last
      // stored, not the 2014.05.17 the dialog opened with.
      date.Clear();
      Click(D, u"BitBtn3");
      EXPECT_EQ(date.Text(), u"2014.03.02");
      SaveScreenshot(D, "service", U(Kind().DateClass));
    });
  });
  EXPECT_THAT(ItemNumbers(), ElementsAre("M12014.03.02|1|Mérés", "M12014.03.02|2|Csere"));
  EXPECT_THAT(HeaderCounts(), ElementsAre("M12014.03.02|2", "M12014.06.01|0"));
  // The motor follows the moved result back to March although its result of 2014.06.01 is still
  // there.
  EXPECT_EQ(MotorDate(u"M1"), u"2014.03.02");
}

TEST_P(ResultCorrection, NavigatorChecksTellEveryFaultAndStopOnlyTheirOwnButton) {
  // Three dates for the checks: two letters among the digits, a day of one digit, and a good one.
  // The first gives two messages on a move, the second gives one.
  AddResult(u"A1", u"2014.0x.1y", {});
  AddResult(u"B1", u"2014.05.1", {u"Mérés"});
  AddResult(u"C1", u"2014.05.17", {u"Mérés"});
  const std::string bad = "Hiba történt: " + U(Kind().BadDate);
  Correct([&](TForm& F) {
    // Two bad characters: two messages; the move posts nothing.
    for (int i = 0; i < 2; ++i)
      Answer(IDOK);
    // The messages do not hold the move back: the window tells of both faults on A1 and still goes
    // on to B1.
    Navigate(F, TNavigateBtn::nbNext);
    EXPECT_THAT(TakeBoxes(), ElementsAre(bad, bad));
    EXPECT_EQ(T(Kind().Header).FieldByName(u"NYSZAM").AsString(), u"B1");
    // A short date: its edit cannot be posted through the navigator.
    auto& header = T(Kind().Header);
    // Puts an unsaved change on the header with the short date. The post button must refuse it,
    // while cancel and next report the same fault and still do their work.
    header.Edit();
    header.FieldByName(u"EREDM").SetAsString(u"más");
    Answer(IDOK);
    Navigate(F, TNavigateBtn::nbPost);
    EXPECT_THAT(TakeBoxes(), ElementsAre(bad));
    Answer(IDOK);
    Navigate(F, TNavigateBtn::nbCancel);
    Answer(IDOK);
    Navigate(F, TNavigateBtn::nbNext);
    EXPECT_THAT(TakeBoxes(), ElementsAre(bad, bad));
    // The flag of the moves is gone: an item add on a good header counts.
    AddItem(F, u"Csere");
    EXPECT_THAT(TakeBoxes(), IsEmpty());
  });
  EXPECT_THAT(HeaderCounts(), ElementsAre("A12014.0x.1y|0", "B12014.05.1|1", "C12014.05.17|2"));
  // The text "más" was cancelled and is stored nowhere.
  EXPECT_THAT(Rows(Kind().Header, u"NYSZAM, EREDM", u"NYSZAM"),
              ElementsAre("A1|rendben", "B1|rendben", "C1|rendben"));
  EXPECT_THAT(ItemNumbers(),
              ElementsAre("B12014.05.1|1|Mérés", "C12014.05.17|1|Mérés", "C12014.05.17|2|Csere"));
}

TEST_P(ResultCorrection, AHeaderHeldElsewhereGetsNoItemAndLosesNoneMultiProcess) {
  AddResult(u"M1", u"2014.05.17", {u"Mérés", u"Csere"});
  // Holds the lock on M1's header row while the window works. The assertion comes first because
  // without the lock the add and the delete would simply succeed.
  LockHolder holder(DataDir(), U(Kind().Header), "NYSZAM", "M1");
  ASSERT_TRUE(holder.Holding());
  const std::string question =
      "Figyelem: Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk újra ?";
  Correct([&](TForm& F) {
    // Adding an item has to change the count in the locked header. The no declines another try,
    // and the item must then not be stored either.
    Answer(IDNO);
    AddItem(F, u"Zsírzás");
    PickItem(F, 0);
    // Deleting asks its own question first and meets the lock after that, hence a yes and then a
    // no.
    Answer(IDYES);
    Answer(IDNO);
    MenuClick(F, u"rls1");
    EXPECT_THAT(
        TakeBoxes(),
        ElementsAre(question, "Törlés jóváhagyás: " + U(Kind().DeleteItemQuestion), question));
    EXPECT_EQ(Caption(F, u"Label12"), u"2");
    EXPECT_EQ(tvl::ui::Screen().Cursor(), tvl::ui::TCursor::crDefault);
  });
  EXPECT_TRUE(holder.Release());
  EXPECT_THAT(HeaderCounts(), ElementsAre("M12014.05.17|2"));
  EXPECT_THAT(ItemNumbers(), ElementsAre("M12014.05.17|1|Mérés", "M12014.05.17|2|Csere"));
  // The text after << is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

TEST_P(ResultCorrection, ADeclinedItemWriteLeavesTheCountMultiProcess) {
  AddResult(u"M1", u"2014.05.17", {u"Mérés"});
  // This time the item table is held and not a header row. The failure therefore comes when the
  // item is written out, with a message about the table.
  LockHolder holder(DataDir(), U(Kind().Items), "*", "");
  ASSERT_TRUE(holder.Holding());
  Correct([&](TForm& F) {
    Answer(IDNO);
    AddItem(F, u"Csere");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Figyelem: Adatok kiírása nem sikerült (másik "
                                         "felhasználó zárolta a táblát) ! Megpróbáljuk újra ?"));
  });
  EXPECT_TRUE(holder.Release());
  // The count must not run ahead of the items: with the new item declined it stays at 1 in the
  // header.
  EXPECT_THAT(HeaderCounts(), ElementsAre("M12014.05.17|1"));
  EXPECT_THAT(ItemNumbers(), ElementsAre("M12014.05.17|1|Mérés"));
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

TEST_P(ResultCorrection, BothTwinsCarryTheInspectionItemHints) {
  TForm& form = Window();
  // The correcting window shows these inspection texts on both twins, so they are written out here
  // and not taken from Kind().
  EXPECT_EQ(Get<tvl::ui::TButton>(form, u"BitBtn2").Hint(), u"Vizsgálati tétel rögzítése !");
  EXPECT_EQ(Get<tvl::ui::TButton>(form, u"BitBtn3").Hint(),
            u"Vizsgálati tétel adatainak elvetése !");
  EXPECT_EQ(Get<tvl::ui::TDBGrid>(form, u"DBGrid1").Hint(),
            u"Használja a jobb egérgombot|Vizsgálati tételek módosításához vagy törléséhez "
            u"használja a jobb egér gombot !");
  auto& navigator = Get<TDBNavigator>(form, u"DBNavigator1");
  EXPECT_EQ(navigator.ButtonHint(TNavigateBtn::nbPost), u"Rekord tárolása|Rekord tárolása !");
  // The correcting window offers no deletion of a whole result; its navigator hides that button.
  EXPECT_FALSE(navigator.ButtonVisible(TNavigateBtn::nbDelete));
  // The entry window names its own kind.
  TForm& entry = tvl::app::Forms().Form(Kind().EntryClass);
  EXPECT_EQ(Get<tvl::ui::TButton>(entry, u"BitBtn4").Hint(), Kind().ItemStoreHint);
}

// Runs every test above twice, with false and with true, one run for each twin. KindName supplies
// the ending of the test names.
INSTANTIATE_TEST_SUITE_P(Twins, ResultCorrection, ::testing::Bool(), KindName);

}  // namespace
}  // namespace tvl_test
