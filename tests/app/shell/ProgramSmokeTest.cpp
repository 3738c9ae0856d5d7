// The built program on a real display: Xvfb through xvfb-run, Qt's X11
// platform, a seeded working directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/shell/DataFilesFixture.h"

namespace tvl_test {
namespace {

using ::testing::HasSubstr;

// xvfb-run's path; empty when it is not installed.
std::string XvfbRun() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/xvfb-run";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// A program started under xvfb-run in a process group of its own, in
// Directory, its standard output read from a pipe. The group is ended when
// the object goes.
class XvfbProcess {
 public:
  XvfbProcess(const std::string& Directory, std::vector<std::string> Command) {
    std::vector<std::string> args = {XvfbRun(), "-a", "env", "QT_QPA_PLATFORM=xcb",
                                     "LSAN_OPTIONS=suppressions=" TDB_TEST_SOURCE_DIR
                                     "/xcb-lsan.supp:print_suppressions=0"};
    args.insert(args.end(), Command.begin(), Command.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      ::setpgid(0, 0);
      if (::chdir(Directory.c_str()) != 0) ::_exit(126);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    FOut = out[0];
  }
  ~XvfbProcess() {
    if (FPid > 0 && !FEnded) {
      ::kill(-FPid, SIGTERM);
      Wait();
    }
    if (FOut >= 0) ::close(FOut);
  }

  bool Started() const { return FPid > 0; }
  // Whether it has not ended yet.
  bool Running() {
    if (FEnded) return false;
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FEnded = true;
      FStatus = status;
    }
    return !FEnded;
  }
  // Waits for the end; the exit status, -1 when killed.
  int Wait() {
    if (!FEnded) {
      int status = 0;
      while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
      }
      FEnded = true;
      FStatus = status;
    }
    return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
  }
  // Everything it wrote to standard output until it closed it.
  std::string Output() {
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(FOut, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    return text;
  }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  bool FEnded = false;
  int FStatus = 0;
};

class ProgramSmoke : public DataFilesFixture {
 protected:
  void SetUp() override {
    if (XvfbRun().empty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/setup.sh)";
    DataFilesFixture::SetUp();
  }
};

// The lock files the running program holds in its working directory: one
// for each open table.
size_t LockFiles(const std::string& Directory) {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(Directory, error))
    if (entry.path().extension() == ".tdbl") ++count;
  return count;
}

TEST_F(ProgramSmoke, TheProgramOpensEveryTableUnderXvfbAndKeepsRunning) {
  ASSERT_EQ(LockFiles(DataDir()), 0u);
  XvfbProcess program(DataDir(), {TVL_PROGRAM});
  ASSERT_TRUE(program.Started());
  // Polled until the tables are open or the program has ended; the bound
  // only turns a program stuck on its way into a failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (program.Running() && LockFiles(DataDir()) < 39 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(LockFiles(DataDir()), 39u);
  EXPECT_TRUE(program.Running()) << "ended with " << program.Wait();
}

TEST_F(ProgramSmoke, TheHelperSeesTheMainWindowAndQuitsWithEveryTableClosed) {
  const std::string picture = std::string(TDB_SCREENSHOT_DIR) + "/shell/MainWindow-xvfb.png";
  std::filesystem::remove(picture);
  XvfbProcess helper(DataDir(), {TVL_SMOKE_HELPER, picture});
  ASSERT_TRUE(helper.Started());
  const std::string output = helper.Output();
  EXPECT_EQ(helper.Wait(), 0) << output;
  EXPECT_THAT(output, HasSubstr("Tervalin - V2.0.0.0\n39 tables open\n"));
  EXPECT_TRUE(std::filesystem::exists(picture));
}

}  // namespace
}  // namespace tvl_test
