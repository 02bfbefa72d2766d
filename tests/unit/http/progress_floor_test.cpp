// When a response breaks the floor of "at least N bytes in every window", on a made-up clock.
#include "platform/http/progress_floor.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pelko::http {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressFloor::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1000s;

Clock::time_point at(double seconds) {
  return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

struct Step {
  double at = 0;             // seconds after the start
  std::uint64_t bytes = 0;   // arrives then
  double excluded = 0;       // or: the caller held the transfer this long
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  double deadline;  // seconds after the start
};

// The floor of these rows: 100 bytes in every 10 seconds.
constexpr MinimumProgress rule{.bytes = 100, .window = 10s};

TEST(ProgressFloor, BreaksWhenSomeWindowHoldsLessThanTheFloor) {
  const Case cases[] = {
      {"nothing arrives: the first window decides", {}, 10},
      {"short of the floor in the first window", {{1, 50, 0}, {2, 40, 0}}, 10},
      {"a trickle that never adds up", {{1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {9, 1, 0}, {9.9, 1, 0}}, 10},
      {"the floor at once: one window after it", {{3, 100, 0}}, 13},
      {"two halves: when the first leaves, the second alone is short", {{1, 60, 0}, {5, 60, 0}}, 11},
      {"a later arrival that makes the floor alone decides", {{1, 100, 0}, {5, 100, 0}}, 15},
      {"a burst, then a trickle", {{1, 200, 0}, {2, 1, 0}, {3, 1, 0}, {8, 1, 0}}, 11},
      {"the newest pieces that together make the floor",
       {{1, 100, 0}, {6, 30, 0}, {7, 30, 0}, {8, 40, 0}}, 16},
      {"time the caller held the transfer does not count", {{1, 100, 0}, {2, 0, 5}}, 16},
      {"nor in the first window", {{0, 0, 4}}, 14},
  };
  for (const auto& c : cases) {
    ProgressFloor floor(rule, t0);
    for (const auto& step : c.steps) {
      if (step.excluded > 0) floor.exclude(at(step.excluded) - t0);
      floor.received(step.bytes, at(step.at));
    }
    EXPECT_EQ(floor.deadline(), at(c.deadline)) << c.name;
  }
}

TEST(ProgressFloor, AZeroFloorNeverBreaks) {
  ProgressFloor floor(MinimumProgress{.bytes = 0, .window = 10s}, t0);
  EXPECT_EQ(floor.deadline(), Clock::time_point::max());
}

}  // namespace
}  // namespace pelko::http
