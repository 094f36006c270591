// The simulated sensor's camera model: a pinhole at a height above the floor, tilted and
// rolled, with a horizontal field of view and square pixels.
#pragma once

#include <cstdint>

#include "platform/devices/synthetic_geometry.h"

namespace telvaro {

// Where the camera is and how it looks: defaults are the endless walk's camera.
struct CameraPose {
  double fovDegrees = 58.0;  // horizontal; the vertical one follows from W:H
  double heightM = 1.0;
  double tiltDegrees = 3.0;  // down; negative looks up
  double rollDegrees = 0.0;  // about the optical axis: positive lowers the camera's right
};

// World coordinates: metres, origin on the floor below the sensor, x to the right, y up,
// z forward (horizontal). Camera coordinates: x right, y down, z along the optical axis; a
// depth value is the camera z of the surface in millimetres.
class SyntheticCamera {
 public:
  static constexpr double kHeightM = CameraPose{}.heightM;
  static constexpr double kPitchDownDegrees = CameraPose{}.tiltDegrees;
  static constexpr double kHorizontalFovDegrees = CameraPose{}.fovDegrees;

  SyntheticCamera(uint32_t width, uint32_t height, const CameraPose& pose = {});

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  const CameraPose& Pose() const { return pose_; }
  double Focal() const { return focal_; }  // pixels
  double CentreU() const { return 0.5 * width_; }
  double CentreV() const { return 0.5 * height_; }

  Vec3 PointToCamera(Vec3 world) const { return DirectionToCamera(world - Position()); }
  Vec3 DirectionToCamera(Vec3 world) const {
    return {Dot(world, right_), Dot(world, down_), Dot(world, forward_)};
  }
  Vec3 DirectionToWorld(Vec3 camera) const {
    return camera.x * right_ + camera.y * down_ + camera.z * forward_;
  }
  Vec3 Position() const { return {0, pose_.heightM, 0}; }

  // Camera x (or y) of the ray through the centre of pixel column u (row v), at z = 1.
  double RayX(uint32_t u) const { return (u + 0.5 - CentreU()) / focal_; }
  double RayY(uint32_t v) const { return (v + 0.5 - CentreV()) / focal_; }

 private:
  uint32_t width_;
  uint32_t height_;
  CameraPose pose_;
  double focal_;
  Vec3 right_;
  Vec3 down_;
  Vec3 forward_;
};

}  // namespace telvaro
