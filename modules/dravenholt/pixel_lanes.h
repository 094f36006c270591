// Eight pixels at a time in 16-bit lanes (GCC vectors), for the per-pixel
// loops of segmentation and gap bridging.
#pragma once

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

}  // namespace dravenholt::pixel_lanes
