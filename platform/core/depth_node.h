// The depth generator node: the depth frames of the context's device.
#pragma once

#include <memory>

#include "platform/core/enumeration_errors.h"
#include "platform/core/node.h"
#include "platform/core/depth_device.h"

namespace telvaro {

class DepthNode final : public Node {
 public:
  DepthNode(std::shared_ptr<Context> context, std::shared_ptr<Node> deviceNode,
            std::shared_ptr<const DepthDevice> device, std::shared_ptr<DepthStream> stream)
      : Node(kNodeTypeDepth, std::move(context)),
        deviceNode_(std::move(deviceNode)),
        device_(std::move(device)),
        stream_(std::move(stream)) {}

  // The sensor and the frame delivery; null once the node is dead. Shared, so that a wait
  // that sleeps without the lock keeps them while the context shuts down meanwhile.
  const std::shared_ptr<const DepthDevice>& Device() const { return device_; }
  const std::shared_ptr<DepthStream>& Stream() const { return stream_; }

  XnStatus StartGenerating() override;
  XnStatus StopGenerating() override;
  bool IsGenerating() const override { return generating_; }
  uint64_t Timestamp() const override;
  void Die() override;
  // StatusNoNewData before the first frame; StatusContextShutDown once dead.
  XnStatus FillMetaData(XnDepthMetaData* record) const;

 private:
  std::shared_ptr<Node> deviceNode_;  // kept, so the context still has its device
  std::shared_ptr<const DepthDevice> device_;
  std::shared_ptr<DepthStream> stream_;
  bool generating_ = false;
};

// The depth generator of `context`'s device (running): the existing one when the context has
// one (a context has at most one), else a new one. StatusNoNodePresent, with a line in
// `errors`, when the context has no device or the device gives no stream. Requires CoreMutex.
XnStatus CreateDepthGenerator(const std::shared_ptr<Context>& context, EnumerationErrors* errors,
                              std::shared_ptr<Node>* node);

}  // namespace telvaro
