// Generation and waiting: frames reach the scene analyzer, a stopped analyzer does not
// analyse, fail-waits, skipping to the newest frame, and waits that cannot be served.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/synthetic_config.h"
#include "platform/devices/synthetic_scene.h"
#include "tests/integration/platform/platform_test_support.h"
#include "tests/modules/test_scene_module.h"

namespace {

using telvaro_test::CountersOf;
using telvaro_test::CurrentLabels;
using telvaro_test::RenderedDepthAt;
using telvaro_test::Sensor;
using ::testing::AnyOf;

// 10 times real time: a frame every 3.3 ms, 33333 microseconds of device time apart.
constexpr char kConnection[] = "synthetic:size=64x48,speed=10";

// Each test begins with an open device, depth generator and scene analyzer that are not yet
// generating; a test starts them itself, so that it can also check the state before.
class GenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must be set before Open, which asks for the scene analyzer by its vendor's name.
    telvaro_test::UseModuleFolders({telvaro_test::TestModuleFolder()});
    ASSERT_EQ(sensor_.Open(kConnection, "Testvendor", nullptr), StatusOk);
  }
  // The count belongs to the loaded module, not to one sensor, so it runs on from test to test and
  // only differences between two readings mean anything.
  uint64_t Updates() { return CountersOf("testvendor.so").updates; }
  // The id is that of the frame last analysed, which falls behind the depth generator's while the
  // analyzer is stopped.
  uint32_t SceneFrameId() {
    XnSceneMetaData record{};
    EXPECT_EQ(xnGetSceneMetaData(sensor_.scene, &record), StatusOk);
    return record.map.output.frameId;
  }

  Sensor sensor_;
};

// Nothing generates at first, so a wait that blocked here would never be served. Each refusal has
// its own code: a stopped generator, a node of the wrong type, a missing argument and a node of
// another context are told apart.
TEST_F(GenerationTest, WaitsThatCannotBeServedReturnAtOnce) {
  XnSceneMetaData record{};
  EXPECT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.depth), StatusNotGenerating);
  EXPECT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.scene), StatusNotGenerating);
  EXPECT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.device), StatusWrongNodeType);
  // Before the first frame the timestamp reads 0, while the metadata call reports that there is no
  // data.
  EXPECT_EQ(xnGetTimestamp(sensor_.depth), 0u);
  EXPECT_EQ(xnGetSceneMetaData(sensor_.scene, &record), StatusNoNewData);
  EXPECT_EQ(xnGetSceneMetaData(sensor_.depth, &record), StatusWrongNodeType);
  EXPECT_EQ(xnGetSceneMetaData(sensor_.scene, nullptr), StatusNullArgument);
  EXPECT_EQ(xnStartGenerating(sensor_.device), StatusWrongNodeType);

  // The second sensor is running, so the wait below can only be refused because its node belongs
  // to another context.
  Sensor other;
  ASSERT_EQ(other.Open(kConnection, nullptr, nullptr), StatusOk);
  ASSERT_EQ(xnStartGeneratingAll(other.context), StatusOk);
  EXPECT_EQ(xnWaitOneUpdateAll(sensor_.context, other.depth), StatusBadArgument);

  // The depth generator stopped: the running scene analyzer gets no frames either.
  ASSERT_EQ(xnStartGeneratingAll(sensor_.context), StatusOk);
  ASSERT_EQ(xnStopGenerating(sensor_.depth), StatusOk);
  EXPECT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.depth), StatusNotGenerating);
  EXPECT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.scene), StatusNotGenerating);
}

// The waits are on the depth generator alone; by the time each returns, the scene analyzer must
// already hold the result for that same frame.
TEST_F(GenerationTest, EachWaitBringsTheNextDepthFrameToTheSceneAnalyzer) {
  ASSERT_EQ(xnStartGeneratingAll(sensor_.context), StatusOk);
  uint64_t previous = 0;
  for (int pass = 0; pass < 5; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.depth), StatusOk);
    const uint64_t timestamp = xnGetTimestamp(sensor_.depth);
    EXPECT_GT(timestamp, previous);
    previous = timestamp;
    XnSceneMetaData record{};
    ASSERT_EQ(xnGetSceneMetaData(sensor_.scene, &record), StatusOk);
    EXPECT_EQ(record.map.output.timestamp, timestamp);
    EXPECT_EQ(xnGetTimestamp(sensor_.scene), timestamp);
    EXPECT_EQ(record.map.xRes, 64u);
    EXPECT_EQ(record.map.yRes, 48u);
    // Labels are 16 bits each: 64 * 48 * 2 = 6144 bytes.
    EXPECT_EQ(record.map.output.dataSize, 64u * 48u * 2u);
    // The test module's labels are the depth it was given.
    EXPECT_EQ(CurrentLabels(sensor_.scene), RenderedDepthAt(kConnection, timestamp));
  }
}

TEST_F(GenerationTest, PropertiesReachTheModule) {
  // Only this first call succeeds. The refused ones after it must leave the offset at 5, which the
  // labels show at the end of the test.
  EXPECT_EQ(xnSetIntProperty(sensor_.scene, "LabelOffset", 5), StatusOk);
  EXPECT_EQ(xnSetIntProperty(sensor_.scene, "NoSuchProperty", 1), StatusUnknownProperty);
  // 70000 is above 65535, the largest value of a 16-bit label.
  EXPECT_EQ(xnSetIntProperty(sensor_.scene, "LabelOffset", 70000), StatusBadPropertyValue);
  EXPECT_EQ(xnSetIntProperty(sensor_.depth, "LabelOffset", 5), StatusUnknownProperty);
  EXPECT_EQ(xnSetIntProperty(sensor_.scene, nullptr, 5), StatusNullArgument);

  ASSERT_EQ(xnStartGeneratingAll(sensor_.context), StatusOk);
  ASSERT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.depth), StatusOk);
  std::vector<uint16_t> expected = RenderedDepthAt(kConnection, xnGetTimestamp(sensor_.depth));
  // The sum wraps in 16 bits: a depth of 65533 would become label 2.
  for (uint16_t& value : expected) value = static_cast<uint16_t>(value + 5);
  EXPECT_EQ(CurrentLabels(sensor_.scene), expected);
}

TEST_F(GenerationTest, StoppedSceneAnalyzerDoesNotAnalyseWhileDepthRunsOn) {
  // This is a copy, so it keeps the old values while the module counts on.
  const TestModuleCounters before = CountersOf("testvendor.so");
  ASSERT_EQ(xnStartGeneratingAll(sensor_.context), StatusOk);
  ASSERT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.depth), StatusOk);
  ASSERT_EQ(xnStopGenerating(sensor_.scene), StatusOk);
  // Both readings are taken after the stop, so the update made by the first wait is already in
  // them.
  const uint64_t updates = Updates();
  const uint64_t analysed = xnGetTimestamp(sensor_.scene);
  // The depth generator delivers four more frames, and none of them may reach the module.
  for (int pass = 0; pass < 4; ++pass) {
    ASSERT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.depth), StatusOk);
  }
  EXPECT_EQ(Updates(), updates);
  EXPECT_EQ(xnGetTimestamp(sensor_.scene), analysed);
  EXPECT_GT(xnGetTimestamp(sensor_.depth), analysed);
  EXPECT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.scene), StatusNotGenerating);

  ASSERT_EQ(xnStartGenerating(sensor_.scene), StatusOk);
  // This wait is on the scene analyzer itself. One update follows, for the current frame; the
  // frames that passed while it was stopped are not made up for.
  ASSERT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.scene), StatusOk);
  EXPECT_EQ(Updates(), updates + 1);
  EXPECT_EQ(xnGetTimestamp(sensor_.scene), xnGetTimestamp(sensor_.depth));
  const TestModuleCounters& after = CountersOf("testvendor.so");
  // One start came from starting the whole context and one from restarting the analyzer, so
  // stopping and starting do reach the module.
  EXPECT_EQ(after.starts - before.starts, 2u);
  EXPECT_EQ(after.stops - before.stops, 1u);
}

TEST_F(GenerationTest, FallingBehindSkipsToTheNewestFrame) {
  ASSERT_EQ(xnStartGeneratingAll(sensor_.context), StatusOk);
  ASSERT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.depth), StatusOk);
  const uint32_t first = SceneFrameId();
  ASSERT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.depth), StatusOk);
  const uint32_t second = SceneFrameId();
  // 40 ms are 12 frames at 10 times 30 frames a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  // The count is read after the sleep and directly before the wait, so the difference is what this
  // one wait causes.
  const uint64_t updates = Updates();
  ASSERT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.depth), StatusOk);
  EXPECT_GE(second - first, 1u);
  // The sleep lasts at least the time asked for, so 12 is a lower bound; a busy machine only makes
  // the jump larger.
  EXPECT_GE(SceneFrameId() - second, 12u);
  EXPECT_EQ(Updates(), updates + 1) << "the frames in between are skipped, not analysed";
}

// The frame rate of one a second leaves a long gap in which the context can be released while the
// other thread is still waiting.
TEST_F(GenerationTest, ShutdownDuringAWaitInAnotherThreadEndsThatWait) {
  Sensor slow;
  ASSERT_EQ(slow.Open("synthetic:size=64x48,fps=1", "Testvendor", nullptr), StatusOk);
  ASSERT_EQ(xnStartGeneratingAll(slow.context), StatusOk);
  ASSERT_EQ(xnWaitOneUpdateAll(slow.context, slow.depth), StatusOk);  // the newest, at once
  ASSERT_EQ(xnWaitOneUpdateAll(slow.context, slow.depth), StatusOk);  // now the next is 1 s off
  // The waiting thread writes this and the test reads it only after the join, so the two never
  // touch it at the same time.
  XnStatus status = StatusOk;
  std::thread waiter([&] { status = xnWaitOneUpdateAll(slow.context, slow.depth); });
  // This gives the thread time to enter its wait. Should it come too late, it finds a handle that
  // is already gone, which is why two results are accepted below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  xnContextRelease(slow.context);
  waiter.join();
  // The test has given this reference back, so the sensor must not keep the handle.
  slow.context = nullptr;
  EXPECT_THAT(status, AnyOf(StatusContextShutDown, StatusInvalidHandle));
  // The depth handle outlives its context, but its timestamp reads 0 again.
  EXPECT_EQ(xnGetTimestamp(slow.depth), 0u);
}

// The text goes into the connection string as the value of fail-waits; the list holds the status
// expected of each wait in turn, and its length sets how many waits are made.
struct FailWaitsCase {
  const char* failWaits;
  std::vector<XnStatus> waits;
};

class FailWaitsTest : public ::testing::TestWithParam<FailWaitsCase> {};

constexpr XnStatus kOk = StatusOk;
constexpr XnStatus kFail = StatusDeviceFailure;

// With "2+3", waits 0 and 1 deliver, waits 2, 3 and 4 fail, and from wait 5 on frames arrive
// again.
TEST_P(FailWaitsTest, DeliveriesCountedFromZeroFail) {
  telvaro_test::UseModuleFolders({telvaro_test::TestModuleFolder()});
  Sensor sensor;
  const std::string connection = std::string(kConnection) + ",fail-waits=" + GetParam().failWaits;
  ASSERT_EQ(sensor.Open(connection, "Testvendor", nullptr), StatusOk);
  ASSERT_EQ(xnStartGeneratingAll(sensor.context), StatusOk);
  std::vector<XnStatus> statuses;
  uint64_t timestamp = 0;
  for (size_t wait = 0; wait < GetParam().waits.size(); ++wait) {
    // The count is read anew before each wait, so that every delivery must bring exactly one
    // update and every failure none.
    const uint64_t updates = CountersOf("testvendor.so").updates;
    statuses.push_back(xnWaitOneUpdateAll(sensor.context, sensor.depth));
    const bool delivered = statuses.back() == StatusOk;
    // A failed wait leaves the current frame and the scene analyzer as they were.
    EXPECT_EQ(xnGetTimestamp(sensor.depth) != timestamp, delivered) << "wait " << wait;
    EXPECT_EQ(CountersOf("testvendor.so").updates - updates, delivered ? 1u : 0u);
    timestamp = xnGetTimestamp(sensor.depth);
  }
  // Comparing the whole lists makes a failure show the full sequence, not just the first wait that
  // went wrong.
  EXPECT_EQ(statuses, GetParam().waits);
}

// The first number is how many waits succeed before the failures, the second how many then fail.
// Without a second number the failures go on to the end of the list; "0+1" fails the very first
// wait.
INSTANTIATE_TEST_SUITE_P(
    KAndKPlusM, FailWaitsTest,
    ::testing::Values(FailWaitsCase{"2+3", {kOk, kOk, kFail, kFail, kFail, kOk, kOk}},
                      FailWaitsCase{"2", {kOk, kOk, kFail, kFail, kFail, kFail, kFail}},
                      FailWaitsCase{"0+1", {kFail, kOk, kOk}}));

}  // namespace

// At free pace every frame from frame 0 arrives in turn (a live sensor starts at the newest), with its depth, its ground
// truth and the camera's intrinsics, which also reach the module.
TEST(FreePaceTest, DeliversEveryFrameFromZeroWithTruthAndIntrinsics) {
  constexpr char kFree[] = "synthetic:size=80x60,pace=free";
  telvaro_test::UseModuleFolders({telvaro_test::TestModuleFolder()});
  Sensor sensor;
  ASSERT_EQ(sensor.Open(kFree, "Testvendor", nullptr), StatusOk);
  XnDepthMetaData record{};
  EXPECT_EQ(xnGetDepthMetaData(sensor.depth, &record), StatusNoNewData);
  EXPECT_EQ(xnGetDepthMetaData(sensor.scene, &record), StatusWrongNodeType);
  EXPECT_EQ(xnGetDepthMetaData(sensor.depth, nullptr), StatusNullArgument);
  XnDepthIntrinsics intrinsics{};
  EXPECT_EQ(xnGetDepthIntrinsics(sensor.scene, &intrinsics), StatusWrongNodeType);
  // Unlike the frame data, the intrinsics can be had before generating starts.
  ASSERT_EQ(xnGetDepthIntrinsics(sensor.depth, &intrinsics), StatusOk);
  EXPECT_EQ(intrinsics.xRes, 80u);
  EXPECT_EQ(intrinsics.yRes, 60u);
  EXPECT_GT(intrinsics.focalX, 0.0);
  EXPECT_EQ(intrinsics.focalX, intrinsics.focalY);
  // The centre is half the resolution: 80 / 2 = 40 across and 60 / 2 = 30 down.
  EXPECT_DOUBLE_EQ(intrinsics.centreX, 40.0);
  EXPECT_DOUBLE_EQ(intrinsics.centreY, 30.0);

  ASSERT_EQ(xnStartGeneratingAll(sensor.context), StatusOk);
  constexpr uint64_t kFrames = 60;
  for (uint64_t frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(xnWaitOneUpdateAll(sensor.context, sensor.depth), StatusOk);
    ASSERT_EQ(xnGetDepthMetaData(sensor.depth, &record), StatusOk);
    // Multiplying before the whole-number division keeps rounding from adding up: frames 1, 2 and
    // 3 are at 33333, 66666 and 100000 microseconds.
    EXPECT_EQ(record.map.output.timestamp, frame * 1'000'000 / 30);
    EXPECT_EQ(record.map.output.frameId, frame);
    // The pointer is read below, so a missing truth image must end the test here.
    ASSERT_NE(record.truth, nullptr);
    const telvaro_test::RenderedFrame rendered = telvaro_test::RenderedFrameAt(kFree, frame);
    const size_t pixels = rendered.depth.size();
    EXPECT_EQ(std::vector<uint16_t>(record.depth, record.depth + pixels), rendered.depth);
    EXPECT_EQ(std::vector<uint16_t>(record.truth, record.truth + pixels), rendered.truth);
  }
  // These are the intrinsics the module was last given, to be matched with those the depth
  // generator reported.
  const XnDepthIntrinsics& seen = CountersOf("testvendor.so").lastIntrinsics;
  EXPECT_EQ(seen.xRes, intrinsics.xRes);
  EXPECT_EQ(seen.focalX, intrinsics.focalX);
  EXPECT_EQ(seen.centreY, intrinsics.centreY);
}

// A finite script at free pace ends after its last frame, and stays ended; at live pace the
// same script goes on.
TEST(FreePaceTest, AScriptEndsAfterItsLastFrame) {
  constexpr char kScript[] = "synthetic:size=32x24,fps=5,pace=free,scene=box";
  telvaro::SyntheticConfig config;
  ASSERT_EQ(telvaro::ParseSyntheticConnection(kScript, &config, nullptr),
            telvaro::SyntheticParseResult::Parsed);
  // The length is taken from a scene built from the same connection string, so the test holds for
  // whatever length the script has.
  const uint64_t frames = telvaro::SyntheticScene(config).FrameCount();
  // With no frames, the subtraction of 1 below would wrap round.
  ASSERT_GT(frames, 0u);
  Sensor sensor;
  ASSERT_EQ(sensor.Open(kScript, nullptr, nullptr), StatusOk);
  ASSERT_EQ(xnStartGeneratingAll(sensor.context), StatusOk);
  for (uint64_t frame = 0; frame < frames; ++frame) {
    ASSERT_EQ(xnWaitOneUpdateAll(sensor.context, sensor.depth), StatusOk) << frame;
  }
  const uint64_t last = xnGetTimestamp(sensor.depth);
  // At 5 frames a second they are 200000 microseconds apart; a script of 10 frames would end at
  // 1800000.
  EXPECT_EQ(last, (frames - 1) * 1'000'000 / 5);
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(xnWaitOneUpdateAll(sensor.context, sensor.depth), StatusEndOfStream);
    // Reaching the end leaves the last frame current instead of clearing it.
    EXPECT_EQ(xnGetTimestamp(sensor.depth), last);
  }
}

// A module's update that takes long, or waits for the framework itself, holds up only its own
// context's wait: other framework calls of the process go on meanwhile.
TEST_F(GenerationTest, AModuleUpdateDoesNotStallOtherFrameworkCalls) {
  // RTLD_NOLOAD yields a handle only if the library is already in the process, so the functions
  // found below act on the same module that the platform calls.
  void* module = dlopen((telvaro_test::TestModuleFolder() + "/testvendor.so").c_str(),
                        RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  const auto hold = reinterpret_cast<TestModuleHoldFunction>(dlsym(module, TEST_MODULE_HOLD_SYMBOL));
  const auto held = reinterpret_cast<TestModuleHeldFunction>(dlsym(module, TEST_MODULE_HELD_SYMBOL));
  dlclose(module);  // the platform keeps it loaded
  ASSERT_NE(hold, nullptr);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(xnStartGeneratingAll(sensor_.context), StatusOk);
  // This first frame is needed later: without one, the metadata call made during the hold would
  // report no data.
  ASSERT_EQ(xnWaitOneUpdateAll(sensor_.context, sensor_.depth), StatusOk);

  // The hold is set before the thread starts, so its update cannot slip through.
  hold(true);
  XnStatus waited = StatusOk;
  std::thread waiter([&] { waited = xnWaitOneUpdateAll(sensor_.context, sensor_.depth); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The deadline keeps a wait that never reaches the module from hanging the test.
  while (held() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Results are stored and checked only after the hold is lifted and the thread joined. An
  // assertion that returned earlier would leave the module held and destroy a running std::thread,
  // which terminates the process.
  const bool updateWasHeld = held() > 0;
  // Calls that take the platform's lock, on this context and on a new one.
  auto others = std::async(std::launch::async, [&] {
    XnDepthMetaData depth{};
    Sensor other;
    return xnGetDepthMetaData(sensor_.depth, &depth) == StatusOk &&
           other.Open("synthetic:size=64x48", nullptr, nullptr) == StatusOk;
  });
  const bool wentOn = others.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  // This must be read before the hold is lifted: it shows that the other calls were tried while
  // the update was still stuck.
  const bool stillHeld = held() > 0;
  hold(false);
  waiter.join();
  EXPECT_TRUE(updateWasHeld);
  EXPECT_TRUE(wentOn) << "framework calls waited for a module's update";
  EXPECT_TRUE(stillHeld) << "the update ended before the other calls were tried";
  // If the calls did stall, get would block until they finish, so it comes after the hold is
  // lifted.
  EXPECT_TRUE(others.get());
  EXPECT_EQ(waited, StatusOk);
}
