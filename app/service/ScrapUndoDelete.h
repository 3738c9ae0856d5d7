// The scrapped motors in one run: TForm142 withdraws their scrapped flag,
// TForm143 deletes them for good with their stator and rotor coil rows.
// Both walk tbl_Motor filtered to the flagged motors; one window class
// told apart by a descriptor.
#pragma once

#include <string_view>

#include "platform/ui/Forms.h"

namespace tvl::app::service {

struct TScrapBatchDesc {
  std::u16string_view ClassName;
  std::u16string_view Caption;
  std::u16string_view StartHint;
  std::u16string_view DoneCaption;  // of the count of motors done
  bool Delete;
};

const TScrapBatchDesc& ScrapUndoDesc();
const TScrapBatchDesc& ScrapDeleteDesc();

tvl::ui::TForm& MakeScrapBatchForm(const TScrapBatchDesc& Desc);

}  // namespace tvl::app::service
