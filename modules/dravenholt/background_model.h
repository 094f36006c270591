// The per-pixel background depth behind the users, learnt from the frames and
// kept current wherever no user stands.
#pragma once

#include <cstdint>
#include <vector>

namespace dravenholt {

// Each pixel holds the depth of the surface behind the scene (0 while unknown)
// and a candidate surface with the number of frames it has held. The first
// frame's valid depths are taken as they are. After that:
// - depth within the noise margin of the background is followed slowly;
// - any other depth is a candidate; it becomes the background once it has held
//   for kRevealFrames frames when it is farther (what stood there has gone: a
//   single wrong far depth on a shiny surface is not enough) or where nothing is
//   known yet, and for kAbsorbFrames when it is nearer (an object that is no
//   user has stopped there), for kRevealFrames again where the background was
//   seen for fewer than kSettledFrames frames since it was taken (a wrong far
//   depth of a shiny surface, in the first frame or one that happened to hold,
//   gives way to the true surface before that is anyone);
// - missing depth is unknown and changes nothing: depth coming back after a gap
//   (a projector shadow, say) is compared with the surface seen before it,
//   unless it comes back farther after kGoneFrames frames without depth, where
//   the surface had been seen for kGoneSeenFrames (it has gone, a door opened
//   onto what lies beyond the sensor's range): then nothing is known there;
// - pixels under a user are frozen, so a user standing still stays a user.
// Where the background is unknown every depth clear of the floor is foreground
// (none while no floor is known);
// elsewhere the floor is background like any other surface (feet on it stay
// foreground).
// Depths beyond kMaxBackgroundMm count as that far.
class BackgroundModel {
 public:
  // Sizes the model for frames of `pixelCount` pixels and forgets everything.
  void Reset(uint32_t pixelCount);

  uint32_t PixelCount() const { return pixelCount_; }

  // Per pixel, the depth below which a valid depth is foreground: the
  // background minus ForegroundMargin of it, or where the background is
  // unknown the floor's clear limit; 0 everywhere before the first frame.
  const uint16_t* ForegroundLimits() const { return limits_.data(); }

  // The learnt background depth of a pixel in mm; 0 while unknown.
  uint16_t BackgroundAt(uint32_t pixel) const { return background_[pixel]; }

  // Learns from one frame of PixelCount() depths (0 = invalid); pixels whose
  // label is not 0 are left as they are. `clearLimits` per pixel: depths below
  // it are clear of the floor (FloorModel::ClearLimits).
  void Learn(const uint16_t* depth, const uint16_t* labels, const uint16_t* clearLimits);

  // Takes the valid depths of the pixels labelled with a label of `labelBits`
  // (bit per label) as background at once: what they showed is no user.
  void Absorb(const uint16_t* depth, const uint16_t* labels, uint16_t labelBits);

  // Forgets what was learnt behind pixels [from, to) of one row and takes
  // `depth` there instead (0: unknown), for a still user found in the
  // background: what stands behind them is guessed from beside them. Until
  // the pixel shows a surface that holds, a nearer one too is taken after
  // kRevealFrames. `seen` holds the depths of those pixels (the user's).
  void Reopen(uint32_t from, uint32_t to, uint16_t depth, const uint16_t* seen);
  // Whether a pixel's background is such a guess and `depth` is no longer
  // what the user showed there: a surface the user revealed.
  bool Revealed(uint32_t pixel, uint16_t depth) const;

 private:
  uint32_t pixelCount_ = 0;
  bool seen_ = false;
  // Each padded to whole groups of pixels that are learnt together.
  std::vector<uint16_t> background_;  // mm; 0: unknown
  std::vector<uint16_t> candidate_;   // mm; 0: none
  std::vector<uint16_t> held_;        // frames the candidate has held
  std::vector<uint16_t> guessed_;     // where the background is a guess: the depth seen, else 0
  // Frames the background was seen since it was taken, and frames in a row
  // without depth since, where no user is (see LearnLanes).
  std::vector<uint16_t> presence_;
  std::vector<uint16_t> limits_;
};

}  // namespace dravenholt
