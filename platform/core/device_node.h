// The device node: a built-in sensor opened from a connection string.
#pragma once

#include <memory>

#include "platform/core/enumeration_errors.h"
#include "platform/core/node.h"
#include "platform/core/node_query.h"
#include "platform/devices/synthetic_device.h"

namespace telvaro {

class DeviceNode final : public Node {
 public:
  DeviceNode(std::shared_ptr<Context> context, std::shared_ptr<const SyntheticDevice> device)
      : Node(kNodeTypeDevice, std::move(context)), device_(std::move(device)) {}

  // The open sensor; null once the node is dead.
  const std::shared_ptr<const SyntheticDevice>& Device() const { return device_; }
  void Die() override { device_.reset(); }

 private:
  std::shared_ptr<const SyntheticDevice> device_;
};

// The device that `query`'s connection string names, in `context` (running): the context's
// device when it already has one of that string, else a newly opened built-in sensor. A
// context has at most one device. StatusNoNodePresent, with a line in `errors`, when no
// built-in sensor accepts the string, when a key of it is wrong, or when the context already
// has a device of another string. Requires CoreMutex.
XnStatus CreateDevice(const std::shared_ptr<Context>& context, const NodeQuery* query,
                      EnumerationErrors* errors, std::shared_ptr<Node>* node);

}  // namespace telvaro
