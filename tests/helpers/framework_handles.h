// Owners of framework mutex and shared-memory handles for tests: closed when
// the owner goes, so a failed assertion leaks no object.
#pragma once

#include <string>

#include "framework/telvaro.h"

namespace corvessa::test {

class ScopedMutex {
 public:
  ScopedMutex() = default;
  ScopedMutex(const ScopedMutex&) = delete;
  ScopedMutex& operator=(const ScopedMutex&) = delete;
  ~ScopedMutex() { Close(); }

  // xnOSCreateNamedMutex into this owner (closing what it held).
  XnStatus Open(const std::string& name) {
    Close();
    return xnOSCreateNamedMutex(&handle_, name.c_str());
  }
  XnStatus Close() { return handle_ == nullptr ? StatusOk : xnOSCloseMutex(&handle_); }
  XnStatus Lock(uint32_t timeoutMs) const { return xnOSLockMutex(handle_, timeoutMs); }
  XnStatus Unlock() const { return xnOSUnLockMutex(handle_); }
  XnMutexHandle Get() const { return handle_; }

 private:
  XnMutexHandle handle_ = nullptr;
};

class ScopedSharedMemory {
 public:
  ScopedSharedMemory() = default;
  ScopedSharedMemory(const ScopedSharedMemory&) = delete;
  ScopedSharedMemory& operator=(const ScopedSharedMemory&) = delete;
  ~ScopedSharedMemory() { Close(); }

  // xnOSCreateSharedMemory and xnOSSharedMemoryGetAddress into this owner.
  XnStatus Open(const std::string& name, uint32_t size,
                uint32_t access = kOsAccessRead | kOsAccessWrite) {
    Close();
    XnStatus status = xnOSCreateSharedMemory(name.c_str(), size, access, &handle_);
    if (status == StatusOk) status = xnOSSharedMemoryGetAddress(handle_, &address_);
    return status;
  }
  XnStatus Close() {
    address_ = nullptr;
    if (handle_ == nullptr) return StatusOk;
    const XnStatus status = xnOSCloseSharedMemory(handle_);
    handle_ = nullptr;
    return status;
  }
  XnSharedMemoryHandle Get() const { return handle_; }
  void* Address() const { return address_; }
  template <typename T>
  T* As() const {
    return static_cast<T*>(address_);
  }

 private:
  XnSharedMemoryHandle handle_ = nullptr;
  void* address_ = nullptr;
};

}  // namespace corvessa::test
