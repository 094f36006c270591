/*
 * Casts one ray per pixel from a pitched camera into a box-shaped room and keeps the nearest hit
 * in two row-major buffers, depth in millimetres and the truth of the box hit. The constructor
 * fixes the intrinsics and the tilt that Render uses to build its rays. Render overwrites both
 * buffers, whereas Drop, PushBack and Darken change depth alone, so they belong after it and the
 * next Render wipes their effect. AddPerson only appends boxes for a later Render.
 */
#include "tests/unit/modules/room_fixture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dravenholt::testing {

namespace {

constexpr double kHalfWidthM = 3.0;
constexpr double kBackWallM = 6.0;
constexpr double kCeilingM = 2.6;

// Not a unit vector: its part along the camera's forward axis is 1, so the factor s at a hit is
// depth along that axis, not distance along the ray.
struct Ray {
  double x, y, z;  // world direction per metre of camera depth
};

// Camera depth (m) at which the ray from `origin` leaves through the plane
// coordinate = value, or infinity when it does not reach it.
double ToPlane(double origin, double direction, double value) {
  if (std::abs(direction) < 1e-12) return std::numeric_limits<double>::infinity();
  const double s = (value - origin) / direction;
  // A plane behind the camera gives a negative s; infinity lets std::min pass over it. From 1.2 m
  // up with direction -0.2, the floor gives s = 6.
  return s > 0 ? s : std::numeric_limits<double>::infinity();
}

// Clips the ray against the box's three pairs of planes: it is inside from the latest entry to the
// earliest exit.
double ToBox(const WorldBox& box, double originY, const Ray& ray) {
  double enter = 0;
  double leave = std::numeric_limits<double>::infinity();
  const double origin[3] = {0, originY, 0};
  const double direction[3] = {ray.x, ray.y, ray.z};
  const double low[3] = {box.x0, box.y0, box.z0};
  const double high[3] = {box.x1, box.y1, box.z1};
  for (int axis = 0; axis < 3; ++axis) {
    if (std::abs(direction[axis]) < 1e-12) {
      if (origin[axis] < low[axis] || origin[axis] > high[axis]) return leave;
      continue;
    }
    double a = (low[axis] - origin[axis]) / direction[axis];
    double b = (high[axis] - origin[axis]) / direction[axis];
    // A negative direction meets the high plane first.
    if (a > b) std::swap(a, b);
    enter = std::max(enter, a);
    leave = std::min(leave, b);
  }
  // enter stays 0 when the camera is inside the box, so such a box is not drawn.
  return enter <= leave && enter > 0 ? enter : std::numeric_limits<double>::infinity();
}

}  // namespace

RoomFixture::RoomFixture(const RoomCamera& camera)
    : camera_(camera),
      depth_(size_t{camera.width} * camera.height),
      truth_(size_t{camera.width} * camera.height) {
  // Dividing by 360 halves the angle and converts it to radians: 160 pixels at 58 degrees give 80
  // / tan(29°), about 144.
  const double focal = 0.5 * camera.width / std::tan(camera.fovDegrees * M_PI / 360);
  intrinsics_ = {camera.width, camera.height, focal, focal, 0.5 * camera.width,
                 0.5 * camera.height};
  sinTilt_ = std::sin(camera.tiltDownDegrees * M_PI / 180);
  cosTilt_ = std::cos(camera.tiltDownDegrees * M_PI / 180);
}

void RoomFixture::Render(const std::vector<WorldBox>& boxes) {
  for (uint32_t v = 0; v < camera_.height; ++v) {
    const double ry = (v + 0.5 - intrinsics_.centreY) / intrinsics_.focalY;
    for (uint32_t u = 0; u < camera_.width; ++u) {
      const double rx = (u + 0.5 - intrinsics_.centreX) / intrinsics_.focalX;
      // Camera right, down and forward in the world, the camera pitched down.
      const Ray ray{rx, -ry * cosTilt_ - sinTilt_, -ry * sinTilt_ + cosTilt_};
      double nearest = ToPlane(camera_.heightM, ray.y, 0);
      nearest = std::min(nearest, ToPlane(camera_.heightM, ray.y, kCeilingM));
      nearest = std::min(nearest, ToPlane(0, ray.z, kBackWallM));
      nearest = std::min(nearest, ToPlane(0, ray.x, kHalfWidthM));
      nearest = std::min(nearest, ToPlane(0, ray.x, -kHalfWidthM));
      uint16_t truth = 0;
      for (const WorldBox& box : boxes) {
        const double s = ToBox(box, camera_.heightM, ray);
        // Strictly nearer, so on a tie the room or the earlier box keeps the pixel.
        if (s < nearest) {
          nearest = s;
          truth = box.truth;
        }
      }
      const size_t pixel = size_t{v} * camera_.width + u;
      // The cap keeps far or infinite hits within uint16_t.
      depth_[pixel] = static_cast<uint16_t>(std::lround(std::min(nearest * 1000, 60000.0)));
      truth_[pixel] = truth;
    }
  }
}

// x1 and y1 are exclusive, and nothing is clipped: the rectangle must lie inside the image.
void RoomFixture::Drop(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  for (uint32_t y = y0; y < y1; ++y) {
    std::fill(depth_.begin() + y * camera_.width + x0, depth_.begin() + y * camera_.width + x1, 0);
  }
}

void RoomFixture::PushBack(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint16_t farther) {
  for (uint32_t y = y0; y < y1; ++y) {
    // Dropped pixels are raised from 0 too, so call Drop afterwards where both overlap. Sums past
    // 65535 wrap.
    for (uint32_t x = x0; x < x1; ++x) depth_[size_t{y} * camera_.width + x] += farther;
  }
}

// Blotches lie on a grid fixed to the image, not to the person; blockPx must not be 0.
void RoomFixture::Darken(uint16_t id, uint32_t blockPx, uint32_t pattern) {
  for (uint32_t y = 0; y < camera_.height; ++y) {
    for (uint32_t x = 0; x < camera_.width; ++x) {
      const size_t pixel = size_t{y} * camera_.width + x;
      // A multiplicative hash of the blotch and the pattern.
      const uint32_t blotch = (x / blockPx) * 73856093u ^ (y / blockPx) * 19349663u ^
                              pattern * 83492791u;
      if (truth_[pixel] == id && (blotch * 2654435761u >> 16) % 3 != 0) depth_[pixel] = 0;
    }
  }
}

void AddPerson(std::vector<WorldBox>* boxes, uint16_t id, double x, double z, double heightM,
               bool stride) {
  // Proportions are set for 1.75 m and scaled: at 1.4 m, k is 0.8 and the hips are at 0.68 m.
  const double k = heightM / 1.75;
  const double hips = 0.85 * k;
  const double shoulders = 1.45 * k;
  const double chin = 1.5 * k;
  const double half = 0.12 * k;  // of the trunk's depth
  if (stride) {
    // One leg is nearer the camera and the other farther, with a gap of 0.08 * k between them
    // sideways.
    boxes->push_back({x - 0.18 * k, 0, z - 0.25 * k, x - 0.04 * k, hips, z - 0.1 * k, id});
    boxes->push_back({x + 0.04 * k, 0, z + 0.1 * k, x + 0.18 * k, hips, z + 0.25 * k, id});
  } else {
    boxes->push_back({x - 0.17 * k, 0, z - 0.08 * k, x + 0.17 * k, hips, z + 0.08 * k, id});
  }
  boxes->push_back({x - 0.23 * k, hips, z - half, x + 0.23 * k, shoulders, z + half, id});
  boxes->push_back({x - 0.05 * k, shoulders, z - 0.05 * k, x + 0.05 * k, chin, z + 0.05 * k, id});
  boxes->push_back({x - 0.09 * k, chin, z - 0.1 * k, x + 0.09 * k, heightM, z + 0.1 * k, id});
}

}  // namespace dravenholt::testing
