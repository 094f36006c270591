// SharedMemory against the recording framework double: the names, the
// order and failures of Init and Create, and what the destructor closes.
#include "shared/shared_memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/fake/fake_framework.h"

namespace {

using Texts = std::vector<std::string>;

// Each test drives a fresh SharedMemory through Init, then Create, then destruction, and reads the
// result from two sides: the object's own fields and the fake's record of calls and open handles.
// The fake is shared by all tests here, so a test clears the call record between stages to see one
// stage alone. Clearing calls leaves handles open; the counts of open mutexes and shared memories
// still cover earlier stages.
class SharedMemoryTest : public testing::Test {
 protected:
  // The expected texts name handles by number, such as shm#1 and mutex#1, so every test has to
  // start from a reset fake.
  void SetUp() override { fake::Fake().Reset(); }
  fake::FakeFramework& fake_ = fake::Fake();
};

TEST_F(SharedMemoryTest, InitFormsTheThreeNamesThenCreatesTheMutex) {
  SharedMemory memory;
  EXPECT_EQ(memory.mutexHandle, nullptr);
  EXPECT_EQ(memory.memoryHandle, nullptr);
  EXPECT_EQ(memory.block, nullptr);
  EXPECT_FALSE(memory.created);
  ASSERT_EQ(memory.Init("usb:2/7"), StatusOk);
  EXPECT_STREQ(memory.baseName, "usb:2/7");
  EXPECT_STREQ(memory.memoryName, "usb:2/7-SM");
  EXPECT_STREQ(memory.mutexName, "usb:2/7-Mutex");
  EXPECT_NE(memory.mutexHandle, nullptr);
  // The record holds the format strings before substitution, so it proves the order and the size
  // limit of 260, while the finished names are checked on the fields above.
  EXPECT_EQ(fake_.CallTexts(),
            (Texts{"xnOSStrFormat(260, \"%s\")", "xnOSStrFormat(260, \"%s-SM\")",
                   "xnOSStrFormat(260, \"%s-Mutex\")", "xnOSCreateNamedMutex(\"usb:2/7-Mutex\")"}));
}

// Each failing step's status comes back unchanged and no later call is made,
// so a failed formatting leaves no mutex and the destructor closes nothing.
TEST_F(SharedMemoryTest, InitStopsAtTheFirstFailure) {
  struct Failure {
    const char* op;
    int call;
    size_t callsMade;
  };
  // callsMade includes the failing call. The mutex row fails the first call of that name, but
  // three formattings came before it, hence 4.
  const Failure failures[] = {{"xnOSStrFormat", 1, 1},
                              {"xnOSStrFormat", 2, 2},
                              {"xnOSStrFormat", 3, 3},
                              {"xnOSCreateNamedMutex", 1, 4}};
  for (const Failure& failure : failures) {
    SCOPED_TRACE(testing::Message() << failure.op << " #" << failure.call);
    // SetUp runs once per test, not once per row, so each row has to drop the previous row's calls
    // and planned failure itself.
    fake_.Reset();
    {
      // The inner block ends this object's life before the checks below it, which look at what the
      // destructor did.
      SharedMemory memory;
      fake_.ReturnOnCall(failure.op, failure.call, StatusOsMutexCreateFailed);
      EXPECT_EQ(memory.Init("cam"), StatusOsMutexCreateFailed);
      EXPECT_EQ(memory.mutexHandle, nullptr);
      EXPECT_EQ(fake_.Calls().size(), failure.callsMade);
      // Init's calls go here, so whatever is recorded after this line comes from the destructor.
      fake_.ClearCalls();
    }
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(fake_.Calls().empty()) << "destructor called " << fake_.CallTexts().front();
    EXPECT_EQ(fake_.OpenMutexes(), 0);
  }
}

TEST_F(SharedMemoryTest, CreateMapsOneBlockOfTheMemoryName) {
  SharedMemory memory;
  ASSERT_EQ(memory.Init("cam"), StatusOk);
  fake_.ClearCalls();
  ASSERT_EQ(memory.Create(), StatusOk);
  EXPECT_EQ(fake_.CallTexts(), (Texts{"xnOSCreateSharedMemory(\"cam-SM\", 136, 3)",
                                      "xnOSSharedMemoryGetAddress(shm#1)"}));
  EXPECT_TRUE(memory.created);
  EXPECT_EQ(static_cast<void*>(memory.block), fake_.SharedMemory("cam-SM"));
  EXPECT_EQ(fake_.SharedMemorySize("cam-SM"), kScenePointsBlockSize);

  // A repeated Create succeeds without touching the framework, so the object keeps the one mapping
  // it has.
  fake_.ClearCalls();
  EXPECT_EQ(memory.Create(), StatusOk);
  EXPECT_TRUE(fake_.Calls().empty()) << "a second Create called " << fake_.CallTexts().front();
}

// Either failure leaves created false and returns its status. A handle got
// before a failed address lookup stays open until the destructor, which
// closes the shared memory first and the mutex second.
TEST_F(SharedMemoryTest, FailedCreateKeepsOnlyAHandleItGot) {
  struct Failure {
    const char* op;
    XnStatus status;
    int openAfterCreate;
    Texts closes;
  };
  // openAfterCreate is 0 when creation itself fails, leaving just the mutex to close, and 1 when
  // only the address lookup fails, leaving both.
  const Failure failures[] = {
      {"xnOSCreateSharedMemory", StatusOsSharedMemoryOtherOwner, 0, {"xnOSCloseMutex"}},
      {"xnOSSharedMemoryGetAddress",
       StatusOsSharedMemoryMapFailed,
       1,
       {"xnOSCloseSharedMemory", "xnOSCloseMutex"}},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.op);
    fake_.Reset();
    {
      SharedMemory memory;
      ASSERT_EQ(memory.Init("cam"), StatusOk);
      // The failure is planned after Init has succeeded, so the mutex exists in both rows and must
      // appear in closes.
      fake_.ReturnOnCall(failure.op, 1, failure.status);
      EXPECT_EQ(memory.Create(), failure.status);
      EXPECT_FALSE(memory.created);
      EXPECT_EQ(memory.memoryHandle != nullptr, failure.openAfterCreate == 1);
      EXPECT_EQ(fake_.OpenSharedMemories(), failure.openAfterCreate);
      fake_.ClearCalls();
    }
    EXPECT_EQ(fake_.CallNames(), failure.closes);
    EXPECT_EQ(fake_.OpenSharedMemories(), 0);
    EXPECT_EQ(fake_.OpenMutexes(), 0);
    EXPECT_TRUE(fake_.Misuses().empty());
  }
}

TEST_F(SharedMemoryTest, DestructorClosesSharedMemoryThenMutex) {
  // Held by pointer so that reset() runs the destructor at a chosen point, between clearing the
  // calls and reading them.
  auto memory = std::make_unique<SharedMemory>();
  ASSERT_EQ(memory->Init("cam"), StatusOk);
  ASSERT_EQ(memory->Create(), StatusOk);
  fake_.ClearCalls();
  memory.reset();
  EXPECT_EQ(fake_.CallTexts(), (Texts{"xnOSCloseSharedMemory(shm#1)", "xnOSCloseMutex(mutex#1)"}));
  EXPECT_EQ(fake_.OpenMutexes(), 0);
  EXPECT_EQ(fake_.OpenSharedMemories(), 0);
}

TEST_F(SharedMemoryTest, SecondInitIsRefusedAndChangesNothing) {
  SharedMemory memory;
  ASSERT_EQ(memory.Init("cam"), StatusOk);
  fake_.ClearCalls();
  // The refusal comes before any formatting: no call is recorded, the mutex name still belongs to
  // "cam", and the one mutex stays open.
  EXPECT_EQ(memory.Init("other"), StatusBadArgument);
  EXPECT_TRUE(fake_.Calls().empty());
  EXPECT_STREQ(memory.mutexName, "cam-Mutex");
  EXPECT_EQ(fake_.OpenMutexes(), 1);
}

}  // namespace
