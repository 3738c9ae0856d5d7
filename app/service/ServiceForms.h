// The windows of inspections, maintenance and scrapping. They reach the
// other windows and the data module only through the registry
// (FormRegistry.h).
#pragma once

namespace tvl::app::service {

// Gives the service windows their factories in the program's registry.
void RegisterServiceWindows();

}  // namespace tvl::app::service
