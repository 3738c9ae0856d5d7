// The test server (tools/tdb_testserver) in a process of its own, serving
// the pipe in a directory; it goes with the object.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tvl_test {

class ServerProcess {
 public:
  // Program is the server's path.
  ServerProcess(const std::string& Program, const std::string& Dir) {
    int out[2];
    if (::pipe(out) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(Program.c_str(), Program.c_str(), Dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char line[16] = {};
    FILE* in = ::fdopen(out[0], "r");
    FReady = in != nullptr && std::fgets(line, sizeof line, in) != nullptr &&
             std::string(line) == "ready\n";
    if (in != nullptr) std::fclose(in);
  }
  ~ServerProcess() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  bool Ready() const { return FReady; }

 private:
  pid_t FPid = -1;
  bool FReady = false;
};

}  // namespace tvl_test
