// The sensor's pinhole model: where each pixel's ray points, so that depths
// become camera points in millimetres and pixel sizes become real sizes.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/telvaro.h"

namespace dravenholt {

class CameraModel {
 public:
  // Whether `intrinsics` describe frames of width x height: the same size, and
  // finite positive focal lengths.
  static bool Describes(const XnDepthIntrinsics& intrinsics, uint32_t width, uint32_t height);

  // Takes the intrinsics (which must describe their frames) and fills the ray
  // tables; allocates only when the size changes.
  void Reset(const XnDepthIntrinsics& intrinsics);
  bool Same(const XnDepthIntrinsics& intrinsics) const;

  uint32_t Width() const { return intrinsics_.xRes; }
  uint32_t Height() const { return intrinsics_.yRes; }
  // The mean of both focal lengths, pixels: a length L mm seen at depth z mm
  // spans L * Focal() / z pixels.
  double Focal() const { return focal_; }
  // Camera x of the ray through pixel column u at depth 1; RayY the same for row v.
  float RayX(uint32_t u) const { return rayX_[u]; }
  float RayY(uint32_t v) const { return rayY_[v]; }

 private:
  XnDepthIntrinsics intrinsics_{};
  double focal_ = 0;
  std::vector<float> rayX_;
  std::vector<float> rayY_;
};

}  // namespace dravenholt
