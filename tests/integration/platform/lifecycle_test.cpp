// References and shutdown across every order of releasing the context, the device, the depth
// generator and the scene analyzer; run under AddressSanitizer to catch any use after free.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "tests/integration/platform/platform_test_support.h"

namespace {

using telvaro_test::CountersOf;
using telvaro_test::Sensor;

constexpr char kConnection[] = "synthetic:size=64x48,speed=10";
// The values index kNames and the test's arrays and are the numbers that AllOrders permutes. The
// context must stay first, because the loop from kDevice to kScene is to visit the nodes only.
enum Handle { kContext, kDevice, kDepth, kScene };
constexpr std::array<const char*, 4> kNames = {"context", "device", "depth", "scene"};

// The cookie is the test's own counter, which must outlive the registration.
void CountShutdown(XnContextHandle, void* cookie) { ++*static_cast<int*>(cookie); }

class ReleaseOrderTest : public ::testing::TestWithParam<std::array<int, 4>> {
 protected:
  void SetUp() override { telvaro_test::UseModuleFolders({telvaro_test::TestModuleFolder()}); }
};

// One handle is released per step, and after each step all the node handles are checked, both the
// released and the held ones.
TEST_P(ReleaseOrderTest, ShutdownReachesListenersAndNodesKeepWhatTheyNeed) {
  Sensor sensor;
  ASSERT_EQ(sensor.Open(kConnection, "Testvendor", nullptr), StatusOk);
  const TestModuleCounters before = CountersOf("testvendor.so");
  int shutdowns = 0;
  XnCallbackHandle registration = nullptr;
  ASSERT_EQ(xnContextRegisterForShutdown(sensor.context, CountShutdown, &shutdowns, &registration),
            StatusOk);
  ASSERT_EQ(xnStartGeneratingAll(sensor.context), StatusOk);
  ASSERT_EQ(xnWaitOneUpdateAll(sensor.context, sensor.depth), StatusOk);

  // The empty first slot stands for the context, which is no node, and keeps the array in step
  // with the enum.
  const std::array<XnNodeHandle, 4> nodes = {nullptr, sensor.device, sensor.depth, sensor.scene};
  std::array<bool, 4> held = {true, true, true, true};
  for (const int released : GetParam()) {
    SCOPED_TRACE(std::string("after releasing the ") + kNames[released]);
    if (released == kContext) {
      xnContextRelease(sensor.context);
    } else {
      xnProductionNodeRelease(nodes[released]);
    }
    held[released] = false;
    // The notification comes before xnContextRelease returns, and releasing nodes afterwards must
    // not bring a second one.
    EXPECT_EQ(shutdowns, held[kContext] ? 0 : 1);
    for (int node = kDevice; node <= kScene; ++node) {
      if (!held[node]) {
        // The test's reference was the only one on this handle, so the handle is dead even if
        // other nodes still need the node behind it.
        EXPECT_EQ(xnProductionNodeAddRef(nodes[node]), StatusInvalidHandle);
        continue;
      }
      if (held[kContext]) {
        const XnContextHandle context = xnGetRefContextFromNodeHandle(nodes[node]);
        EXPECT_EQ(context, sensor.context);
        // The call above added a reference. Kept, it would stop the context from shutting down
        // when the test releases its own.
        xnContextRelease(context);
      } else {
        // A held node outlives its context: the handle is still known, but calls on it answer that
        // the context has shut down.
        EXPECT_EQ(xnGetRefContextFromNodeHandle(nodes[node]), nullptr);
        EXPECT_EQ(xnStartGenerating(nodes[node]), StatusContextShutDown);
        EXPECT_EQ(xnSetIntProperty(nodes[node], "LabelOffset", 1), StatusContextShutDown);
      }
    }
    // Whatever node handles are gone, a held depth generator or scene analyzer still gets
    // frames while the context runs: nodes keep the nodes they need.
    if (held[kContext]) {
      for (const int node : {kDepth, kScene}) {
        if (held[node]) {
          EXPECT_EQ(xnWaitOneUpdateAll(sensor.context, nodes[node]), StatusOk);
        }
      }
    }
  }
  EXPECT_EQ(shutdowns, 1);
  const TestModuleCounters& after = CountersOf("testvendor.so");
  EXPECT_EQ(after.destroys - before.destroys, 1u) << "the module's instance was not destroyed once";
  // Each handle has been released once by now, so the sensor must not keep them.
  sensor.context = nullptr;
  sensor.device = sensor.depth = sensor.scene = nullptr;
}

std::vector<std::array<int, 4>> AllOrders() {
  std::vector<std::array<int, 4>> orders;
  // std::next_permutation reaches every order only from a sorted start, and the enum values are
  // ascending. The loop stores before it steps, so the first order is included: 24 in all.
  std::array<int, 4> order = {kContext, kDevice, kDepth, kScene};
  do {
    orders.push_back(order);
  } while (std::next_permutation(order.begin(), order.end()));
  return orders;
}

// This gives names such as "context_device_depth_scene", unique because no two orders are alike
// and made only of the letters and underscores that test names allow.
std::string OrderName(const ::testing::TestParamInfo<std::array<int, 4>>& info) {
  std::string name;
  for (const int handle : info.param) name += std::string(name.empty() ? "" : "_") + kNames[handle];
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, ReleaseOrderTest, ::testing::ValuesIn(AllOrders()), OrderName);

// The server's holders: each takes its own reference and registers with the context; the
// shutdown notification only empties a holder, which then releases nothing.
struct Holder {
  XnNodeHandle node = nullptr;
  XnCallbackHandle registration = nullptr;
};

void EmptyHolder(XnContextHandle, void* cookie) { static_cast<Holder*>(cookie)->node = nullptr; }

// The holder's address is the callback's cookie, so a holder must not move while registered. The
// context reference is borrowed for the registration alone; if kept, it would hold the context
// alive.
void Attach(Holder& holder, XnNodeHandle node) {
  xnProductionNodeAddRef(node);
  const XnContextHandle context = xnGetRefContextFromNodeHandle(node);
  xnContextRegisterForShutdown(context, EmptyHolder, &holder, &holder.registration);
  xnContextRelease(context);
  holder.node = node;
}

void Release(Holder& holder) {
  if (holder.node == nullptr) return;
  const XnContextHandle context = xnGetRefContextFromNodeHandle(holder.node);
  // Unregistering comes before the node is released, because the context is found through the node
  // and the callback must not reach a holder that is done.
  xnContextUnregisterFromShutdown(context, holder.registration);
  xnContextRelease(context);
  xnProductionNodeRelease(holder.node);
  holder.node = nullptr;
}

// A sensor whose depth generator and scene analyzer are in holders, the creators' references
// (and so the device's only handle) gone at once, as the server's set-up leaves them.
class HolderPatternTest : public ::testing::Test {
 protected:
  void SetUp() override {
    telvaro_test::UseModuleFolders({telvaro_test::TestModuleFolder()});
    ASSERT_EQ(sensor_.Open(kConnection, "Testvendor", nullptr), StatusOk);
    before_ = CountersOf("testvendor.so");
    Attach(depth_, sensor_.depth);
    Attach(scene_, sensor_.scene);
    // This is the bare handle without a reference, kept to ask later whether it is still valid.
    sceneHandle_ = sensor_.scene;
    xnProductionNodeRelease(sensor_.scene);
    xnProductionNodeRelease(sensor_.depth);
    xnProductionNodeRelease(sensor_.device);
    sensor_.scene = sensor_.depth = sensor_.device = nullptr;
  }
  uint64_t Destroyed() { return CountersOf("testvendor.so").destroys - before_.destroys; }

  Sensor sensor_;
  TestModuleCounters before_{};
  Holder depth_;
  Holder scene_;
  XnNodeHandle sceneHandle_ = nullptr;
};

// Both holders must be empty as soon as the context is released, so the two later Release calls
// find nothing to do.
TEST_F(HolderPatternTest, ContextReleasedFirstEmptiesNodeHoldersAndDestroysTheInstance) {
  ASSERT_EQ(xnStartGeneratingAll(sensor_.context), StatusOk);
  ASSERT_EQ(xnWaitOneUpdateAll(sensor_.context, depth_.node), StatusOk);

  xnContextRelease(sensor_.context);
  sensor_.context = nullptr;
  EXPECT_EQ(depth_.node, nullptr);
  EXPECT_EQ(scene_.node, nullptr);
  EXPECT_EQ(Destroyed(), 1u);
  Release(scene_);
  Release(depth_);
}

TEST_F(HolderPatternTest, ServerOrderReleasesEverythingWithoutShutdownCalls) {
  Release(scene_);
  // The holder had the last reference to the scene analyzer, so its instance goes at once, while
  // the depth generator and the context live on.
  EXPECT_EQ(Destroyed(), 1u);
  EXPECT_EQ(xnProductionNodeAddRef(sceneHandle_), StatusInvalidHandle);
  Release(depth_);
  EXPECT_EQ(depth_.node, nullptr);
  EXPECT_EQ(xnContextAddRef(sensor_.context), StatusOk) << "the context runs on";
  // This gives back the reference that the check above added; the sensor still has its own.
  xnContextRelease(sensor_.context);
}

}  // namespace
