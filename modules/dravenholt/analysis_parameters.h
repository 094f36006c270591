// The numbers that tune the scene analysis: depth margins that grow with the
// sensor's noise, the smallest person, and how long labels are kept.
#pragma once

#include <array>
#include <cstdint>

namespace dravenholt {

// Labels 1..kMaxUsers mark users; 0 marks no user.
constexpr uint16_t kMaxUsers = 9;

// Depth noise of a triangulating sensor grows with the square of the distance
// (sigma about 1.5 mm at 1 m), so depth comparisons allow max(floor, z^2 / 2^n),
// z in mm, computed in 16-bit steps for the per-pixel loops:
// - foreground margin: z^2 / 2^17 (122 mm at 4 m, 275 mm at 6 m), at least 60 mm;
// - depth step within one surface: z^2 / 2^16 (244 mm at 4 m, 549 mm at 6 m),
//   at least 200 mm.
constexpr int16_t kMinForegroundMarginMm = 60;
constexpr uint16_t kMinDepthJumpMm = 200;

// How much nearer than the background a valid depth must be to be foreground:
// z^2 >> 17 computed as (z >> 7)^2 >> 3, which fits 16-bit arithmetic.
constexpr uint32_t ForegroundMargin(uint32_t depthMm) {
  const uint32_t steps = depthMm >> 7;
  const uint32_t scaled = (steps * steps) >> 3;
  return scaled > kMinForegroundMarginMm ? scaled : kMinForegroundMarginMm;
}

// The largest depth step between neighbouring pixels of one surface:
// z^2 >> 16 computed as (z >> 8)^2, which fits 16-bit arithmetic.
constexpr uint32_t kDepthJumpStepBits = 8;
constexpr uint32_t DepthJumpLimit(uint32_t depthMm) {
  const uint32_t steps = depthMm >> kDepthJumpStepBits;
  return steps * steps > kMinDepthJumpMm ? steps * steps : kMinDepthJumpMm;
}

// A tolerance looked up by depth in 16 mm steps (rounded down), for the
// per-pixel loops; values above 65535 are cut to it.
class ToleranceTable {
 public:
  explicit constexpr ToleranceTable(uint32_t (*tolerance)(uint32_t)) {
    for (uint32_t step = 0; step < values_.size(); ++step) {
      const uint32_t value = tolerance(step << kStepBits);
      values_[step] = static_cast<uint16_t>(value < 0xFFFF ? value : 0xFFFF);
    }
  }
  constexpr uint32_t operator()(uint16_t depthMm) const { return values_[depthMm >> kStepBits]; }

 private:
  static constexpr uint32_t kStepBits = 4;
  std::array<uint16_t, ((1u << 16) >> kStepBits)> values_{};
};

inline constexpr ToleranceTable kDepthJumpTable{DepthJumpLimit};

// Whether two valid neighbouring depths belong to one surface (symmetric).
constexpr bool DepthContinuous(uint16_t a, uint16_t b) {
  return a < b ? uint32_t{b} - a <= kDepthJumpTable(a) : uint32_t{a} - b <= kDepthJumpTable(b);
}

// A component is a person only when its real area is large enough. Its pixel
// area shrinks with 1/z^2 and grows with the square of the focal length, which
// scales with the image width: area * z^2 >= kMinPersonAreaMm2 * f^2. Smaller
// components down to kMinPieceAreaMm2 can only be pieces of users already seen.
constexpr double kMinPersonAreaMm2 = 0.05e6;    // 0.05 m^2, about a head and shoulders
constexpr double kMinPieceAreaMm2 = 0.01e6;     // a hand
constexpr double kFocalLengthPerWidthPx = 0.9;  // f = 0.9 * width, a 58 degree field of view

// Background learning per frame where no user stands: revealed depth is taken at
// once, noise is followed at 1/2^kBackgroundFollowShift of the difference per
// frame, and a nearer object that is no user is absorbed at
// 1/2^kBackgroundAbsorbShift (a few seconds at 30 fps).
constexpr uint32_t kBackgroundFollowShift = 4;
constexpr uint32_t kBackgroundAbsorbShift = 7;
// Depths beyond this are taken as this far by the background.
constexpr int16_t kMaxBackgroundMm = 24000;
// A pixel without valid depth for this many frames in a row sees no surface in
// range (a window, say): any valid depth there is foreground.
constexpr int16_t kOutOfRangeAfterFrames = 15;

// A user unseen for this many frames in a row gives its label back.
constexpr uint32_t kLostFrames = 5;
// At most this many components are considered per frame, largest first.
constexpr uint32_t kMaxCandidates = 32;
// Invalid runs of at most this many pixels inside one user's row join it.
constexpr uint32_t kMaxHoleRunPx = 6;

}  // namespace dravenholt
