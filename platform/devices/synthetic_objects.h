// The movable objects of the simulated scene's scripts: a door, a chair and a box, drawn
// into a depth map as boxes and capsules with a depth test.
#pragma once

#include <cstdint>

#include "platform/devices/synthetic_camera.h"

namespace telvaro {

enum class ObjectKind : uint8_t { Door, Chair, Box };

// Where an object is. A door: x, z its hinge on the floor, yaw the angle it has swung open
// into the room (0 closed in a back-wall doorway 0.9 m wide, the panel running +x from the
// hinge). A chair: x, z the seat's centre, yaw the way its front faces (as a person's
// heading: 0 faces +z). A box: x, z its centre, y its bottom, yaw its turn about the vertical.
struct ObjectPlacement {
  double x = 0.0;
  double z = 0.0;
  double y = 0.0;
  double yaw = 0.0;
};

// Draws the object where it is nearer than `depth` and sets `truth` (when not null) there
// to `label`.
void DrawObject(const SyntheticCamera& camera, ObjectKind kind, const ObjectPlacement& at,
                uint16_t label, uint16_t* depth, uint16_t* truth);

}  // namespace telvaro
