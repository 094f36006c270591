#include "modules/dravenholt/hole_filler.h"

#include <algorithm>
#include <cstring>

#include "modules/dravenholt/analysis_parameters.h"

namespace dravenholt {

void HoleFiller::Reset(uint32_t width, uint32_t height) {
  width_ = width;
  height_ = height;
  filled_.assign(size_t{width} * height, 0);
  lastValidRow_.assign(width, 0);
}

const uint16_t* HoleFiller::Fill(const uint16_t* depth, const uint16_t* foregroundLimits) {
  std::memcpy(filled_.data(), depth, filled_.size() * sizeof(uint16_t));
  for (uint32_t y = 0; y < height_; ++y) {
    const size_t row = size_t{y} * width_;
    FillRow(filled_.data() + row, foregroundLimits + row);
  }
  FillColumns(foregroundLimits);
  return filled_.data();
}

void HoleFiller::FillRow(uint16_t* row, const uint16_t* limits) const {
  uint32_t x = 0;
  while (x < width_) {
    while (x < width_ && row[x] != 0) ++x;
    const uint32_t start = x;
    while (x < width_ && row[x] == 0) ++x;
    if (start == 0 || x == width_ || x - start > kMaxBridgedPx) continue;
    const uint16_t left = row[start - 1];
    const uint16_t right = row[x];
    if (left < limits[start - 1] && right < limits[x] && DepthContinuous(left, right)) {
      std::fill(row + start, row + x, std::min(left, right));
    }
  }
}

// One pass down the rows, remembering per column its last valid row.
void HoleFiller::FillColumns(const uint16_t* limits) {
  std::fill(lastValidRow_.begin(), lastValidRow_.end(), 0);
  for (uint32_t y = 0; y < height_; ++y) {
    uint16_t* row = filled_.data() + size_t{y} * width_;
    for (uint32_t x = 0; x < width_; ++x) {
      if (row[x] == 0) continue;
      const uint32_t last = lastValidRow_[x];
      lastValidRow_[x] = y + 1;
      if (last == 0 || last == y || y - last > kMaxBridgedPx) continue;
      const size_t abovePixel = size_t{last - 1} * width_ + x;
      const uint16_t above = filled_[abovePixel];
      if (above >= limits[abovePixel] || row[x] >= limits[size_t{y} * width_ + x] ||
          !DepthContinuous(above, row[x])) {
        continue;
      }
      const uint16_t bridge = std::min(above, row[x]);
      for (uint32_t gap = last; gap < y; ++gap) filled_[size_t{gap} * width_ + x] = bridge;
    }
  }
}

}  // namespace dravenholt
