// The sensors built into the platform. Those that need an outside library come as device
// modules instead, so the platform library needs nothing beyond the C and C++ runtimes.
#include "platform/core/device_schemes.h"
#include "platform/devices/synthetic_device.h"

namespace telvaro {

std::span<const DeviceScheme> BuiltInDeviceSchemes() {
  static constexpr DeviceScheme kSchemes[] = {
      {"synthetic[:key=value,...]", OpenSyntheticDevice},
  };
  return kSchemes;
}

}  // namespace telvaro
