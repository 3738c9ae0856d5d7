// The data module's table events: count labels, delete confirmations, the
// motor's coil cascade, coil stamping, the invoice item filter, the
// refusals of the inspection and maintenance windows, and the lock
// questions against a second process (tools/tvl_lockholder) holding a row.
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "tests/app/shell/LockHolder.h"
#include "tests/app/shell/ShellFixture.h"

namespace tvl_test {
namespace {

using namespace tvl::app;
using tdb::components::TTdbTable;
using tvl::ui::Application;
using tvl::ui::IDNO;
using tvl::ui::IDOK;
using tvl::ui::IDYES;
using tvl::ui::TForm;

// A window that keeps the counts the data module writes.
class TCountForm : public TForm, public ICountLabels {
 public:
  explicit TCountForm(std::u16string_view ClassName)
      : TForm(TFormRegistry::InstanceName(ClassName)) {}
  // Only the last count per label is kept. Tests read it through operator[], so a label that was
  // never written reads as 0.
  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override {
    Counts[std::u16string(LabelName)] = Count;
  }
  std::map<std::u16string, int32_t> Counts;
};

// The factory is set before the first Forms().Form call, so that the form built is a TCountForm;
// if some other form comes back, the reference dynamic_cast throws std::bad_cast. The lambda keeps
// a view, not a copy of the name, so pass a literal or other text that outlives the factory.
TCountForm& CountForm(std::u16string_view ClassName) {
  Forms().SetFactory(ClassName, [ClassName]() -> TForm& {
    return Application().CreateForm<TCountForm>(ClassName);
  });
  return dynamic_cast<TCountForm&>(Forms().Form(ClassName));
}

// Shows the window modally and runs Work while it is on the screen.
void WhileShowing(std::u16string_view ClassName, tvl::ui::TUiScript& Script,
                  const std::function<void()>& Work) {
  TForm& form = Forms().Form(ClassName);
  // Must be registered before ShowModal, which does not return until the callback closes the form.
  // Capturing Work by reference works because the modal run ends before this function returns. If
  // Work throws, Close is skipped.
  Script.OnShowForm(form.Name(), [&Work](TForm& Shown) {
    Work();
    Shown.Close();
  });
  form.ShowModal();
}

// Runs Operation and tells whether it ended in a silent abort.
bool Aborted(const std::function<void()>& Operation) {
  // Only EAbort counts as a silent abort. Other exceptions pass through and fail the test instead
  // of being taken for a refusal.
  try {
    Operation();
  } catch (const tvl::db::EAbort&) {
    return true;
  }
  return false;
}

class TableEvents : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    Data = &OpenData();
  }
  TTdbTable& T(std::u16string_view Name) { return Data->tbl(Name); }

  // A motor with its stator and rotor coils.
  void AddMotor(std::u16string_view Number, int StatorCoils, int RotorCoils) {
    // The motor has to be posted and current before its coils are appended: a coil is given only
    // TEKMEGN here, and its NYSZAM comes from the motor it follows. AddMotor(u"M1", 2, 1) gives T1
    // and T2 in Motor_Allr_tek and T1 in Motor_Fr_Tek.
    TTdbTable& motor = T(u"Motor");
    motor.Append();
    motor.FieldByName(u"NYSZAM").SetAsString(Number);
    motor.Post();
    for (auto [table, count] :
         {std::pair{u"Motor_Allr_tek", StatorCoils}, std::pair{u"Motor_Fr_Tek", RotorCoils}})
      for (int i = 0; i < count; ++i) {
        TTdbTable& coils = T(table);
        coils.Append();
        coils.FieldByName(u"TEKMEGN").SetAsString(u"T" + tvl::db::IntToStr(i + 1));
        coils.Post();
      }
  }
  // Rows of Table whose NYSZAM is Number, read without the link.
  int CoilsOf(std::u16string_view Table, std::u16string_view Number) {
    TTdbTable& table = T(Table);
    // Linked, the table would show the current motor's coils only, and coils left behind by a
    // deleted motor would go uncounted. The walk also moves the table's cursor, so don't rely on
    // its row afterwards.
    table.SetMasterSource(nullptr);
    int count = 0;
    for (table.First(); !table.Eof(); table.Next())
      if (table.FieldByName(u"NYSZAM").AsString() == Number) ++count;
    // The link is put back with both source and field, as later AddMotor calls and coil edits
    // depend on it. This suits only tables that follow Motor by NYSZAM.
    table.SetMasterSource(Data->dsr(u"Motor"));
    table.SetMasterFields(u"NYSZAM");
    return count;
  }
  bool GoToMotor(std::u16string_view Number) {
    // Serves two purposes in the tests: it makes the motor current, and its false result shows
    // that the motor is gone.
    return T(u"Motor").FindKey({tvl::db::TVariant(std::u16string(Number))});
  }
  // Box texts come in the order shown, so comparing the whole list checks the number and sequence
  // of questions as well as their wording.
  std::vector<std::u16string> Texts() const {
    std::vector<std::u16string> texts;
    for (const auto& box : Script.Boxes())
      texts.push_back(box.Text);
    return texts;
  }

  TDataModule2* Data = nullptr;
};

const std::u16string kSure = u"Biztosan törölhető ?";
const std::u16string kDeleteLocked =
    u"Adatrekord nem törölhető (másik felhasználó zárolta) ! Megpróbáljuk újra ?";
// Differs from the delete question in a single word, so comparing full texts tells an edit refusal
// from a delete refusal.
const std::u16string kEditLocked =
    u"Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk újra ?";

TEST_F(TableEvents, DeletingAMotorAsksOnceAndTakesItsCoilsAlong) {
  AddMotor(u"M1", 2, 1);
  AddMotor(u"M2", 1, 1);
  TCountForm& deletion = CountForm(u"TForm14");
  ASSERT_TRUE(GoToMotor(u"M1"));
  Script.QueueAnswer(IDYES);
  // One answer is queued although a motor and three coils go: the coils removed by the cascade
  // must not ask on their own.
  WhileShowing(u"TForm14", Script, [&] { T(u"Motor").Delete(); });
  ASSERT_EQ(Script.Boxes().size(), 1u);
  EXPECT_EQ(Script.Boxes()[0].Text, kSure);
  EXPECT_EQ(Script.Boxes()[0].Caption, u"Törlés jóváhagyás:");
  EXPECT_FALSE(GoToMotor(u"M1"));
  EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M1"), 0);
  EXPECT_EQ(CoilsOf(u"Motor_Fr_Tek", u"M1"), 0);
  // M2 has coils in both tables to show that the cascade stops at the deleted motor's number.
  EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M2"), 1);
  EXPECT_EQ(CoilsOf(u"Motor_Fr_Tek", u"M2"), 1);
  // Two motors less the deleted one.
  EXPECT_EQ(deletion.Counts[u"Label2"], 1);
  EXPECT_FALSE(Data->TdbDatabase1().InTransaction());
}

TEST_F(TableEvents, AMotorDeleteAnsweredNoKeepsEverything) {
  AddMotor(u"M1", 2, 1);
  ASSERT_TRUE(GoToMotor(u"M1"));
  Script.QueueAnswer(IDNO);
  EXPECT_TRUE(Aborted([&] { T(u"Motor").Delete(); }));
  EXPECT_TRUE(GoToMotor(u"M1"));
  EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M1"), 2);
}

TEST_F(TableEvents, AMotorHeldElsewhereAndAbandonedKeepsEveryCoilMultiProcess) {
  AddMotor(u"M1", 2, 1);
  LockHolder holder(DataDir(), "Motor", "NYSZAM", "M1");
  ASSERT_TRUE(holder.Holding());
  ASSERT_TRUE(GoToMotor(u"M1"));
  Script.QueueAnswer(IDYES);  // delete it
  Script.QueueAnswer(IDYES);  // retry while held
  Script.QueueAnswer(IDNO);   // give up
  EXPECT_TRUE(Aborted([&] { T(u"Motor").Delete(); }));
  // The first yes confirms the delete, the second asks for a retry that meets the lock again, and
  // the no gives up. The delete was confirmed, yet the coils counted below must still be 2 and 1,
  // with no transaction left open.
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{kSure, kDeleteLocked, kDeleteLocked}));
  EXPECT_EQ(Script.Boxes()[1].Caption, u"Figyelem:");
  EXPECT_TRUE(holder.Release());
  T(u"Motor").Refresh();
  EXPECT_TRUE(GoToMotor(u"M1"));
  EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M1"), 2);
  EXPECT_EQ(CoilsOf(u"Motor_Fr_Tek", u"M1"), 1);
  EXPECT_FALSE(Data->TdbDatabase1().InTransaction());
}

TEST_F(TableEvents, WhileScrappedMotorsAreDeletedNothingIsAskedAndNoCoilGoes) {
  AddMotor(u"M1", 2, 1);
  ASSERT_TRUE(GoToMotor(u"M1"));
  WhileShowing(u"TForm143", Script, [&] { T(u"Motor").Delete(); });
  EXPECT_TRUE(Script.Boxes().empty());
  EXPECT_FALSE(GoToMotor(u"M1"));
  // The coils outlive their motor here, which CoilsOf can see only because it drops the link
  // before counting.
  EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M1"), 2);
}

TEST_F(TableEvents, ACoilDeletedInTheModificationWindowIsConfirmed) {
  AddMotor(u"M1", 2, 0);
  ASSERT_TRUE(GoToMotor(u"M1"));
  Script.QueueAnswer(IDNO);
  Script.QueueAnswer(IDYES);
  WhileShowing(u"TForm15", Script, [&] {
    // The queued no aborts the first delete and the queued yes lets the second through, so one of
    // the two coils remains.
    EXPECT_TRUE(Aborted([&] { T(u"Motor_Allr_tek").Delete(); }));
    EXPECT_FALSE(Aborted([&] { T(u"Motor_Allr_tek").Delete(); }));
  });
  ASSERT_EQ(Script.Boxes().size(), 2u);
  EXPECT_EQ(Script.Boxes()[0].Text,
            u"Biztosan törölhető (a tekercs adatok nem visszaállíthatók) ?");
  EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M1"), 1);
}

TEST_F(TableEvents, CoilsPostedInTheActiveModificationWindowTakeTheMotorsExactNumber) {
  // Spaces at both ends and inside show that the number is stamped as it stands, without trimming.
  AddMotor(u" M 7 ", 0, 0);
  ASSERT_TRUE(GoToMotor(u" M 7 "));
  WhileShowing(u"TForm15", Script, [&] {
    TTdbTable& coils = T(u"Motor_Fr_Tek");
    coils.Append();
    // A wrong number is typed in on purpose; the post has to replace it with the current motor's.
    coils.FieldByName(u"NYSZAM").SetAsString(u"OTHER");
    coils.FieldByName(u"TEKMEGN").SetAsString(u"R1");
    coils.Post();
  });
  EXPECT_EQ(CoilsOf(u"Motor_Fr_Tek", u" M 7 "), 1);
  EXPECT_EQ(CoilsOf(u"Motor_Fr_Tek", u"OTHER"), 0);
}

TEST_F(TableEvents, EditingACoilInTheModificationWindowKeepsItsRow) {
  AddMotor(u"M1", 3, 0);
  ASSERT_TRUE(GoToMotor(u"M1"));
  TCountForm& modify = CountForm(u"TForm15");
  WhileShowing(u"TForm15", Script, [&] {
    TTdbTable& coils = T(u"Motor_Allr_tek");
    coils.First();
    // The second of three rows is used so that a jump to either end during Edit would show up as a
    // different TEKMEGN.
    coils.Next();
    const std::u16string name = coils.FieldByName(u"TEKMEGN").AsString();
    coils.Edit();
    EXPECT_EQ(coils.FieldByName(u"TEKMEGN").AsString(), name);
    coils.Cancel();
  });
  // Matches the one motor, not its three coils.
  EXPECT_EQ(modify.Counts[u"Label2"], 1);
}

TEST_F(TableEvents, MotorPostsAreVetoedOnlyWhileThePlanningWindowShows) {
  Forms().Flags(u"TForm155").v_hiba = 1;
  AddMotor(u"M1", 0, 0);  // the flag of a closed window blocks nothing
  WhileShowing(u"TForm155", Script, [&] {
    TTdbTable& motor = T(u"Motor");
    motor.Edit();
    motor.FieldByName(u"TIPSZ").SetAsString(u"X");
    EXPECT_TRUE(Aborted([&] { motor.Post(); }));
    // Refused again because this veto does not use up its flag: v_hiba is still 1 at the end. The
    // flag of TForm159 in the next test is cleared by its first refusal.
    EXPECT_TRUE(Aborted([&] { motor.Post(); }));
    // A refused post leaves the edit open, so it is dropped before the window closes.
    motor.Cancel();
  });
  EXPECT_EQ(Forms().Flags(u"TForm155").v_hiba, 1);
}

TEST_F(TableEvents, ResultWindowsRefuseOnePostAndOneDelete) {
  TTdbTable& inspections = T(u"Bevizsg");
  inspections.Append();
  inspections.FieldByName(u"NYSZAM").SetAsString(u"M1");
  Forms().Flags(u"TForm159").v_hiba = 1;
  EXPECT_TRUE(Aborted([&] { inspections.Post(); }));
  EXPECT_EQ(Forms().Flags(u"TForm159").v_hiba, 0);
  // The same pending row is posted again without a new Append, since the refusal left it in place
  // and reset the flag to 0.
  EXPECT_FALSE(Aborted([&] { inspections.Post(); }));
  // Set before the row is added: v_no lets the post through and stops only the delete, once.
  Forms().Flags(u"TForm123").v_no = 1;
  TTdbTable& maintenance = T(u"Karbant");
  maintenance.Append();
  maintenance.FieldByName(u"NYSZAM").SetAsString(u"M1");
  maintenance.Post();
  EXPECT_TRUE(Aborted([&] { maintenance.Delete(); }));
  EXPECT_EQ(Forms().Flags(u"TForm123").v_no, 0);
  EXPECT_EQ(maintenance.RecordCount(), 1);
  EXPECT_FALSE(Aborted([&] { maintenance.Delete(); }));
  EXPECT_EQ(maintenance.RecordCount(), 0);
}

TEST_F(TableEvents, LookupDeletesAreConfirmedAndCounted) {
  TCountForm& types = CountForm(u"TForm3");
  TTdbTable& table = T(u"T_Mtip");
  for (std::u16string_view tip : {u"A", u"B"}) {
    table.Append();
    table.FieldByName(u"TIP").SetAsString(tip);
    table.Post();
  }
  EXPECT_EQ(types.Counts[u"Label2"], 2);
  Script.QueueAnswer(IDNO);
  EXPECT_TRUE(Aborted([&] { table.Delete(); }));
  Script.QueueAnswer(IDYES);
  table.Delete();
  // The refused delete leaves the count at 2 and the confirmed one brings it to 1.
  EXPECT_EQ(types.Counts[u"Label2"], 1);
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{kSure, kSure}));
}

TEST_F(TableEvents, TheEditQuestionRepeatsWhileTheRowIsHeldAndTellsTheBatchRunMultiProcess) {
  AddMotor(u"M1", 0, 0);
  LockHolder holder(DataDir(), "Motor", "NYSZAM", "M1");
  ASSERT_TRUE(holder.Holding());
  ASSERT_TRUE(GoToMotor(u"M1"));
  Script.QueueAnswer(IDYES);
  Script.QueueAnswer(IDYES);
  Script.QueueAnswer(IDNO);
  // Answers the closing message, a fourth box that follows the three lock questions once the last
  // of them is answered no.
  Script.QueueAnswer(IDOK);
  WhileShowing(u"TForm154", Script, [&] { EXPECT_TRUE(Aborted([&] { T(u"Motor").Edit(); })); });
  const std::u16string batch =
      u"Az eljárás nem, vagy csak részben hajtódott végre (hajtsa végre újra) !";
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{kEditLocked, kEditLocked, kEditLocked, batch}));
  EXPECT_EQ(Script.Boxes()[3].Caption, u"Figyelem");
  EXPECT_TRUE(holder.Release());
  // Once released, the edit goes through at once.
  T(u"Motor").Edit();
  T(u"Motor").Cancel();
  // Still the four boxes from before, so the edit after the release asked nothing.
  EXPECT_EQ(Script.Boxes().size(), 4u);
}

TEST_F(TableEvents, ARefusedPostOfResultItemsIsCancelledInTheResultWindowMultiProcess) {
  // The row to be posted is new, so there is no stored row to hold; "*" with an empty key makes
  // the helper hold the table instead.
  LockHolder holder(DataDir(), "Karbant_tet", "*", "");
  ASSERT_TRUE(holder.Holding());
  const std::u16string question =
      u"Adatok kiírása nem sikerült (másik felhasználó zárolta a táblát) ! Megpróbáljuk újra ?";
  // A refused table lock takes the engine a while: one question is enough
  // here, asking again is the edit test's.
  Script.QueueAnswer(IDNO);
  WhileShowing(u"TForm120", Script, [&] {
    TTdbTable& items = T(u"Karbant_tet");
    items.Append();
    items.FieldByName(u"MUVELET").SetAsString(u"Csere");
    EXPECT_TRUE(Aborted([&] { items.Post(); }));
    // Back in browse without a Cancel from the test: the refusal itself has dropped the appended
    // row.
    EXPECT_EQ(items.State(), tvl::db::TDataSetState::dsBrowse);
  });
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{question}));
  EXPECT_EQ(Script.Boxes()[0].Caption, u"Figyelem:");
  EXPECT_TRUE(holder.Release());
  EXPECT_EQ(T(u"Karbant_tet").RecordCount(), 0);
}

TEST_F(TableEvents, TheInvoiceGridNarrowsTheItemsToTheCurrentInvoice) {
  TTdbTable& invoices = T(u"Szamla");
  // Both invoices carry number 12, so the number alone could not tell them apart, and the
  // apostrophe tests the quoting in the filter.
  for (std::u16string_view supplier : {u"O'Brien Kft.", u"Alfa"}) {
    invoices.Append();
    invoices.FieldByName(u"SZALL").SetAsString(supplier);
    invoices.FieldByName(u"SZLASZ").SetAsString(u"12");
    invoices.Post();
  }
  invoices.First();
  EXPECT_FALSE(T(u"Szamla_Tet").Filtered());  // nobody asked for it
  WhileShowing(u"TForm148", Script, [&] {
    // Whichever way the invoices are ordered, going to the last row and then back lands on O'Brien
    // by a scroll made while the window shows. The loop ends because that supplier was posted
    // above.
    invoices.Last();
    while (invoices.FieldByName(u"SZALL").AsString() != u"O'Brien Kft.")
      invoices.Prior();
  });
  for (std::u16string_view name : {u"Szamla_Tet", u"Szamla_Tet_Mtars"}) {
    EXPECT_TRUE(T(name).Filtered());
    // The apostrophe is doubled inside the quoted value, and the filter stays on after the window
    // has closed.
    EXPECT_EQ(T(name).Filter(), u"SZALL='O''Brien Kft.' and SZLASZ='12'");
  }
}

// A component that, like a large filtered table, cannot tell its count.
class TUncountedTable : public TTdbTable {
 public:
  TUncountedTable() : TTdbTable(nullptr) {}

 protected:
  // -1 stands for an unknown count, which leaves TrueRecordCount to walk the rows.
  int32_t GetRecordCount() override { return -1; }
};

TEST_F(TableEvents, ATableThatCannotCountIsWalkedQuietlyAndKeepsItsRow) {
  TTdbTable& suppliers = T(u"Szall");
  for (std::u16string_view name : {u"A", u"B", u"C"}) {
    suppliers.Append();
    suppliers.FieldByName(u"SZALL").SetAsString(name);
    suppliers.Post();
  }
  TUncountedTable table;
  table.SetDatabaseName(u"TdbDatabase1");
  table.SetTableName(u"Szall");
  // Ordered by SZALL the rows run A, B, C, so First and Next stop on B, a middle row the walk must
  // return to.
  table.SetIndexName(u"SZALL");
  table.Open();
  table.First();
  table.Next();
  int scrolls = 0;
  // Attached only after the positioning, so scrolls starts from 0 and any movement heard during
  // the count would raise it.
  table.AfterScroll = [&scrolls](tvl::db::TDataSet&) { ++scrolls; };
  EXPECT_EQ(TrueRecordCount(table), 3);
  EXPECT_EQ(table.FieldByName(u"SZALL").AsString(), u"B");
  EXPECT_EQ(scrolls, 0);
  table.Next();  // the handler is back
  EXPECT_EQ(scrolls, 1);
}

// A walk over the motors without their coils: a control bound to the motor
// (as the grid of a window built earlier) hears none of its rows, and when
// the walk ends, however it ends, the control shows the motor then current
// and the coils follow the motor again.
TEST_F(TableEvents, AWalkWithoutCoilsMovesTheMotorUnseenAndLeavesItFollowed) {
  AddMotor(u"M1", 2, 0);
  AddMotor(u"M2", 1, 0);
  AddMotor(u"M3", 0, 0);
  TTdbTable& motor = T(u"Motor");
  tvl::db::TDataSource grid(nullptr);
  grid.SetDataSet(&motor);
  std::vector<std::u16string> shown;
  grid.OnDataChange = [&](tvl::db::TDataSource&, tvl::db::TField*) {
    shown.push_back(motor.FieldByName(u"NYSZAM").AsString());
  };
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the walk fails" : "the walk ends");
    motor.First();
    // Going to the first motor notifies the control too, so the list is emptied just before the
    // walk.
    shown.clear();
    try {
      // The guard lives only in the try block. Its destructor links the coils again before the
      // catch body runs, so both passes are checked in the same state below.
      const TDetachedCoils detached;
      for (motor.First(); !motor.Eof(); motor.Next())
        if (fails && motor.FieldByName(u"NYSZAM").AsString() == u"M2")
          throw std::runtime_error("stopped");
      EXPECT_TRUE(shown.empty());
    } catch (const std::runtime_error&) {
      EXPECT_TRUE(fails);
    }
    // The failing walk stops on M2; the full one reaches the end of the table with M3 still
    // current.
    const std::u16string current = fails ? u"M2" : u"M3";
    // Exactly one entry: the control is told once, at the end, and not once for each row passed.
    EXPECT_EQ(shown, std::vector<std::u16string>{current});
    ASSERT_TRUE(GoToMotor(u"M1"));
    EXPECT_EQ(shown.back(), u"M1");
    // Two is M1's own number of coils; with the link still off all three coil rows would be
    // counted.
    EXPECT_EQ(T(u"Motor_Allr_tek").RecordCount(), 2);
  }
  // Unhooked while shown still exists: it is declared after grid, so it is destroyed first, and
  // the handler writes to it.
  grid.SetDataSet(nullptr);
}

}  // namespace
}  // namespace tvl_test
