// The finite scripts of the simulated scene: who walks where and when, what they do on the
// way (sit, carry, wave), which objects move, in which room and seen by which camera.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

#include "platform/devices/synthetic_body.h"
#include "platform/devices/synthetic_camera.h"
#include "platform/devices/synthetic_config.h"
#include "platform/devices/synthetic_objects.h"
#include "platform/devices/synthetic_room.h"
#include "platform/devices/synthetic_surface.h"

namespace telvaro {

constexpr double kAlongPath = std::numeric_limits<double>::quiet_NaN();

// A person is at (x, z) at time t (seconds) and moves in a straight line to the next point.
// Until a point with a `face` (a heading as WalkState's) they stand facing it, when the point
// before is at the same place or less than half a metre away (shuffling, as onto a seat);
// otherwise they keep the heading they had, where kAlongPath. A single point: standing there.
struct PathPoint {
  double t;
  double x;
  double z;
  double face = kAlongPath;
};

// A posture held from `from` to `to` at `level` (0 to 1), eased in and out over `ease`
// seconds inside the span.
struct PostureSpan {
  double from = 0.0;
  double to = 0.0;
  double ease = 0.6;
  double level = 1.0;
};

// How much of a posture a person takes at a moment (0 to 1): the most of its spans.
double PostureAt(std::span<const PostureSpan> spans, double seconds);

struct ScriptPerson {
  double height = 0.0;  // metres; 0 draws the build from the seed
  double girth = 0.0;   // 0 draws it from the seed
  Surface clothes = Surface::Matte;
  std::span<const PathPoint> path = {};  // by time; before the first and after the last, still
  std::span<const PostureSpan> sit = {};
  std::span<const PostureSpan> carry = {};
  std::span<const PostureSpan> bend = {};  // leaning forward over the hips, to set something down
  std::span<const PostureSpan> wave = {};
};

// An object is at `at` at time t and moves smoothly (eased) to the next key.
struct ObjectKey {
  double t;
  ObjectPlacement at;
};

struct ScriptObject {
  ObjectKind kind;
  Surface surface;
  std::span<const ObjectKey> keys;
};

struct ScriptDefinition {
  double seconds;
  const RoomLayout& (*room)();
  CameraPose camera;
  SensorModel model;
  std::span<const ScriptPerson> people;   // label i + 1
  std::span<const ScriptObject> objects;  // label kTruthObjectBit | (i + 1)
};

// The script of a scene other than the endless walk.
const ScriptDefinition& ScriptOf(SceneScript scene);

// Person `person` at `seconds` with the given build: floor position, heading, gait and
// postures.
BodyPose PoseAt(const ScriptPerson& person, const BodyBuild& build, double seconds);

ObjectPlacement PlaceAt(const ScriptObject& object, double seconds);

}  // namespace telvaro
