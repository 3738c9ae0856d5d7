// The windows that delete stored inspection and maintenance results with
// their items, driven with the navigator on both twins.
#include "app/shell/DataModule.h"
#include "tests/app/service/ResultFixture.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tvl::ui::IDNO;
using tvl::ui::IDYES;
using tvl::ui::TDBNavigator;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::SaveScreenshot;

// Drives the windows that delete a whole stored result, header and items together, with the
// navigator's delete button. Delete opens the window on the first header and runs a test's steps
// in it; the yes or no is queued before the press. The tests check that items go with their header
// and with no other, and that a refusal or a lock leaves both in place.
class ResultDeletion : public ResultFixture {
 protected:
  void Delete(std::function<void(TForm&)> Work) {
    // Rereads the stored headers and starts from the first, since the delete button acts on the
    // current record.
    T(Kind().Header).Refresh();
    T(Kind().Header).First();
    TForm& form = tvl::app::Forms().Form(Kind().DeleteClass);
    WhileShown(form, [&] { Work(form); });
  }
  void Press(TForm& Form, TNavigateBtn Button) {
    tvl::ui::test::Press(Get<TDBNavigator>(Form, u"DBNavigator1"), Button);
  }
  const std::string kAsk = "Figyelem: Biztosan törli az adatokat ?";
};

TEST_P(ResultDeletion, DeletesTheHeaderWithAllItsItems) {
  AddMotor(u"M1", u"2014.05.17");
  AddResult(u"M1", u"2014.05.17", {u"Mérés", u"Tisztítás", u"Csere"});
  AddResult(u"M2", u"2014.05.18", {u"Mérés"});
  Delete([&](TForm& F) {
    EXPECT_EQ(F.Caption(), Kind().DeleteCaption);
    EXPECT_EQ(Caption(F, u"Label2"), u"2");
    EXPECT_EQ(Caption(F, u"Label12"), u"3");
    SaveScreenshot(F, "service", U(Kind().DeleteClass));
    Answer(IDYES);
    Press(F, TNavigateBtn::nbDelete);
    EXPECT_THAT(TakeBoxes(), ElementsAre(kAsk));
    EXPECT_EQ(Caption(F, u"Label2"), u"1");
    // M2's result has become the current one, so the item count shown is now its own.
    EXPECT_EQ(Caption(F, u"Label12"), u"1");
  });
  EXPECT_THAT(HeaderCounts(), ElementsAre("M22014.05.18|1"));
  EXPECT_THAT(ItemNumbers(), ElementsAre("M22014.05.18|1|Mérés"));
  // Deleting a result does not take back the date it once gave the motor.
  EXPECT_EQ(MotorDate(u"M1"), u"2014.05.17");
  EXPECT_TRUE(Failures.empty());
}

TEST_P(ResultDeletion, NoKeepsTheResultAndTheNextPressAsksAgain) {
  AddResult(u"M1", u"2014.05.17", {u"Mérés"});
  Delete([&](TForm& F) {
    Answer(IDNO);
    Press(F, TNavigateBtn::nbDelete);
    // Checked while the window is still open: a flag left standing from the no could affect the
    // next press, which has to ask again.
    EXPECT_EQ(tvl::app::Forms().Flags(Kind().DeleteClass).v_no, 0) << "lowered by the refusal";
    EXPECT_THAT(HeaderCounts(), ElementsAre("M12014.05.17|1"));
    Answer(IDYES);
    Press(F, TNavigateBtn::nbDelete);
    EXPECT_THAT(TakeBoxes(), ElementsAre(kAsk, kAsk));
    EXPECT_EQ(Caption(F, u"Label2"), u"0");
  });
  EXPECT_THAT(HeaderCounts(), IsEmpty());
  EXPECT_THAT(ItemNumbers(), IsEmpty());
}

TEST_P(ResultDeletion, AHeaderHeldElsewhereKeepsItsItemsMultiProcess) {
  AddResult(u"M1", u"2014.05.17", {u"Mérés", u"Csere"});
  LockHolder holder(DataDir(), U(Kind().Header), "NYSZAM", "M1");
  ASSERT_TRUE(holder.Holding());
  Delete([&](TForm& F) {
    Answer(IDYES);
    // Declines another try at the locked header. The items must still be there afterwards, so they
    // may not be deleted before the header is secured.
    Answer(IDNO);
    Press(F, TNavigateBtn::nbDelete);
    EXPECT_THAT(TakeBoxes(), ElementsAre(kAsk,
                                         "Figyelem: Adatrekord nem szerkeszthető (másik "
                                         "felhasználó zárolta) ! Megpróbáljuk újra ?"));
    EXPECT_EQ(Caption(F, u"Label12"), u"2");
  });
  EXPECT_TRUE(holder.Release());
  EXPECT_THAT(HeaderCounts(), ElementsAre("M12014.05.17|2"));
  EXPECT_THAT(ItemNumbers(), ElementsAre("M12014.05.17|1|Mérés", "M12014.05.17|2|Csere"));
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

// Each test runs once for either twin, named by KindName.
INSTANTIATE_TEST_SUITE_P(Twins, ResultDeletion, ::testing::Bool(), KindName);

}  // namespace
}  // namespace tvl_test
