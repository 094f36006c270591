// MirrorBlock: the claim, then the block and its side object written under
// the block's mutex.
#include "tools/bridge/mirror_block.h"

namespace corvessa::tools {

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
  claim_ = claim;
  status = xnOSLockMutex(claim_, 0);
  if (status != StatusOk) return status;
  status = memory_.Init(local);
  if (status != StatusOk) return status;
  status = memory_.Create();
  if (status != StatusOk) return status;
  return side_.Open(memory_.baseName);
}

XnStatus MirrorBlock::Write(FrameContent frame, uint32_t writerRole, bool allowStepBack) {
  if (frame.count > kScenePointsCapacity) return StatusBadArgument;
  const XnStatus status = xnOSLockMutex(memory_.mutexHandle, kBlockLockTimeoutMs);
  if (status != StatusOk) return status;
  ScenePointsBlock& block = *memory_.block;
  if (frame.timestamp <= block.timestamp && !allowStepBack) {
    xnOSUnLockMutexQuietly(memory_.mutexHandle);
    return StatusClientNotNewer;
  }
  const bool client = writerRole == kSideWriterClient;
  frame.setFlags = client ? kClientUpdatedFlag : 0;
  block.flags &= ~kClientUpdatedFlag;
  const FrameWriter writer{writerRole, client ? kSideModeStandby : kSideModeServing, 0, 0};
  WriteFrame(block, side_.side, memory_.baseName, frame, writer);
  return xnOSUnLockMutex(memory_.mutexHandle);
}

}  // namespace corvessa::tools
