// Hostile names as real objects: each maps to one regular object right in
// /dev/shm, the "-SM" and "-Mutex" objects of a name are distinct, and
// another process forming the same hostile name reaches the same block.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/helpers/framework_handles.h"
#include "tests/integration/ipc/ipc_process_support.h"

namespace ipc_test {
namespace {

using corvessa::test::ChildProcess;
using corvessa::test::ScopedMutex;
using corvessa::test::ScopedSharedMemory;

class HostileNameTest : public IpcProcessTest {
 protected:
  // A 259-byte name after the base name, of every troublesome kind of byte;
  // the base name itself never needs escapes (see UniqueName).
  std::string Hostile259() const {
    std::string name = base_ + "/../..\\x:y z\xC3\x28\xFF\x01%~";
    while (name.size() < 259) name += "/..:\\ \xFE";
    name.resize(259);
    return name;
  }
};

// Opens "-SM" and "-Mutex" objects of `base` (cut so each name keeps to 259
// bytes) and checks where they are.
void ExpectDistinctObjectsInDevShm(const std::string& base, std::set<std::string>* paths) {
  const std::string memoryName = MemoryNameOf(base).substr(0, 259);
  const std::string mutexName = MutexNameOf(base).substr(0, 259);
  ScopedSharedMemory memory;
  ScopedMutex mutex;
  ASSERT_EQ(memory.Open(memoryName, kBlockSize), StatusOk) << base.size() << " bytes";
  ASSERT_EQ(mutex.Open(mutexName), StatusOk) << base.size() << " bytes";
  for (const std::string& path : {ObjectPath(memoryName, 's'), ObjectPath(mutexName, 'm')}) {
    EXPECT_EQ(std::filesystem::path(path).parent_path(), "/dev/shm") << path;
    struct stat info;
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
    EXPECT_TRUE(paths->insert(path).second) << "shared: " << path;
  }
}

TEST_F(HostileNameTest, EachNameMapsToItsOwnObjectsRightInDevShm) {
  std::set<std::string> paths;
  for (const std::string& base : {base_ + "/../../etc/x", base_ + "\\:: \x80\xFF", Hostile259(),
                                  Hostile259().substr(0, 258) + "!"}) {
    ExpectDistinctObjectsInDevShm(base, &paths);
  }
  EXPECT_FALSE(std::filesystem::exists("/etc/x"));
  EXPECT_TRUE(cleanup_.Entries().empty()) << "closing the last handle removes each object";
}

TEST_F(HostileNameTest, BareHostileNamesMapInsideDevShm) {
  // These names cannot carry the test's unique name; other runs may share them.
  std::set<std::string> paths;
  for (const std::string& base : {std::string(), std::string("."), std::string("../../etc/x")}) {
    ExpectDistinctObjectsInDevShm(base, &paths);
  }
  EXPECT_FALSE(std::filesystem::exists("/etc/x-SM"));
}

TEST_F(HostileNameTest, AnotherProcessFormingThe259ByteNameReachesTheSameBlock) {
  const std::string name = Hostile259();
  ScopedSharedMemory memory;
  ASSERT_EQ(memory.Open(name, kBlockSize), StatusOk);
  memory.As<ScenePointsBlock>()->timestamp = 1234;
  memory.As<ScenePointsBlock>()->pointCount = 2;
  ChildProcess reader = Start("JoinAndReport", {"IPC_MEMORY=" + name});
  EXPECT_EQ(reader.ReceiveLine(kPatience), "block 1234 2");
  EXPECT_TRUE(reader.ExitsWith(0, kPatience));
}

}  // namespace
}  // namespace ipc_test
