// Sensors that device modules open: the module's operations behind the core's device and
// stream interfaces.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/core/depth_device.h"
#include "platform/module_api.h"

namespace telvaro {

class ModuleDevice final : public DepthDevice {
 public:
  // Opens `connection` with `ops`; null with `error` set when the module refuses it.
  static std::shared_ptr<const ModuleDevice> Open(const ModuleDeviceOps& ops,
                                                  const std::string& connection,
                                                  std::string* error);

  ModuleDevice(const ModuleDeviceOps& ops, std::string connection, void* instance);

  const std::string& Connection() const override { return connection_; }
  XnDepthIntrinsics Intrinsics() const override { return intrinsics_; }
  // One stream: a module's sensor delivers each frame once.
  std::unique_ptr<DepthStream> OpenStream(std::string* error) const override;

  bool HasTruth() const { return hasTruth_; }
  XnStatus Read(ModuleDeviceFrame* frame) const { return ops_.read(instance_.get(), frame); }

 private:
  struct InstanceCloser {
    void (*close)(void*);
    void operator()(void* instance) const { close(instance); }
  };

  const ModuleDeviceOps ops_;
  const std::string connection_;
  const std::unique_ptr<void, InstanceCloser> instance_;
  XnDepthIntrinsics intrinsics_{};
  bool hasTruth_ = false;
  mutable std::atomic<bool> streaming_ = false;
};

}  // namespace telvaro
