// MyExceptionHandler: the program's handler of every failure that no window
// handles itself, installed by the main window on the window layer's
// dispatcher, which hands it the failure with the control in whose input
// processing it arose. Its rules, tried in order, come from one table keyed
// by (window instance, control):
//
// 1. A data-bound edit box of the motor modification window: the box's own
//    message ("Hibás az ár adat !!!", ...).
// 2. One of that window's three navigators: a conversion failure that
//    quotes an empty text ("'' is not a valid integer value for field
//    'FESZ'") posts the navigator's table silently when it is being edited,
//    after clearing the field the message names, so an erased value is
//    stored as erased; any other failure shows "Hibás a mező értéke !!!".
// 3. Anything else: a message whose last ten characters read "VALID DATE"
//    in any case (the whole message when shorter) shows the date-format
//    message and sets the mouse cursor back to the default, except from the
//    individual planning windows' navigators, whose cursor is theirs; any
//    other message is shown as it is, captioned with the program's title.
//
// Every box but the last has the caption "Hiba történt:" and an OK button.
#pragma once

#include <exception>
#include <span>
#include <string_view>

#include "platform/ui/Controls.h"

namespace tvl::app {

enum class THandlerRule : uint8_t {
  hrFieldMessage,  // rule 1: Text is the message
  hrNavigator,     // rule 2: Text is the navigator's table
  hrKeepsCursor,   // rule 3: a date failure leaves the mouse cursor alone
};

struct THandlerEntry {
  std::u16string_view Window;   // instance name, "Form15"
  std::u16string_view Control;  // "DBEdit7"
  THandlerRule Rule;
  std::u16string_view Text;
};

// The handler's table.
std::span<const THandlerEntry> HandlerTable();

void MyExceptionHandler(tvl::ui::TComponent* Sender, const std::exception& E);

}  // namespace tvl::app
