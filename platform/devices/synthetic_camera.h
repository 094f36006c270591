// The simulated sensor's camera model: a pinhole 1 m above the floor, pitched slightly
// down, with a fixed horizontal field of view and square pixels.
#pragma once

#include <cstdint>

#include "platform/devices/synthetic_geometry.h"

namespace telvaro {

// World coordinates: metres, origin on the floor below the sensor, x to the right, y up,
// z forward (horizontal). Camera coordinates: x right, y down, z along the optical axis; a
// depth value is the camera z of the surface in millimetres.
class SyntheticCamera {
 public:
  static constexpr double kHeightM = 1.0;
  static constexpr double kPitchDownDegrees = 3.0;
  static constexpr double kHorizontalFovDegrees = 58.0;  // the vertical one follows from W:H

  SyntheticCamera(uint32_t width, uint32_t height);

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  double Focal() const { return focal_; }  // pixels
  double CentreU() const { return 0.5 * width_; }
  double CentreV() const { return 0.5 * height_; }

  Vec3 PointToCamera(Vec3 world) const { return DirectionToCamera(world - Vec3{0, kHeightM, 0}); }
  Vec3 DirectionToCamera(Vec3 world) const {
    return {world.x, Dot(world, down_), Dot(world, forward_)};
  }
  Vec3 DirectionToWorld(Vec3 camera) const {
    return Vec3{camera.x, 0, 0} + camera.y * down_ + camera.z * forward_;
  }
  Vec3 Position() const { return {0, kHeightM, 0}; }

  // Camera x (or y) of the ray through the centre of pixel column u (row v), at z = 1.
  double RayX(uint32_t u) const { return (u + 0.5 - CentreU()) / focal_; }
  double RayY(uint32_t v) const { return (v + 0.5 - CentreV()) / focal_; }

 private:
  uint32_t width_;
  uint32_t height_;
  double focal_;
  Vec3 down_;
  Vec3 forward_;
};

}  // namespace telvaro
