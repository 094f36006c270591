// Body proportions follow common anthropometric ratios of stature; the gait is a sinusoidal
// swing of thighs and arms with the knee bent in the swing phase, and the pelvis height
// follows the longer leg so that a foot is always on the floor.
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
constexpr double kKneeFlex = 1.0;  // radians at mid-swing

double Sqr(double x) { return x * x; }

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
  const double sway =
      0.012 * (1.0 - w) * std::sin(2.0 * std::numbers::pi * pose.seconds / 3.7 + build.swayPhase);
  const Vec3 origin = Vec3{pose.x, 0.0, pose.z} + sway * right;
  auto at = [&](double x, double y, double z) {
    return origin + x * right + Vec3{0.0, y, 0.0} + z * forward;
  };

  // Legs: side -1 is the left one. Thigh pitch forward, knee flex bending the shin back.
  const double swing = std::sin(pose.phase);
  const double swingRate = std::cos(pose.phase);
  double thigh[2], knee[2];
  double hipAboveAnkle = 0.0;
  for (int leg = 0; leg < 2; ++leg) {
    const double sign = leg == 0 ? 1.0 : -1.0;
    thigh[leg] = sign * w * build.legSwing * swing;
    knee[leg] = w * (0.06 + kKneeFlex * Sqr(std::max(0.0, sign * swingRate)));
    hipAboveAnkle = std::max(hipAboveAnkle, kThigh * h * std::cos(thigh[leg]) +
                                                kShin * h * std::cos(thigh[leg] - knee[leg]));
  }
  const double hipY = hipAboveAnkle + kAnkle * h;

  size_t c = 0;
  const double footRadius = 0.033 * s;
  for (int leg = 0; leg < 2; ++leg) {
    const double side = leg == 0 ? -1.0 : 1.0;
    const double hipX = side * 0.085 * g;
    const double kneeY = hipY - kThigh * h * std::cos(thigh[leg]);
    const double kneeZ = kThigh * h * std::sin(thigh[leg]);
    const double shin = thigh[leg] - knee[leg];
    const double ankleY = kneeY - kShin * h * std::cos(shin);
    const double ankleZ = kneeZ + kShin * h * std::sin(shin);
    const double soleY = ankleY - kAnkle * h + footRadius;
    shapes->capsules[c++] = {at(hipX, hipY, 0.0), at(hipX, kneeY, kneeZ), 0.072 * g};
    shapes->capsules[c++] = {at(hipX, kneeY, kneeZ), at(hipX, ankleY, ankleZ), 0.048 * g};
    shapes->capsules[c++] = {at(hipX, soleY, ankleZ - 0.045 * s),
                             at(hipX, soleY, ankleZ + kFoot * h - 0.045 * s - 2.0 * footRadius),
                             footRadius};
  }

  // Arms swing against the legs, bending more at the elbow when forward.
  const double shoulderY = hipY + kShoulderAboveHip * h;
  const double abduction = 0.1;
  for (int arm = 0; arm < 2; ++arm) {
    const double side = arm == 0 ? -1.0 : 1.0;
    const double pitch = side * w * build.armSwing * swing;  // left arm with right leg
    const double elbow = 0.2 + 0.6 * std::max(0.0, pitch);
    const Vec3 shoulder = at(side * 0.175 * g, shoulderY, 0.0);
    auto direction = [&](double angle) {
      return side * std::sin(abduction) * right +
             Vec3{0.0, -std::cos(abduction) * std::cos(angle), 0.0} +
             std::cos(abduction) * std::sin(angle) * forward;
    };
    const Vec3 elbowAt = shoulder + kUpperArm * h * direction(pitch);
    shapes->capsules[c++] = {shoulder, elbowAt, 0.045 * g};
    shapes->capsules[c++] = {elbowAt, elbowAt + kForearmAndHand * h * direction(pitch + elbow),
                             0.036 * g};
  }

  shapes->capsules[c++] = {at(-0.15 * g, hipY + 0.275 * h, 0.0),
                           at(0.15 * g, hipY + 0.275 * h, 0.0), 0.06 * g};  // shoulders
  shapes->capsules[c++] = {at(0.0, hipY + 0.265 * h, 0.0), at(0.0, hipY + 0.36 * h, 0.01 * s),
                           0.055 * s};  // neck

  const Vec3 up{0.0, 1.0, 0.0};
  shapes->ellipsoids[0] = {at(0.0, hipY + 0.405 * h, 0.01 * s),
                           {right, up, forward},
                           {0.078 * s, 0.065 * h, 0.098 * s}};  // head
  shapes->ellipsoids[1] = {at(0.0, hipY + 0.19 * h, 0.0),
                           {right, up, forward},
                           {0.165 * g, 0.12 * h, 0.112 * g}};  // chest
  shapes->ellipsoids[2] = {at(0.0, hipY + 0.045 * h, 0.0),
                           {right, up, forward},
                           {0.16 * g, 0.085 * h, 0.11 * g}};  // pelvis
}

}  // namespace telvaro
