// The simulated sensor's camera model.
#include "platform/devices/synthetic_camera.h"

#include <cmath>
#include <numbers>

namespace telvaro {

SyntheticCamera::SyntheticCamera(uint32_t width, uint32_t height)
    : width_(width),
      height_(height),
      focal_(0.5 * width / std::tan(kHorizontalFovDegrees * std::numbers::pi / 360.0)) {
  const double pitch = kPitchDownDegrees * std::numbers::pi / 180.0;
  forward_ = {0, -std::sin(pitch), std::cos(pitch)};
  down_ = {0, -std::cos(pitch), -std::sin(pitch)};
}

}  // namespace telvaro
