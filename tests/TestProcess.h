// The helper program tools/tdb_testhelper in a second process, for tests of
// locks and exclusive opens between processes. Header-only: every test
// suite may include it (TDB_TOOLS_DIR names the helper's folder).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace tvl_test {

// A helper process that reports one line and then holds what it took until
// it is killed (at the latest when the object goes).
class HelperProcess {
 public:
  explicit HelperProcess(std::vector<std::string> Args) {
    int fds[2], in[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::string program = std::string(TDB_TOOLS_DIR) + "/tdb_testhelper";
    Args.insert(Args.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : Args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      FPid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ::close(in[0]);
    FOut = fds[0];
    FIn = in[1];
  }
  ~HelperProcess() {
    Kill();
    if (FOut >= 0) ::close(FOut);
    if (FIn >= 0) ::close(FIn);
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Sends one line to the helper's stdin (for helpers that read commands).
  void Send(const std::string& Line) {
    std::string text = Line + "\n";
    for (size_t done = 0; FIn >= 0 && done < text.size();) {
      ssize_t n = ::write(FIn, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }

  // The helper's next line, without its end; empty when it ended first.
  std::string ReadLine() {
    std::string line;
    char c;
    while (FOut >= 0 && ::read(FOut, &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }

  void Kill() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    int status;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
  }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  int FIn = -1;  // the helper's stdin
};

}  // namespace tvl_test
