// The simulated sensor's scene: a room with people walking through it, rendered as
// 16-bit depth in millimetres, with a per-pixel ground truth of who is where.
#pragma once

#include <cstdint>

#include "platform/devices/synthetic_config.h"

namespace telvaro {

// A room with people walking through it, rendered as 16-bit depth in millimetres.
// The scene is a pure function of the config (users, size, seed) and the frame index.
class SyntheticScene {
 public:
  explicit SyntheticScene(const SyntheticConfig& config);
  uint32_t Width() const;
  uint32_t Height() const;
  // Renders frame `frame` into width*height depth values (0 = invalid) and, when `truth`
  // is not null, the ground truth: which person covers each pixel (0 = none, 1..users by
  // identity, stable over time). Deterministic; no allocation after construction; const
  // and safe to call from several threads on the same object.
  void Render(uint64_t frame, uint16_t* depth, uint16_t* truth) const;
};

}  // namespace telvaro
