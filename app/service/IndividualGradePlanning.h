// Maintenance planning from inspection grades (TForm115): every inspection
// dated on or after a chosen day sets its motor's planned maintenance to
// today plus the days of the inspection's grade, in one run over
// tbl_Bevizsg.
#pragma once

#include "platform/ui/Forms.h"

namespace tvl::app::service {

tvl::ui::TForm& MakeGradePlanForm();

}  // namespace tvl::app::service
