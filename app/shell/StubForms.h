// Stand-ins for the windows that are not written yet: a form
// with the window's instance name and caption that carries the controls
// and couplings other windows and the data module reach in it (count
// labels, the registration-number edit, the planning windows' motor
// navigator on dsr_Motor). A window's own code replaces its stub's factory
// in the registry (FormRegistry.h).
#pragma once

#include <string_view>

#include "platform/ui/Forms.h"

namespace tvl::app {

// Builds the stub of ClassName on the window layer (Application().
// CreateForm) and returns it.
tvl::ui::TForm& MakeStubForm(std::u16string_view ClassName, std::u16string_view Caption);

}  // namespace tvl::app
