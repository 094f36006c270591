// The client library against the real platform: opening before a server,
// snapshots, damaged blocks, publishing, and the waits with their statuses.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/corvessa.hpp"
#include "framework/telvaro.h"
#include "shared/scene_points_block.h"
#include "shared/shared_memory.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::string UniqueConnection() {
  static int counter = 0;
  return "client-unit-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// A client block and, on the same names, a raw view of the block that plays
// the server: it writes fields as the test needs them, holding the mutex.
class BlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(client.Open(connection.c_str()), corvessa::kOk);
    ASSERT_EQ(server.Init(connection.c_str()), StatusOk);
    ASSERT_EQ(server.Create(), StatusOk);
  }

  // Writes under the mutex, as a server or a misbehaving client would.
  template <typename Write>
  void WriteBlock(Write write) {
    ASSERT_EQ(xnOSLockMutex(server.mutexHandle, kBlockLockTimeoutMs), StatusOk);
    write(*server.block);
    ASSERT_EQ(xnOSUnLockMutex(server.mutexHandle), StatusOk);
  }

  ScenePointsBlock ReadRaw() {
    ScenePointsBlock copy{};
    WriteBlock([&](ScenePointsBlock& block) { copy = block; });
    return copy;
  }

  const std::string connection = UniqueConnection();
  corvessa::Block client;
  SharedMemory server;
};

TEST_F(BlockTest, ClientCreatesTheBlockAndAServerJoinsIt) {
  corvessa::Snapshot snapshot{};
  snapshot.timestamp = 99;
  ASSERT_EQ(client.Read(snapshot), corvessa::kOk);
  EXPECT_EQ(snapshot.timestamp, 0u);  // a new block is all zero
  EXPECT_EQ(snapshot.pointCount, 0u);

  WriteBlock([](ScenePointsBlock& block) {
    block.timestamp = 33'333;
    block.pointCount = 2;
    block.points[0] = {10, 20, 0};
    block.points[1] = {-3, 4, 5};
  });
  ASSERT_EQ(client.Read(snapshot), corvessa::kOk);
  EXPECT_EQ(snapshot.timestamp, 33'333u);
  ASSERT_EQ(snapshot.pointCount, 2u);
  EXPECT_EQ(snapshot.points[0].x, 10);
  EXPECT_EQ(snapshot.points[0].y, 20);
  EXPECT_EQ(snapshot.points[1].x, -3);
  EXPECT_EQ(snapshot.points[1].z, 5);
}

TEST_F(BlockTest, SnapshotTrustsOnlyCountsWithinTheCapacity) {
  struct Case {
    uint32_t blockCount;
    corvessa::Status status;
    uint32_t pointCount;
  };
  const Case cases[] = {
      {0, corvessa::kOk, 0},
      {9, corvessa::kOk, 9},
      {10, corvessa::kOk, 10},
      {11, corvessa::kDamagedBlock, 0},
      {4'000'000'000u, corvessa::kDamagedBlock, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockCount);
    WriteBlock([&](ScenePointsBlock& block) {
      block.timestamp = 77;
      block.flags = 0x8000'0001u;
      block.pointCount = c.blockCount;
      for (uint32_t i = 0; i < kScenePointsCapacity; ++i) {
        block.points[i] = {int32_t(i + 1), int32_t(i + 100), 7};
      }
    });
    corvessa::Snapshot snapshot{};
    ASSERT_EQ(client.Read(snapshot), c.status);
    EXPECT_EQ(snapshot.timestamp, 77u);
    EXPECT_EQ(snapshot.flags, 0x8000'0001u);
    EXPECT_EQ(snapshot.blockPointCount, c.blockCount);
    ASSERT_EQ(snapshot.pointCount, c.pointCount);
    for (uint32_t i = 0; i < kScenePointsCapacity; ++i) {
      const bool valid = i < c.pointCount;
      EXPECT_EQ(snapshot.points[i].x, valid ? int32_t(i + 1) : 0) << i;
      EXPECT_EQ(snapshot.points[i].y, valid ? int32_t(i + 100) : 0) << i;
    }
  }
}

TEST_F(BlockTest, PublishWritesTheFrameAndSetsOnlyClientUpdated) {
  WriteBlock([](ScenePointsBlock& block) {
    block.flags = 0x40u;
    block.pointCount = 9;
    block.points[5] = {55, 55, 55};
  });
  const corvessa::Point points[] = {{1, 2, 3}, {4, 5, 6}};
  ASSERT_EQ(client.Publish(123'456, points), corvessa::kOk);

  const ScenePointsBlock block = ReadRaw();
  EXPECT_EQ(block.timestamp, 123'456u);
  EXPECT_EQ(block.pointCount, 2u);
  EXPECT_EQ(block.flags, 0x40u | kClientUpdatedFlag);
  EXPECT_EQ(block.points[0].x, 1);
  EXPECT_EQ(block.points[1].z, 6);
  EXPECT_EQ(block.points[5].x, 55);  // entries past the count are left as they were
}

TEST_F(BlockTest, PublishRefusesBadArgumentsWithoutTouchingTheBlock) {
  WriteBlock([](ScenePointsBlock& block) { block.timestamp = 5; });
  const std::vector<corvessa::Point> eleven(11, corvessa::Point{1, 1, 1});
  EXPECT_EQ(client.Publish(6, eleven), StatusBadArgument);
  EXPECT_EQ(CorvessaPublish(nullptr, 6, eleven.data(), 1), StatusNullArgument);
  CorvessaBlock* raw = nullptr;
  ASSERT_EQ(CorvessaOpenBlock(connection.c_str(), &raw), StatusOk);
  EXPECT_EQ(CorvessaPublish(raw, 6, nullptr, 1), StatusNullArgument);
  EXPECT_EQ(CorvessaPublish(raw, 6, nullptr, 0), StatusOk);  // no points is a frame too
  CorvessaCloseBlock(raw);
  const ScenePointsBlock block = ReadRaw();
  EXPECT_EQ(block.timestamp, 6u);
  EXPECT_EQ(block.flags, kClientUpdatedFlag);

  corvessa::Block empty;
  corvessa::Snapshot snapshot{};
  EXPECT_EQ(empty.Read(snapshot), StatusNullArgument);
  EXPECT_EQ(empty.WaitNewer(0, 0, snapshot), StatusNullArgument);
}

TEST_F(BlockTest, PublishSceneIsReadBackWithItsUsersAndNeverGoesBack) {
  const corvessa::Point points[] = {{11, 5, 0}, {0, 0, 0}};
  const corvessa::User users[] = {{2, 5, 10, 5, 13, 6, 11.6f, 5.2f}, {5, 1, 0, 0, 0, 0, 0, 0}};
  ASSERT_EQ(client.PublishScene({40'000, points, users, 2, 160, 120}), corvessa::kOk);
  corvessa::Block other;
  ASSERT_EQ(other.Open(connection.c_str()), corvessa::kOk);
  corvessa::Scene scene{};
  ASSERT_EQ(other.ReadScene(scene), corvessa::kOk);
  EXPECT_EQ(scene.frame.timestamp, 40'000u);
  EXPECT_EQ(scene.frame.flags, corvessa::kClientUpdated);
  ASSERT_EQ(scene.frame.pointCount, 2u);
  EXPECT_EQ(scene.sideAgrees, 1u);
  EXPECT_EQ(scene.users[0].label, 2u);
  EXPECT_EQ(scene.users[0].pixelCount, 5u);
  EXPECT_EQ(scene.users[0].right, 13u);
  EXPECT_FLOAT_EQ(scene.users[0].centroidX, 11.6f);
  EXPECT_EQ(scene.users[1].label, 5u);
  EXPECT_EQ(scene.writerRole, uint32_t{kCorvessaWriterClient});
  EXPECT_EQ(scene.writerPid, uint32_t(getpid()));
  EXPECT_EQ(scene.serverMode, uint32_t{kCorvessaModeStandby});
  EXPECT_EQ(scene.frameCounter, 1u);
  EXPECT_EQ(scene.mapWidth, 160u);
  EXPECT_STREQ(scene.connection, connection.c_str());

  // Equal and older timestamps are refused and change nothing.
  for (const uint64_t timestamp : {40'000u, 39'999u, 0u}) {
    EXPECT_EQ(client.PublishScene({timestamp, points, nullptr, 1, 0, 0}), corvessa::kNotNewer);
    EXPECT_EQ(client.Publish(timestamp, points), corvessa::kNotNewer);
  }
  corvessa::Scene after{};
  ASSERT_EQ(other.ReadScene(after), corvessa::kOk);
  EXPECT_EQ(std::memcmp(&after, &scene, sizeof scene), 0);
  EXPECT_EQ(CorvessaPublishScene(nullptr, nullptr), StatusNullArgument);
  EXPECT_EQ(corvessa::Version(), uint32_t{CORVESSA_VERSION});
}

// Readers of a block whose side object describes it never touch the mutex:
// they read while another thread holds it.
TEST_F(BlockTest, SceneReadsAndWaitsTakeNoMutex) {
  const corvessa::Point point{7, 8, 0};
  ASSERT_EQ(client.Publish(1000, {&point, 1}), corvessa::kOk);
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    if (xnOSLockMutex(server.mutexHandle, kBlockLockTimeoutMs) != StatusOk) return;
    held = true;
    while (!release) std::this_thread::sleep_for(milliseconds(1));
    xnOSUnLockMutex(server.mutexHandle);
  });
  while (!held) std::this_thread::sleep_for(milliseconds(1));
  corvessa::Scene scene{};
  EXPECT_EQ(client.ReadScene(scene), corvessa::kOk);
  EXPECT_EQ(scene.frame.timestamp, 1000u);
  EXPECT_EQ(client.WaitScene(999, 5000, scene), corvessa::kOk);
  EXPECT_EQ(client.WaitScene(1000, 50, scene), corvessa::kNoPublication);
  release = true;
  holder.join();
}

// A writer that knows only the block (a client older than the side object):
// readers say so, trust the block, and wake for its frames.
TEST_F(BlockTest, ABlockWrittenAloneIsTrustedAndSaidToDisagree) {
  const corvessa::Point point{7, 8, 0};
  ASSERT_EQ(client.Publish(1000, {&point, 1}), corvessa::kOk);
  WriteBlock([](ScenePointsBlock& block) {
    block.timestamp = 2000;
    block.pointCount = 1;
    block.points[0] = {30, 40, 0};
  });
  corvessa::Scene scene{};
  ASSERT_EQ(client.ReadScene(scene), corvessa::kOk);
  EXPECT_EQ(scene.sideAgrees, 0u);
  EXPECT_EQ(scene.frame.timestamp, 2000u);
  EXPECT_EQ(scene.frame.points[0].x, 30);
  EXPECT_EQ(scene.users[0].label, 0u);

  std::thread writer([&] {
    std::this_thread::sleep_for(milliseconds(50));
    WriteBlock([](ScenePointsBlock& block) { block.timestamp = 3000; });
  });
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(client.WaitScene(2000, 10'000, scene), corvessa::kOk);
  writer.join();
  EXPECT_LT(Clock::now() - start, milliseconds(5'000));
  EXPECT_EQ(scene.frame.timestamp, 3000u);
  EXPECT_EQ(scene.sideAgrees, 0u);

  // The next publication through the side object agrees again.
  ASSERT_EQ(client.Publish(4000, {&point, 1}), corvessa::kOk);
  ASSERT_EQ(client.ReadScene(scene), corvessa::kOk);
  EXPECT_EQ(scene.sideAgrees, 1u);
}

TEST(BlockOpenTest, RefusesNamesThePlatformCannotForm) {
  CorvessaBlock* block = reinterpret_cast<CorvessaBlock*>(1);
  EXPECT_EQ(CorvessaOpenBlock(nullptr, &block), StatusNullArgument);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(CorvessaOpenBlock("x", nullptr), StatusNullArgument);
  const std::string tooLong(300, 'a');  // its "-Mutex" name exceeds 259 bytes
  EXPECT_NE(CorvessaOpenBlock(tooLong.c_str(), &block), StatusOk);
  EXPECT_EQ(block, nullptr);
}

// Another thread holds the mutex for longer than any access waits.
class HeldBlockTest : public BlockTest {
 protected:
  void SetUp() override {
    BlockTest::SetUp();
    WriteBlock([](ScenePointsBlock& block) { block.timestamp = 1; });
    holder = std::thread([this] {
      if (xnOSLockMutex(server.mutexHandle, kBlockLockTimeoutMs) != StatusOk) return;
      held.store(true);
      while (!release.load()) std::this_thread::sleep_for(milliseconds(1));
      xnOSUnLockMutex(server.mutexHandle);
    });
    while (!held.load()) std::this_thread::sleep_for(milliseconds(1));
  }
  void TearDown() override { Release(); }
  void Release() {
    release.store(true);
    if (holder.joinable()) holder.join();
  }
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder;
};

TEST_F(HeldBlockTest, EveryAccessGivesUpWithTheLockStatus) {
  corvessa::Snapshot snapshot{};
  snapshot.timestamp = 42;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(client.Read(snapshot), corvessa::kLockTimeout);
  EXPECT_GE(Clock::now() - start, milliseconds(kBlockLockTimeoutMs - 1));
  EXPECT_EQ(snapshot.timestamp, 42u);  // untouched
  EXPECT_EQ(client.WaitNewer(1, 500, snapshot), corvessa::kLockTimeout);
  const corvessa::Point point{9, 9, 9};
  EXPECT_EQ(client.Publish(1000, {&point, 1}), corvessa::kLockTimeout);
  Release();
  EXPECT_EQ(ReadRaw().timestamp, 1u);  // the refused publication wrote nothing
}

TEST_F(BlockTest, WaitReturnsAnAlreadyNewerFrameAtOnce) {
  WriteBlock([](ScenePointsBlock& block) { block.timestamp = 500; });
  corvessa::Snapshot snapshot{};
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(client.WaitNewer(499, 10'000, snapshot), corvessa::kOk);
  EXPECT_LT(Clock::now() - start, milliseconds(5'000));
  EXPECT_EQ(snapshot.timestamp, 500u);
}

TEST_F(BlockTest, WaitReturnsTheFrameAnotherProcessPublishes) {
  WriteBlock([](ScenePointsBlock& block) { block.timestamp = 1000; });
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A second process with its own handle, publishing after the parent has
    // (most likely) begun to wait; either order must give the frame.
    corvessa::Block publisher;
    if (publisher.Open(connection.c_str()) != corvessa::kOk) _exit(2);
    std::this_thread::sleep_for(milliseconds(50));
    const corvessa::Point point{321, 123, 0};
    _exit(publisher.Publish(2000, {&point, 1}) == corvessa::kOk ? 0 : 3);
  }
  corvessa::Snapshot snapshot{};
  const Clock::time_point start = Clock::now();
  const corvessa::Status status = client.WaitNewer(1000, 20'000, snapshot);
  const Clock::duration took = Clock::now() - start;
  int childStatus = 0;
  ASSERT_EQ(waitpid(child, &childStatus, 0), child);
  ASSERT_EQ(childStatus, 0);
  ASSERT_EQ(status, corvessa::kOk);
  EXPECT_LT(took, milliseconds(10'000));
  EXPECT_EQ(snapshot.timestamp, 2000u);
  ASSERT_EQ(snapshot.pointCount, 1u);
  EXPECT_EQ(snapshot.points[0].x, 321);
  EXPECT_EQ(snapshot.flags & corvessa::kClientUpdated, corvessa::kClientUpdated);
}

TEST_F(BlockTest, WaitWithoutAnyPublicationEndsAfterItsTimeout) {
  WriteBlock([](ScenePointsBlock& block) { block.timestamp = 700; });
  for (const uint32_t timeoutMs : {0u, 150u}) {
    SCOPED_TRACE(timeoutMs);
    corvessa::Snapshot snapshot{};
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(client.WaitNewer(700, timeoutMs, snapshot), corvessa::kNoPublication);
    EXPECT_GE(Clock::now() - start, milliseconds(timeoutMs));
    EXPECT_EQ(snapshot.timestamp, 700u);  // the last snapshot read
  }
}

// A publisher thread whose timestamps stay behind what the waiter asks for:
// frames come, but none newer, and the waiter must say so.
TEST_F(BlockTest, WaitOnFramesThatNeverPassTheTimestampIsATimeout) {
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    for (uint64_t timestamp = 10; !stop.load(); timestamp += 10) {
      WriteBlock([&](ScenePointsBlock& block) { block.timestamp = timestamp; });
      std::this_thread::sleep_for(milliseconds(5));
    }
  });
  corvessa::Snapshot snapshot{};
  const corvessa::Status status = client.WaitNewer(1'000'000'000, 300, snapshot);
  stop.store(true);
  publisher.join();
  EXPECT_EQ(status, corvessa::kWaitTimeout);
}

TEST_F(BlockTest, WaitReportsADamagedNewerFrame) {
  WriteBlock([](ScenePointsBlock& block) {
    block.timestamp = 900;
    block.pointCount = 4'000'000'000u;
  });
  corvessa::Snapshot snapshot{};
  EXPECT_EQ(client.WaitNewer(800, 1000, snapshot), corvessa::kDamagedBlock);
  EXPECT_EQ(snapshot.pointCount, 0u);
  EXPECT_EQ(snapshot.blockPointCount, 4'000'000'000u);
}

double ThreadCpuSeconds() {
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  return double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9;
}

// What one waiting client of RunPacedWaiters did.
struct WaiterOutcome {
  uint64_t inOrder = 0;  // frames that followed the one before
  corvessa::Status status = corvessa::kOk;
  double cpuSeconds = 1;
  double wallSeconds = 0;
};

// `count` clients, each on its own handle and thread, wait for frames 1 to
// `frames` through wait(block, scene), which waits for the frame after
// scene's and reads the frame's number from its first point's x. The test's
// publish(frame) writes each frame once every client has the one before, so
// each client must see each frame.
template <typename Wait, typename Publish>
std::vector<WaiterOutcome> RunPacedWaiters(const std::string& connection, size_t count,
                                           uint64_t frames, Wait wait, Publish publish) {
  std::vector<WaiterOutcome> outcomes(count);
  std::vector<std::atomic<uint64_t>> has(count);  // the newest frame of each; `frames` when done
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      WaiterOutcome& outcome = outcomes[i];
      corvessa::Block block;
      outcome.status = block.Open(connection.c_str());
      const double cpuBefore = ThreadCpuSeconds();
      const Clock::time_point wallBefore = Clock::now();
      corvessa::Scene scene{};
      uint64_t frame = 0;
      while (outcome.status == corvessa::kOk && frame < frames) {
        const uint64_t previous = frame;
        outcome.status = wait(block, scene);
        frame = uint64_t(scene.frame.points[0].x);
        if (outcome.status == corvessa::kOk && frame == previous + 1) ++outcome.inOrder;
        has[i].store(frame);
      }
      outcome.cpuSeconds = ThreadCpuSeconds() - cpuBefore;
      outcome.wallSeconds = std::chrono::duration<double>(Clock::now() - wallBefore).count();
      has[i].store(frames);  // a failed waiter holds up no frame
    });
  }
  const auto allHave = [&](uint64_t frame) {
    for (const std::atomic<uint64_t>& newest : has) {
      if (newest.load() < frame) return false;
    }
    return true;
  };
  for (uint64_t frame = 1; frame <= frames; ++frame) {
    while (!allHave(frame - 1)) std::this_thread::sleep_for(milliseconds(1));
    publish(frame);
  }
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

// Snapshot reads release the mutex quietly: clients waiting on one block
// sleep between frames, yet each wakes for every publication, and the
// release count moves by the publications alone.
TEST_F(BlockTest, WaitingClientsSleepBetweenFramesAndEachWakesForEveryFrame) {
  constexpr uint64_t kFrames = 12;
  constexpr milliseconds kGap{20};  // between a frame all have and the next
  uint32_t releasesBefore = 0;
  ASSERT_EQ(xnOSGetMutexReleaseCount(server.mutexHandle, &releasesBefore), StatusOk);
  const std::vector<WaiterOutcome> outcomes = RunPacedWaiters(
      connection, 4, kFrames,
      [](corvessa::Block& block, corvessa::Scene& scene) {
        return block.WaitNewer(scene.frame.timestamp, 30'000, scene.frame);
      },
      [&](uint64_t frame) {
        std::this_thread::sleep_for(kGap);
        WriteBlock([&](ScenePointsBlock& block) {
          block.timestamp = frame;
          block.pointCount = 1;
          block.points[0] = {int32_t(frame), 0, 0};
        });
      });
  uint32_t releasesAfter = 0;
  ASSERT_EQ(xnOSGetMutexReleaseCount(server.mutexHandle, &releasesAfter), StatusOk);
  EXPECT_EQ(releasesAfter - releasesBefore, kFrames);
  for (const WaiterOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.status, corvessa::kOk);
    EXPECT_EQ(outcome.inOrder, kFrames);
    // Waking each other without end would keep every client busy through
    // the gaps; a generous bound keeps a loaded or sanitizer build passing.
    EXPECT_LT(outcome.cpuSeconds, 0.1 * outcome.wallSeconds);
  }
}

// Scene waiters on a writer with a steady rate, which they spin for: each
// gets every frame, whether published on time, far earlier than the rate
// predicts or far later, and spinning takes a small share of their time.
TEST_F(BlockTest, SceneWaitersGetEveryFrameOnTimeOrNot) {
  constexpr uint64_t kFrames = 40;
  constexpr milliseconds kPeriod{10};
  const std::vector<WaiterOutcome> outcomes = RunPacedWaiters(
      connection, 3, kFrames,
      [](corvessa::Block& block, corvessa::Scene& scene) {
        return block.WaitScene(scene.frame.timestamp, 30'000, scene);
      },
      [&](uint64_t frame) {
        // Frame 30 comes after a fifth of the period, frame 35 five periods late.
        const milliseconds pause = frame == 30 ? kPeriod / 5 : frame == 35 ? kPeriod * 5 : kPeriod;
        std::this_thread::sleep_for(pause);
        const corvessa::Point point{int32_t(frame), 0, 0};
        EXPECT_EQ(client.PublishScene({xnOSGetMonotonicMicroseconds(), &point, nullptr, 1, 0, 0}),
                  corvessa::kOk);
      });
  corvessa::Scene scene{};
  ASSERT_EQ(client.ReadScene(scene), corvessa::kOk);
  EXPECT_GT(scene.frameRate, 10.0f);  // a rate the waiters spun for
  for (const WaiterOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.status, corvessa::kOk);
    EXPECT_EQ(outcome.inOrder, kFrames);
    // The spin window is under a tenth of the period; a generous bound keeps
    // a loaded or sanitizer build passing.
    EXPECT_LT(outcome.cpuSeconds, 0.3 * outcome.wallSeconds);
  }
}

// A writer that fell silent: the wait passes the window its rate predicted
// and still ends at its time-out, saying nobody published.
TEST_F(BlockTest, SceneWaitOnASilentWriterEndsAfterItsTimeout) {
  const corvessa::Point point{1, 2, 0};
  for (int frame = 0; frame < 5; ++frame) {
    ASSERT_EQ(client.PublishScene({xnOSGetMonotonicMicroseconds(), &point, nullptr, 1, 0, 0}),
              corvessa::kOk);
    std::this_thread::sleep_for(milliseconds(10));
  }
  corvessa::Scene scene{};
  ASSERT_EQ(client.ReadScene(scene), corvessa::kOk);
  ASSERT_GT(scene.frameRate, 1.0f);
  const uint64_t last = scene.frame.timestamp;
  for (const uint32_t timeoutMs : {0u, 150u}) {
    SCOPED_TRACE(timeoutMs);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(client.WaitScene(last, timeoutMs, scene), corvessa::kNoPublication);
    EXPECT_GE(Clock::now() - start, milliseconds(timeoutMs));
    EXPECT_EQ(scene.frame.timestamp, last);
  }
}

}  // namespace
