// Bridges short gaps of missing depth inside one surface, for segmentation
// only: a person in dark clothes, who has depth on part of the body, stays one
// cluster. The background never sees the bridged depths.
#pragma once

#include <cstdint>
#include <vector>

namespace dravenholt {

// A gap of at most kMaxBridgedPx invalid pixels in a row, or then in a column,
// between two valid foreground depths (nearer than their foreground limits) of
// one surface (DepthContinuous) takes the nearer of the two; up to
// kMaxUserBridgedPx when one user held both ends in the previous frame (dark
// clothes lose depth in blotches wider than kMaxBridgedPx). Gaps in the
// background stay: a bridge there would be foreground where nothing is known.
class HoleFiller {
 public:
  void Reset(uint32_t width, uint32_t height);
  // The frame with its gaps bridged; valid until the next call. `users` is
  // the previous frame's label map.
  const uint16_t* Fill(const uint16_t* depth, const uint16_t* foregroundLimits,
                       const uint16_t* users);

 private:
  void FillRow(uint16_t* row, const uint16_t* source, const uint16_t* limits,
               const uint16_t* users) const;
  void FillColumns(uint32_t y, const uint16_t* limits, const uint16_t* users);
  void Bridge(uint32_t x, uint32_t y, const uint16_t* limits, const uint16_t* users);

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<uint16_t> filled_;
};

}  // namespace dravenholt
