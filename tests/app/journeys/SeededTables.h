// Two rows in every stored table of the program, each field holding a value
// of its kind (texts with accented letters, dates in the windows' form), so
// that windows and reports show data where a clerk would see it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "app/shell/DataModel.h"
#include "app/shell/DataModule.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/SysUtils.h"

namespace tvl_test {

inline void FillField(tvl::db::TField& Field, const tvl::app::TFieldDesc& Desc, int Row) {
  using tvl::app::TDataKind;
  switch (Desc.Kind) {
    case TDataKind::dkText: {
      std::u16string value;
      if (Desc.Format == u"9999.99.99")
        value = u"2024.05.2" + tvl::db::IntToStr(Row);
      else if (!Desc.Format.empty())
        value = tvl::db::IntToStr(10 + Row);
      else
        value = u"Árvíz-" + tvl::db::IntToStr(Row);
      Field.SetAsString(value.substr(0, static_cast<size_t>(std::max(Desc.Width, 1))));
      break;
    }
    case TDataKind::dkSmallInt:
    case TDataKind::dkInteger:
      Field.SetAsInteger(10 + Row);
      break;
    case TDataKind::dkFloat:
      Field.SetAsFloat(49.4 + Row);
      break;
    case TDataKind::dkBoolean:
      Field.SetAsBoolean(Row == 1);
      break;
    case TDataKind::dkMemo:
      Field.SetAsString(u"Újratekercselve, csapágy cserélve");
      break;
    case TDataKind::dkBlob:
      break;
  }
}

// The work tables (names ending in "tmp") stay empty, as the program
// leaves them between its runs.
inline void SeedEveryTable(tvl::app::TDataModule2& Data) {
  for (const tvl::app::TTableDesc& desc : tvl::app::DataModelTables()) {
    if (desc.Name.ends_with(u"tmp") || desc.Name.ends_with(u"Tmp")) continue;
    auto& table = Data.tbl(desc.Name);
    for (int row = 1; row <= 2; ++row) {
      table.Append();
      for (const tvl::app::TFieldDesc& field : desc.Fields)
        FillField(table.FieldByName(field.Name), field, row);
      table.Post();
    }
  }
}

}  // namespace tvl_test
