// The simulated sensor's device clock, shared by every process that opens the same
// connection string: frame k is available at a fixed instant of CLOCK_MONOTONIC.
#pragma once

#include <cstdint>

namespace telvaro {

// The device clock: frame k has timestamp k * 1e6 / fps microseconds (integer, rounded down),
// k counted from a fixed epoch: CLOCK_MONOTONIC's zero, scaled by speed. So every process
// that opens the same connection string sees frame k at the same moment with the same timestamp.
// Exact integer arithmetic: FrameAt(MonotonicNsOf(k)) == k and FrameAt(MonotonicNsOf(k) - 1)
// == k - 1. Speed counts to six decimal places; an fps of 0 or a speed below one millionth
// (which the connection parser never gives) is raised to that minimum. MonotonicNsOf
// saturates at UINT64_MAX.
class SyntheticClock {
 public:
  SyntheticClock(uint32_t fps, double speed);
  uint64_t TimestampOf(uint64_t frame) const;    // microseconds
  uint64_t FrameAt(uint64_t monotonicNs) const;  // newest frame available at that instant
  uint64_t MonotonicNsOf(uint64_t frame) const;  // when that frame becomes available

 private:
  uint64_t fps_;
  uint64_t speedMicros_;  // speed in millionths: the clock is exact rational arithmetic
};

}  // namespace telvaro
