// The simulated sensor's scene: a room with people walking through it, or one of the
// finite scripts, rendered as 16-bit depth in millimetres with a per-pixel ground truth of
// who and what is where.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/devices/synthetic_body.h"
#include "platform/devices/synthetic_camera.h"
#include "platform/devices/synthetic_config.h"
#include "platform/devices/synthetic_noise.h"
#include "platform/devices/synthetic_script.h"
#include "platform/devices/synthetic_structured_light.h"
#include "platform/devices/synthetic_surface.h"
#include "platform/devices/synthetic_walk.h"

namespace telvaro {

// The scene is a pure function of the config and the frame index; frame k shows the moment
// k / fps seconds. The endless walk (scene=walk): person i (label i + 1) walks the same way
// for every value of users; the others only nudge it while closer than 0.7 m. A script has
// its own people, objects, room, camera and sensor model (synthetic_script_library.cpp); the
// config's camera and model keys override its own. Frames past a script's end show its last
// moment. Camera, rooms and sensor models: synthetic_camera.h, synthetic_room.h,
// synthetic_noise.h (time of flight), synthetic_structured_light.h.
class SyntheticScene {
 public:
  static constexpr uint32_t kMaxUsers = 9;
  static constexpr uint32_t kMaxScriptPeople = 6;

  // users above kMaxUsers count as kMaxUsers; width and height at most kMaxSensorSide.
  explicit SyntheticScene(const SyntheticConfig& config);
  uint32_t Width() const;
  uint32_t Height() const;
  const SyntheticCamera& Camera() const { return camera_; }
  SensorModel Model() const { return model_; }
  // Frames of a finite script at the config's fps; 0 for the endless walk.
  uint64_t FrameCount() const { return frameCount_; }
  // People the scene has (labels 1..PeopleCount()) and movable objects (kTruthObjectBit |
  // 1..ObjectCount()).
  uint32_t PeopleCount() const;
  uint32_t ObjectCount() const;

  // Renders frame `frame` into width*height depth values (0 = invalid) and, when `truth`
  // is not null, the ground truth of what each pixel sees, also where the depth is invalid:
  // 0 the room, 1..PeopleCount() a person (stable over time), kTruthObjectBit | n object n.
  // Deterministic; no allocation after construction (the structured light model without
  // `truth` keeps one buffer per thread); const and safe to call from several threads on the
  // same object.
  void Render(uint64_t frame, uint16_t* depth, uint16_t* truth) const;

 private:
  struct Person {
    BodyBuild build;
    SyntheticWalk walk;
  };

  void DrawWalk(double seconds, uint16_t* depth, uint16_t* truth) const;
  void DrawScript(double seconds, uint16_t* depth, uint16_t* truth) const;

  const ScriptDefinition* script_;  // null for the walk
  SyntheticCamera camera_;
  SensorModel model_;
  uint32_t users_;
  uint32_t fps_;
  uint64_t frameCount_;
  std::vector<uint16_t> room_;  // the clean depth of the empty room
  std::vector<Surface> roomSurface_;
  SurfaceLookup surfaces_;                // people's and objects'; the room's map is set per frame
  std::array<Person, kMaxUsers> people_;  // the walk's; a script's builds in the first ones
  SensorEffects effects_;
  StructuredLight structured_;
};

}  // namespace telvaro
