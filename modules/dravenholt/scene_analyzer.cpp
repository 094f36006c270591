#include "modules/dravenholt/scene_analyzer.h"

namespace dravenholt {

const uint16_t* SceneAnalyzer::Analyze(uint32_t width, uint32_t height, const uint16_t* depth) {
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    background_.Reset(width * height);
    segmenter_.Reset(width, height);
    tracker_.Reset(width, height);
  }
  segmenter_.Segment(depth, background_.ForegroundLimits());
  const uint16_t* labels = tracker_.Track(depth, segmenter_);
  background_.Learn(depth, labels);
  return labels;
}

}  // namespace dravenholt
