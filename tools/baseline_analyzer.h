// The trivial baseline scene analyzer that `corvessa evaluate --baseline`
// scores beside a module: background = per-pixel median of the first 30
// frames' depth, foreground where the depth is nearer than the background by
// a margin that grows with the distance, connected components of the
// foreground, and greedy overlap tracking of the components into labels 1..9.
#pragma once

#include <cstdint>
#include <vector>

namespace corvessa::tools {

class BaselineAnalyzer {
 public:
  static constexpr uint32_t kBackgroundFrames = 30;

  // Takes the next depth frame (millimetres, 0 = no depth; every frame of
  // the same size) and returns its label map, width * height labels, valid
  // until the next call. All zero while the background is being learned.
  const std::vector<uint16_t>& Update(uint32_t width, uint32_t height, const uint16_t* depth);

 private:
  void LearnBackground(const uint16_t* depth);
  void FindComponents(const uint16_t* depth);
  void TrackComponents();

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t framesSeen_ = 0;
  std::vector<uint16_t> samples_;     // kBackgroundFrames depths per pixel while learning
  std::vector<uint16_t> background_;  // 0 = never had depth
  std::vector<int32_t> component_;    // per pixel: component index, -1 background
  std::vector<uint32_t> componentSize_;
  std::vector<uint16_t> labels_;
  std::vector<uint16_t> previousLabels_;
};

}  // namespace corvessa::tools
