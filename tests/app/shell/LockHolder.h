// A second workstation for the shell's lock tests: tools/tvl_lockholder
// holding one row of a table in edit state until released.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tvl_test {

// Holds the first row of Table whose Field is Value from its construction.
// With a SetField, the row gets SetValue there and is posted on release;
// with the SetField "delete" alone, the row is deleted on release.
class LockHolder {
 public:
  LockHolder(const std::string& Dir, const std::string& Table, const std::string& Field,
             const std::string& Value, const std::string& SetField = {},
             const std::string& SetValue = {})
      : FReady(Dir + "/holder.ready"), FRelease(Dir + "/holder.release") {
    std::vector<std::string> args{TVL_LOCK_HOLDER, Dir, Table, Field, Value, FReady, FRelease};
    if (!SetField.empty()) args.push_back(SetField);
    if (!SetField.empty() && SetField != "delete") args.push_back(SetValue);
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&FPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) FPid = -1;
    for (int i = 0; i < 3000 && FPid > 0 && !std::filesystem::exists(FReady); ++i) {
      // A helper that could not take the lock ends at once; its message is
      // on the test's error output.
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~LockHolder() { Release(); }
  bool Holding() const { return FPid > 0 && std::filesystem::exists(FReady); }
  // Ends the lock; true when the helper held it and ended well.
  bool Release() {
    if (FPid <= 0) return false;
    std::ofstream(FRelease) << "go\n";
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
    std::filesystem::remove(FReady);
    std::filesystem::remove(FRelease);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  std::string FReady, FRelease;
  pid_t FPid = -1;
};

}  // namespace tvl_test
