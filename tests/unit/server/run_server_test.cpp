// RunServer against the fake: start-up failures and their releases, every
// row of the serving loop's state table driven by a script of frames, the
// log records and their order, and the end steps in reverse order of
// creation.
#include "server/run_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shared/scene_points_block.h"
#include "tests/fake/fake_framework.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::IsEmpty;

constexpr uint64_t kT0 = 1'000'000;

// A frame whose map holds one user, so a published frame has one point.
fake::Frame At(uint64_t timestamp, XnStatus wait = StatusOk) {
  return {wait, timestamp, 4, 1, {0, 1, 1, 0}};
}

// The calls that make up a pass, in the order the loop makes them.
const std::initializer_list<std::string_view> kPassOps = {
    "xnWaitOneUpdateAll", "xnGetSceneMetaData", "xnOSLockMutex",    "xnOSUnLockMutex",
    "xnStopGenerating",   "xnStartGenerating",  "xnSetIntProperty", "xnLogWrite"};

const std::vector<std::string> kWait = {"xnWaitOneUpdateAll(ctx#1, node#2)"};
const std::vector<std::string> kServingPass = {
    "xnWaitOneUpdateAll(ctx#1, node#2)", "xnGetSceneMetaData(node#3)",
    "xnOSLockMutex(mutex#1, 100)",       "xnOSLockMutex(mutex#1, 100)",  // the loop's, Update's
    "xnOSUnLockMutex(mutex#1)",          "xnOSUnLockMutex(mutex#1)"};
const std::vector<std::string> kStandbyPass = {
    "xnWaitOneUpdateAll(ctx#1, node#2)", "xnOSLockMutex(mutex#1, 100)", "xnOSUnLockMutex(mutex#1)"};

std::string Log(int severity, const std::string& text) {
  return "xnLogWrite(\"Corvessa\", " + std::to_string(severity) + ", \"" + text + "\")";
}
const std::string kStarting = Log(0, "Starting server");
// The set-up's last pass operation, then the record before the loop.
const std::vector<std::string> kStart = {"xnSetIntProperty(node#3, \"UseServer\", 0)", kStarting};
const std::string kStandbyRecord =
    Log(0, "Shared memory updated by client - server doesn't run Scene Analyzer");

const std::vector<std::string> kEnterStandby = {"xnStopGenerating(node#3)", kStandbyRecord};

// A standby pass that takes over, with its record.
std::vector<std::string> TakeOverPass(const std::string& record) {
  return {"xnWaitOneUpdateAll(ctx#1, node#2)",
          "xnOSLockMutex(mutex#1, 100)",
          record,
          "xnStartGenerating(node#3)",
          "xnSetIntProperty(node#3, \"InitFromSM\", 1)",
          "xnOSUnLockMutex(mutex#1)"};
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const std::vector<std::string>& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Releases of the three holders, scene analyzer first.
const std::vector<std::string> kReleases = {"xnGetRefContextFromNodeHandle(node#3)",
                                            "xnContextUnregisterFromShutdown(ctx#1, cb#4)",
                                            "xnContextRelease(ctx#1)",
                                            "xnProductionNodeRelease(node#3)",
                                            "xnGetRefContextFromNodeHandle(node#2)",
                                            "xnContextUnregisterFromShutdown(ctx#1, cb#3)",
                                            "xnContextRelease(ctx#1)",
                                            "xnProductionNodeRelease(node#2)",
                                            "xnContextUnregisterFromShutdown(ctx#1, cb#1)",
                                            "xnContextRelease(ctx#1)"};

// Every record the server may write: its format and severity.
const std::map<std::string, XnLogSeverity> kRecordFormats = {
    {"Starting server", 0},
    {"Failed in wait: %s", 3},
    {"Too many errors (%d >= %d), quitting", 3},
    {"Shared memory updated by client - server doesn't run Scene Analyzer", 0},
    {"No clients for %d (>%d) milliseconds - quitting\n", 0},
    {"No client update for %d (>%d) milliseconds - taking over\n", 0},
    {"Failed to lock shared memory: %s", 3},
    {"Received %s - quitting\n", 0},
    {"Block timestamp ahead of the frames for %d (>%d) milliseconds - publishing again\n", 3},
};

class RunServerTest : public ::testing::Test {
 protected:
  RunServerTest() { fake.Reset(); }
  ~RunServerTest() override { ExpectCleanEnd(); }

  // Whatever the exit: nothing stays open or referenced, and every record
  // has one of the server's formats with its severity, under "Corvessa",
  // naming the source file that wrote it.
  void ExpectCleanEnd() const {
    EXPECT_THAT(fake.Misuses(), IsEmpty());
    EXPECT_EQ(fake.LiveReferences(), 0);
    EXPECT_EQ(fake.OpenMutexes(), 0);
    EXPECT_EQ(fake.OpenSharedMemories(), 0);
    for (const fake::LogRecord& record : fake.LogRecords()) {
      const auto known = kRecordFormats.find(record.format);
      if (known == kRecordFormats.end()) {
        ADD_FAILURE() << "not a record of the server: \"" << record.format << "\"";
        continue;
      }
      EXPECT_EQ(record.severity, known->second) << record.format;
      EXPECT_EQ(record.mask, "Corvessa") << record.format;
      EXPECT_THAT(record.file, EndsWith("server/run_server.cpp")) << record.format;
    }
  }

  XnStatus Run() {
    ::testing::internal::CaptureStdout();
    const XnStatus status = RunServer("synthetic", settings);
    printed = ::testing::internal::GetCapturedStdout();
    return status;
  }

  ScenePointsBlock* Block() const {
    return static_cast<ScenePointsBlock*>(fake.SharedMemory("synthetic-SM"));
  }

  // Before the n-th wait (between passes n-1 and n), a client runs `write`.
  void Client(int pass, std::function<void(ScenePointsBlock&)> write) {
    fake.BeforeCall("xnWaitOneUpdateAll", pass, [this, write] { write(*Block()); });
  }

  // Before the n-th wait a client takes over with a block as fresh as
  // `timestamp` and sets `flags`.
  void ClientTakesOver(int pass, uint64_t timestamp, uint32_t flags = kClientUpdatedFlag) {
    Client(pass, [timestamp, flags](ScenePointsBlock& block) {
      block.timestamp = timestamp;
      block.flags = flags;
    });
  }

  std::vector<std::string> PassCalls() const { return fake.CallTextsOf(kPassOps); }

  fake::FakeFramework& fake = fake::Fake();
  ServerSettings settings;
  std::string printed;
};

TEST_F(RunServerTest, NoClientEndsInThePassOneMicrosecondPastTheExitLimit) {
  for (const uint64_t t :
       {kT0, kT0 + 1'000'000, kT0 + 5'000'000, kT0 + 5'000'001, kT0 + 6'000'000}) {
    fake.QueueFrame(At(t));
  }
  EXPECT_EQ(Run(), StatusOk);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(fake.FramesLeft(), 1u);
  EXPECT_THAT(fake.LogTexts(), ElementsAre("0 Starting server",
                                           "0 No clients for 5000 (>5000) milliseconds - "
                                           "quitting\n"));
  EXPECT_THAT(PassCalls(), ElementsAreArray(Join({kStart,
                                                  kServingPass,
                                                  kServingPass,
                                                  kServingPass,
                                                  kServingPass,
                                                  {Log(0,
                                                       "No clients for 5000 (>5000) milliseconds - "
                                                       "quitting\n")}})));
  EXPECT_EQ(Block()->timestamp, kT0 + 5'000'001);  // every frame was published
  EXPECT_EQ(Block()->pointCount, 1u);
  EXPECT_EQ(fake.MaxMutexDepth(), 2);
}

TEST_F(RunServerTest, AZeroExitLimitEndsInTheSecondPassAfterItsUpdate) {
  settings.noClientsExit = 0;
  for (const uint64_t t : {kT0, kT0 + 1, kT0 + 2}) fake.QueueFrame(At(t));
  EXPECT_EQ(Run(), StatusOk);
  EXPECT_EQ(fake.FramesLeft(), 1u);
  EXPECT_EQ(fake.CallCount("xnGetSceneMetaData"), 2);
  EXPECT_EQ(Block()->timestamp, kT0 + 1);
  EXPECT_THAT(fake.LogTexts(), ElementsAre("0 Starting server",
                                           "0 No clients for 0 (>0) milliseconds - quitting\n"));
}

// A client takes over, keeps the block fresh, falls silent: the server
// takes over exactly one microsecond past the limit and serves again, its
// exit limit counted from the take-over.
TEST_F(RunServerTest, YieldsToAClientAndTakesOverWhenItFallsSilent) {
  const uint64_t t[] = {kT0,
                        kT0 + 33'000,
                        kT0 + 66'000,
                        kT0 + 66'000 + 100'000,
                        kT0 + 66'000 + 100'001,
                        kT0 + 66'000 + 100'001 + 5'000'000,
                        kT0 + 66'000 + 100'001 + 5'000'001};
  for (const uint64_t timestamp : t) fake.QueueFrame(At(timestamp));
  ClientTakesOver(2, t[1], kClientUpdatedFlag | 0x30);  // other bits are the client's
  Client(3, [&](ScenePointsBlock& block) { block.timestamp = t[2]; });
  // The take-over is done before the mutex is released: pass 5's unlock
  // (after two serving passes of two unlocks each and two standby passes).
  bool tookOverUnderTheMutex = false;
  fake.BeforeCall("xnOSUnLockMutex", 7, [&] { tookOverUnderTheMutex = Block()->flags == 0x30u; });

  EXPECT_EQ(Run(), StatusOk);
  EXPECT_TRUE(tookOverUnderTheMutex);
  EXPECT_THAT(
      PassCalls(),
      ElementsAreArray(Join({kStart,
                             kServingPass,
                             kServingPass,
                             kEnterStandby,
                             kStandbyPass,
                             kStandbyPass,  // age exactly the limit
                             TakeOverPass(Log(0,
                                              "No client update for 100 (>100) milliseconds - "
                                              "taking over\n")),
                             kServingPass,  // elapsed exactly the limit
                             kServingPass,
                             {Log(0, "No clients for 5000 (>5000) milliseconds - quitting\n")}})));
  EXPECT_EQ(Block()->flags, 0x30u);
  EXPECT_EQ(Block()->timestamp, t[6]);
  const XnNodeHandle scene = fake.LastNode(kNodeTypeScene);
  EXPECT_EQ(fake.IntProperty(scene, "InitFromSM"), 1u);
  EXPECT_TRUE(fake.IsGenerating(scene));
}

// The flag is read while the loop holds the mutex: a client's write just
// before the loop takes it counts in that pass, one just after the loop
// releases it only in the next pass.
TEST_F(RunServerTest, TheClientFlagIsReadWhileTheLoopHoldsTheMutex) {
  const struct {
    const char* moment;
    bool afterTheCall;
    const char* op;
    int n;
    int servingPasses;
  } cases[] = {
      {"before the loop's lock of pass 1", false, "xnOSLockMutex", 1, 1},
      // Update's unlock is the first of the pass, the loop's the second.
      {"after the loop's unlock of pass 1", true, "xnOSUnLockMutex", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    fake.Reset();
    for (const uint64_t t : {kT0, kT0 + 33'000, kT0 + 66'000}) fake.QueueFrame(At(t));
    fake.QueueFrame(At(kT0 + 66'000, StatusDeviceFailure));
    const auto setFlag = [this] { Block()->flags |= kClientUpdatedFlag; };
    if (c.afterTheCall) {
      fake.AfterCall(c.op, c.n, setFlag);
    } else {
      fake.BeforeCall(c.op, c.n, setFlag);
    }
    EXPECT_EQ(Run(), StatusOk);
    EXPECT_EQ(fake.CallCount("xnGetSceneMetaData"), c.servingPasses);
    EXPECT_EQ(fake.CallCount("xnStopGenerating"), 1);
    ExpectCleanEnd();
  }
}

// Both differences are unsigned 64-bit and the limits are widened: 2^32 µs
// past the reference exceed even the largest limits instead of wrapping to 0.
TEST_F(RunServerTest, DifferencesPast32BitsExceedTheLargestLimits) {
  constexpr uint64_t k2To32 = uint64_t{1} << 32;
  settings.noClientsExit = UINT32_MAX;
  settings.noClientsTakeOver = UINT32_MAX;
  const uint64_t takeOver = kT0 + 1 + k2To32;
  for (const uint64_t t : {kT0, kT0 + 1, takeOver, takeOver + k2To32, takeOver + k2To32 + 1}) {
    fake.QueueFrame(At(t));
  }
  ClientTakesOver(2, kT0 + 1);
  EXPECT_EQ(Run(), StatusOk);
  EXPECT_EQ(fake.FramesLeft(), 1u);
  EXPECT_THAT(fake.LogTexts(),
              ElementsAre("0 Starting server",
                          "0 Shared memory updated by client - server doesn't run Scene Analyzer",
                          "0 No client update for 4294967 (>4294967) milliseconds - taking over\n",
                          "0 No clients for 4294967 (>4294967) milliseconds - quitting\n"));
}

TEST_F(RunServerTest, StandbyAndQuittingRecordsInOnePass) {
  fake.QueueFrame(At(kT0));
  fake.QueueFrame(At(kT0 + 5'000'001));
  ClientTakesOver(2, kT0 + 5'000'001);
  EXPECT_EQ(Run(), StatusOk);
  EXPECT_THAT(fake.LogTexts(),
              ElementsAre("0 Starting server",
                          "0 Shared memory updated by client - server doesn't run Scene Analyzer",
                          "0 No clients for 5000 (>5000) milliseconds - quitting\n"));
  EXPECT_EQ(fake.CallCount("xnStopGenerating"), 1);
  EXPECT_EQ(Block()->flags, kClientUpdatedFlag);  // the bit stays set
}

TEST_F(RunServerTest, AFreshClientKeepsTheServerInStandbyPastTheExitLimit) {
  std::vector<uint64_t> t;
  for (int pass = 0; pass < 10; ++pass) t.push_back(kT0 + uint64_t(pass) * 1'000'000);
  for (const uint64_t timestamp : t) fake.QueueFrame(At(timestamp));
  fake.QueueFrame(At(t.back(), StatusDeviceFailure));
  for (int pass = 2; pass <= 10; ++pass) ClientTakesOver(pass, t[size_t(pass) - 1]);
  EXPECT_EQ(Run(), StatusOk);
  EXPECT_EQ(fake.CallCount("xnGetSceneMetaData"), 2);
  EXPECT_EQ(fake.CallCount("xnStartGenerating"), 0);
  EXPECT_THAT(
      fake.LogTexts(),
      ElementsAre("0 Starting server",
                  "0 Shared memory updated by client - server doesn't run Scene Analyzer",
                  "3 Failed in wait: status 65546", "3 Too many errors (1 >= 1), quitting"));
}

TEST_F(RunServerTest, ThreeFailedWaitsInARowEndTheLoopWithALimitOfThree) {
  settings.maxConsecutiveErrors = 3;
  fake.QueueFrame(At(kT0));
  fake.QueueFrame(At(kT0, StatusDeviceFailure));
  fake.QueueFrame(At(kT0, StatusNoNewData));
  fake.QueueFrame(At(kT0 + 33'000));  // resets the count
  for (int i = 0; i < 4; ++i) fake.QueueFrame(At(kT0 + 33'000, StatusDeviceFailure));
  EXPECT_EQ(Run(), StatusOk);
  EXPECT_EQ(fake.FramesLeft(), 1u);
  EXPECT_THAT(fake.LogTexts(),
              ElementsAre("0 Starting server", "3 Failed in wait: status 65546",
                          "3 Failed in wait: status 65545", "3 Failed in wait: status 65546",
                          "3 Failed in wait: status 65546", "3 Failed in wait: status 65546",
                          "3 Too many errors (3 >= 3), quitting"));
  // The passes with a failed wait below the limit still serve.
  EXPECT_EQ(fake.CallCount("xnGetSceneMetaData"), 6);
}

TEST_F(RunServerTest, TheFirstWaitFailingWithTheDefaultLimitEndsTheLoop) {
  settings.logEnabled = true;
  fake.QueueFrame(At(0, StatusDeviceFailure));
  EXPECT_EQ(Run(), StatusOk);
  EXPECT_EQ(fake.CallCount("xnGetSceneMetaData"), 0);
  EXPECT_THAT(fake.LogTexts(), ElementsAre("0 Starting server", "3 Failed in wait: status 65546",
                                           "3 Too many errors (1 >= 1), quitting"));
  // Start: the block, its side object, generation, the scene frame (created
  // empty), the first record. Then after the loop: the log, the scene frame,
  // the side object, the block (memory, then mutex), the holders.
  EXPECT_THAT(fake.CallTextsOf({"xnOSCreateNamedMutex", "xnOSCreateSharedMemory",
                                "xnOSSharedMemoryGetAddress", "xnStartGeneratingAll", "xnOSMemSet",
                                "xnLogWrite"}),
              ElementsAre("xnOSCreateNamedMutex(\"synthetic-Mutex\")",
                          "xnOSCreateSharedMemory(\"synthetic-SM\", 136, 3)",
                          "xnOSSharedMemoryGetAddress(shm#1)",
                          "xnOSCreateSharedMemory(\"synthetic-Side\", 656, 3)",
                          "xnOSSharedMemoryGetAddress(shm#2)", "xnStartGeneratingAll(ctx#1)",
                          "xnOSMemSet(0, " + std::to_string(sizeof(XnSceneMetaData)) + ")",
                          kStarting, Log(3, "Failed in wait: status 65546"),
                          Log(3, "Too many errors (1 >= 1), quitting")));
  const std::vector<std::string> calls = fake.CallTexts();
  const std::vector<std::string> end =
      Join({{Log(3, "Too many errors (1 >= 1), quitting"), "xnLogClose()", "xnOSFreeAligned(null)",
             "xnOSCloseSharedMemory(shm#2)", "xnOSCloseSharedMemory(shm#1)",
             "xnOSCloseMutex(mutex#1)"},
            kReleases});
  ASSERT_GE(calls.size(), end.size());
  EXPECT_THAT(std::vector<std::string>(calls.end() - static_cast<long>(end.size()), calls.end()),
              ElementsAreArray(end));
}

TEST_F(RunServerTest, TheLogStaysOpenWhenTheSettingsDidNotOpenIt) {
  fake.QueueFrame(At(0, StatusDeviceFailure));
  EXPECT_EQ(Run(), StatusOk);
  EXPECT_EQ(fake.CallCount("xnLogClose"), 0);
}

// The serving pass whose lock times out leaves the block alone (no
// Update, no flag read, no unlock); the next pass works.
TEST_F(RunServerTest, AServingPassWithoutTheMutexLeavesTheBlockAlone) {
  for (const uint64_t t : {kT0, kT0 + 33'000, kT0 + 66'000}) fake.QueueFrame(At(t));
  fake.QueueFrame(At(kT0 + 66'000, StatusDeviceFailure));
  fake.ReturnOnCall("xnOSLockMutex", 3, StatusOsMutexLockTimeout);  // pass 2's
  ClientTakesOver(2, kT0);                                          // seen only in pass 3
  uint64_t blockTimeBeforePass3 = 0;
  Client(3, [&](ScenePointsBlock& block) { blockTimeBeforePass3 = block.timestamp; });
  EXPECT_EQ(Run(), StatusOk);
  EXPECT_EQ(blockTimeBeforePass3, kT0);
  EXPECT_THAT(PassCalls(),
              ElementsAreArray(Join({kStart,
                                     kServingPass,
                                     {"xnWaitOneUpdateAll(ctx#1, node#2)",
                                      "xnGetSceneMetaData(node#3)", "xnOSLockMutex(mutex#1, 100)",
                                      Log(3, "Failed to lock shared memory: status 135170")},
                                     kServingPass,
                                     kEnterStandby,
                                     kWait,
                                     {Log(3, "Failed in wait: status 65546"),
                                      Log(3, "Too many errors (1 >= 1), quitting")}})));
}

// The exit check is made in every pass that began serving, also in one
// that could not have the mutex.
TEST_F(RunServerTest, AServingPassWithoutTheMutexStillEndsPastTheExitLimit) {
  for (const uint64_t t : {kT0, kT0 + 5'000'001, kT0 + 5'000'002}) fake.QueueFrame(At(t));
  fake.ReturnOnCall("xnOSLockMutex", 3, StatusOsMutexLockTimeout);  // pass 2's
  EXPECT_EQ(Run(), StatusOk);
  EXPECT_EQ(fake.FramesLeft(), 1u);
  EXPECT_THAT(fake.LogTexts(),
              ElementsAre("0 Starting server", "3 Failed to lock shared memory: status 135170",
                          "0 No clients for 5000 (>5000) milliseconds - "
                          "quitting\n"));
  EXPECT_EQ(Block()->timestamp, kT0);  // pass 2 published nothing
}

TEST_F(RunServerTest, AStandbyPassWithoutTheMutexDoesNotTakeOver) {
  for (const uint64_t t : {kT0, kT0 + 33'000, kT0 + 500'000, kT0 + 533'000}) {
    fake.QueueFrame(At(t));
  }
  fake.QueueFrame(At(kT0 + 533'000, StatusDeviceFailure));
  ClientTakesOver(2, kT0 + 33'000, kClientUpdatedFlag);
  fake.ReturnOnCall("xnOSLockMutex", 5, StatusOsMutexLockTimeout);  // pass 3's
  EXPECT_EQ(Run(), StatusOk);
  EXPECT_THAT(
      PassCalls(),
      ElementsAreArray(Join(
          {kStart,
           kServingPass,
           kServingPass,
           kEnterStandby,
           {"xnWaitOneUpdateAll(ctx#1, node#2)", "xnOSLockMutex(mutex#1, 100)",
            Log(3, "Failed to lock shared memory: status 135170")},
           TakeOverPass(Log(0, "No client update for 500 (>100) milliseconds - taking over\n")),
           kWait,
           {Log(3, "Failed in wait: status 65546"),
            Log(3, "Too many errors (1 >= 1), quitting")}})));
}

// A depth clock that went back gives a difference above every limit; the
// record shows it saturated to what "%d" holds.
TEST_F(RunServerTest, AReferenceAfterTheCurrentFrameEndsServing) {
  fake.QueueFrame(At(kT0));
  fake.QueueFrame(At(500));
  EXPECT_EQ(Run(), StatusOk);
  EXPECT_THAT(fake.LogTexts(),
              ElementsAre("0 Starting server",
                          "0 No clients for 2147483647 (>5000) milliseconds - quitting\n"));
}

// The first pass that brings a frame starts the exit limit: failed waits
// before it bring none, and their timestamp (0) would end serving at once.
TEST_F(RunServerTest, TheExitLimitCountsFromTheFirstPassWhoseWaitSucceeded) {
  settings.maxConsecutiveErrors = 3;
  fake.QueueFrame(At(0, StatusDeviceFailure));
  fake.QueueFrame(At(0, StatusDeviceFailure));
  for (const uint64_t t : {kT0, kT0 + 5'000'000, kT0 + 5'000'001}) fake.QueueFrame(At(t));
  EXPECT_EQ(Run(), StatusOk);
  EXPECT_THAT(fake.LogTexts(),
              ElementsAre("0 Starting server", "3 Failed in wait: status 65546",
                          "3 Failed in wait: status 65546",
                          "0 No clients for 5000 (>5000) milliseconds - quitting\n"));
  EXPECT_EQ(fake.FramesLeft(), 0u);
}

// A block timestamp from the future, written by a client or found at the
// start, stops publication for at most the take-over limit plus one frame,
// counted from the first pass that saw it; then the frames are published
// again (time goes back once) and older frames are skipped as before.
TEST_F(RunServerTest, AFutureBlockTimestampStopsPublicationForAtMostTheTakeOverLimit) {
  const struct {
    const char* name;
    int writtenBeforePass;
    uint64_t timestamp;
    uint32_t flags;
    size_t firstPublishedAgain;  // index of the frame
  } cases[] = {
      {"an hour ahead, while serving", 2, kT0 + 3'600'000'000, 0, 5},
      {"near the top of the clock", 2, UINT64_MAX - 5, 0, 5},
      {"by a client taking over", 2, kT0 + 3'600'000'000, kClientUpdatedFlag, 5},
      {"found by a server that starts", 1, UINT64_MAX - 5, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.Reset();
    std::vector<uint64_t> t;  // 33 ms apart; the limit is 100 ms
    for (uint64_t i = 0; i < 8; ++i) t.push_back(kT0 + i * 33'000);
    for (const uint64_t timestamp : t) fake.QueueFrame(At(timestamp));
    fake.QueueFrame(At(t.back(), StatusDeviceFailure));
    std::vector<uint64_t> published;  // the block after each pass
    for (int pass = 1; pass <= 9; ++pass) {
      Client(pass, [&, pass](ScenePointsBlock& block) {
        if (pass > 1) published.push_back(block.timestamp);
        if (pass != c.writtenBeforePass) return;
        block.timestamp = c.timestamp;
        block.flags = c.flags;
      });
    }
    EXPECT_EQ(Run(), StatusOk);
    ASSERT_EQ(published.size(), t.size());
    for (size_t i = size_t(c.writtenBeforePass) - 1; i < t.size(); ++i) {
      EXPECT_EQ(published[i], i < c.firstPublishedAgain ? c.timestamp : t[i]) << "frame " << i;
    }
    EXPECT_THAT(fake.LogTexts(), ::testing::Contains("3 Block timestamp ahead of the frames for "
                                                     "132 (>100) milliseconds - publishing "
                                                     "again\n"));
    ExpectCleanEnd();
  }
}

// A stop signal ends the loop at the end of its pass, through the end steps
// (the fixture checks that everything is closed and released); the
// signals' handlers are given back.
TEST_F(RunServerTest, AStopSignalEndsTheLoopThroughTheEndSteps) {
  settings.logEnabled = true;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    fake.Reset();
    for (const uint64_t t : {kT0, kT0 + 33'000, kT0 + 66'000}) fake.QueueFrame(At(t));
    fake.AfterCall("xnWaitOneUpdateAll", 2, [signal] { std::raise(signal); });
    struct sigaction ignoring = {};
    ignoring.sa_handler = SIG_IGN;
    struct sigaction before = {};
    ASSERT_EQ(sigaction(signal, &ignoring, &before), 0);

    EXPECT_EQ(Run(), StatusOk);
    EXPECT_EQ(fake.FramesLeft(), 1u);
    EXPECT_EQ(Block()->timestamp, kT0 + 33'000);  // the pass was finished
    EXPECT_THAT(fake.LogTexts(), ElementsAre("0 Starting server",
                                             std::string("0 Received SIG") + sigabbrev_np(signal) +
                                                 " - quitting\n"));
    EXPECT_EQ(fake.CallCount("xnLogClose"), 1);
    struct sigaction after = {};
    ASSERT_EQ(sigaction(signal, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    ExpectCleanEnd();
  }
}

struct StartFailure {
  const char* name;
  const char* op;
  XnStatus status;
  const char* printed;
  std::vector<std::string> tail;  // the calls after the last message's status text
  int onCall = 0;                 // the call of op that fails; 0: every call
};

// The case's name in test output, instead of its bytes.
void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class RunServerStartFailureTest : public RunServerTest,
                                  public ::testing::WithParamInterface<StartFailure> {};

TEST_P(RunServerStartFailureTest, ReportsReleasesInOrderAndReturnsTheStatus) {
  const StartFailure& failure = GetParam();
  settings.logEnabled = true;  // the start-up's release paths do not close it
  fake.SetEnumerationErrorsText("no module of that vendor");
  if (failure.onCall == 0) {
    fake.ReturnAlways(failure.op, failure.status);
  } else {
    fake.ReturnOnCall(failure.op, failure.onCall, failure.status);
  }
  EXPECT_EQ(Run(), failure.status);
  EXPECT_EQ(printed, failure.printed);
  const std::vector<std::string> calls = fake.CallTexts();
  size_t last = calls.size();
  while (last > 0 && fake.Calls()[last - 1].name != "xnGetStatusString") --last;
  EXPECT_THAT(std::vector<std::string>(calls.begin() + static_cast<long>(last), calls.end()),
              ElementsAreArray(failure.tail));
  EXPECT_EQ(fake.CallCount("xnLogClose"), 0);
  EXPECT_EQ(fake.CallCount("xnLogWrite"), 0);
  EXPECT_EQ(fake.CallCount("xnStartGeneratingAll"), 0);
}

std::vector<std::string> Tail(std::initializer_list<std::string> closes,
                              const std::vector<std::string>& releases) {
  std::vector<std::string> tail(closes);
  tail.insert(tail.end(), releases.begin(), releases.end());
  return tail;
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, RunServerStartFailureTest,
    ::testing::Values(
        StartFailure{"SensorWithContextOnly",
                     "xnCreateAnyProductionTree",
                     StatusNoNodePresent,
                     "Create device: no module of that vendor\n"
                     "Telvaro initialization failed: status 65565\n",
                     {"xnContextUnregisterFromShutdown(ctx#1, cb#1)", "xnContextRelease(ctx#1)"}},
        StartFailure{"SensorWithAllHolders", "xnSetIntProperty", StatusUnknownProperty,
                     "Server won't use server... failed: status 65543\n"
                     "Telvaro initialization failed: status 65543\n",
                     kReleases},
        StartFailure{"MutexOfTheBlock", "xnOSCreateNamedMutex", StatusOsMutexCreateFailed,
                     "Initialization of shared memory failed: status 135169\n", kReleases},
        StartFailure{"SharedMemory", "xnOSCreateSharedMemory", StatusOsSharedMemoryOpenFailed,
                     "Create Shared Memory failed: status 139265\n",
                     Tail({"xnOSCloseMutex(mutex#1)"}, kReleases)},
        StartFailure{"AddressOfTheBlock", "xnOSSharedMemoryGetAddress",
                     StatusOsSharedMemoryMapFailed, "Create Shared Memory failed: status 139269\n",
                     Tail({"xnOSCloseSharedMemory(shm#1)", "xnOSCloseMutex(mutex#1)"}, kReleases)},
        StartFailure{"SideObject", "xnOSCreateSharedMemory", StatusOsSharedMemoryOtherOwner,
                     "Create Side Object failed: status 139266\n",
                     Tail({"xnOSCloseSharedMemory(shm#1)", "xnOSCloseMutex(mutex#1)"}, kReleases),
                     2}),
    [](const ::testing::TestParamInfo<StartFailure>& param) {
      return std::string(param.param.name);
    });

TEST_F(RunServerTest, TheSharedBlockIsNeverCreatedWhenTheSensorFails) {
  fake.ReturnAlways("xnInit", StatusOutOfMemory);
  EXPECT_EQ(Run(), StatusOutOfMemory);
  EXPECT_EQ(printed,
            "Initializing context failed: status 65540\n"
            "Telvaro initialization failed: status 65540\n");
  EXPECT_EQ(fake.SharedMemory("synthetic-SM"), nullptr);
  EXPECT_EQ(fake.CallCount("xnOSCreateNamedMutex"), 0);
}

}  // namespace
