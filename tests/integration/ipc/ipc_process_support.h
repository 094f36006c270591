// What the multi-process tests of named objects share: the names a helper
// is given, status lines, the inode behind a mapping, and a fixture that
// removes every object of the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/telvaro.h"
#include "shared/scene_points_block.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/helper_process.h"
#include "tests/helpers/shm_cleanup.h"
#include "tests/helpers/unique_name.h"

namespace ipc_test {

using namespace std::chrono_literals;

// How long "eventually" may take on a loaded machine.
constexpr std::chrono::milliseconds kPatience = 20s;
constexpr uint32_t kBlockSize = static_cast<uint32_t>(kScenePointsBlockSize);

// The environment entry that gives a helper the base name of its objects.
inline std::string NameEntry(const std::string& base) { return "IPC_NAME=" + base; }
inline std::string HelperBase() { return corvessa::test::HelperEnv("IPC_NAME"); }
inline std::string MemoryNameOf(const std::string& base) { return base + kMemoryNameSuffix; }
inline std::string MutexNameOf(const std::string& base) { return base + kMutexNameSuffix; }

// A status as it travels on the channel.
inline std::string StatusLine(XnStatus status) { return "status " + std::to_string(status); }

// The inode of the file mapped at `address` (from /proc/self/maps); 0 when
// no mapping holds it.
uint64_t MappedInode(const void* address);

// The /dev/shm path of the object of `name` and `kindLetter` ('s', 'm').
std::string ObjectPath(const std::string& name, char kindLetter);

// Whether this process may change user (runs as root).
bool IsRoot();
// Drops to uid/gid 65534 (nobody) for good; false when that fails.
bool BecomeNobody();

class IpcProcessTest : public ::testing::Test {
 protected:
  const std::string base_ = corvessa::test::UniqueName();
  corvessa::test::ShmCleanup cleanup_{base_};
  const std::string memoryName_ = MemoryNameOf(base_);
  const std::string mutexName_ = MutexNameOf(base_);

  // Starts helper `helper` for this test's names, with `env` added.
  corvessa::test::ChildProcess Start(const char* helper, std::vector<std::string> env = {}) const {
    env.push_back(NameEntry(base_));
    return corvessa::test::StartHelper(helper, env);
  }
};

}  // namespace ipc_test
