// The solid shapes people and objects of the simulated scene are made of, and
// their drawing into a depth map by ray casting with a depth test.
#pragma once

#include <cstdint>

#include "platform/devices/synthetic_camera.h"
#include "platform/devices/synthetic_geometry.h"

namespace telvaro {

// All points within `radius` of the segment from `a` to `b` (world coordinates).
struct Capsule {
  Vec3 a;
  Vec3 b;
  double radius = 0.0;
};

// An ellipsoid with orthonormal `axes` and their semi-axis lengths `radii`.
struct Ellipsoid {
  Vec3 centre;
  Vec3 axes[3];
  double radii[3] = {};
};

// A box with orthonormal `axes` and half side lengths `halves`.
struct OrientedBox {
  Vec3 centre;
  Vec3 axes[3];
  double halves[3] = {};
};

// Where the shape's surface is nearer than depth[i] (millimetres along the optical axis, a
// row-major camera.Width() x camera.Height() map), sets depth[i] to it and, when `truth` is
// not null, truth[i] to `label`. Only the pixels within the shape's projected bounds are
// visited; a shape reaching behind the sensor is not drawn.
void DrawCapsule(const SyntheticCamera& camera, const Capsule& capsule, uint16_t label,
                 uint16_t* depth, uint16_t* truth);
void DrawEllipsoid(const SyntheticCamera& camera, const Ellipsoid& ellipsoid, uint16_t label,
                   uint16_t* depth, uint16_t* truth);
void DrawBox(const SyntheticCamera& camera, const OrientedBox& box, uint16_t label, uint16_t* depth,
             uint16_t* truth);

}  // namespace telvaro
