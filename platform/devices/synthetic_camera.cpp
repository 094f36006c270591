// The simulated sensor's camera model.
#include "platform/devices/synthetic_camera.h"

#include <cmath>
#include <numbers>

namespace telvaro {

// Derives the focal length in pixels and the three perpendicular unit axes, in world coordinates,
// that the header's conversions project onto.
SyntheticCamera::SyntheticCamera(uint32_t width, uint32_t height, const CameraPose& pose)
    : width_(width),
      height_(height),
      pose_(pose),
      focal_(0.5 * width / std::tan(pose.fovDegrees * std::numbers::pi / 360.0)) {
  const double tilt = pose.tiltDegrees * std::numbers::pi / 180.0;
  const double roll = pose.rollDegrees * std::numbers::pi / 180.0;
  forward_ = {0, -std::sin(tilt), std::cos(tilt)};
  const Vec3 level{1, 0, 0};
  const Vec3 down{0, -std::cos(tilt), -std::sin(tilt)};
  // Without roll these are simply level and down; a positive roll turns right_ towards the floor.
  right_ = std::cos(roll) * level + std::sin(roll) * down;
  down_ = std::cos(roll) * down - std::sin(roll) * level;
}

}  // namespace telvaro
