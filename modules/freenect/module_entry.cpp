// The freenect: device module: depth sensors through libfreenect.
#include <memory>
#include <string>

#include "modules/freenect/freenect_device.h"
#include "modules/device_module_error.h"
#include "platform/module_api.h"

namespace {

using corvessa_freenect::FreenectDevice;

// Puts FreenectDevice behind the plain function pointers of a ModuleDescription. Open passes
// ownership to the caller as an untyped pointer, which Read casts back and Close destroys. The
// instance is written only on success; on failure the problem text goes to CopyError with the
// caller's buffer and its size.
XnStatus Open(const char* connection, void** instance, char* error, uint32_t errorSize) {
  if (connection == nullptr || instance == nullptr) return StatusNullArgument;
  std::string problem;
  std::unique_ptr<FreenectDevice> device = FreenectDevice::Open(connection, &problem);
  if (device == nullptr) {
    corvessa_modules::CopyError(problem, error, errorSize);
    return StatusNoNodePresent;
  }
  *instance = device.release();
  return StatusOk;
}

void Close(void* instance) {
  // Taking the pointer back into a unique_ptr deletes the device when the function returns, so the
  // instance must not be used afterwards.
  const std::unique_ptr<FreenectDevice> owned(static_cast<FreenectDevice*>(instance));
}

void Describe(void*, XnDepthIntrinsics* intrinsics, uint32_t* hasTruth) {
  *intrinsics = FreenectDevice::Intrinsics();
  *hasTruth = 0;
}

XnStatus Read(void* instance, ModuleDeviceFrame* frame) {
  return static_cast<FreenectDevice*>(instance)->Read(frame);
}

// The functions above have internal linkage, so the host reaches them only through these pointers.
constexpr ModuleDescription kDescription = {
    kModuleApiVersion, "Corvessa", "libfreenect depth sensor", kModuleProvidesDevice, {},
    {"freenect:", Open, Close, Describe, Read},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ModuleDescription* TelvaroModuleEntry() {
  return &kDescription;
}
