// The motor export driven as a user does, its files compared with the
// golden files beside this test.
#include "app/motors/MotorExport.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/DataModule.h"
#include "platform/ui/ComCtrls.h"
#include "tests/app/shell/ExportFlowFixture.h"

namespace tvl_test {
namespace {

using namespace tvl::ui;
namespace fs = std::filesystem;

// Runs the motor export window on a small set of motors and coils and compares the written files
// byte for byte with stored ones, which Golden loads by name. A test fills the tables, opens the
// window with WhileShown, picks path and file type with Choose, and calls Start with the answers
// to the coming questions. Files are checked after the window closes. The export must leave the
// coil tables linked to the motor table, which CoilsAttached tests. The last test needs no window
// and checks the layout of one coil line.
std::string Golden(const std::string& Name) {
  return GoldenBytes(fs::path(TDB_TEST_SOURCE_DIR) / "MotorExportGolden" / Name);
}

class MotorExport : public ExportFlowFixture {
 protected:
  void SetUp() override {
    ExportFlowFixture::SetUp();
    SetUpWindows(tvl::app::RegisterMotorExport);
    UseWindow(u"TForm68");
  }

  // The two-motor fixture: one with coils, notes and 7,5 kW, one with
  // nothing but its number.
  void AddMotors() {
    auto& motor = FData->tbl(u"Motor");
    motor.Append();
    Set(motor, u"NYSZAM", u"M-001");
    Set(motor, u"GYART", u"Kiss Motor");
    Set(motor, u"GYARSZ", u"GY-17");
    Set(motor, u"TIP", u"Aszinkron");
    // The semicolon is also the separator of the CSV file, so this value shows how a field
    // containing it is written.
    Set(motor, u"SZALL", u"Villany; Kft.");
    motor.FieldByName(u"AR").SetAsFloat(12344.5);
    motor.FieldByName(u"FAZIS").SetAsInteger(3);
    motor.FieldByName(u"FESZ").SetAsInteger(400);
    motor.FieldByName(u"FREKVENC").SetAsInteger(50);
    motor.FieldByName(u"TELJKW").SetAsFloat(7.5);
    motor.FieldByName(u"FORDSZ").SetAsFloat(1450.5);
    motor.FieldByName(u"NEVLARAM").SetAsFloat(15.25);
    motor.FieldByName(u"COSFI").SetAsFloat(0.86);
    motor.FieldByName(u"TOMEG").SetAsFloat(62.5);
    motor.FieldByName(u"LEMCSH").SetAsFloat(120);
    Set(motor, u"FHGYE", u"Gyár 1");
    Set(motor, u"UTBEV", u"2026.03.01");
    motor.FieldByName(u"UZEMEL").SetAsBoolean(true);
    motor.FieldByName(u"RAKTBAN").SetAsBoolean(false);
    Set(motor, u"MEGJ",
        u"Első bekezdés.\r\nA második bekezdés olyan hosszú, hogy a jegyzetek dobozában "
        u"két sorba törik szóhatáron.\r\nHarmadik: ő és ű.");
    Set(motor, u"FELVEV", u"Kovács");
    motor.Post();
    motor.Append();
    // Only the number is set, so the other columns of this motor are exported from unset fields.
    Set(motor, u"NYSZAM", u"M-002");
    motor.Post();

    // The motor posted last is M-002, but the coils belong to M-001, so each coil row names its
    // motor itself.
    auto& stator = FData->tbl(u"Motor_Allr_tek");
    for (auto [name, turns, wire] :
         {std::tuple{u"Fő tekercs", 120, 0.85}, std::tuple{u"Segédtekercs", 80, 0.5}}) {
      stator.Append();
      Set(stator, u"NYSZAM", u"M-001");
      Set(stator, u"TEKMEGN", name);
      stator.FieldByName(u"MENETSZ").SetAsInteger(turns);
      Set(stator, u"HUZTIP", u"Zománc");
      stator.FieldByName(u"HUZATM").SetAsFloat(wire);
      Set(stator, u"KOTES", u"Csillag");
      stator.FieldByName(u"TEKSZ").SetAsInteger(6);
      stator.FieldByName(u"TEKLSZ").SetAsInteger(12);
      stator.FieldByName(u"LEPESK").SetAsInteger(5);
      stator.Post();
    }
    auto& rotor = FData->tbl(u"Motor_Fr_Tek");
    rotor.Append();
    Set(rotor, u"NYSZAM", u"M-001");
    Set(rotor, u"TEKMEGN", u"Forgórész");
    rotor.FieldByName(u"MENETSZ").SetAsInteger(40);
    rotor.FieldByName(u"HUZATM").SetAsFloat(1.25);
    rotor.FieldByName(u"ELTOL").SetAsInteger(2);
    rotor.Post();
  }
  static void Set(tvl::db::TDataSet& Table, std::u16string_view Field, std::u16string_view Value) {
    Table.FieldByName(Field).SetAsString(Value);
  }

  // While linked, a coil table shows just the rows of the current motor, so an export of all coils
  // has to work past the link and leave it in place afterwards. The master source is compared, not
  // the link fields.
  bool CoilsAttached() {
    return FData->tbl(u"Motor_Allr_tek").MasterSource() == FData->dsr(u"Motor") &&
           FData->tbl(u"Motor_Fr_Tek").MasterSource() == FData->dsr(u"Motor");
  }
};

// Which question comes tells what happened before it: this one follows the motor file, kStatorDone
// a stator file that was written, and kRotorAsked a stator file that was not. The texts are
// compared whole, so blanks count, such as the two before the last word of kOverwrite.
constexpr std::u16string_view kMotorsDone =
    u"Motor adatok exportálása elkészült ! Kívánja exportálni az állórész tekercs adatokat is ?";
constexpr std::u16string_view kStatorDone =
    u"Az állórész tekercs adatok exportálása elkészült ! Kívánja exportálni a forgórész tekercs "
    u"adatokat is ?";
constexpr std::u16string_view kRotorAsked = u"Kívánja exportálni a forgórész tekercs adatokat is ?";
constexpr std::u16string_view kOverwrite = u"A megadott állománynév már létezik !  Felülírható?";

TEST_F(MotorExport, CsvAndCoilFilesMatchTheGoldenFiles) {
  AddMotors();
  WhileShown([&] {
    EXPECT_EQ(Label(u"Label4"), u"Kikapcsolva.");
    EXPECT_EQ(Label(u"Label3"), u"2");
    EXPECT_FALSE(Get<TButton>(u"BitBtn2").Enabled());
    // The name has no extension; type 1, the first entry of the dialog's filter, adds .csv.
    Choose(FOut / "motors", 1);
    EXPECT_EQ(Label(u"Label7"), (FOut / "motors.csv").u16string());
    EXPECT_EQ(Label(u"Label8"), u"CSV állomány.");
    ASSERT_TRUE(Get<TButton>(u"BitBtn2").Enabled());
    Start({IDYES, IDYES});
    EXPECT_EQ(Asked(), (std::vector<std::u16string>{std::u16string(kMotorsDone),
                                                    std::u16string(kStatorDone)}));
    EXPECT_EQ(Script.Boxes()[0].Caption, u"Folytatás:");
    // The last file written shows, with its table's state.
    EXPECT_EQ(Label(u"Label7"), (FOut / "motors_Fr_Tek.csv").u16string());
    // The rotor file came last and has one row, so the count is 1 and no longer the 2 motors.
    EXPECT_EQ(Label(u"Label3"), u"1");
    EXPECT_EQ(Label(u"Label10"), u"1");
    EXPECT_EQ(Label(u"Label12"), u"100 %");
    test::SaveScreenshot(Form(), "motors", "TForm68");
  });
  EXPECT_EQ(FileBytes(FOut / "motors.csv"), Golden("motors.csv"));
  EXPECT_EQ(FileBytes(FOut / "motors_Allr_Tek.csv"), Golden("motors_Allr_Tek.csv"));
  EXPECT_EQ(FileBytes(FOut / "motors_Fr_Tek.csv"), Golden("motors_Fr_Tek.csv"));
  // The code page and the line ends, plainly.
  EXPECT_EQ(FileBytes(FOut / "motors.csv").substr(0, 22), "Nyilv\xE1ntart\xE1si sz\xE1m;Gy");
  // The heading line ends with a separator before its line break, and the next line starts with
  // the motor number. In the check above each accented letter is the single byte E1; UTF-8 would
  // take two.
  EXPECT_NE(FileBytes(FOut / "motors.csv").find(";\r\nM-001;"), std::string::npos);
  EXPECT_TRUE(CoilsAttached());
}

TEST_F(MotorExport, TextFileMatchesTheGoldenFile) {
  AddMotors();
  WhileShown([&] {
    Choose(FOut / "motors", 2);
    EXPECT_EQ(Label(u"Label7"), (FOut / "motors.txt").u16string());
    EXPECT_EQ(Label(u"Label8"), u"TEXT állomány.");
    // The text export asks nothing, so no answers are passed.
    Start();
    EXPECT_TRUE(Script.Boxes().empty());
    EXPECT_EQ(Label(u"Label10"), u"2");
    EXPECT_EQ(Label(u"Label12"), u"100 %");
    // The bar stands at the number of motors, 2, not at the percentage.
    EXPECT_EQ(Get<TProgressBar>(u"ProgressBar1").Position(), 2);
  });
  EXPECT_EQ(FileBytes(FOut / "motors.txt"), Golden("motors.txt"));
  EXPECT_TRUE(CoilsAttached());
}

TEST_F(MotorExport, TheChoiceSetsNameTypeAndStart) {
  AddMotors();
  WhileShown([&] {
    // An extension in the name is kept, and the type comes from the chosen filter, so motors.dat
    // is still a CSV file.
    Choose(FOut / "motors.dat", 1);
    EXPECT_EQ(Label(u"Label7"), (FOut / "motors.dat").u16string());
    EXPECT_EQ(Label(u"Label8"), u"CSV állomány.");
    EXPECT_TRUE(Get<TButton>(u"BitBtn2").Enabled());
    EXPECT_EQ(Script.FileDialogs().back().Filter, u"CSV állomány|*.csv|TEXT állomány|*.txt");
    EXPECT_EQ(Script.FileDialogs().back().FileName, u"");
    // "Alaphelyzet" forgets the choice; a cancelled dialog chooses nothing.
    Click(u"BitBtn3");
    EXPECT_EQ(Label(u"Label7"), u"Nem megadott.");
    EXPECT_EQ(Label(u"Label8"), u"Nem megadott.");
    Script.QueueFileCancel();
    Click(u"SpeedButton1");
    EXPECT_EQ(Label(u"Label7"), u"Nem megadott.");
    EXPECT_FALSE(Get<TButton>(u"BitBtn2").Enabled());
  });
}

TEST_F(MotorExport, AnEmptyMotorTableOffersNoFile) {
  WhileShown([&] {
    EXPECT_EQ(Label(u"Label3"), u"0");
    EXPECT_EQ(Label(u"Label12"), u"0 %");
    EXPECT_FALSE(Get<TButton>(u"SpeedButton1").Enabled());
    EXPECT_FALSE(Get<TButton>(u"BitBtn3").Enabled());
    EXPECT_FALSE(Get<TButton>(u"BitBtn2").Enabled());
  });
}

TEST_F(MotorExport, AFilteredTableExportsItsMotorsAndEveryCoil) {
  AddMotors();
  auto& motor = FData->tbl(u"Motor");
  // The filter leaves only M-002, which has no coils. The stator file must still hold both rows of
  // M-001, so the coil export follows neither the filter nor the current motor.
  motor.SetFilterText(u"NYSZAM='M-002'");
  motor.SetFiltered(true);
  WhileShown([&] {
    EXPECT_EQ(Label(u"Label4"), u"Bekapcsolva.");
    EXPECT_EQ(Label(u"Label3"), u"1");
    Choose(FOut / "motors.csv", 1);
    Start({IDYES, IDNO});
  });
  const std::string motors = FileBytes(FOut / "motors.csv");
  EXPECT_EQ(motors.find("M-001"), std::string::npos);
  EXPECT_NE(motors.find("\r\nM-002;"), std::string::npos);
  EXPECT_EQ(FileBytes(FOut / "motors_Allr_Tek.csv"), Golden("motors_Allr_Tek.csv"));
  EXPECT_FALSE(fs::exists(FOut / "motors_Fr_Tek.csv"));
  EXPECT_TRUE(CoilsAttached());
}

TEST_F(MotorExport, EveryAnswerLeavesTheCoilTablesAttached) {
  AddMotors();
  const std::u16string Q1(kMotorsDone), Q2(kStatorDone), Q3(kRotorAsked), O(kOverwrite);
  // Answers and Asked run in step. In the last case Yes overwrites motors.csv, Yes asks for the
  // stator file, No keeps the one already there, and Yes to Q3 writes the rotor file. Without a
  // new stator file Q3 comes in place of Q2.
  const struct {
    const char* Case;
    bool StatorExists;
    std::vector<int> Answers;
    std::vector<std::u16string> Asked;
    bool StatorWritten, RotorWritten;
  } cases[] = {
      {"overwrite of the motor file declined", false, {IDNO}, {O}, false, false},
      {"no coils", false, {IDYES, IDNO, IDNO}, {O, Q1, Q3}, false, false},
      {"rotor only", false, {IDYES, IDNO, IDYES}, {O, Q1, Q3}, false, true},
      {"stator only", false, {IDYES, IDYES, IDNO}, {O, Q1, Q2}, true, false},
      {"stator overwrite declined", true, {IDYES, IDYES, IDNO, IDYES}, {O, Q1, O, Q3}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    // Files left by the case before would raise extra overwrite questions, so the folder starts
    // empty. motors.csv is then put there each time, which makes O the first question.
    fs::remove_all(FOut);
    fs::create_directories(FOut);
    std::ofstream(FOut / "motors.csv") << "old";
    if (c.StatorExists) std::ofstream(FOut / "motors_Allr_Tek.csv") << "old";
    // Boxes pile up over the cases; those from this mark on belong to the current one.
    const size_t from = Script.Boxes().size();
    WhileShown([&] {
      Choose(FOut / "motors.csv", 1);
      Start(c.Answers);
    });
    EXPECT_EQ(Asked(from), c.Asked);
    EXPECT_EQ(FileBytes(FOut / "motors.csv") != "old", c.Answers.front() == IDYES);
    // Existence alone proves nothing here, since the case may have put the file there itself. The
    // rotor file is not created beforehand, so for it existence is enough.
    EXPECT_EQ(fs::exists(FOut / "motors_Allr_Tek.csv") &&
                  FileBytes(FOut / "motors_Allr_Tek.csv") != "old",
              c.StatorWritten);
    EXPECT_EQ(fs::exists(FOut / "motors_Fr_Tek.csv"), c.RotorWritten);
    EXPECT_TRUE(CoilsAttached());
  }
}

TEST_F(MotorExport, AFileThatCannotBeWrittenEndsTheExportWithTheCoilsAttached) {
  AddMotors();
  WhileShown([&] {
    // The folder nincs is not created, so the file cannot be opened. The link must hold on this
    // path too.
    Choose(FOut / "nincs" / "motors.csv", 1);
    Start();
  });
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_TRUE(CoilsAttached());
  Failures.clear();
}

TEST(MotorCoilLine, ColumnsStandUnderTheirHeadingsAndLongTextsPush) {
  const std::vector<std::u16string> stator = {u"Fő",      u"120", u"Zománc", u"0,85",
                                              u"Csillag", u"6",   u"12",     u"5"};
  const std::u16string line = tvl::app::MotorCoilLine(stator);
  // Counted from 0, the second value starts at 22 and the eighth at 118. The line runs on to 126,
  // seven characters past that last digit.
  EXPECT_EQ(line.size(), 126u);
  EXPECT_EQ(line.substr(22, 3), u"120");
  EXPECT_EQ(line.substr(118, 1), u"5");
  std::vector<std::u16string> rotor = stator;
  // The rotor line has a ninth value. Its first text is 23 characters long where the next value
  // normally starts at 22, so 120 moves to 23: the text is not cut, and no blank separates the
  // two.
  rotor.push_back(u"2");
  rotor[0] = u"Huszonhárom karakteres!";  // 23 characters
  const std::u16string pushed = tvl::app::MotorCoilLine(rotor);
  EXPECT_EQ(pushed.size(), 136u);
  EXPECT_EQ(pushed.substr(23, 3), u"120");
  EXPECT_EQ(pushed.substr(129, 1), u"2");
}

}  // namespace
}  // namespace tvl_test
