// Measures of the simulated objects: an interior door leaf, a dining chair and a moving box.
#include "platform/devices/synthetic_objects.h"

#include <cmath>

#include "platform/devices/synthetic_geometry.h"
#include "platform/devices/synthetic_shapes.h"

namespace telvaro {
namespace {

// Turns an object's kind and placement into boxes and capsules and draws them into the caller's
// depth and truth maps. DrawObject picks the routine for the kind; that routine builds its axes
// from the yaw, places its parts by the measures below and draws them all under one label. Nothing
// is kept between calls.
constexpr double kDoorWidthM = 0.9;
// 1 cm less than the top of the office doorway, 2.05 m.
constexpr double kDoorHeightM = 2.04;
constexpr double kDoorThicknessM = 0.04;

constexpr double kSeatHeightM = 0.45;
constexpr double kSeatHalfWidthM = 0.23;
constexpr double kSeatHalfDepthM = 0.22;
constexpr double kBackTopM = 0.95;

// Half extents, so the box measures 0.5 by 0.38 by 0.4 m.
constexpr double kBoxHalves[3] = {0.25, 0.19, 0.2};  // across, up, along its yaw

void DrawDoor(const SyntheticCamera& camera, const ObjectPlacement& at, uint16_t label,
              uint16_t* depth, uint16_t* truth) {
  // The leaf runs along `along` from the hinge; closed, it lies just inside the wall plane.
  const Vec3 along{std::cos(at.yaw), 0.0, -std::sin(at.yaw)};
  const Vec3 normal{std::sin(at.yaw), 0.0, std::cos(at.yaw)};  // toward the corridor
  // The placement gives the hinge, but OrientedBox takes a centre: a closed door hinged at x 0.3,
  // z 5.0 is centred at (0.75, 1.02, 4.98).
  const Vec3 centre = Vec3{at.x, 0.5 * kDoorHeightM, at.z} + 0.5 * kDoorWidthM * along -
                      0.5 * kDoorThicknessM * normal;
  const OrientedBox leaf{centre,
                         {along, {0.0, 1.0, 0.0}, normal},
                         {0.5 * kDoorWidthM, 0.5 * kDoorHeightM, 0.5 * kDoorThicknessM}};
  DrawBox(camera, leaf, label, depth, truth);
}

// Stands on the floor whatever at.y holds; only the moving box reads it.
void DrawChair(const SyntheticCamera& camera, const ObjectPlacement& at, uint16_t label,
               uint16_t* depth, uint16_t* truth) {
  const Vec3 forward{std::sin(at.yaw), 0.0, std::cos(at.yaw)};
  const Vec3 right{std::cos(at.yaw), 0.0, -std::sin(at.yaw)};
  const Vec3 up{0.0, 1.0, 0.0};
  const Vec3 floor{at.x, 0.0, at.z};
  // The centre lies half a thickness below the seat height, so the slab spans 0.40 to 0.45 m.
  const OrientedBox seat{floor + (kSeatHeightM - 0.025) * up,
                         {right, up, forward},
                         {kSeatHalfWidthM, 0.025, kSeatHalfDepthM}};
  DrawBox(camera, seat, label, depth, truth);
  const double backHalfHeight = 0.5 * (kBackTopM - kSeatHeightM);
  // Rises from the seat's top to 0.95 m, its rear face flush with the seat's rear edge at 0.22 m
  // behind the centre.
  const OrientedBox back{
      floor + (kSeatHeightM + backHalfHeight) * up - (kSeatHalfDepthM - 0.02) * forward,
      {right, up, forward},
      {kSeatHalfWidthM - 0.01, backHalfHeight, 0.02}};
  DrawBox(camera, back, label, depth, truth);
  for (const double side : {-1.0, 1.0}) {
    for (const double end : {-1.0, 1.0}) {
      // Legs are inset 3 cm from the seat's edges, at 0.20 m sideways and 0.19 m front and back.
      const Vec3 foot = floor + side * (kSeatHalfWidthM - 0.03) * right +
                        end * (kSeatHalfDepthM - 0.03) * forward;
      // The axis starts 0.02 m up to leave room for the 0.018 m radius, and ends at the seat's
      // underside, 0.40 m.
      DrawCapsule(camera, {foot + 0.02 * up, foot + (kSeatHeightM - 0.05) * up, 0.018}, label,
                  depth, truth);
    }
  }
}

void DrawMovingBox(const SyntheticCamera& camera, const ObjectPlacement& at, uint16_t label,
                   uint16_t* depth, uint16_t* truth) {
  const Vec3 forward{std::sin(at.yaw), 0.0, std::cos(at.yaw)};
  const Vec3 right{std::cos(at.yaw), 0.0, -std::sin(at.yaw)};
  // at.y is the bottom, so the centre is raised by half the height: at.y 0.5 puts it at 0.69.
  const OrientedBox box{{at.x, at.y + kBoxHalves[1], at.z},
                        {right, {0.0, 1.0, 0.0}, forward},
                        {kBoxHalves[0], kBoxHalves[1], kBoxHalves[2]}};
  DrawBox(camera, box, label, depth, truth);
}

}  // namespace

void DrawObject(const SyntheticCamera& camera, ObjectKind kind, const ObjectPlacement& at,
                uint16_t label, uint16_t* depth, uint16_t* truth) {
  // A kind without a case here draws nothing.
  switch (kind) {
    case ObjectKind::Door:
      DrawDoor(camera, at, label, depth, truth);
      return;
    case ObjectKind::Chair:
      DrawChair(camera, at, label, depth, truth);
      return;
    case ObjectKind::Box:
      DrawMovingBox(camera, at, label, depth, truth);
      return;
  }
}

}  // namespace telvaro
