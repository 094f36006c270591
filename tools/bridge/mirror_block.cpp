// MirrorBlock: the claim, then the block written under its mutex.
#include "tools/bridge/mirror_block.h"

namespace corvessa::tools {

// Holds a named mutex as the claim on a local name and writes frames into that name's shared block
// under a second mutex, the block's own. Open must succeed before Write is called, since it sets
// up the memory whose mutex and block Write uses. The claim comes before the memory is touched, so
// a second mirror is turned away before it reaches the block.
MirrorBlock::~MirrorBlock() {
  if (claim_ != nullptr) xnOSCloseMutex(&claim_);
}

XnStatus MirrorBlock::Open(const char* local) {
  char claimName[kSharedNameCapacity] = {};
  uint32_t written = 0;
  XnStatus status =
      xnOSStrFormat(claimName, kSharedNameCapacity, &written, "%s%s", local, kMirrorClaimSuffix);
  if (status != StatusOk) return status;
  XnMutexHandle claim = nullptr;
  status = xnOSCreateNamedMutex(&claim, claimName);
  if (status != StatusOk) return status;
  // Stored before the lock is tried, so that the destructor closes the handle even when the claim
  // is refused.
  claim_ = claim;
  status = xnOSLockMutex(claim_, 0);
  if (status != StatusOk) return status;
  status = memory_.Init(local);
  if (status != StatusOk) return status;
  return memory_.Create();
}

XnStatus MirrorBlock::Write(uint64_t timestamp, std::span<const ScenePoint> points,
                            bool clientWrote) {
  if (points.size() > kScenePointsCapacity) return StatusBadArgument;
  const XnStatus status = xnOSLockMutex(memory_.mutexHandle, kBlockLockTimeoutMs);
  if (status != StatusOk) return status;
  ScenePointsBlock& block = *memory_.block;
  block.timestamp = timestamp;
  for (size_t i = 0; i < points.size(); ++i) block.points[i] = points[i];
  block.pointCount = static_cast<uint32_t>(points.size());
  block.flags = clientWrote ? (block.flags | kClientUpdatedFlag) : (block.flags & ~kClientUpdatedFlag);
  return xnOSUnLockMutex(memory_.mutexHandle);
}

}  // namespace corvessa::tools
