// Automatic planning of the next inspection (TForm154) or maintenance
// (TForm116) of every motor of the ticked kinds, in one run over tbl_Motor.
// The twins are one window class told apart by a descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/ui/Forms.h"

namespace tvl::app::service {

// What the inspection and the maintenance window differ in.
struct TAutoPlanDesc {
  std::u16string_view ClassName;
  std::u16string_view Caption;
  std::u16string_view LastField;     // L, read
  std::u16string_view PlannedField;  // P, read and written
  std::u16string_view Label1, Label11, Label6, Label3, Label7;
  std::u16string_view NoInterval, BadInterval;
};

const TAutoPlanDesc& InspectionPlanDesc();
const TAutoPlanDesc& MaintenancePlanDesc();

// Days a due or overdue plan is moved ahead of today.
inline constexpr int kGraceDays = 7;

enum class TPlanCounter : uint8_t { pcScheduled, pcValid, pcLeftOut };

struct TPlanOutcome {
  TPlanCounter Counter;
  std::optional<int32_t> NewDay;  // set when a new planned date is written
};

// The planning of a selected motor: days as whole date numbers, Last and
// Planned absent when their fields are empty.
TPlanOutcome PlanMotor(std::optional<int32_t> Last, std::optional<int32_t> Planned, int32_t Today,
                       int32_t Interval);

tvl::ui::TForm& MakeAutoPlanForm(const TAutoPlanDesc& Desc);

}  // namespace tvl::app::service
