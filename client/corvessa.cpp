// The client library's one implementation: the C ABI of corvessa.h over the
// shared block's SharedMemory and the platform's named mutex.
#include "client/corvessa.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <new>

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

// What an access does to the block. A read ends with a quiet unlock: only
// writes wake the clients waiting for a release, so waiting clients reading
// the block do not wake each other.
enum class Access { kRead, kWrite };

// Holds the block's mutex for one access; the status says whether it does.
class BlockLock {
 public:
  BlockLock(XnMutexHandle mutex, Access access)
      : mutex_(mutex), access_(access), status_(xnOSLockMutex(mutex, kBlockLockTimeoutMs)) {}
  ~BlockLock() {
    if (status_ != StatusOk) return;
    if (access_ == Access::kWrite) {
      xnOSUnLockMutex(mutex_);
    } else {
      xnOSUnLockMutexQuietly(mutex_);
    }
  }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;
  XnStatus Status() const { return status_; }

 private:
  XnMutexHandle mutex_;
  Access access_;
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

XnStatus ReadSnapshot(const CorvessaBlock& handle, CorvessaSnapshot& snapshot) {
  const BlockLock lock(handle.memory.mutexHandle, Access::kRead);
  if (lock.Status() != StatusOk) return lock.Status();
  return CopyBlock(*handle.memory.block, snapshot);
}

uint32_t CeilMilliseconds(Clock::duration left) {
  return static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

XnStatus WaitNewer(const CorvessaBlock& handle, uint64_t after, uint32_t timeoutMs,
                   CorvessaSnapshot& snapshot) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool firstRead = true;
  bool timestampMoved = false;
  uint64_t firstTimestamp = 0;
  for (;;) {
    // Counted before the read: a write after it moves the count, so the wait
    // below returns at once for a frame this read was too early to see.
    uint32_t seen = 0;
    const XnStatus counted = xnOSGetMutexReleaseCount(handle.memory.mutexHandle, &seen);
    if (counted != StatusOk) return counted;
    const XnStatus read = ReadSnapshot(handle, snapshot);
    if (read != StatusOk && read != StatusClientDamagedBlock) return read;
    if (snapshot.timestamp > after) return read;
    if (firstRead) {
      firstTimestamp = snapshot.timestamp;
      firstRead = false;
    } else {
      timestampMoved = timestampMoved || snapshot.timestamp != firstTimestamp;
    }
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      return timestampMoved ? StatusClientWaitTimeout : StatusClientNoPublication;
    }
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
  return corvessa::ReadSnapshot(*block, *snapshot);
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
  const corvessa::BlockLock lock(block->memory.mutexHandle, corvessa::Access::kWrite);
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
