// Deleting stored inspection (TForm162) and maintenance (TForm123) results
// with the navigator's delete button: after "Biztosan törli az adatokat ?"
// the header and all its items go in one transaction, or nothing does; a
// No raises the window's v_no, which makes the data module refuse that one
// deletion.
#pragma once

#include "platform/ui/Forms.h"

namespace tvl::app::service {

struct TResultKind;

tvl::ui::TForm& MakeResultDeleteForm(const TResultKind& Kind);

}  // namespace tvl::app::service
