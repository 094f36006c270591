// The simulated sensor's device clock in exact integer arithmetic, so that every process
// derives the same frame boundaries from the same connection string.
#include "platform/devices/synthetic_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace telvaro {
namespace {

__extension__ using Uint128 = unsigned __int128;

constexpr uint64_t kMicrosPerSecond = 1'000'000;
constexpr uint64_t kSpeedUnits = 1'000'000;  // speed is held in millionths
// Device nanoseconds per second times the speed's unit: frame k is available at monotonic
// ns t with t * speedMicros * fps >= k * kScale.
constexpr Uint128 kScale = Uint128{1'000'000'000} * kSpeedUnits;

}  // namespace

SyntheticClock::SyntheticClock(uint32_t fps, double speed)
    : fps_(std::max<uint32_t>(fps, 1)),
      speedMicros_(static_cast<uint64_t>(
          std::max(1.0, std::round(speed * static_cast<double>(kSpeedUnits))))) {}

uint64_t SyntheticClock::TimestampOf(uint64_t frame) const {
  return frame / fps_ * kMicrosPerSecond + frame % fps_ * kMicrosPerSecond / fps_;
}

uint64_t SyntheticClock::FrameAt(uint64_t monotonicNs) const {
  return static_cast<uint64_t>(Uint128{monotonicNs} * speedMicros_ * fps_ / kScale);
}

uint64_t SyntheticClock::MonotonicNsOf(uint64_t frame) const {
  const Uint128 rate = Uint128{speedMicros_} * fps_;
  const Uint128 ns = (Uint128{frame} * kScale + rate - 1) / rate;
  return ns > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                   : static_cast<uint64_t>(ns);
}

}  // namespace telvaro
