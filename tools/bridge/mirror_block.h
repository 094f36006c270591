// The local block that corvessa bridge subscribe writes as a server would,
// and its claim on the local connection string: one mirror per local name.
#pragma once

#include <cstdint>
#include <span>

#include "framework/telvaro.h"
#include "shared/scene_points_block.h"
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
  // mirror that dies frees it), then opens the block of `local`, creating it
  // when no one has. StatusOsMutexLockTimeout: another mirror holds the
  // claim. Other statuses are the failing platform call's. Called once.
  XnStatus Open(const char* local);

  // Writes one frame under the block's mutex: the timestamp, the points and
  // their count, and the ClientUpdated bit as the source had it; the other
  // flag bits stay. The unlock wakes the waiting clients. Returns the lock's
  // status (the block is untouched unless it is 0); StatusBadArgument for
  // more points than the block holds.
  XnStatus Write(uint64_t timestamp, std::span<const ScenePoint> points, bool clientWrote);

 private:
  XnMutexHandle claim_ = nullptr;
  SharedMemory memory_;
};

}  // namespace corvessa::tools
