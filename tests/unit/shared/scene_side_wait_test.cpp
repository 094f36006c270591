// Where a waiter spins for the side object's next write: around one period
// after the last heartbeat, a bounded part of the period, never for a rate
// that predicts nothing.
#include "shared/scene_side_wait.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kHeartbeatUs = 7'000'000;

struct WindowCase {
  float frameRate;
  uint64_t fromUs;  // after the heartbeat; both 0: no window
  uint64_t untilUs;
};

TEST(PredictSpinWindowTest, OpensShortlyBeforeTheExpectedWriteAndClosesAfterIt) {
  const WindowCase cases[] = {
      {200.0f, 5'000 - 100, 5'000 + 156},     // the lower bound before, a 32nd after
      {100.0f, 10'000 - 156, 10'000 + 312},   // a 64th before
      {30.0f, 33'333 - 250, 33'333 + 1'000},  // both upper bounds
      {1.0f, 1'000'000 - 250, 1'000'000 + 1'000},
      {500.0f, 2'000 - 100, 2'000 + 150},     // both lower bounds: an eighth of the period
  };
  for (const WindowCase& entry : cases) {
    SCOPED_TRACE(entry.frameRate);
    const SpinWindow window = PredictSpinWindow(kHeartbeatUs, entry.frameRate);
    EXPECT_EQ(window.fromUs, kHeartbeatUs + entry.fromUs);
    EXPECT_EQ(window.untilUs, kHeartbeatUs + entry.untilUs);
  }
}

TEST(PredictSpinWindowTest, RatesThatPredictNothingGiveNoWindow) {
  for (const float rate : {0.0f, -30.0f, 0.5f, 501.0f, std::numeric_limits<float>::infinity(),
                           std::nanf("")}) {
    SCOPED_TRACE(rate);
    const SpinWindow window = PredictSpinWindow(kHeartbeatUs, rate);
    EXPECT_EQ(window.fromUs, window.untilUs);
  }
}

}  // namespace
