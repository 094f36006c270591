// An owning memory mapping: unmapped when its owner goes, never copied.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <utility>

namespace telvaro {

class MemoryMapping {
 public:
  MemoryMapping() = default;
  // Takes ownership of the mapping of `size` bytes at `address` (from mmap).
  MemoryMapping(void* address, size_t size) : address_(address), size_(size) {}
  MemoryMapping(MemoryMapping&& other) noexcept
      : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MemoryMapping& operator=(MemoryMapping&& other) noexcept {
    if (this != &other) {
      Reset();
      address_ = std::exchange(other.address_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  MemoryMapping(const MemoryMapping&) = delete;
  MemoryMapping& operator=(const MemoryMapping&) = delete;
  ~MemoryMapping() { Reset(); }

  void* Address() const { return address_; }
  size_t Size() const { return size_; }
  // Unmaps what is held, if anything.
  void Reset() {
    if (address_ != nullptr) ::munmap(address_, size_);
    address_ = nullptr;
    size_ = 0;
  }

 private:
  void* address_ = nullptr;
  size_t size_ = 0;
};

}  // namespace telvaro
