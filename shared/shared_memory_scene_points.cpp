// Update: one scene frame reduced to user points and written into the
// block under its mutex.
#include "shared/shared_memory_scene_points.h"

#include "shared/user_points.h"

XnStatus SharedMemoryScenePoints::Update(const xn::SceneMetaData& frame) {
  if (!created) return StatusOk;
  if (xnOSLockMutex(mutexHandle, kBlockLockTimeoutMs) != StatusOk) return StatusOk;
  if (block->timestamp < frame.Timestamp()) {
    UserPoints points;
    if (ReduceUserPoints(frame.Data(), frame.XRes(), frame.YRes(), &points) == StatusOk) {
      block->timestamp = frame.Timestamp();
      for (uint32_t i = 0; i < points.count; ++i) block->points[i] = points.points[i];
      block->pointCount = points.count;
    }
  }
  xnOSUnLockMutex(mutexHandle);
  return StatusOk;
}
