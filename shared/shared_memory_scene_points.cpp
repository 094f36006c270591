// Update: one scene frame reduced to user points and written into the
// block under its mutex.
#include "shared/shared_memory_scene_points.h"

#include "shared/user_points.h"

XnStatus SharedMemoryScenePoints::Update(const xn::SceneMetaData& frame) {
  if (!created) return StatusOk;
  // Returns before the unlock below, as the mutex is not held here.
  if (xnOSLockMutex(mutexHandle, kBlockLockTimeoutMs) != StatusOk) return StatusOk;
  // Compared under the mutex because clients write the block too; an equal timestamp is skipped.
  // The reduction goes to a local, so its failure leaves the block as it was.
  if (block->timestamp < frame.Timestamp()) {
    UserPoints points;
    if (ReduceUserPoints(frame.Data(), frame.XRes(), frame.YRes(), &points) == StatusOk) {
      WriteFrame(*block, side.side, baseName,
                 {frame.Timestamp(), points.points, points.users, points.count, 0, frame.XRes(),
                  frame.YRes()},
                 writer_);
    }
  }
  xnOSUnLockMutex(mutexHandle);
  return StatusOk;
}

// The limits are kept even when Open fails; side.side is then null and WriteFrame fills only the
// block.
XnStatus SharedMemoryScenePoints::CreateSide(uint32_t noClientsExit, uint32_t noClientsTakeOver) {
  writer_.noClientsExit = noClientsExit;
  writer_.noClientsTakeOver = noClientsTakeOver;
  return side.Open(baseName);
}
