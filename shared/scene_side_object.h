// SceneSideObject: the named shared memory of a sensor's side object, next
// to its block, and its mapping.
#pragma once

#include "framework/telvaro.h"
#include "shared/scene_points_block.h"
#include "shared/scene_side_block.h"

// Owns the side object's handle and closes it when destroyed; the data
// belongs to the mapping. Writers change it only holding the block's mutex.
class SceneSideObject {
 public:
  SceneSideObject() = default;
  ~SceneSideObject();
  SceneSideObject(const SceneSideObject&) = delete;
  SceneSideObject& operator=(const SceneSideObject&) = delete;

  // Forms name (baseName followed by "-Side"), opens or creates the object
  // (read and write) and maps it. Returns the status of the formatting or of
  // the platform's calls unchanged (another size, owner or kind is refused
  // there), StatusOsSharedMemoryWrongLayout for data written with another
  // magic number or layout version; the object stays closed on a failure.
  // Called once: an open object gives StatusBadArgument.
  XnStatus Open(const char* baseName);

  char name[kSharedNameCapacity] = {};
  SceneSideBlock* side = nullptr;  // the mapped data, valid once Open succeeded

 private:
  XnSharedMemoryHandle handle_ = nullptr;
};
