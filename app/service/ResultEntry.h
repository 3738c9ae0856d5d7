// Recording an inspection (TForm157) or a maintenance (TForm119) result:
// the header's fields, items entered into the window's rows of a shared
// work table under a work tag of its own, and "Tárol", which writes the
// items numbered 1..n in their order of entry, the header with TTSZ n and
// the motor's last inspection or maintenance date, in one transaction.
//
// The work tag is drawn from the process's random source until no row of
// the whole work table carries it; the window sees only its own rows
// (filter "AZ = '<tag>'"), deletes them when the entry is stored or
// discarded and when it closes, and leaves the work table unfiltered.
#pragma once

#include "platform/ui/Forms.h"

namespace tvl::app::service {

struct TResultKind;

tvl::ui::TForm& MakeResultEntryForm(const TResultKind& Kind);

}  // namespace tvl::app::service
