// Automatic scrapping driven as a user would: the criteria, the export file
// compared byte for byte, the scrapped motors and the log rows stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/ComCtrls.h"
#include "tests/app/service/ScrapFixture.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tvl::ui::TCheckBox;
using tvl::ui::TComboBox;
using tvl::ui::TForm;

// Binary mode keeps each "\r\n" as two bytes, so a comparison also covers the line ends. A file
// that can't be opened yields an empty string rather than an error, so comparing with "" doesn't
// show that the file exists.
std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Drives TForm137 through its own controls. The tests add motors first, then act on the window
// inside Show, and read the tables, the log and the files once Show has returned. An answer to a
// box or dialog has to be queued in Script before the press that brings it up, because the press
// runs into that box.
class AutoScrapping : public ScrapFixture {
 protected:
  TForm& Form() { return tvl::app::Forms().Form(u"TForm137"); }
  void Show(std::function<void()> Work) {
    WhileShown(Form(), {u"Selejtezés", u"Végrehajtás", u"Automata"}, std::move(Work));
  }
  // Has to set the box to On, not flip it: State is called repeatedly on a box already ticked, and
  // the criterion must stay on.
  void Tick(std::u16string_view Box, bool On = true) {
    tvl::ui::test::Tick(Get<TCheckBox>(Form(), Box), On);
  }
  // Ticks "Állapota" with the relation and the value typed.
  void State(std::u16string_view Relation, std::u16string_view Value) {
    // The tick comes first because the two combo boxes are disabled until CheckBox2 is on, and
    // typing needs them enabled.
    Tick(u"CheckBox2");
    tvl::ui::test::Retype(Get<TComboBox>(Form(), u"ComboBox2"), Relation);
    tvl::ui::test::Retype(Get<TComboBox>(Form(), u"ComboBox3"), Value);
  }
  // Chooses the export file through the save dialog.
  void ChooseFile(std::u16string_view Name, int FilterIndex = 1) {
    // Queued before the press, since the click opens the dialog. The index counts from 1: 1 is the
    // text filter, which can add ".txt", and 2 is the filter for all files, which leaves the name
    // as typed.
    Script.QueueFile(Name, FilterIndex);
    Press(Form(), u"SpeedButton1");
  }
  void Start() { Press(Form(), u"BitBtn2"); }
  std::u16string Path(std::u16string_view Name) {
    // Gives the full path as UTF-16 so that it compares directly with the window's label and the
    // log's EXPALL column.
    return (std::filesystem::path(DataDir()) / std::filesystem::path(Name)).u16string();
  }
  // "2014.04.02|" followed by the rest of a log row.
  static std::u16string Log(std::u16string_view Rest) {
    // The day is the fixture's fixed clock. Rest holds the seven columns after SDAT in LogRows'
    // order: the three criteria, the export file, the count, the price sum and EGYEDI. An
    // automatic run leaves the last one empty, hence the closing bar in the expected rows.
    return u"2014.04.02|" + std::u16string(Rest);
  }
};

// The ticked criteria are joined by "or": M1 meets both, M2 is faulty but in use and is still
// scrapped, and M4 meets neither. M3 meets both but is passed over because it is scrapped already.
TEST_F(AutoScrapping, ExportsTheScrappedMotorsByteForByteAndLogsTheRun) {
  AddMotor(u"M1", {{u"GYART", u"Ganz"},
                   {u"GYARSZ", u"G-77"},
                   {u"AR", 2.5},
                   {u"TIP", u"Aszinkron"},
                   {u"FAZIS", 3},
                   {u"FESZ", 400},
                   {u"FREKVENC", 50},
                   {u"POLUS", 4},
                   {u"TELJKW", 7.5},
                   {u"TELJHP", 10.2},
                   {u"FORDSZ", 1450.0},
                   {u"NEVLARAM", 15.3},
                   {u"INDARAM", 0.1},
                   {u"COSFI", 0.85},
                   {u"HATF", 88},
                   {u"J", 1e-20},
                   {u"TENGD", 38.5},
                   {u"TENGM", 112.0},
                   {u"KERT", 12},
                   {u"TOMEG", 120.5},
                   {u"ALTED", u"utolsó"},
                   {u"EPFORMA", u"B3"},
                   {u"LEMCSH", 210.75},
                   {u"HORONYSZ", 36},
                   {u"THOSSZ", 1234567.25},
                   {u"VAKDKSZ", 6},
                   {u"FHUZEM", u"Öntöde"},
                   {u"UTBEV", u"2014.03.20"},
                   {u"UZEMEL", false},
                   {u"RAKTBAN", true},
                   {u"ALLAP", u"3"},
                   {u"HIBAS", true},
                   {u"FELVEV", u"Kovács"},
                   {u"MEGJ", u"  Első sor  \r\nmásodik sor\r\n"}});
  AddCoil(u"Motor_Allr_tek", u"M1",
          {{u"TEKMEGN", u"U1 tekercs"},
           {u"MENETSZ", 120},
           {u"HUZTIP", u"Zománc"},
           {u"HUZATM", 0.85},
           {u"KOTES", u"Csillag"},
           {u"TEKSZ", 12},
           {u"TEKLSZ", 24},
           {u"LEPESK", 5}});
  // Sets no turns or coil counts and an empty wire type, so the export also has to lay out a row
  // with gaps.
  AddCoil(u"Motor_Allr_tek", u"M1",
          {{u"TEKMEGN", u"V1"}, {u"HUZTIP", u""}, {u"HUZATM", 1.0}, {u"KOTES", u"Delta"}});
  // The shift is longer than its column: written whole, never cut.
  AddCoil(u"Motor_Fr_Tek", u"M1",
          {{u"TEKMEGN", u"Forgó tekercs hosszú"},
           {u"MENETSZ", 7},
           {u"HUZTIP", u"Réz"},
           {u"HUZATM", 1.25},
           {u"KOTES", u"Háromszög"},
           {u"TEKSZ", 3},
           {u"TEKLSZ", 6},
           {u"LEPESK", 4},
           {u"ELTOL", 12345678}});
  // Has no price, so it counts as a scrapped motor but adds nothing to the sum.
  AddMotor(u"M2", {{u"UZEMEL", true}, {u"HIBAS", true}});
  // Already scrapped: passed over whatever it meets.
  AddMotor(u"M3", {{u"UZEMEL", false}, {u"HIBAS", true}, {u"SELEJT", true}, {u"AR", 100.0}});
  AddMotor(u"M4", {{u"UZEMEL", true}, {u"HIBAS", false}, {u"AR", 50.0}});
  Show([&] {
    EXPECT_EQ(Form().Caption(), u" Selejtezési eljárás - Automata:");
    Tick(u"CheckBox1");
    Tick(u"CheckBox3");
    ChooseFile(Path(u"selejt"));
    EXPECT_EQ(Caption(Form(), u"Label1"), Path(u"selejt.txt"));
    Start();
    // Counts M1 and M2. M3 ends up in Scrapped() below, but this run did not scrap it.
    EXPECT_EQ(Caption(Form(), u"Label3"), u"2");
    EXPECT_EQ(Caption(Form(), u"Label5"), u"100%");
    // The bar advances for passed-over motors too: four motors walked, two scrapped.
    EXPECT_EQ(Get<tvl::ui::TProgressBar>(Form(), u"ProgressBar1").Position(), 4);
    tvl::ui::test::SaveScreenshot(Form(), "service", "TForm137");
  });
  ASSERT_EQ(Script.FileDialogs().size(), 1u);
  EXPECT_EQ(Script.FileDialogs()[0].Title, u"Export állomány:");
  EXPECT_EQ(Script.FileDialogs()[0].Filter, u"Text állomány|*.txt|Minden állomány|*.*");
  EXPECT_EQ(ReadFile(Path(u"selejt.txt")), ReadFile(TVL_SERVICE_GOLDEN_DIR "/ScrapExport.txt"));
  EXPECT_THAT(Scrapped(), ElementsAre(u"M1", u"M2", u"M3"));
  // The run reads the prices for its sum but must leave them as stored: 2,5 stays 2,5 although the
  // log rounds it.
  EXPECT_THAT(Motors(u"AR"), ElementsAre(u"M1=2,5", u"M2=", u"M3=100", u"M4=50"));
  // Two motors, and a sum of 2: M1's 2.5 rounds to the even 2, M2 has no price, and M3's 100 is
  // left out with M3.
  EXPECT_THAT(LogRows(),
              ElementsAre(Log(u"Nem üzemelnek||Hibásak|" + Path(u"selejt.txt") + u"|2|2|")));
  EXPECT_THAT(Failures, IsEmpty());
}

TEST_F(AutoScrapping, ComparesTheStoredStateAsTextAgainstTheValue) {
  // S0 to S4 take these in order. " 3" and "3" are different states here, so "= 3" finds S3 and
  // not S2.
  const std::u16string states[] = {u"", u"0", u" 3", u"3", u"4"};
  for (int i = 0; i < 5; ++i)
    AddMotor(u"S" + std::u16string(1, char16_t(u'0' + i)),
             {{u"UZEMEL", true}, {u"ALLAP", states[i]}});
  struct Case {
    const char16_t* Relation;
    const char16_t* Value;
    std::vector<std::u16string> Scrapped;
    const char16_t* Logged;
  } cases[] = {
      // By character code the blank comes before "0": " 3" is below every
      // digit, "" below everything.
      {u"<", u"0", {u"S0", u"S2"}, u"Állapot < 0"},
      {u"=", u"3", {u"S3"}, u"Állapot = 3"},
      {u"<=", u"3", {u"S0", u"S1", u"S2", u"S3"}, u"Állapot <= 3"},
      {u"<", u"3", {u"S0", u"S1", u"S2"}, u"Állapot < 3"},
      {u"=", u"0", {u"S1"}, u"Állapot = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Logged));
    auto& motor = T(u"Motor");
    // A run passes over motors already scrapped, so the marks of the previous case must be cleared
    // or the next one would find fewer motors.
    for (motor.First(); !motor.Eof(); motor.Next()) {
      motor.Edit();
      motor.FieldByName(u"SELEJT").SetAsBoolean(false);
      motor.Post();
    }
    // The log keeps the rows of the earlier cases, so the check is for exactly one more row and
    // looks at the last one.
    const size_t logged = LogRows().size();
    Show([&] {
      State(c.Relation, c.Value);
      Start();
    });
    EXPECT_EQ(Scrapped(), c.Scrapped);
    const std::vector<std::u16string> rows = LogRows();
    ASSERT_EQ(rows.size(), logged + 1);
    // The state criterion is the second of the three, hence the bar before it and the empty third
    // field. None of these motors has a price, so the sum is 0.
    EXPECT_EQ(rows.back(), Log(u"|" + std::u16string(c.Logged) + u"||Nem készült|" +
                               tvl::db::IntToStr(int64_t(c.Scrapped.size())) + u"|0|"));
  }
}

TEST_F(AutoScrapping, ControlsFollowTheTickedCriteria) {
  AddMotor(u"M1", {{u"UZEMEL", true}});
  Show([&] {
    // Asks for the base TControl because the names cover buttons, combo boxes and labels, and Get
    // throws when the cast doesn't fit.
    auto enabled = [&](std::u16string_view Name) {
      return Get<tvl::ui::TControl>(Form(), Name).Enabled();
    };
    EXPECT_FALSE(enabled(u"BitBtn2"));
    EXPECT_FALSE(enabled(u"SpeedButton1"));
    EXPECT_FALSE(enabled(u"ComboBox2"));
    Tick(u"CheckBox2");
    EXPECT_TRUE(enabled(u"BitBtn2"));
    EXPECT_TRUE(enabled(u"ComboBox3"));
    EXPECT_TRUE(enabled(u"Label5"));
    // Ticked before CheckBox2 is cleared, so one criterion remains: the combo boxes go off with
    // their own box while the start button stays on.
    Tick(u"CheckBox3");
    Tick(u"CheckBox2", false);
    EXPECT_FALSE(enabled(u"ComboBox2"));
    EXPECT_TRUE(enabled(u"BitBtn2"));
    // Enter in a box toggles it (the click into it has toggled it once).
    auto& box = Get<TCheckBox>(Form(), u"CheckBox3");
    // The box was ticked above, so this click clears it; the first Enter ticks it and the second
    // clears it again. That leaves no criterion, which switches the start button and the progress
    // bar off.
    tvl::ui::test::ClickOn(box);
    EXPECT_FALSE(box.Checked());
    QTest::keyClick(box.Handle(), Qt::Key_Return);
    EXPECT_TRUE(box.Checked());
    QTest::keyClick(box.Handle(), Qt::Key_Return);
    EXPECT_FALSE(box.Checked());
    EXPECT_FALSE(enabled(u"BitBtn2"));
    EXPECT_FALSE(enabled(u"ProgressBar1"));
    // "Alaphelyzet" puts everything back as on showing.
    State(u"<", u"5");
    ChooseFile(Path(u"x.txt"));
    // The relation, value and file set just before all differ from the defaults, so each reset
    // shows.
    Press(Form(), u"BitBtn3");
    EXPECT_FALSE(Get<TCheckBox>(Form(), u"CheckBox2").Checked());
    EXPECT_EQ(Get<TComboBox>(Form(), u"ComboBox2").Text(), u"=");
    EXPECT_EQ(Get<TComboBox>(Form(), u"ComboBox3").Text(), u"0");
    EXPECT_EQ(Caption(Form(), u"Label1"), u"Nem készül.");
    EXPECT_FALSE(enabled(u"BitBtn2"));
  });
}

TEST_F(AutoScrapping, RefusesABadStateCriterionAndChangesNothing) {
  // Meets the "not in use" criterion ticked below, so it would be scrapped if the state criterion
  // were checked during the walk instead of before it.
  AddMotor(u"M1", {{u"UZEMEL", false}, {u"ALLAP", u""}});
  Show([&] {
    Tick(u"CheckBox1");
    // The cases are a relation that isn't accepted, a blank value, a value that isn't accepted,
    // and a relation with a leading blank, which is refused because it isn't trimmed. The boxes
    // expected below follow this order.
    for (auto [relation, value] : {std::pair{u">", u"3"}, std::pair{u"=", u" "},
                                   std::pair{u"<=", u"x"}, std::pair{u" =", u"3"}}) {
      State(relation, value);
      Script.QueueAnswer(tvl::ui::IDOK);
      Start();
    }
    EXPECT_THAT(TakeBoxes(),
                ElementsAre("Selejtezési hiba:: Hibás selejtezési feltétel (Állapot reláció) !!!",
                            "Selejtezési hiba:: Hibás selejtezési feltétel (Állapot nincs "
                            "megadva) !!!",
                            "Selejtezési hiba:: Hibás selejtezési feltétel (Állapot) !!!",
                            "Selejtezési hiba:: Hibás selejtezési feltétel (Állapot reláció) !!!"));
    // A refused start must also put the cursor back, not just leave the tables alone.
    EXPECT_EQ(tvl::ui::Screen().Cursor(), tvl::ui::TCursor::crDefault);
  });
  EXPECT_THAT(Scrapped(), IsEmpty());
  EXPECT_THAT(LogRows(), IsEmpty());
}

// 2.5 gives 2 and 3.5 gives 4, so the log shows 6; rounding halves up would give 3 + 4 = 7.
TEST_F(AutoScrapping, SumsThePricesRoundedHalvesToEven) {
  AddMotor(u"M1", {{u"HIBAS", true}, {u"UZEMEL", true}, {u"AR", 2.5}});
  AddMotor(u"M2", {{u"HIBAS", true}, {u"UZEMEL", true}, {u"AR", 3.5}});
  Show([&] {
    Tick(u"CheckBox3");
    Start();
  });
  EXPECT_THAT(LogRows(), ElementsAre(Log(u"||Hibásak|Nem készült|2|6|")));
}

// Each price fits a signed 32-bit integer, whose limit is 2147483647, but the sum of 4000000000
// does not. The user is told, and the log row is still written with its count of 2 and an empty
// sum.
TEST_F(AutoScrapping, APriceSumBeyondTheLogColumnIsReportedNotWrapped) {
  AddMotor(u"M1", {{u"HIBAS", true}, {u"AR", 2e9}});
  AddMotor(u"M2", {{u"HIBAS", true}, {u"AR", 2e9}});
  Show([&] {
    Tick(u"CheckBox3");
    Script.QueueAnswer(tvl::ui::IDOK);
    Start();
    EXPECT_THAT(TakeBoxes(), ElementsAre(::testing::StartsWith(
                                 "Figyelem: A selejtezett motorok árának összege nem fér el")));
  });
  EXPECT_THAT(LogRows(), ElementsAre(Log(u"||Hibásak|Nem készült|2||")));
}

TEST_F(AutoScrapping, ARunThatScrapsNothingLogsZeroAndLeavesAnEmptyFile) {
  AddMotor(u"M1", {{u"UZEMEL", true}, {u"HIBAS", false}});
  Show([&] {
    Tick(u"CheckBox1");
    ChooseFile(Path(u"ures.txt"));
    Start();
    EXPECT_EQ(Caption(Form(), u"Label3"), u"0");
  });
  // Checked separately because ReadFile returns "" for a missing file as well.
  EXPECT_TRUE(std::filesystem::exists(Path(u"ures.txt")));
  EXPECT_EQ(ReadFile(Path(u"ures.txt")), "");
  EXPECT_THAT(LogRows(), ElementsAre(Log(u"Nem üzemelnek|||" + Path(u"ures.txt") + u"|0|0|")));
}

// Without an export the walk reads no coils and leaves them behind;
// afterwards they follow the motor again.
TEST_F(AutoScrapping, TheCoilsFollowTheMotorAgainAfterARunWithoutExport) {
  AddMotor(u"M1", {{u"UZEMEL", false}});
  AddCoil(u"Motor_Allr_tek", u"M1", {{u"TEKMEGN", u"U1"}});
  AddMotor(u"M2", {{u"UZEMEL", true}});
  AddCoil(u"Motor_Allr_tek", u"M2", {{u"TEKMEGN", u"V1"}});
  AddCoil(u"Motor_Allr_tek", u"M2", {{u"TEKMEGN", u"V2"}});
  Show([&] {
    Tick(u"CheckBox1");
    Start();
    EXPECT_EQ(Caption(Form(), u"Label3"), u"1");
  });
  auto& motor = T(u"Motor");
  auto& coils = T(u"Motor_Allr_tek");
  std::vector<std::u16string> seen;
  // The inner loop sets no filter of its own, so the pairs come out right only if the coil table
  // is again restricted to the current motor.
  for (motor.First(); !motor.Eof(); motor.Next())
    for (coils.First(); !coils.Eof(); coils.Next())
      seen.push_back(motor.FieldByName(u"NYSZAM").AsString() + u":" +
                     coils.FieldByName(u"TEKMEGN").AsString());
  EXPECT_THAT(seen, ElementsAre(u"M1:U1", u"M2:V1", u"M2:V2"));
}

TEST_F(AutoScrapping, DecliningTheOverwriteRunsWithoutExportAndKeepsTheFile) {
  // The stream is a temporary, closed at the end of the statement, so the file is complete on disk
  // before the run looks for it.
  std::ofstream(std::filesystem::path(Path(u"regi.txt")), std::ios::binary) << "keep\r\n";
  AddMotor(u"M1", {{u"UZEMEL", false}});
  Show([&] {
    Tick(u"CheckBox1");
    ChooseFile(Path(u"regi.txt"));
    // "No" refuses the file, not the run: M1 is still scrapped, and the log says that no export
    // was made.
    Script.QueueAnswer(tvl::ui::IDNO);
    Start();
    EXPECT_THAT(TakeBoxes(), ElementsAre("Felülírás: A megadott export állománynév már létezik !  "
                                         "Felülírható?"));
  });
  EXPECT_EQ(ReadFile(Path(u"regi.txt")), "keep\r\n");
  EXPECT_THAT(Scrapped(), ElementsAre(u"M1"));
  EXPECT_THAT(LogRows(), ElementsAre(Log(u"Nem üzemelnek|||Nem készült|1|0|")));
}

TEST_F(AutoScrapping, TheSaveDialogAddsTxtOnlyUnderTheTextFilter) {
  AddMotor(u"M1", {{u"UZEMEL", true}});
  Show([&] {
    Tick(u"CheckBox1");
    struct Case {
      const char16_t* Chosen;
      int Filter;
      const char16_t* Shown;
    } cases[] = {{u"/d/lista", 1, u"/d/lista.txt"},
                 {u"/d/lista", 2, u"/d/lista"},
                 {u"/d/lista.csv", 1, u"/d/lista.csv"},
                 {u"/d/lista.", 1, u"/d/lista."}};
    // No run is started here, so these paths are just shown and nothing is written to them. A name
    // ending in a dot counts as having an extension, so "lista." stays as it is.
    for (const Case& c : cases) {
      ChooseFile(c.Chosen, c.Filter);
      EXPECT_EQ(Caption(Form(), u"Label1"), c.Shown);
    }
    // Cancelling doesn't keep the last choice: the label goes back to saying that no export will
    // be made.
    Script.QueueFileCancel();
    Press(Form(), u"SpeedButton1");
    EXPECT_EQ(Caption(Form(), u"Label1"), u"Nem készül.");
  });
}

TEST_F(AutoScrapping, TreatsEveryMotorUnderAFilterAndSwitchesItBackOn) {
  AddMotor(u"M1", {{u"UZEMEL", false}, {u"RAKTBAN", true}});
  AddMotor(u"M2", {{u"UZEMEL", false}, {u"RAKTBAN", false}});
  auto& motor = T(u"Motor");
  // Hides M2, which meets the criterion; a walk through the filtered table would count 1 instead
  // of 2.
  motor.SetFilterText(u"RAKTBAN = 'True'");
  motor.SetFiltered(true);
  Show([&] {
    Tick(u"CheckBox1");
    Start();
    EXPECT_EQ(Caption(Form(), u"Label3"), u"2");
  });
  EXPECT_TRUE(motor.Filtered());
  EXPECT_EQ(motor.Filter(), u"RAKTBAN = 'True'");
  EXPECT_THAT(Scrapped(), ElementsAre(u"M1", u"M2"));
}

TEST_F(AutoScrapping, AFailedExportWriteStillLogsTheMotorsScrapped) {
  AddMotor(u"M1", {{u"UZEMEL", false}, {u"AR", 10.0}});
  AddMotor(u"M2", {{u"UZEMEL", true}});
  auto& motor = T(u"Motor");
  // Hides M1, the motor to be scrapped, so the run has to switch the filter off and, despite the
  // failure, on again.
  motor.SetFilterText(u"UZEMEL = 'True'");
  motor.SetFiltered(true);
  Show([&] {
    Tick(u"CheckBox1");
    // On Linux this device opens normally but fails writes with "no space left", so the failure
    // comes after the run has begun. Filter 2 keeps ".txt" off the name, and since the path
    // exists, the overwrite question has to be answered with yes.
    ChooseFile(u"/dev/full", 2);
    Script.QueueAnswer(tvl::ui::IDYES);
    Start();
    // The exception must not leave the window in its running state, with the button held off or
    // the busy cursor showing.
    EXPECT_TRUE(Get<tvl::ui::TButton>(Form(), u"BitBtn2").Enabled());
    EXPECT_EQ(tvl::ui::Screen().Cursor(), tvl::ui::TCursor::crDefault);
  });
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_THAT(Failures[0], ::testing::HasSubstr("/dev/full"));
  Failures.clear();
  EXPECT_THAT(Scrapped(), ElementsAre(u"M1"));
  // The scrapping of M1 is already stored when the write fails, so the row has to record it, with
  // its price of 10.
  EXPECT_THAT(LogRows(), ElementsAre(Log(u"Nem üzemelnek|||/dev/full|1|10|")));
  EXPECT_TRUE(motor.Filtered());
}

TEST_F(AutoScrapping, AnExportThatCannotBeCreatedTouchesNoMotor) {
  AddMotor(u"M1", {{u"UZEMEL", false}});
  Show([&] {
    Tick(u"CheckBox1");
    // The folders don't exist, so creating the file fails before the first motor is touched. That
    // is the difference from the failed write above: no scrapping and no log row.
    ChooseFile(Path(u"nincs/ilyen/export.txt"));
    Start();
  });
  ASSERT_EQ(Failures.size(), 1u);
  Failures.clear();
  EXPECT_THAT(Scrapped(), IsEmpty());
  EXPECT_THAT(LogRows(), IsEmpty());
}

TEST_F(AutoScrapping, ButtonsAndCloseBoxAreHeldOffDuringARun) {
  AddMotor(u"M1", {{u"HIBAS", true}});
  std::vector<bool> enabled;
  // Posting the scrapped motor is a moment inside the run, so the handler sees the window as it is
  // then. It is chained after AddMotor, whose own Post would otherwise set it off before the
  // window is open.
  Chain(T(u"Motor").AfterPost, [&](tvl::db::TDataSet&) {
    for (const char16_t* b : {u"BitBtn1", u"BitBtn2", u"BitBtn3"})
      enabled.push_back(Get<tvl::ui::TButton>(Form(), b).Enabled());
    // Close must have no effect while the run is on, so the form is still showing right after it.
    Form().Close();
    enabled.push_back(Form().Showing());
  });
  Show([&] {
    Tick(u"CheckBox3");
    Start();
  });
  // Exactly four entries: M1 is posted once, giving three disabled buttons and a window still
  // open.
  EXPECT_THAT(enabled, ElementsAre(false, false, false, true));
  EXPECT_THAT(Scrapped(), ElementsAre(u"M1"));
}

TEST_F(AutoScrapping, ALockedMotorGivenUpEndsTheRunWithTheEarlierOnesLoggedMultiProcess) {
  for (const char16_t* number : {u"M1", u"M2", u"M3", u"M4"})
    AddMotor(number, {{u"HIBAS", true}, {u"AR", 1.0}});
  LockHolder holder(DataDir(), "Motor", "NYSZAM", "M3");
  // Without the lock in place M3 would be scrapped like the others and the queued answers would
  // not match the boxes.
  ASSERT_TRUE(holder.Holding());
  Show([&] {
    Tick(u"CheckBox3");
    ChooseFile(Path(u"reszben.txt"));
    // Answers come in the order of the boxes: "no" to trying the locked record again, then OK to
    // the notice that the run was only partly done.
    Script.QueueAnswer(tvl::ui::IDNO);
    Script.QueueAnswer(tvl::ui::IDOK);
    Start();
    EXPECT_THAT(TakeBoxes(),
                ElementsAre("Figyelem: Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! "
                            "Megpróbáljuk újra ?",
                            "Figyelem Az eljárás nem, vagy csak részben hajtódott végre (hajtsa "
                            "végre újra) !"));
    EXPECT_EQ(Caption(Form(), u"Label3"), u"2");
  });
  EXPECT_TRUE(holder.Release());
  // Giving up on the lock must not leave the motor table in edit state.
  EXPECT_EQ(T(u"Motor").State(), tvl::db::TDataSetState::dsBrowse);
  EXPECT_THAT(Scrapped(), ElementsAre(u"M1", u"M2"));
  const std::string file = ReadFile(Path(u"reszben.txt"));
  EXPECT_NE(file.find("      : M2\r\n"), std::string::npos);
  size_t blocks = 0;
  // The search moves on by one character, so a line of 136 signs would count twice. Two hits
  // therefore mean two lines of exactly 135, one for each motor exported.
  for (size_t at = file.find(std::string(135, '=')); at != std::string::npos;
       at = file.find(std::string(135, '='), at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 2u);
  // The row covers M1 and M2 at a price of 1 each. M3 was locked, and M4 was not reached because
  // the run ended there.
  EXPECT_THAT(LogRows(), ElementsAre(Log(u"||Hibásak|" + Path(u"reszben.txt") + u"|2|2|")));
  EXPECT_THAT(Failures, IsEmpty());
}

}  // namespace
}  // namespace tvl_test
