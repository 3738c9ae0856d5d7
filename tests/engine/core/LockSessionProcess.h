// A session on a table's lock file in a process of its own: the helper
// program's "lockfile" command, driven line by line through its stdin.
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

namespace tdb_test {

class LockSessionProcess {
 public:
  // Logs in as session Id to the lock file of the table BaseFileName.
  // Ready() then tells whether the login worked.
  LockSessionProcess(const std::string& BaseFileName, int64_t Id, const std::string& Name = "p") {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = std::string(TDB_TOOLS_DIR) + "/tdb_testhelper";
    std::vector<std::string> args{program, "lockfile", BaseFileName, std::to_string(Id), Name};
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      FPid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    FIn = in[1];
    FOut = out[0];
    FFirstLine = ReadLine();
  }
  ~LockSessionProcess() {
    Kill();
    if (FIn >= 0) ::close(FIn);
    if (FOut >= 0) ::close(FOut);
  }
  LockSessionProcess(const LockSessionProcess&) = delete;
  LockSessionProcess& operator=(const LockSessionProcess&) = delete;

  bool Ready() const { return FFirstLine == "ready"; }
  const std::string& FirstLine() const { return FFirstLine; }

  // Sends one command without waiting for its answer.
  void Send(const std::string& Command) {
    std::string line = Command + "\n";
    if (FIn >= 0 && ::write(FIn, line.data(), line.size()) < 0) {
    }
  }
  // The next answer line; empty when the process ended.
  std::string ReadLine() {
    std::string line;
    char c;
    while (FOut >= 0 && ::read(FOut, &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }
  std::string Ask(const std::string& Command) {
    Send(Command);
    return ReadLine();
  }

  // Ends the process at once, as a crash would: no logout.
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
  int FIn = -1;
  int FOut = -1;
  std::string FFirstLine;
};

}  // namespace tdb_test
