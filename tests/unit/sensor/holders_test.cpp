// ContextHolder and NodeHolder against the recording fake: references,
// shutdown registrations and the exact framework calls of each operation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sensor/context_holder.h"
#include "sensor/node_holder.h"
#include "tests/fake/fake_framework.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the two holders step by step and reads back from the fake which references and shutdown
// registrations exist and which framework calls were made, in order. The fixture creates one
// context and two depth nodes and keeps a reference to each, so a count of 2 on one of these nodes
// means that a holder has one too. Recorded calls are cleared before the step under test, which
// leaves that step's calls to compare. A derived fixture adds a context holder that already owns a
// reference, as the node-creating methods take one. When a test ends, the fake must have seen no
// misuse.
class HoldersTest : public ::testing::Test {
 protected:
  HoldersTest() {
    fake.Reset();
    xnInit(&context);
    xnCreateDepthGenerator(context, &first, nullptr, nullptr);
    xnCreateDepthGenerator(context, &second, nullptr, nullptr);
    // Drops the calls of the set-up above, so the lists in the tests start with the holders' own
    // calls.
    fake.ClearCalls();
  }
  // Holders local to a test body are destroyed before this runs, so their last releases are
  // covered by the check.
  ~HoldersTest() override { EXPECT_THAT(fake.Misuses(), IsEmpty()); }

  // The fake is one object shared by the tests, which is why the constructor resets it first.
  fake::FakeFramework& fake = fake::Fake();
  XnContextHandle context = nullptr;  // ctx#1, the test's reference
  XnNodeHandle first = nullptr;       // node#1, the test's reference
  XnNodeHandle second = nullptr;      // node#2, the test's reference
};

TEST_F(HoldersTest, AttachTakesOneReferenceAndRegistersWithTheNodesContext) {
  NodeHolder holder;
  holder.Attach(first);
  EXPECT_EQ(holder.handle, first);
  // One reference from the creation in the fixture and one from the holder.
  EXPECT_EQ(fake.NodeRefs(first), 2);
  EXPECT_EQ(fake.ContextRefs(context), 1);  // the context's reference was given back
  ASSERT_EQ(fake.Registrations(context).size(), 1u);
  EXPECT_EQ(fake.Registrations(context)[0].cookie, &holder);
  EXPECT_EQ(fake.Registrations(context)[0].handle, holder.shutdownRegistration);
  // Asking a node for its context yields a reference to that context. It is needed for the
  // registration alone and is given back as the last call.
  EXPECT_THAT(
      fake.CallTexts(),
      ElementsAre("xnProductionNodeAddRef(node#1)", "xnGetRefContextFromNodeHandle(node#1)",
                  "xnContextRegisterForShutdown(ctx#1, fn#1, ptr#1)", "xnContextRelease(ctx#1)"));
}

TEST_F(HoldersTest, AttachingTheHeldNodeOrNullToAnEmptyHolderMakesNoCall) {
  NodeHolder holder;
  holder.Attach(nullptr);
  // Releasing a holder that never held a node must be just as quiet as attaching null to it.
  holder.Release();
  holder.Attach(first);
  fake.ClearCalls();
  holder.Attach(first);
  EXPECT_THAT(fake.Calls(), IsEmpty());
  // Still 2: attaching the same node again must not take a third reference, as a single Release
  // would not give it back.
  EXPECT_EQ(fake.NodeRefs(first), 2);
}

// The old node is let go completely before the new one is touched. The same handler and the same
// holder are registered again, hence fn#1 and ptr#1 once more, while cb#1 names the registration
// that was removed.
TEST_F(HoldersTest, AttachingAnotherNodeUnregistersAndReleasesTheOldOneFirst) {
  NodeHolder holder;
  holder.Attach(first);
  fake.ClearCalls();
  holder.Attach(second);
  EXPECT_EQ(holder.handle, second);
  EXPECT_EQ(fake.NodeRefs(first), 1);
  EXPECT_EQ(fake.NodeRefs(second), 2);
  // Exactly one registration may remain, or a shutdown would notify this holder twice.
  ASSERT_EQ(fake.Registrations(context).size(), 1u);
  EXPECT_EQ(fake.Registrations(context)[0].cookie, &holder);
  EXPECT_THAT(
      fake.CallTexts(),
      ElementsAre("xnGetRefContextFromNodeHandle(node#1)",
                  "xnContextUnregisterFromShutdown(ctx#1, cb#1)", "xnContextRelease(ctx#1)",
                  "xnProductionNodeRelease(node#1)", "xnProductionNodeAddRef(node#2)",
                  "xnGetRefContextFromNodeHandle(node#2)",
                  "xnContextRegisterForShutdown(ctx#1, fn#1, ptr#1)", "xnContextRelease(ctx#1)"));
}

// Both ways of emptying a holder run through the same expectations. The holder is already empty
// when a round ends, so its destructor adds no call to the next round.
TEST_F(HoldersTest, AttachingNullHasExactlyTheEffectOfRelease) {
  // The second holder's registration is the fake's second one (cb#2).
  for (const bool viaAttach : {false, true}) {
    SCOPED_TRACE(viaAttach ? "Attach(nullptr)" : "Release()");
    NodeHolder holder;
    holder.Attach(first);
    fake.ClearCalls();
    if (viaAttach) {
      holder.Attach(nullptr);
    } else {
      holder.Release();
    }
    EXPECT_EQ(holder.handle, nullptr);
    EXPECT_EQ(fake.NodeRefs(first), 1);
    EXPECT_THAT(fake.Registrations(context), IsEmpty());
    EXPECT_THAT(fake.CallTexts(),
                ElementsAre("xnGetRefContextFromNodeHandle(node#1)",
                            viaAttach ? "xnContextUnregisterFromShutdown(ctx#1, cb#2)"
                                      : "xnContextUnregisterFromShutdown(ctx#1, cb#1)",
                            "xnContextRelease(ctx#1)", "xnProductionNodeRelease(node#1)"));
  }
}

TEST_F(HoldersTest, DestroyingAHolderReleasesItsNodeAndAnEmptyOneMakesNoCall) {
  { NodeHolder empty; }
  EXPECT_THAT(fake.Calls(), IsEmpty());
  {
    NodeHolder holder;
    holder.Attach(first);
  }
  EXPECT_EQ(fake.NodeRefs(first), 1);
  EXPECT_THAT(fake.Registrations(context), IsEmpty());
  // The last call is enough here, since the full order of a release is compared in the test
  // before.
  EXPECT_EQ(fake.CallTexts().back(), "xnProductionNodeRelease(node#1)");
}

TEST_F(HoldersTest, ShutdownEmptiesBothHolderKindsAndLaterReleasesMakeNoCall) {
  XnContextHandle handedOver = context;
  // TakeOwnership uses up the reference it is given. This extra one is handed over, so the test
  // keeps its own and can still ask about the context afterwards.
  xnContextAddRef(handedOver);
  ContextHolder contextHolder;
  contextHolder.TakeOwnership(handedOver);
  NodeHolder nodeHolder;
  nodeHolder.Attach(first);
  fake.ClearCalls();

  // After the shutdown the holders must forget their handles without calling the framework, and
  // the releases below then find nothing to do.
  fake.ShutDownContext(context);
  EXPECT_EQ(contextHolder.handle, nullptr);
  EXPECT_EQ(nodeHolder.handle, nullptr);
  EXPECT_THAT(fake.Calls(), IsEmpty());  // the notification itself calls nothing

  nodeHolder.Release();
  contextHolder.Release();
  EXPECT_THAT(fake.Calls(), IsEmpty());
  // Nothing was given back: the holders' references stay with the framework.
  EXPECT_EQ(fake.NodeRefs(first), 2);
  // The test's reference and the one the context holder never gave back.
  EXPECT_EQ(fake.ContextRefs(context), 2);
}

// A node holder keeps no reference to the context, so it can't keep the context alive. Dropping
// the count from 1 to 0 shuts the context down and the holder is notified, which leaves nothing
// for its destructor to release.
TEST_F(HoldersTest, TheLastContextReleaseEmptiesANodeHolderStillRegistered) {
  NodeHolder holder;
  holder.Attach(first);
  xnContextRelease(context);  // the test's, and the only, context reference
  EXPECT_EQ(holder.handle, nullptr);
  EXPECT_TRUE(fake.IsShutDown(context));
}

TEST_F(HoldersTest, TakeOwnershipKeepsExactlyTheHoldersReference) {
  ContextHolder holder;
  holder.TakeOwnership(context);  // hands the test's reference over
  EXPECT_EQ(holder.handle, context);
  EXPECT_EQ(fake.ContextRefs(context), 1);
  EXPECT_TRUE(fake.IsRegistered(context, &holder));
  EXPECT_EQ(fake.Registrations(context)[0].handle, holder.shutdownRegistration);
  // The holder adds its own reference before it drops the one handed over, so the count goes 1, 2,
  // 1. In the opposite order it would reach 0 in between and the context would shut down.
  EXPECT_THAT(fake.CallTexts(), ElementsAre("xnContextAddRef(ctx#1)",
                                            "xnContextRegisterForShutdown(ctx#1, fn#1, ptr#1)",
                                            "xnContextRelease(ctx#1)"));
}

TEST_F(HoldersTest, TakeOwnershipOfTheHeldContextOnlyDropsTheHandedOverReference) {
  ContextHolder holder;
  holder.TakeOwnership(context);
  const XnCallbackHandle registration = holder.shutdownRegistration;
  // The count is now 2: the holder's reference and the one about to be handed over. The call below
  // must bring it back to 1 and leave the registration alone.
  xnContextAddRef(context);
  fake.ClearCalls();

  holder.TakeOwnership(context);
  EXPECT_THAT(fake.CallTexts(), ElementsAre("xnContextRelease(ctx#1)"));
  EXPECT_EQ(holder.handle, context);
  EXPECT_EQ(holder.shutdownRegistration, registration);
  EXPECT_EQ(fake.ContextRefs(context), 1);
  EXPECT_EQ(fake.Registrations(context).size(), 1u);
}

TEST_F(HoldersTest, TakeOwnershipOfNullUnregistersAndReleasesOnlyTheHeldContext) {
  ContextHolder holder;
  holder.TakeOwnership(context);
  fake.ClearCalls();
  holder.TakeOwnership(nullptr);
  EXPECT_EQ(holder.handle, nullptr);
  // The registration is removed before the reference is dropped. The count goes from 1 to 0 here,
  // and the shutdown that follows from it must not find this holder registered.
  EXPECT_THAT(fake.CallTexts(), ElementsAre("xnContextUnregisterFromShutdown(ctx#1, cb#1)",
                                            "xnContextRelease(ctx#1)"));
  EXPECT_EQ(fake.ContextRefs(context), 0);
}

TEST_F(HoldersTest, TakeOwnershipOfAnotherContextMovesTheRegistration) {
  XnContextHandle other = nullptr;
  xnInit(&other);
  ContextHolder holder;
  // The test keeps its reference and hands this one over, so the context stays alive when the
  // holder moves on.
  xnContextAddRef(context);
  holder.TakeOwnership(context);
  fake.ClearCalls();
  holder.TakeOwnership(other);
  EXPECT_EQ(holder.handle, other);
  EXPECT_EQ(fake.ContextRefs(context), 1);  // the test's own
  EXPECT_EQ(fake.ContextRefs(other), 1);    // the holder's
  EXPECT_THAT(fake.Registrations(context), IsEmpty());
  EXPECT_TRUE(fake.IsRegistered(other, &holder));
  EXPECT_THAT(fake.CallTexts(), ElementsAre("xnContextUnregisterFromShutdown(ctx#1, cb#1)",
                                            "xnContextRelease(ctx#1)", "xnContextAddRef(ctx#2)",
                                            "xnContextRegisterForShutdown(ctx#2, fn#1, ptr#1)",
                                            "xnContextRelease(ctx#2)"));
}

TEST_F(HoldersTest, ReleasingAnEmptyContextHolderMakesNoCall) {
  ContextHolder holder;
  holder.Release();
  holder.TakeOwnership(nullptr);
  EXPECT_THAT(fake.Calls(), IsEmpty());
}

// What taking a reference and registering return is not acted on: both
// holders hold the handle all the same, after the same calls.
TEST_F(HoldersTest, FailedReferencesAndRegistrationsAreNotActedOn) {
  xnContextAddRef(context);  // the reference to hand over
  fake.ClearCalls();
  // From here on these functions return the given status and have no effect in the fake, though
  // the calls are still recorded.
  fake.ReturnAlways("xnProductionNodeAddRef", StatusInvalidHandle);
  fake.ReturnAlways("xnContextAddRef", StatusInvalidHandle);
  fake.ReturnAlways("xnContextRegisterForShutdown", StatusOutOfMemory);
  NodeHolder nodeHolder;
  ContextHolder contextHolder;
  nodeHolder.Attach(first);
  contextHolder.TakeOwnership(context);
  EXPECT_EQ(nodeHolder.handle, first);
  EXPECT_EQ(contextHolder.handle, context);
  // fn#2 appears because the context holder registers a different handler from the node holder's,
  // and ptr#2 because it is a second holder.
  EXPECT_THAT(
      fake.CallTexts(),
      ElementsAre("xnProductionNodeAddRef(node#1)", "xnGetRefContextFromNodeHandle(node#1)",
                  "xnContextRegisterForShutdown(ctx#1, fn#1, ptr#1)", "xnContextRelease(ctx#1)",
                  "xnContextAddRef(ctx#1)", "xnContextRegisterForShutdown(ctx#1, fn#2, ptr#2)",
                  "xnContextRelease(ctx#1)"));
  // The fake gave neither holder a reference or a registration, so there
  // is nothing for them to give back.
  nodeHolder.handle = nullptr;
  // A holder with a null handle makes no call when destroyed. Left filled, both would release
  // references they never got, and the fixture's misuse check would fail.
  contextHolder.handle = nullptr;
}

class CreateNodeTest : public HoldersTest {
 protected:
  // The extra reference goes to the holder, so the context has two: the test's and the holder's.
  CreateNodeTest() {
    xnContextAddRef(context);
    contextHolder.TakeOwnership(context);
    fake.ClearCalls();
  }
  // As a member of the derived class it is destroyed before the base destructor's body, so its
  // release also comes under the misuse check.
  ContextHolder contextHolder;
};

TEST_F(CreateNodeTest, ACreatedNodeHasTheHoldersReferenceOnly) {
  NodeHolder depth;
  NodeHolder scene;
  XnNodeQuery* query = nullptr;
  xnNodeQueryAllocate(&query);
  ASSERT_EQ(depth.CreateDepthGenerator(contextHolder, nullptr), StatusOk);
  ASSERT_EQ(scene.CreateSceneAnalyzer(contextHolder, query, nullptr), StatusOk);
  // The query is needed for the creation alone and can be freed while the node lives on.
  xnNodeQueryFree(query);
  EXPECT_EQ(fake.NodeType(depth.handle), kNodeTypeDepth);
  EXPECT_EQ(fake.NodeType(scene.handle), kNodeTypeScene);
  // Creation gives one reference, attaching adds the holder's and the creator's is then released:
  // 1, 2, 1.
  EXPECT_EQ(fake.NodeRefs(depth.handle), 1);
  EXPECT_EQ(fake.NodeRefs(scene.handle), 1);
  EXPECT_TRUE(fake.IsRegistered(context, &depth));
  EXPECT_TRUE(fake.IsRegistered(context, &scene));
  EXPECT_THAT(fake.CallTextsOf({"xnCreateDepthGenerator", "xnCreateSceneAnalyzer"}),
              ElementsAre("xnCreateDepthGenerator(ctx#1, null, null)",
                          "xnCreateSceneAnalyzer(ctx#1, query#1, null)"));
  // Index 6 counts from the query allocation: allocate, create, add reference, get context,
  // register, release context, release node. The new node is node#3 because the fixture already
  // made two.
  EXPECT_EQ(fake.CallTexts()[6], "xnProductionNodeRelease(node#3)");  // the creator's reference
}

// The held node may be replaced only after a creation has succeeded. The two create calls are
// therefore the whole record, with no release or unregistration around them.
TEST_F(CreateNodeTest, AFailedCreationKeepsTheHeldNodeAndReturnsTheStatus) {
  NodeHolder holder;
  holder.Attach(first);
  XnEnumerationErrors* errors = nullptr;
  xnEnumerationErrorsAllocate(&errors);
  fake.ReturnAlways("xnCreateDepthGenerator", StatusNoNodePresent);
  fake.ReturnAlways("xnCreateSceneAnalyzer", StatusDeviceFailure);
  fake.ClearCalls();

  EXPECT_EQ(holder.CreateDepthGenerator(contextHolder, errors), StatusNoNodePresent);
  EXPECT_EQ(holder.CreateSceneAnalyzer(contextHolder, nullptr, errors), StatusDeviceFailure);
  EXPECT_EQ(holder.handle, first);
  EXPECT_EQ(fake.NodeRefs(first), 2);
  EXPECT_TRUE(fake.IsRegistered(context, &holder));
  EXPECT_THAT(fake.CallTexts(), ElementsAre("xnCreateDepthGenerator(ctx#1, null, errors#1)",
                                            "xnCreateSceneAnalyzer(ctx#1, null, errors#1)"));
  xnEnumerationErrorsFree(errors);
}

TEST_F(CreateNodeTest, ASuccessfulCreationReplacesTheHeldNode) {
  NodeHolder holder;
  holder.Attach(first);
  ASSERT_EQ(holder.CreateDepthGenerator(contextHolder, nullptr), StatusOk);
  EXPECT_NE(holder.handle, first);
  // Back to the test's own reference: the holder gave its one up when the new node took its place.
  EXPECT_EQ(fake.NodeRefs(first), 1);
  EXPECT_EQ(fake.NodeRefs(holder.handle), 1);
  EXPECT_EQ(fake.Registrations(context).size(), 2u);  // the context holder's and this one's
}

}  // namespace
