// Contexts: references, shutdown registrations and handles that are null, stale or of
// another kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/telvaro.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records the callbacks the context makes, and can act from inside one.
struct ShutdownLog {
  std::vector<std::string> calls;
  // Holds the handle from the latest callback, as each call overwrites it.
  XnContextHandle seenContext = nullptr;
};

// Its address is the cookie given to the context, so a registered Listener must stay alive until
// it is unregistered or the context has shut down. Tests that leave one registered therefore
// release the context in their own body: by TearDown the test's locals are gone.
struct Listener {
  ShutdownLog* log;
  std::string name;
  // Filled in by Register. It comes before unregisterOther, so an aggregate initializer that sets
  // the latter has to pass nullptr here.
  XnCallbackHandle registration = nullptr;
  // Unregistered from inside this listener's callback, when set.
  Listener* unregisterOther = nullptr;
};

void OnShutdown(XnContextHandle context, void* cookie) {
  auto* listener = static_cast<Listener*>(cookie);
  listener->log->calls.push_back(listener->name);
  listener->log->seenContext = context;
  // Runs after the name is logged, so a listener that unregisters another one still shows up in
  // the log itself.
  if (listener->unregisterOther != nullptr) {
    xnContextUnregisterFromShutdown(context, listener->unregisterOther->registration);
  }
}

class ContextTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so tests can rely on a live context
  // holding one reference.
  void SetUp() override { ASSERT_EQ(xnInit(&context_), StatusOk); }
  void TearDown() override { xnContextRelease(context_); }  // harmless once shut down

  void Register(Listener& listener) {
    // The assertion leaves just this helper when it fails; the calling test goes on, with the
    // failure recorded.
    ASSERT_EQ(xnContextRegisterForShutdown(context_, OnShutdown, &listener, &listener.registration),
              StatusOk);
  }

  XnContextHandle context_ = nullptr;
  ShutdownLog log_;
};

// xnInit gives the first reference and xnContextAddRef the second, so the count goes 2, 1, 0 over
// the first two releases, and the callbacks belong to the step from 1 to 0.
TEST_F(ContextTest, ShutsDownOnceWhenTheLastReferenceGoesNewestRegistrationFirst) {
  Listener first{&log_, "first"};
  Listener second{&log_, "second"};
  Register(first);
  Register(second);
  ASSERT_EQ(xnContextAddRef(context_), StatusOk);

  xnContextRelease(context_);
  EXPECT_THAT(log_.calls, IsEmpty()) << "one reference is still held";

  // The log is checked right after this call, so the callbacks have to run before the release
  // returns.
  xnContextRelease(context_);
  EXPECT_THAT(log_.calls, ElementsAre("second", "first"));
  EXPECT_EQ(log_.seenContext, context_);

  xnContextRelease(context_);  // an extra release of the gone context
  EXPECT_THAT(log_.calls, ElementsAre("second", "first"));
  EXPECT_EQ(xnContextAddRef(context_), StatusInvalidHandle);
}

TEST_F(ContextTest, UnregisteredCallbackIsNeverCalled) {
  Listener kept{&log_, "kept"};
  Listener dropped{&log_, "dropped"};
  Register(kept);
  Register(dropped);
  xnContextUnregisterFromShutdown(context_, dropped.registration);
  xnContextUnregisterFromShutdown(context_, dropped.registration);  // twice: ignored

  // Releases in the body because `kept` is a local that the callback still writes through.
  xnContextRelease(context_);
  EXPECT_THAT(log_.calls, ElementsAre("kept"));
}

TEST_F(ContextTest, CallbackThatUnregistersALaterOneStopsItsCall) {
  Listener later{&log_, "later"};
  // Holds a pointer to `later`, whose registration is read when the callback runs. Register(later)
  // must have filled it in before the release.
  Listener unregistering{&log_, "unregistering", nullptr, &later};
  Register(later);          // called second
  Register(unregistering);  // called first, unregisters `later`

  xnContextRelease(context_);
  // Shutdown has to honour removals made while it is running: going through a copy of the list
  // taken beforehand would still call `later`.
  EXPECT_THAT(log_.calls, ElementsAre("unregistering"));
}

// Pushes three statuses in a fixed order: add a reference, register, create a device. They are
// collected instead of asserted here, so the test can compare them in one go after the release.
void ActDuringShutdown(XnContextHandle context, void* cookie) {
  auto* results = static_cast<std::vector<XnStatus>*>(cookie);
  XnCallbackHandle registration = nullptr;
  results->push_back(xnContextAddRef(context));
  results->push_back(
      xnContextRegisterForShutdown(context, ActDuringShutdown, cookie, &registration));
  XnNodeQuery* query = nullptr;
  xnNodeQueryAllocate(&query);
  // A usable connection string, so that the refusal comes from the state of the context and not
  // from the query.
  xnNodeQuerySetCreationInfo(query, "synthetic");
  XnNodeHandle node = nullptr;
  results->push_back(xnCreateAnyProductionTree(context, kNodeTypeDevice, query, &node, nullptr));
  xnNodeQueryFree(query);
  xnContextRelease(context);  // the count is already 0: nothing happens
}

TEST_F(ContextTest, ContextShuttingDownRefusesNewReferencesRegistrationsAndNodes) {
  std::vector<XnStatus> results;
  XnCallbackHandle registration = nullptr;
  ASSERT_EQ(xnContextRegisterForShutdown(context_, ActDuringShutdown, &results, &registration),
            StatusOk);
  xnContextRelease(context_);
  // Exactly three entries also prove that the callback ran once. A second run, for instance
  // through the registration it attempts itself, would add three more.
  EXPECT_THAT(results,
              ElementsAre(StatusContextShutDown, StatusContextShutDown, StatusContextShutDown));
}

// Each call has one null argument and is otherwise valid, so the status can be traced to that
// argument. A refused registration must also leave nothing behind, because TearDown shuts the
// context down when `listener` no longer exists.
TEST_F(ContextTest, RegistrationNeedsHandlerAndPlaceForTheHandle) {
  XnCallbackHandle registration = nullptr;
  Listener listener{&log_, "listener"};
  EXPECT_EQ(xnContextRegisterForShutdown(context_, nullptr, &listener, &registration),
            StatusNullArgument);
  EXPECT_EQ(xnContextRegisterForShutdown(context_, OnShutdown, &listener, nullptr),
            StatusNullArgument);
  EXPECT_EQ(xnInit(nullptr), StatusNullArgument);
}

TEST_F(ContextTest, RegistrationOfAnotherContextIsIgnored) {
  XnContextHandle other = nullptr;
  ASSERT_EQ(xnInit(&other), StatusOk);
  Listener listener{&log_, "listener"};
  Register(listener);
  // The registration is live but belongs to context_. Releasing `other` next must not call the
  // listener, and releasing context_ afterwards must, which shows that the registration was left
  // in place.
  xnContextUnregisterFromShutdown(other, listener.registration);
  xnContextRelease(other);
  EXPECT_THAT(log_.calls, IsEmpty());

  xnContextRelease(context_);
  EXPECT_THAT(log_.calls, ElementsAre("listener"));
}

// Handles that name nothing of the asked kind: null, stale, an address of the caller's, and a
// live handle of another kind.
class BadContextHandleTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // Needed first: the query is both the wrong-kind handle and a valid argument for the creation
    // call in the test.
    ASSERT_EQ(xnNodeQueryAllocate(&query_), StatusOk);
    XnContextHandle stale = nullptr;
    ASSERT_EQ(xnInit(&stale), StatusOk);
    // Drops the single reference from xnInit, so the variable now holds the handle of a context
    // that is gone.
    xnContextRelease(stale);
    // The test parameter is the index: 0 null, 1 stale, 2 the address of a member, 3 a live query.
    const XnContextHandle handles[] = {nullptr, stale, reinterpret_cast<XnContextHandle>(&local_),
                                       reinterpret_cast<XnContextHandle>(query_)};
    bad_ = handles[GetParam()];
  }
  void TearDown() override { xnNodeQueryFree(query_); }

  XnNodeQuery* query_ = nullptr;
  int local_ = 0;
  XnContextHandle bad_ = nullptr;
};

TEST_P(BadContextHandleTest, EveryContextOperationRefusesIt) {
  XnCallbackHandle registration = nullptr;
  XnNodeHandle node = nullptr;
  EXPECT_EQ(xnContextAddRef(bad_), StatusInvalidHandle);
  EXPECT_EQ(xnContextRegisterForShutdown(bad_, OnShutdown, nullptr, &registration),
            StatusInvalidHandle);
  EXPECT_EQ(xnCreateAnyProductionTree(bad_, kNodeTypeDevice, query_, &node, nullptr),
            StatusInvalidHandle);
  EXPECT_EQ(xnCreateDepthGenerator(bad_, &node, nullptr, nullptr), StatusInvalidHandle);
  EXPECT_EQ(xnCreateSceneAnalyzer(bad_, &node, nullptr, nullptr), StatusInvalidHandle);
  EXPECT_EQ(xnStartGeneratingAll(bad_), StatusInvalidHandle);
  EXPECT_EQ(xnWaitOneUpdateAll(bad_, nullptr), StatusInvalidHandle);
  // None of the three refused creations may have written a node handle.
  EXPECT_EQ(node, nullptr);
  // These two return no status, so the test can check just that they come back and that the query
  // still works afterwards.
  xnContextRelease(bad_);
  xnContextUnregisterFromShutdown(bad_, registration);
  // Nothing above touched the query behind a wrong-kind handle.
  EXPECT_EQ(xnNodeQuerySetVendor(query_, "still alive"), StatusOk);
}

// Range(0, 4) yields 0 to 3, one for each entry of `handles` in SetUp; the two must be changed
// together.
INSTANTIATE_TEST_SUITE_P(NullStaleForeignWrongKind, BadContextHandleTest, ::testing::Range(0, 4));

// Node operations on handles that name no node.
TEST(BadNodeHandleTest, EveryNodeOperationRefusesIt) {
  XnContextHandle context = nullptr;
  ASSERT_EQ(xnInit(&context), StatusOk);
  int local = 0;
  // The second handle is live but names a context, so a lookup that checks liveness alone would
  // accept it.
  for (const XnNodeHandle bad : {XnNodeHandle{nullptr}, reinterpret_cast<XnNodeHandle>(context),
                                 reinterpret_cast<XnNodeHandle>(&local)}) {
    XnSceneMetaData record{};
    EXPECT_EQ(xnProductionNodeAddRef(bad), StatusInvalidHandle);
    EXPECT_EQ(xnGetRefContextFromNodeHandle(bad), nullptr);
    EXPECT_EQ(xnStartGenerating(bad), StatusInvalidHandle);
    EXPECT_EQ(xnStopGenerating(bad), StatusInvalidHandle);
    // The context is valid here, so the refusal is due to the node.
    EXPECT_EQ(xnWaitOneUpdateAll(context, bad), StatusInvalidHandle);
    EXPECT_EQ(xnGetTimestamp(bad), 0u);
    EXPECT_EQ(xnGetSceneMetaData(bad, &record), StatusInvalidHandle);
    EXPECT_EQ(xnSetIntProperty(bad, "UseServer", 0), StatusInvalidHandle);
    xnProductionNodeRelease(bad);
  }
  // The context survived being passed as a node.
  EXPECT_EQ(xnContextAddRef(context), StatusOk);
  // Two releases, for the references from xnInit and from the xnContextAddRef just above.
  xnContextRelease(context);
  xnContextRelease(context);
}

}  // namespace
