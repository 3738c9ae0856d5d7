// Linked into every test program. CTest runs a whole suite in one process,
// so its own time-out would let one hung test run for the length of the
// suite; with TDB_TEST_TIMEOUT set (seconds), a test that runs longer ends
// the program, naming the test and, where gdb is installed, printing every
// thread's stack first: a test that hangs on a loaded CI machine and nowhere
// else shows where it waited. (CTest gives such a test some seconds more than
// the watchdog, so that the watchdog speaks first.) Unset, as when a test
// program is run by hand, nothing is watched.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The running test's name, kept where the signal handler can write it.
char gRunning[512] = "";
// The process's number as gdb takes it, written before any test runs: the
// signal handler may only call what is safe in one.
char gPid[32] = "";

// Prints the stacks of every thread of this process through gdb, waiting at
// most about ten seconds for it.
void PrintStacks() {
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    const char* argv[] = {"gdb",  "-p", gPid, "-batch", "-nx", "-ex", "thread apply all bt",
                          nullptr};
    execvp("gdb", const_cast<char* const*>(argv));
    _exit(127);
  }
  for (int tenth = 0; tenth < 100; ++tenth) {
    if (waitpid(child, nullptr, WNOHANG) != 0) return;
    const timespec pause{0, 100'000'000};
    nanosleep(&pause, nullptr);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

void OnOvertime(int) {
  constexpr char kHead[] = "\n*** The test ran past its time-out: ";
  (void)!write(STDERR_FILENO, kHead, sizeof kHead - 1);
  (void)!write(STDERR_FILENO, gRunning, std::strlen(gRunning));
  (void)!write(STDERR_FILENO, "\n", 1);
  PrintStacks();
  _exit(124);
}

class TWatchdog : public testing::EmptyTestEventListener {
 public:
  explicit TWatchdog(unsigned Seconds) : FSeconds(Seconds) {}

  void OnTestStart(const testing::TestInfo& Info) override {
    std::snprintf(gRunning, sizeof gRunning, "%s.%s", Info.test_suite_name(), Info.name());
    alarm(FSeconds);
  }
  void OnTestEnd(const testing::TestInfo&) override { alarm(0); }

 private:
  unsigned FSeconds;
};

[[maybe_unused]] const bool kWatching = [] {
  const char* text = std::getenv("TDB_TEST_TIMEOUT");
  const long seconds = text == nullptr ? 0 : std::strtol(text, nullptr, 10);
  if (seconds <= 0) return false;
  std::snprintf(gPid, sizeof gPid, "%d", static_cast<int>(getpid()));
  // Lets the debugger that PrintStacks starts attach where only a parent may.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
  struct sigaction action {};
  action.sa_handler = OnOvertime;
  sigaction(SIGALRM, &action, nullptr);
  testing::UnitTest::GetInstance()->listeners().Append(
      new TWatchdog(static_cast<unsigned>(seconds)));
  return true;
}();

}  // namespace
