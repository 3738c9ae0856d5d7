// The motor register's browsing windows and reports: the overview TForm74
// with its data sheets and lists, the filter TForm59, the grid TForm111,
// the searches TForm73 and TForm158 and the sort order TForm152.
#pragma once

namespace tvl::app {

// Puts these windows and report templates into the program's registries.
void RegisterMotorViewForms();

}  // namespace tvl::app
