// xnOSMemSet and the aligned allocation pair.
#include <cstdlib>
#include <cstring>

#include "framework/telvaro.h"

// A null target is ignored.
extern "C" void xnOSMemSet(void* target, uint8_t value, size_t size) {
  if (target == nullptr) return;
  std::memset(target, value, size);
}

// `alignment` must be a power of two (any, even below the pointer size);
// null for another alignment or when memory is short. Size 0 gives a distinct
// block that must be freed too. Free with xnOSFreeAligned.
extern "C" void* xnOSMallocAligned(size_t size, size_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  // posix_memalign wants a multiple of the pointer size; every larger power of
  // two is one, and a smaller one is met by the pointer size.
  const size_t effective = alignment < sizeof(void*) ? sizeof(void*) : alignment;
  void* memory = nullptr;
  if (::posix_memalign(&memory, effective, size == 0 ? 1 : size) != 0) return nullptr;
  return memory;
}

// Null is ignored.
extern "C" void xnOSFreeAligned(void* memory) { std::free(memory); }
