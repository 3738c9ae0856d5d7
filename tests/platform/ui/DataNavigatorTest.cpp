// The record navigator over an engine table: what each button does, its
// enabled states, hints, the action hook that may cancel a button, the
// delete confirmation, and posts and deletes that go through the data set's
// events, its lock handlers included.
#include <gtest/gtest.h>

#include <QToolButton>

#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "tests/platform/ui/DataTest.h"
#include "tests/platform/ui/EngineTables.h"

namespace tvl::ui::test {
namespace {

using db::TDataSetState;
using enum TNavigateBtn;

// Drives a database navigator over a five-row engine table and checks the current row, the state
// and the stored records after its clicks. A click runs from Nav through Source to Table; the
// outcome is read from Table or, for stored records, through a separate component that Engine
// opens. Nav is attached before Table opens, and the tests start browsing on ID 1. Exceptions that
// reach the application's handler collect in Failures, so an empty list means nothing was
// reported.
class DataNavigator : public DataTest {
 protected:
  DataNavigator() {
    Engine.CreateTable(u"tipus", {{u"ID", tdb::kTdbColLongInt}, {u"TIP", tdb::kTdbColString, 20}});
    Engine.Fill(u"tipus", {{1, u"tip1"}, {2, u"tip2"}, {3, u"tip3"}, {4, u"tip4"}, {5, u"tip5"}});
    Source.SetDataSet(&Table);
    Form = &Application().CreateForm<TForm>(u"Form3");
    Nav = &Form->Create<TDBNavigator>(u"DBNavigator1");
    Nav->SetDataSource(&Source);
    Table.Open();
  }
  // Members are destroyed before the base class's destructor runs, and Nav is still attached to
  // Source, so the forms have to go here.
  ~DataNavigator() override { Application().DestroyForms(); }
  int32_t CurrentId() { return Table.FieldByName(u"ID").AsInteger(); }
  int32_t StoredCount() { return Engine.StoredCount(u"tipus"); }

  TEngineTables Engine;
  // Engine is declared first because this initializer calls it and it owns the component. NewTable
  // leaves the component closed, so the constructor body can still create and fill the stored
  // table before Open.
  TTdbTable& Table = Engine.NewTable(u"tipus");
  db::TDataSource Source{nullptr};
  TForm* Form;
  TDBNavigator* Nav;
};

TEST_F(DataNavigator, EachButtonActsOnTheDataSet) {
  struct Step {
    TNavigateBtn Button;
    int32_t Id;  // current ID afterwards (0: a new row)
    TDataSetState State;
  };
  // A cancelled insert leaves the table component on its last row, so the
  // insert is tried there.
  const Step Steps[] = {
      {nbLast, 5, TDataSetState::dsBrowse},    {nbInsert, 0, TDataSetState::dsInsert},
      {nbCancel, 5, TDataSetState::dsBrowse},  {nbPrior, 4, TDataSetState::dsBrowse},
      {nbFirst, 1, TDataSetState::dsBrowse},   {nbNext, 2, TDataSetState::dsBrowse},
      {nbEdit, 2, TDataSetState::dsEdit},      {nbCancel, 2, TDataSetState::dsBrowse},
      {nbRefresh, 2, TDataSetState::dsBrowse},
  };
  // The steps share one cursor, so each expected ID follows from the row before: last gives 5,
  // prior 4, first 1, next 2, and the edit and its cancel stay on 2. Moving a step changes what
  // the later ones must expect.
  for (const Step& S : Steps) {
    SCOPED_TRACE(static_cast<int>(S.Button));
    Nav->BtnClick(S.Button);
    EXPECT_EQ(Table.State(), S.State);
    EXPECT_EQ(CurrentId(), S.Id);
  }
  Nav->BtnClick(nbEdit);
  Table.FieldByName(u"TIP").SetAsString(u"új");
  Nav->BtnClick(nbPost);
  EXPECT_EQ(Table.State(), TDataSetState::dsBrowse);
  // Stored counts rows from 0, so row 1 is the record with ID 2 on which the steps ended.
  EXPECT_EQ(Engine.Stored(u"tipus", 1, u"TIP").AsString(), u"új");
  EXPECT_TRUE(Failures.empty());
}

TEST_F(DataNavigator, ButtonsAreEnabledAsTheStateAllows) {
  auto Enabled = [&] {
    std::string Flags;
    for (int I = 0; I < 10; ++I)
      Flags += Nav->ButtonEnabled(static_cast<TNavigateBtn>(I)) ? '1' : '0';
    return Flags;
  };
  // first prior next last insert delete edit post cancel refresh
  EXPECT_EQ(Enabled(), "0011111001") << "at the first row";
  Table.Last();
  EXPECT_EQ(Enabled(), "1100111001") << "at the last row";
  // The table is still on its last row, so next and last stay 0 while edit turns off and post and
  // cancel turn on: 1100111001 becomes 1100110111.
  Table.Edit();
  EXPECT_EQ(Enabled(), "1100110111") << "while editing";
  Table.Cancel();
  Source.SetDataSet(nullptr);
  EXPECT_EQ(Enabled(), "0000000000") << "without a data set";
}

TEST_F(DataNavigator, BeforeActionAbortLeavesTheTableUntouched) {
  std::vector<TNavigateBtn> Seen;
  Nav->BeforeAction = [&](TComponent& Sender, TNavigateBtn Button) {
    EXPECT_EQ(&Sender, Nav);
    // The button is noted before the abort, so Seen holds the cancelled ones as well.
    Seen.push_back(Button);
    if (Button == nbDelete || Button == nbNext) db::Abort();
  };
  int Clicks = 0;
  Nav->OnClick = [&](TComponent&, TNavigateBtn) { ++Clicks; };
  Nav->BtnClick(nbDelete);
  Nav->BtnClick(nbNext);
  EXPECT_EQ(StoredCount(), 5);
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_TRUE(Script.Boxes().empty()) << "cancelled before the confirmation";
  EXPECT_TRUE(Failures.empty()) << "a silent abort shows nothing";
  EXPECT_EQ(Clicks, 0) << "nor runs OnClick";
  // The hook lets nbLast pass, which shows that an earlier abort does not block later clicks. Of
  // the three clicks only this one reaches OnClick.
  Nav->BtnClick(nbLast);
  EXPECT_EQ(CurrentId(), 5);
  EXPECT_EQ(Clicks, 1);
  EXPECT_EQ(Seen, (std::vector<TNavigateBtn>{nbDelete, nbNext, nbLast}));
}

TEST_F(DataNavigator, DeleteAsksUnlessItsConfirmationIsOff) {
  struct Case {
    bool Confirm;
    int Answer;  // 0: no box expected
    int32_t RowsAfter;
  };
  // The cases work on the same table, so the counts run on: No keeps 5, Yes leaves 4, and the
  // delete without a box leaves 3.
  const Case Cases[] = {{true, IDNO, 5}, {true, IDYES, 4}, {false, 0, 3}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.RowsAfter);
    // Boxes from earlier cases are still in the list, so the check below compares with the count
    // before this click.
    const size_t Boxes = Script.Boxes().size();
    Nav->SetConfirmDelete(C.Confirm);
    if (C.Answer != 0) Script.QueueAnswer(C.Answer);
    Nav->BtnClick(nbDelete);
    EXPECT_EQ(StoredCount(), C.RowsAfter);
    ASSERT_EQ(Script.Boxes().size(), Boxes + (C.Answer != 0 ? 1 : 0));
    if (C.Answer != 0) {
      EXPECT_EQ(Script.Boxes().back().Text, u"Delete record?");
    }
  }
}

TEST_F(DataNavigator, PostAndDeleteGoThroughTheDataSetsEvents) {
  // A veto on the data set stops the navigator's delete quietly.
  Table.BeforeDelete = [](db::TDataSet&) { db::Abort(); };
  Nav->SetConfirmDelete(false);
  Nav->BtnClick(nbDelete);
  EXPECT_EQ(StoredCount(), 5);
  EXPECT_TRUE(Failures.empty());

  // A failure of the post reaches the handler with the navigator as sender.
  Table.BeforePost = [](db::TDataSet&) { db::DatabaseError(u"Table is locked"); };
  Nav->BtnClick(nbEdit);
  Nav->BtnClick(nbPost);
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_EQ(Failures[0].Sender, Nav);
  EXPECT_EQ(Failures[0].Message, "Table is locked");
  EXPECT_EQ(Table.State(), TDataSetState::dsEdit);

  std::vector<std::string> Events;
  Table.BeforePost = [&](db::TDataSet&) { Events.push_back("before post"); };
  Table.AfterPost = [&](db::TDataSet&) { Events.push_back("after post"); };
  Table.BeforeDelete = [&](db::TDataSet&) { Events.push_back("before delete"); };
  Table.AfterDelete = [&](db::TDataSet&) { Events.push_back("after delete"); };
  // The failed post left the row in dsEdit, so this click finishes that same edit, now under
  // handlers that let it through.
  Nav->BtnClick(nbPost);
  Nav->BtnClick(nbDelete);
  EXPECT_EQ(Events, (std::vector<std::string>{"before post", "after post", "before delete",
                                              "after delete"}));
  EXPECT_EQ(StoredCount(), 4);
}

TEST_F(DataNavigator, LockHandlersOfTheDataSetDecideOnARowAnotherSessionHolds) {
  TTdbTable& Other = Engine.NewOtherTable(u"tipus");
  Other.Open();
  // Both components stand on the first row after opening, so Table's delete and edit run into this
  // lock.
  Other.Edit();  // another workstation holds the first row
  std::vector<std::string> Refused;
  auto GiveUp = [&](db::TDataSet& DataSet, db::EDatabaseError& E, db::TDataAction& Action) {
    EXPECT_EQ(&DataSet, &Table);
    Refused.push_back(E.what());
    Action = db::TDataAction::daAbort;
  };
  Table.OnDeleteError = GiveUp;
  Table.OnEditError = GiveUp;
  Nav->SetConfirmDelete(false);
  Nav->BtnClick(nbDelete);
  Nav->BtnClick(nbEdit);
  EXPECT_EQ(Refused.size(), 2u) << "each button met the lock";
  EXPECT_EQ(StoredCount(), 5);
  EXPECT_EQ(Table.State(), TDataSetState::dsBrowse);
  EXPECT_TRUE(Failures.empty()) << "abandoning shows nothing more";

  // A retry once the other lets go goes through.
  Table.OnDeleteError = [&](db::TDataSet&, db::EDatabaseError&, db::TDataAction& Action) {
    // The lock has to go before daRetry is returned, since the retry would otherwise meet it
    // again.
    Other.Cancel();
    Action = db::TDataAction::daRetry;
  };
  Nav->BtnClick(nbDelete);
  EXPECT_EQ(StoredCount(), 4);
  EXPECT_TRUE(Failures.empty());
}

TEST_F(DataNavigator, ChosenButtonsShowWithTheirHints) {
  Nav->SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast, nbDelete, nbRefresh});
  Nav->SetHints({u"Első rekord|Első rekord !", u"Előző rekord|Előző rekord !",
                 u"Következő rekord|Következő rekord !", u"Utolsó rekord|Utolsó rekord !",
                 u"Új rekord|Új rekord !", u"Rekord törlése|Rekord törlése !",
                 u"Rekord szerkesztése|Rekord szerkesztése !", u"Tárolás|Tárolás !",
                 u"Elvetés|Elvetés !", u"Frissítés|Frissítés !"});
  EXPECT_TRUE(Nav->ButtonVisible(nbDelete));
  EXPECT_FALSE(Nav->ButtonVisible(nbInsert));
  EXPECT_EQ(Nav->ButtonHint(nbPost), u"Tárolás|Tárolás !");
  // The list includes hidden buttons and is indexed by button value, so 4 is insert and 5 is
  // delete.
  const auto Buttons = Nav->Handle()->findChildren<QToolButton*>();
  ASSERT_EQ(Buttons.size(), 10);
  // The form is never shown, so isVisible would be false for every button; isHidden still tells
  // the one that was explicitly hidden.
  EXPECT_TRUE(Buttons[4]->isHidden());
  // The bar splits a hint: the part before it becomes the tool tip, the part after it the status
  // tip.
  EXPECT_EQ(Buttons[5]->toolTip().toStdU16String(), u"Rekord törlése");
  EXPECT_EQ(Buttons[5]->statusTip().toStdU16String(), u"Rekord törlése !");

  Script.QueueAnswer(IDYES);
  // A disabled button ignores click(), so the lost record also shows that delete was enabled.
  Buttons[5]->click();  // a user's click goes the same way
  EXPECT_EQ(StoredCount(), 4);
}

}  // namespace
}  // namespace tvl::ui::test
