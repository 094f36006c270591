// The sensor's raw depth values and millimetres, through a table made once.
#include "modules/freenect/raw_depth.h"

#include <array>
#include <cmath>

namespace corvessa_freenect {
namespace {

// Converts between raw depth values and millimetres with one fit. RawToMillimetres looks its
// answer up in a table, while MillimetresToRaw computes the inverse.
constexpr double kSlope = -0.0030711016;
constexpr double kOffset = 3.3309495161;
constexpr size_t kRawValues = 2048;

double Millimetres(uint16_t raw) { return 1000.0 / (raw * kSlope + kOffset); }

const std::array<uint16_t, kRawValues>& Table() {
  // A local static is built once, on first use, even when threads race. Entries above kMaxValidRaw
  // keep their 0, meaning no depth.
  static const std::array<uint16_t, kRawValues> table = [] {
    std::array<uint16_t, kRawValues> made{};
    for (uint16_t raw = 0; raw <= kMaxValidRaw; ++raw) {
      made[raw] = static_cast<uint16_t>(std::lround(Millimetres(raw)));
    }
    return made;
  }();
  return table;
}

}  // namespace

uint16_t RawToMillimetres(uint16_t raw) { return raw < kRawValues ? Table()[raw] : 0; }

uint16_t MillimetresToRaw(uint16_t millimetres) {
  if (millimetres == 0 || millimetres < Table()[0] || millimetres > Table()[kMaxValidRaw]) {
    return kRawNoDepth;
  }
  // For 1000 mm this is (1 - 3.33095) / -0.0030711, about 758.99, so raw 759.
  const double raw = (1000.0 / millimetres - kOffset) / kSlope;
  return static_cast<uint16_t>(std::lround(raw));
}

}  // namespace corvessa_freenect
