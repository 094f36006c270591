// Opening built-in sensors for device nodes.
#include "platform/core/device_node.h"

namespace telvaro {

XnStatus CreateDevice(const std::shared_ptr<Context>& context, const NodeQuery* query,
                      EnumerationErrors* errors, std::shared_ptr<Node>* node) {
  const std::string connection = query != nullptr ? query->creationInfo : std::string();
  const std::string subject = "device \"" + connection + "\": ";
  if (const std::shared_ptr<Node> existing = context->FindNode(kNodeTypeDevice)) {
    const auto& device = static_cast<const DeviceNode&>(*existing).Device();
    if (device->Connection() == connection) {
      *node = existing;
      return StatusOk;
    }
    AddError(errors, subject + "the context already has the device \"" + device->Connection() +
                         "\"; a context has one device");
    return StatusNoNodePresent;
  }
  std::shared_ptr<const SyntheticDevice> device;
  std::string problem;
  switch (SyntheticDevice::Open(connection, &device, &problem)) {
    case SyntheticParseResult::Parsed:
      break;
    case SyntheticParseResult::Invalid:
      AddError(errors, subject + problem);
      return StatusNoNodePresent;
    case SyntheticParseResult::NotSynthetic:
      AddError(errors, subject +
                           "no built-in sensor accepts this connection string (known: "
                           "synthetic[:key=value,...])");
      return StatusNoNodePresent;
  }
  auto created = std::make_shared<DeviceNode>(context, std::move(device));
  context->AddNode(created);
  *node = std::move(created);
  return StatusOk;
}

}  // namespace telvaro
