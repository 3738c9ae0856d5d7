/*
 * Checks TExtTdbTable, which lets the engine's own tables be written and read through the
 * external-table calls. Writer and Reader both work on the session's catalog: a writer gets the
 * columns of the fixture's relation and creates a new file, a reader just needs the name and,
 * where set, a key. Rows pass through as texts, and each test closes the writer or the relation
 * before it opens the same file again. Failed opens have to carry the catalog's error code in an
 * ETable.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/core/TdbError.h"
#include "engine/query/external/TdbExtTdb.h"
#include "tests/engine/query/catalog/CursorFixture.h"

namespace tdb {
namespace {

using cursor_test::kId;
using cursor_test::kName;
using cursor_test::kQty;

class EngineExtTables : public cursor_test::CursorFixture {
 protected:
  // A writer of a new table with the motors table's columns.
  std::unique_ptr<TExtTdbTable> Writer(std::string_view Name) {
    auto table = std::make_unique<TExtTdbTable>(FSession->Catalog());
    table->SetTableName(Path(Name));
    table->SetWriting(true);
    table->SetTableLevel(6);
    for (int32_t i = 0; i < Relation().ColumnCount(); ++i)
      table->AddColumnDef(*Relation().ColumnDefs()[i]);
    return table;
  }
  std::unique_ptr<TExtTdbTable> Reader(std::string_view Name) {
    auto table = std::make_unique<TExtTdbTable>(FSession->Catalog());
    table->SetTableName(Path(Name));
    return table;
  }
};

TEST_F(EngineExtTables, WrittenRowsReadBackWithIdsOfTheNewTable) {
  auto out = Writer("copy.tdbt");
  out->Open();
  // The ids 77 and 78 are offered on purpose and come back as 1 and 2. The k constants count
  // columns from 1 and the table from 0, hence the - 1; index 3 is the memo.
  for (const auto& [id, name, qty] : {std::tuple{u"77", u"ő motor", u"5"}, {u"78", u"b", u""}}) {
    out->Append();
    out->SetFieldString(kId - 1, id);  // ids come from the new table
    out->SetFieldString(kName - 1, name);
    out->SetFieldString(kQty - 1, qty);
    out->SetFieldString(3, u"memo text");
    out->Post();
  }
  out->Flush();
  out->Close();
  // Index 0 means that the catalog has no relation of that name.
  EXPECT_EQ(FSession->Catalog().FindRltnIdx(u"copy"), 0);  // closed again

  auto in = Reader("copy.tdbt");
  in->Open();
  ASSERT_EQ(in->ColumnCount(), Relation().ColumnCount());
  EXPECT_EQ(in->GetColumnName(kName - 1), u"Name");
  EXPECT_EQ(in->GetColumnType(kQty - 1), kTdbColLongInt);
  EXPECT_EQ(in->GetSize(), 2);
  std::u16string seen;
  for (in->First(); !in->Eof(); in->Next())
    seen += in->GetFieldString(kId - 1) + u"|" + in->GetFieldString(kName - 1) + u"|" +
            in->GetFieldString(kQty - 1) + u"|" + in->GetFieldString(3) + u"\n";
  EXPECT_EQ(seen, u"1|ő motor|5|memo text\n2|b||memo text\n");
  in->Close();
}

TEST_F(EngineExtTables, AnEmptyTableIsAtItsEndAtOnce) {
  // The temporary lives until the end of this statement, so the table is closed before the reader
  // opens it.
  Writer("empty.tdbt")->Open();  // closed again by its destructor
  auto in = Reader("empty.tdbt");
  in->Open();
  in->First();
  EXPECT_TRUE(in->Eof());
  // Moving on at the end must stay at the end.
  in->Next();
  EXPECT_TRUE(in->Eof());
  in->Close();
}

TEST_F(EngineExtTables, AnExistingFileIsRefusedWith72AndKeepsItsRows) {
  Build({1, 2, 3});
  // Writer copies its columns from Relation(), so it is made before that relation is closed below.
  auto out = Writer("motors.tdbt");
  // The accessor that filled the table uses it: the close waits for it to go.
  EXPECT_EQ(FSession->Catalog().TryCloseRelation(FRltnIdx, false, true), -175);
  FFill.reset();
  ASSERT_EQ(FSession->Catalog().TryCloseRelation(FRltnIdx, false, true), 0);
  ASSERT_EQ(FSession->Catalog().GetRelation(FRltnIdx), nullptr);
  // Taken after the relation is gone, as the reference for both comparisons: after the refused
  // open and after a full read.
  const std::string before = ReadFile("motors.tdbt");
  try {
    out->Open();
    FAIL() << "opened";
  } catch (const ETable& e) {
    EXPECT_EQ(e.ErrorCode(), 72);
    EXPECT_NE(e.Message().find(u"already exists"), std::u16string::npos);
  }
  EXPECT_TRUE(ReadFile("motors.tdbt") == before);  // not EXPECT_EQ: a page of bytes per side
  auto in = Reader("motors.tdbt");
  in->Open();
  std::u16string names;
  for (in->First(); !in->Eof(); in->Next())
    names += in->GetFieldString(kName - 1);
  // The three rows are named a, b and c, so the joined text checks their number and order as well.
  EXPECT_EQ(names, u"abc");
  in->Close();
  EXPECT_TRUE(ReadFile("motors.tdbt") == before);
}

TEST_F(EngineExtTables, AWrongKeyFailsTheOpenWithTheCatalogsCode) {
  MakeTable("secret.tdbt", u"right key");
  auto in = Reader("secret.tdbt");
  in->SetKey(u"wrong key");
  try {
    in->Open();
    FAIL() << "opened";
  } catch (const ETable& e) {
    // The catalog's last error is read right here, before another catalog call could replace it.
    EXPECT_EQ(e.ErrorCode(), Services().LastErrorCode());
    EXPECT_GT(e.ErrorCode(), 0);
    EXPECT_NE(e.Message().find(u"Could not open DuzudOZ table"), std::u16string::npos);
  }
  // The same object is used again: a failed open must leave it able to open with the right key.
  in->SetKey(u"right key");
  in->Open();
  in->First();
  EXPECT_TRUE(in->Eof());
  in->Close();
}

}  // namespace
}  // namespace tdb
