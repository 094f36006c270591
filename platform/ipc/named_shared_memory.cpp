// Named shared memory: the framework operations over a named object whose
// data is the caller's block.
#include <memory>
#include <new>

#include "framework/telvaro.h"
#include "platform/ipc/named_object.h"

struct XnSharedMemory {
  telvaro::NamedObject object;
};

// Opens, or creates with all-zero contents, the block of `size` bytes named
// `name` that every process forming the name shares. accessFlags:
// kOsAccessRead (mapped read-only), with kOsAccessWrite (read-write).
// StatusNullArgument; StatusBadArgument for size 0, no flags or unknown flag
// bits; StatusOutOfMemory; the statuses of telvaro::NamedObject::Open (a
// name over 259 bytes: StatusOsSharedMemoryNameTooLong; in use with another
// size: StatusOsSharedMemoryWrongLayout). *handle is null after any failure.
extern "C" XnStatus xnOSCreateSharedMemory(const char* name, uint32_t size, uint32_t accessFlags,
                                           XnSharedMemoryHandle* handle) {
  if (name == nullptr || handle == nullptr) return StatusNullArgument;
  *handle = nullptr;
  constexpr uint32_t kKnownFlags = kOsAccessRead | kOsAccessWrite;
  if (size == 0 || accessFlags == 0 || (accessFlags & ~kKnownFlags) != 0) {
    return StatusBadArgument;
  }
  std::unique_ptr<XnSharedMemory> memory(new (std::nothrow) XnSharedMemory);
  if (memory == nullptr) return StatusOutOfMemory;
  const telvaro::NamedObjectLayout layout = {telvaro::ObjectKind::kMemory, size,
                                             (accessFlags & kOsAccessWrite) != 0, nullptr};
  if (const XnStatus status = memory->object.Open(name, layout); status != StatusOk) return status;
  *handle = memory.release();
  return StatusOk;
}

// The block's address in this process: 8-byte (in fact 64-byte) aligned,
// `size` usable bytes, valid until the handle is closed.
// StatusInvalidHandle, StatusNullArgument.
extern "C" XnStatus xnOSSharedMemoryGetAddress(XnSharedMemoryHandle handle, void** address) {
  if (handle == nullptr) return StatusInvalidHandle;
  if (address == nullptr) return StatusNullArgument;
  *address = handle->object.Data();
  return StatusOk;
}

// Closes the handle (the block goes with its last user in any process).
// StatusInvalidHandle; the statuses of telvaro::NamedObject::Close, after
// which the handle is closed all the same.
extern "C" XnStatus xnOSCloseSharedMemory(XnSharedMemoryHandle handle) {
  if (handle == nullptr) return StatusInvalidHandle;
  const std::unique_ptr<XnSharedMemory> memory(handle);
  return memory->object.Close();
}
