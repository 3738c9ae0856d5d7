// A restructure as the catalog's tests start one: the table's columns taken
// over as they are, each row's values carried to the same column, before a
// test changes what it looks at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/TdbCommon.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/tables/TdbRelation.h"

namespace tdb::catalog_test {

// The relation's columns, copied, and a transfer of every column to itself.
inline void CopyColumns(TTdbRelation& Relation, TTdbColumnDefs& Columns,
                        TTdbTransferVector& Transfer) {
  Transfer.Size = 0;
  for (int16_t col = 1; col <= Relation.ColumnCount(); ++col) {
    Columns.Add(Relation.GetColumnDef(col)->Clone());
    Transfer.FieldNos[0][Transfer.Size] = col;
    Transfer.FieldNos[1][Transfer.Size] = col;
    ++Transfer.Size;
  }
}

// Restructures the table so that its second column is called Column, every
// row kept and the table at Level (0: at its own): the answer of the
// restructure.
inline int16_t RenameSecondColumn(TTdbCatalog& Catalog, TTdbRltnIdx Idx, std::u16string_view Column,
                                  int16_t Level = 0) {
  TTdbColumnDefs columns;
  TTdbTransferVector transfer;
  TTdbRelation& relation = *Catalog.GetRelation(Idx);
  CopyColumns(relation, columns, transfer);
  columns[1]->SetName(std::u16string(Column));
  const TTdbNamedDefs none;
  return Catalog.AlterTable(Idx, u"", temNone, u"", Level > 0 ? Level : relation.Level(), 100,
                            columns, none, none, none, transfer, {});
}

}  // namespace tdb::catalog_test
