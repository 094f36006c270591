// Helpers of the platform's integration tests.
#include "tests/integration/platform/platform_test_support.h"

#include <dlfcn.h>
#include <stdlib.h>

#include "platform/devices/synthetic_clock.h"
#include "platform/devices/synthetic_config.h"
#include "platform/devices/synthetic_scene.h"

namespace telvaro_test {

// Lets tests drive the platform through its C calls and check the results against frames rendered
// directly in the test process. Sensor::Open fills the object's handles in order of dependence,
// from the context to the scene analyzer, and the destructor releases them in reverse.
// RenderedFrameAt builds the scene from the same connection string the sensor gets, so its pixels
// serve as expected values; RenderedDepthAt first turns a timestamp into a frame number for it.
// The module path goes into the environment, so it has to be set before the nodes are created.
void UseModuleFolders(const std::vector<std::string>& folders) {
  std::string path;
  for (const std::string& folder : folders) path += (path.empty() ? "" : ":") + folder;
  setenv("TELVARO_MODULE_PATH", path.c_str(), 1);
}

std::string TestModuleFolder() { return CORVESSA_TEST_MODULE_DIR; }
std::string BrokenModuleFolder() { return CORVESSA_BROKEN_MODULE_DIR; }
std::string RealModuleFolder() { return CORVESSA_MODULE_BUILD_DIR; }

const TestModuleCounters& CountersOf(const std::string& file) {
  static const TestModuleCounters kNone{};
  const std::string path = TestModuleFolder() + "/" + file;
  // RTLD_NOLOAD yields a handle only for a module already in the process, so the counters belong
  // to the copy in use, not to a fresh one.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(module, nullptr) << path << " is not loaded";
  if (module == nullptr) return kNone;
  const auto counters =
      reinterpret_cast<TestModuleCountersFunction>(dlsym(module, TEST_MODULE_COUNTERS_SYMBOL));
  dlclose(module);  // the platform keeps modules loaded
  // The function and its counters live inside the module, so the call and the returned reference
  // both rely on it staying mapped after dlclose.
  return counters != nullptr ? *counters() : kNone;
}

std::string ErrorsText(XnEnumerationErrors* errors) {
  // Zero filling lets the search below find the end of the text.
  std::string text(64 * 1024, '\0');
  xnEnumerationErrorsToString(errors, text.data(), static_cast<uint32_t>(text.size()));
  text.resize(text.find('\0'));
  return text;
}

Sensor::~Sensor() {
  xnProductionNodeRelease(scene);
  xnProductionNodeRelease(depth);
  xnProductionNodeRelease(device);
  xnContextRelease(context);
}

XnStatus Sensor::Open(const std::string& connection, const char* vendor, std::string* errorsText) {
  XnEnumerationErrors* errors = nullptr;
  XnNodeQuery* deviceQuery = nullptr;
  XnNodeQuery* sceneQuery = nullptr;
  xnEnumerationErrorsAllocate(&errors);
  xnNodeQueryAllocate(&deviceQuery);
  xnNodeQuerySetCreationInfo(deviceQuery, connection.c_str());
  xnNodeQueryAllocate(&sceneQuery);
  if (vendor != nullptr && vendor[0] != '\0') xnNodeQuerySetVendor(sceneQuery, vendor);
  XnStatus status = xnInit(&context);
  if (status == StatusOk) {
    status = xnCreateAnyProductionTree(context, kNodeTypeDevice, deviceQuery, &device, errors);
  }
  if (status == StatusOk) status = xnCreateDepthGenerator(context, &depth, nullptr, errors);
  if (status == StatusOk && vendor != nullptr) {
    status = xnCreateSceneAnalyzer(context, &scene, sceneQuery, errors);
  }
  // Taken before the errors object is freed; on success *errorsText stays as it was.
  if (status != StatusOk && errorsText != nullptr) *errorsText = ErrorsText(errors);
  xnNodeQueryFree(sceneQuery);
  xnNodeQueryFree(deviceQuery);
  xnEnumerationErrorsFree(errors);
  return status;
}

RenderedFrame RenderedFrameAt(const std::string& connection, uint64_t frame) {
  telvaro::SyntheticConfig config;
  std::string error;
  if (telvaro::ParseSyntheticConnection(connection, &config, &error) !=
      telvaro::SyntheticParseResult::Parsed) {
    ADD_FAILURE() << error;
    return {};
  }
  const telvaro::SyntheticScene scene(config);
  RenderedFrame rendered{std::vector<uint16_t>(size_t{scene.Width()} * scene.Height()),
                         std::vector<uint16_t>(size_t{scene.Width()} * scene.Height())};
  scene.Render(frame, rendered.depth.data(), rendered.truth.data());
  return rendered;
}

std::vector<uint16_t> RenderedDepthAt(const std::string& connection, uint64_t timestamp) {
  telvaro::SyntheticConfig config;
  if (telvaro::ParseSyntheticConnection(connection, &config, nullptr) !=
      telvaro::SyntheticParseResult::Parsed) {
    return RenderedFrameAt(connection, 0).depth;  // reports the parse error
  }
  const telvaro::SyntheticClock clock(config.fps, config.speed);
  const uint64_t guess = timestamp * config.fps / 1'000'000;
  // The division rounds down and can land one frame low: at 30 fps, 33'333 * 30 / 1'000'000 is 0,
  // though frame 1 falls at 33'333.3 microseconds. Trying both neighbours covers that, and the
  // test for 0 keeps the unsigned guess - 1 from wrapping.
  for (uint64_t frame = guess > 0 ? guess - 1 : 0; frame <= guess + 1; ++frame) {
    if (clock.TimestampOf(frame) == timestamp) return RenderedFrameAt(connection, frame).depth;
  }
  return {};
}

std::vector<uint16_t> CurrentLabels(XnNodeHandle scene) {
  XnSceneMetaData record{};
  if (xnGetSceneMetaData(scene, &record) != StatusOk) return {};
  return std::vector<uint16_t>(record.labels,
                               record.labels + size_t{record.map.xRes} * record.map.yRes);
}

}  // namespace telvaro_test
