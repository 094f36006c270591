#include "modules/dravenholt/scene_block_reader.h"

#include <cstring>

namespace dravenholt {

namespace {

// An open named mutex, closed when it goes.
class MutexHandle {
 public:
  MutexHandle() = default;
  ~MutexHandle() {
    if (handle_ != nullptr) xnOSCloseMutex(&handle_);
  }
  MutexHandle(const MutexHandle&) = delete;
  MutexHandle& operator=(const MutexHandle&) = delete;

  XnStatus Open(const char* name) { return xnOSCreateNamedMutex(&handle_, name); }
  XnMutexHandle Get() const { return handle_; }

 private:
  XnMutexHandle handle_ = nullptr;
};

// An open named shared-memory object, closed when it goes.
class SharedMemoryHandle {
 public:
  SharedMemoryHandle() = default;
  ~SharedMemoryHandle() {
    if (handle_ != nullptr) xnOSCloseSharedMemory(handle_);
  }
  SharedMemoryHandle(const SharedMemoryHandle&) = delete;
  SharedMemoryHandle& operator=(const SharedMemoryHandle&) = delete;

  XnStatus Open(const char* name, uint32_t size) {
    return xnOSCreateSharedMemory(name, size, kOsAccessRead | kOsAccessWrite, &handle_);
  }
  XnSharedMemoryHandle Get() const { return handle_; }

 private:
  XnSharedMemoryHandle handle_ = nullptr;
};

// One hold of a locked mutex, released when it goes.
class MutexHold {
 public:
  explicit MutexHold(XnMutexHandle mutex) : mutex_(mutex) {}
  ~MutexHold() { xnOSUnLockMutex(mutex_); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  XnMutexHandle mutex_;
};

}  // namespace

XnStatus ReadBlockPoints(const char* connectionString, BlockPoints* result) {
  if (connectionString == nullptr || result == nullptr) return StatusNullArgument;
  char mutexName[kSharedNameCapacity];
  char memoryName[kSharedNameCapacity];
  uint32_t written = 0;
  XnStatus status = xnOSStrFormat(mutexName, kSharedNameCapacity, &written, "%s%s",
                                  connectionString, kMutexNameSuffix);
  if (status != StatusOk) return status;
  status = xnOSStrFormat(memoryName, kSharedNameCapacity, &written, "%s%s", connectionString,
                         kMemoryNameSuffix);
  if (status != StatusOk) return status;

  MutexHandle mutex;
  status = mutex.Open(mutexName);
  if (status != StatusOk) return status;
  SharedMemoryHandle memory;
  status = memory.Open(memoryName, kScenePointsBlockSize);
  if (status != StatusOk) return status;
  void* address = nullptr;
  status = xnOSSharedMemoryGetAddress(memory.Get(), &address);
  if (status != StatusOk) return status;

  status = xnOSLockMutex(mutex.Get(), kBlockLockTimeoutMs);
  if (status != StatusOk) return status;
  const MutexHold hold(mutex.Get());
  const auto* bytes = static_cast<const unsigned char*>(address);
  std::memcpy(&result->pointCount, bytes + kPointCountOffset, sizeof(result->pointCount));
  std::memcpy(result->points.data(), bytes + kPointsOffset, sizeof(result->points));
  return StatusOk;
}

}  // namespace dravenholt
