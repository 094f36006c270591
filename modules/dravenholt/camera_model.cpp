/*
 * Checks a sensor's pinhole intrinsics and turns them into one ray slope per column and one per
 * row, so that multiplying both by a depth gives a pixel's camera x and y.
 */
#include "modules/dravenholt/camera_model.h"

#include <cmath>

namespace dravenholt {

bool CameraModel::Describes(const XnDepthIntrinsics& intrinsics, uint32_t width, uint32_t height) {
  const auto usable = [](double focal) { return std::isfinite(focal) && focal > 0; };
  return intrinsics.xRes == width && intrinsics.yRes == height && usable(intrinsics.focalX) &&
         usable(intrinsics.focalY) && std::isfinite(intrinsics.centreX) &&
         std::isfinite(intrinsics.centreY);
}

// Compares exactly, so even the smallest change in a focal length or centre counts as different.
bool CameraModel::Same(const XnDepthIntrinsics& intrinsics) const {
  return intrinsics.xRes == intrinsics_.xRes && intrinsics.yRes == intrinsics_.yRes &&
         intrinsics.focalX == intrinsics_.focalX && intrinsics.focalY == intrinsics_.focalY &&
         intrinsics.centreX == intrinsics_.centreX && intrinsics.centreY == intrinsics_.centreY;
}

void CameraModel::Reset(const XnDepthIntrinsics& intrinsics) {
  intrinsics_ = intrinsics;
  focal_ = 0.5 * (intrinsics.focalX + intrinsics.focalY);
  rayX_.resize(intrinsics.xRes);
  rayY_.resize(intrinsics.yRes);
  for (uint32_t u = 0; u < intrinsics.xRes; ++u) {
    // The ray goes through the pixel's middle, hence the half: with centreX 320 and focalX 500,
    // column 320 gives 0.5 / 500 = 0.001.
    rayX_[u] = static_cast<float>((u + 0.5 - intrinsics.centreX) / intrinsics.focalX);
  }
  for (uint32_t v = 0; v < intrinsics.yRes; ++v) {
    rayY_[v] = static_cast<float>((v + 0.5 - intrinsics.centreY) / intrinsics.focalY);
  }
}

}  // namespace dravenholt
