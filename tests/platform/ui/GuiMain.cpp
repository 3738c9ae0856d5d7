// The window tests' own main: one Qt application for every test, on the
// offscreen platform unless told otherwise; failures of the UI script become
// test failures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/Forms.h"
#include "platform/ui/UiScript.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  tvl::ui::Application().Initialize(argc, argv);
  tvl::ui::TUiScript::SetFailureHandler([](const std::string& What) { ADD_FAILURE() << What; });
  int Result = RUN_ALL_TESTS();
  tvl::ui::Application().Finalize();
  return Result;
}
