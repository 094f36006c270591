// The static part of the simulated scene: a room with furniture, a wall shelf, a plant
// and a window through which nothing is within the sensor's range.
#pragma once

#include <cstdint>
#include <span>

#include "platform/devices/synthetic_camera.h"

namespace telvaro {

// World coordinates as SyntheticCamera's: the floor is y = 0.
constexpr double kRoomHalfWidthM = 3.0;  // side walls at x = -3 and x = +3
constexpr double kRoomBackWallM = 6.2;   // back wall at z = 6.2
constexpr double kRoomCeilingM = 2.6;

// The floor area taken by something standing on it, x0 < x1, z0 < z1.
struct FloorRect {
  double x0, z0, x1, z1;
};

// What stands on the floor, for people to walk around.
std::span<const FloorRect> RoomObstacles();

// Writes the room's noise-free depth into camera.Width() x camera.Height() values:
// millimetres along the optical axis, kMaxCleanDepthMm where the ray leaves through the window.
void RenderRoom(const SyntheticCamera& camera, uint16_t* depth);

}  // namespace telvaro
