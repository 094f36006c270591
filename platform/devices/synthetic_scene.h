// The simulated sensor's scene: a room with people walking through it, rendered as
// 16-bit depth in millimetres, with a per-pixel ground truth of who is where.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/devices/synthetic_body.h"
#include "platform/devices/synthetic_camera.h"
#include "platform/devices/synthetic_config.h"
#include "platform/devices/synthetic_noise.h"
#include "platform/devices/synthetic_walk.h"

namespace telvaro {

// A room with people walking through it, rendered as 16-bit depth in millimetres.
// The scene is a pure function of the config (users, size, seed) and the frame index;
// frame k shows the moment k / fps seconds. Person i (label i + 1) walks the same way for
// every value of users: the others only nudge it while closer than 0.7 m.
// Camera, room and sensor model: synthetic_camera.h, synthetic_room.h, synthetic_noise.h.
class SyntheticScene {
 public:
  static constexpr uint32_t kMaxUsers = 9;

  // users above kMaxUsers count as kMaxUsers; width and height at most kMaxSensorSide.
  explicit SyntheticScene(const SyntheticConfig& config);
  uint32_t Width() const;
  uint32_t Height() const;
  const SyntheticCamera& Camera() const { return camera_; }
  // Frames of a finite script at the config's fps; 0 for a scene without end.
  uint64_t FrameCount() const { return 0; }
  // Renders frame `frame` into width*height depth values (0 = invalid) and, when `truth`
  // is not null, the ground truth: which person covers each pixel (0 = none, 1..users by
  // identity, stable over time). Deterministic; no allocation after construction; const
  // and safe to call from several threads on the same object.
  void Render(uint64_t frame, uint16_t* depth, uint16_t* truth) const;

 private:
  struct Person {
    BodyBuild build;
    SyntheticWalk walk;
  };

  SyntheticCamera camera_;
  uint32_t users_;
  uint32_t fps_;
  std::vector<uint16_t> room_;  // the clean depth of the empty room
  std::array<Person, kMaxUsers> people_;
  SensorEffects effects_;
};

}  // namespace telvaro
