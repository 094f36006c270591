/*
 * Blanks depth pixels that lie well behind something close to them in the image, by comparing each
 * with the smallest valid depth in a square window. Reset has to run first with the frame's size,
 * since Cut writes into the buffers it allocates and takes the row length from it.
 */
#include "modules/dravenholt/near_edge_cut.h"

#include <algorithm>

#include "modules/dravenholt/analysis_parameters.h"

namespace dravenholt {

void NearEdgeCut::Reset(uint32_t width, uint32_t height) {
  width_ = width;
  height_ = height;
  rowNearest_.assign(size_t{width} * height, 0);
  cut_.assign(size_t{width} * height, 0);
}

const uint16_t* NearEdgeCut::Cut(const uint16_t* depth) {
  // Larger than any other 16-bit depth, so it loses every minimum; it survives only where a window
  // holds no valid pixel.
  constexpr uint16_t kNone = 0xFFFF;
  // The same angle at every resolution.
  const auto reach = static_cast<int32_t>(kNearEdgeReach * std::max(1u, width_ / kNearEdgeReachWidth));
  // Signed copies let x - reach go below zero before it is clamped to the frame.
  const auto width = static_cast<int32_t>(width_);
  const auto height = static_cast<int32_t>(height_);
  // The nearest depth of a square around each pixel, as a row pass then a column pass.
  for (int32_t y = 0; y < height; ++y) {
    const uint16_t* row = depth + size_t(y) * width_;
    uint16_t* nearest = rowNearest_.data() + size_t(y) * width_;
    for (int32_t x = 0; x < width; ++x) {
      uint16_t value = kNone;
      for (int32_t i = std::max(0, x - reach); i <= std::min(width - 1, x + reach); ++i) {
        if (row[i] != 0) value = std::min(value, row[i]);
      }
      nearest[x] = value;
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t pixel = size_t(y) * width_ + size_t(x);
      uint16_t value = kNone;
      // The minimum of row minima is the minimum of the square, at the cost of two strips per
      // pixel.
      for (int32_t j = std::max(0, y - reach); j <= std::min(height - 1, y + reach); ++j) {
        value = std::min(value, rowNearest_[size_t(j) * width_ + size_t(x)]);
      }
      const uint16_t own = depth[pixel];
      // With a nearest depth of 2000 and a margin m, 2000 + m is kept and 2001 + m becomes 0. An
      // invalid pixel stays 0.
      cut_[pixel] = value != kNone && own > value + ForegroundMargin(value) ? 0 : own;
    }
  }
  return cut_.data();
}

}  // namespace dravenholt
