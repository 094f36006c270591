// SharedMemory: forming the names, creating the mutex and the block, and
// closing both in the order the other processes rely on.
#include "shared/shared_memory.h"

#include "shared/name_format.h"

namespace {

constexpr auto kMemoryNameFormat = MakeNameFormat(kMemoryNameSuffix);
constexpr auto kMutexNameFormat = MakeNameFormat(kMutexNameSuffix);

}  // namespace

SharedMemory::~SharedMemory() {
  if (memoryHandle != nullptr) xnOSCloseSharedMemory(memoryHandle);
  if (mutexHandle != nullptr) xnOSCloseMutex(&mutexHandle);
}

XnStatus SharedMemory::Init(const char* connectionString) {
  if (mutexHandle != nullptr) return StatusBadArgument;
  uint32_t written = 0;
  XnStatus status = xnOSStrFormat(baseName, kSharedNameCapacity, &written, "%s", connectionString);
  if (status != StatusOk) return status;
  status =
      xnOSStrFormat(memoryName, kSharedNameCapacity, &written, kMemoryNameFormat.text, baseName);
  if (status != StatusOk) return status;
  status = xnOSStrFormat(mutexName, kSharedNameCapacity, &written, kMutexNameFormat.text, baseName);
  if (status != StatusOk) return status;
  // Through a local, so a failed creation leaves the handle null whatever
  // the framework wrote.
  XnMutexHandle mutex = nullptr;
  status = xnOSCreateNamedMutex(&mutex, mutexName);
  if (status == StatusOk) mutexHandle = mutex;
  return status;
}

XnStatus SharedMemory::Create() {
  if (created) return StatusOk;
  if (memoryHandle == nullptr) {
    XnSharedMemoryHandle memory = nullptr;
    const XnStatus status = xnOSCreateSharedMemory(memoryName, kScenePointsBlockSize,
                                                   kOsAccessRead | kOsAccessWrite, &memory);
    if (status != StatusOk) {
      created = 0;
      return status;
    }
    memoryHandle = memory;
  }
  void* address = nullptr;
  const XnStatus status = xnOSSharedMemoryGetAddress(memoryHandle, &address);
  created = status == StatusOk ? 1 : 0;
  if (created) block = static_cast<ScenePointsBlock*>(address);
  return status;
}
