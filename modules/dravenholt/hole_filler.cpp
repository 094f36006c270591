#include "modules/dravenholt/hole_filler.h"

#include <algorithm>
#include <cstring>

#include "modules/dravenholt/analysis_parameters.h"
#include "modules/dravenholt/pixel_lanes.h"

namespace dravenholt {

namespace {

using pixel_lanes::Any;
using pixel_lanes::FirstLane;
using pixel_lanes::kLaneCount;
using pixel_lanes::Lanes;
using pixel_lanes::Load;

// Whether a gap of `length` pixels between pixels a and b may be bridged.
bool Bridgeable(uint32_t length, const uint16_t* users, size_t a, size_t b) {
  return length <= kMaxBridgedPx ||
         (length <= kMaxUserBridgedPx && users[a] != 0 && users[a] == users[b]);
}

}  // namespace

void HoleFiller::Reset(uint32_t width, uint32_t height) {
  width_ = width;
  height_ = height;
  filled_.assign(size_t{width} * height, 0);
}

const uint16_t* HoleFiller::Fill(const uint16_t* depth, const uint16_t* foregroundLimits,
                                 const uint16_t* users) {
  // One pass while the rows are in cache: each row's own gaps, then, a row
  // behind (reading what was just written stalls), the column gaps that end
  // in a row (they reach up only into rows done before).
  for (uint32_t y = 0; y < height_; ++y) {
    const size_t row = size_t{y} * width_;
    std::memcpy(filled_.data() + row, depth + row, width_ * sizeof(uint16_t));
    FillRow(filled_.data() + row, depth + row, foregroundLimits + row, users + row);
    if (y > 1) FillColumns(y - 1, foregroundLimits, users);
  }
  if (height_ > 1) FillColumns(height_ - 1, foregroundLimits, users);
  return filled_.data();
}

// Only a gap that starts beside a foreground depth can be bridged: eight
// pixels at a time, the next such start is looked for, told from the measured
// row (`source`), which differs from `row` only in gaps bridged left of them.
void HoleFiller::FillRow(uint16_t* row, const uint16_t* source, const uint16_t* limits,
                         const uint16_t* users) const {
  uint32_t x = 1;  // a gap from the row's start has no depth before it
  while (x < width_) {
    if (x + kLaneCount <= width_) {
      const Lanes own = Load(source + x);
      if (!Any(own == 0)) {
        x += kLaneCount;
        continue;
      }
      const Lanes before = Load(source + x - 1);
      const auto starts = (own == 0) & (before != 0) & (before < Load(limits + x - 1));
      if (!Any(starts)) {
        x += kLaneCount;
        continue;
      }
      x += FirstLane(starts);
    } else if (row[x] != 0 || row[x - 1] == 0) {
      ++x;
      continue;
    }
    const uint32_t start = x;
    while (x < width_ && row[x] == 0) ++x;
    if (x == width_ || !Bridgeable(x - start, users, start - 1, x)) continue;
    const uint16_t left = row[start - 1];
    const uint16_t right = row[x];
    if (left < limits[start - 1] && right < limits[x] && DepthContinuous(left, right)) {
      std::fill(row + start, row + x, std::min(left, right));
    }
  }
}

// A gap in a column ends in row y where a valid pixel has an invalid one
// above it, and can be bridged only when that pixel is foreground: eight
// pixels at a time, the next such pixel is looked for.
void HoleFiller::FillColumns(uint32_t y, const uint16_t* limits, const uint16_t* users) {
  const uint16_t* row = filled_.data() + size_t{y} * width_;
  const uint16_t* above = row - width_;
  const uint16_t* rowLimits = limits + size_t{y} * width_;
  uint32_t x = 0;
  while (x < width_) {
    if (x + kLaneCount <= width_) {
      const Lanes own = Load(row + x);
      const auto ends = (Load(above + x) == 0) & (own != 0) & (own < Load(rowLimits + x));
      if (!Any(ends)) {
        x += kLaneCount;
        continue;
      }
      x += FirstLane(ends);
      Bridge(x, y, limits, users);
    } else if (above[x] == 0 && row[x] != 0) {
      Bridge(x, y, limits, users);
    }
    ++x;
  }
}

// Bridges the gap that ends above pixel (x, y), if it is short and between two
// foreground depths of one surface.
void HoleFiller::Bridge(uint32_t x, uint32_t y, const uint16_t* limits, const uint16_t* users) {
  const size_t pixel = size_t{y} * width_ + x;
  // Only a user's pixel may end a wider gap: others need not look further.
  const uint32_t longest = users[pixel] != 0 ? kMaxUserBridgedPx : kMaxBridgedPx;
  uint32_t top = y - 1;  // the gap's first row once the loop ends
  while (top > 0 && y - top <= longest && filled_[size_t{top - 1} * width_ + x] == 0) --top;
  if (top == 0) return;
  const size_t abovePixel = size_t{top - 1} * width_ + x;
  if (!Bridgeable(y - top, users, abovePixel, pixel)) return;
  const uint16_t above = filled_[abovePixel];
  const uint16_t below = filled_[pixel];
  if (above >= limits[abovePixel] || below >= limits[pixel] || !DepthContinuous(above, below)) {
    return;
  }
  const uint16_t bridge = std::min(above, below);
  for (uint32_t gap = top; gap < y; ++gap) filled_[size_t{gap} * width_ + x] = bridge;
}

}  // namespace dravenholt
