// Correcting stored inspection (TForm159) and maintenance (TForm120)
// results: the header's free fields posted with the navigator, items
// added, changed and deleted with TTSZ and the item numbers kept
// consistent, and two dialogs that give the result another registration
// number (TForm160 / TForm121) or another date (TForm161 / TForm122).
//
// The navigator's checks raise the window's v_hiba, which makes the data
// module refuse the header post that the same button causes; the flag is
// lowered again when the button is done. Item add and delete, number and
// date change each run as one transaction of the connection.
#pragma once

#include "platform/ui/Forms.h"

namespace tvl::app::service {

struct TResultKind;

tvl::ui::TForm& MakeResultModifyForm(const TResultKind& Kind);
tvl::ui::TForm& MakeResultNumberForm(const TResultKind& Kind);
tvl::ui::TForm& MakeResultDateForm(const TResultKind& Kind);

}  // namespace tvl::app::service
