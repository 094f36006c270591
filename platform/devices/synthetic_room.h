// The static part of the simulated scene: rooms of walls, floor and ceiling with furniture,
// windows through which nothing is within the sensor's range and doorways onto a corridor.
#pragma once

#include <cstdint>
#include <span>

#include "platform/devices/synthetic_camera.h"
#include "platform/devices/synthetic_geometry.h"
#include "platform/devices/synthetic_shapes.h"
#include "platform/devices/synthetic_surface.h"

namespace telvaro {

// World coordinates as SyntheticCamera's: the floor is y = 0. The living room's measures
// (the endless walk's room):
constexpr double kRoomHalfWidthM = 3.0;  // side walls at x = -3 and x = +3
constexpr double kRoomBackWallM = 6.2;   // back wall at z = 6.2
constexpr double kRoomCeilingM = 2.6;

// The floor area taken by something standing on it, x0 < x1, z0 < z1.
struct FloorRect {
  double x0, z0, x1, z1;
};

struct RoomSolid {
  Box box;
  Surface surface;
};

// A hole in the back wall (x and y of `area`): a window when corridorM is 0, else a doorway
// onto a corridor that deep, reaching 0.6 m beyond the doorway on both sides.
struct RoomOpening {
  Box area;
  double corridorM;
};

struct RoomLayout {
  double halfWidthM;  // side walls at -halfWidthM and +halfWidthM
  double backWallM;
  double ceilingM;
  std::span<const RoomSolid> solids;
  std::span<const RoomOpening> openings;
  std::span<const Capsule> plants;  // matte
};

// A living room (sideboard, desk, shelf, plant, window), an office (a doorway in the back
// wall, filing cabinet, dark sofa, table, whiteboard) and a hall whose back wall lies beyond
// the sensor's range (pillar, dark bench, dark rug).
const RoomLayout& LivingRoom();
const RoomLayout& OfficeRoom();
const RoomLayout& HallRoom();

// What stands on the living room's floor, for the endless walk's people to walk around.
std::span<const FloorRect> RoomObstacles();

// Writes the room's noise-free depth into camera.Width() x camera.Height() values:
// millimetres along the optical axis, kMaxCleanDepthMm where the ray leaves through a
// window; and what surface each pixel sees.
void RenderRoom(const SyntheticCamera& camera, const RoomLayout& room, uint16_t* depth,
                Surface* surface);
// The living room's depth alone.
void RenderRoom(const SyntheticCamera& camera, uint16_t* depth);

}  // namespace telvaro
