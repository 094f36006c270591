// The sensors the platform opens itself, chosen by the connection string's scheme. The core
// declares the list; platform/devices defines it, so the core names no device.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/depth_device.h"

namespace telvaro {

enum class DeviceOpenResult { NotMine, Opened, Invalid };

struct DeviceScheme {
  const char* form;  // what the connection string looks like, for error messages
  // NotMine: the string is of another scheme. Invalid: `error` says what is wrong with it.
  DeviceOpenResult (*open)(std::string_view connection, std::shared_ptr<const DepthDevice>* device,
                           std::string* error);
};

std::span<const DeviceScheme> BuiltInDeviceSchemes();

}  // namespace telvaro
