// The local block and side object that corvessa bridge subscribe writes as a
// server or a client would, and its claim on the local connection string:
// one mirror per local name.
#pragma once

#include <cstdint>

#include "framework/telvaro.h"
#include "shared/scene_frame_writer.h"
#include "shared/scene_side_object.h"
#include "shared/shared_memory.h"

namespace corvessa::tools {

// Suffix of the named mutex a mirror holds for as long as it runs.
inline constexpr char kMirrorClaimSuffix[] = "-Mirror";

// Neither copied nor moved: the handles have one owner.
class MirrorBlock {
 public:
  MirrorBlock() = default;
  ~MirrorBlock();
  MirrorBlock(const MirrorBlock&) = delete;
  MirrorBlock& operator=(const MirrorBlock&) = delete;

  // Claims the local connection string by taking the named mutex
  // "<local>-Mirror" without waiting and holding it until destroyed (a
  // mirror that dies frees it), then opens the block of `local` and its side
  // object, creating them when no one has. StatusOsMutexLockTimeout: another
  // mirror holds the claim. Other statuses are the failing platform call's.
  // Called once.
  XnStatus Open(const char* local);

  // Writes one frame under the block's mutex with the shared writer, as the
  // source's writer would: the block's timestamp, points and count, the
  // ClientUpdated bit set for a client writer and cleared for the server (the
  // other bits stay), and the side object's description with this process as
  // the writer, in `writerRole` (kSideWriterServer or kSideWriterClient; its
  // mode is serving or standby) and frame.users' labels. frame.setFlags is
  // ignored. StatusClientNotNewer, touching nothing, for a timestamp not above
  // the block's unless `allowStepBack`; StatusBadArgument for more points
  // than the block holds; otherwise the lock's status (the block is untouched
  // unless it is 0). The unlock and the side's sequence wake the waiters.
  XnStatus Write(FrameContent frame, uint32_t writerRole, bool allowStepBack);

 private:
  XnMutexHandle claim_ = nullptr;
  SharedMemory memory_;
  SceneSideObject side_;
};

}  // namespace corvessa::tools
