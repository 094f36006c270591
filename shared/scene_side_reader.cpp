// The sequence-lock read of the block and its side object.
#include "shared/scene_side_reader.h"

#include <atomic>
#include <cstring>

bool CopySceneLockFree(const ScenePointsBlock& block, const SceneSideBlock& side, uint32_t attempts,
                       SceneCopy& copy) {
  // Only loaded; atomic_ref needs a non-const object.
  std::atomic_ref<uint32_t> sequence(const_cast<uint32_t&>(side.sequence));
  for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
    const uint32_t before = sequence.load(std::memory_order_acquire);
    // An odd value uses up one attempt, with no pause before the next.
    if ((before & 1u) != 0) continue;
    std::memcpy(&copy.block, &block, sizeof copy.block);
    std::memcpy(&copy.side, &side, sizeof copy.side);
    // Keeps both copies ahead of the second load. If a writer moved the sequence from 6 to 7
    // meanwhile, the comparison fails and the copy is retried.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence.load(std::memory_order_relaxed) == before) {
      copy.sequence = before;
      return true;
    }
  }
  return false;
}

bool SideDescribesBlock(const ScenePointsBlock& block, const SceneSideBlock& side) {
  // The capacity check must precede the loop, which would otherwise index past the ten entries of
  // both arrays.
  if (block.timestamp != side.timestamp || block.pointCount != side.userCount ||
      block.pointCount > kScenePointsCapacity) {
    return false;
  }
  for (uint32_t i = 0; i < block.pointCount; ++i) {
    if (block.points[i].x != side.users[i].x || block.points[i].y != side.users[i].y) return false;
  }
  return true;
}
