// Deterministic pseudo-random numbers of the simulated scene: the same seed gives the same
// room, people and noise in every process.
#pragma once

#include <cstdint>

namespace telvaro {

// A 64-bit bijective mix (the SplitMix64 finaliser).
constexpr uint64_t Mix64(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A cheap 32-bit bijective mix, good enough for per-pixel noise.
constexpr uint32_t Hash32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352DU;
  x ^= x >> 15;
  x *= 0x846CA68BU;
  return x ^ (x >> 16);
}

// A SplitMix64 sequence.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    return Mix64(state_);
  }
  // Uniform in [low, high).
  double Uniform(double low, double high) {
    return low + (high - low) * static_cast<double>(Next() >> 11) * 0x1.0p-53;
  }
  // Uniform in [0, count).
  uint32_t Below(uint32_t count) { return static_cast<uint32_t>(Next() % count); }

 private:
  uint64_t state_;
};

}  // namespace telvaro
