// The engine's definitions of the data model's tables (DataModel.h): the
// table builder creates the table files with them and the private copies
// (PrivateCopy.h) their temporary tables.
#pragma once

#include "app/shell/DataModel.h"
#include "engine/core/TdbDefinitions.h"

namespace tvl::app {

// The columns of Table in their stored order, at level 6 with the model's
// collation. Every column but memo and blob may be null: the windows leave
// most fields empty, and memo and blob columns are empty without a null
// indicator.
void AddColumnDefs(const TTableDesc& Table, tdb::TTdbColumnDefs& Columns);
// One ascending one-field index per index of Table, named after its field.
void AddIndexDefs(const TTableDesc& Table, tdb::TTdbNamedDefs& Indexes);

}  // namespace tvl::app
