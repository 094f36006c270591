// The depth generator node.
#include "platform/core/depth_node.h"

#include "platform/core/device_node.h"

namespace telvaro {

XnStatus DepthNode::StartGenerating() {
  generating_ = true;
  return StatusOk;
}

XnStatus DepthNode::StopGenerating() {
  generating_ = false;
  return StatusOk;
}

uint64_t DepthNode::Timestamp() const {
  return generator_ != nullptr ? generator_->Timestamp() : 0;
}

void DepthNode::Die() {
  generating_ = false;
  generator_.reset();
  device_.reset();
}

XnStatus CreateDepthGenerator(const std::shared_ptr<Context>& context, EnumerationErrors* errors,
                              std::shared_ptr<Node>* node) {
  if (std::shared_ptr<Node> existing = context->FindNode(kNodeTypeDepth)) {
    *node = std::move(existing);
    return StatusOk;
  }
  std::shared_ptr<Node> device = context->FindNode(kNodeTypeDevice);
  if (device == nullptr) {
    AddError(errors,
             "depth generator: the context has no device (create one from a connection string "
             "first)");
    return StatusNoNodePresent;
  }
  auto generator =
      std::make_shared<SyntheticDepthGenerator>(static_cast<const DeviceNode&>(*device).Device());
  auto created = std::make_shared<DepthNode>(context, std::move(device), std::move(generator));
  context->AddNode(created);
  *node = std::move(created);
  return StatusOk;
}

}  // namespace telvaro
