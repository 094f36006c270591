// Eight pixels at a time in 16-bit lanes (GCC vectors), for the per-pixel
// loops of segmentation and gap bridging.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace dravenholt::pixel_lanes {

using Lanes = uint16_t __attribute__((vector_size(16)));
constexpr uint32_t kLaneCount = sizeof(Lanes) / sizeof(uint16_t);

inline Lanes Load(const uint16_t* values) {
  Lanes lanes;
  std::memcpy(&lanes, values, sizeof(lanes));
  return lanes;
}

// A comparison's result: all ones in a lane where it holds.
using Mask = int16_t __attribute__((vector_size(16)));

// Whether any lane of a mask is set.
inline bool Any(Mask mask) {
  uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof(halves));
  return (halves[0] | halves[1]) != 0;
}

// The first lane of a mask that is set; the mask must have one.
inline uint32_t FirstLane(Mask mask) {
  static_assert(std::endian::native == std::endian::little, "lane 0 is the lowest bits");
  uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof(halves));
  constexpr uint32_t kLaneBits = 16;
  return halves[0] != 0 ? static_cast<uint32_t>(std::countr_zero(halves[0])) / kLaneBits
                        : 4 + static_cast<uint32_t>(std::countr_zero(halves[1])) / kLaneBits;
}

}  // namespace dravenholt::pixel_lanes
