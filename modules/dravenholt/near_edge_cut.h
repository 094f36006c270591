// A depth frame with the far sides of its nearer surfaces' edges cut out, so
// that a person standing a little before a wall is a component of its own.
#pragma once

#include <cstdint>
#include <vector>

namespace dravenholt {

// Sized once per frame size; no allocation afterwards.
class NearEdgeCut {
 public:
  void Reset(uint32_t width, uint32_t height);
  // `depth` with every pixel set to 0 (invalid) that lies more than its
  // foreground margin behind a valid pixel within kNearEdgeReach rows and
  // columns. One noisy wall pixel next to a person is as near as the person
  // within one step's tolerance, so the step is looked for across a few pixels.
  // Valid until the next call.
  const uint16_t* Cut(const uint16_t* depth);

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<uint16_t> rowNearest_;  // per pixel, the nearest valid depth along its row
  std::vector<uint16_t> cut_;
};

}  // namespace dravenholt
