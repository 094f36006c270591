// Permissions of named objects: names squatted by another user or planted
// with a symlink, FIFO or directory are refused with a logged reason; another
// user can neither open nor remove our objects.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/helpers/framework_handles.h"
#include "tests/helpers/log_capture.h"
#include "tests/integration/ipc/ipc_process_support.h"

namespace ipc_test {
namespace {

using corvessa::test::ChildProcess;
using corvessa::test::ScopedMutex;
using corvessa::test::ScopedSharedMemory;

// Checks who may own an object that is opened by name, from both sides. The first fixture puts a
// foreign or wrong-typed object under the memory and the mutex name, then expects both opens to
// fail with the status of the case, to return no object and to log why. The second turns this
// round: the test creates both objects itself, a helper process running as another user tries to
// open and unlink them, and the test then uses them again. Names, paths and helper processes come
// from the shared base fixture, and the steps that need a second user are skipped without root.
enum class Plant { kOtherUsersObject, kChownedObject, kSymlink, kFifo, kDirectory };

// `status` is expected from the memory open and from the mutex open alike. `label` becomes part of
// the test's name, so it must be unique and hold only letters, digits or underscores.
struct PlantCase {
  Plant plant;
  XnStatus status;
  const char* label;
};

class PlantedNameTest : public IpcProcessTest, public ::testing::WithParamInterface<PlantCase> {
 protected:
  // Puts the plant under the object name at `path`.
  void PlantAt(const std::string& path) {
    switch (GetParam().plant) {
      case Plant::kOtherUsersObject: {
        ChildProcess squatter = Start("PrecreateAsNobody", {"IPC_PATH=" + path});
        // The line is awaited so that the object exists before the test goes on to open the name.
        ASSERT_EQ(squatter.ReceiveLine(kPatience), "created");
        ASSERT_TRUE(squatter.ExitsWith(0, kPatience));
        break;
      }
      case Plant::kChownedObject: {
        // shm_open wants the name below /dev/shm with its leading slash: "/dev/shm/abc" becomes
        // "/abc". O_EXCL makes the step fail if something already has the name.
        const int fd = ::shm_open(path.substr(std::strlen("/dev/shm")).c_str(),
                                  O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        // Giving an object away needs root, hence the skip in the test.
        ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
        ::close(fd);
        break;
      }
      case Plant::kSymlink:
        // The target does not exist, so an open that followed the link and created a file would
        // leave one there to be found.
        ASSERT_EQ(::symlink(target_.c_str(), path.c_str()), 0);
        break;
      case Plant::kFifo:
        // A plain open of one end of a FIFO can wait for the other end, which is why the test
        // times its opens.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Plant::kDirectory:
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        break;
    }
  }

  const std::string target_ = "/tmp/" + base_ + "-target";
};

TEST_P(PlantedNameTest, OpenIsRefusedWithAReasonNamingTheObject) {
  const PlantCase& plantCase = GetParam();
  const bool needsRoot =
      plantCase.plant == Plant::kOtherUsersObject || plantCase.plant == Plant::kChownedObject;
  if (needsRoot && !IsRoot()) GTEST_SKIP() << "making another user's object needs root";
  const std::string memoryPath = ObjectPath(memoryName_, 's');
  const std::string mutexPath = ObjectPath(mutexName_, 'm');
  PlantAt(memoryPath);
  PlantAt(mutexPath);
  // Capturing starts after planting and before the opens, so the text checked below comes from the
  // opens.
  corvessa::test::LogCapture log;

  ScopedSharedMemory memory;
  ScopedMutex mutex;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(memory.Open(memoryName_, kBlockSize), plantCase.status);
  EXPECT_EQ(mutex.Open(mutexName_), plantCase.status);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience) << "blocked on the plant";
  EXPECT_EQ(memory.Get(), nullptr);
  EXPECT_EQ(mutex.Get(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(target_)) << "followed the symlink";

  const std::string text = log.Text();
  EXPECT_NE(text.find(memoryPath), std::string::npos) << text;
  EXPECT_NE(text.find(mutexPath), std::string::npos) << text;
  EXPECT_NE(text.find(xnGetStatusString(plantCase.status)), std::string::npos) << text;
  // The plants stay as they were.
  struct stat info;
  // lstat looks at the link itself; stat would fail on the symlink plant, whose target is missing.
  EXPECT_EQ(::lstat(memoryPath.c_str(), &info), 0);
  if (plantCase.plant == Plant::kOtherUsersObject) {
    // An open that changed the mode of the other user's object before refusing it would show here.
    EXPECT_EQ(info.st_mode & 0777, 0666u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedNameTest,
    ::testing::Values(
        PlantCase{Plant::kOtherUsersObject, StatusOsSharedMemoryOtherOwner, "OtherUsersObject"},
        PlantCase{Plant::kChownedObject, StatusOsSharedMemoryOtherOwner, "ChownedObject"},
        PlantCase{Plant::kSymlink, StatusOsSharedMemoryNotRegular, "Symlink"},
        PlantCase{Plant::kFifo, StatusOsSharedMemoryNotRegular, "Fifo"},
        PlantCase{Plant::kDirectory, StatusOsSharedMemoryNotRegular, "Directory"}),
    [](const auto& param) { return std::string(param.param.label); });

class OtherUserTest : public IpcProcessTest {};

TEST_F(OtherUserTest, CannotOpenOrRemoveOurObjects) {
  if (!IsRoot()) GTEST_SKIP() << "running a helper as another user needs root";
  ScopedSharedMemory memory;
  ScopedMutex mutex;
  ASSERT_EQ(memory.Open(memoryName_, kBlockSize), StatusOk);
  ASSERT_EQ(mutex.Open(mutexName_), StatusOk);
  memory.As<ScenePointsBlock>()->timestamp = 5;

  ChildProcess attacker = Start("AttackAsNobody");
  const auto line = attacker.ReceiveLine(kPatience);
  ASSERT_TRUE(line.has_value());
  std::istringstream fields(*line);
  std::string word;
  // The helper's line is "attack", two statuses, two unlink results and an errno, in that order.
  // If the line is cut short, openError ends as 0, which is not EACCES, so the test fails.
  XnStatus memoryStatus = 0, mutexStatus = 0;
  int unlinkMemory = 0, unlinkMutex = 0, openError = 0;
  fields >> word >> memoryStatus >> mutexStatus >> unlinkMemory >> unlinkMutex >> openError;
  ASSERT_EQ(word, "attack") << *line;
  EXPECT_EQ(memoryStatus, StatusOsSharedMemoryOtherOwner);
  EXPECT_EQ(mutexStatus, StatusOsSharedMemoryOtherOwner);
  EXPECT_NE(unlinkMemory, 0);
  EXPECT_NE(unlinkMutex, 0);
  EXPECT_EQ(openError, EACCES);
  EXPECT_TRUE(attacker.ExitsWith(0, kPatience));

  // One entry for the memory and one for the mutex: neither was removed, and the helper left
  // nothing extra.
  EXPECT_EQ(cleanup_.Entries().size(), 2u);
  EXPECT_EQ(memory.As<ScenePointsBlock>()->timestamp, 5u);
  EXPECT_EQ(mutex.Lock(0), StatusOk);
  EXPECT_EQ(mutex.Unlock(), StatusOk);
}

}  // namespace
}  // namespace ipc_test
