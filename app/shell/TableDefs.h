// The data model's tables (DataModel.h) as definitions of a table
// component: the table builder creates the table files with them and the
// private copies (PrivateCopy.h) their temporary tables.
#pragma once

#include "app/shell/DataModel.h"
#include "engine/access/TdbTable.h"

namespace tvl::app {

// Gives Table the level, collation and capacity of the model's tables and
// the fields of Desc in their stored order. No field is required: the
// windows leave most fields empty.
void SetFieldDefs(const TTableDesc& Desc, tdb::components::TTdbTable& Table);
// Gives Table one ascending one-field index per index of Desc, named after
// its field.
void SetIndexDefs(const TTableDesc& Desc, tdb::components::TTdbTable& Table);

}  // namespace tvl::app
