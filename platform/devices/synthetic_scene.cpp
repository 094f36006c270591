// The simulated scene: the empty room is cast once; each frame copies it, draws the people
// posed for the frame's moment over it with a depth test, and adds the sensor's effects.
#include "platform/devices/synthetic_scene.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "platform/devices/synthetic_noise.h"
#include "platform/devices/synthetic_random.h"
#include "platform/devices/synthetic_room.h"
#include "platform/devices/synthetic_shapes.h"

namespace telvaro {
namespace {

constexpr double kPersonalSpaceM = 0.7;  // centres closer than this are pushed apart
constexpr double kWallClearanceM = 0.3;

// Pushes each pair of people closer than kPersonalSpaceM apart, half each, then keeps them
// inside the room.
void KeepApart(WalkState* states, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t j = i + 1; j < count; ++j) {
      const double dx = states[j].x - states[i].x;
      const double dz = states[j].z - states[i].z;
      const double distance = std::hypot(dx, dz);
      if (distance >= kPersonalSpaceM) continue;
      const double push = 0.5 * (kPersonalSpaceM - distance);
      const double ux = distance > 1e-9 ? dx / distance : 1.0;
      const double uz = distance > 1e-9 ? dz / distance : 0.0;
      states[i].x -= push * ux;
      states[i].z -= push * uz;
      states[j].x += push * ux;
      states[j].z += push * uz;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const double limit = kRoomHalfWidthM - kWallClearanceM;
    states[i].x = std::clamp(states[i].x, -limit, limit);
    states[i].z = std::clamp(states[i].z, 0.8, kRoomBackWallM - kWallClearanceM);
  }
}

}  // namespace

SyntheticScene::SyntheticScene(const SyntheticConfig& config)
    : camera_(config.width, config.height),
      users_(std::min(config.users, kMaxUsers)),
      fps_(std::max<uint32_t>(config.fps, 1)),
      room_(static_cast<size_t>(config.width) * config.height),
      effects_(config.width, config.height, config.seed) {
  RenderRoom(camera_, room_.data());
  for (uint32_t i = 0; i < kMaxUsers; ++i) {
    // Each person from its own sequence, so that person i is the same for any users count.
    SplitMix64 random(Mix64(config.seed) ^ Mix64(0x5E7A11ULL + i));
    const double speed = random.Uniform(0.95, 1.45);
    Person& person = people_[i];
    person.build = RandomBuild(&random, speed);
    person.walk = SyntheticWalk(&random, speed);
    // A whole number of strides per loop keeps the gait continuous where the loop repeats.
    const double loop = person.walk.LoopDistance();
    person.build.stride = loop / std::max(1.0, std::round(loop / person.build.stride));
  }
}

uint32_t SyntheticScene::Width() const { return camera_.Width(); }
uint32_t SyntheticScene::Height() const { return camera_.Height(); }

void SyntheticScene::Render(uint64_t frame, uint16_t* depth, uint16_t* truth) const {
  const size_t pixels = room_.size();
  std::memcpy(depth, room_.data(), pixels * sizeof(uint16_t));
  if (truth != nullptr) std::memset(truth, 0, pixels * sizeof(uint16_t));

  const double seconds = static_cast<double>(frame) / fps_;
  WalkState states[kMaxUsers];
  for (uint32_t i = 0; i < users_; ++i) states[i] = people_[i].walk.At(seconds);
  KeepApart(states, users_);

  // Nearer people first, and each one's trunk and head before the limbs: what is drawn later
  // is mostly hidden and skipped cheaply. The depth test makes the order invisible.
  // (An insertion sort: std::sort on nine elements trips GCC 12's -Warray-bounds.)
  uint32_t order[kMaxUsers];
  for (uint32_t k = 0; k < users_; ++k) {
    uint32_t at = k;
    for (; at > 0 && states[order[at - 1]].z > states[k].z; --at) order[at] = order[at - 1];
    order[at] = k;
  }
  BodyShapes shapes;
  for (uint32_t k = 0; k < users_; ++k) {
    const uint32_t i = order[k];
    const BodyBuild& build = people_[i].build;
    const WalkState& state = states[i];
    const BodyPose pose{state.x,       state.z,
                        state.heading, 2.0 * std::numbers::pi * state.distance / build.stride,
                        state.pace,    seconds};
    PoseBody(build, pose, &shapes);
    const auto label = static_cast<uint16_t>(i + 1);
    for (const Ellipsoid& ellipsoid : shapes.ellipsoids) {
      DrawEllipsoid(camera_, ellipsoid, label, depth, truth);
    }
    for (const Capsule& capsule : shapes.capsules)
      DrawCapsule(camera_, capsule, label, depth, truth);
  }
  effects_.Apply(frame, depth);
}

}  // namespace telvaro
