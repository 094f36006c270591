// A simulated person's body: measurements drawn once per person, and the shapes of the
// posed body (head, neck, shoulders, trunk, arms, legs, feet) at a moment of its walk,
// standing, seated, carrying or waving.
#pragma once

#include <array>

#include "platform/devices/synthetic_random.h"
#include "platform/devices/synthetic_shapes.h"

namespace telvaro {

struct BodyBuild {
  double height = 1.75;    // metres, 1.5 to 1.95
  double girth = 1.0;      // width and depth factor of trunk and limbs, 0.85 to 1.3
  double stride = 1.4;     // metres per gait cycle (two steps)
  double legSwing = 0.4;   // thigh amplitude when walking, radians
  double armSwing = 0.35;  // arm amplitude when walking, radians
  double swayPhase = 0.0;  // of the slight sway while standing, radians
};

// Measurements of a person who walks at cruiseSpeed (m/s).
BodyBuild RandomBuild(SplitMix64* random, double cruiseSpeed);

struct BodyPose {
  double x = 0.0;  // floor position, world metres
  double z = 0.0;
  double heading = 0.0;  // radians, as WalkState's
  double phase = 0.0;    // gait phase, radians
  double pace = 0.0;     // 0 standing to 1 walking: scales the swing of arms and legs
  double seconds = 0.0;  // scene time, for the sway while standing
  // Postures, each 0 (none) to 1 (full): seated (thighs level, shins upright), carrying (both
  // arms forward, hands at chest height) and waving (the right arm raised, the forearm
  // swinging side to side); and the trunk's lean forward about the hips, radians.
  double sit = 0.0;
  double carry = 0.0;
  double wave = 0.0;
  double lean = 0.0;
};

struct BodyShapes {
  std::array<Capsule, 12> capsules;
  std::array<Ellipsoid, 3> ellipsoids;
  Vec3 hands;  // between the two hands, where a carried object is held
};

// The body's shapes in world coordinates; the lower foot rests on the floor.
void PoseBody(const BodyBuild& build, const BodyPose& pose, BodyShapes* shapes);

}  // namespace telvaro
