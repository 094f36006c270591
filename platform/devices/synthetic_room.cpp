// The simulated rooms, cast once per scene: a box of walls, floor and ceiling with openings
// in the back wall, and solid boxes and capsules for the furniture.
#include "platform/devices/synthetic_room.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "platform/devices/synthetic_geometry.h"
#include "platform/devices/synthetic_noise.h"
#include "platform/devices/synthetic_shapes.h"

namespace telvaro {
namespace {

// The living room: the window in the back wall spans x from -1.0 to -0.4, y from 1.15 to 1.65.
constexpr Box kSideboard{{-2.7, 0.0, 5.75}, {-1.3, 0.85, kRoomBackWallM}};
constexpr Box kDesk{{0.9, 0.0, 3.0}, {1.8, 0.76, 3.6}};
constexpr Box kShelf{{0.6, 1.05, 6.12}, {1.8, 1.6, kRoomBackWallM}};
constexpr RoomSolid kLivingSolids[] = {
    {kSideboard, Surface::Shiny}, {kDesk, Surface::Matte}, {kShelf, Surface::Matte}};
constexpr RoomOpening kLivingOpenings[] = {
    {{{-1.0, 1.15, kRoomBackWallM}, {-0.4, 1.65, kRoomBackWallM}}, 0.0}};
// A potted plant: a rounded column on the floor.
constexpr Capsule kPlant{{-1.6, 0.22, 4.8}, {-1.6, 0.95, 4.8}, 0.22};
constexpr Capsule kLivingPlants[] = {kPlant};

constexpr FloorRect kObstacles[] = {
    {kSideboard.lo.x, kSideboard.lo.z, kSideboard.hi.x, kSideboard.hi.z},
    {kDesk.lo.x, kDesk.lo.z, kDesk.hi.x, kDesk.hi.z},
    {kPlant.a.x - kPlant.radius, kPlant.a.z - kPlant.radius, kPlant.a.x + kPlant.radius,
     kPlant.a.z + kPlant.radius},
};

// The office: narrower and higher, a doorway at x 0.3 to 1.2 onto a corridor 2.5 m deep.
constexpr double kOfficeBackM = 5.0;
constexpr RoomSolid kOfficeSolids[] = {
    {{{-2.3, 0.0, 3.5}, {-1.8, 1.3, 4.1}}, Surface::Shiny},  // filing cabinet
    {{{-2.0, 0.0, 4.2}, {-0.4, 0.8, 5.0}}, Surface::Dark},   // sofa
    {{{1.3, 0.0, 2.0}, {2.2, 0.74, 2.8}}, Surface::Matte},   // table
    {{{2.25, 0.9, 2.5}, {2.3, 1.9, 4.0}}, Surface::Shiny},   // whiteboard
};
constexpr RoomOpening kOfficeOpenings[] = {
    {{{0.3, 0.0, kOfficeBackM}, {1.2, 2.05, kOfficeBackM}}, 2.5}};

// The hall: wide and high, the back wall beyond the range of either sensor model.
constexpr RoomSolid kHallSolids[] = {
    {{{1.0, 0.0, 6.8}, {1.4, 3.2, 7.2}}, Surface::Matte},  // pillar
    {{{1.5, 0.0, 4.0}, {3.2, 0.45, 4.5}}, Surface::Dark},    // bench
    {{{-1.0, 0.0, 2.0}, {1.0, 0.01, 3.5}}, Surface::Dark},   // rug
};
constexpr Capsule kHallPlants[] = {{{-3.5, 0.25, 1.2}, {-3.5, 1.1, 1.2}, 0.25}};

constexpr RoomLayout kLiving{kRoomHalfWidthM, kRoomBackWallM,  kRoomCeilingM,
                             kLivingSolids,   kLivingOpenings, kLivingPlants};
constexpr RoomLayout kOffice{2.3, kOfficeBackM, 2.8, kOfficeSolids, kOfficeOpenings, {}};
constexpr RoomLayout kHall{4.0, 8.6, 3.2, kHallSolids, {}, kHallPlants};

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

// Where a ray from inside the box leaves it.
double Leave(const Box& box, Vec3 origin, Vec3 direction) {
  double t = kFar;
  for (int axis = 0; axis < 3; ++axis) {
    const double d = Axis(direction, axis);
    if (d == 0.0) continue;
    const double wall = d > 0.0 ? Axis(box.hi, axis) : Axis(box.lo, axis);
    t = std::min(t, (wall - Axis(origin, axis)) / d);
  }
  return t;
}

// Where a ray from inside the room meets its walls, floor or ceiling, the far side of a
// doorway's corridor, or kFar through a window.
double CastWalls(const RoomLayout& room, Vec3 origin, Vec3 direction) {
  const Box walls{{-room.halfWidthM, 0.0, -1.0}, {room.halfWidthM, room.ceilingM, room.backWallM}};
  const double t = Leave(walls, origin, direction);
  const Vec3 hit = origin + t * direction;
  if (hit.z < room.backWallM - 1e-9) return t;
  for (const RoomOpening& opening : room.openings) {
    const Box& a = opening.area;
    if (hit.x <= a.lo.x || hit.x >= a.hi.x || hit.y <= a.lo.y || hit.y >= a.hi.y) continue;
    if (opening.corridorM <= 0.0) return kFar;
    const Box corridor{{a.lo.x - 0.6, 0.0, room.backWallM},
                       {a.hi.x + 0.6, room.ceilingM, room.backWallM + opening.corridorM}};
    return Leave(corridor, origin, direction);
  }
  return t;
}

}  // namespace

const RoomLayout& LivingRoom() { return kLiving; }
const RoomLayout& OfficeRoom() { return kOffice; }
const RoomLayout& HallRoom() { return kHall; }

std::span<const FloorRect> RoomObstacles() { return kObstacles; }

void RenderRoom(const SyntheticCamera& camera, const RoomLayout& room, uint16_t* depth,
                Surface* surface) {
  const Vec3 origin = camera.Position();
  for (uint32_t v = 0; v < camera.Height(); ++v) {
    for (uint32_t u = 0; u < camera.Width(); ++u) {
      // With the camera-space direction's z at 1, the ray parameter is the depth.
      const Vec3 direction = camera.DirectionToWorld({camera.RayX(u), camera.RayY(v), 1.0});
      double t = CastWalls(room, origin, direction);
      Surface seen = Surface::Matte;
      for (const RoomSolid& solid : room.solids) {
        const double enter = Enter(solid.box, origin, direction);
        if (enter < t) {
          t = enter;
          seen = solid.surface;
        }
      }
      const size_t i = static_cast<size_t>(v) * camera.Width() + u;
      depth[i] = static_cast<uint16_t>(std::min(std::round(t * 1000.0), double{kMaxCleanDepthMm}));
      surface[i] = seen;
    }
  }
  // Plants are matte: where one is drawn, the surface is.
  std::vector<uint16_t> drawn(static_cast<size_t>(camera.Width()) * camera.Height(), 0);
  for (const Capsule& plant : room.plants) DrawCapsule(camera, plant, 1, depth, drawn.data());
  for (size_t i = 0; i < drawn.size(); ++i) {
    if (drawn[i] != 0) surface[i] = Surface::Matte;
  }
}

void RenderRoom(const SyntheticCamera& camera, uint16_t* depth) {
  std::vector<Surface> surface(static_cast<size_t>(camera.Width()) * camera.Height());
  RenderRoom(camera, LivingRoom(), depth, surface.data());
}

}  // namespace telvaro
