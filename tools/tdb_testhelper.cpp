// Helper process for multi-process tests. Each subcommand takes something
// that other processes must respect, prints one line saying whether it got
// it and then waits until it is killed, so that the test decides when the
// holder dies.
//
//   tdb_testhelper lock FILE START LENGTH   prints "locked" or "refused CODE"
//   tdb_testhelper open-exclusive FILE      prints "opened" or "refused CODE"
//   tdb_testhelper open FILE                (shared) prints "opened" or "refused CODE"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os/Error.h"
#include "platform/os/File.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: tdb_testhelper lock FILE START LENGTH\n"
               "       tdb_testhelper open-exclusive FILE\n"
               "       tdb_testhelper open FILE\n");
  return 64;
}

[[noreturn]] void Hold(const char* Message) {
  std::printf("%s\n", Message);
  std::fflush(stdout);
  for (;;)
    ::pause();
}

int Refused() {
  std::printf("refused %d\n", static_cast<int>(tvl::os::GetLastError()));
  std::fflush(stdout);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using tvl::os::File;
  using tvl::os::FileAccess;
  using tvl::os::FileCreate;
  using tvl::os::FileShare;
  if (argc == 5 && std::strcmp(argv[1], "lock") == 0) {
    File file;
    if (!file.Open(argv[2], FileAccess::ReadWrite)) return Refused();
    if (!file.Lock(std::strtoll(argv[3], nullptr, 10), std::strtoll(argv[4], nullptr, 10)))
      return Refused();
    Hold("locked");
  }
  if (argc == 3 && std::strcmp(argv[1], "open-exclusive") == 0) {
    File file;
    if (!file.Open(argv[2], FileAccess::ReadWrite, FileCreate::OpenExisting, FileShare::Exclusive))
      return Refused();
    Hold("opened");
  }
  if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
    File file;
    if (!file.Open(argv[2], FileAccess::ReadWrite)) return Refused();
    Hold("opened");
  }
  return Usage();
}
