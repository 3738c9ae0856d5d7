// Individual planning (TForm155 inspection, TForm117 maintenance): the
// current motor on its read-only pages with one editable control, the
// planned date, checked before every navigator action that could store it.
// The twins are one window class told apart by a descriptor.
#pragma once

#include <string_view>

#include "platform/ui/Forms.h"

namespace tvl::app::service {

struct TIndividualPlanDesc {
  std::u16string_view ClassName;
  std::u16string_view Caption;
  std::u16string_view PlannedField;
  std::u16string_view LastField;
  std::u16string_view PlannedCaption;
  std::u16string_view BadCharacter, BeforeToday, BeforeLast, BeyondLimit;
  bool RefreshOnShow;  // else the menu has refreshed the three tables
};

const TIndividualPlanDesc& InspectionIndividualDesc();
const TIndividualPlanDesc& MaintenanceIndividualDesc();

// Days a planned date may lie ahead of today without a warning.
inline constexpr int kPlanLimitDays = 500;

tvl::ui::TForm& MakeIndividualPlanForm(const TIndividualPlanDesc& Desc);

}  // namespace tvl::app::service
