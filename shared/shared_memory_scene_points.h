// SharedMemoryScenePoints: the shared block that publishes the user points
// of each scene frame.
#pragma once

#include "framework/scene_meta_data.h"
#include "framework/telvaro.h"
#include "shared/scene_frame_writer.h"
#include "shared/scene_side_object.h"
#include "shared/shared_memory.h"

class SharedMemoryScenePoints : public SharedMemory {
 public:
  SharedMemoryScenePoints() = default;
  ~SharedMemoryScenePoints() override = default;

  // Opens the side object next to the block (SceneSideObject::Open with
  // baseName, its statuses unchanged) and keeps the server's limits
  // (microseconds) that every publication records there. Requires a
  // successful Init; without it, Update writes the block alone.
  XnStatus CreateSide(uint32_t noClientsExit, uint32_t noClientsTakeOver);

  // Publishes the frame when it is newer than the block: its timestamp, one
  // point per user (labels 1 to 9, packed in label order, z 0) and their
  // count; flags and the entries from the new count on are left as they
  // were. With a side object, the same write describes the frame there
  // (WriteFrame: the users' labels, counts, boxes and centroids; the server
  // serving, its limits). A frame that is not newer, wider or taller than 65535, or without
  // labels (null with a non-zero size) leaves the whole block unchanged.
  // Takes the block's mutex itself (re-entrant, so the caller may hold it)
  // and releases it before returning; when the mutex is not had within
  // 100 ms the block is not touched and nothing is released. Without a
  // successful Create it does nothing. Returns 0. Allocates nothing.
  XnStatus Update(const xn::SceneMetaData& frame);

  SceneSideObject side;

 private:
  FrameWriter writer_{kSideWriterServer, kSideModeServing, 0, 0};
};
