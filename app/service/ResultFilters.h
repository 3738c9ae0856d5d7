// The result filters TForm114 (inspections) and TForm126 (maintenance): the
// shared filter dialog (FilterComposer.h) on the header table, with the
// kind's field labels; the item tables follow their header and are not
// filtered themselves.
#pragma once

#include "platform/ui/Forms.h"

namespace tvl::app::service {

struct TResultKind;

tvl::ui::TForm& MakeResultFilter(const TResultKind& Kind);

}  // namespace tvl::app::service
