#include "app/shell/TableDefs.h"

#include <memory>
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/TdbFieldCodec.h"

namespace tvl::app {

namespace {

int16_t ColumnType(TDataKind Kind) {
  switch (Kind) {
    case TDataKind::dkText:
      return tdb::kTdbColString;
    case TDataKind::dkSmallInt:
      return tdb::kTdbColInt16;
    case TDataKind::dkInteger:
      return tdb::kTdbColLongInt;
    case TDataKind::dkFloat:
      return tdb::kTdbColFloat;
    case TDataKind::dkBoolean:
      return tdb::kTdbColBoolean;
    case TDataKind::dkMemo:
      return tdb::kTdbColMemo;
    case TDataKind::dkBlob:
      return tdb::kTdbColBlob;
  }
  return tdb::kTdbColNull;
}

}  // namespace

void AddColumnDefs(const TTableDesc& Table, tdb::TTdbColumnDefs& Columns) {
  using namespace tdb;
  for (const TFieldDesc& field : Table.Fields) {
    const int16_t type = ColumnType(field.Kind);
    const bool nullable = TTdbColumnDef::MayBeNullable(type, kTableLevel);
    const uint16_t options = nullable ? kTdbColOptNullable : 0;
    std::u16string name(field.Name);
    if (field.Kind == TDataKind::dkText) {
      Columns.Add(TTdbColumnDef::CreateStringColumnDef(
          std::move(name),
          TTdbDataType::GetStringType(type, nullable, field.Width, kTableCollation, kTableLevel),
          options, u""));
    } else {
      Columns.Add(TTdbColumnDef::CreateColumnDef(
          std::move(name), TTdbDataType::GetDataType(type, nullable, kTableLevel), options));
    }
  }
}

void AddIndexDefs(const TTableDesc& Table, tdb::TTdbNamedDefs& Indexes) {
  for (std::u16string_view index : Table.Indexes)
    Indexes.Add(std::make_unique<tdb::TTdbSortDef>(std::u16string(index), std::u16string(index),
                                                   false, false));
}

}  // namespace tvl::app
