// The window tests' own main: one Qt application for every test, on the
// offscreen platform unless told otherwise; failures of the UI script become
// test failures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/ui/Forms.h"
#include "platform/ui/UiScript.h"

namespace {

// True while a thread of Qt's global pool is still ending. Qt's painter
// scales large images on those threads; a pooled thread's bookkeeping is
// freed by the thread's own exit, after the application has waited for it,
// so a process ending at once could run its leak check before that.
bool PooledThreadsLeft() {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "Thread (pooled)") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  tvl::ui::Application().Initialize(argc, argv);
  tvl::ui::TUiScript::SetFailureHandler([](const std::string& What) { ADD_FAILURE() << What; });
  int Result = RUN_ALL_TESTS();
  tvl::ui::Application().Finalize();
  // At most ten seconds: a thread that never ends is the leak check's to
  // report.
  for (int i = 0; i < 1000 && PooledThreadsLeft(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Result;
}
