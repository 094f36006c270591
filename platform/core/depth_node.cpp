// The depth generator node.
#include "platform/core/depth_node.h"

#include "platform/core/device_node.h"

namespace telvaro {

// Only the flag changes here. Frames move forward solely in xnWaitOneUpdateAll, which tests the
// flag before its sleep and again after it.
XnStatus DepthNode::StartGenerating() {
  generating_ = true;
  return StatusOk;
}

// The stream keeps its current frame, so Timestamp and FillMetaData go on answering with it after
// a stop.
XnStatus DepthNode::StopGenerating() {
  generating_ = false;
  return StatusOk;
}

uint64_t DepthNode::Timestamp() const { return stream_ != nullptr ? stream_->Timestamp() : 0; }

XnStatus DepthNode::FillMetaData(XnDepthMetaData* record) const {
  // Die empties stream_ and device_ together, so this one test also covers the use of device_
  // below.
  if (stream_ == nullptr) return StatusContextShutDown;
  if (!stream_->HasFrame()) return StatusNoNewData;
  const XnDepthIntrinsics intrinsics = device_->Intrinsics();
  record->map.output.timestamp = stream_->Timestamp();
  record->map.output.frameId = stream_->FrameId();
  // The product is formed in 64 bits and narrowed last: 640 x 480 pixels of two bytes give 614400.
  record->map.output.dataSize =
      static_cast<uint32_t>(uint64_t{intrinsics.xRes} * intrinsics.yRes * sizeof(uint16_t));
  record->map.xRes = intrinsics.xRes;
  record->map.yRes = intrinsics.yRes;
  // The record borrows the stream's buffers; a caller that needs the pixels beyond the next
  // delivered frame has to copy them.
  record->depth = stream_->Depth();
  record->truth = stream_->Truth();
  return StatusOk;
}

// Only this node's own references go. A wait asleep in AwaitNext holds its own reference to the
// stream, so the stream is not destroyed under it.
void DepthNode::Die() {
  generating_ = false;
  stream_.reset();
  device_.reset();
  deviceNode_.reset();
}

XnStatus CreateDepthGenerator(const std::shared_ptr<Context>& context, EnumerationErrors* errors,
                              std::shared_ptr<Node>* node) {
  // A second request shares the existing node and opens no second stream, which a module's sensor
  // would refuse.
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
  // The cast relies on FindNode having matched kNodeTypeDevice.
  std::shared_ptr<const DepthDevice> sensor = static_cast<const DeviceNode&>(*device).Device();
  std::string problem;
  std::shared_ptr<DepthStream> stream = sensor->OpenStream(&problem);
  if (stream == nullptr) {
    AddError(errors, "depth generator of \"" + sensor->Connection() + "\": " + problem);
    return StatusNoNodePresent;
  }
  // The new node takes over the reference to the device node, because the context itself lists its
  // nodes only weakly.
  auto created = std::make_shared<DepthNode>(context, std::move(device), std::move(sensor),
                                             std::move(stream));
  context->AddNode(created);
  *node = std::move(created);
  return StatusOk;
}

}  // namespace telvaro

namespace {

// The live depth generator behind `handle`. Requires CoreMutex.
XnStatus FindDepthNode(XnNodeHandle handle, const telvaro::DepthNode** depth) {
  // The caller receives a plain pointer without a reference, so it may use it only while still
  // holding the same CoreMutex lock.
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
  // Intrinsics need no frame, so this answers even where xnGetDepthMetaData still gives
  // StatusNoNewData.
  if (depth->Device() == nullptr) return StatusContextShutDown;
  *intrinsics = depth->Device()->Intrinsics();
  return StatusOk;
}

extern "C" XnStatus xnGetDepthMetaData(XnNodeHandle node, XnDepthMetaData* record) {
  if (record == nullptr) return StatusNullArgument;
  const std::lock_guard lock(telvaro::CoreMutex());
  const telvaro::DepthNode* depth = nullptr;
  const XnStatus status = FindDepthNode(node, &depth);
  return status != StatusOk ? status : depth->FillMetaData(record);
}
