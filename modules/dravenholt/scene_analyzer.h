// The scene analysis of one depth sensor: depth frames in, user-label maps
// out (0 no user, 1..kMaxUsers users), with labels kept from frame to frame.
#pragma once

#include <cstdint>
#include <span>

#include "modules/dravenholt/background_model.h"
#include "modules/dravenholt/label_tracker.h"
#include "modules/dravenholt/segmenter.h"

namespace dravenholt {

// Runs background model, segmenter and tracker on each frame; the background
// learns from the frame after it has been labelled. Allocates on the first
// frame and whenever the frame size changes (which restarts the model), and
// never otherwise.
class SceneAnalyzer {
 public:
  // Labels one frame of width * height depths in mm (0 = invalid). The map
  // returned has the frame's size and stays valid until the call after next.
  const uint16_t* Analyze(uint32_t width, uint32_t height, const uint16_t* depth);

  // Seeds the labels of the next analysed frame (LabelTracker::Seed).
  void Seed(std::span<const SeedPoint> points) { tracker_.Seed(points); }
  void CancelSeed() { tracker_.CancelSeed(); }
  bool SeedPending() const { return tracker_.SeedPending(); }

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  BackgroundModel background_;
  Segmenter segmenter_;
  LabelTracker tracker_;
};

}  // namespace dravenholt
