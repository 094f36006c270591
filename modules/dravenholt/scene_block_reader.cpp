#include "modules/dravenholt/scene_block_reader.h"

#include <algorithm>

#include "shared/shared_memory.h"

namespace dravenholt {

XnStatus ReadBlockPoints(const char* connectionString, BlockPoints* result) {
  if (connectionString == nullptr || result == nullptr) return StatusNullArgument;
  // The server's own naming and opening, so the module meets the block it writes.
  SharedMemory shared;
  XnStatus status = shared.Init(connectionString);
  if (status != StatusOk) return status;
  status = shared.Create();
  if (status != StatusOk) return status;
  status = xnOSLockMutex(shared.mutexHandle, kBlockLockTimeoutMs);
  if (status != StatusOk) return status;
  result->pointCount = shared.block->pointCount;
  std::copy_n(shared.block->points, kScenePointsCapacity, result->points.begin());
  xnOSUnLockMutex(shared.mutexHandle);
  return StatusOk;
}

}  // namespace dravenholt
