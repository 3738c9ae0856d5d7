// Stored rows read through the engine with a query of their own, apart from
// the data module's components: no master link, filter or current row of a
// window narrows what they show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/access/TdbQuery.h"
#include "tests/platform/ui/GuiTest.h"

namespace tvl_test {

// Rows of a whole table as "F1|F2|..." in the query's order; a field
// without a value gives an empty text.
inline std::vector<std::string> EngineRows(std::u16string_view Table, std::u16string_view Fields,
                                           std::u16string_view OrderBy = u"") {
  tdb::components::TTdbQuery query(nullptr);
  query.SetDatabaseName(u"TdbDatabase1");
  std::u16string sql = u"SELECT " + std::u16string(Fields) + u" FROM " + std::u16string(Table);
  if (!OrderBy.empty()) sql += u" ORDER BY " + std::u16string(OrderBy);
  query.SetSQL(sql);
  query.Open();
  std::vector<std::string> rows;
  for (query.First(); !query.Eof(); query.Next()) {
    std::string row;
    for (int i = 0; i < query.FieldCount(); ++i) {
      if (i > 0) row += "|";
      const tvl::db::TField& field = *query.Fields().Fields(i);
      row += field.IsNull() ? "" : tvl::ui::test::Utf8(field.AsString());
    }
    rows.push_back(row);
  }
  query.Close();
  return rows;
}

}  // namespace tvl_test
