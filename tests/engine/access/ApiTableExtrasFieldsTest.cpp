// Link and relation fields of the table component: a link field shows its
// record's text and links from a text; a relation field lists its linked
// records and changes them on post.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/access/TdbTable.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/dwExceptions.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "tests/engine/access/LinkTables.h"
#include "tests/engine/access/TableFixture.h"

namespace tdb::components::test {
namespace {

class ApiTableExtrasFields : public TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    LinkTablesDatabase({{"makers", {}},
                        {"stock", {{u"Maker", kTdbColLink}}},
                        {"kits", {{u"Tags", kTdbColRelation}}}},
                       {u"acme", u"bolt", u"idle"});
  }
};

TEST_F(ApiTableExtrasFields, ALinkFieldShowsAndTakesTheLinkedRecordsText) {
  TTdbTable& stock = NewTable(u"Stock", u"stock");
  stock.Open();
  stock.Append();
  stock.FieldByName(u"Name").SetAsString(u"s1");
  stock.FieldByName(u"Maker").SetAsString(u"bolt");
  stock.Post();
  EXPECT_EQ(stock.FieldByName(u"Maker").AsString(), u"bolt");
  EXPECT_EQ(stock.FieldByName(u"Maker").AsInteger(), 2);
  // A text that names no maker, refused, then taken by the handler.
  stock.Edit();
  EXPECT_THROW(stock.FieldByName(u"Maker").SetAsString(u"nobody"), tvl::db::EConvertError);
  std::vector<std::u16string> asked;
  stock.OnResolveLink = [&](TTdbDataSet&, int32_t FieldNo, std::u16string_view LinkInfo,
                            int32_t& RecordId, bool& Cancel) {
    EXPECT_EQ(FieldNo, 3);
    asked.emplace_back(LinkInfo);
    RecordId = 3;
    Cancel = false;
  };
  stock.FieldByName(u"Maker").SetAsString(u"nobody");
  stock.Post();
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"nobody"}));
  EXPECT_EQ(stock.FieldByName(u"Maker").AsString(), u"idle");
  // An exact text does not ask, and an empty one clears the link.
  stock.Edit();
  stock.FieldByName(u"Maker").SetAsString(u"acme");
  EXPECT_EQ(asked.size(), 1u);
  stock.FieldByName(u"Maker").SetAsString(u"");
  stock.Post();
  EXPECT_TRUE(stock.FieldByName(u"Maker").IsNull());
}

TEST_F(ApiTableExtrasFields, ARelationFieldListsAndChangesItsEntries) {
  TTdbTable& kits = NewTable(u"Kits", u"kits");
  kits.Open();
  kits.Append();
  kits.FieldByName(u"Name").SetAsString(u"k1");
  kits.FieldByName(u"Tags").SetAsString(u"bolt/acme");
  kits.Post();
  kits.Append();
  kits.FieldByName(u"Name").SetAsString(u"k2");
  kits.FieldByName(u"Tags").SetAsString(u"idle");
  kits.Post();
  kits.Close();
  kits.Open();
  EXPECT_EQ(Walk(kits, u"Tags"), (std::vector<std::u16string>{u"bolt/acme", u"idle"}));
  // Changed: one replaced, one removed; a name that resolves to nothing
  // ends the list without an error.
  kits.First();
  kits.Edit();
  kits.FieldByName(u"Tags").SetAsString(u"idle/nobody/bolt");
  kits.Post();
  kits.Close();
  kits.Open();
  EXPECT_EQ(Walk(kits, u"Tags"), (std::vector<std::u16string>{u"idle", u"idle"}));
  kits.First();
  kits.Edit();
  kits.FieldByName(u"Tags").SetAsString(u"");
  kits.Post();
  kits.Close();
  kits.Open();
  EXPECT_EQ(Walk(kits, u"Tags"), (std::vector<std::u16string>{u"", u"idle"}));
}

}  // namespace
}  // namespace tdb::components::test
