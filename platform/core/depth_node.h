// The depth generator node: the depth frames of the context's device.
#pragma once

#include <memory>

#include "platform/core/enumeration_errors.h"
#include "platform/core/node.h"
#include "platform/devices/synthetic_device.h"

namespace telvaro {

class DepthNode final : public Node {
 public:
  DepthNode(std::shared_ptr<Context> context, std::shared_ptr<Node> device,
            std::shared_ptr<SyntheticDepthGenerator> generator)
      : Node(kNodeTypeDepth, std::move(context)),
        device_(std::move(device)),
        generator_(std::move(generator)) {}

  // The frame delivery; null once the node is dead. Shared, so that a wait that sleeps
  // without the lock keeps it while the context shuts down meanwhile.
  const std::shared_ptr<SyntheticDepthGenerator>& Generator() const { return generator_; }

  XnStatus StartGenerating() override;
  XnStatus StopGenerating() override;
  bool IsGenerating() const override { return generating_; }
  uint64_t Timestamp() const override;
  void Die() override;
  // StatusNoNewData before the first frame; StatusContextShutDown once dead.
  XnStatus FillMetaData(XnDepthMetaData* record) const;

 private:
  std::shared_ptr<Node> device_;  // kept, so the context still has its device
  std::shared_ptr<SyntheticDepthGenerator> generator_;
  bool generating_ = false;
};

// The depth generator of `context`'s device (running): the existing one when the context has
// one (a context has at most one), else a new one. StatusNoNodePresent, with a line in
// `errors`, when the context has no device. Requires CoreMutex.
XnStatus CreateDepthGenerator(const std::shared_ptr<Context>& context, EnumerationErrors* errors,
                              std::shared_ptr<Node>* node);

}  // namespace telvaro
