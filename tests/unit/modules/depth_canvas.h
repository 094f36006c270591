// Hand-made depth frames for the scene-analysis tests: a wall with boxes of
// given depths drawn on it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "framework/telvaro.h"

namespace dravenholt::testing {

struct Box {
  uint32_t x = 0;  // left column
  uint32_t y = 0;  // top row
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t depth = 0;  // mm
};

// A centred pinhole with square pixels and this horizontal field of view.
inline XnDepthIntrinsics Intrinsics(uint32_t width, uint32_t height, double fovDegrees = 58) {
  const double focal = 0.5 * width / std::tan(fovDegrees * M_PI / 360);
  return {width, height, focal, focal, 0.5 * width, 0.5 * height};
}

class DepthCanvas {
 public:
  DepthCanvas(uint32_t width, uint32_t height, uint16_t wall)
      : width_(width), height_(height), wall_(wall), depth_(size_t{width} * height, wall) {}

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  const uint16_t* Data() const { return depth_.data(); }
  uint16_t At(uint32_t x, uint32_t y) const { return depth_[size_t{y} * width_ + x]; }

  // Clears to the wall and draws the boxes in order (later ones in front).
  DepthCanvas& Draw(std::initializer_list<Box> boxes) {
    std::fill(depth_.begin(), depth_.end(), wall_);
    for (const Box& box : boxes) Add(box);
    return *this;
  }
  // Draws one more box over what is there, cut at the border.
  DepthCanvas& Add(const Box& box) {
    for (uint32_t y = box.y; y < std::min(height_, box.y + box.height); ++y) {
      for (uint32_t x = box.x; x < std::min(width_, box.x + box.width); ++x) {
        depth_[size_t{y} * width_ + x] = box.depth;
      }
    }
    return *this;
  }

 private:
  uint32_t width_;
  uint32_t height_;
  uint16_t wall_;
  std::vector<uint16_t> depth_;
};

}  // namespace dravenholt::testing
