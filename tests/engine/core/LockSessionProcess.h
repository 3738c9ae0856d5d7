// A session on a table's lock file in a process of its own: the helper
// program's "lockfile" command, driven line by line through its stdin.
#pragma once

#include <cstdint>
#include <string>

#include "tests/TestProcess.h"

namespace tdb_test {

class LockSessionProcess : public tvl_test::HelperProcess {
 public:
  // Logs in as session Id to the lock file of the table BaseFileName.
  // Ready() then tells whether the login worked.
  LockSessionProcess(const std::string& BaseFileName, int64_t Id, const std::string& Name = "p")
      : HelperProcess({"lockfile", BaseFileName, std::to_string(Id), Name}),
        FFirstLine(ReadLine()) {}

  bool Ready() const { return FFirstLine == "ready"; }
  const std::string& FirstLine() const { return FFirstLine; }

  // Sends a command and returns its answer.
  std::string Ask(const std::string& Command) {
    Send(Command);
    return ReadLine();
  }

 private:
  std::string FFirstLine;
};

}  // namespace tdb_test
