// Writing one frame into the block and describing it in the side object in
// the same critical section: what the server's Update and a client's
// publication share.
#pragma once

#include <cstdint>

#include "shared/scene_points_block.h"
#include "shared/scene_side_block.h"
#include "shared/user_points.h"

// Who writes, as the side object records it.
struct FrameWriter {
  uint32_t role = kSideWriterNone;
  uint32_t serverMode = kSideModeUnknown;
  uint32_t noClientsExit = 0;  // microseconds; 0: not known
  uint32_t noClientsTakeOver = 0;
};

struct FrameContent {
  uint64_t timestamp = 0;
  const ScenePoint* points = nullptr;
  const UserDetail* users = nullptr;  // per point, or null: the writer knows no users
  uint32_t count = 0;                 // at most kScenePointsCapacity
  uint32_t setFlags = 0;              // bits of flags to set in the same write
  uint32_t mapWidth = 0;              // of the label map; 0: not known
  uint32_t mapHeight = 0;
};

// Writes the frame's timestamp, points and pointCount into the block, sets
// its setFlags (the other bits stay) and, with a side object, describes the frame there: users, frame
// counter, heartbeat, writer, limits, rate and the connection string. The
// side's sequence is odd from before the block changes until the side is
// complete, then its waiters are woken. Precondition: the caller holds the
// block's mutex. Allocates nothing.
void WriteFrame(ScenePointsBlock& block, SceneSideBlock* side, const char* connection,
                const FrameContent& frame, const FrameWriter& writer);
