// The simulated room, cast once per scene: a box of walls, floor and ceiling with a window
// in the back wall, and solid boxes and a capsule for the furniture.
#include "platform/devices/synthetic_room.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "platform/devices/synthetic_geometry.h"
#include "platform/devices/synthetic_noise.h"
#include "platform/devices/synthetic_shapes.h"

namespace telvaro {
namespace {

constexpr Box kRoom{{-kRoomHalfWidthM, 0.0, -1.0},
                    {kRoomHalfWidthM, kRoomCeilingM, kRoomBackWallM}};
// The window in the back wall: x from -1.0 to -0.4, y from 1.15 to 1.65.
constexpr Box kWindow{{-1.0, 1.15, kRoomBackWallM}, {-0.4, 1.65, kRoomBackWallM}};

constexpr Box kSideboard{{-2.7, 0.0, 5.75}, {-1.3, 0.85, kRoomBackWallM}};
constexpr Box kDesk{{0.9, 0.0, 3.0}, {1.8, 0.76, 3.6}};
constexpr Box kShelf{{0.6, 1.05, 6.12}, {1.8, 1.6, kRoomBackWallM}};
constexpr Box kSolids[] = {kSideboard, kDesk, kShelf};
// A potted plant: a rounded column on the floor.
constexpr Capsule kPlant{{-1.6, 0.22, 4.8}, {-1.6, 0.95, 4.8}, 0.22};

constexpr FloorRect kObstacles[] = {
    {kSideboard.lo.x, kSideboard.lo.z, kSideboard.hi.x, kSideboard.hi.z},
    {kDesk.lo.x, kDesk.lo.z, kDesk.hi.x, kDesk.hi.z},
    {kPlant.a.x - kPlant.radius, kPlant.a.z - kPlant.radius, kPlant.a.x + kPlant.radius,
     kPlant.a.z + kPlant.radius},
};

constexpr double kFar = std::numeric_limits<double>::infinity();

double Axis(Vec3 v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Where a ray from outside enters the box, or kFar.
double Enter(const Box& box, Vec3 origin, Vec3 direction) {
  double near = 0.0;
  double far = kFar;
  for (int axis = 0; axis < 3; ++axis) {
    const double o = Axis(origin, axis);
    const double d = Axis(direction, axis);
    const double lo = Axis(box.lo, axis);
    const double hi = Axis(box.hi, axis);
    if (d == 0.0) {
      if (o < lo || o > hi) return kFar;
      continue;
    }
    const double t0 = (lo - o) / d;
    const double t1 = (hi - o) / d;
    near = std::max(near, std::min(t0, t1));
    far = std::min(far, std::max(t0, t1));
  }
  return near <= far ? near : kFar;
}

// Where a ray from inside the room meets its walls, floor or ceiling, or kFar through the
// window.
double Leave(Vec3 origin, Vec3 direction) {
  double t = kFar;
  for (int axis = 0; axis < 3; ++axis) {
    const double d = Axis(direction, axis);
    if (d == 0.0) continue;
    const double wall = d > 0.0 ? Axis(kRoom.hi, axis) : Axis(kRoom.lo, axis);
    t = std::min(t, (wall - Axis(origin, axis)) / d);
  }
  const Vec3 hit = origin + t * direction;
  const bool throughWindow = hit.z >= kRoomBackWallM - 1e-9 && hit.x > kWindow.lo.x &&
                             hit.x < kWindow.hi.x && hit.y > kWindow.lo.y && hit.y < kWindow.hi.y;
  return throughWindow ? kFar : t;
}

}  // namespace

std::span<const FloorRect> RoomObstacles() { return kObstacles; }

void RenderRoom(const SyntheticCamera& camera, uint16_t* depth) {
  const Vec3 origin = camera.Position();
  for (uint32_t v = 0; v < camera.Height(); ++v) {
    for (uint32_t u = 0; u < camera.Width(); ++u) {
      // With the camera-space direction's z at 1, the ray parameter is the depth.
      const Vec3 direction = camera.DirectionToWorld({camera.RayX(u), camera.RayY(v), 1.0});
      double t = Leave(origin, direction);
      for (const Box& solid : kSolids) t = std::min(t, Enter(solid, origin, direction));
      depth[static_cast<size_t>(v) * camera.Width() + u] =
          static_cast<uint16_t>(std::min(std::round(t * 1000.0), double{kMaxCleanDepthMm}));
    }
  }
  DrawCapsule(camera, kPlant, 0, depth, nullptr);
}

}  // namespace telvaro
