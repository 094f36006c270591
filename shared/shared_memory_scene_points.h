// SharedMemoryScenePoints: the shared block that publishes the user points
// of each scene frame.
#pragma once

#include "framework/scene_meta_data.h"
#include "framework/telvaro.h"
#include "shared/shared_memory.h"

class SharedMemoryScenePoints : public SharedMemory {
 public:
  SharedMemoryScenePoints() = default;
  ~SharedMemoryScenePoints() override = default;

  // Publishes the frame when it is newer than the block: its timestamp, one
  // point per user (labels 1 to 9, packed in label order, z 0) and their
  // count; flags and the entries from the new count on are left as they
  // were. A frame that is not newer, wider or taller than 65535, or without
  // labels (null with a non-zero size) leaves the whole block unchanged.
  // Takes the block's mutex itself (re-entrant, so the caller may hold it)
  // and releases it before returning; when the mutex is not had within
  // 100 ms the block is not touched and nothing is released. Without a
  // successful Create it does nothing. Returns 0. Allocates nothing.
  XnStatus Update(const xn::SceneMetaData& frame);
};
