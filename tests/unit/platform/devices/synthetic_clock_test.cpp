// The simulated sensor's device clock: timestamps, frame boundaries and speed.
#include "platform/devices/synthetic_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace telvaro {
namespace {

TEST(SyntheticClockTest, TimestampIsFramePeriodTimesIndexRoundedDown) {
  const SyntheticClock at30(30, 1.0);
  EXPECT_EQ(at30.TimestampOf(0), 0U);
  EXPECT_EQ(at30.TimestampOf(1), 33333U);
  EXPECT_EQ(at30.TimestampOf(2), 66666U);
  // Each timestamp is computed from the index, not by adding up rounded periods: three times 33333
  // would give 99999.
  EXPECT_EQ(at30.TimestampOf(3), 100000U);
  EXPECT_EQ(at30.TimestampOf(31), 1033333U);
  const SyntheticClock at7(7, 3.0);  // speed changes when frames come, not their timestamps
  EXPECT_EQ(at7.TimestampOf(1), 142857U);
  EXPECT_EQ(at7.TimestampOf(7), 1000000U);
  EXPECT_EQ(SyntheticClock(120, 1.0).TimestampOf(1), 8333U);
}

TEST(SyntheticClockTest, TimestampsStayExactForHugeFrameIndices) {
  const SyntheticClock clock(30, 1.0);
  // 3e14 * 1e6 is 3e20, beyond the 1.8e19 that 64 bits hold, while the timestamp itself, 1e19 us,
  // still fits. As a multiple of 30 the index falls on a whole second, hence the remainder of 0
  // expected below.
  const uint64_t frame = 300'000'000'000'000ULL;  // frame * 1e6 would overflow 64 bits
  EXPECT_EQ(clock.TimestampOf(frame + 30), clock.TimestampOf(frame) + 1'000'000U);
  EXPECT_EQ(clock.TimestampOf(frame) % 1'000'000U, 0U);
  EXPECT_EQ(clock.TimestampOf(frame + 1) - clock.TimestampOf(frame), 33333U);
}

TEST(SyntheticClockTest, FrameBecomesAvailableAtItsPeriodDividedBySpeed) {
  EXPECT_EQ(SyntheticClock(30, 1.0).MonotonicNsOf(0), 0U);
  EXPECT_EQ(SyntheticClock(30, 1.0).MonotonicNsOf(1), 33333334U);  // rounded up
  EXPECT_EQ(SyntheticClock(30, 1.0).MonotonicNsOf(3), 100000000U);
  // Three frames at 30 fps take 100 ms; at double speed they are there after 50 ms.
  EXPECT_EQ(SyntheticClock(30, 2.0).MonotonicNsOf(3), 50000000U);
  EXPECT_EQ(SyntheticClock(30, 0.5).MonotonicNsOf(3), 200000000U);
  EXPECT_EQ(SyntheticClock(25, 1000.0).MonotonicNsOf(1000), 40000000U);
  // Frame 3 starts at 100000000 ns, so one nanosecond earlier frame 2 is still current.
  EXPECT_EQ(SyntheticClock(30, 1.0).FrameAt(99999999), 2U);
  EXPECT_EQ(SyntheticClock(30, 1.0).FrameAt(100000000), 3U);
}

TEST(SyntheticClockTest, FrameAtAndMonotonicNsOfAgreeAtEveryBoundary) {
  struct Rate {
    uint32_t fps;
    double speed;
  };
  const Rate rates[] = {{30, 1.0}, {1, 1.0}, {120, 1000.0}, {7, 0.01}, {29, 1.37}, {60, 3.0}};
  // Starts at 1 because the checks below also look at frame - 1 and at ns - 1.
  const uint64_t frames[] = {1, 2, 3, 29, 30, 31, 1000, 123457, 1'000'000'007ULL};
  for (const Rate& rate : rates) {
    const SyntheticClock clock(rate.fps, rate.speed);
    for (const uint64_t frame : frames) {
      SCOPED_TRACE(testing::Message()
                   << rate.fps << " fps, speed " << rate.speed << ", frame " << frame);
      const uint64_t ns = clock.MonotonicNsOf(frame);
      // Holds because MonotonicNsOf rounds up: at 30 fps frame 1 is due at 33333333.3 ns, and
      // rounding down would name an instant at which FrameAt still gives 0.
      EXPECT_EQ(clock.FrameAt(ns), frame);
      EXPECT_EQ(clock.FrameAt(ns - 1), frame - 1);
      EXPECT_LT(clock.MonotonicNsOf(frame - 1), ns);
    }
    // An arbitrary instant lies between the start of its frame and of the next.
    for (const uint64_t ns : {1ULL, 987'654'321ULL, 4'000'000'000'000'000ULL}) {
      const uint64_t frame = clock.FrameAt(ns);
      EXPECT_LE(clock.MonotonicNsOf(frame), ns);
      EXPECT_GT(clock.MonotonicNsOf(frame + 1), ns);
    }
  }
}

TEST(SyntheticClockTest, SpeedScalesTheMonotonicClock) {
  const SyntheticClock normal(30, 1.0);
  const SyntheticClock fast(30, 4.0);
  const SyntheticClock slow(30, 0.25);
  for (const uint64_t ns : {0ULL, 12'345'678'901ULL, 777'777'777'777'777ULL}) {
    // At four times the speed, the frame at ns is the one that normal speed reaches at 4 * ns.
    EXPECT_EQ(fast.FrameAt(ns), normal.FrameAt(4 * ns));
    EXPECT_EQ(normal.FrameAt(ns), slow.FrameAt(4 * ns));
  }
  // Two clocks of the same connection string agree frame by frame, as two processes must.
  EXPECT_EQ(SyntheticClock(30, 1.5).MonotonicNsOf(4567),
            SyntheticClock(30, 1.5).MonotonicNsOf(4567));
  // Speed counts to millionths.
  EXPECT_EQ(SyntheticClock(30, 1.0000004).MonotonicNsOf(100000), normal.MonotonicNsOf(100000));
  // One millionth counts: 100000 frames last about 3333 s, so the instants differ by some 3.3 ms.
  // The 1.0000004 above rounds to 1 and changes nothing.
  EXPECT_NE(SyntheticClock(30, 1.000001).MonotonicNsOf(100000), normal.MonotonicNsOf(100000));
}

TEST(SyntheticClockTest, FarFramesSaturateInsteadOfWrapping) {
  // The frame period is 1 s / 0.01 = 100 s, or 1e11 ns, so the instant of frame UINT64_MAX is far
  // beyond 64 bits. The other way round, UINT64_MAX ns is only about frame 184 million.
  const SyntheticClock clock(1, 0.01);
  EXPECT_EQ(clock.MonotonicNsOf(UINT64_MAX), UINT64_MAX);
  EXPECT_LT(clock.FrameAt(UINT64_MAX), UINT64_MAX);
}

}  // namespace
}  // namespace telvaro
