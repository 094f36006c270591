// Reads the user points of a sensor's shared scene block, for seeding the
// labels when the server takes the scene analysis back from a client.
#pragma once

#include <array>
#include <cstdint>

#include "framework/telvaro.h"
#include "shared/scene_points_block.h"

namespace dravenholt {

// The points part of a block as it was read.
struct BlockPoints {
  uint32_t pointCount = 0;  // as the block held it; may exceed kScenePointsCapacity
  std::array<ScenePoint, kScenePointsCapacity> points{};
};

// Opens the block's mutex and shared memory as the server names them from
// `connectionString` (SharedMemory), takes the mutex within
// kBlockLockTimeoutMs (it is re-entrant, so a caller of this thread may hold it
// already), copies pointCount and the ten points, releases the mutex and closes
// both again. Returns StatusOk with `result` filled, or the status of the first
// framework call that failed, `result` untouched (nothing was read when the lock
// was not had).
XnStatus ReadBlockPoints(const char* connectionString, BlockPoints* result);

}  // namespace dravenholt
