#include "modules/dravenholt/hole_filler.h"

#include <algorithm>
#include <cstring>

#include "modules/dravenholt/analysis_parameters.h"

namespace dravenholt {

namespace {

// Whether none of the four 16-bit lanes of `word` is zero.
bool NoZeroLane(uint64_t word) {
  constexpr uint64_t kLow = 0x0001000100010001ULL;
  constexpr uint64_t kHigh = 0x8000800080008000ULL;
  return ((word - kLow) & ~word & kHigh) == 0;
}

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
  std::memcpy(filled_.data(), depth, filled_.size() * sizeof(uint16_t));
  for (uint32_t y = 0; y < height_; ++y) {
    const size_t row = size_t{y} * width_;
    FillRow(filled_.data() + row, foregroundLimits + row, users + row);
  }
  FillColumns(foregroundLimits, users);
  return filled_.data();
}

void HoleFiller::FillRow(uint16_t* row, const uint16_t* limits, const uint16_t* users) const {
  uint32_t x = 0;
  while (x < width_) {
    // Valid depth is skipped four pixels at a time.
    uint64_t word = 0;
    while (x + 4 <= width_ && (std::memcpy(&word, row + x, sizeof(word)), NoZeroLane(word))) x += 4;
    while (x < width_ && row[x] != 0) ++x;
    const uint32_t start = x;
    while (x < width_ && row[x] == 0) ++x;
    if (start == 0 || x == width_ || !Bridgeable(x - start, users, start - 1, x)) continue;
    const uint16_t left = row[start - 1];
    const uint16_t right = row[x];
    if (left < limits[start - 1] && right < limits[x] && DepthContinuous(left, right)) {
      std::fill(row + start, row + x, std::min(left, right));
    }
  }
}

// A gap in a column ends where a valid pixel has an invalid one above it;
// rows whose pixels above are all valid are skipped four pixels at a time.
void HoleFiller::FillColumns(const uint16_t* limits, const uint16_t* users) {
  for (uint32_t y = 1; y < height_; ++y) {
    const uint16_t* row = filled_.data() + size_t{y} * width_;
    const uint16_t* above = row - width_;
    uint32_t x = 0;
    while (x < width_) {
      uint64_t word = 0;
      if (x + 4 <= width_ && (std::memcpy(&word, above + x, sizeof(word)), NoZeroLane(word))) {
        x += 4;
        continue;
      }
      if (above[x] == 0 && row[x] != 0) Bridge(x, y, limits, users);
      ++x;
    }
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
