// A small hand-made room for the scene-analysis tests: a floor, walls and
// ceiling, a camera with its own field of view, height and tilt, and boxes
// standing in it (people are a few boxes: legs, trunk, head). Rendered by ray
// casting into depth and per-pixel truth, with sensor faults painted on top.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/telvaro.h"

namespace dravenholt::testing {

struct RoomCamera {
  uint32_t width = 160;
  uint32_t height = 120;
  double fovDegrees = 58;  // horizontal
  double heightM = 1.2;
  double tiltDownDegrees = 10;
};

// An axis-aligned box in world metres: x right, y up from the floor, z away
// from the camera (which stands at x = 0, z = 0).
struct WorldBox {
  double x0, y0, z0, x1, y1, z1;
  uint16_t truth;  // person id, or kTruthObjectBit | n
};

class RoomFixture {
 public:
  explicit RoomFixture(const RoomCamera& camera);

  uint32_t Width() const { return camera_.width; }
  uint32_t Height() const { return camera_.height; }
  const XnDepthIntrinsics& Intrinsics() const { return intrinsics_; }
  const uint16_t* Depth() const { return depth_.data(); }
  const uint16_t* Truth() const { return truth_.data(); }

  // Renders the room with these boxes (nearest surface wins).
  void Render(const std::vector<WorldBox>& boxes);
  // Sensor faults on the last render: no depth in a pixel rectangle, or a
  // wrong depth `farther` mm behind the true one there.
  void Drop(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);
  void PushBack(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint16_t farther);
  // Dark clothes: person `id` loses its depth in blotches of blockPx x blockPx
  // pixels, two in three, in a pattern of its own for each `pattern`.
  void Darken(uint16_t id, uint32_t blockPx, uint32_t pattern);

 private:
  RoomCamera camera_;
  XnDepthIntrinsics intrinsics_{};
  double sinTilt_ = 0;
  double cosTilt_ = 0;
  std::vector<uint16_t> depth_;
  std::vector<uint16_t> truth_;
};

// The boxes of a person of `heightM` standing at floor point (x, z), arms at
// the sides; legs apart when `stride` (walking).
void AddPerson(std::vector<WorldBox>* boxes, uint16_t id, double x, double z, double heightM,
               bool stride = false);

}  // namespace dravenholt::testing
