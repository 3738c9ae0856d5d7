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

// Ordinary values, or texts as long as their fields hold.
enum class TSeed { Ordinary, Longest };

// The largest number an entry mask of nines ("99999,99") takes.
inline double Largest(std::u16string_view Format) {
  double whole = 0, fraction = 0, scale = 1;
  bool after = false;
  for (char16_t c : Format) {
    if (c == u',') {
      after = true;
    } else if (c == u'9' && after) {
      scale /= 10;
      fraction += 9 * scale;
    } else if (c == u'9') {
      whole = whole * 10 + 9;
    }
  }
  return whole + fraction;
}

inline void FillField(tvl::db::TField& Field, const tvl::app::TFieldDesc& Desc, int Row,
                      TSeed Seed = TSeed::Ordinary) {
  using tvl::app::TDataKind;
  switch (Desc.Kind) {
    case TDataKind::dkText: {
      std::u16string value;
      if (Desc.Format == u"9999.99.99")
        value = u"2024.05.2" + tvl::db::IntToStr(Row);
      else if (!Desc.Format.empty())
        value = tvl::db::IntToStr(10 + Row);
      else if (Seed == TSeed::Ordinary)
        value = u"Árvíz-" + tvl::db::IntToStr(Row);
      else  // wide letters and words, as long as the field takes
        while (value.size() < static_cast<size_t>(Desc.Width))
          value += tvl::db::IntToStr(Row) + u" WÁRMŰ Árvíztűrő Tükörfúrógép ";
      Field.SetAsString(value.substr(0, static_cast<size_t>(std::max(Desc.Width, 1))));
      break;
    }
    case TDataKind::dkSmallInt:
    case TDataKind::dkInteger:
      if (Seed == TSeed::Longest && !Desc.Format.empty())
        Field.SetAsInteger(
            static_cast<int>(std::min(Largest(Desc.Format),
                                      Desc.Kind == TDataKind::dkSmallInt ? 32767.0 : 1e9)) -
            Row);
      else
        Field.SetAsInteger(10 + Row);
      break;
    case TDataKind::dkFloat:
      if (Seed == TSeed::Longest && !Desc.Format.empty())
        Field.SetAsFloat(Largest(Desc.Format) - Row);
      else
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
inline void SeedEveryTable(tvl::app::TDataModule2& Data, TSeed Seed = TSeed::Ordinary) {
  for (const tvl::app::TTableDesc& desc : tvl::app::DataModelTables()) {
    if (desc.Name.ends_with(u"tmp") || desc.Name.ends_with(u"Tmp")) continue;
    auto& table = Data.tbl(desc.Name);
    for (int row = 1; row <= 2; ++row) {
      table.Append();
      for (const tvl::app::TFieldDesc& field : desc.Fields)
        FillField(table.FieldByName(field.Name), field, row, Seed);
      table.Post();
    }
  }
}

}  // namespace tvl_test
