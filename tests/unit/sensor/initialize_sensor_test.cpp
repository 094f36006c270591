// InitializeSensor against the recording fake: the calls and their order,
// the line printed for each failing step, what the holders hold and what
// is freed, in which order, on every exit.
#include "sensor/initialize_sensor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fake/fake_framework.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Runs InitializeSensor against the fake and compares the whole record of framework calls, the
// printed line, the three holders and the leftover queries and references. The success test fixes
// the complete order of calls. A table then makes one step at a time fail and checks everything
// from that call to the end, since what must be freed depends on how far the set-up came. The
// remaining tests cover the cut of a long errors text, the choice of output stream, steps whose
// status is ignored and allocations that fail. A text set on the fake by the fixture makes it
// visible when the errors object was read for a message.
constexpr char kErrorsText[] = "synthetic: no sensor answers at this connection string";

class InitializeSensorTest : public ::testing::Test {
 protected:
  InitializeSensorTest() {
    fake.Reset();
    fake.SetEnumerationErrorsText(kErrorsText);
  }
  // Using or freeing a handle that was not allocated is reported here, so the tests don't have to
  // look for it one by one.
  ~InitializeSensorTest() override { EXPECT_THAT(fake.Misuses(), IsEmpty()); }

  // Runs the set-up, keeping what it printed.
  XnStatus Run() {
    ::testing::internal::CaptureStdout();
    // The vendor and the output stream are left at their defaults, which the expectations below
    // show to be "Dravenholt" and standard output.
    const XnStatus status = InitializeSensor(context, sceneAnalyzer, depthGenerator, "synthetic");
    // Fetching the text also ends the capture. Standard output can be captured once at a time, so
    // this must happen before another Run.
    printed = ::testing::internal::GetCapturedStdout();
    return status;
  }

  fake::FakeFramework& fake = fake::Fake();
  // Members are destroyed in reverse order, so both node holders let go of their nodes before the
  // context holder gives up its reference.
  ContextHolder context;
  NodeHolder sceneAnalyzer;
  NodeHolder depthGenerator;
  std::string printed;
};

TEST_F(InitializeSensorTest, SucceedsSilentlyWithTheCallsInOrder) {
  // Stops the test on failure, because the checks below use handles that a failed set-up would
  // leave null.
  ASSERT_EQ(Run(), StatusOk);
  EXPECT_EQ(printed, "");
  // fn#1 is the context holder's shutdown handler, fn#2 the node holders';
  // ptr#1..4 are the context, device, depth and scene holders.
  EXPECT_THAT(
      fake.CallTexts(),
      ElementsAre("xnEnumerationErrorsAllocate()", "xnInit()", "xnContextAddRef(ctx#1)",
                  "xnContextRegisterForShutdown(ctx#1, fn#1, ptr#1)", "xnContextRelease(ctx#1)",
                  "xnNodeQueryAllocate()", "xnNodeQuerySetCreationInfo(query#1, \"synthetic\")",
                  "xnCreateAnyProductionTree(ctx#1, 1, query#1, errors#1)",
                  "xnProductionNodeAddRef(node#1)", "xnGetRefContextFromNodeHandle(node#1)",
                  "xnContextRegisterForShutdown(ctx#1, fn#2, ptr#2)", "xnContextRelease(ctx#1)",
                  "xnProductionNodeRelease(node#1)",
                  "xnCreateDepthGenerator(ctx#1, null, errors#1)", "xnProductionNodeAddRef(node#2)",
                  "xnGetRefContextFromNodeHandle(node#2)",
                  "xnContextRegisterForShutdown(ctx#1, fn#2, ptr#3)", "xnContextRelease(ctx#1)",
                  "xnProductionNodeRelease(node#2)", "xnNodeQueryAllocate()",
                  "xnNodeQuerySetVendor(query#2, \"Dravenholt\")",
                  "xnCreateSceneAnalyzer(ctx#1, query#2, errors#1)",
                  "xnProductionNodeAddRef(node#3)", "xnGetRefContextFromNodeHandle(node#3)",
                  "xnContextRegisterForShutdown(ctx#1, fn#2, ptr#4)", "xnContextRelease(ctx#1)",
                  "xnProductionNodeRelease(node#3)", "xnSetIntProperty(node#3, \"UseServer\", 0)",
                  // Freed: scene-analyzer query, device holder, device query, errors.
                  "xnNodeQueryFree(query#2)", "xnGetRefContextFromNodeHandle(node#1)",
                  "xnContextUnregisterFromShutdown(ctx#1, cb#2)", "xnContextRelease(ctx#1)",
                  "xnProductionNodeRelease(node#1)", "xnNodeQueryFree(query#1)",
                  "xnEnumerationErrorsFree(errors#1)"));
  EXPECT_EQ(context.handle, fake.ContextOf(depthGenerator.handle));
  // The references taken in passing, to register the holders with the context, have all been given
  // back.
  EXPECT_EQ(fake.ContextRefs(context.handle), 1);
  EXPECT_EQ(fake.NodeType(depthGenerator.handle), kNodeTypeDepth);
  EXPECT_EQ(fake.NodeType(sceneAnalyzer.handle), kNodeTypeScene);
  EXPECT_EQ(fake.NodeRefs(depthGenerator.handle), 1);
  EXPECT_EQ(fake.NodeRefs(sceneAnalyzer.handle), 1);
  // The device was held by a holder local to the set-up, which released it on return.
  EXPECT_EQ(fake.NodeRefs(fake.LastNode(kNodeTypeDevice)), 0);  // no reference to the device kept
  EXPECT_EQ(fake.IntProperty(sceneAnalyzer.handle, "UseServer"), 0u);
  EXPECT_EQ(fake.LiveQueries(), 0);
  EXPECT_EQ(fake.LiveEnumerationErrors(), 0);
}

struct FailingStep {
  // Used twice: to tell the fake which function shall fail, and to find that call in the record.
  const char* op;
  XnStatus status;
  const char* line;
  // Steps before the failing one leave their holders filled, and the failing one leaves its own
  // empty. A failed depth generator therefore gives true, false, false.
  bool contextFilled, depthFilled, sceneFilled;
  // The calls from the failing one to the end, in order.
  std::vector<std::string> tail;
};

// The case's name in test output, instead of its bytes.
void PrintTo(const FailingStep& c, std::ostream* os) { *os << c.op << " " << c.status; }

// What is freed after the device exists: the device holder, then the
// device query and the errors object.
const std::vector<std::string> kDeviceFreed = {"xnGetRefContextFromNodeHandle(node#1)",
                                               "xnContextUnregisterFromShutdown(ctx#1, cb#2)",
                                               "xnContextRelease(ctx#1)",
                                               "xnProductionNodeRelease(node#1)",
                                               "xnNodeQueryFree(query#1)",
                                               "xnEnumerationErrorsFree(errors#1)"};

// Puts the calls special to a step in front of the six that free the device holder, its query and
// the errors object.
std::vector<std::string> Tail(std::initializer_list<std::string> head) {
  std::vector<std::string> tail(head);
  tail.insert(tail.end(), kDeviceFreed.begin(), kDeviceFreed.end());
  return tail;
}

// After a failed step at or after "Create scene analyzer": its query first.
std::vector<std::string> SceneTail(const char* failing, const char* report) {
  // Three calls here and six from Tail make nine. The query is freed first because it was
  // allocated last.
  return Tail({failing, report, "xnNodeQueryFree(query#2)"});
}

// The depth generator is created without a query, so the freeing of the device follows directly
// after the report.
std::vector<std::string> DepthTail(const char* report) {
  return Tail({"xnCreateDepthGenerator(ctx#1, null, errors#1)", report});
}

// The call that fetches the errors text, with the buffer size as its second argument. It is
// expected in place of xnGetStatusString when the errors text is what gets printed.
constexpr char kToString[] = "xnEnumerationErrorsToString(errors#1, 1024)";

class InitializeSensorFailureTest : public InitializeSensorTest,
                                    public ::testing::WithParamInterface<FailingStep> {};

TEST_P(InitializeSensorFailureTest, PrintsOneLineFreesInOrderAndReturnsTheStatus) {
  const FailingStep& step = GetParam();
  // Set before Run, so the step fails at its first call and the steps before it work as usual.
  fake.ReturnAlways(step.op, step.status);
  EXPECT_EQ(Run(), step.status);
  EXPECT_EQ(printed, step.line);
  EXPECT_EQ(context.handle != nullptr, step.contextFilled);
  EXPECT_EQ(depthGenerator.handle != nullptr, step.depthFilled);
  // The flags also give the number of references that may be left. If xnSetIntProperty fails, all
  // three holders are filled and three references remain; if xnInit fails, none do.
  EXPECT_EQ(sceneAnalyzer.handle != nullptr, step.sceneFilled);

  const std::vector<std::string> calls = fake.CallTexts();
  // Finds the first call of the failing function. If it was never called, the index stops at the
  // end of the record, and the empty tail then fails the comparison below.
  size_t failing = 0;
  while (failing < calls.size() && fake.Calls()[failing].name != step.op) ++failing;
  EXPECT_THAT(std::vector<std::string>(calls.begin() + static_cast<long>(failing), calls.end()),
              ElementsAreArray(step.tail));

  // Only the caller's holders keep references: one each.
  EXPECT_EQ(fake.LiveReferences(),
            int{step.contextFilled} + int{step.depthFilled} + int{step.sceneFilled});
  EXPECT_EQ(fake.LiveQueries(), 0);
  EXPECT_EQ(fake.LiveEnumerationErrors(), 0);
}

// Five functions, each with two statuses: StatusNoNodePresent, which prints the errors text from
// the second step on, and another one, which prints the status text. The two kinds differ in the
// line and in the reporting call, while the calls that free things stay the same for a given
// function.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, InitializeSensorFailureTest,
    ::testing::Values(
        // The first step never shows the errors' text, not even for 65565.
        FailingStep{"xnInit",
                    StatusNoNodePresent,
                    "Initializing context failed: status 65565\n",
                    false,
                    false,
                    false,
                    {"xnInit()", "xnGetStatusString(65565)", "xnEnumerationErrorsFree(errors#1)"}},
        FailingStep{"xnInit",
                    StatusOutOfMemory,
                    "Initializing context failed: status 65540\n",
                    false,
                    false,
                    false,
                    {"xnInit()", "xnGetStatusString(65540)", "xnEnumerationErrorsFree(errors#1)"}},
        FailingStep{"xnCreateAnyProductionTree",
                    StatusNoNodePresent,
                    "Create device: synthetic: no sensor answers at this connection string\n",
                    true,
                    false,
                    false,
                    {"xnCreateAnyProductionTree(ctx#1, 1, query#1, errors#1)", kToString,
                     "xnNodeQueryFree(query#1)", "xnEnumerationErrorsFree(errors#1)"}},
        FailingStep{
            "xnCreateAnyProductionTree",
            StatusDeviceFailure,
            "Create device failed: status 65546\n",
            true,
            false,
            false,
            {"xnCreateAnyProductionTree(ctx#1, 1, query#1, errors#1)", "xnGetStatusString(65546)",
             "xnNodeQueryFree(query#1)", "xnEnumerationErrorsFree(errors#1)"}},
        FailingStep{"xnCreateDepthGenerator", StatusNoNodePresent,
                    "Create depth generator: synthetic: no sensor answers at this connection "
                    "string\n",
                    true, false, false, DepthTail(kToString)},
        FailingStep{"xnCreateDepthGenerator", StatusWrongNodeType,
                    "Create depth generator failed: status 65542\n", true, false, false,
                    DepthTail("xnGetStatusString(65542)")},
        FailingStep{"xnCreateSceneAnalyzer", StatusNoNodePresent,
                    "Create scene analyzer: synthetic: no sensor answers at this connection "
                    "string\n",
                    true, true, false,
                    SceneTail("xnCreateSceneAnalyzer(ctx#1, query#2, errors#1)", kToString)},
        FailingStep{"xnCreateSceneAnalyzer", StatusModuleLoadFailed,
                    "Create scene analyzer failed: status 147457\n", true, true, false,
                    SceneTail("xnCreateSceneAnalyzer(ctx#1, query#2, errors#1)",
                              "xnGetStatusString(147457)")},
        // Not given the errors object, yet 65565 shows the creating steps' text.
        FailingStep{"xnSetIntProperty", StatusNoNodePresent,
                    "Server won't use server...: synthetic: no sensor answers at this "
                    "connection string\n",
                    true, true, true,
                    SceneTail("xnSetIntProperty(node#3, \"UseServer\", 0)", kToString)},
        FailingStep{
            "xnSetIntProperty", StatusUnknownProperty,
            "Server won't use server... failed: status 65543\n", true, true, true,
            SceneTail("xnSetIntProperty(node#3, \"UseServer\", 0)", "xnGetStatusString(65543)")}),
    [](const ::testing::TestParamInfo<FailingStep>& param) {
      // Skips the "xn" prefix, so the first row is called InitNoNodePresent. Test names must be
      // unique, which holds as long as a function has one row with StatusNoNodePresent and one
      // with another status.
      return std::string(param.param.op + 2) +
             (param.param.status == StatusNoNodePresent ? "NoNodePresent" : "OtherStatus");
    });

TEST_F(InitializeSensorTest, TheErrorsTextIsCutToTheBufferOf1024Bytes) {
  const std::string longText(3000, 'e');
  fake.SetEnumerationErrorsText(longText);
  fake.ReturnAlways("xnCreateAnyProductionTree", StatusNoNodePresent);
  EXPECT_EQ(Run(), StatusNoNodePresent);
  // A buffer of 1024 bytes holds 1023 characters and the terminator, so of the 3000 characters the
  // first 1023 are printed. The prefix and the line end are not part of that limit.
  EXPECT_EQ(printed, "Create device: " + longText.substr(0, 1023) + "\n");
}

// A tool passes standard error: the failed step's line goes there alone.
TEST_F(InitializeSensorTest, TheFailedStepGoesToTheCallersStream) {
  fake.ReturnAlways("xnCreateAnyProductionTree", StatusNoNodePresent);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The stream is the last parameter, so the vendor has to be spelled out to reach it.
  EXPECT_EQ(InitializeSensor(context, sceneAnalyzer, depthGenerator, "synthetic", "Dravenholt", stderr),
            StatusNoNodePresent);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string("Create device: ") + kErrorsText + "\n");
  // Standard output is captured as well, to prove that the line was not printed there too.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Both functions that fill in a query fail here. The set-up must go on to the end, silently, and
// still create the scene analyzer.
TEST_F(InitializeSensorTest, StepsWhoseResultIsIgnoredDoNotStopTheSetUp) {
  fake.ReturnAlways("xnNodeQuerySetCreationInfo", StatusBadArgument);
  fake.ReturnAlways("xnNodeQuerySetVendor", StatusBadArgument);
  EXPECT_EQ(Run(), StatusOk);
  EXPECT_EQ(printed, "");
  EXPECT_NE(sceneAnalyzer.handle, nullptr);
}

// Failed allocations: no handle that was not allocated is used or freed
// (the fixture's misuse check); the set-up goes on without it.
TEST_F(InitializeSensorTest, WithoutAnErrorsObjectNoNodePresentShowsTheStatusText) {
  fake.ReturnAlways("xnEnumerationErrorsAllocate", StatusOutOfMemory);
  fake.ReturnAlways("xnCreateDepthGenerator", StatusNoNodePresent);
  // The status is the one that would normally print the errors text. With no errors object to
  // read, the line falls back to the status text.
  EXPECT_EQ(Run(), StatusNoNodePresent);
  EXPECT_EQ(printed, "Create depth generator failed: status 65565\n");
  // Both creating calls must get null for the errors object and still be made.
  EXPECT_THAT(fake.CallTextsOf({"xnCreateAnyProductionTree", "xnCreateDepthGenerator"}),
              ElementsAre("xnCreateAnyProductionTree(ctx#1, 1, query#1, null)",
                          "xnCreateDepthGenerator(ctx#1, null, null)"));
  EXPECT_EQ(fake.CallCount("xnEnumerationErrorsFree"), 0);
}

TEST_F(InitializeSensorTest, WithoutQueriesTheNodesAreCreatedWithoutRestriction) {
  // This makes both allocations fail, the device's and the scene analyzer's.
  fake.ReturnAlways("xnNodeQueryAllocate", StatusOutOfMemory);
  EXPECT_EQ(Run(), StatusOk);
  // Five function names are asked for and two calls come back, which proves that no query was
  // filled in or freed. The creating calls get null where the query would stand.
  EXPECT_THAT(
      fake.CallTextsOf({"xnCreateAnyProductionTree", "xnCreateSceneAnalyzer",
                        "xnNodeQuerySetCreationInfo", "xnNodeQuerySetVendor", "xnNodeQueryFree"}),
      ElementsAre("xnCreateAnyProductionTree(ctx#1, 1, null, errors#1)",
                  "xnCreateSceneAnalyzer(ctx#1, null, errors#1)"));
}

}  // namespace
