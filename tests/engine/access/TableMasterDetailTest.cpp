#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/access/TableFixture.h"

namespace tdb::components::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::vector<TMotorRow> kMotors = {
    {u"M4", u"Ganz", 4.0}, {u"M1", u"Ganz", 1.5},       {u"M3", u"Elektromos", 3.0},
    {u"M2", u"Ganz", 2.2}, {u"M5", u"Elektromos", 5.5},
};

// The makers, one row each, as the master of the motor table: "Ganz",
// "Elektromos" and "Tungsram", which has no motor.
class TableMasterDetail : public TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    TTdbDatabase& database = RegisterDatabase(kMotors);
    df::TSchema schema;
    df::AddString(schema, u"Gyarto", kTdbColString, 30, u"", true, 6);
    const TTdbNamedDefs none;
    TTdbCatalog& catalog = GetLocalSessionOf(database.Handle())->Catalog();
    ASSERT_EQ(catalog.CreateTable(Path("gyarto.tdbt"), u"", temNone, u"", 6, 100, schema.Columns,
                                  schema.Keys, none, none, none),
              0);
    TTdbTable& fill = NewTable(u"FillMakers", u"gyarto");
    fill.Open();
    for (const char16_t* maker : {u"Ganz", u"Elektromos", u"Tungsram"}) {
      fill.Append();
      fill.FieldByName(u"Gyarto").SetAsString(maker);
      fill.Post();
    }
    fill.Close();
  }

  void TearDown() override {
    Master.SetDataSet(nullptr);
    DetailSource.SetDataSet(nullptr);
    TableFixture::TearDown();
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

// Rows another session adds show up when the detail goes to its top and
// when the master moves to their value, not only when the detail reopens.
TEST_F(TableMasterDetail, RowsAnotherSessionAddsAreSeenOnFirstAndOnAMasterMove) {
  Link();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M1", u"M2", u"M4"));
  TTdbDatabase& other = NewDatabase(u"Other", u"Database2");
  other.Open();
  ASSERT_NE(other.Handle(), TTdbDatabase::FindDatabase(u"Db")->Handle());
  TTdbTable& writer = NewTable(u"Writer");
  writer.SetDatabaseName(u"Other");
  writer.Open();
  const auto add = [&](const char16_t* Tipus, const char16_t* Gyarto) {
    writer.Append();
    writer.FieldByName(u"Tipus").SetAsString(Tipus);
    writer.FieldByName(u"Gyarto").SetAsString(Gyarto);
    writer.Post();
  };
  add(u"M0", u"Ganz");
  Detail.First();
  EXPECT_EQ(Detail.FieldByName(u"Tipus").AsString(), u"M0");
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M0", u"M1", u"M2", u"M4"));
  add(u"M6", u"Tungsram");
  MasterTable.Last();  // Tungsram
  EXPECT_EQ(Detail.FieldByName(u"Tipus").AsString(), u"M6");
  add(u"M7", u"Tungsram");
  MasterTable.First();
  MasterTable.Last();
  EXPECT_THAT(Walk(Detail), ElementsAre(u"M6", u"M7"));
  writer.Close();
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

TEST_F(TableMasterDetail, ADetailWithoutAnIndexOnTheLinkFailsToOpen) {
  Master.SetDataSet(&MasterTable);
  MasterTable.Open();
  Detail.SetMasterSource(&Master);
  Detail.SetMasterFields(u"Gyarto");
  EXPECT_THAT(MessageOf([&] { Detail.Open(); }),
              HasSubstr("This operation requires an active index."));
  EXPECT_FALSE(Detail.Active());
}

}  // namespace
}  // namespace tdb::components::test
