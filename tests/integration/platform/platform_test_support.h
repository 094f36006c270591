// Helpers of the platform's integration tests: module folders, a sensor opened through the
// xn* calls, the test modules' counters, and the frames the simulated sensor renders.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/telvaro.h"
#include "tests/modules/test_scene_module.h"

namespace telvaro_test {

// Puts `folders` into TELVARO_MODULE_PATH for the creations that follow.
void UseModuleFolders(const std::vector<std::string>& folders);
// The test modules, the broken ones, and the real module folder of the build.
std::string TestModuleFolder();
std::string BrokenModuleFolder();
std::string RealModuleFolder();

// The counters of a test module (file name such as "testvendor.so" in TestModuleFolder()),
// which must be loaded already.
const TestModuleCounters& CountersOf(const std::string& file);

// The text of an errors object.
std::string ErrorsText(XnEnumerationErrors* errors);

// A context with a device, a depth generator and, with a vendor, a scene analyzer, each with
// the one reference its creating call gave. Releases what it still holds when destroyed.
class Sensor {
 public:
  Sensor() = default;
  Sensor(const Sensor&) = delete;
  Sensor& operator=(const Sensor&) = delete;
  ~Sensor();

  // Opens `connection`; with `vendor` (may be "" for any vendor) also a scene analyzer.
  // On failure *errorsText gets the errors' text.
  XnStatus Open(const std::string& connection, const char* vendor, std::string* errorsText);

  XnContextHandle context = nullptr;
  XnNodeHandle device = nullptr;
  XnNodeHandle depth = nullptr;
  XnNodeHandle scene = nullptr;
};

// The depth frame the simulated sensor of `connection` renders for the frame with depth
// timestamp `timestamp`; empty when no frame has that timestamp.
std::vector<uint16_t> RenderedDepthAt(const std::string& connection, uint64_t timestamp);

// The depth and ground truth of frame `frame` of `connection`, as the simulated sensor
// renders them.
struct RenderedFrame {
  std::vector<uint16_t> depth;
  std::vector<uint16_t> truth;
};
RenderedFrame RenderedFrameAt(const std::string& connection, uint64_t frame);

// A copy of the scene analyzer's current labels.
std::vector<uint16_t> CurrentLabels(XnNodeHandle scene);

}  // namespace telvaro_test
