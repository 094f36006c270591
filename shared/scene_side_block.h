// The side object beside the 136-byte block: who is who and who writes.
// Its layout is fixed like the block's; writers fill it in the block's
// critical section, readers copy it without the mutex under its sequence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/scene_points_block.h"

// One user's entry; users[i] describes the block's points[i].
struct SideUser {
  uint32_t label;       // the user's identity, 1 to 9; 0 when the writer gave none
  uint32_t pixelCount;  // entries of the label map carrying the label
  int32_t x;            // the block's point, as published
  int32_t y;
  uint16_t left;  // bounding box in the label map, inclusive
  uint16_t top;
  uint16_t right;
  uint16_t bottom;
  float centroidX;  // the average position, sub-pixel
  float centroidY;
};

constexpr uint32_t kSideBlockMagic = 0x44535643;  // "CVSD" in little-endian bytes
constexpr uint32_t kSideBlockLayoutVersion = 1;
constexpr uint32_t kSideConnectionCapacity = 264;  // kSharedNameCapacity, padded to 8 bytes

// writerRole
constexpr uint32_t kSideWriterNone = 0;
constexpr uint32_t kSideWriterServer = 1;
constexpr uint32_t kSideWriterClient = 2;
// serverMode, as the writer knows it: the server writes only while serving,
// and a client writes while the server stands by.
constexpr uint32_t kSideModeUnknown = 0;
constexpr uint32_t kSideModeServing = 1;
constexpr uint32_t kSideModeStandby = 2;

// Little-endian, no gaps. All zero until the first write.
struct SceneSideBlock {
  uint32_t magic;          // kSideBlockMagic once written
  uint32_t layoutVersion;  // kSideBlockLayoutVersion
  uint32_t sequence;       // odd while a write is under way; a futex word for waiters
  uint32_t writerRole;     // kSideWriter* of the last write
  uint64_t frameCounter;   // frames written into the block through the side object
  uint64_t timestamp;      // the block's timestamp that this write put there
  uint64_t heartbeat;      // CLOCK_MONOTONIC microseconds of the last write
  uint32_t writerPid;
  uint32_t serverMode;         // kSideMode*
  uint32_t noClientsExit;      // the server's limits, microseconds (0: not known)
  uint32_t noClientsTakeOver;
  float frameRate;     // frames per second, smoothed over the last writes
  uint32_t userCount;  // valid entries of users, as the block's pointCount
  SideUser users[kScenePointsCapacity];
  char connection[kSideConnectionCapacity];  // the connection string, terminated
  uint32_t mapWidth;   // size of the label map the points lie on; 0: not known
  uint32_t mapHeight;
};

constexpr size_t kSideUserSize = 32;
constexpr size_t kSceneSideBlockSize = 656;
static_assert(sizeof(SideUser) == kSideUserSize);
static_assert(offsetof(SideUser, pixelCount) == 4);
static_assert(offsetof(SideUser, x) == 8);
static_assert(offsetof(SideUser, left) == 16);
static_assert(offsetof(SideUser, centroidX) == 24);
static_assert(sizeof(SceneSideBlock) == kSceneSideBlockSize);
static_assert(offsetof(SceneSideBlock, sequence) == 8);
static_assert(offsetof(SceneSideBlock, writerRole) == 12);
static_assert(offsetof(SceneSideBlock, frameCounter) == 16);
static_assert(offsetof(SceneSideBlock, timestamp) == 24);
static_assert(offsetof(SceneSideBlock, heartbeat) == 32);
static_assert(offsetof(SceneSideBlock, writerPid) == 40);
static_assert(offsetof(SceneSideBlock, serverMode) == 44);
static_assert(offsetof(SceneSideBlock, noClientsExit) == 48);
static_assert(offsetof(SceneSideBlock, noClientsTakeOver) == 52);
static_assert(offsetof(SceneSideBlock, frameRate) == 56);
static_assert(offsetof(SceneSideBlock, userCount) == 60);
static_assert(offsetof(SceneSideBlock, users) == 64);
static_assert(offsetof(SceneSideBlock, connection) == 384);
static_assert(offsetof(SceneSideBlock, mapWidth) == 648);
static_assert(offsetof(SceneSideBlock, mapHeight) == 652);

// Name: the connection string followed by this suffix.
inline constexpr char kSideNameSuffix[] = "-Side";
