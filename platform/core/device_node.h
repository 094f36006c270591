// The device node: a sensor opened from a connection string.
#pragma once

#include <memory>

#include "platform/core/depth_device.h"
#include "platform/core/enumeration_errors.h"
#include "platform/core/node.h"
#include "platform/core/node_query.h"

namespace telvaro {

class DeviceNode final : public Node {
 public:
  DeviceNode(std::shared_ptr<Context> context, std::shared_ptr<const DepthDevice> device)
      : Node(kNodeTypeDevice, std::move(context)), device_(std::move(device)) {}

  // The open sensor; null once the node is dead.
  const std::shared_ptr<const DepthDevice>& Device() const { return device_; }
  void Die() override { device_.reset(); }

 private:
  std::shared_ptr<const DepthDevice> device_;
};

// The device that `query`'s connection string names, in `context` (running): the context's
// device when it already has one of that string, else a newly opened sensor: a built-in one
// when a built-in scheme takes the string, else one of the first device module (in the order
// of LoadModules) whose scheme begins the string. A context has at most one device.
// StatusNoNodePresent, with a line in `errors`, when no scheme takes the string, when the
// string or the sensor is wrong, or when the context already has a device of another
// string. Requires CoreMutex.
XnStatus CreateDevice(const std::shared_ptr<Context>& context, const NodeQuery* query,
                      EnumerationErrors* errors, std::shared_ptr<Node>* node);

}  // namespace telvaro
