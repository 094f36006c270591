// The file: device module: recordings replayed as sensors.
#include <memory>
#include <string>

#include "modules/recording/replay_device.h"
#include "modules/device_module_error.h"
#include "platform/module_api.h"

namespace {

using corvessa_recording::ReplayDevice;

// Puts ReplayDevice behind the plain function pointers of a ModuleDescription. Open gives the
// caller an owning untyped pointer, DeviceOf turns it back for the other calls, and Close ends its
// life.
ReplayDevice* DeviceOf(void* instance) { return static_cast<ReplayDevice*>(instance); }

XnStatus Open(const char* connection, void** instance, char* error, uint32_t errorSize) {
  if (connection == nullptr || instance == nullptr) return StatusNullArgument;
  std::string problem;
  std::unique_ptr<ReplayDevice> device = ReplayDevice::Open(connection, &problem);
  // A bad string, an unreadable file and a failed shared anchor all give this one status; only the
  // problem text tells them apart.
  if (device == nullptr) {
    corvessa_modules::CopyError(problem, error, errorSize);
    return StatusNoNodePresent;
  }
  *instance = device.release();
  return StatusOk;
}

// The unique_ptr deletes the device on return, which also closes its shared anchor if it has one.
void Close(void* instance) { const std::unique_ptr<ReplayDevice> owned(DeviceOf(instance)); }

void Describe(void* instance, XnDepthIntrinsics* intrinsics, uint32_t* hasTruth) {
  DeviceOf(instance)->Describe(intrinsics, hasTruth);
}

XnStatus Read(void* instance, ModuleDeviceFrame* frame) { return DeviceOf(instance)->Read(frame); }

constexpr ModuleDescription kDescription = {
    kModuleApiVersion,
    "Corvessa",
    "recording replay",
    kModuleProvidesDevice,
    {},
    {"file:", Open, Close, Describe, Read},
};

}  // namespace

// C linkage keeps the name unmangled, and default visibility keeps it exported even if the build
// hides other symbols.
extern "C" __attribute__((visibility("default"))) const ModuleDescription* TelvaroModuleEntry() {
  return &kDescription;
}
