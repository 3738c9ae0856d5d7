// Automatic scrapping (TForm137): every motor not yet scrapped that meets
// one of the ticked criteria is scrapped in one run over tbl_Motor, its
// data optionally written to an export file, and the run logged in
// S_naplo.
#pragma once

#include "platform/ui/Forms.h"

namespace tvl::app::service {

tvl::ui::TForm& MakeAutoScrapForm();

}  // namespace tvl::app::service
