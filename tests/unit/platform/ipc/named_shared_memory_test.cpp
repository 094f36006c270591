// Named shared memory within one process: a new block, sharing by name,
// access modes, the object's mode and layout checks, and removal at the last
// close.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "framework/telvaro.h"
#include "platform/ipc/object_name.h"
#include "tests/helpers/framework_handles.h"
#include "tests/helpers/process_maps.h"
#include "tests/helpers/shm_cleanup.h"
#include "tests/helpers/unique_name.h"

namespace {

using corvessa::test::ScopedSharedMemory;

// Opens named blocks through scoped handles and checks both what the handles see and what lies in
// `/dev/shm`. The fixture gives each test its own name; handles are locals of the test body, so
// they close before the fixture's `cleanup_` is destroyed. Tests that need the object's mode or
// size go through `PathOf`, and those about access read the mapping's permissions from the
// process's memory map. Several tests close and reopen handles in a set order, because a block
// keeps its content just as long as some handle uses it.
constexpr uint32_t kSize = 136;
constexpr uint32_t kReadWrite = kOsAccessRead | kOsAccessWrite;

// The object name already begins with a slash, so it is appended to the directory as it is.
std::string PathOf(const std::string& name) {
  std::string objectName;
  EXPECT_EQ(telvaro::MakeObjectName(name, telvaro::ObjectKind::kMemory, &objectName), StatusOk);
  return "/dev/shm" + objectName;
}

// The permissions ("rw-s", "r--s") of the mapping holding `address`.
std::string MappingPermissions(const void* address) {
  const auto mapping = corvessa::test::MappingContaining(address);
  // An address in no mapping gives an empty string, which fails the caller's comparison instead of
  // dereferencing an empty optional.
  return mapping.has_value() ? mapping->permissions : "";
}

class NamedSharedMemoryTest : public ::testing::Test {
 protected:
  const std::string name_ = corvessa::test::UniqueName("SM");
  corvessa::test::ShmCleanup cleanup_{name_};
};

TEST_F(NamedSharedMemoryTest, NewBlockIsZeroAlignedAndFullyUsable) {
  // Neither a multiple of 8 nor of 4096, so rounding the size down would lose the last bytes that
  // the test reads and writes.
  constexpr uint32_t kOddSize = 4099;
  ScopedSharedMemory memory;
  ASSERT_EQ(memory.Open(name_, kOddSize), StatusOk);
  ASSERT_NE(memory.Address(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(memory.Address()) % 8, 0u);
  const auto* bytes = memory.As<const unsigned char>();
  for (uint32_t i = 0; i < kOddSize; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
  memory.As<unsigned char>()[kOddSize - 1] = 0xA5;
  EXPECT_EQ(MappingPermissions(memory.Address()), "rw-s");
}

TEST_F(NamedSharedMemoryTest, HandlesOfOneNameShareTheBlockUntilTheLastCloses) {
  ScopedSharedMemory first;
  ScopedSharedMemory second;
  ASSERT_EQ(first.Open(name_, kSize), StatusOk);
  ASSERT_EQ(second.Open(name_, kSize), StatusOk);
  // Each handle has a mapping of its own, so the value seen through `second` really travels
  // through the shared object.
  EXPECT_NE(first.Address(), second.Address());
  *first.As<uint64_t>() = 0x1122334455667788u;
  EXPECT_EQ(*second.As<uint64_t>(), 0x1122334455667788u);

  ASSERT_EQ(first.Close(), StatusOk);
  // `second` still uses the block, so the first close must leave the entry in place; the entry
  // goes when `second` closes too.
  EXPECT_EQ(cleanup_.Entries().size(), 1u);
  second.As<uint64_t>()[1] = 7;
  // Joins the existing block rather than making a new one, which is why the 7 written while
  // `first` was closed is found.
  ASSERT_EQ(first.Open(name_, kSize), StatusOk);
  EXPECT_EQ(first.As<uint64_t>()[1], 7u);
  ASSERT_EQ(first.Close(), StatusOk);
  ASSERT_EQ(second.Close(), StatusOk);
  EXPECT_TRUE(cleanup_.Entries().empty());

  ASSERT_EQ(first.Open(name_, kSize), StatusOk);
  EXPECT_EQ(*first.As<uint64_t>(), 0u) << "a block with no user left must start afresh";
}

TEST_F(NamedSharedMemoryTest, ReadOnlyAccessMapsWithoutWriteButSharesTheBlock) {
  ScopedSharedMemory writer;
  ScopedSharedMemory reader;
  ASSERT_EQ(writer.Open(name_, kSize), StatusOk);
  ASSERT_EQ(reader.Open(name_, kSize, kOsAccessRead), StatusOk);
  EXPECT_EQ(MappingPermissions(reader.Address()), "r--s");
  writer.As<uint32_t>()[3] = 42;
  EXPECT_EQ(reader.As<const uint32_t>()[3], 42u);
  // The reader is a user: the block outlives the writer.
  ASSERT_EQ(writer.Close(), StatusOk);
  // The writer created the block, yet after it closed the read-only user alone kept it, so
  // reopening finds 42 and not zero.
  ASSERT_EQ(writer.Open(name_, kSize), StatusOk);
  EXPECT_EQ(writer.As<uint32_t>()[3], 42u);
}

TEST_F(NamedSharedMemoryTest, ReadOnlyFirstOpenerCreatesAZeroBlock) {
  // No writer exists, so the read-only opener has to bring the block into being at full size,
  // although its own mapping cannot be written.
  ScopedSharedMemory reader;
  ASSERT_EQ(reader.Open(name_, kSize, kOsAccessRead), StatusOk);
  EXPECT_EQ(MappingPermissions(reader.Address()), "r--s");
  EXPECT_EQ(reader.As<const uint64_t>()[0], 0u);
}

TEST_F(NamedSharedMemoryTest, ObjectIsOwnerOnlyWhateverTheUmask) {
  // With a umask of 0 the system strips no permission bits, so too wide a mode would show. The
  // umask belongs to the whole process, so it is put back before the first assertion that could
  // leave the test.
  const mode_t previous = ::umask(0);
  ScopedSharedMemory memory;
  const XnStatus status = memory.Open(name_, kSize);
  ::umask(previous);
  ASSERT_EQ(status, StatusOk);
  struct stat info;
  ASSERT_EQ(::stat(PathOf(name_).c_str(), &info), 0);
  // The mask drops the file-type bits but keeps setuid, setgid and sticky along with the
  // permissions.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(NamedSharedMemoryTest, ObjectInUseWithAnotherSizeIsRefusedUntouched) {
  ScopedSharedMemory user;
  ASSERT_EQ(user.Open(name_, kSize), StatusOk);
  user.As<uint64_t>()[0] = 99;
  ScopedSharedMemory other;
  // Both a larger size (144) and a smaller one (128) are refused against 136; the smaller one
  // would fit, but the sizes have to match.
  EXPECT_EQ(other.Open(name_, kSize + 8), StatusOsSharedMemoryWrongLayout);
  EXPECT_EQ(other.Open(name_, kSize - 8), StatusOsSharedMemoryWrongLayout);
  EXPECT_EQ(other.Get(), nullptr);
  EXPECT_EQ(user.As<uint64_t>()[0], 99u);
  struct stat info;
  ASSERT_EQ(::stat(PathOf(name_).c_str(), &info), 0);
  // The object is 64 bytes larger than the block: 64 + 136 = 200. An unchanged size shows that the
  // refused opens did not resize it.
  EXPECT_EQ(info.st_size, static_cast<off_t>(64 + kSize));

  // Once nobody uses the name, any size is a new block.
  ASSERT_EQ(user.Close(), StatusOk);
  EXPECT_EQ(other.Open(name_, kSize + 8), StatusOk);
}

TEST_F(NamedSharedMemoryTest, RefusesBadArguments) {
  XnSharedMemoryHandle handle = nullptr;
  struct Case {
    const char* name;
    uint32_t size;
    uint32_t access;
    XnSharedMemoryHandle* handle;
    XnStatus status;
  };
  const std::string tooLong = name_ + std::string(260 - name_.size(), 'x');
  // Each row spoils one argument and keeps the others valid, so the status can be traced to that
  // argument.
  const Case cases[] = {
      {nullptr, kSize, kReadWrite, &handle, StatusNullArgument},
      {name_.c_str(), kSize, kReadWrite, nullptr, StatusNullArgument},
      {name_.c_str(), 0, kReadWrite, &handle, StatusBadArgument},
      {name_.c_str(), kSize, 0, &handle, StatusBadArgument},
      {name_.c_str(), kSize, kReadWrite | 4, &handle, StatusBadArgument},
      {tooLong.c_str(), kSize, kReadWrite, &handle, StatusOsSharedMemoryNameTooLong},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xnOSCreateSharedMemory(c.name, c.size, c.access, c.handle), c.status)
        << "size " << c.size << " access " << c.access;
    // Must stay null after each refusal; a handle set by one row would also show up in the rows
    // after it.
    EXPECT_EQ(handle, nullptr);
  }
  void* address = nullptr;
  EXPECT_EQ(xnOSSharedMemoryGetAddress(nullptr, &address), StatusInvalidHandle);
  EXPECT_EQ(xnOSCloseSharedMemory(nullptr), StatusInvalidHandle);
  ScopedSharedMemory memory;
  ASSERT_EQ(memory.Open(name_, kSize), StatusOk);
  EXPECT_EQ(xnOSSharedMemoryGetAddress(memory.Get(), nullptr), StatusNullArgument);
  // The single entry belongs to `memory`, so the refused calls left no object behind.
  EXPECT_EQ(cleanup_.Entries().size(), 1u);
}

TEST_F(NamedSharedMemoryTest, MemoryAndMutexOfOneNameAreDistinctObjects) {
  ScopedSharedMemory memory;
  corvessa::test::ScopedMutex mutex;
  ASSERT_EQ(memory.Open(name_, kSize), StatusOk);
  ASSERT_EQ(mutex.Open(name_), StatusOk);
  EXPECT_EQ(cleanup_.Entries().size(), 2u);
  // Opening the mutex must not write its state into the memory block of the same name.
  EXPECT_EQ(*memory.As<uint64_t>(), 0u);
}

}  // namespace
