// The client library's one implementation: the C ABI of corvessa.h over the
// shared block's SharedMemory and the platform's named mutex.
#include "client/corvessa.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstddef>
#include <memory>
#include <new>

#include "framework/telvaro.h"
#include "shared/scene_frame_writer.h"
#include "shared/scene_points_block.h"
#include "shared/scene_side_object.h"
#include "shared/scene_side_reader.h"
#include "shared/scene_side_wait.h"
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
static_assert(kCorvessaNotNewer == StatusClientNotNewer);
static_assert(sizeof(CorvessaPoint) == sizeof(ScenePoint));
static_assert(kCorvessaWriterServer == kSideWriterServer);
static_assert(kCorvessaWriterClient == kSideWriterClient);
static_assert(kCorvessaModeServing == kSideModeServing);
static_assert(kCorvessaModeStandby == kSideModeStandby);
static_assert(kCorvessaConnectionCapacity == kSideConnectionCapacity);

// The side object closes before the block and its mutex.
struct CorvessaBlock {
  SharedMemory memory;
  SceneSideObject side;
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

// Tries of a lock-free copy before the mutex settles it: a writer holds the
// sequence odd for microseconds, so more tries mean a stalled writer.
constexpr uint32_t kLockFreeAttempts = 64;

CorvessaUser ToClientUser(const SideUser& user) {
  return {user.label,  user.pixelCount, user.left,      user.top,
          user.right, user.bottom,     user.centroidX, user.centroidY};
}

UserDetail ToUserDetail(const CorvessaUser& user) {
  return {static_cast<uint16_t>(user.label), user.pixelCount, user.centroidX, user.centroidY,
          user.left, user.top, user.right, user.bottom};
}

XnStatus FillScene(const SceneCopy& copy, CorvessaScene& scene) {
  scene = CorvessaScene{};
  const XnStatus status = CopyBlock(copy.block, scene.frame);
  const SceneSideBlock& side = copy.side;
  scene.sideAgrees = SideDescribesBlock(copy.block, side) ? 1 : 0;
  if (scene.sideAgrees) {
    for (uint32_t i = 0; i < scene.frame.pointCount; ++i) scene.users[i] = ToClientUser(side.users[i]);
  }
  scene.writerRole = side.writerRole;
  scene.writerPid = side.writerPid;
  scene.serverMode = side.serverMode;
  scene.frameCounter = side.frameCounter;
  scene.heartbeatUs = side.heartbeat;
  scene.noClientsExitUs = side.noClientsExit;
  scene.noClientsTakeOverUs = side.noClientsTakeOver;
  scene.frameRate = side.frameRate;
  scene.sequence = copy.sequence;
  static_assert(sizeof scene.connection == sizeof side.connection);
  std::memcpy(scene.connection, side.connection, sizeof scene.connection);
  scene.connection[sizeof scene.connection - 1] = '\0';
  scene.mapWidth = side.mapWidth;
  scene.mapHeight = side.mapHeight;
  return status;
}

// Without the mutex while the side object describes the block; a block
// written without it is read again under the mutex, which every writer holds.
XnStatus ReadScene(const CorvessaBlock& handle, CorvessaScene& scene) {
  SceneCopy copy;
  if (CopySceneLockFree(*handle.memory.block, *handle.side.side, kLockFreeAttempts, copy) &&
      SideDescribesBlock(copy.block, copy.side)) {
    return FillScene(copy, scene);
  }
  const BlockLock lock(handle.memory.mutexHandle, Access::kRead);
  if (lock.Status() != StatusOk) return lock.Status();
  std::memcpy(&copy.block, handle.memory.block, sizeof copy.block);
  std::memcpy(&copy.side, handle.side.side, sizeof copy.side);
  copy.sequence = copy.side.sequence;
  return FillScene(copy, scene);
}

uint32_t CeilMilliseconds(Clock::duration left) {
  return static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

uint64_t TimestampOf(const CorvessaSnapshot& snapshot) { return snapshot.timestamp; }
uint64_t TimestampOf(const CorvessaScene& scene) { return scene.frame.timestamp; }

// One loop for both waits: the snapshot and its timestamp from `read`, the
// sleep from `sleep` given the release count taken before the read and the
// time left.
template <typename Result, typename Read, typename Sleep>
XnStatus WaitForNewer(uint64_t after, uint32_t timeoutMs, const CorvessaBlock& handle,
                      Result& result, Read read, Sleep sleep) {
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
    const XnStatus status = read(result);
    if (status != StatusOk && status != StatusClientDamagedBlock) return status;
    const uint64_t timestamp = TimestampOf(result);
    if (timestamp > after) return status;
    if (firstRead) {
      firstTimestamp = timestamp;
      firstRead = false;
    } else {
      timestampMoved = timestampMoved || timestamp != firstTimestamp;
    }
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      return timestampMoved ? StatusClientWaitTimeout : StatusClientNoPublication;
    }
    const XnStatus woke = sleep(result, seen, CeilMilliseconds(left));
    if (woke != StatusOk && woke != StatusOsMutexWaitTimeout) return woke;
  }
}

XnStatus PublishFrame(CorvessaBlock& handle, const CorvessaPublication& publication) {
  const uint32_t count = publication.count;
  const CorvessaPoint* points = publication.points;
  const CorvessaUser* users = publication.users;
  if (count > kScenePointsCapacity) return StatusBadArgument;
  if (points == nullptr && count != 0) return StatusNullArgument;
  ScenePoint blockPoints[kScenePointsCapacity] = {};
  UserDetail details[kScenePointsCapacity] = {};
  for (uint32_t i = 0; i < count; ++i) {
    blockPoints[i] = ToBlockPoint(points[i]);
    if (users != nullptr) details[i] = ToUserDetail(users[i]);
  }
  const BlockLock lock(handle.memory.mutexHandle, Access::kWrite);
  if (lock.Status() != StatusOk) return lock.Status();
  ScenePointsBlock& block = *handle.memory.block;
  if (publication.timestamp <= block.timestamp) return StatusClientNotNewer;
  SceneSideBlock& side = *handle.side.side;
  // The server's limits stay as it wrote them.
  const FrameWriter writer{kSideWriterClient, kSideModeStandby, side.noClientsExit,
                           side.noClientsTakeOver};
  WriteFrame(block, &side, handle.memory.baseName,
             {publication.timestamp, blockPoints, users != nullptr ? details : nullptr, count,
              kClientUpdatedFlag, publication.mapWidth, publication.mapHeight},
             writer);
  return StatusOk;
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
  if (status == StatusOk) status = opened->side.Open(opened->memory.baseName);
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
  return corvessa::WaitForNewer(
      after, timeoutMs, *block, *snapshot,
      [block](CorvessaSnapshot& result) { return corvessa::ReadSnapshot(*block, result); },
      [block](const CorvessaSnapshot&, uint32_t seen, uint32_t leftMs) {
        return xnOSWaitMutexRelease(block->memory.mutexHandle, seen, leftMs);
      });
}

CorvessaStatus CorvessaPublish(CorvessaBlock* block, uint64_t timestamp,
                               const CorvessaPoint* points, uint32_t count) {
  if (block == nullptr) return StatusNullArgument;
  const CorvessaPublication publication{timestamp, points, nullptr, count, 0, 0};
  return corvessa::PublishFrame(*block, publication);
}

CorvessaStatus CorvessaReadScene(CorvessaBlock* block, CorvessaScene* scene) {
  if (block == nullptr || scene == nullptr) return StatusNullArgument;
  return corvessa::ReadScene(*block, *scene);
}

CorvessaStatus CorvessaWaitScene(CorvessaBlock* block, uint64_t after, uint32_t timeoutMs,
                                 CorvessaScene* scene) {
  if (block == nullptr || scene == nullptr) return StatusNullArgument;
  return corvessa::WaitForNewer(
      after, timeoutMs, *block, *scene,
      [block](CorvessaScene& result) { return corvessa::ReadScene(*block, result); },
      [block](const CorvessaScene& last, uint32_t seen, uint32_t leftMs) {
        // A writer that skips the side object wakes only the mutex's waiters.
        if (last.sideAgrees == 0) return xnOSWaitMutexRelease(block->memory.mutexHandle, seen, leftMs);
        // In slices, so a switch to such a writer is seen.
        const uint32_t sliceMs = std::min(leftMs, kBlockLockTimeoutMs);
        const uint64_t sliceEndUs = xnOSGetMonotonicMicroseconds() + uint64_t{sliceMs} * 1000u;
        return WaitForSideWrite(*block->side.side, last.sequence,
                                PredictSpinWindow(last.heartbeatUs, last.frameRate), sliceEndUs);
      });
}

CorvessaStatus CorvessaPublishScene(CorvessaBlock* block, const CorvessaPublication* publication) {
  if (block == nullptr || publication == nullptr) return StatusNullArgument;
  return corvessa::PublishFrame(*block, *publication);
}

uint32_t CorvessaVersion(void) { return CORVESSA_VERSION; }

const char* CorvessaStatusText(CorvessaStatus status) { return xnGetStatusString(status); }

}  // extern "C"
