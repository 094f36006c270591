// The 136-byte block that the server and its clients share: its layout,
// fixed like a file format, and the suffixes that name its objects.
#pragma once

#include <cstddef>
#include <cstdint>

struct ScenePoint {
  int32_t x;  // column in the scene label map
  int32_t y;  // row in the scene label map
  int32_t z;  // always 0 from the server
};

constexpr uint32_t kScenePointsCapacity = 10;
constexpr uint32_t kClientUpdatedFlag = 1u << 0;  // bit 0 of flags: a client wrote the block

// Little-endian, no gaps; every access is made holding the block's mutex.
struct ScenePointsBlock {
  uint64_t timestamp;    // frame time of the points, microseconds
  uint32_t pointCount;   // valid entries at the start of points (server: 0..9)
  uint32_t flags;        // kClientUpdatedFlag; other bits belong to clients
  ScenePoint points[kScenePointsCapacity];
};

constexpr size_t kScenePointsBlockSize = 136;
constexpr size_t kTimestampOffset = 0;
constexpr size_t kPointCountOffset = 8;
constexpr size_t kFlagsOffset = 12;
constexpr size_t kPointsOffset = 16;
constexpr size_t kScenePointSize = 12;

static_assert(sizeof(ScenePoint) == kScenePointSize);
static_assert(offsetof(ScenePoint, x) == 0);
static_assert(offsetof(ScenePoint, y) == 4);
static_assert(offsetof(ScenePoint, z) == 8);
static_assert(sizeof(ScenePointsBlock) == kScenePointsBlockSize);
static_assert(offsetof(ScenePointsBlock, timestamp) == kTimestampOffset);
static_assert(offsetof(ScenePointsBlock, pointCount) == kPointCountOffset);
static_assert(offsetof(ScenePointsBlock, flags) == kFlagsOffset);
static_assert(offsetof(ScenePointsBlock, points) == kPointsOffset);
static_assert(alignof(ScenePointsBlock) == 8);

// Names: the connection string followed by these suffixes.
inline constexpr char kMemoryNameSuffix[] = "-SM";
inline constexpr char kMutexNameSuffix[] = "-Mutex";
// Capacity of each name buffer, terminator included.
constexpr uint32_t kSharedNameCapacity = 260;
// How long any access waits for the block's mutex.
constexpr uint32_t kBlockLockTimeoutMs = 100;
