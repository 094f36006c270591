#include "modules/dravenholt/floor_model.h"

#include <algorithm>
#include <cmath>

#include "modules/dravenholt/analysis_parameters.h"

namespace dravenholt {

namespace {

// The plane's distance tolerance grows with the depth noise.
float InlierTolerance(float z) { return kFloorInlierMm + z * z * kFloorInlierPerMm2; }

uint64_t NextRandom(uint64_t* state) {
  // xorshift64*: deterministic, so that the same frames give the same plane.
  *state ^= *state >> 12;
  *state ^= *state << 25;
  *state ^= *state >> 27;
  return *state * 0x2545F4914F6CDD1DULL;
}

bool Close(const FloorPlane& a, const FloorPlane& b) {
  const float cosine = a.nx * b.nx + a.ny * b.ny + a.nz * b.nz;
  return cosine >= kFloorSameCosine && std::abs(a.d - b.d) <= kFloorSameHeightMm;
}

// The plane through three points with an upward normal and the sensor above it,
// steep enough to be a floor; false otherwise.
bool PlaneThrough(const float* p, const float* q, const float* r, FloorPlane* plane) {
  const float ux = q[0] - p[0], uy = q[1] - p[1], uz = q[2] - p[2];
  const float vx = r[0] - p[0], vy = r[1] - p[1], vz = r[2] - p[2];
  float nx = uy * vz - uz * vy;
  float ny = uz * vx - ux * vz;
  float nz = ux * vy - uy * vx;
  const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (length <= 0) return false;
  // Up is -y in camera coordinates.
  const float sign = ny > 0 ? -1.0f : 1.0f;
  nx *= sign / length;
  ny *= sign / length;
  nz *= sign / length;
  const float d = -(nx * p[0] + ny * p[1] + nz * p[2]);
  if (-ny < kFloorMinUpCosine || d < kFloorMinSensorHeightMm || d > kFloorMaxSensorHeightMm) {
    return false;
  }
  *plane = {nx, ny, nz, d};
  return true;
}

}  // namespace

void FloorModel::Reset(const CameraModel& camera) {
  const size_t pixels = size_t{camera.Width()} * camera.Height();
  known_ = false;
  plane_ = FloorPlane{};
  frame_ = 0;
  disagreeing_ = 0;
  random_ = 0x9E3779B97F4A7C15ULL;
  samples_.resize(kFloorSamples + camera.Width() + camera.Height());
  inliers_.resize(samples_.size());
  sampleCount_ = 0;
  inlierCount_ = 0;
  slopes_.assign(pixels, 0);
  clearLimits_.assign(pixels, 0);
}

void FloorModel::Update(const uint16_t* depth, const CameraModel& camera) {
  const bool due = frame_++ % kFloorRefitFrames == 0 || (!known_ && frame_ <= kFloorRefitFrames);
  if (!due) return;
  FloorPlane fitted;
  if (!Fit(depth, camera, &fitted)) return;
  if (!known_) {
    Take(fitted, camera);
    return;
  }
  if (Close(fitted, plane_)) {
    disagreeing_ = 0;
    const auto follow = [](float& value, float target) {
      value += (target - value) / kFloorFollowDivisor;
    };
    FloorPlane followed = plane_;
    follow(followed.nx, fitted.nx);
    follow(followed.ny, fitted.ny);
    follow(followed.nz, fitted.nz);
    follow(followed.d, fitted.d);
    const float length =
        std::sqrt(followed.nx * followed.nx + followed.ny * followed.ny + followed.nz * followed.nz);
    followed.nx /= length;
    followed.ny /= length;
    followed.nz /= length;
    Take(followed, camera);
  } else if (++disagreeing_ >= kFloorMoveFits) {
    disagreeing_ = 0;
    Take(fitted, camera);
  }
}

void FloorModel::Sample(const uint16_t* depth, const CameraModel& camera) {
  const uint32_t width = camera.Width();
  const uint32_t height = camera.Height();
  const auto step = static_cast<uint32_t>(
      std::max(1.0, std::ceil(std::sqrt(static_cast<double>(width) * height / kFloorSamples))));
  sampleCount_ = 0;
  for (uint32_t v = step / 2; v < height; v += step) {
    for (uint32_t u = step / 2; u < width; u += step) {
      const uint16_t z = depth[size_t{v} * width + u];
      if (z == 0 || z > kFloorMaxDepthMm || sampleCount_ == samples_.size()) continue;
      const float fz = z;
      samples_[sampleCount_++] = {camera.RayX(u) * fz, camera.RayY(v) * fz, fz};
    }
  }
}

uint32_t FloorModel::Inliers(const FloorPlane& plane, bool collect) {
  uint32_t count = 0;
  uint32_t below = 0;
  for (uint32_t i = 0; i < sampleCount_; ++i) {
    const Point& p = samples_[i];
    const float distance = plane.nx * p.x + plane.ny * p.y + plane.nz * p.z + plane.d;
    const float tolerance = InlierTolerance(p.z);
    below += distance < -tolerance;
    if (std::abs(distance) > tolerance) continue;
    if (collect) inliers_[count] = p;
    ++count;
  }
  if (collect) inlierCount_ = count;
  // The floor is the lowest surface: little of the room lies below it.
  return below * kFloorBelowDivisor > count ? 0 : count;
}

void FloorModel::Search(uint32_t first, uint32_t iterations, FloorPlane* best,
                        uint32_t* bestCount) {
  const uint32_t pool = sampleCount_ - first;
  for (uint32_t iteration = 0; iteration < iterations; ++iteration) {
    const Point& p = samples_[first + NextRandom(&random_) % pool];
    const Point& q = samples_[first + NextRandom(&random_) % pool];
    const Point& r = samples_[first + NextRandom(&random_) % pool];
    FloorPlane candidate;
    if (!PlaneThrough(&p.x, &q.x, &r.x, &candidate)) continue;
    const uint32_t count = Inliers(candidate, false);
    if (count > *bestCount) {
      *bestCount = count;
      *best = candidate;
    }
  }
}

bool FloorModel::Fit(const uint16_t* depth, const CameraModel& camera, FloorPlane* plane) {
  Sample(depth, camera);
  if (sampleCount_ < kFloorMinInliers) return false;
  FloorPlane best;
  uint32_t bestCount = 0;
  const uint32_t iterations = known_ ? kFloorIterations : kFloorFirstIterations;
  Search(0, iterations, &best, &bestCount);
  const uint32_t needed = std::max(kFloorMinInliers, sampleCount_ / kFloorMinShareDivisor);
  // Seen from low down, looking up, the floor is a strip along the bottom of
  // the view that tries over all the points rarely hit three times; the
  // samples come row by row from the top, so the last ones are that strip.
  // (A floor known stays while refits find none.)
  if (bestCount < needed && !known_) {
    const uint32_t lowest = std::max(3u, sampleCount_ / kFloorLowSampleDivisor);
    Search(sampleCount_ - lowest, iterations, &best, &bestCount);
  }
  if (bestCount < needed) return false;
  Inliers(best, true);
  *plane = best;
  return Refine(plane);
}

// Least squares of y = a x + b z + c over the inliers (the floor is far from
// vertical in the image, so y is a function of x and z on it).
bool FloorModel::Refine(FloorPlane* plane) const {
  double sxx = 0, sxz = 0, szz = 0, sx = 0, sz = 0, sxy = 0, szy = 0, sy = 0;
  for (uint32_t i = 0; i < inlierCount_; ++i) {
    const Point& p = inliers_[i];
    sxx += double{p.x} * p.x;
    sxz += double{p.x} * p.z;
    szz += double{p.z} * p.z;
    sx += p.x;
    sz += p.z;
    sxy += double{p.x} * p.y;
    szy += double{p.z} * p.y;
    sy += p.y;
  }
  const double n = inlierCount_;
  // Cramer's rule on [[sxx sxz sx] [sxz szz sz] [sx sz n]] (a b c) = (sxy szy sy).
  const auto det3 = [](double a1, double b1, double c1, double a2, double b2, double c2, double a3,
                       double b3, double c3) {
    return a1 * (b2 * c3 - b3 * c2) - b1 * (a2 * c3 - a3 * c2) + c1 * (a2 * b3 - a3 * b2);
  };
  const double det = det3(sxx, sxz, sx, sxz, szz, sz, sx, sz, n);
  if (std::abs(det) < 1e-9) return true;  // keep the RANSAC plane
  const double a = det3(sxy, sxz, sx, szy, szz, sz, sy, sz, n) / det;
  const double b = det3(sxx, sxy, sx, sxz, szy, sz, sx, sy, n) / det;
  const double c = det3(sxx, sxz, sxy, sxz, szz, szy, sx, sz, sy) / det;
  // Height = (a x + b z + c - y) / |(a, -1, b)|.
  const double length = std::sqrt(a * a + 1 + b * b);
  FloorPlane refined{static_cast<float>(a / length), static_cast<float>(-1 / length),
                     static_cast<float>(b / length), static_cast<float>(c / length)};
  if (Close(refined, *plane)) *plane = refined;
  return true;
}

void FloorModel::Take(const FloorPlane& plane, const CameraModel& camera) {
  known_ = true;
  plane_ = plane;
  const uint32_t width = camera.Width();
  for (uint32_t v = 0; v < camera.Height(); ++v) {
    const float rowPart = plane.ny * camera.RayY(v) + plane.nz;
    for (uint32_t u = 0; u < width; ++u) {
      const size_t pixel = size_t{v} * width + u;
      const float slope = plane.nx * camera.RayX(u) + rowPart;
      slopes_[pixel] = slope;
      // Height d + z * slope falls below kMinClearanceMm beyond this depth;
      // rays that do not fall never meet the floor.
      const float clearance = kMinClearanceMm;
      const float limit = slope < 0 ? (plane.d - clearance) / -slope : 65535.0f;
      clearLimits_[pixel] = static_cast<uint16_t>(std::clamp(limit, 0.0f, 65535.0f));
    }
  }
}

}  // namespace dravenholt
