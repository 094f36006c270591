// Reading the block and its side object without the block's mutex: a copy
// of both under one even sequence, and whether they describe one frame.
#pragma once

#include <cstdint>

#include "shared/scene_points_block.h"
#include "shared/scene_side_block.h"

struct SceneCopy {
  ScenePointsBlock block;
  SceneSideBlock side;
  uint32_t sequence;  // the side's sequence both were copied under (even)
};

// Copies the block and the side object while no writer that keeps the side's
// sequence is under way. Returns false when `attempts` tries all overlapped
// a write (or a writer died mid-write); `copy` is then unusable. Writers that
// change only the block are not seen by the sequence: SideDescribesBlock
// tells them. Allocates nothing, makes no system call.
bool CopySceneLockFree(const ScenePointsBlock& block, const SceneSideBlock& side, uint32_t attempts,
                       SceneCopy& copy);

// Whether the side object describes the block's frame: the same timestamp,
// count and points. False after a write by a writer that knows only the
// block, and for a damaged pointCount.
bool SideDescribesBlock(const ScenePointsBlock& block, const SceneSideBlock& side);
