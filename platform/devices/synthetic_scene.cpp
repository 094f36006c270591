// The simulated scene: the empty room is cast once; each frame copies it, draws the objects
// and people posed for the frame's moment over it with a depth test, and adds the sensor's
// effects.
#include "platform/devices/synthetic_scene.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "framework/telvaro.h"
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

// Nearer people first, and each one's trunk and head before the limbs: what is drawn later
// is mostly hidden and skipped cheaply. The depth test makes the order invisible.
// (An insertion sort: std::sort on nine elements trips GCC 12's -Warray-bounds.)
template <size_t N>
void NearestFirst(const std::array<BodyPose, N>& poses, uint32_t count, uint32_t* order) {
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t at = k;
    for (; at > 0 && poses[order[at - 1]].z > poses[k].z; --at) order[at] = order[at - 1];
    order[at] = k;
  }
}

void DrawBody(const SyntheticCamera& camera, const BodyBuild& build, const BodyPose& pose,
              uint16_t label, uint16_t* depth, uint16_t* truth) {
  BodyShapes shapes;
  PoseBody(build, pose, &shapes);
  for (const Ellipsoid& ellipsoid : shapes.ellipsoids) {
    DrawEllipsoid(camera, ellipsoid, label, depth, truth);
  }
  for (const Capsule& capsule : shapes.capsules) DrawCapsule(camera, capsule, label, depth, truth);
}

const ScriptDefinition* ScriptFor(const SyntheticConfig& config) {
  return config.scene == SceneScript::Walk ? nullptr : &ScriptOf(config.scene);
}

CameraPose PoseFor(const SyntheticConfig& config, const ScriptDefinition* script) {
  CameraPose pose = script != nullptr ? script->camera : CameraPose{};
  pose.fovDegrees = config.fovDegrees.value_or(pose.fovDegrees);
  pose.heightM = config.cameraHeightM.value_or(pose.heightM);
  pose.tiltDegrees = config.tiltDegrees.value_or(pose.tiltDegrees);
  pose.rollDegrees = config.rollDegrees.value_or(pose.rollDegrees);
  return pose;
}

}  // namespace

SyntheticScene::SyntheticScene(const SyntheticConfig& config)
    : script_(ScriptFor(config)),
      camera_(config.width, config.height, PoseFor(config, script_)),
      model_(
          config.model.value_or(script_ != nullptr ? script_->model : SensorModel::TimeOfFlight)),
      users_(std::min(config.users, kMaxUsers)),
      fps_(std::max<uint32_t>(config.fps, 1)),
      frameCount_(script_ != nullptr ? static_cast<uint64_t>(std::llround(script_->seconds * fps_))
                                     : 0),
      room_(static_cast<size_t>(config.width) * config.height),
      roomSurface_(room_.size()),
      effects_(config.width, config.height, config.seed),
      structured_(camera_, config.seed) {
  RenderRoom(camera_, script_ != nullptr ? script_->room() : LivingRoom(), room_.data(),
             roomSurface_.data());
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
  if (script_ == nullptr) return;
  for (size_t i = 0; i < script_->people.size() && i < kMaxScriptPeople; ++i) {
    const ScriptPerson& scripted = script_->people[i];
    BodyBuild& build = people_[i].build;
    if (scripted.height > 0.0) {
      // Stride in proportion to stature keeps the legs' swing.
      build.stride *= scripted.height / build.height;
      build.height = scripted.height;
    }
    if (scripted.girth > 0.0) build.girth = scripted.girth;
    surfaces_.people[i + 1] = scripted.clothes;
  }
  for (size_t i = 0; i < script_->objects.size() && i + 1 < SurfaceLookup::kLabels; ++i) {
    surfaces_.objects[i + 1] = script_->objects[i].surface;
  }
}

uint32_t SyntheticScene::Width() const { return camera_.Width(); }
uint32_t SyntheticScene::Height() const { return camera_.Height(); }

uint32_t SyntheticScene::PeopleCount() const {
  if (script_ == nullptr) return users_;
  return static_cast<uint32_t>(std::min<size_t>(script_->people.size(), kMaxScriptPeople));
}

uint32_t SyntheticScene::ObjectCount() const {
  return script_ != nullptr ? static_cast<uint32_t>(script_->objects.size()) : 0;
}

void SyntheticScene::DrawWalk(double seconds, uint16_t* depth, uint16_t* truth) const {
  WalkState states[kMaxUsers];
  for (uint32_t i = 0; i < users_; ++i) states[i] = people_[i].walk.At(seconds);
  KeepApart(states, users_);
  std::array<BodyPose, kMaxUsers> poses;
  for (uint32_t i = 0; i < users_; ++i) {
    const WalkState& state = states[i];
    poses[i] = {state.x,       state.z,
                state.heading, 2.0 * std::numbers::pi * state.distance / people_[i].build.stride,
                state.pace,    seconds};
  }
  uint32_t order[kMaxUsers];
  NearestFirst(poses, users_, order);
  for (uint32_t k = 0; k < users_; ++k) {
    const uint32_t i = order[k];
    DrawBody(camera_, people_[i].build, poses[i], static_cast<uint16_t>(i + 1), depth, truth);
  }
}

void SyntheticScene::DrawScript(double seconds, uint16_t* depth, uint16_t* truth) const {
  for (size_t i = 0; i < script_->objects.size(); ++i) {
    const ScriptObject& object = script_->objects[i];
    DrawObject(camera_, object.kind, PlaceAt(object, seconds),
               static_cast<uint16_t>(kTruthObjectBit | (i + 1)), depth, truth);
  }
  const uint32_t count = PeopleCount();
  std::array<BodyPose, kMaxScriptPeople> poses;
  for (uint32_t i = 0; i < count; ++i) {
    poses[i] = PoseAt(script_->people[i], people_[i].build, seconds);
  }
  uint32_t order[kMaxScriptPeople];
  NearestFirst(poses, count, order);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t i = order[k];
    DrawBody(camera_, people_[i].build, poses[i], static_cast<uint16_t>(i + 1), depth, truth);
  }
}

void SyntheticScene::Render(uint64_t frame, uint16_t* depth, uint16_t* truth) const {
  const size_t pixels = room_.size();
  std::memcpy(depth, room_.data(), pixels * sizeof(uint16_t));
  if (model_ == SensorModel::StructuredLight && truth == nullptr) {
    // The model needs to know what each pixel sees.
    thread_local std::vector<uint16_t> scratch;
    scratch.resize(pixels);
    truth = scratch.data();
  }
  if (truth != nullptr) std::memset(truth, 0, pixels * sizeof(uint16_t));

  const double seconds = static_cast<double>(frame) / fps_;
  if (script_ == nullptr) {
    DrawWalk(seconds, depth, truth);
  } else {
    DrawScript(std::min(seconds, script_->seconds), depth, truth);
  }
  if (model_ == SensorModel::StructuredLight) {
    // The room's map is this scene's own, also in a copy of the scene.
    SurfaceLookup surfaces = surfaces_;
    surfaces.room = roomSurface_.data();
    structured_.Apply(frame, surfaces, truth, depth);
  } else {
    effects_.Apply(frame, depth);
  }
}

}  // namespace telvaro
