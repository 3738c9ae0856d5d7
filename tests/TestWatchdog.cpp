// Linked into every test program. CTest runs a whole suite in one process,
// so its own time-out would let one hung test run for the length of the
// suite; with TDB_TEST_TIMEOUT set (seconds), a test that runs longer ends
// the program, naming the test. Unset, as when a test program is run by
// hand, nothing is watched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The running test's name, kept where the signal handler can write it.
char gRunning[512] = "";

void OnOvertime(int) {
  constexpr char kHead[] = "\n*** The test ran past its time-out: ";
  (void)!write(STDERR_FILENO, kHead, sizeof kHead - 1);
  (void)!write(STDERR_FILENO, gRunning, std::strlen(gRunning));
  (void)!write(STDERR_FILENO, "\n", 1);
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
  struct sigaction action {};
  action.sa_handler = OnOvertime;
  sigaction(SIGALRM, &action, nullptr);
  testing::UnitTest::GetInstance()->listeners().Append(
      new TWatchdog(static_cast<unsigned>(seconds)));
  return true;
}();

}  // namespace
