// Body proportions follow common anthropometric ratios of stature; the gait is a sinusoidal
// swing of thighs and arms with the knee bent in the swing phase, and the pelvis sits so that
// the lower foot rests on the floor (seated too: level thighs over upright shins put the hips
// at seat height).
#include "platform/devices/synthetic_body.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace telvaro {
namespace {

// Lengths as fractions of stature.
constexpr double kThigh = 0.245;
constexpr double kShin = 0.246;
constexpr double kAnkle = 0.039;  // ankle joint above the sole
constexpr double kFoot = 0.15;
constexpr double kUpperArm = 0.186;
constexpr double kForearmAndHand = 0.215;
constexpr double kShoulderAboveHip = 0.288;
constexpr double kKneeFlex = 0.85;  // radians, the most the knee bends in the swing
constexpr double kKneeLead = 0.4;   // radians of gait phase by which it bends before mid-swing

constexpr double kSeatedThigh = 1.5;  // radians forward of upright: the thighs about level

double Sqr(double x) { return x * x; }

Vec3 Lerp(Vec3 a, Vec3 b, double f) { return a + f * (b - a); }
Vec3 Normalised(Vec3 v) { return v * (1.0 / std::sqrt(Dot(v, v))); }

}  // namespace

BodyBuild RandomBuild(SplitMix64* random, double cruiseSpeed) {
  BodyBuild build;
  build.height = random->Uniform(1.5, 1.95);
  build.girth = random->Uniform(0.85, 1.3);
  build.stride = build.height * (0.55 + 0.2 * cruiseSpeed) * random->Uniform(0.95, 1.05);
  const double leg = (kThigh + kShin) * build.height;
  build.legSwing = std::asin(std::min(0.5, build.stride / (4.0 * leg)));
  build.armSwing = random->Uniform(0.2, 0.55);
  build.swayPhase = random->Uniform(0.0, 2.0 * std::numbers::pi);
  return build;
}

void PoseBody(const BodyBuild& build, const BodyPose& pose, BodyShapes* shapes) {
  const double h = build.height;
  const double s = h / 1.75;         // girths scale with stature ...
  const double g = s * build.girth;  // ... and with build
  const double w = pose.pace;

  // Body frame: right, up, forward.
  const Vec3 right{std::cos(pose.heading), 0.0, -std::sin(pose.heading)};
  const Vec3 forward{std::sin(pose.heading), 0.0, std::cos(pose.heading)};
  // Standing people sway a little, sideways and back and forth at other periods.
  const double still = 1.0 - w;
  const double t = 2.0 * std::numbers::pi * pose.seconds;
  const Vec3 origin = Vec3{pose.x, 0.0, pose.z} +
                      0.012 * still * std::sin(t / 3.7 + build.swayPhase) * right +
                      0.009 * still * std::sin(t / 5.3 + 1.7 * build.swayPhase) * forward;
  auto at = [&](double x, double y, double z) {
    return origin + x * right + Vec3{0.0, y, 0.0} + z * forward;
  };
  // The trunk, head and shoulders lean forward about the hips.
  const Vec3 up{0.0, 1.0, 0.0};
  const Vec3 trunkUp = std::cos(pose.lean) * up + std::sin(pose.lean) * forward;
  const Vec3 trunkForward = std::cos(pose.lean) * forward - std::sin(pose.lean) * up;

  // Legs, in the sagittal plane relative to the hip joint (forward z, up y). The thigh
  // swings sinusoidally; the knee bends in the swing phase, most early on; during the swing
  // the foot stays square to the shin (toes down after push-off, up before heel strike).
  // The pelvis then sits so that the lowest point of either foot is on the floor.
  const double footRadius = 0.033 * s;
  const double heelZ = -0.045 * s;
  const double toeZ = kFoot * h + heelZ - 2.0 * footRadius;
  const double soleBelowAnkle = kAnkle * h - footRadius;  // to the foot capsule's axis
  struct Leg {
    double kneeY, kneeZ, ankleY, ankleZ, heelY, heelZ, toeY, toeZ;
  } legs[2];
  double hipY = 0.0;
  for (int leg = 0; leg < 2; ++leg) {
    const double sign = leg == 0 ? 1.0 : -1.0;  // leg 0 (the left) leads when sin(phase) > 0
    const double thigh = sign * w * build.legSwing * std::sin(pose.phase) + pose.sit * kSeatedThigh;
    const double knee =
        w * (0.06 + kKneeFlex * Sqr(std::max(0.0, sign * std::cos(pose.phase + kKneeLead)))) +
        pose.sit * kSeatedThigh;
    const double shin = thigh - knee;
    const double footPitch = -shin * std::clamp((knee - 0.1) / 0.3, 0.0, 1.0);  // toes down > 0
    Leg& l = legs[leg];
    l.kneeY = -kThigh * h * std::cos(thigh);
    l.kneeZ = kThigh * h * std::sin(thigh);
    l.ankleY = l.kneeY - kShin * h * std::cos(shin);
    l.ankleZ = l.kneeZ + kShin * h * std::sin(shin);
    auto foot = [&](double z, double* outY, double* outZ) {
      *outZ = l.ankleZ + z * std::cos(footPitch) - soleBelowAnkle * std::sin(footPitch);
      *outY = l.ankleY - z * std::sin(footPitch) - soleBelowAnkle * std::cos(footPitch);
    };
    foot(heelZ, &l.heelY, &l.heelZ);
    foot(toeZ, &l.toeY, &l.toeZ);
    hipY = std::max(hipY, footRadius - std::min(l.heelY, l.toeY));
  }

  size_t c = 0;
  for (int leg = 0; leg < 2; ++leg) {
    const double hipX = (leg == 0 ? -1.0 : 1.0) * 0.085 * g;
    const Leg& l = legs[leg];
    const Vec3 knee = at(hipX, hipY + l.kneeY, l.kneeZ);
    const Vec3 ankle = at(hipX, hipY + l.ankleY, l.ankleZ);
    shapes->capsules[c++] = {at(hipX, hipY, 0.0), knee, 0.072 * g};
    shapes->capsules[c++] = {knee, ankle, 0.048 * g};
    shapes->capsules[c++] = {at(hipX, hipY + l.heelY, l.heelZ), at(hipX, hipY + l.toeY, l.toeZ),
                             footRadius};
  }

  // Arms swing against the legs, bending more at the elbow when forward; carrying holds
  // both forward, waving raises the right one.
  auto upper = [&](double x, double y, double z) {
    return at(x, hipY, 0.0) + y * trunkUp + z * trunkForward;
  };
  const double abduction = 0.1;
  const double waveSwing = 0.5 * std::sin(t * 1.7);
  Vec3 hands{};
  for (int arm = 0; arm < 2; ++arm) {
    const double side = arm == 0 ? -1.0 : 1.0;
    const double swing = side * w * build.armSwing * std::sin(pose.phase);  // with the other leg
    const double pitch = swing + pose.carry * (0.35 - swing);
    const double elbow =
        0.2 + 0.6 * std::max(0.0, swing) + pose.carry * (1.2 - 0.6 * std::max(0.0, swing));
    const Vec3 shoulder = upper(side * 0.175 * g, kShoulderAboveHip * h, 0.0);
    auto direction = [&](double angle) {
      return side * std::sin(abduction) * right +
             Vec3{0.0, -std::cos(abduction) * std::cos(angle), 0.0} +
             std::cos(abduction) * std::sin(angle) * forward;
    };
    const double raise = arm == 1 ? pose.wave : 0.0;
    const Vec3 upperArm =
        Normalised(Lerp(direction(pitch), 0.88 * side * right + 0.48 * up, raise));
    const Vec3 forearm =
        Normalised(Lerp(direction(pitch + elbow),
                        std::cos(waveSwing) * up + std::sin(waveSwing) * side * right, raise));
    const Vec3 elbowAt = shoulder + kUpperArm * h * upperArm;
    const Vec3 hand = elbowAt + kForearmAndHand * h * forearm;
    shapes->capsules[c++] = {shoulder, elbowAt, 0.045 * g};
    shapes->capsules[c++] = {elbowAt, hand, 0.036 * g};
    hands = hands + 0.5 * hand;
  }
  shapes->hands = hands;

  shapes->capsules[c++] = {upper(-0.15 * g, 0.275 * h, 0.0), upper(0.15 * g, 0.275 * h, 0.0),
                           0.06 * g};  // shoulders
  shapes->capsules[c++] = {upper(0.0, 0.265 * h, 0.0), upper(0.0, 0.36 * h, 0.01 * s),
                           0.055 * s};  // neck

  shapes->ellipsoids[0] = {upper(0.0, 0.405 * h, 0.01 * s),
                           {right, trunkUp, trunkForward},
                           {0.078 * s, 0.065 * h, 0.098 * s}};  // head
  shapes->ellipsoids[1] = {upper(0.0, 0.19 * h, 0.0),
                           {right, trunkUp, trunkForward},
                           {0.165 * g, 0.12 * h, 0.112 * g}};  // chest
  shapes->ellipsoids[2] = {at(0.0, hipY + 0.045 * h, 0.0),
                           {right, up, forward},
                           {0.16 * g, 0.085 * h, 0.11 * g}};  // pelvis
}

}  // namespace telvaro
