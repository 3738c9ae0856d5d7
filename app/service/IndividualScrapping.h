// Individual scrapping (TForm138): the motors not scrapped, one at a time
// on the read-only motor pages; "Selejtezés" flags the motor shown as
// scrapped and logs it in S_naplo.
#pragma once

#include "platform/ui/Forms.h"

namespace tvl::app::service {

tvl::ui::TForm& MakeIndividualScrapForm();

}  // namespace tvl::app::service
