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

XnStatus DepthNode::FillMetaData(XnDepthMetaData* record) const {
  if (generator_ == nullptr) return StatusContextShutDown;
  if (!generator_->HasFrame()) return StatusNoNewData;
  record->map.output.timestamp = generator_->Timestamp();
  record->map.output.frameId = generator_->FrameId();
  record->map.output.dataSize =
      static_cast<uint32_t>(uint64_t{generator_->Width()} * generator_->Height() * sizeof(uint16_t));
  record->map.xRes = generator_->Width();
  record->map.yRes = generator_->Height();
  record->depth = generator_->Depth();
  record->truth = generator_->Truth();
  return StatusOk;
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

namespace {

// The live depth generator behind `handle`. Requires CoreMutex.
XnStatus FindDepthNode(XnNodeHandle handle, const telvaro::DepthNode** depth) {
  std::shared_ptr<telvaro::Node> found;
  const XnStatus status = telvaro::FindLiveNode(handle, &found);
  if (status != StatusOk) return status;
  if (found->Type() != kNodeTypeDepth) return StatusWrongNodeType;
  *depth = static_cast<const telvaro::DepthNode*>(found.get());
  return StatusOk;
}

}  // namespace

extern "C" XnStatus xnGetDepthIntrinsics(XnNodeHandle node, XnDepthIntrinsics* intrinsics) {
  if (intrinsics == nullptr) return StatusNullArgument;
  const std::lock_guard lock(telvaro::CoreMutex());
  const telvaro::DepthNode* depth = nullptr;
  const XnStatus status = FindDepthNode(node, &depth);
  if (status != StatusOk) return status;
  if (depth->Generator() == nullptr) return StatusContextShutDown;
  *intrinsics = depth->Generator()->Intrinsics();
  return StatusOk;
}

extern "C" XnStatus xnGetDepthMetaData(XnNodeHandle node, XnDepthMetaData* record) {
  if (record == nullptr) return StatusNullArgument;
  const std::lock_guard lock(telvaro::CoreMutex());
  const telvaro::DepthNode* depth = nullptr;
  const XnStatus status = FindDepthNode(node, &depth);
  return status != StatusOk ? status : depth->FillMetaData(record);
}
