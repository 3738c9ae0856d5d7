// Tervalin: the register of electric motors, started in its working
// directory, which it opens as its database.
#include "app/ProgramWindows.h"
#include "app/shell/Startup.h"

int main(int argc, char** argv) {
  tvl::app::TStartupHooks hooks;
  hooks.Created = [](tvl::app::TForm1&, tvl::app::TDataModule2&) {
    tvl::app::RegisterProgramWindows();
  };
  return tvl::app::RunProgram(argc, argv, hooks);
}
