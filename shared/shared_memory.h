// SharedMemory: the names, the named mutex and the mapping of the scene
// block that the server and its clients share.
#pragma once

#include "framework/telvaro.h"
#include "shared/scene_points_block.h"

// Owns the block's mutex handle and shared-memory handle and closes both
// when destroyed (shared memory first, then the mutex); the block itself
// belongs to the mapping. Every access to *block is made holding the mutex.
// Neither copied nor moved: the handles have one owner.
class SharedMemory {
 public:
  SharedMemory() = default;
  virtual ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Forms baseName (a copy of connectionString), memoryName (baseName
  // followed by "-SM") and mutexName (baseName followed by "-Mutex"), then
  // creates the named mutex. Returns the first non-zero status of the three
  // formattings and the creation, unchanged; the calls after a failure are
  // not made, so a failed formatting leaves no mutex. Called once: with a
  // mutex already open it returns StatusBadArgument and changes nothing.
  XnStatus Init(const char* connectionString);

  // Creates the named shared memory of one ScenePointsBlock (read and write)
  // and obtains its address. Requires a successful Init. Once it has
  // succeeded, later calls return 0 and call nothing. A failure returns the
  // status unchanged and leaves created false; a handle obtained before a
  // failed address lookup is kept (a later call retries the lookup with it)
  // and closed by the destructor.
  XnStatus Create();

  char baseName[kSharedNameCapacity] = {};
  char memoryName[kSharedNameCapacity] = {};
  char mutexName[kSharedNameCapacity] = {};
  XnMutexHandle mutexHandle = nullptr;          // null until Init has created the mutex
  XnSharedMemoryHandle memoryHandle = nullptr;  // null until Create has created the memory
  ScenePointsBlock* block = nullptr;            // the mapped block, valid while created
  XnBool created = 0;                           // true once Create has the block's address
};
