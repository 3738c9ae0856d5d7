// A directory database for the link suites: makers, motors whose Maker
// column links to a maker, and parts whose Motor column links to a motor,
// each with a record id; a session of the process's session table on it,
// with the session's own condition factories.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbAdlModel.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbSession.h"
#include "tests/engine/query/LocalSessionFixture.h"

namespace tdb::links_test {

namespace df = datafile_test;

// Columns: every table has Id (1) and Name (2); motors Qty (3, indexed),
// Maker (4) and Power (5, no index); parts Motor (3).
inline constexpr int16_t kName = 2, kQty = 3, kMaker = 4, kPower = 5, kMotor = 3;

class LinksFixture : public session_test::LocalSessionFixture {
 protected:
  void SetUp() override {
    LocalSessionFixture::SetUp();
    if (HasFatalFailure()) return;
    OpenTestDirectory();
    if (HasFatalFailure()) return;
    Create("makers", {});
    Create("motors", {{u"Qty", kTdbColLongInt, u""},
                      {u"Maker", kTdbColLink, u"makers"},
                      {u"Power", kTdbColLongInt, u""}});
    Create("parts", {{u"Motor", kTdbColLink, u"motors"}});
  }
  void TearDown() override {
    FCursors.clear();
    FFill.clear();
    LocalSessionFixture::TearDown();
  }

  struct TColumn {
    std::u16string Name;
    int16_t Type;
    std::u16string Linked;  // link target
  };
  // A level-6 table with Id, Name String(20) and the further columns, an
  // index "ByName" on Name and "ByQty" on a Qty column.
  // KeyOnName: the candidate key is Name instead of Id.
  void Create(const std::string& Name, const std::vector<TColumn>& Columns,
              bool KeyOnName = false) {
    df::TSchema schema;
    df::AddRecordId(schema, u"Id", 6);
    df::AddString(schema, u"Name", kTdbColString, 20, u"", true, 6);
    TTdbNamedDefs indexes;
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByName", u"Name", false, false));
    for (const TColumn& c : Columns) {
      if (c.Type == kTdbColLink || c.Type == kTdbColRelation)
        df::AddLink(schema, c.Name, c.Type, c.Linked, 6, true);
      else
        df::Add(schema, c.Name, df::Type(c.Type, true, 6), kTdbColOptNullable);
      if (c.Name == u"Qty")
        indexes.Add(std::make_unique<TTdbSortDef>(u"By" + c.Name, c.Name, false, false));
    }
    schema.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", KeyOnName ? u"Name" : u"Id", true));
    const TTdbNamedDefs none;
    ASSERT_EQ(Catalog().CreateTable(Path(Name + ".tdbt"), u"", temNone, u"", 6, 100, schema.Columns,
                                    schema.Keys, none, none, indexes, rfmAll),
              0)
        << dwUtf16ToUtf8(Services().LastErrorMsg());
  }
  // Opens a table (and what its links need): its relation index.
  TTdbRltnIdx OpenTable(const std::string& Name) {
    const int16_t idx = FSession->AddTable(Path(Name + ".tdbt"), u"", 15, false);
    EXPECT_GE(idx, 1) << dwUtf16ToUtf8(Services().LastErrorMsg());
    return Idx(Name);
  }
  TTdbRltnIdx Idx(const std::string& Name) { return Catalog().FindRltnIdx(dwUtf8ToUtf16(Name)); }

  TTdbAdlModel& Model() { return Catalog().AdlModel(); }
  TTdbRelation& Rel(TTdbRltnIdx Idx) { return *Catalog().GetRelation(Idx); }

  // Appends a row; its record id. Link is stored in column LinkColumn.
  int32_t Add(TTdbRltnIdx Table, std::u16string_view Name, int16_t LinkColumn = 0, int32_t Link = 0,
              int16_t IntColumn = 0, int32_t Int = 0) {
    auto& fill = FFill[Table];
    if (!fill) fill = std::make_unique<TTdbAccessor>(Rel(Table), u"fill");
    EXPECT_EQ(fill->Append(), 0);
    TTdbRelation& r = Rel(Table);
    const std::u16string text(Name);
    EXPECT_EQ(r.SetAsStringW(fill->RecordPtr(), kName, false, text.c_str()), 0);
    if (LinkColumn > 0) r.SetLink(fill->RecordPtr(), LinkColumn, Link, Link < 1);
    if (IntColumn > 0) r.SetInt32(fill->RecordPtr(), IntColumn, Int, false);
    EXPECT_EQ(fill->Post(), 0) << dwUtf16ToUtf8(Services().LastErrorMsg());
    int32_t id = 0;
    r.GetRecordId(fill->RecordPtrExc(), id);
    return id;
  }

  // A cursor the fixture frees before the session; links find the
  // fixture's cursors by handle.
  TTdbCursor& Open(TTdbRltnIdx Table) {
    const auto handle = static_cast<int16_t>(FCursors.size() + 1);
    FCursors.push_back(std::make_unique<TTdbCursor>(handle, *FSession, Table, u"test"));
    TTdbCursor& cursor = *FCursors.back();
    cursor.OnFindCursor = [this](int16_t Handle) -> TTdbCursor* {
      return Handle >= 1 && Handle <= static_cast<int16_t>(FCursors.size())
                 ? FCursors[static_cast<size_t>(Handle - 1)].get()
                 : nullptr;
    };
    cursor.Open();
    return cursor;
  }
  std::u16string NameOf(TTdbCursor& Cursor) {
    std::u16string text;
    Cursor.Relation().GetAsStringW(Cursor.GetRecordPtr(), kName, text);
    return text;
  }
  // The names the cursor walks from First, joined by ",".
  std::u16string Walk(TTdbCursor& Cursor) {
    std::u16string names;
    for (int16_t r = Cursor.First(); r >= 0; r = Cursor.Next())
      names += (names.empty() ? u"" : u",") + NameOf(Cursor);
    return names;
  }

  std::map<TTdbRltnIdx, std::unique_ptr<TTdbAccessor>> FFill;
  std::vector<std::unique_ptr<TTdbCursor>> FCursors;
};

}  // namespace tdb::links_test
