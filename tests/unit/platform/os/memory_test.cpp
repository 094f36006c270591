// xnOSMallocAligned, xnOSFreeAligned and xnOSMemSet.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "framework/telvaro.h"

namespace {

// Checks alignment, usable size and refused arguments of the aligned allocator, and the exact
// range that xnOSMemSet fills. Size 0 must still give a block that is not null and can be freed.
TEST(AlignedMemoryTest, GivesWritableBlocksOnEveryPowerOfTwo) {
  for (size_t alignment = 1; alignment <= 8192; alignment *= 2) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{65536}}) {
      void* memory = xnOSMallocAligned(size, alignment);
      ASSERT_NE(memory, nullptr) << size << " " << alignment;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % alignment, 0u) << alignment;
      std::memset(memory, 0xAB, size);  // the sanitizer checks the extent
      xnOSFreeAligned(memory);
    }
  }
}

TEST(AlignedMemoryTest, RefusesAlignmentsThatAreNoPowerOfTwo) {
  // SIZE_MAX has all bits set, so it is no power of two either.
  for (const size_t alignment : {size_t{0}, size_t{3}, size_t{24}, size_t{100}, SIZE_MAX}) {
    EXPECT_EQ(xnOSMallocAligned(64, alignment), nullptr) << alignment;
  }
  xnOSFreeAligned(nullptr);
}

TEST(MemSetTest, SetsExactlyTheGivenBytes) {
  std::vector<uint8_t> bytes(16, 0x11);
  xnOSMemSet(bytes.data() + 4, 0xFE, 8);
  const std::vector<uint8_t> expected = {0x11, 0x11, 0x11, 0x11, 0xFE, 0xFE, 0xFE, 0xFE,
                                         0xFE, 0xFE, 0xFE, 0xFE, 0x11, 0x11, 0x11, 0x11};
  EXPECT_EQ(bytes, expected);
  // Size 0 must change nothing, even with a valid pointer.
  xnOSMemSet(bytes.data(), 0, 0);
  EXPECT_EQ(bytes, expected);
  // No assertion follows: a null target passes if the call returns.
  xnOSMemSet(nullptr, 0, 8);
}

}  // namespace
