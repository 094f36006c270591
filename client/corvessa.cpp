// The client library's one implementation: the C ABI of corvessa.h over the
// shared block's SharedMemory and the platform's named mutex.
#include "client/corvessa.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <thread>

#include "framework/telvaro.h"
#include "shared/scene_points_block.h"
#include "shared/shared_memory.h"

// The C header repeats a few framework numbers so that C callers need no C++.
static_assert(kCorvessaNullArgument == StatusNullArgument);
static_assert(kCorvessaBadArgument == StatusBadArgument);
static_assert(kCorvessaLockTimeout == StatusOsMutexLockTimeout);
static_assert(kCorvessaDamagedBlock == StatusClientDamagedBlock);
static_assert(kCorvessaNoPublication == StatusClientNoPublication);
static_assert(kCorvessaWaitTimeout == StatusClientWaitTimeout);
static_assert(kCorvessaPointsCapacity == kScenePointsCapacity);
static_assert(kCorvessaClientUpdated == kClientUpdatedFlag);
static_assert(kCorvessaLockTimeoutMs == kBlockLockTimeoutMs);
static_assert(sizeof(CorvessaPoint) == sizeof(ScenePoint));

struct CorvessaBlock {
  SharedMemory memory;
};

namespace corvessa {
namespace {

using Clock = std::chrono::steady_clock;

// After this many reads in a row that found nothing new, each further wake
// is answered after a pause: other clients' reads release the mutex too, and
// two waiting clients would otherwise wake each other without end.
constexpr unsigned kIdleReadsBeforePause = 2;
constexpr std::chrono::microseconds kFirstPause{25};
constexpr std::chrono::microseconds kLongestPause{1000};

// Holds the block's mutex for one access; the status says whether it does.
class BlockLock {
 public:
  explicit BlockLock(XnMutexHandle mutex)
      : mutex_(mutex), status_(xnOSLockMutex(mutex, kBlockLockTimeoutMs)) {}
  ~BlockLock() {
    if (status_ == StatusOk) xnOSUnLockMutex(mutex_);
  }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;
  XnStatus Status() const { return status_; }

 private:
  XnMutexHandle mutex_;
  XnStatus status_;
};

CorvessaPoint ToClientPoint(const ScenePoint& point) { return {point.x, point.y, point.z}; }
ScenePoint ToBlockPoint(const CorvessaPoint& point) { return {point.x, point.y, point.z}; }

// Copies the block; the count is checked before any point is read, so a
// damaged count never leads past the block.
XnStatus CopyBlock(const ScenePointsBlock& block, CorvessaSnapshot& snapshot) {
  snapshot = CorvessaSnapshot{};
  snapshot.timestamp = block.timestamp;
  snapshot.flags = block.flags;
  snapshot.blockPointCount = block.pointCount;
  if (block.pointCount > kScenePointsCapacity) return StatusClientDamagedBlock;
  snapshot.pointCount = block.pointCount;
  for (uint32_t i = 0; i < block.pointCount; ++i)
    snapshot.points[i] = ToClientPoint(block.points[i]);
  return StatusOk;
}

// A snapshot read that also tells how many full releases the mutex will have
// had once this read's own release is done: anything beyond that is another
// process's (or thread's) access.
XnStatus ReadCounted(const CorvessaBlock& handle, CorvessaSnapshot& snapshot,
                     uint32_t& releasesAfterOurs) {
  const BlockLock lock(handle.memory.mutexHandle);
  if (lock.Status() != StatusOk) return lock.Status();
  const XnStatus counted = xnOSGetMutexReleaseCount(handle.memory.mutexHandle, &releasesAfterOurs);
  if (counted != StatusOk) return counted;
  ++releasesAfterOurs;
  return CopyBlock(*handle.memory.block, snapshot);
}

uint32_t CeilMilliseconds(Clock::duration left) {
  return static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void PauseAfterIdleReads(unsigned idleReads, Clock::duration left) {
  if (idleReads < kIdleReadsBeforePause) return;
  const unsigned doublings = idleReads - kIdleReadsBeforePause;
  Clock::duration pause = kLongestPause;
  if (doublings < 6) pause = std::min<Clock::duration>(kFirstPause * (1u << doublings), pause);
  std::this_thread::sleep_for(std::min(pause, left));
}

XnStatus WaitNewer(const CorvessaBlock& handle, uint64_t after, uint32_t timeoutMs,
                   CorvessaSnapshot& snapshot) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool firstRead = true;
  bool timestampMoved = false;
  uint64_t firstTimestamp = 0;
  unsigned idleReads = 0;
  for (;;) {
    uint32_t seen = 0;
    const XnStatus read = ReadCounted(handle, snapshot, seen);
    if (read != StatusOk && read != StatusClientDamagedBlock) return read;
    if (snapshot.timestamp > after) return read;
    if (firstRead) {
      firstTimestamp = snapshot.timestamp;
      firstRead = false;
    } else {
      timestampMoved = timestampMoved || snapshot.timestamp != firstTimestamp;
      ++idleReads;
    }
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      return timestampMoved ? StatusClientWaitTimeout : StatusClientNoPublication;
    }
    PauseAfterIdleReads(idleReads, left);
    const XnStatus woke =
        xnOSWaitMutexRelease(handle.memory.mutexHandle, seen, CeilMilliseconds(left));
    if (woke != StatusOk && woke != StatusOsMutexWaitTimeout) return woke;
  }
}

}  // namespace
}  // namespace corvessa

extern "C" {

CorvessaStatus CorvessaOpenBlock(const char* connection, CorvessaBlock** block) {
  if (block == nullptr) return StatusNullArgument;
  *block = nullptr;
  if (connection == nullptr) return StatusNullArgument;
  std::unique_ptr<CorvessaBlock> opened(new (std::nothrow) CorvessaBlock);
  if (opened == nullptr) return StatusOutOfMemory;
  XnStatus status = opened->memory.Init(connection);
  if (status == StatusOk) status = opened->memory.Create();
  if (status != StatusOk) return status;
  *block = opened.release();
  return StatusOk;
}

void CorvessaCloseBlock(CorvessaBlock* block) { std::unique_ptr<CorvessaBlock> closing(block); }

CorvessaStatus CorvessaReadSnapshot(CorvessaBlock* block, CorvessaSnapshot* snapshot) {
  if (block == nullptr || snapshot == nullptr) return StatusNullArgument;
  const corvessa::BlockLock lock(block->memory.mutexHandle);
  if (lock.Status() != StatusOk) return lock.Status();
  return corvessa::CopyBlock(*block->memory.block, *snapshot);
}

CorvessaStatus CorvessaWaitNewer(CorvessaBlock* block, uint64_t after, uint32_t timeoutMs,
                                 CorvessaSnapshot* snapshot) {
  if (block == nullptr || snapshot == nullptr) return StatusNullArgument;
  return corvessa::WaitNewer(*block, after, timeoutMs, *snapshot);
}

CorvessaStatus CorvessaPublish(CorvessaBlock* block, uint64_t timestamp,
                               const CorvessaPoint* points, uint32_t count) {
  if (block == nullptr) return StatusNullArgument;
  if (count > kScenePointsCapacity) return StatusBadArgument;
  if (points == nullptr && count != 0) return StatusNullArgument;
  const corvessa::BlockLock lock(block->memory.mutexHandle);
  if (lock.Status() != StatusOk) return lock.Status();
  ScenePointsBlock& target = *block->memory.block;
  target.timestamp = timestamp;
  for (uint32_t i = 0; i < count; ++i) target.points[i] = corvessa::ToBlockPoint(points[i]);
  target.pointCount = count;
  target.flags |= kClientUpdatedFlag;
  return StatusOk;
}

const char* CorvessaStatusText(CorvessaStatus status) { return xnGetStatusString(status); }

}  // extern "C"
