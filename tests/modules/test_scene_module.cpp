// A scene-analysis module for the platform's tests: its label map is the depth frame plus the
// property "LabelOffset" (so a test can see both the depth and that properties arrive), and
// it counts every call. TEST_MODULE_VENDOR names the vendor; TEST_MODULE_API_VERSION, when
// set, replaces the interface version (a module built for another version).
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/module_api.h"
#include "tests/modules/test_scene_module.h"

#ifndef TEST_MODULE_API_VERSION
#define TEST_MODULE_API_VERSION kModuleApiVersion
#endif

namespace {

TestModuleCounters counters{};
std::atomic<bool> holdUpdates = false;
std::atomic<int> updatesHeld = 0;

// Bounded, so that a test that fails to let go does not hang.
void WaitWhileHeld() {
  ++updatesHeld;
  for (int waited = 0; holdUpdates && waited < 10'000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  --updatesHeld;
}

struct Instance {
  std::vector<uint16_t> labels;
  uint16_t offset = 0;
};

XnStatus Create(const char* connectionString, void** instance) {
  if (connectionString == nullptr || instance == nullptr) return StatusNullArgument;
  *instance = std::make_unique<Instance>().release();
  ++counters.creates;
  return StatusOk;
}

void Destroy(void* instance) {
  const std::unique_ptr<Instance> owned(static_cast<Instance*>(instance));
  ++counters.destroys;
}

XnStatus Start(void*) {
  ++counters.starts;
  return StatusOk;
}

XnStatus Stop(void*) {
  ++counters.stops;
  return StatusOk;
}

XnStatus Update(void* opaque, const ModuleDepthFrame* depth, ModuleLabelFrame* labels) {
  WaitWhileHeld();
  auto& instance = *static_cast<Instance*>(opaque);
  const size_t count = size_t{depth->width} * depth->height;
  instance.labels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    instance.labels[i] = static_cast<uint16_t>(depth->depth[i] + instance.offset);
  }
  *labels = ModuleLabelFrame{depth->width, depth->height, instance.labels.data()};
  ++counters.updates;
  counters.lastIntrinsics = depth->intrinsics;
  return StatusOk;
}

XnStatus SetIntProperty(void* opaque, const char* name, uint64_t value) {
  if (std::strcmp(name, "LabelOffset") != 0) return StatusUnknownProperty;
  if (value > UINT16_MAX) return StatusBadPropertyValue;
  static_cast<Instance*>(opaque)->offset = static_cast<uint16_t>(value);
  return StatusOk;
}

const ModuleDescription kDescription{
    TEST_MODULE_API_VERSION,
    TEST_MODULE_VENDOR,
    "test scene analyzer",
    kModuleProvidesSceneAnalyzer,
    {Create, Destroy, Start, Stop, Update, SetIntProperty},
    {},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ModuleDescription* TelvaroModuleEntry() {
  return &kDescription;
}

extern "C" __attribute__((visibility("default"))) const TestModuleCounters*
TestModuleGetCounters() {
  return &counters;
}

extern "C" __attribute__((visibility("default"))) void TestModuleHoldUpdates(bool hold) {
  holdUpdates = hold;
}

extern "C" __attribute__((visibility("default"))) int TestModuleUpdatesHeld() {
  return updatesHeld;
}
