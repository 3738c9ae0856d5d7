// When a batch run shows its progress, on a clock the test moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/ui/ProgressThrottle.h"

namespace tvl::ui::test {
namespace {

using ::testing::ElementsAreArray;

TEST(ProgressThrottle, ShowsPerWholePercentOrAfterTheIntervalAndAlwaysTheEnd) {
  struct Case {
    const char* Name;
    int64_t Total;
    int64_t Steps;       // rows 1 to Steps are done, one step each
    uint32_t MsPerStep;  // the clock moves this much before each step
    uint32_t StartTick;
    std::vector<int64_t> Shown;
  } cases[] = {
      // Each row is a whole percent or more: every row shows.
      {"small table", 8, 8, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      // A percent is 3 rows; the clock stands still.
      {"per percent", 300, 12, 0, 0, {3, 6, 9, 12}},
      // Stopped between two percents: the end still shows the last row.
      {"end between percents", 300, 13, 0, 0, {3, 6, 9, 12, 13}},
      // A percent is 1000 rows; 30 ms a row shows every second row.
      {"per interval", 100000, 5, 30, 0, {2, 4, 5}},
      {"unknown total", 0, 5, 20, 0, {3, 5}},
      {"clock wraps", 0, 2, 40, 0xFFFFFFE0u, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    uint32_t tick = c.StartTick;
    std::vector<int64_t> shown, stepped;
    {
      TProgressThrottle throttle(
          c.Total, [&](int64_t Done) { shown.push_back(Done); }, [&] { return tick; });
      for (int64_t done = 1; done <= c.Steps; ++done) {
        tick += c.MsPerStep;
        if (throttle.Step(done)) stepped.push_back(done);
      }
      EXPECT_THAT(shown, ElementsAreArray(stepped));
    }
    EXPECT_THAT(shown, ElementsAreArray(c.Shown));
  }
}

// A run that ends early, on an exception of its own, leaves the state it
// reached on view.
TEST(ProgressThrottle, ARunEndingEarlyShowsWhereItStopped) {
  std::vector<int64_t> shown;
  try {
    TProgressThrottle throttle(
        1000, [&](int64_t Done) { shown.push_back(Done); }, [] { return 0u; });
    for (int64_t done = 1; done <= 7; ++done)
      throttle.Step(done);
    throw std::runtime_error("bad date");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THAT(shown, ElementsAreArray({7}));
}

}  // namespace
}  // namespace tvl::ui::test
