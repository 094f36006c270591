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
// user standing still stays a user. Depths beyond kMaxBackgroundMm count as
// that far.
class BackgroundModel {
 public:
  // Sizes the model for frames of `pixelCount` pixels and forgets everything.
  void Reset(uint32_t pixelCount);

  uint32_t PixelCount() const { return pixelCount_; }

  // Per pixel, the depth below which a valid depth is foreground: the background
  // minus ForegroundMargin of it; 0 where no background is known yet (never
  // foreground), kOutOfRangeLimit where no surface is in range.
  const uint16_t* ForegroundLimits() const { return limits_.data(); }
  static constexpr uint16_t kOutOfRangeLimit = 0x7FFF;

  // The learnt background depth of a pixel in mm; 0 while unknown or out of range.
  uint16_t BackgroundAt(uint32_t pixel) const { return background_[pixel]; }

  // Learns from one frame of PixelCount() depths (0 = invalid); pixels whose
  // label is not 0 are left as they are.
  void Learn(const uint16_t* depth, const uint16_t* labels);

 private:
  uint32_t pixelCount_ = 0;
  // Each padded to whole groups of pixels that are learnt together.
  std::vector<uint16_t> background_;  // mm; 0: unknown or out of range
  std::vector<uint16_t> limits_;
  std::vector<uint16_t> invalidFrames_;  // in a row, up to kOutOfRangeAfterFrames
};

}  // namespace dravenholt
