// The fake's detectors and scripts, on which the unit tests' assertions
// rest: a detector that never fires would make those assertions vacuous.
#include "tests/fake/fake_framework.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test plays the part of the code under test: it makes xn* calls, then compares the returned
// statuses and out values with what the fake recorded or reports. The tests share one process-wide
// fake, so the fixture's constructor resets it. Scripts count calls from 1 since that reset and
// are set up before the calls they name.
class FakeFrameworkTest : public ::testing::Test {
 protected:
  FakeFrameworkTest() { fake.Reset(); }
  fake::FakeFramework& fake = fake::Fake();
};

// Call 1 has no entry of its own and gets the standing status; calls 2 and 3 have one. The entry
// for call 3 shows that even StatusOk overrides a standing failure.
TEST_F(FakeFrameworkTest, NthCallScriptWinsOverEveryCallScriptAndCreatesNothing) {
  fake.ReturnAlways("xnInit", StatusOutOfMemory);
  fake.ReturnOnCall("xnInit", 2, StatusNoNodePresent);
  fake.ReturnOnCall("xnInit", 3, StatusOk);
  XnContextHandle context = nullptr;
  EXPECT_EQ(xnInit(&context), StatusOutOfMemory);
  EXPECT_EQ(xnInit(&context), StatusNoNodePresent);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(xnInit(&context), StatusOk);
  EXPECT_EQ(fake.Id(context), "ctx#1");
  EXPECT_EQ(fake.Calls()[1].status, StatusNoNodePresent);
  EXPECT_EQ(fake.Calls()[2].result, "ctx#1");
}

TEST_F(FakeFrameworkTest, ReleasesPastZeroAndStaleRegistrationsAreMisuses) {
  XnContextHandle context = nullptr;
  xnInit(&context);
  XnNodeHandle node = nullptr;
  xnCreateDepthGenerator(context, &node, nullptr, nullptr);
  xnProductionNodeRelease(node);
  xnProductionNodeRelease(node);
  XnCallbackHandle registration = nullptr;
  xnContextRegisterForShutdown(
      context, [](XnContextHandle, void*) {}, nullptr, &registration);
  xnContextUnregisterFromShutdown(context, registration);
  xnContextUnregisterFromShutdown(context, registration);
  xnContextRelease(context);
  xnContextRelease(context);
  // ElementsAre fixes the whole list and its order, so this also proves that the valid first
  // release or unregistration of each handle adds no text.
  EXPECT_THAT(fake.Misuses(),
              ElementsAre("xnProductionNodeRelease(node#1): no reference left",
                          "xnContextUnregisterFromShutdown(cb#1): registration not active",
                          "xnContextRelease(ctx#1): no reference left"));
}

TEST_F(FakeFrameworkTest, TheLastReleaseRunsEachHandlerOnceWithItsCookie) {
  XnContextHandle context = nullptr;
  xnInit(&context);
  // The handler must convert to a plain function pointer and so can capture nothing; static locals
  // are reachable without a capture.
  static int calls;
  static void* seen;
  calls = 0;
  int cookie = 0;
  XnCallbackHandle registration = nullptr;
  xnContextRegisterForShutdown(
      context,
      [](XnContextHandle, void* c) {
        ++calls;
        seen = c;
      },
      &cookie, &registration);
  EXPECT_TRUE(fake.IsRegistered(context, &cookie));
  // The count goes from 1 to 2, so the first release leaves 1 and runs nothing, and the second
  // reaches 0 and shuts the context down.
  xnContextAddRef(context);
  xnContextRelease(context);
  EXPECT_EQ(calls, 0);
  xnContextRelease(context);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, &cookie);
  EXPECT_TRUE(fake.IsShutDown(context));
  EXPECT_THAT(fake.Registrations(context), IsEmpty());
}

TEST_F(FakeFrameworkTest, MutexDepthAndUnlocksWithoutAHold) {
  XnMutexHandle mutex = nullptr;
  ASSERT_EQ(xnOSCreateNamedMutex(&mutex, "m"), StatusOk);
  // A timed-out lock must not count as a hold: two locks succeed, the third fails, and the depth
  // stays 2. The third unlock therefore finds nothing to release.
  fake.ReturnOnCall("xnOSLockMutex", 3, StatusOsMutexLockTimeout);
  EXPECT_EQ(xnOSLockMutex(mutex, 100), StatusOk);
  EXPECT_EQ(xnOSLockMutex(mutex, 100), StatusOk);
  EXPECT_EQ(xnOSLockMutex(mutex, 100), StatusOsMutexLockTimeout);
  EXPECT_EQ(fake.MutexDepth(mutex), 2);
  EXPECT_EQ(xnOSUnLockMutex(mutex), StatusOk);
  EXPECT_EQ(xnOSUnLockMutex(mutex), StatusOk);
  EXPECT_EQ(xnOSUnLockMutex(mutex), StatusOsMutexNotOwner);
  EXPECT_THAT(fake.Misuses(), ElementsAre("xnOSUnLockMutex(mutex#1): unlock of a mutex not held"));
  EXPECT_EQ(xnOSCloseMutex(&mutex), StatusOk);
  EXPECT_EQ(mutex, nullptr);
  EXPECT_EQ(fake.OpenMutexes(), 0);
}

TEST_F(FakeFrameworkTest, FramesBecomeCurrentOnlyForAGeneratingNode) {
  XnContextHandle context = nullptr;
  xnInit(&context);
  XnNodeHandle depth = nullptr;
  XnNodeHandle scene = nullptr;
  xnCreateDepthGenerator(context, &depth, nullptr, nullptr);
  xnCreateSceneAnalyzer(context, &scene, nullptr, nullptr);
  fake.QueueFrame({StatusOk, 42, 2, 1, {0, 3}});
  fake.QueueFrame({StatusDeviceFailure, 43, 0, 0, {}});
  EXPECT_EQ(xnWaitOneUpdateAll(context, depth), StatusNotGenerating);
  EXPECT_EQ(fake.FramesLeft(), 2u);
  xnStartGeneratingAll(context);
  EXPECT_TRUE(fake.IsGenerating(scene));
  EXPECT_EQ(xnWaitOneUpdateAll(context, depth), StatusOk);
  EXPECT_EQ(xnGetTimestamp(depth), 42u);
  XnSceneMetaData record{};
  EXPECT_EQ(xnGetSceneMetaData(scene, &record), StatusOk);
  EXPECT_EQ(record.map.output.timestamp, 42u);
  EXPECT_EQ(record.map.xRes, 2u);
  EXPECT_EQ(record.labels[1], 3);
  EXPECT_EQ(xnGetSceneMetaData(depth, &record), StatusWrongNodeType);
  // Two failures with different causes: this one is the status scripted in the second frame, the
  // next comes from an empty script.
  EXPECT_EQ(xnWaitOneUpdateAll(context, depth), StatusDeviceFailure);
  EXPECT_EQ(xnWaitOneUpdateAll(context, depth), StatusDeviceFailure);  // past the script
}

TEST_F(FakeFrameworkTest, TextsAreCutOrRefusedAsTheContractSays) {
  XnEnumerationErrors* errors = nullptr;
  xnEnumerationErrorsAllocate(&errors);
  fake.SetEnumerationErrorsText("abcdef");
  char text[4];
  // Four bytes hold three characters and the terminator, so this call cuts the text to abc.
  // xnOSStrFormat below, given abc-SM, which needs seven bytes, leaves an empty string instead.
  EXPECT_EQ(xnEnumerationErrorsToString(errors, text, sizeof(text)), StatusBufferTooSmall);
  EXPECT_STREQ(text, "abc");
  xnEnumerationErrorsFree(errors);
  EXPECT_EQ(fake.LiveEnumerationErrors(), 0);

  uint32_t written = 0;
  EXPECT_EQ(xnOSStrFormat(text, sizeof(text), &written, "%s", "abc"), StatusOk);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(xnOSStrFormat(text, sizeof(text), &written, "%s-SM", "abc"), StatusBufferTooSmall);
  EXPECT_STREQ(text, "");
  EXPECT_STREQ(xnGetStatusString(StatusNoNodePresent), "status 65565");
}

TEST_F(FakeFrameworkTest, SettingsReadsSpoilTheirOutValueOnFailure) {
  fake.SetIni("f.ini", "S", "K", "12");
  // This is 2^32, one more than a uint32_t can hold, so it must be refused and not wrap to 0.
  fake.SetIni("f.ini", "S", "Big", "4294967296");
  uint32_t value = 0;
  EXPECT_EQ(xnOSReadIntFromINI("f.ini", "S", "K", &value), StatusOk);
  EXPECT_EQ(value, 12u);
  EXPECT_EQ(xnOSReadIntFromINI("f.ini", "S", "Big", &value), StatusOsIniBadInteger);
  EXPECT_EQ(value, 0xA5A5A5A5u);
  EXPECT_EQ(xnOSReadIntFromINI("f.ini", "S", "None", &value), StatusOsIniKeyNotFound);
  EXPECT_EQ(xnOSReadIntFromINI("g.ini", "S", "K", &value), StatusOsFileNotFound);
  char text[3] = "xy";
  // The value 12 needs three bytes with its terminator but only two are offered. The buffer starts
  // as xy, so an empty text proves that the failed read wrote to it.
  EXPECT_EQ(xnOSReadStringFromINI("f.ini", "S", "K", text, 2), StatusBufferTooSmall);
  EXPECT_STREQ(text, "");
  XnBool exists = 0;
  EXPECT_EQ(xnOSDoesFileExist("f.ini", &exists), StatusOk);
  EXPECT_EQ(exists, 1u);
  EXPECT_EQ(xnOSDoesFileExist("g.ini", &exists), StatusOk);
  EXPECT_EQ(exists, 0u);
  fake.ReturnAlways("xnOSDoesFileExist", StatusOsFileStatFailed);
  // The last read left 0 for this same missing file, so the 1 can only come from the failed call.
  EXPECT_EQ(xnOSDoesFileExist("g.ini", &exists), StatusOsFileStatFailed);
  EXPECT_EQ(exists, 1u);
}

TEST_F(FakeFrameworkTest, HooksRunAroundTheNthCallAndCountingGoesOnWithoutRecording) {
  XnSharedMemoryHandle memory = nullptr;
  ASSERT_EQ(xnOSCreateSharedMemory("b", 136, kOsAccessRead | kOsAccessWrite, &memory), StatusOk);
  auto* bytes = static_cast<uint8_t*>(fake.SharedMemory("b"));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[135], 0);
  std::vector<std::string> order;
  // The first xnLogClose runs with recording off yet still counts, so these hooks fire on the
  // second.
  fake.BeforeCall("xnLogClose", 2, [&] { order.push_back("before"); });
  fake.AfterCall("xnLogClose", 2, [&] {
    // The record is stored before the after-hook runs, so the last entry is the very call being
    // hooked.
    order.push_back(fake.Calls().back().Text());
    bytes[0] = 7;
  });
  fake.SetRecording(false);
  xnLogClose();
  xnLogWrite("M", 0, "f", 1, "%d", 5);
  fake.SetRecording(true);
  xnLogClose();
  EXPECT_THAT(order, ElementsAre("before", "xnLogClose()"));
  EXPECT_EQ(fake.CallCount("xnLogClose"), 2);
  EXPECT_THAT(fake.CallNames(), ElementsAre("xnOSCreateSharedMemory", "xnLogClose"));
  EXPECT_THAT(fake.LogRecords(), IsEmpty());
  void* address = nullptr;
  xnOSSharedMemoryGetAddress(memory, &address);
  // The hook wrote through the pointer from SharedMemory, and the handle's address shows it: both
  // reach the same bytes.
  EXPECT_EQ(static_cast<uint8_t*>(address)[0], 7);
  xnOSCloseSharedMemory(memory);
}

}  // namespace
