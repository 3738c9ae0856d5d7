// The windows that record inspection and maintenance results, driven as a
// user would on both twins and checked on the stored header, item and
// motor rows.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>

#include <cerrno>
#include <cstdlib>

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
using tvl::ui::TCheckBox;
using tvl::ui::TComboBox;
using tvl::ui::TEdit;
using tvl::ui::TMaskEdit;
using tvl::ui::TMemo;
using tvl::ui::test::SaveScreenshot;

// Drives the windows that record new results and checks what reaches the header, item and motor
// tables. Items are collected first as rows of a work table shared by all workstations, told apart
// by a random tag; storing turns the window's own rows into numbered items under a new header and
// starts the next entry under a new tag. To show that entries do not disturb each other, the
// program can run itself again as a second workstation, which finds its orders in the environment
// variable named here.
constexpr const char* kWorkstationVar = "TVL_RESULT_WORKSTATION";

// A second workstation: this test program run again with only
// ResultWorkstation.AppendsAWorkRow, which appends one work row tagged Tag
// to Table of the data directory Dir. True when it ended well.
bool SecondWorkstationAppends(const std::string& Dir, const std::string& Table, int32_t Tag) {
  // The link /proc/self/exe names the running program on Linux, so no path has to be known. The
  // filter keeps the second run to the one test meant for it.
  std::vector<std::string> args{"/proc/self/exe",
                                "--gtest_filter=ResultWorkstation.AppendsAWorkRow"};
  std::vector<std::string> env{std::string(kWorkstationVar) + "=" + Dir + "|" + Table + "|" +
                               std::to_string(Tag)};
  // Passes the parent's environment on, so the second run works under the same settings.
  for (char** var = environ; *var != nullptr; ++var)
    env.emplace_back(*var);
  // These lists hold bare pointers into the strings of args and env. They are filled only once
  // those vectors are complete, because a later push_back could move the strings and leave the
  // pointers dangling.
  std::vector<char*> argv, envp;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& var : env)
    envp.push_back(var.data());
  // Both lists must end in a null pointer, which is how posix_spawn finds their end.
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so in that case it is taken up
  // again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal counts as failed, as does a nonzero exit code, which is how a
  // failed test ends the run.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The second workstation's side; skipped in an ordinary run.
TEST(ResultWorkstation, AppendsAWorkRow) {
  const char* spec = std::getenv(kWorkstationVar);
  // The variable is set by SecondWorkstationAppends; without it there is no table to write to.
  if (spec == nullptr) GTEST_SKIP() << "the entry tests' second workstation";
  const std::string text(spec);
  // Splits directory, table and tag at the bars. In "dir|table|4242" they stand at 3 and 9, so the
  // table is the 5 characters from 4. With no bar at all first is npos, first + 1 wraps to 0 and
  // the second search fails too, so one assertion covers both.
  const size_t first = text.find('|');
  const size_t second = text.find('|', first + 1);
  ASSERT_NE(second, std::string::npos);
  const QString dir = QString::fromStdString(text.substr(0, first));
  const QString table = QString::fromStdString(text.substr(first + 1, second - first - 1));
  tdb::TdbStartInterface();
  {
    // The inner block makes sure the data module is gone before the database interface is stopped.
    tvl::app::TDataModule2 data(dir.toStdU16String());
    data.OpenTables();
    auto& work = data.tbl(table.toStdU16String());
    work.Append();
    work.FieldByName(u"AZ").SetAsInteger(std::stoi(text.substr(second + 1)));
    work.FieldByName(u"MUVELET").SetAsString(u"másik gép");
    work.Post();
    data.CloseTables();
  }
  tdb::TdbStopInterface();
}

// Fixture for the entry windows. EnterItem adds a row to the work table, EnterHeader fills in
// number and date, and BitBtn2 then stores the whole entry.
class ResultEntry : public ResultFixture {
 protected:
  void SetUp() override {
    ResultFixture::SetUp();
    AddOperations({u"Szigetelés mérés", u"Csapágy vizsgálat", u"Tisztítás"});
  }
  TForm& Window() { return tvl::app::Forms().Form(Kind().EntryClass); }

  void EnterItem(TForm& Form, std::u16string_view Operation, std::u16string_view Result,
                 std::u16string_view Grade = u"") {
    ChooseOperation(Form, Operation);
    tvl::ui::test::Retype(Get<TEdit>(Form, u"Edit3"), Result);
    // The other twin has no grade, so Grade is ignored there and tests can pass one for both.
    if (Graded()) tvl::ui::test::Retype(Get<TComboBox>(Form, u"ComboBox1"), Grade);
    Click(Form, u"BitBtn4");
  }
  void EnterHeader(TForm& Form, std::u16string_view Number, std::u16string_view Date) {
    tvl::ui::test::Retype(Get<TEdit>(Form, u"Edit1"), Number);
    tvl::ui::test::Retype(Get<TMaskEdit>(Form, u"MaskEdit1"), Date);
  }
  // The operations the grid shows, row by row.
  static std::vector<std::u16string> Shown(TForm& Form) {
    // Reads the cells as displayed, so the order checked is the one the user sees and not that of
    // the table.
    auto& grid = Get<tvl::ui::TDBGrid>(Form, u"DBGrid1");
    std::vector<std::u16string> rows;
    for (int row = 0; row < grid.RowCount(); ++row)
      rows.push_back(grid.CellText(row, 0));
    return rows;
  }
  // The first three columns shared by header and item rows. M1 and 2014.05.17 give
  // "M1|2014.05.17|M12014.05.17".
  std::string Key(const char* Number, const char* Date) {
    return std::string(Number) + "|" + Date + "|" + Number + Date;
  }
};

TEST_P(ResultEntry, StoresTheItemsLeftNumberedInTheirOrderOfEntry) {
  AddMotor(u"AB-12", u"2013.01.01");
  TForm& form = Window();
  EXPECT_EQ(form.Caption(), Kind().EntryCaption);
  WhileShown(form, [&] {
    EnterHeader(form, u"AB-12", u"2014.05.17");
    tvl::ui::test::Tick(Get<TCheckBox>(form, u"CheckBox1"));
    // The blanks around this text and around the first item's result must be gone in the stored
    // rows.
    tvl::ui::test::Retype(Get<TEdit>(form, u"Edit2"), u"  Megfelelt ");
    if (Graded()) {
      tvl::ui::test::Retype(Get<TMaskEdit>(form, u"MaskEdit2"), u"4");
      tvl::ui::test::Tick(Get<TCheckBox>(form, u"CheckBox2"));
    }
    tvl::ui::test::Retype(Get<TMemo>(form, u"Memo1"), u"első sor\r\nmásodik sor");
    EnterItem(form, u"Szigetelés mérés", u" jó ", u"5");
    EnterItem(form, u"Csapágy vizsgálat", u"kopott", u"2");
    EnterItem(form, u"Tisztítás", u"kész");
    EXPECT_EQ(Caption(form, u"Label12"), u"3");
    SaveScreenshot(form, "service", U(Kind().EntryClass));
    // The second item is deleted after the question.
    tvl::ui::test::ClickCell(Get<tvl::ui::TDBGrid>(form, u"DBGrid1"), 1);
    // Row 1 is the second item entered. With it gone Tisztítás, entered third, is stored as number
    // 2.
    Answer(IDYES);
    MenuClick(form, u"rls1");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Törlés jóváhagyás: " + U(Kind().DeleteItemQuestion)));
    EXPECT_EQ(Caption(form, u"Label12"), u"2");
    // Stores the entry: header, items, the motor's date, and then an emptied window, as the checks
    // below follow in turn.
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), IsEmpty());
    // The window is empty for the next entry.
    EXPECT_EQ(Caption(form, u"Label2"), u"1");
    EXPECT_EQ(Caption(form, u"Label12"), u"0");
    EXPECT_EQ(Get<TEdit>(form, u"Edit1").Text(), u"");
    // An empty date field still shows the dots of its mask, so its text is not an empty string.
    EXPECT_EQ(Get<TMaskEdit>(form, u"MaskEdit1").Text(), u"    .  .  ");
    EXPECT_FALSE(Get<TCheckBox>(form, u"CheckBox1").Checked());
  });
  // The rows of the graded twin have a grade as last column. It is empty for the item entered
  // without one, hence the bar at the end.
  if (Graded())
    EXPECT_THAT(ItemRows(), ElementsAre(Key("AB-12", "2014.05.17") + "|1|Szigetelés mérés|jó|5",
                                        Key("AB-12", "2014.05.17") + "|2|Tisztítás|kész|"));
  else
    EXPECT_THAT(ItemRows(), ElementsAre(Key("AB-12", "2014.05.17") + "|1|Szigetelés mérés|jó",
                                        Key("AB-12", "2014.05.17") + "|2|Tisztítás|kész"));
  EXPECT_THAT(HeaderRows(), ElementsAre(Key("AB-12", "2014.05.17") + "|2"));
  // The header reads back field by field.
  auto& header = T(Kind().Header);
  header.Refresh();
  header.First();
  EXPECT_TRUE(header.FieldByName(u"TERV").AsBoolean());
  EXPECT_EQ(header.FieldByName(u"EREDM").AsString(), u"Megfelelt");
  EXPECT_EQ(header.FieldByName(u"MEGJ").AsString(), u"első sor\r\nmásodik sor");
  if (Graded()) {
    EXPECT_EQ(header.FieldByName(u"OSZT").AsString(), u"4");
    EXPECT_TRUE(header.FieldByName(u"KARBSZ").AsBoolean());
  }
  EXPECT_EQ(MotorDate(u"AB-12"), u"2014.05.17");
  // Nothing of the entry may stay behind in the shared work table.
  EXPECT_THAT(WorkRows(), IsEmpty());
  EXPECT_TRUE(Failures.empty());
}

TEST_P(ResultEntry, AResultWithoutItemsCountsNone) {
  AddMotor(u"M1");
  TForm& form = Window();
  WhileShown(form, [&] {
    EnterHeader(form, u"M1", u"2014.05.17");
    Click(form, u"BitBtn2");
  });
  // A header may be stored alone; its count is then 0.
  EXPECT_THAT(HeaderRows(), ElementsAre(Key("M1", "2014.05.17") + "|0"));
  EXPECT_THAT(ItemRows(), IsEmpty());
}

TEST_P(ResultEntry, AChangedItemKeepsItsPlace) {
  AddMotor(u"M1");
  TForm& form = Window();
  WhileShown(form, [&] {
    EnterItem(form, u"Szigetelés mérés", u"a");
    EnterItem(form, u"Tisztítás", u"b");
    tvl::ui::test::ClickCell(Get<tvl::ui::TDBGrid>(form, u"DBGrid1"), 0);
    // Loads the first item for changing and locks the grid, so that no other row can be picked
    // until the change is stored or dropped.
    MenuClick(form, u"Mdosts1");
    EXPECT_FALSE(Get<tvl::ui::TDBGrid>(form, u"DBGrid1").Enabled());
    EXPECT_EQ(Get<TEdit>(form, u"Edit3").Text(), u"a");
    ChooseOperation(form, u"Csapágy vizsgálat");
    tvl::ui::test::Retype(Get<TEdit>(form, u"Edit3"), u"c");
    Click(form, u"BitBtn4");
    EXPECT_TRUE(Get<tvl::ui::TDBGrid>(form, u"DBGrid1").Enabled());
    // The changed item stays first and is not moved to the end, so it will also be stored as
    // number 1.
    EXPECT_THAT(Shown(form), ElementsAre(u"Csapágy vizsgálat", u"Tisztítás"));
    // "Elvet" of an item being changed leaves the row as it was.
    MenuClick(form, u"Mdosts1");
    // Drops the change: the fields are emptied and the grid is free again, while the row keeps the
    // values stored before.
    Click(form, u"BitBtn5");
    EXPECT_TRUE(Get<tvl::ui::TDBGrid>(form, u"DBGrid1").Enabled());
    EXPECT_EQ(Get<TEdit>(form, u"Edit3").Text(), u"");
    EnterHeader(form, u"M1", u"2014.05.17");
    Click(form, u"BitBtn2");
  });
  const std::string tail = Graded() ? "|" : "";
  EXPECT_THAT(ItemRows(), ElementsAre(Key("M1", "2014.05.17") + "|1|Csapágy vizsgálat|c" + tail,
                                      Key("M1", "2014.05.17") + "|2|Tisztítás|b" + tail));
}

TEST_P(ResultEntry, LooksTheNumberUpAsTypedAndStoresItTrimmed) {
  // A motor whose stored number begins with a blank, which tells the number as typed from the
  // number trimmed.
  AddMotor(u" M7");
  TForm& form = Window();
  WhileShown(form, [&] {
    Answer(IDOK);
    // Without the blank no motor is found, so the search uses the text exactly as typed.
    EnterHeader(form, u"M7", u"2014.05.17");
    Click(form, u"BitBtn2");
    EXPECT_THAT(
        TakeBoxes(),
        ElementsAre("Hiba történt: Nincs ilyen nyilvántartási számú motor az adatbázisban !!!"));
    EnterHeader(form, u" M7", u"2014.05.17");
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), IsEmpty());
  });
  // The header gets the trimmed number, and so does its key, while the date below goes to the
  // motor found under the untrimmed one.
  EXPECT_THAT(HeaderRows(), ElementsAre(Key("M7", "2014.05.17") + "|0"));
  EXPECT_EQ(MotorDate(u" M7"), u"2014.05.17");
}

TEST_P(ResultEntry, RefusesAMissingNumberOrMotorAndEveryDateThatNamesNoDay) {
  AddMotor(u"M1", u"2013.01.01");
  // One case for each refusal. Among the dates are one too short, one with a blank inside, a month
  // 13, and 29 February in 2015, which is not a leap year; those four share one message, and the
  // empty date has its own.
  struct Case {
    const char16_t* Number;
    const char16_t* Date;
    std::string Message;
  } cases[] = {
      {u"  ", u"2014.05.17", "A motor nyilvántartási számának megadása kötelező !!!"},
      {u"M2", u"2014.05.17", "Nincs ilyen nyilvántartási számú motor az adatbázisban !!!"},
      {u"M1", u"", U(Kind().EntryNoDate)},
      {u"M1", u"2014.05.1", U(Kind().BadDate)},
      {u"M1", u"2014.5 .17", U(Kind().BadDate)},
      {u"M1", u"2014.13.45", U(Kind().BadDate)},
      {u"M1", u"2015.02.29", U(Kind().BadDate)},
  };
  TForm& form = Window();
  WhileShown(form, [&] {
    // One item is entered beforehand, so the count of 1 after each refusal shows that the entry
    // has not been emptied.
    EnterItem(form, u"Tisztítás", u"x");
    for (const Case& c : cases) {
      SCOPED_TRACE(U(c.Number) + " " + U(c.Date));
      Answer(IDOK);
      EnterHeader(form, c.Number, c.Date);
      Click(form, u"BitBtn2");
      EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: " + c.Message));
      EXPECT_EQ(Caption(form, u"Label12"), u"1") << "the entry stays";
      EXPECT_EQ(tvl::ui::Screen().Cursor(), tvl::ui::TCursor::crDefault);
    }
  });
  EXPECT_THAT(HeaderRows(), IsEmpty());
  EXPECT_THAT(ItemRows(), IsEmpty());
  // The motor keeps its date, so the refusals come before anything is written.
  EXPECT_EQ(MotorDate(u"M1"), u"2013.01.01");
}

TEST_P(ResultEntry, RefusesAnItemWithoutOperationOrWithABadGrade) {
  TForm& form = Window();
  WhileShown(form, [&] {
    Answer(IDOK);
    // Stores an item with no operation chosen.
    Click(form, u"BitBtn4");
    std::vector<std::string> expected{"Hiba történt: " + U(Kind().NoOperation)};
    if (Graded()) {
      Answer(IDOK);
      // A letter as grade; the message allows the numbers from 0 to 9.
      EnterItem(form, u"Tisztítás", u"x", u"a");
      expected.push_back(
          "Hiba történt: Hibás a vizsgálati művelet osztályzata (csak 0 - 9 közé eső szám lehet) "
          "!!!");
    }
    Answer(IDOK);
    // Change and delete both need an item to work on and report the same fault when the grid is
    // empty.
    MenuClick(form, u"Mdosts1");
    Answer(IDOK);
    MenuClick(form, u"rls1");
    expected.push_back("Hiba történt: " + U(Kind().NoItems));
    expected.push_back("Hiba történt: " + U(Kind().NoItems));
    EXPECT_EQ(TakeBoxes(), expected);
    EXPECT_EQ(Caption(form, u"Label12"), u"0");
  });
  EXPECT_THAT(WorkRows(), IsEmpty());
}

TEST_P(ResultEntry, AnEarlierDateReplacesTheMotorsLastDate) {
  // The motor's date is later than the result entered below. It is replaced all the same, so it
  // follows the result stored last and not the latest one.
  AddMotor(u"M1", u"2014.06.01");
  TForm& form = Window();
  WhileShown(form, [&] {
    EnterHeader(form, u"M1", u"2014.05.17");
    Click(form, u"BitBtn2");
  });
  EXPECT_EQ(MotorDate(u"M1"), u"2014.05.17");
}

TEST_P(ResultEntry, RefusesASecondResultOfOneKey) {
  AddMotor(u"M1");
  TForm& form = Window();
  WhileShown(form, [&] {
    EnterHeader(form, u"M1", u"2014.05.17");
    Click(form, u"BitBtn2");
    // A filter in force on the headers hides nothing from the check.
    auto& header = T(Kind().Header);
    // This filter hides the result just stored. The check for a second result with the same key
    // has to find it regardless, and must then put the filter text and its state back as they
    // were.
    header.SetFilterText(u"NYSZAM = 'X'");
    header.SetFiltered(true);
    EnterItem(form, u"Tisztítás", u"x");
    EnterHeader(form, u"M1", u"2014.05.17");
    Answer(IDOK);
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: " + U(tvl::app::service::kKeyTaken)));
    EXPECT_EQ(Caption(form, u"Label12"), u"1");
    EXPECT_EQ(header.Filter(), u"NYSZAM = 'X'");
    EXPECT_TRUE(header.Filtered());
    header.SetFiltered(false);
  });
  EXPECT_THAT(HeaderRows(), ElementsAre(Key("M1", "2014.05.17") + "|0"));
  // The refused entry's item must not end up under the result that already has this key.
  EXPECT_THAT(ItemRows(), IsEmpty());
}

TEST_P(ResultEntry, DiscardAsksThenEmptiesTheEntry) {
  TForm& form = Window();
  WhileShown(form, [&] {
    EnterItem(form, u"Tisztítás", u"x");
    tvl::ui::test::Retype(Get<TEdit>(form, u"Edit1"), u"M1");
    // A no leaves both the typed number and the item in place; the yes that follows clears both.
    Answer(IDNO);
    Click(form, u"BitBtn3");
    EXPECT_EQ(Get<TEdit>(form, u"Edit1").Text(), u"M1");
    EXPECT_EQ(Caption(form, u"Label12"), u"1");
    Answer(IDYES);
    Click(form, u"BitBtn3");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Figyelem: Biztosan elveti az aktuális adatokat ?",
                                         "Figyelem: Biztosan elveti az aktuális adatokat ?"));
    EXPECT_EQ(Get<TEdit>(form, u"Edit1").Text(), u"");
    EXPECT_EQ(Caption(form, u"Label12"), u"0");
    // Read while the window is still open, so it is the discard and not the closing that removed
    // the rows.
    EXPECT_THAT(WorkRows(), IsEmpty());
  });
}

TEST_P(ResultEntry, TheTagIsNewToTheWholeWorkTableAndClosingKeepsOtherEntries) {
  // Another workstation's entry, tagged 77.
  auto& work = T(Kind().Work);
  work.Append();
  work.FieldByName(u"AZ").SetAsInteger(77);
  work.FieldByName(u"MUVELET").SetAsString(u"más");
  work.Post();
  // Under the previous tag's filter the search for 77 would find nothing.
  work.SetFilterText(u"AZ = '5'");
  work.SetFiltered(true);
  ListedRandom random;
  // The first number drawn is 77, which the work table already holds, so the window has to draw
  // again and takes 500.
  random.Values = {77, 500};
  // Puts the listed numbers in place of the random source until the test ends. It is declared
  // after random, so it is destroyed first and does not outlive what it refers to.
  tvl::os::ScopedRandomSource scope(random);
  TForm& form = Window();
  WhileShown(form, [&] {
    EXPECT_EQ(work.Filter(), u"AZ = '500'");
    EXPECT_EQ(Caption(form, u"Label12"), u"0");
    EnterItem(form, u"Tisztítás", u"x");
    // Both entries lie in the same table; the filter on the tag is what keeps the row tagged 77
    // out of the grid and the count.
    EXPECT_THAT(WorkRows(), ElementsAre("77|más", "500|Tisztítás"));
  });
  // Closing removes the unstored rows tagged 500 and nothing else.
  EXPECT_THAT(WorkRows(), ElementsAre("77|más"));
  // The filter set before opening does not come back: the work table is left without one.
  EXPECT_FALSE(work.Filtered());
  EXPECT_EQ(work.Filter(), u"");
}

TEST_P(ResultEntry, AnotherWorkstationEnteringMeanwhileKeepsItsRowsMultiProcess) {
  AddMotor(u"M1");
  ListedRandom random;
  // The window opens with 100. After the entry is stored it draws 4242, by then used by the second
  // workstation, and has to go on to 300.
  random.Values = {100, 4242, 300};
  tvl::os::ScopedRandomSource scope(random);
  TForm& form = Window();
  auto& work = T(Kind().Work);
  WhileShown(form, [&] {
    EnterItem(form, u"Tisztítás", u"x");
    // Returns after the second process has ended, so its row is in the table for the checks that
    // follow. A failed ASSERT here leaves only the lambda, not the whole test.
    ASSERT_TRUE(SecondWorkstationAppends(DataDir(), U(Kind().Work), 4242));
    EXPECT_EQ(Caption(form, u"Label12"), u"1");
    EnterItem(form, u"Szigetelés mérés", u"y");
    EXPECT_EQ(Caption(form, u"Label12"), u"2");
    EnterHeader(form, u"M1", u"2014.05.17");
    Click(form, u"BitBtn2");
    // The other's tag is not drawn again.
    EXPECT_EQ(work.Filter(), u"AZ = '300'");
    // Left unstored on purpose: closing must remove this row tagged 300 and keep the one tagged
    // 4242.
    EnterItem(form, u"Tisztítás", u"z");
  });
  EXPECT_EQ(ItemRows().size(), 2u);
  EXPECT_THAT(WorkRows(), ElementsAre("4242|másik gép"));
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

TEST_P(ResultEntry, EnterMovesOnToTheNextField) {
  TForm& form = Window();
  WhileShown(form, [&] {
    auto& edit = Get<TEdit>(form, u"Edit1");
    tvl::ui::test::ClickOn(edit);
    QTest::keyClick(edit.Handle(), Qt::Key_Return);
    EXPECT_TRUE(Get<TMaskEdit>(form, u"MaskEdit1").Focused());
    auto& result = Get<TEdit>(form, u"Edit3");
    tvl::ui::test::ClickOn(result);
    QTest::keyClick(result.Handle(), Qt::Key_Return);
    // Only that the focus leaves is checked here, not where it goes.
    EXPECT_FALSE(result.Focused());
  });
}

TEST_P(ResultEntry, TheMotorSearchHandsTheNumberOver) {
  TForm& form = Window();
  WhileShown(form, [&] {
    // With no motor stored the search does not open and a message appears instead.
    Answer(IDOK);
    Click(form, u"SpeedButton2");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: Üres a motor adattábla !!!"));
    AddMotor(u"M9");
    TForm& search = tvl::app::Forms().Form(u"TForm158");
    // Plays the search window's part: it hands M9 over and closes. It must be set up before the
    // click that opens the search.
    Script.OnShowForm(search.Name(), [](TForm& Search) {
      // "Átadás" reaches the first showing window that takes a number.
      for (std::u16string_view name : {u"TForm157", u"TForm160", u"TForm119", u"TForm121"})
        if (tvl::app::Forms().Showing(name)) {
          tvl::app::Forms().Coupling<tvl::app::IRegNumberTarget>(name)->HandOverRegNumber(u"M9");
          break;
        }
      Search.Close();
    });
    Click(form, u"SpeedButton2");
    EXPECT_EQ(Get<TEdit>(form, u"Edit1").Text(), u"M9");
  });
}

TEST_P(ResultEntry, ALockedMotorGivenUpStoresNothingAndKeepsTheEntryMultiProcess) {
  AddMotor(u"M1", u"2013.01.01");
  TForm& form = Window();
  // Holds the motor's row and not the result tables. Storing has to set the motor's date, so
  // without that row nothing else may be written either.
  LockHolder holder(DataDir(), "Motor", "NYSZAM", "M1");
  ASSERT_TRUE(holder.Holding());
  WhileShown(form, [&] {
    EnterItem(form, u"Szigetelés mérés", u"a");
    EnterItem(form, u"Tisztítás", u"b");
    EnterHeader(form, u"M1", u"2014.05.17");
    // Declines another try at the locked motor. Header and items must be absent, while the window
    // still shows the number and both items.
    Answer(IDNO);
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Figyelem: Adatrekord nem szerkeszthető (másik "
                                         "felhasználó zárolta) ! Megpróbáljuk újra ?"));
    EXPECT_EQ(Caption(form, u"Label12"), u"2");
    EXPECT_EQ(Get<TEdit>(form, u"Edit1").Text(), u"M1");
    EXPECT_THAT(HeaderRows(), IsEmpty());
    EXPECT_THAT(ItemRows(), IsEmpty());
    EXPECT_EQ(tvl::ui::Screen().Cursor(), tvl::ui::TCursor::crDefault);
    ASSERT_TRUE(holder.Release());
    // The same button again with the lock gone and nothing retyped. That it stores both items
    // proves the entry was kept whole.
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), IsEmpty());
  });
  EXPECT_THAT(HeaderRows(), ElementsAre(Key("M1", "2014.05.17") + "|2"));
  EXPECT_EQ(ItemRows().size(), 2u);
  EXPECT_EQ(MotorDate(u"M1"), u"2014.05.17");
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

// Both twins go through every entry test, with the bool that Graded() and Kind() depend on.
INSTANTIATE_TEST_SUITE_P(Twins, ResultEntry, ::testing::Bool(), KindName);

}  // namespace
}  // namespace tvl_test
