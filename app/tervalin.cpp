// Tervalin: the register of electric motors, started in its working
// directory, which it opens as its database.
#include "app/shell/Startup.h"

int main(int argc, char** argv) {
  return tvl::app::RunProgram(argc, argv);
}
