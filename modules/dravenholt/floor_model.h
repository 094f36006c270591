// The floor below the sensor, found in the depth and followed slowly: the
// height of every pixel's point above it, and per pixel the depth nearer than
// which a point stands clear of the floor.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/dravenholt/camera_model.h"

namespace dravenholt {

// A plane in camera coordinates (mm): the height above the floor of the camera
// point p is n . p + d, n the unit normal pointing up; d is the sensor's height.
struct FloorPlane {
  float nx = 0;
  float ny = -1;
  float nz = 0;
  float d = 0;
};

// Fits the plane by RANSAC over a grid of sampled points (upward normals only,
// the sensor above it, few points below it; when that finds none, among the
// lowest points), refined by least squares over the inliers, on the first
// frame and every kFloorRefitFrames after. A fit close to the known plane moves
// it by 1 / kFloorFollowDivisor; a different one replaces it only after
// kFloorMoveFits fits in a row agree on it (the sensor was moved).
// Without a floor in view nothing is known, and no depth counts as clear.
class FloorModel {
 public:
  // Sizes the tables for the camera's frames and forgets the floor.
  void Reset(const CameraModel& camera);
  void Update(const uint16_t* depth, const CameraModel& camera);

  bool Known() const { return known_; }
  const FloorPlane& Plane() const { return plane_; }
  // Height above the floor of pixel `pixel` (y * width + x) at `depth` mm.
  float HeightAt(uint32_t pixel, uint16_t depth) const {
    return plane_.d + static_cast<float>(depth) * slopes_[pixel];
  }
  // Per pixel: valid depths below this lie at least kMinClearanceMm above the
  // floor; 0 everywhere while no floor is known.
  const uint16_t* ClearLimits() const { return clearLimits_.data(); }

 private:
  struct Point {
    float x, y, z;
  };
  bool Fit(const uint16_t* depth, const CameraModel& camera, FloorPlane* plane);
  // `iterations` RANSAC tries among samples first.. that beat *bestCount inliers.
  void Search(uint32_t first, uint32_t iterations, FloorPlane* best, uint32_t* bestCount);
  void Sample(const uint16_t* depth, const CameraModel& camera);
  uint32_t Inliers(const FloorPlane& plane, bool collect);
  bool Refine(FloorPlane* plane) const;
  void Take(const FloorPlane& plane, const CameraModel& camera);

  bool known_ = false;
  FloorPlane plane_;
  uint32_t frame_ = 0;
  uint32_t disagreeing_ = 0;
  uint64_t random_ = 0;
  std::vector<Point> samples_;
  uint32_t sampleCount_ = 0;
  std::vector<Point> inliers_;
  uint32_t inlierCount_ = 0;
  std::vector<float> slopes_;  // n . ray per pixel
  std::vector<uint16_t> clearLimits_;
};

}  // namespace dravenholt
