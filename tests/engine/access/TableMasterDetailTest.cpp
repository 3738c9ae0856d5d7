#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <initializer_list>

#include <string>
#include <vector>

#include "engine/access/TdbEngRltn.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/access/TdbQuery.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCursor.h"
#include "tests/engine/access/LinkTables.h"
#include "tests/engine/access/TableFixture.h"

namespace tdb::components::test {
namespace {

using ::testing::ElementsAre;

constexpr const char* kChildEnv = "TDB_MASTER_DETAIL_CHILD";
using ::testing::HasSubstr;

const std::vector<TMotorRow> kMasterDetailMotors = {
    {u"M4", u"Ganz", 4.0}, {u"M1", u"Ganz", 1.5},       {u"M3", u"Elektromos", 3.0},
    {u"M2", u"Ganz", 2.2}, {u"M5", u"Elektromos", 5.5},
};

// The makers, one row each, as the master of the motor table: "Ganz",
// "Elektromos" and "Tungsram", which has no motor.
class TableMasterDetail : public TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    FDatabase = &RegisterDatabase(kMasterDetailMotors);
    ASSERT_NO_FATAL_FAILURE(CreateStringTable("gyarto.tdbt", {u"Gyarto"}));
    TTdbTable& fill = NewTable(u"FillMakers", u"gyarto");
    fill.Open();
    for (const char16_t* maker : {u"Ganz", u"Elektromos", u"Tungsram"}) {
      fill.Append();
      fill.FieldByName(u"Gyarto").SetAsString(maker);
      fill.Post();
    }
    fill.Close();
  }

  // A table of nullable string columns in the database's directory.
  void CreateStringTable(const char* FileName, std::initializer_list<const char16_t*> Columns) {
    df::TSchema schema;
    for (const char16_t* column : Columns)
      df::AddString(schema, column, kTdbColString, 30, u"", true, 6);
    const TTdbNamedDefs none;
    TTdbCatalog& catalog = GetLocalSessionOf(FDatabase->Handle())->Catalog();
    ASSERT_EQ(catalog.CreateTable(Path(FileName), u"", temNone, u"", 6, 100, schema.Columns,
                                  schema.Keys, none, none, none),
              0);
  }

  void TearDown() override {
    Master.SetDataSet(nullptr);
    DetailSource.SetDataSet(nullptr);
    TableFixture::TearDown();
  }

  // Further motors, each a type and its maker (null for none).
  void AddMotors(std::initializer_list<std::pair<const char16_t*, const char16_t*>> Motors) {
    TTdbTable& motors = NewTable(u"MoreMotors", u"motor");
    motors.Open();
    for (const auto& [tipus, gyarto] : Motors) {
      motors.Append();
      motors.FieldByName(u"Tipus").SetAsString(tipus);
      if (gyarto != nullptr) motors.FieldByName(u"Gyarto").SetAsString(gyarto);
      motors.Post();
    }
    motors.Close();
  }

  // The master on the makers and the motors as its detail on the index
  // whose leading key is the maker.
  void Link() {
    Master.SetDataSet(&MasterTable);
    MasterTable.Open();
    Detail.SetIndexName(u"ByGyarto");
    Detail.SetMasterSource(&Master);
    Detail.SetMasterFields(u"Gyarto");
    Detail.Open();
  }

  TTdbDatabase* FDatabase = nullptr;
  TTdbTable& MasterTable = NewTable(u"Makers", u"gyarto");
  TTdbTable& Detail = NewTable(u"Motors", u"motor");
  db::TDataSource Master{nullptr};
  db::TDataSource DetailSource{nullptr};
};

TEST_F(TableMasterDetail, TheDetailShowsTheRowsOfTheMastersCurrentRowAndFollowsItsMoves) {
  Link();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M1", u"M2", u"M4"));
  EXPECT_EQ(Detail.RecordCount(), 3);
  MasterTable.Next();  // Elektromos
  EXPECT_EQ(Detail.FieldByName(u"Tipus").AsString(), u"M3");
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M3", u"M5"));
  MasterTable.Next();  // Tungsram
  EXPECT_TRUE(Detail.IsEmpty());
  EXPECT_EQ(Detail.RecordCount(), 0);
  MasterTable.First();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M1", u"M2", u"M4"));
}

// This test program runs the child test Test with the variable Request
// ("NAME=value") in its environment; true when the child passed.
bool RunChild(const std::string& Test, const std::string& Request) {
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + Test;
  std::vector<char*> argv{program.data(), filter.data(), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    env.emplace_back(*e);
  env.push_back(Request);
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
    return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another process appends one motor to the register in the directory, with
// the type and maker given; true when it did.
bool AppendElsewhere(const std::u16string& Directory, const std::string& Tipus,
                     const std::string& Gyarto) {
  return RunChild(
      "TableMasterDetailMultiProcessChild.AppendsOneMotor",
      std::string(kChildEnv) + "=" + dwUtf16ToUtf8(Directory) + "|" + Tipus + "|" + Gyarto);
}

// In a child: the three parts of the request in the variable Name
// ("directory|first|second"), opened on a session of its own, and Work
// done on a cursor of Table there; false when the child runs alone.
bool InChildSession(
    const char* Name, std::u16string_view Table,
    const std::function<void(int16_t, const std::string&, const std::string&)>& Work) {
  const char* request = std::getenv(Name);
  if (request == nullptr) return false;
  const std::string text = request;
  const size_t bar1 = text.find('|'), bar2 = text.rfind('|');
  EXPECT_NE(bar1, bar2);
  if (bar1 == bar2) return true;
  TdbStartInterface();
  const int16_t sess = TdbCreateSession(u"").Value();
  EXPECT_GT(sess, 0);
  EXPECT_EQ(TdbSessOpenDb(sess, dwUtf8ToUtf16(text.substr(0, bar1)), u"", u"", 1024, 0), kTdbrOk);
  const int16_t rltn = TdbSessOpenTable(sess, Table, u"", 15, false, false).Value();
  EXPECT_GT(rltn, 0);
  const int16_t h = rltn > 0 ? TdbTableCreate(rltn, u"child").Value() : int16_t{0};
  EXPECT_GT(h, 0);
  if (h > 0) Work(h, text.substr(bar1 + 1, bar2 - bar1 - 1), text.substr(bar2 + 1));
  EXPECT_EQ(TdbTableDelete(h), kTdbrOk);
  EXPECT_EQ(TdbSessDelete(sess), kTdbrOk);
  TdbStopInterface();
  return true;
}

TEST(TableMasterDetailMultiProcessChild, AppendsOneMotor) {
  const bool child = InChildSession(
      kChildEnv, u"motor", [](int16_t h, const std::string& Tipus, const std::string& Gyarto) {
        ASSERT_EQ(TdbTableAppend(h), kTdbrOk);
        ASSERT_EQ(TdbGetCursor(h)->SetFieldAsStringW({}, u"Tipus", dwUtf8ToUtf16(Tipus)), 0);
        ASSERT_EQ(TdbGetCursor(h)->SetFieldAsStringW({}, u"Gyarto", dwUtf8ToUtf16(Gyarto)), 0);
        ASSERT_EQ(TdbTableAppendConfirm(h), kTdbrOk);
      });
  if (!child) GTEST_SKIP() << "runs as the child of another test";
}

constexpr const char* kRenameEnv = "TDB_MASTER_DETAIL_RENAME";

// Another process gives the maker in record RecordNo of the makers' table
// in the directory the name Gyarto; true when it did.
bool RenameMakerElsewhere(const std::u16string& Directory, int32_t RecordNo,
                          const std::string& Gyarto) {
  return RunChild("TableMasterDetailMultiProcessChild.RenamesOneMaker",
                  std::string(kRenameEnv) + "=" + dwUtf16ToUtf8(Directory) + "|" +
                      std::to_string(RecordNo) + "|" + Gyarto);
}

TEST(TableMasterDetailMultiProcessChild, RenamesOneMaker) {
  const bool child = InChildSession(
      kRenameEnv, u"gyarto", [](int16_t h, const std::string& RecordNo, const std::string& Gyarto) {
        const int32_t recordNo = std::stoi(RecordNo);
        ASSERT_EQ(TdbTableSetRecNo(h, recordNo), recordNo);
        ASSERT_EQ(TdbTableEdit(h), kTdbrOk);
        ASSERT_EQ(TdbGetCursor(h)->SetFieldAsStringW({}, u"Gyarto", dwUtf8ToUtf16(Gyarto)), 0);
        ASSERT_EQ(TdbTableEditConfirm(h), kTdbrOk);
      });
  if (!child) GTEST_SKIP() << "runs as the child of another test";
}

// Another workstation's rows show up when the detail goes to its top and
// when the master moves to their value.
TEST_F(TableMasterDetail, AnotherProcessesRowsAreSeenOnFirstAndOnAMasterMoveMultiProcess) {
  Link();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M1", u"M2", u"M4"));
  ASSERT_TRUE(AppendElsewhere(Path(""), "M0", "Ganz"));
  Detail.First();
  EXPECT_EQ(Detail.FieldByName(u"Tipus").AsString(), u"M0");
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M0", u"M1", u"M2", u"M4"));
  ASSERT_TRUE(AppendElsewhere(Path(""), "M6", "Tungsram"));
  MasterTable.Last();  // Tungsram
  EXPECT_FALSE(Detail.IsEmpty());
  EXPECT_EQ(Detail.FieldByName(u"Tipus").AsString(), u"M6");
}

// Another workstation renames makers, the one the master shows among them:
// each new value, shorter or longer than the old one, decides the rows
// once the master comes to its row.
TEST_F(TableMasterDetail, AMakerRenamedByAnotherProcessShowsItsRowsOnceTheMasterComesMultiProcess) {
  AddMotors({{u"M7", u"Elek"}, {u"M8", u"Ganzmotor"}});
  Link();
  ASSERT_TRUE(RenameMakerElsewhere(Path(""), 2, "Elek"));
  ASSERT_TRUE(RenameMakerElsewhere(Path(""), 1, "Ganzmotor"));
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M1", u"M2", u"M4"));  // the master has not moved
  MasterTable.Next();
  EXPECT_EQ(MasterTable.FieldByName(u"Gyarto").AsString(), u"Elek");
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M7"));
  MasterTable.Prior();
  EXPECT_EQ(MasterTable.FieldByName(u"Gyarto").AsString(), u"Ganzmotor");
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M8"));
  ASSERT_TRUE(RenameMakerElsewhere(Path(""), 2, "Elektromos"));
  MasterTable.Next();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M3", u"M5"));
}

// A second maker row "Ganz" behind the three of the fixture, the master
// back on the first row.
void AddSecondGanz(TTdbTable& Makers) {
  Makers.Append();
  Makers.FieldByName(u"Gyarto").SetAsString(u"Ganz");
  Makers.Post();
  Makers.First();
}

// Master rows of one value show the same rows, and the detail stays on its
// row; a value changed in the master's row is followed.
TEST_F(TableMasterDetail, MasterRowsOfOneValueShareTheRowsAndAChangedValueIsFollowed) {
  Link();
  AddSecondGanz(MasterTable);
  Detail.First();
  Detail.Next();       // M2
  MasterTable.Last();  // the second Ganz
  EXPECT_EQ(Detail.FieldByName(u"Tipus").AsString(), u"M2");
  EXPECT_EQ(Detail.RecordCount(), 3);
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M1", u"M2", u"M4"));

  MasterTable.Edit();
  MasterTable.FieldByName(u"Gyarto").SetAsString(u"Elektromos");
  MasterTable.Post();
  EXPECT_EQ(Detail.RecordCount(), 2);
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M3", u"M5"));
  MasterTable.First();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M1", u"M2", u"M4"));
}

// A master move keeps the detail on its row while that row is among the
// new master row's rows, also where the new value is written otherwise but
// compares alike ("GANZ" for "Ganz"), and takes it to its first row
// otherwise. Only that takes the detail anywhere: it scrolls then alone.
TEST_F(TableMasterDetail, AMasterMoveKeepsTheDetailsRowWhileItBelongsAndScrollsOnlyOtherwise) {
  Link();
  for (const char16_t* maker : {u"GANZ", u"Ganz"}) {  // rows 4 and 5
    MasterTable.Append();
    MasterTable.FieldByName(u"Gyarto").SetAsString(maker);
    MasterTable.Post();
  }
  MasterTable.First();
  Detail.First();
  Detail.Next();  // M2
  int scrolls = 0;
  Detail.AfterScroll = [&](db::TDataSet&) { ++scrolls; };
  struct TStep {
    int32_t MasterRow;
    const char16_t* Current;  // none: no rows
    int Scrolls;
  };
  const TStep steps[] = {
      {4, u"M2", 0},    // the same rows through other bytes
      {5, u"M2", 0},    // and back
      {1, u"M2", 0},    // the same bytes
      {2, u"M3", 1},    // other rows
      {4, u"M1", 1},    // the first of the others
      {3, nullptr, 1},  // none
      {5, u"M1", 1},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE("master row " + std::to_string(step.MasterRow));
    scrolls = 0;
    MasterTable.SetRecNo(step.MasterRow);
    if (step.Current == nullptr)
      EXPECT_TRUE(Detail.IsEmpty());
    else
      EXPECT_EQ(Detail.FieldByName(u"Tipus").AsString(), step.Current);
    EXPECT_EQ(scrolls, step.Scrolls);
  }
  Detail.AfterScroll = nullptr;
}

// A row another workstation added shows as soon as the master moves, also
// to a row of the same value, before the detail goes to its top.
TEST_F(TableMasterDetail, AnotherProcessesRowShowsOnAMoveToAMasterRowOfTheSameValueMultiProcess) {
  Link();
  AddSecondGanz(MasterTable);
  EXPECT_EQ(Detail.RecordCount(), 3);
  ASSERT_TRUE(AppendElsewhere(Path(""), "M0", "Ganz"));
  MasterTable.Last();  // the second Ganz
  EXPECT_EQ(Detail.RecordCount(), 4);
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M0", u"M1", u"M2", u"M4"));
}

// Master values of different lengths, one a prefix of another, one
// shortened in its row and one made null there: the bytes the longer
// texts left in those slots belong to no value. Each row shows the motors
// of its own value, walked forward and back so that every value follows
// a longer and a shorter one.
TEST_F(TableMasterDetail, EachMasterValueShowsItsOwnRowsWhateverItsSlotHeldBefore) {
  AddMotors({{u"M7", u"Elek"}, {u"M8", u"Ganzmotor"}, {u"M9", nullptr}, {u"M10", u"Tungsram"}});
  Link();
  MasterTable.Last();  // Tungsram becomes Elek
  MasterTable.Edit();
  MasterTable.FieldByName(u"Gyarto").SetAsString(u"Elek");
  MasterTable.Post();
  for (const char16_t* maker : {u"Ganzmotor", u"Elektromos"}) {
    MasterTable.Append();
    MasterTable.FieldByName(u"Gyarto").SetAsString(maker);
    MasterTable.Post();
  }
  MasterTable.Edit();  // the second Elektromos becomes null
  MasterTable.FieldByName(u"Gyarto").Clear();
  MasterTable.Post();

  const std::vector<std::vector<std::u16string>> rows = {
      {u"M1", u"M2", u"M4"}, {u"M3", u"M5"}, {u"M7"}, {u"M8"}, {u"M9"}};
  MasterTable.First();
  for (size_t i = 0; i < rows.size(); ++i, MasterTable.Next()) {
    SCOPED_TRACE("forward to master row " + std::to_string(i + 1));
    EXPECT_EQ(Walk(Detail), rows[i]);
  }
  MasterTable.Last();
  for (size_t i = rows.size(); i-- > 0; MasterTable.Prior()) {
    SCOPED_TRACE("back to master row " + std::to_string(i + 1));
    EXPECT_EQ(Walk(Detail), rows[i]);
  }
}

// Every master row after every other one, in and out of the order of the
// detail's index, a value without rows among them: each shows its own rows
// wherever the detail's last range ended.
TEST_F(TableMasterDetail, EachMasterRowShowsItsRowsAfterEveryOtherRow) {
  AddMotors({{u"M7", u"Alfa"}, {u"M8", u"Hajdu"}, {u"M9", u"Hajdu"}});
  for (const char16_t* maker : {u"Alfa", u"Fejes", u"Hajdu"}) {  // rows 4 to 6
    TTdbTable& makers = NewTable(u"MoreMakers", u"gyarto");
    makers.Open();
    makers.Append();
    makers.FieldByName(u"Gyarto").SetAsString(maker);
    makers.Post();
    makers.Close();
  }
  Link();
  const std::vector<std::vector<std::u16string>> rows = {
      {u"M1", u"M2", u"M4"}, {u"M3", u"M5"}, {}, {u"M7"}, {}, {u"M8", u"M9"}};
  const auto count = static_cast<int32_t>(rows.size());
  for (int32_t from = 1; from <= count; ++from) {
    for (int32_t to = 1; to <= count; ++to) {
      SCOPED_TRACE("master row " + std::to_string(from) + " then " + std::to_string(to));
      MasterTable.SetRecNo(from);
      EXPECT_EQ(Walk(Detail), rows[static_cast<size_t>(from - 1)]);
      MasterTable.SetRecNo(to);
      EXPECT_EQ(Walk(Detail), rows[static_cast<size_t>(to - 1)]);
    }
  }
}

// A whole-number link, its null made in a row that held a number: each
// master row shows the rows of its own number, the null one those without.
TEST_F(TableMasterDetail, AnIntegerMasterValueShowsItsOwnRowsAndANullOneThoseWithout) {
  TTdbCatalog& catalog = GetLocalSessionOf(FDatabase->Handle())->Catalog();
  for (const char* name : {"szam", "tetel"}) {
    df::TSchema schema;
    df::Add(schema, u"Szam", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    df::AddString(schema, u"Nev", kTdbColString, 10, u"", true, 6);
    TTdbNamedDefs indexes;
    indexes.Add(std::make_unique<TTdbSortDef>(u"BySzam", u"Szam,Nev", false, false));
    const TTdbNamedDefs none;
    ASSERT_EQ(catalog.CreateTable(Path(std::string(name) + ".tdbt"), u"", temNone, u"", 6, 100,
                                  schema.Columns, schema.Keys, none, none, indexes),
              0);
  }
  TTdbTable& numbers = NewTable(u"Numbers", u"szam");
  TTdbTable& items = NewTable(u"Items", u"tetel");
  items.Open();
  const std::pair<const char16_t*, int32_t> rows[] = {
      {u"a", 7}, {u"b", 300}, {u"c", 0}, {u"d", 7}, {u"e", -5}};
  for (const auto& [nev, szam] : rows) {
    items.Append();
    items.FieldByName(u"Nev").SetAsString(nev);
    if (szam != 0) items.FieldByName(u"Szam").SetAsInteger(szam);
    items.Post();
  }
  Master.SetDataSet(&numbers);
  numbers.Open();
  for (int32_t szam : {7, 300, -5, 7}) {
    numbers.Append();
    numbers.FieldByName(u"Szam").SetAsInteger(szam);
    numbers.Post();
  }
  numbers.Edit();  // the second 7 becomes null
  numbers.FieldByName(u"Szam").Clear();
  numbers.Post();
  items.SetIndexName(u"BySzam");
  items.SetMasterSource(&Master);
  items.SetMasterFields(u"Szam");
  items.Close();
  items.Open();
  const std::vector<std::vector<std::u16string>> shown = {{u"a", u"d"}, {u"b"}, {u"e"}, {u"c"}};
  numbers.First();
  for (size_t i = 0; i < shown.size(); ++i, numbers.Next()) {
    SCOPED_TRACE("master row " + std::to_string(i + 1));
    EXPECT_EQ(Walk(items, u"Nev"), shown[i]);
  }
}

TEST_F(TableMasterDetail, AnInsertedRowTakesTheMastersValueAndAChangedLinkLeavesTheRows) {
  Link();
  Detail.Insert();
  EXPECT_EQ(Detail.FieldByName(u"Gyarto").AsString(), u"Ganz");
  Detail.FieldByName(u"Tipus").SetAsString(u"M0");
  Detail.Post();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M0", u"M1", u"M2", u"M4"));

  Detail.First();
  Detail.Next();  // M1
  Detail.Edit();
  Detail.FieldByName(u"Gyarto").SetAsString(u"Elektromos");
  Detail.Post();
  EXPECT_EQ(Detail.FieldByName(u"Tipus").AsString(), u"M2");
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M0", u"M2", u"M4"));
  MasterTable.Next();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M1", u"M3", u"M5"));
}

TEST_F(TableMasterDetail, AClosedMasterOrNoneShowsEveryRow) {
  Link();
  MasterTable.Close();
  EXPECT_EQ(Walk(Detail).size(), 5u);
  MasterTable.Open();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M1", u"M2", u"M4"));

  Detail.SetMasterSource(nullptr);
  EXPECT_EQ(Walk(Detail).size(), 5u);
  EXPECT_EQ(Detail.MasterSource(), nullptr);
}

TEST_F(TableMasterDetail, ACircularLinkIsRefused) {
  Link();
  DetailSource.SetDataSet(&Detail);
  EXPECT_THAT(MessageOf([&] { MasterTable.SetMasterSource(&DetailSource); }),
              HasSubstr("Circular datalinks are not allowed"));
  EXPECT_THAT(MessageOf([&] { Detail.SetMasterSource(&DetailSource); }),
              HasSubstr("Circular datalinks are not allowed"));
  EXPECT_EQ(MasterTable.MasterSource(), nullptr);
  EXPECT_EQ(Detail.MasterSource(), &Master);
}

// The engine's link needs no index: the rows come in record order.
// The detail's rows come in the order of its index, whose description the
// table keeps from one master row to the next: an index made anew under the
// same name, through the relation or through another table component of
// the same table, orders the rows from the master's next move on.
TEST_F(TableMasterDetail, AnIndexMadeAnewUnderItsNameOrdersTheRowsOfTheNextMasterRow) {
  Link();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M1", u"M2", u"M4"));
  const int16_t rltn = TdbTableGetRltnHdl(Detail.Handle()).Value();
  ASSERT_GT(rltn, 0);
  const struct {
    const char* Path;
    std::function<void()> MakeAnew;
    std::vector<std::u16string> Elektromos, Ganz;  // the makers' rows after it
  } cases[] = {
      {"through the relation, descending",
       [rltn] {
         ASSERT_EQ(TdbRltnDeleteIndex(rltn, u"ByGyarto").Value(), 0);
         ASSERT_EQ(
             TdbRltnCreateIndex(rltn, u"ByGyarto", u"Gyarto,-Tipus", false, 100, nullptr).Value(),
             0);
       },
       {u"M5", u"M3"},
       {u"M4", u"M2", u"M1"}},
      {"through another component, ascending",
       [this] {
         TTdbTable& other = NewTable(u"Maintenance", u"motor");
         other.DeleteIndex(u"ByGyarto");
         other.AddIndex(u"ByGyarto", u"Gyarto;Tipus", u"", {});
       },
       {u"M3", u"M5"},
       {u"M1", u"M2", u"M4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    ASSERT_NO_FATAL_FAILURE(c.MakeAnew());
    MasterTable.Next();  // Elektromos
    EXPECT_EQ(Walk(Detail), c.Elektromos);
    MasterTable.First();  // Ganz
    EXPECT_EQ(Walk(Detail), c.Ganz);
  }
}

TEST_F(TableMasterDetail, ADetailWithoutAnIndexShowsItsRowsInRecordOrder) {
  Master.SetDataSet(&MasterTable);
  MasterTable.Open();
  Detail.SetMasterSource(&Master);
  Detail.SetMasterFields(u"Gyarto");
  Detail.Open();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M4", u"M1", u"M2"));
  Detail.Append();
  EXPECT_EQ(Detail.FieldByName(u"Gyarto").AsString(), u"Ganz");
  Detail.FieldByName(u"Tipus").SetAsString(u"M0");
  Detail.Post();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M4", u"M1", u"M2", u"M0"));
}

// A master whose link value the detail cannot compare, or whose link field
// the detail lacks: the detail does not open, instead of showing rows that
// do not belong to the master or taking rows outside it.
TEST_F(TableMasterDetail, ALinkTheDetailCannotFollowKeepsItClosed) {
  ASSERT_NO_FATAL_FAILURE(CreateStringTable("teljes.tdbt", {u"Teljesitmeny", u"Orszag"}));
  TTdbTable& masters = NewTable(u"Ratings", u"teljes");
  masters.Open();
  masters.Append();
  masters.FieldByName(u"Teljesitmeny").SetAsString(u"sok");
  masters.FieldByName(u"Orszag").SetAsString(u"HU");
  masters.Post();
  TTdbQuery query(nullptr);
  query.SetDatabaseName(u"Db");
  query.SetSQL(u"SELECT * FROM teljes");
  query.Open();

  struct TCase {
    db::TDataSet* MasterSet;
    const char16_t* MasterField;
    const char* Message;
  };
  const TCase cases[] = {
      {&masters, u"Teljesitmeny", "Linking to master table:"},
      {&masters, u"Orszag", "Linking to master table:"},
      {&query, u"Teljesitmeny", "Cannot use this field type for master-detail relationship"},
      {&query, u"Orszag", "Orszag"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.MasterField));
    Master.SetDataSet(c.MasterSet);
    Detail.SetIndexName(u"ByGyarto");
    Detail.SetMasterSource(&Master);
    Detail.SetMasterFields(c.MasterField);
    EXPECT_THAT(MessageOf([&] { Detail.Open(); }), HasSubstr(c.Message));
    EXPECT_FALSE(Detail.Active());
    Detail.SetMasterSource(nullptr);
    Detail.Open();
    EXPECT_EQ(Walk(Detail).size(), kMasterDetailMotors.size());
    Detail.Close();
  }
  Master.SetDataSet(nullptr);
}

// A master that is no table is followed through a filter on the detail
// fields; a Null master value shows the rows without a value.
TEST_F(TableMasterDetail, AQueryMasterIsFollowedThroughAFilter) {
  TTdbQuery query(nullptr);
  query.SetDatabaseName(u"Db");
  query.SetSQL(u"SELECT Gyarto AS Maker FROM gyarto");
  query.Open();
  TTdbTable& fill = NewTable(u"Fill2");
  fill.Open();
  fill.Append();
  fill.FieldByName(u"Tipus").SetAsString(u"M9");
  fill.Post();
  fill.Close();
  Master.SetDataSet(&query);
  Detail.SetIndexName(u"ByTipus");
  Detail.SetMasterSource(&Master);
  Detail.SetMasterFields(u"Maker");
  Detail.SetDetailFields(u"Gyarto");
  Detail.Open();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M1", u"M2", u"M4"));
  query.Next();  // Elektromos
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M3", u"M5"));
  // A new row takes the master's value.
  Detail.Insert();
  Detail.FieldByName(u"Tipus").SetAsString(u"M6");
  Detail.Post();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M3", u"M5", u"M6"));
  Detail.Close();
  Detail.SetMasterSource(nullptr);
  Detail.Open();
  EXPECT_EQ(Walk(Detail).size(), kMasterDetailMotors.size() + 2);
  Detail.Close();
  // A master row without a maker.
  query.Close();
  query.SetSQL(u"SELECT Gyarto AS Maker FROM motor WHERE Tipus = 'M9'");
  query.Open();
  Detail.SetMasterSource(&Master);
  Detail.Open();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M9"));
  Detail.Close();
  Master.SetDataSet(nullptr);
}

// Makers, and stock whose Maker column links to a maker: the engine's
// automatic links between the tables decide the rows of a detail without
// named fields, and a link field named as the detail field links to the
// master's record id.
class TableMasterDetailLinks : public TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    LinkTablesDatabase({{"makers", {}}, {"stock", {{u"Maker", kTdbColLink}}}}, {u"acme", u"bolt"});
    TTdbTable& stock = NewTable(u"FillStock", u"stock");
    stock.Open();
    for (const auto& [name, maker] :
         {std::pair{u"s1", u"acme"}, std::pair{u"s2", u"bolt"}, std::pair{u"s3", u"acme"}}) {
      stock.Append();
      stock.FieldByName(u"Name").SetAsString(name);
      stock.FieldByName(u"Maker").SetAsString(maker);
      stock.Post();
    }
    stock.Close();
  }
  void TearDown() override {
    Master.SetDataSet(nullptr);
    TableFixture::TearDown();
  }

  TTdbTable& Makers = NewTable(u"Master", u"makers");
  TTdbTable& Stock = NewTable(u"Stock", u"stock");
  db::TDataSource Master{nullptr};
};

TEST_F(TableMasterDetailLinks, TheEnginesLinksDecideTheRowsAndAppendsTakeTheMaster) {
  struct TCase {
    const char16_t* DetailFields;
    const char16_t* Appended;
    std::vector<std::u16string> BoltsRows;  // before the append
  };
  const TCase cases[] = {{u"", u"n1", {u"s2"}}, {u"Maker", u"n2", {u"s2", u"n1"}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.DetailFields));
    // The master opens after its detail.
    Master.SetDataSet(&Makers);
    Stock.SetMasterSource(&Master);
    Stock.SetDetailFields(c.DetailFields);
    Stock.Open();
    Makers.Open();
    EXPECT_EQ(Stock.MasterFields(), u"");
    EXPECT_THAT(Walk(Stock, u"Name"), ElementsAre(u"s1", u"s3"));
    Makers.Next();  // bolt
    EXPECT_EQ(Walk(Stock, u"Name"), c.BoltsRows);
    // A new row links to the master's record.
    Stock.Append();
    Stock.FieldByName(u"Name").SetAsString(c.Appended);
    Stock.Post();
    EXPECT_EQ(Stock.FieldByName(u"Maker").AsString(), u"bolt");
    EXPECT_EQ(Walk(Stock, u"Name").size(), c.BoltsRows.size() + 1);
    Stock.Close();
    Makers.Close();
    Stock.SetMasterSource(nullptr);
  }
  Stock.Open();
  EXPECT_THAT(Walk(Stock, u"Name"), ElementsAre(u"s1", u"s2", u"s3", u"n1", u"n2"));
}

}  // namespace
}  // namespace tdb::components::test
