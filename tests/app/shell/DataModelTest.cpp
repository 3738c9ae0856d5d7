// The data module over builder-made tables: components from the model's
// description, text dates, the scrapped-motor filter, detail tables
// following their masters and work tags, also between two processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/DataModel.h"
#include "app/shell/ShellUtils.h"
#include "engine/access/TdbEngTable.h"
#include "engine/query/catalog/TdbCursor.h"
#include "platform/dataset/SysUtils.h"
#include "platform/os/Clock.h"
#include "platform/os/Random.h"
#include "tests/app/shell/ShellFixture.h"
#include "tests/engine/access/TableFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using tvl::app::DataModelTables;
using tvl::app::TDataModule2;
using tvl::app::TTableDesc;

// Both helpers work through the table component, so they move its current row, and any detail
// table linked to it follows. Position a master with First or Next after using them on it, not
// before.
class DataModel : public ShellFixture {
 protected:
  // Appends a row to Table with the given text fields.
  static void Append(tdb::components::TTdbTable& Table,
                     std::vector<std::pair<std::u16string, std::u16string>> Values) {
    Table.Append();
    // Fields that are not named get no value here. The assignments have to come between Append and
    // Post, because Post is what stores the row.
    for (const auto& [field, value] : Values)
      Table.FieldByName(field).SetAsString(value);
    Table.Post();
  }
  static std::vector<std::u16string> Walk(tdb::components::TTdbTable& Table,
                                          std::u16string_view Field) {
    // The walk sees the table as the component shows it: in the order of its current index and
    // narrowed by an active filter or master link. It ends past the last row, so a caller that
    // needs a current row has to move there again.
    std::vector<std::u16string> values;
    for (Table.First(); !Table.Eof(); Table.Next())
      values.push_back(Table.FieldByName(Field).AsString());
    return values;
  }
};

TEST_F(DataModel, EachTableHasItsComponentsSettingsAndDefaultIndex) {
  TDataModule2& data = OpenData();
  tdb::components::TTdbDatabase& db = data.TdbDatabase1();
  EXPECT_EQ(db.Name(), u"TdbDatabase1");
  EXPECT_EQ(db.LockingTimeout(), 10);
  EXPECT_EQ(db.IndexPageSize(), 4096);
  EXPECT_EQ(db.BlobBlockSize(), 512);
  EXPECT_FALSE(db.Exclusive());
  EXPECT_FALSE(db.ReadOnly());
  EXPECT_EQ(db.Location(), std::filesystem::current_path().u16string());
  ASSERT_EQ(DataModelTables().size(), 39u);
  for (const TTableDesc& desc : DataModelTables()) {
    SCOPED_TRACE(std::string(desc.Name.begin(), desc.Name.end()));
    tdb::components::TTdbTable& table = data.tbl(desc.Name);
    EXPECT_EQ(table.Name(), u"tbl_" + std::u16string(desc.Name));
    EXPECT_EQ(table.TableName(), desc.Name);
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.IndexName(), desc.DefaultIndex);
    EXPECT_EQ(table.Collation(), u"DuzudOZ");
    EXPECT_EQ(table.Capacity(), 10000000);
    tvl::db::TDataSource* source = data.dsr(desc.Name);
    // AZ_tmp is the one table without a data source. Asking for it gives a null pointer, whereas
    // tbl throws out_of_range for an unknown name, as the last line of this test checks.
    if (desc.Name == u"AZ_tmp") {
      EXPECT_EQ(source, nullptr);
      continue;
    }
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Name(), u"dsr_" + std::u16string(desc.Name));
    EXPECT_EQ(source->DataSet(), &table);
  }
  // The four links, master and field.
  const std::vector<std::vector<std::u16string_view>> links = {
      {u"Motor_Allr_tek", u"Motor", u"NYSZAM"},
      {u"Motor_Fr_Tek", u"Motor", u"NYSZAM"},
      {u"Bevizsg_tet", u"Bevizsg", u"NYSZPVD"},
      {u"Karbant_tet", u"Karbant", u"NYSZPKD"},
  };
  // The list above only proves that the expected links exist. Counting the tables with a master
  // catches a link added by mistake to one of the others.
  int32_t linked = 0;
  for (const TTableDesc& desc : DataModelTables())
    if (data.tbl(desc.Name).MasterSource() != nullptr) ++linked;
  EXPECT_EQ(linked, 4);
  for (const auto& link : links) {
    EXPECT_EQ(data.tbl(link[0]).MasterSource(), data.dsr(link[1]));
    EXPECT_EQ(data.tbl(link[0]).MasterFields(), link[2]);
  }
  EXPECT_THROW(data.tbl(u"Nincs"), std::out_of_range);
}

TEST_F(DataModel, TablesOpenInTheModelsOrderAndCloseWithTheDatabase) {
  TDataModule2& data = OpenData();
  EXPECT_EQ(data.OpenTableCount(), 39);
  data.CloseTables();
  EXPECT_EQ(data.OpenTableCount(), 0);
  // Closing the tables also disconnects the database, which is more than the zero count above
  // would show.
  EXPECT_FALSE(data.TdbDatabase1().Connected());
}

TEST_F(DataModel, TextDatesCompareAsText) {
  TDataModule2& data = OpenData();
  tdb::components::TTdbTable& inspections = data.tbl(u"Bevizsg");
  // The rows go in out of date order, so plain insertion order cannot pass for the index order.
  // Text order equals date order because year, month and day have fixed widths: 2024.03.31 and
  // 2024.04.01 first differ at the seventh character, where 3 sorts before 4.
  for (const char16_t* date : {u"2024.04.01", u"2024.03.31", u"", u"    .  .  ", u"2023.12.31"})
    Append(inspections, {{u"NYSZAM", u"M1"}, {u"VDAT", date}});
  inspections.SetIndexName(u"VDAT");
  const std::vector<std::u16string> order = Walk(inspections, u"VDAT");
  ASSERT_EQ(order.size(), 5u);
  // Empty and mask-only dates first (in either order), then by date.
  EXPECT_THAT(std::vector<std::u16string>(order.begin() + 2, order.end()),
              ElementsAre(u"2023.12.31", u"2024.03.31", u"2024.04.01"));
  // Each of the first two values must hold nothing but spaces and dots. An empty text meets this
  // too, since the search finds no other character and returns npos.
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(order[i].find_first_not_of(u" ."), std::u16string::npos) << i;
}

TEST_F(DataModel, TodayAndTheClockHaveFixedShapes) {
  struct Case {
    // Whole days, with the time of day as the fraction: 10:11:12 is 36672 seconds, and 36672 /
    // 86400 is about 0.4244.
    double When;
    const char16_t* Date;
    // The hour has no leading zero but minutes and seconds do, so five past nine and seven seconds
    // reads 9:05:07 and midnight reads 0:00:00.
    const char16_t* Clock;
  };
  // 45387 is 2024-04-05; 45658 is 2025-01-01.
  const Case cases[] = {
      {45387.0 + (10 * 3600 + 11 * 60 + 12) / 86400.0, u"2024.04.05", u"10:11:12"},
      {45658.0 + (9 * 3600 + 5 * 60 + 7) / 86400.0, u"2025.01.01", u"9:05:07"},
      {45658.0, u"2025.01.01", u"0:00:00"},
  };
  for (const Case& c : cases) {
    // Declared before the source built on it, so that it is destroyed after that source.
    tvl::os::FixedDateTime now(c.When);
    tvl::os::ScopedDateTimeSource source(now);
    EXPECT_EQ(tvl::app::TodayText(), c.Date);
    EXPECT_EQ(tvl::app::ClockText(tvl::os::Now()), c.Clock);
  }
}

TEST_F(DataModel, QuotingDoublesApostrophes) {
  EXPECT_EQ(tvl::app::q(u""), u"''");
  EXPECT_EQ(tvl::app::q(u"True"), u"'True'");
  // The three inner apostrophes become six, and one more at each end encloses the text.
  EXPECT_EQ(tvl::app::q(u"O'Neil 'x'"), u"'O''Neil ''x'''");
}

// The parts between separators, empty ones kept: a lost empty part would
// shift the items after it.
TEST(ShellText, SplitKeepsEmptyPartsAndGivesNoneForNothing) {
  struct Case {
    std::u16string_view Text, Separator;
    std::vector<std::u16string_view> Parts;
  };
  // A text that is not empty gives one part more than it has separators: 0||9 has two and gives
  // three parts, and a lone | gives two empty ones. A separator of two characters matches only as
  // a whole, so a\nb stays in one piece when split at \r\n.
  const Case cases[] = {
      {u"", u",", {}},
      {u"Motor", u",", {u"Motor"}},
      {u"Motor,Motor_Allr_tek,Motor_Fr_Tek", u",", {u"Motor", u"Motor_Allr_tek", u"Motor_Fr_Tek"}},
      {u"0||9", u"|", {u"0", u"", u"9"}},
      {u"a|", u"|", {u"a", u""}},
      {u"|", u"|", {u"", u""}},
      {u"SELECT\r\nFROM x\r\n", u"\r\n", {u"SELECT", u"FROM x", u""}},
      {u"a\nb", u"\r\n", {u"a\nb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::db::Utf8Of(c.Text));
    EXPECT_EQ(tvl::app::Split(c.Text, c.Separator), c.Parts);
  }
}

TEST_F(DataModel, TheScrappedFilterSelectsExactlyTheScrappedMotors) {
  TDataModule2& data = OpenData();
  tdb::components::TTdbTable& motors = data.tbl(u"Motor");
  struct Row {
    const char16_t* Number;
    int Scrapped;  // 1 true, 0 false, -1 unset
  };
  for (const Row& row : {Row{u"M1", 1}, Row{u"M2", 0}, Row{u"M3", -1}, Row{u"M4", 1}}) {
    motors.Append();
    motors.FieldByName(u"NYSZAM").SetAsString(row.Number);
    // M3 skips this and keeps SELEJT without a value, which shows that the filter does not take an
    // unset flag for a scrapped motor.
    if (row.Scrapped >= 0) motors.FieldByName(u"SELEJT").SetAsBoolean(row.Scrapped == 1);
    motors.Post();
  }
  // The component has no filter of its own yet: the condition goes to its
  // cursor, in the background and then activated.
  tdb::TTdbCursor& cursor = *tdb::TdbGetCursor(motors.Handle());
  cursor.SetUserSqlFilter(u"SELEJT = " + tvl::app::q(u"True"), tdb::tesZidarAZE, 1, true);
  cursor.ActivateFilter();
  EXPECT_THAT(Walk(motors, u"NYSZAM"), ElementsAre(u"M1", u"M4"));
}

TEST_F(DataModel, CoilsAndItemsFollowTheirMaster) {
  TDataModule2& data = OpenData();
  tdb::components::TTdbTable& motors = data.tbl(u"Motor");
  tdb::components::TTdbTable& stator = data.tbl(u"Motor_Allr_tek");
  tdb::components::TTdbTable& rotor = data.tbl(u"Motor_Fr_Tek");
  // M2 is entered first, so finding M1 at First shows that the index decides the order and not the
  // entry.
  for (const char16_t* number : {u"M2", u"M1"})
    Append(motors, {{u"NYSZAM", number}});
  Append(stator, {{u"NYSZAM", u"M1"}, {u"TEKMEGN", u"A1"}});
  Append(stator, {{u"NYSZAM", u"M2"}, {u"TEKMEGN", u"B1"}});
  Append(stator, {{u"NYSZAM", u"M1"}, {u"TEKMEGN", u"A2"}});
  Append(rotor, {{u"NYSZAM", u"M2"}, {u"TEKMEGN", u"R1"}});

  motors.First();  // M1 by NYSZAM
  EXPECT_EQ(motors.FieldByName(u"NYSZAM").AsString(), u"M1");
  // Nothing is called on the detail tables to refresh them. Moving the motor alone changes what
  // they show, and rotor is empty here because its single row belongs to M2.
  EXPECT_THAT(Walk(stator, u"TEKMEGN"), ElementsAre(u"A1", u"A2"));
  EXPECT_TRUE(rotor.IsEmpty());
  motors.Next();
  EXPECT_THAT(Walk(stator, u"TEKMEGN"), ElementsAre(u"B1"));
  EXPECT_THAT(Walk(rotor, u"TEKMEGN"), ElementsAre(u"R1"));
  // The count respects the link as well: one of the three stored rows belongs to M2.
  EXPECT_EQ(stator.RecordCount(), 1);

  // A coil entered now belongs to the current motor.
  stator.Append();
  // NYSZAM is left unset on purpose. The value checked below comes from the master's current row,
  // M2.
  stator.FieldByName(u"TEKMEGN").SetAsString(u"B2");
  stator.Post();
  EXPECT_EQ(stator.FieldByName(u"NYSZAM").AsString(), u"M2");
  motors.First();
  // Back on M1, the new B2 must not show up among its coils.
  EXPECT_THAT(Walk(stator, u"TEKMEGN"), ElementsAre(u"A1", u"A2"));

  tdb::components::TTdbTable& inspections = data.tbl(u"Bevizsg");
  tdb::components::TTdbTable& items = data.tbl(u"Bevizsg_tet");
  Append(inspections, {{u"NYSZAM", u"M1"}, {u"NYSZPVD", u"M12024.01.01"}});
  Append(inspections, {{u"NYSZAM", u"M2"}, {u"NYSZPVD", u"M22024.02.02"}});
  // These two tables are linked by NYSZPVD, not by the motor number. Only the second inspection
  // gets an item, so the first must show none.
  Append(items, {{u"NYSZPVD", u"M22024.02.02"}, {u"MUVELET", u"Szigetelés"}});
  inspections.First();
  EXPECT_TRUE(items.IsEmpty());
  inspections.Next();
  EXPECT_THAT(Walk(items, u"MUVELET"), ElementsAre(u"Szigetelés"));
}

TEST_F(DataModel, AWorkTagInUseIsNotDrawnAgainAndGoesWithItsRow) {
  TDataModule2& data = OpenData();
  int32_t first = 0;
  {
    // The inner block ends this source before the next one is set up, so the second draw starts
    // again from the beginning of the same sequence.
    tvl::os::SeededRandom seeded(7);
    tvl::os::ScopedRandomSource source(seeded);
    first = data.DrawWorkTag();
  }
  EXPECT_GE(first, 0);
  EXPECT_LT(static_cast<uint32_t>(first), tvl::app::kWorkTagLimit);
  // The same seed draws the same number first: taken, so the next one.
  tvl::os::SeededRandom seeded(7);
  tvl::os::ScopedRandomSource source(seeded);
  const int32_t second = data.DrawWorkTag();
  EXPECT_NE(second, first);
  EXPECT_EQ(data.CountWorkTag(first), 1);
  EXPECT_EQ(data.CountWorkTag(second), 1);
  data.ReleaseWorkTag(first);
  EXPECT_EQ(data.CountWorkTag(first), 0);
  EXPECT_EQ(data.CountWorkTag(second), 1);
}

// How many files of that extension Dir holds.
int CountFiles(const std::string& Dir, const std::string& Extension) {
  int count = 0;
  // Looks at the directory itself and not below it. Extension includes its dot, as in ".posting".
  for (const auto& entry : std::filesystem::directory_iterator(Dir))
    if (entry.path().extension() == Extension) ++count;
  return count;
}

// A child of the next test: draws tags with the seed 11 on the directory it
// is given and writes the ones it kept into "<its pid>.tags" there. Its
// first post waits until the other child is about to post too: both have
// found the same number free and both register it.
TEST(DataModelChild, DrawsWorkTags) {
  // In an ordinary run of the test program no directory is given, and the test skips itself.
  const char* dir = tdb::components::test::ChildDirectory();
  if (dir == nullptr) GTEST_SKIP() << "runs as a child of the two-process test";
  const std::string pid = std::to_string(::getpid());
  tdb::TdbStartInterface();
  {
    // The block makes sure the data module is gone before TdbStopInterface is called.
    TDataModule2 data(std::filesystem::path(dir).u16string());
    data.OpenTables();
    bool waited = false;
    data.tbl(u"AZ_tmp").BeforePost = [&](tvl::db::TDataSet&) {
      // Only the first post waits. The flag is set before waiting, so later posts pass straight
      // through.
      if (waited) return;
      waited = true;
      // The temporary stream creates the empty marker file and closes it within this statement, so
      // the other process can count it at once.
      std::ofstream(std::string(dir) + "/" + pid + ".posting");
      // At most 3000 waits of 10 ms, about 30 seconds. If the other child never arrives, this one
      // goes on alone instead of hanging.
      for (int i = 0; i < 3000 && CountFiles(dir, ".posting") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    tvl::os::SeededRandom seeded(11);
    tvl::os::ScopedRandomSource source(seeded);
    std::ofstream kept(std::string(dir) + "/" + pid + ".tags");
    for (int i = 0; i < 20; ++i)
      kept << data.DrawWorkTag() << "\n";
  }
  tdb::TdbStopInterface();
}

std::vector<int32_t> ReadTags(const std::string& Path) {
  std::vector<int32_t> tags;
  std::ifstream in(Path);
  // Reading stops at the first failure, so a missing file gives an empty list, which the caller's
  // size check reports.
  for (int32_t tag; in >> tag;)
    tags.push_back(tag);
  return tags;
}

TEST_F(DataModel, TwoProcessesDrawingWithOneSeedNeverKeepOneTagMultiProcess) {
  using tdb::components::test::SpawnChild;
  // Both children have to be started before either is waited for, since each holds its first post
  // until the other's marker appears. The returned process ids also name their tag files.
  const pid_t first = SpawnChild("DataModelChild.DrawsWorkTags", DataDir());
  const pid_t second = SpawnChild("DataModelChild.DrawsWorkTags", DataDir());
  ASSERT_TRUE(tdb::components::test::ChildPassed(first));
  ASSERT_TRUE(tdb::components::test::ChildPassed(second));
  const std::vector<int32_t> tagsA = ReadTags(DataPath(std::to_string(first) + ".tags"));
  const std::vector<int32_t> tagsB = ReadTags(DataPath(std::to_string(second) + ".tags"));
  ASSERT_EQ(tagsA.size(), 20u);
  ASSERT_EQ(tagsB.size(), 20u);
  std::set<int32_t> all(tagsA.begin(), tagsA.end());
  all.insert(tagsB.begin(), tagsB.end());
  // The set merges equal numbers, so 20 and 20 make 40 only if no tag was kept twice, within one
  // child or across both.
  EXPECT_EQ(all.size(), 40u);
  TDataModule2& data = OpenData();
  // The rows outlast the processes that wrote them, and a number given up after a collision must
  // not leave a row behind.
  EXPECT_EQ(data.tbl(u"AZ_tmp").RecordCount(), 40);
  for (int32_t tag : all)
    EXPECT_EQ(data.CountWorkTag(tag), 1) << tag;
}

}  // namespace
}  // namespace tvl_test
