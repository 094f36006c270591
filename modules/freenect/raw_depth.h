// The sensor's raw 11-bit depth values and millimetres, by the one published fit this module
// uses (the inverse fit): depth_m = 1 / (raw * -0.0030711016 + 3.3309495161), valid for raw
// 0 to 1083 (300 mm to about 10 m); higher values, and 2047, mean no depth. An 11-bit step is
// about 1 mm at 0.5 m, 7 mm at 2 m and 26 mm at 4 m: the finest this sensor resolves.
#pragma once

#include <cstdint>

namespace corvessa_freenect {

constexpr uint16_t kRawNoDepth = 2047;
constexpr uint16_t kMaxValidRaw = 1083;

// 0 for no depth.
uint16_t RawToMillimetres(uint16_t raw);
// The raw value whose depth is nearest to `millimetres`; kRawNoDepth for 0 and for depths the
// fit does not reach. For writing playback dumps.
uint16_t MillimetresToRaw(uint16_t millimetres);

}  // namespace corvessa_freenect
