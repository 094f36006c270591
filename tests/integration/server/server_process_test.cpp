// The real corvessa-server process on the real platform and the simulated
// sensor, with this test process playing the client: it opens the same
// block through the framework, takes the scene analysis over and falls
// silent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sensor/context_holder.h"
#include "sensor/node_holder.h"
#include "shared/shared_memory.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/shm_cleanup.h"
#include "tests/helpers/unique_name.h"

namespace {

using corvessa::test::ChildOptions;
using corvessa::test::ChildProcess;
using corvessa::test::ShmCleanup;
using ::testing::ContainerEq;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

constexpr char kServer[] = CORVESSA_SERVER_PATH;

// A connection string of the simulated sensor whose names are this test's
// own: the seed is a number unique to the process and test, and it shows
// in every object name the platform forms from the string.
class ServerProcessTest : public ::testing::Test {
 protected:
  ServerProcessTest()
      : seed(std::to_string(::getpid()) + "0" + std::to_string(++counter) + "7"),
        cleanup(seed),
        directory(std::filesystem::temp_directory_path() / corvessa::test::UniqueName()) {
    std::filesystem::create_directories(directory);
  }
  ~ServerProcessTest() override {
    std::filesystem::remove_all(directory);
    EXPECT_THAT(cleanup.Entries(), IsEmpty());
  }

  std::string Connection(const std::string& more = "") const {
    return "synthetic:users=2,size=160x120,seed=" + seed + more;
  }

  std::string WriteSettings(const std::string& text) const {
    const std::filesystem::path path = directory / "server.ini";
    std::ofstream(path) << text;
    return path.string();
  }

  ChildProcess Start(const std::vector<std::string>& args) const {
    ChildOptions options;
    options.captureStdout = true;
    options.env = {"TELVARO_LOG_DIR=" + (directory / "Log").string()};
    return ChildProcess::Start(kServer, args, options);
  }

  // The texts of the server's "Corvessa" records in its log file, in order.
  std::vector<std::string> Records() const {
    std::vector<std::string> records;
    for (const auto& entry : std::filesystem::directory_iterator(directory / "Log")) {
      std::ifstream file(entry.path());
      for (std::string line; std::getline(file, line);) {
        const size_t mask = line.find("[Corvessa] ");
        if (mask == std::string::npos) continue;
        const size_t text = line.find(' ', mask + 11);  // after "file:line"
        records.push_back(line.substr(text + 1));
      }
    }
    return records;
  }

  static inline int counter = 0;
  std::string seed;
  ShmCleanup cleanup;
  std::filesystem::path directory;
};

TEST_F(ServerProcessTest, WithoutAConnectionStringPrintsTheUsageLineAndExitsWithOne) {
  ChildProcess server = Start({});
  ASSERT_TRUE(server.Started());
  EXPECT_TRUE(server.ExitsWith(1, 30s));
  EXPECT_EQ(server.Stdout(),
            std::string("Usage: ") + kServer + " <USBHost> [<Configuration directory>]\n");
}

TEST_F(ServerProcessTest, AnUnknownSensorKeyFailsTheStartWithTheLowBitsOf65565) {
  ChildProcess server = Start({Connection(",colour=red")});
  ASSERT_TRUE(server.Started());
  EXPECT_TRUE(server.ExitsWith(StatusNoNodePresent & 0xFF, 30s));
  EXPECT_THAT(server.Stdout(), ::testing::StartsWith("Create device: "));
  EXPECT_THAT(server.Stdout(), ::testing::HasSubstr("colour"));
  EXPECT_THAT(server.Stdout(),
              ::testing::EndsWith("\nTelvaro initialization failed: " +
                                  std::string(xnGetStatusString(StatusNoNodePresent)) + "\n"));
}

TEST_F(ServerProcessTest, WithoutClientsItPublishesAndEndsAfterTheExitLimit) {
  // Joined before the server starts, so the block outlives it for reading.
  SharedMemory block;
  ASSERT_EQ(block.Init(Connection().c_str()), StatusOk);
  ASSERT_EQ(block.Create(), StatusOk);
  const std::string settings =
      WriteSettings("[Timeouts]\nNoClientsExit=400\n[Log]\nOn=1\nLevel=0\nMask=ALL\n");
  ChildProcess server = Start({Connection(), settings, "ignored third argument"});
  ASSERT_TRUE(server.Started());
  EXPECT_TRUE(server.ExitsWith(0, 60s)) << server.Stdout();
  EXPECT_EQ(server.Stdout(), "");
  const std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "Starting server");
  EXPECT_THAT(records[1], ::testing::MatchesRegex("No clients for [0-9]+ \\(>400\\) milliseconds "
                                                  "- quitting"));
  ASSERT_EQ(xnOSLockMutex(block.mutexHandle, kBlockLockTimeoutMs), StatusOk);
  EXPECT_GT(block.block->timestamp, 0u);
  EXPECT_LE(block.block->pointCount, 9u);  // the module may split a user
  EXPECT_EQ(block.block->flags, 0u);
  for (uint32_t i = 0; i < block.block->pointCount; ++i) {
    EXPECT_LT(block.block->points[i].x, 160);
    EXPECT_LT(block.block->points[i].y, 120);
    EXPECT_EQ(block.block->points[i].z, 0);
  }
  xnOSUnLockMutex(block.mutexHandle);
}

TEST_F(ServerProcessTest, FailingWaitsEndTheLoopWithStatusZero) {
  const std::string settings =
      WriteSettings("[Log]\nOn=1\nLevel=0\n[Counters]\nConsequtiveErrors=2\n");
  ChildProcess server = Start({Connection(",fail-waits=3"), settings});
  ASSERT_TRUE(server.Started());
  EXPECT_TRUE(server.ExitsWith(0, 60s)) << server.Stdout();
  const std::vector<std::string> records = Records();
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records.front(), "Starting server");
  EXPECT_EQ(records.back(), "Too many errors (2 >= 2), quitting");
  EXPECT_THAT(records[records.size() - 2], ::testing::StartsWith("Failed in wait: "));
}

// The client's own view of the same sensor: its frames carry the same
// timestamps as the server's.
struct ClientSensor {
  explicit ClientSensor(const std::string& connection) {
    XnContextHandle created = nullptr;
    EXPECT_EQ(xnInit(&created), StatusOk);
    context.TakeOwnership(created);
    XnNodeQuery* query = nullptr;
    xnNodeQueryAllocate(&query);
    xnNodeQuerySetCreationInfo(query, connection.c_str());
    XnNodeHandle newDevice = nullptr;
    EXPECT_EQ(
        xnCreateAnyProductionTree(context.handle, kNodeTypeDevice, query, &newDevice, nullptr),
        StatusOk);
    xnNodeQueryFree(query);
    device.AttachCreated(newDevice);
    EXPECT_EQ(depth.CreateDepthGenerator(context, nullptr), StatusOk);
    xnStartGeneratingAll(context.handle);
  }
  uint64_t NextFrame() {
    EXPECT_EQ(xnWaitOneUpdateAll(context.handle, depth.handle), StatusOk);
    return xnGetTimestamp(depth.handle);
  }
  ContextHolder context;
  NodeHolder device;
  NodeHolder depth;
};

// Reads the block under its mutex.
ScenePointsBlock Snapshot(SharedMemory& block) {
  EXPECT_EQ(xnOSLockMutex(block.mutexHandle, kBlockLockTimeoutMs), StatusOk);
  const ScenePointsBlock copy = *block.block;
  xnOSUnLockMutex(block.mutexHandle);
  return copy;
}

// Waits, without polling, until `done` holds for the block; false after
// `timeout` or once the server has ended.
template <typename Done>
bool WaitForBlock(SharedMemory& block, ChildProcess& server, std::chrono::milliseconds timeout,
                  Done done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    uint32_t releases = 0;
    xnOSGetMutexReleaseCount(block.mutexHandle, &releases);
    if (done(Snapshot(block))) return true;
    if (std::chrono::steady_clock::now() > deadline || server.WaitFor(0ms).has_value()) {
      return false;
    }
    xnOSWaitMutexRelease(block.mutexHandle, releases, 1000);
  }
}

TEST_F(ServerProcessTest, YieldsToAClientStaysInStandbyAndTakesOverWhenItFallsSilent) {
  SharedMemory block;
  ASSERT_EQ(block.Init(Connection().c_str()), StatusOk);
  ASSERT_EQ(block.Create(), StatusOk);
  const std::string settings = WriteSettings(
      "[Timeouts]\nNoClientsExit=1000\nNoClientsTakeOver=2000\n[Log]\nOn=1\nLevel=0\n");
  ChildProcess server = Start({Connection(), settings});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(WaitForBlock(block, server, 30s, [](const ScenePointsBlock& b) {
    return b.timestamp > 0;
  })) << server.Stdout();

  // Take over at once, well inside the server's exit limit; the block's
  // timestamp is the server's own latest frame, so the client's sensor has
  // the take-over limit of 2 s to start, however loaded this machine is.
  ASSERT_EQ(xnOSLockMutex(block.mutexHandle, kBlockLockTimeoutMs), StatusOk);
  block.block->flags |= kClientUpdatedFlag | 0x40;
  xnOSUnLockMutex(block.mutexHandle);

  // Serve for longer than the exit limit, keeping the block fresh with
  // every frame; the server must stay in standby all along.
  ClientSensor sensor(Connection());
  const uint64_t first = sensor.NextFrame();
  for (uint64_t now = first; now - first < 2'500'000; now = sensor.NextFrame()) {
    ASSERT_EQ(xnOSLockMutex(block.mutexHandle, kBlockLockTimeoutMs), StatusOk);
    block.block->timestamp = now;
    block.block->pointCount = 0;
    block.block->flags |= kClientUpdatedFlag | 0x40;
    xnOSUnLockMutex(block.mutexHandle);
  }
  EXPECT_FALSE(server.WaitFor(0ms).has_value()) << "the server ended while a client served";

  // Silent now: the server clears the client's bit, keeps the other bits,
  // and publishes again.
  const uint64_t silentSince = Snapshot(block).timestamp;
  EXPECT_TRUE(WaitForBlock(block, server, 30s, [&](const ScenePointsBlock& b) {
    return (b.flags & kClientUpdatedFlag) == 0 && b.timestamp > silentSince;
  }));
  EXPECT_EQ(Snapshot(block).flags, 0x40u);
  EXPECT_TRUE(server.ExitsWith(0, 60s)) << server.Stdout();

  const std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 4u) << ::testing::PrintToString(records);
  EXPECT_EQ(records[0], "Starting server");
  EXPECT_EQ(records[1], "Shared memory updated by client - server doesn't run Scene Analyzer");
  EXPECT_THAT(records[2], ::testing::MatchesRegex("No client update for [0-9]+ \\(>2000\\) "
                                                  "milliseconds - taking over"));
  EXPECT_THAT(records[3], ::testing::MatchesRegex("No clients for [0-9]+ \\(>1000\\) "
                                                  "milliseconds - quitting"));
}

class ServerSignalTest : public ServerProcessTest, public ::testing::WithParamInterface<int> {};

// A stop signal ends the server through its end steps: the record, the log
// closed, the block and its mutex closed (and, as the last user, removed),
// exit status 0.
TEST_P(ServerSignalTest, EndsThroughTheEndStepsWithARecordAndStatusZero) {
  const std::string settings =
      WriteSettings("[Timeouts]\nNoClientsExit=600000\n[Log]\nOn=1\nLevel=0\n");
  ChildProcess server = Start({Connection(), settings});
  ASSERT_TRUE(server.Started());
  {
    SharedMemory block;
    ASSERT_EQ(block.Init(Connection().c_str()), StatusOk);
    ASSERT_EQ(block.Create(), StatusOk);
    ASSERT_TRUE(WaitForBlock(block, server, 30s, [](const ScenePointsBlock& b) {
      return b.timestamp > 0;
    })) << server.Stdout();
  }
  server.Kill(GetParam());
  EXPECT_TRUE(server.ExitsWith(0, 30s)) << server.Stdout();
  const std::vector<std::string> records = Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(), "Starting server");
  EXPECT_EQ(records.back(), std::string("Received SIG") + sigabbrev_np(GetParam()) + " - quitting");
  EXPECT_THAT(cleanup.Entries(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(StopSignals, ServerSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

}  // namespace
