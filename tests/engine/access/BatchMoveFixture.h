// The batch-move tests' fixture: a database with a parts table, text moves
// over it, and the plain data sets that moves take rows from or give them to.
#pragma once

#include "engine/access/TdbBatchMove.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/access/TdbEngRltn.h"
#include "engine/core/TdbIdentifiers.h"
#include "engine/core/dwTextUtils.h"
#include "tests/engine/access/TableFixture.h"
#include "tests/platform/dataset/MemDataSet.h"

namespace tdb::components::test {
namespace {

using api::TTdbBatchMode;
using api::TTdbTableFormat;

// The parts table: Id (record id, primary key), Code String(10) with the
// unique key "ByCode", Name String(30), Qty LongInt, Notes Memo.
int16_t CreatePartsTable(TTdbCatalog& Catalog, const std::u16string& Path) {
  df::TSchema schema;
  df::AddRecordId(schema, u"Id", 6);
  df::AddString(schema, u"Code", kTdbColString, 10, u"", false, 6);
  df::AddString(schema, u"Name", kTdbColString, 30, u"", true, 6);
  df::Add(schema, u"Qty", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
  df::Add(schema, u"Notes", df::Type(kTdbColMemo, true, 6), kTdbColOptNullable);
  schema.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Id", true));
  TTdbNamedDefs indexes;
  indexes.Add(std::make_unique<TTdbSortDef>(u"ByCode", u"Code", true, false));
  const TTdbNamedDefs none;
  return Catalog.CreateTable(Path, u"", temNone, u"", 6, 100, schema.Columns, schema.Keys, none,
                             none, indexes);
}

struct TPart {
  std::u16string Code;
  std::u16string Name;
  int32_t Qty;
  std::u16string Notes;
};

class BatchMove : public TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    TTdbDatabase& database = NewDatabase(u"Db", u"Database1");
    database.Open();
    FCatalog = &GetLocalSessionOf(database.Handle())->Catalog();
  }

  void MakeParts(std::string_view File, const std::vector<TPart>& Rows) {
    ASSERT_EQ(CreatePartsTable(*FCatalog, Path(File)), 0);
    TTdbTable& fill = NewTable(u"Fill", dwUtf8ToUtf16(std::string(File)));
    fill.Open();
    for (const TPart& row : Rows) {
      fill.Append();
      fill.FieldByName(u"Code").SetAsString(row.Code);
      fill.FieldByName(u"Name").SetAsString(row.Name);
      fill.FieldByName(u"Qty").SetAsInteger(row.Qty);
      fill.FieldByName(u"Notes").SetAsString(row.Notes);
      fill.Post();
    }
    fill.Close();
  }

  // The level-3 table "old3.dat": a text of 10 and a small number.
  void MakeLevelThree(std::u16string Text, std::u16string Number) {
    df::TSchema schema;
    df::AddString(schema, std::move(Text), kTdbColString, 10, u"", false, 3);
    df::Add(schema, std::move(Number), df::Type(kTdbColInt16, true, 3), kTdbColOptNullable);
    const TTdbNamedDefs none;
    ASSERT_EQ(FCatalog->CreateTable(Path("old3.dat"), u"", temNone, u"", 3, 100, schema.Columns,
                                    schema.Keys, none, none, none),
              0);
  }

  TTdbTable& Parts(std::u16string_view TableName, std::u16string_view Name = u"Parts") {
    TTdbTable& table = NewTable(Name, TableName);
    table.SetIndexName(u"ByCode");
    return table;
  }

  // The rows of a table as "code|name|qty|notes", in record order.
  std::vector<std::u16string> Rows(std::u16string_view TableName) {
    TTdbTable& table = NewTable(u"Reader", TableName);
    table.Open();
    std::vector<std::u16string> rows;
    for (table.First(); !table.Eof(); table.Next()) {
      std::u16string row;
      for (int32_t i = 0; i < table.FieldCount(); ++i) {
        db::TField* field = table.Fields().Fields(i);
        if (field->FieldName() == u"Id") continue;
        if (!row.empty()) row += u'|';
        row += field->IsNull() ? u"<null>" : field->AsString();
      }
      rows.push_back(row);
    }
    table.Close();
    return rows;
  }

  std::unique_ptr<TTdbBatchMove> NewMove() {
    auto move = std::make_unique<TTdbBatchMove>(nullptr);
    move->SetName(u"Mover");
    return move;
  }

  // A move of DataSet to or from the text file File: fields in double
  // quotes, ";" between them.
  std::unique_ptr<TTdbBatchMove> TextMove(TTdbDataSet& DataSet, TBatchMoveDirection Direction,
                                          const std::string& File) {
    auto move = NewMove();
    move->SetTdbDataSet(&DataSet);
    move->SetDirection(Direction);
    move->SetFileName(Path(File));
    move->SetFileType(api::tffSDF);
    move->SetQuote('"');
    move->SetSeparator(';');
    return move;
  }

  void WriteText(std::string_view File, const std::string& Text) {
    std::ofstream(Disk(File), std::ios::binary) << Text;
  }

  TTdbCatalog* FCatalog = nullptr;
};

const std::vector<TPart> kTwoParts = {{u"a", u"A", 1, u"memo a"}, {u"b", u"B", 2, u"memo b"}};

}  // namespace
}  // namespace tdb::components::test
