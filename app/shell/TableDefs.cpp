/*
 * Turns a table description into the settings, field definitions and index definitions of a table
 * component. Both functions clear the old definitions before adding, so a repeated call replaces
 * them instead of piling up duplicates.
 */
#include "app/shell/TableDefs.h"

#include "engine/access/TdbFieldDefs.h"
#include "platform/dataset/FieldDefs.h"

namespace tvl::app {

namespace {

using tdb::components::TTdbDataType;

TTdbDataType DataTypeOf(TDataKind Kind) {
  switch (Kind) {
    case TDataKind::dkText:
      return TTdbDataType::dtString;
    case TDataKind::dkSmallInt:
      return TTdbDataType::dtSmallInt;
    case TDataKind::dkInteger:
      return TTdbDataType::dtInteger;
    case TDataKind::dkFloat:
      return TTdbDataType::dtFloat;
    case TDataKind::dkBoolean:
      return TTdbDataType::dtBoolean;
    case TDataKind::dkMemo:
      return TTdbDataType::dtMemo;
    case TDataKind::dkBlob:
      return TTdbDataType::dtBlob;
  }
  // Reached only by a value outside the enumerators above; a new kind needs its own case.
  return TTdbDataType::dtUnknown;
}

}  // namespace

void SetFieldDefs(const TTableDesc& Desc, tdb::components::TTdbTable& Table) {
  Table.SetTableLevel(kTableLevel);
  Table.SetCollation(kTableCollation);
  Table.SetCapacity(kTableCapacity);
  Table.FieldDefsTdb().ClearAll();
  // Definitions are added in the order of Desc.Fields, which therefore fixes the field order.
  for (const TFieldDesc& field : Desc.Fields)
    Table.FieldDefsTdb().Add(field.Name, DataTypeOf(field.Kind), false, field.Width);
}

void SetIndexDefs(const TTableDesc& Desc, tdb::components::TTdbTable& Table) {
  Table.IndexDefs().Clear();
  for (std::u16string_view index : Desc.Indexes) {
    tvl::db::TIndexDef& def = Table.IndexDefs().AddIndexDef();
    // One string serves as index name and field, so a description's index entry must be spelled
    // exactly like its field.
    def.SetName(index);
    def.SetFields(index);
  }
}

}  // namespace tvl::app
