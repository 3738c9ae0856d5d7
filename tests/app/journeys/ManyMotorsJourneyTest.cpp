// A register of many motors walked with a clerk's hands: the tabular
// overview scrolled to the last motor with Ctrl+End and paged back and
// forth, the search typed, the order changed to the serial number, a
// maker's motors filtered, a motor far down corrected in the modification
// window, the last motor in the record view with its coils, a maintenance
// planned, and the motors counted by maker. The rows each window shows are
// the stored rows at that place; paging holds no more records the longer it
// goes on; each window goes quiet.
//
// The build's run seeds a thousand motors; TVL_JOURNEY_MOTORS asks for
// more (the register of a large plant holds 100,000).
#include <QDate>
#include <QTableView>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/statistics/StatisticsForms.h"
#include "engine/access/TdbTable.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Utf8;

constexpr const char16_t* kMakers[] = {u"Ganz", u"Láng", u"Tungsram"};

class ManyMotorsJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    const char* asked = std::getenv("TVL_JOURNEY_MOTORS");
    Count = asked != nullptr ? std::atoi(asked) : 1000;
    ASSERT_GE(Count, 300);
    // The motors go in under one exclusive lock of a table component of their
    // own, as a take-over of an old register would store them.
    tdb::components::TTdbTable motors(nullptr);
    motors.SetDatabaseName(u"TdbDatabase1");
    motors.SetTableName(u"Motor");
    motors.Open();
    motors.LockTable(tdb::components::TTdbLockType::tltTotalLock);
    for (int i = 0; i < Count; ++i) {
      motors.Append();
      motors.FieldByName(u"NYSZAM").SetAsString(Number(i));
      motors.FieldByName(u"GYART").SetAsString(kMakers[i % 3]);
      // Serial numbers run against the registration numbers.
      motors.FieldByName(u"GYARSZ").SetAsString(u"S" + Padded(Count - i));
      motors.FieldByName(u"TIPSZ").SetAsString(u"T" + Padded(i % 97));
      motors.Post();
    }
    motors.UnlockTable(tdb::components::TTdbLockType::tltTotalLock);
    motors.Close();
    for (const char16_t* name : {u"Motor_Allr_tek", u"Motor_Fr_Tek"}) {
      tdb::components::TTdbTable coils(nullptr);
      coils.SetDatabaseName(u"TdbDatabase1");
      coils.SetTableName(name);
      coils.Open();
      coils.LockTable(tdb::components::TTdbLockType::tltTotalLock);
      for (int i = 0; i < Count; ++i) {
        coils.Append();
        coils.FieldByName(u"NYSZAM").SetAsString(Number(i));
        coils.FieldByName(u"TEKMEGN").SetAsString(u"C" + Padded(i));
        coils.FieldByName(u"MENETSZ").SetAsInteger(i % 500);
        coils.Post();
      }
      coils.UnlockTable(tdb::components::TTdbLockType::tltTotalLock);
      coils.Close();
    }
    T(u"Motor").Refresh();
    T(u"Motor").First();
  }

  static std::u16string Padded(int Value) {
    std::u16string text = tvl::db::IntToStr(Value);
    return std::u16string(text.size() < 6 ? 6 - text.size() : 0, u'0') + text;
  }
  static std::u16string Number(int Index) { return u"M" + Padded(Index); }

  // The registration numbers the grid shows, top to bottom.
  static std::vector<std::string> Shown(const tvl::ui::TDBGrid& Grid) {
    const int nyszam = ColumnOf(Grid, u"NYSZAM");
    std::vector<std::string> rows;
    for (int row = 0; row < Grid.RowCount(); ++row)
      rows.push_back(Utf8(Grid.CellText(row, nyszam)));
    return rows;
  }
  // The grid's rows are a run of the stored rows in Ordered, and the grid's
  // current row is the table's current motor.
  void ExpectShowsStored(const tvl::ui::TDBGrid& Grid, const std::vector<std::string>& Ordered) {
    const std::vector<std::string> shown = Shown(Grid);
    ASSERT_FALSE(shown.empty());
    size_t at = 0;
    while (at < Ordered.size() && Ordered[at] != shown.front())
      ++at;
    ASSERT_LT(at, Ordered.size()) << "the first row shown is no stored motor: " << shown.front();
    ASSERT_LE(at + shown.size(), Ordered.size())
        << "more rows shown than stored after " << shown.front();
    EXPECT_EQ(shown, std::vector<std::string>(
                         Ordered.begin() + static_cast<ptrdiff_t>(at),
                         Ordered.begin() + static_cast<ptrdiff_t>(at + shown.size())));
    ASSERT_GE(Grid.Row(), 0);
    EXPECT_EQ(shown[static_cast<size_t>(Grid.Row())],
              Utf8(T(u"Motor").FieldByName(u"NYSZAM").AsString()))
        << "the highlighted row is the current motor";
  }
  // The stored motors' numbers in the order of Column.
  static std::vector<std::string> InOrderOf(std::u16string_view Column) {
    std::vector<std::string> rows;
    const std::u16string fields = u"NYSZAM, " + std::u16string(Column);
    for (const std::string& row : EngineRows(u"Motor", fields, Column))
      rows.push_back(row.substr(0, row.find('|')));
    return rows;
  }

  int Count = 0;
};

TEST_F(ManyMotorsJourney, EveryWindowShowsTheStoredRowsWhereverTheClerkGoes) {
  const std::vector<std::string> byNumber = InOrderOf(u"NYSZAM");
  ASSERT_EQ(byNumber.size(), static_cast<size_t>(Count));

  // The tabular overview: to the last motor and back, a page at a time.
  bool listed = false;
  WhenShown(u"TForm111", [&](TForm& form) {
    listed = true;
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), tvl::db::IntToStr(Count));
    tvl::ui::test::ClickCell(grid, 0, ColumnOf(grid, u"NYSZAM"));
    ExpectShowsStored(grid, byNumber);
    QTest::keyClick(grid.View(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Utf8(T(u"Motor").FieldByName(u"NYSZAM").AsString()), byNumber.back());
    ExpectShowsStored(grid, byNumber);
    EXPECT_EQ(Shown(grid).back(), byNumber.back()) << "the last motor ends the grid";
    for (const char16_t* coils : {u"DBGrid2", u"DBGrid3"}) {
      auto& coilGrid = Ctl<tvl::ui::TDBGrid>(form, coils);
      ASSERT_EQ(coilGrid.RowCount(), 1) << Utf8(coils);
      EXPECT_EQ(Utf8(coilGrid.CellText(0, 0)), "C" + byNumber.back().substr(1)) << Utf8(coils);
    }
    Shot(form, "many-motors-last");
    ExpectGoesQuiet();

    // Paging up a stretch and down again, twice: the second round holds no
    // more records than the first, and each page is the stored one.
    int64_t buffers = 0;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      for (int page = 0; page < 20; ++page)
        Key(Qt::Key_PageUp);
      ExpectShowsStored(grid, byNumber);
      for (int page = 0; page < 20; ++page)
        Key(Qt::Key_PageDown);
      ExpectShowsStored(grid, byNumber);
      ExpectGoesQuiet();
      if (round == 0)
        buffers = tvl::db::TDataSet::LiveRecordBuffers();
      else
        EXPECT_LE(tvl::db::TDataSet::LiveRecordBuffers(), buffers)
            << "record buffers grew with the paging";
    }
    QTest::keyClick(grid.View(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(Utf8(T(u"Motor").FieldByName(u"NYSZAM").AsString()), byNumber.front());
    ExpectShowsStored(grid, byNumber);
    ExpectGoesQuiet();
  });
  ClickCommand({u"Listázás", u"Motor", u"Áttekintés", u"Táblázatos"});
  EXPECT_TRUE(listed);

  // The search: a number far down typed key by key.
  const std::u16string farDown = Number(Count - 123);
  WhenShown(u"TForm73", [&](TForm& form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
    tvl::ui::test::TypeText(QString::fromStdU16String(farDown));
    EXPECT_EQ(T(u"Motor").FieldByName(u"NYSZAM").AsString(), farDown);
    ExpectShowsStored(grid, byNumber);
    Shot(form, "many-motors-search");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Keresés", u"Motor"});

  // The order of the serial numbers, which run backwards.
  WhenShown(u"TForm152", [&](TForm& form) {
    Click(Ctl<tvl::ui::TRadioButton>(form, u"RadioButton3"));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label1").Caption(), u"Gyári szám");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Beállítások", u"Rendezettség", u"Motor"});
  const std::vector<std::string> bySerial = InOrderOf(u"GYARSZ");
  WhenShown(u"TForm111", [&](TForm& form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    tvl::ui::test::ClickCell(grid, 0, ColumnOf(grid, u"NYSZAM"));
    ExpectShowsStored(grid, bySerial);
    QTest::keyClick(grid.View(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(Shown(grid).front(), byNumber.back()) << "the last number has the first serial";
    ExpectShowsStored(grid, bySerial);
    Key(Qt::Key_PageDown);
    ExpectShowsStored(grid, bySerial);
    Shot(form, "many-motors-by-serial");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Listázás", u"Motor", u"Áttekintés", u"Táblázatos"});
  // One maker's motors.
  WhenShown(u"TForm59", [&](TForm& form) {
    tvl::ui::test::Retype(Ctl<tvl::ui::TComboBox>(form, u"ComboBox1"), u"Gyártó");
    tvl::ui::test::Retype(Ctl<tvl::ui::TComboBox>(form, u"ComboBox2"), u"=");
    tvl::ui::test::Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), u"Láng");
    Click(Ctl<tvl::ui::TComboBox>(form, u"ComboBox3"));
    Click(Ctl<tvl::ui::TRadioButton>(form, u"RadioButton1"));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_TRUE(Script.Boxes().empty());
    ExpectGoesQuiet();
  });
  ClickCommand({u"Beállítások", u"Szűrés", u"Motor"});
  std::vector<std::string> langs;
  for (const std::string& row : InOrderOf(u"GYARSZ")) {
    const int index = std::stoi(row.substr(1));
    if (index % 3 == 1) langs.push_back(row);
  }
  WhenShown(u"TForm111", [&](TForm& form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(),
              tvl::db::IntToStr(static_cast<int>(langs.size())));
    tvl::ui::test::ClickCell(grid, 0, ColumnOf(grid, u"NYSZAM"));
    QTest::keyClick(grid.View(), Qt::Key_End, Qt::ControlModifier);
    ExpectShowsStored(grid, langs);
    EXPECT_EQ(Shown(grid).back(), langs.back());
    Key(Qt::Key_PageUp);
    ExpectShowsStored(grid, langs);
    Shot(form, "many-motors-filtered");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Listázás", u"Motor", u"Áttekintés", u"Táblázatos"});
  WhenShown(u"TForm59", [&](TForm& form) {
    Click(Ctl<tvl::ui::TRadioButton>(form, u"RadioButton2"));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
  });
  ClickCommand({u"Beállítások", u"Szűrés", u"Motor"});
  ASSERT_FALSE(T(u"Motor").Filtered());

  // A motor far down corrected: the last by number, reached with the
  // navigator, its serial number retyped and posted.
  WhenShown(u"TForm73", [&](TForm& form) {
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
    tvl::ui::test::TypeText(QStringLiteral("M9"));
  });
  ClickCommand({u"Keresés", u"Motor"});
  WhenShown(u"TForm15", [&](TForm& form) {
    Press(form, TNavigateBtn::nbLast);
    ASSERT_EQ(Utf8(T(u"Motor").FieldByName(u"NYSZAM").AsString()), byNumber.back());
    Press(form, TNavigateBtn::nbPrior);
    tvl::ui::test::Retype(EditOf(form, u"Motor", u"GYARSZ"), u"JAVÍTOTT");
    Press(form, TNavigateBtn::nbPost);
    Shot(form, "many-motors-edited");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  {
    const std::vector<std::string> rows = EngineRows(u"Motor", u"NYSZAM, GYARSZ", u"NYSZAM");
    ASSERT_EQ(rows.size(), static_cast<size_t>(Count));
    EXPECT_EQ(rows[rows.size() - 2], byNumber[byNumber.size() - 2] + "|JAVÍTOTT");
    EXPECT_EQ(rows.back(), byNumber.back() + "|S000001") << "the neighbour kept its serial";
  }

  // The record view of the last motor, with its coils counted, and the
  // next maintenance of the first one planned.
  bool viewed = false;
  WhenShown(u"TForm74", [&](TForm& form) {
    viewed = true;
    Press(form, TNavigateBtn::nbLast);
    EXPECT_EQ(Utf8(EditOf(form, u"Motor", u"NYSZAM").Text()), byNumber.back());
    Press(form, TNavigateBtn::nbRefresh);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), tvl::db::IntToStr(Count));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label78").Caption(), u"1");
    Shot(form, "many-motors-overview");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Listázás", u"Motor", u"Áttekintés", u"Normál"});
  EXPECT_TRUE(viewed);
  const QString planned = QDate::currentDate().addDays(30).toString(QStringLiteral("yyyy.MM.dd"));
  WhenShown(u"TForm117", [&](TForm& form) {
    Press(form, TNavigateBtn::nbFirst);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), tvl::db::IntToStr(Count));
    tvl::ui::test::Retype(EditOf(form, u"Motor", u"TERVKKARB"), planned);
    Press(form, TNavigateBtn::nbPost);
    ExpectGoesQuiet();
  });
  ClickCommand({u"Karbantartás", u"Tervezés", u"Egyedi"});
  EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, TERVKKARB", u"NYSZAM").front(),
            byNumber.front() + "|" + planned.toStdString());

  // The export of every motor and its coils, each file's first column the
  // stored registration numbers in order.
  EXPECT_TRUE(Script.Boxes().empty())
      << Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
  size_t seen = Script.Boxes().size();
  WhenShown(u"TForm68", [&](TForm& form) {
    Script.QueueAnswer(tvl::ui::IDYES);
    Script.QueueAnswer(tvl::ui::IDYES);
    Script.QueueFile(std::filesystem::path(DataDir() + "/motors").u16string(), 1);
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton1"));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Exportálás", u"Motor"});
  EXPECT_EQ(BoxesSince(seen),
            (std::vector<std::string>{"Folytatás: Motor adatok exportálása elkészült ! Kívánja "
                                      "exportálni az állórész tekercs adatokat is ?",
                                      "Folytatás: Az állórész tekercs adatok exportálása "
                                      "elkészült ! Kívánja exportálni a forgórész tekercs "
                                      "adatokat is ?"}));
  for (const char* file : {"motors.csv", "motors_Allr_Tek.csv", "motors_Fr_Tek.csv"}) {
    std::ifstream in(DataDir() + "/" + file, std::ios::binary);
    std::vector<std::string> numbers;
    std::string line;
    std::getline(in, line);  // the titles
    while (std::getline(in, line))
      numbers.push_back(line.substr(0, line.find(';')));
    EXPECT_EQ(numbers, byNumber) << file;
  }

  // The motors counted by maker.
  bool counted = false;
  WhenShown(u"TForm207", [&](TForm& form) {
    counted = true;
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    std::vector<std::string> shown;
    for (int row = 0; row < grid.RowCount(); ++row)
      shown.push_back(Utf8(grid.CellText(row, 0)) + "|" + Utf8(grid.CellText(row, 1)));
    std::vector<std::string> expected;
    for (int maker = 0; maker < 3; ++maker)
      expected.push_back(Utf8(kMakers[maker]) + "|" + std::to_string((Count - maker + 2) / 3));
    EXPECT_EQ(shown, expected);
    Shot(form, "many-motors-makers");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Statisztika", u"Motor adatok", u"Megoszlás", u"Gyártó"});
  EXPECT_TRUE(counted);
  EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
