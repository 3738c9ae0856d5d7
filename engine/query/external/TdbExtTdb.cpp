/*
 * Reads or fills one engine table through the accessor that the catalog hands out for it. Open
 * creates the file first when FWriting is set, then opens it and keeps the relation index and a
 * borrowed accessor, which the row and column methods need. Callers count columns from 0 and the
 * engine from 1, so column methods add one. Reading goes First, Eof, Next; writing goes Append,
 * SetFieldString, Post. Close gives the relation back and forgets the column definitions.
 */
#include "engine/query/external/TdbExtTdb.h"

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

bool TdbExtTextIsNull(int16_t ColumnType, std::u16string_view Text) {
  if (!Text.empty()) return false;
  // An empty text is a value of its own in text, memo and blob columns: "" stays "" in a string
  // column but becomes null in a numeric one.
  switch (ColumnType) {
    case kTdbColChar:
    case kTdbColString:
    case kTdbColWideString:
    case kTdbColMemo:
    case kTdbColWideMemo:
    case kTdbColBlob:
      return false;
    default:
      return true;
  }
}

TExtTdbTable::TExtTdbTable(TTdbCatalog& Catalog) : FCatalog(Catalog) {}

TExtTdbTable::~TExtTdbTable() {
  try {
    if (FRltnIdx > 0) Close();
  } catch (...) {
    // Destructors never throw; the relation stays with the catalog.
  }
}

void TExtTdbTable::AddColumnDef(const TTdbColumnDef& ColumnDef) {
  // The start value is changed on a copy, so the caller's definition keeps its own.
  std::unique_ptr<TTdbColumnDef> copy = ColumnDef.Clone();
  // An open table does not keep the start value of its ids; the new table
  // counts from 1.
  if (auto* id = dynamic_cast<TTdbRecordIdColumnDef*>(copy.get());
      id != nullptr && id->StartValue() < 1)
    id->SetStartValue(1);
  FColumnDefs.Add(std::move(copy));
}

void TExtTdbTable::Fail(std::u16string_view Msg, int16_t Result) const {
  // Catalog codes arrive negative and the exception carries their magnitude: -72 and 72 both raise
  // with 72.
  throw ETable::CreateFmt(Msg, static_cast<int16_t>(Result < 0 ? -Result : Result), FTableName);
}

TTdbAccessor& TExtTdbTable::Accessor() {
  // Calls before Open or after Close end here instead of using a null accessor.
  if (FAccessor == nullptr) throw ETable::CreateFmt(u"Table \"%s\" is not open.", 0, FTableName);
  return *FAccessor;
}

void TExtTdbTable::Open() {
  std::u16string path;
  if (FWriting) {
    path = FCatalog.CalcTableFileName(FTableName, FTableLevel, false);
    // Creating over an existing file would destroy its rows.
    if (FCatalog.ExistsTable(path)) {
      // Stored first, because the text raised next is read back from the last error.
      FCatalog.Services().SetLastError(kTdbeFileExists, path);
      Fail(FCatalog.Services().LastErrorMsg(), 72);
    }
    const TTdbNamedDefs none;
    const int16_t created = FCatalog.CreateTable(path, u"", temNone, u"", FTableLevel, kCapacity,
                                                 FColumnDefs, none, none, none, none);
    if (created < 0) Fail(u"Could not create DuzudOZ table \"%s\".", created);
  } else {
    // Without extension the ".dat" file of older levels when there is one.
    path = FCatalog.CalcTableFileName(FTableName, 5, false);
    // The level 6 name is not tested, so a table missing under both names fails in OpenTable.
    if (!FCatalog.ExistsTable(path)) path = FCatalog.CalcTableFileName(FTableName, 6, false);
  }
  const int16_t opened = FCatalog.OpenTable(path, FKey, 15, true, false, false);
  // Zero is a failure here too, since a valid relation index is positive.
  if (opened <= 0) Fail(u"Could not open DuzudOZ table \"%s\".", opened);
  FRltnIdx = static_cast<TTdbRltnIdx>(opened);
  FAccessor = FCatalog.GetAccessor(FRltnIdx);
  // FRltnIdx is already set at this point, so Close or the destructor still releases the relation.
  if (FAccessor == nullptr) Fail(u"Could not open DuzudOZ table \"%s\".", 0);
}

void TExtTdbTable::Close() {
  if (FRltnIdx > 0) {
    TTdbRelation* relation = FCatalog.GetRelation(FRltnIdx);
    if (relation != nullptr) {
      if (FWriting) relation->Flush(true);
      FCatalog.TryCloseRelation(FRltnIdx, false, true);
    }
  }
  FRltnIdx = 0;
  FAccessor = nullptr;
  FColumnDefs.Clear();
}

void TExtTdbTable::First() {
  // Eof takes a record number below 1 as the end, so a failed move, as in an empty table, is
  // turned into that state.
  if (Accessor().First() < 0) Accessor().ToBoT();
}

void TExtTdbTable::Next() {
  if (Accessor().Next() < 0) Accessor().ToBoT();
}

bool TExtTdbTable::Eof() {
  return Accessor().RecordNo() < 1;
}

int32_t TExtTdbTable::ColumnCount() {
  return Accessor().Relation()->ColumnCount();
}

std::u16string TExtTdbTable::GetColumnName(int32_t Index) {
  return Accessor().Relation()->GetFieldName(static_cast<int16_t>(Index + 1));
}

int32_t TExtTdbTable::GetColumnType(int32_t Index) {
  return Accessor().Relation()->GetDataType(static_cast<int16_t>(Index + 1));
}

int32_t TExtTdbTable::GetColumnWidth(int32_t Index) {
  return Accessor().Relation()->GetFieldSize(static_cast<int16_t>(Index + 1));
}

std::u16string TExtTdbTable::GetFieldString(int32_t ColumnIdx) {
  std::u16string text;
  TdbCheck(Accessor().GetAsString(static_cast<int16_t>(ColumnIdx + 1), text));
  return text;
}

void TExtTdbTable::Append() {
  const int16_t result = Accessor().Append();
  if (result < 0) Fail(u"Could not append to table \"%s\".", result);
}

void TExtTdbTable::SetFieldString(int32_t ColumnIdx, std::u16string_view Str) {
  const auto fieldNo = static_cast<int16_t>(ColumnIdx + 1);
  if (Accessor().Relation()->GetDataType(fieldNo) == kTdbColRecordId) return;
  TdbCheck(Accessor().SetAsStringW(
      fieldNo, Str, TdbExtTextIsNull(Accessor().Relation()->GetDataType(fieldNo), Str)));
}

void TExtTdbTable::Post() {
  const int16_t result = Accessor().Post();
  if (result < 0) Fail(u"Could not post to table \"%s\".", result);
}

void TExtTdbTable::Flush() {
  Accessor().Relation()->Flush(false);
}

int64_t TExtTdbTable::GetSize() {
  return Accessor().RecordCount();
}

int64_t TExtTdbTable::Position() {
  // Counts from 0: record number 1 is position 0.
  return Accessor().RecordNo() - 1;
}

}  // namespace tdb
