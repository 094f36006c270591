// The per-pixel background depth behind the users, learnt from the frames and
// kept current wherever no user stands.
#pragma once

#include <cstdint>
#include <vector>

namespace dravenholt {

// Each pixel holds the depth of the surface behind the scene. The first valid
// depth is taken as it is; a farther depth (beyond the noise margin) replaces it
// at once, because whatever stood there has moved away; depth within the margin
// is followed slowly; a nearer object that is no user is absorbed over seconds.
// A pixel without valid depth for kOutOfRangeAfterFrames frames has no surface
// in range: every valid depth there is foreground, and the next valid depth
// that is no user becomes its background. Pixels under a user are frozen, so a
// user standing still stays a user.
class BackgroundModel {
 public:
  // Sizes the model for frames of `pixelCount` pixels and forgets everything.
  void Reset(uint32_t pixelCount);

  uint32_t PixelCount() const { return static_cast<uint32_t>(limits_.size()); }

  // Per pixel, the depth below which a valid depth is foreground: the background
  // minus ForegroundMargin of it; 0 where no background is known yet (never
  // foreground), 0xFFFF where no surface is in range.
  const uint16_t* ForegroundLimits() const { return limits_.data(); }

  // The learnt background depth of a pixel in mm; 0 while unknown or out of range.
  float BackgroundAt(uint32_t pixel) const {
    return static_cast<float>(background_[pixel]) / (1u << kFractionBits);
  }

  // Learns from one frame of PixelCount() depths (0 = invalid); pixels whose
  // label is not 0 are left as they are.
  void Learn(const uint16_t* __restrict depth, const uint16_t* __restrict labels);

 private:
  static constexpr uint32_t kFractionBits = 4;

  std::vector<uint32_t> background_;  // mm in fixed point; 0: unknown or out of range
  std::vector<uint16_t> limits_;
  std::vector<uint8_t> invalidFrames_;  // in a row, up to kOutOfRangeAfterFrames
};

}  // namespace dravenholt
