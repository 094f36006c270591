// Generation: starting and stopping nodes, waiting for the next depth frame and updating the
// context's nodes with it.
#include <vector>

#include "platform/core/depth_node.h"
#include "platform/core/node.h"
#include "platform/core/scene_node.h"

namespace {

using telvaro::Context;
using telvaro::CoreMutex;
using telvaro::DepthNode;
using telvaro::Node;
using telvaro::SceneNode;

// The depth generator whose next frame a wait on `nodeHandle` in `context` waits for.
// Requires CoreMutex.
XnStatus FindWaitedDepth(const Context& context, XnNodeHandle nodeHandle,
                         std::shared_ptr<DepthNode>* depth) {
  std::shared_ptr<Node> node;
  const XnStatus status = telvaro::FindLiveNode(nodeHandle, &node);
  if (status != StatusOk) return status;
  if (&node->Owner() != &context) return StatusBadArgument;
  switch (node->Type()) {
    case kNodeTypeDepth:
      *depth = std::static_pointer_cast<DepthNode>(node);
      break;
    case kNodeTypeScene: {
      if (!node->IsGenerating()) return StatusNotGenerating;
      *depth = static_cast<const SceneNode&>(*node).Input();
      break;
    }
    default:
      return StatusWrongNodeType;
  }
  return (*depth)->IsGenerating() ? StatusOk : StatusNotGenerating;
}

// A scene analyzer's update while the wait runs it without CoreMutex.
struct SceneUpdate {
  std::shared_ptr<SceneNode> node;
  std::shared_ptr<void> instance;
  ModuleLabelFrame labels;
  XnStatus status;
};

// The scene analyzers a wait updates, reused so that a wait allocates nothing after the first.
std::vector<SceneUpdate>& SceneUpdates() {
  thread_local std::vector<SceneUpdate> updates;
  return updates;
}

// Every generating scene analyzer fed by `depth` into SceneUpdates(). Requires CoreMutex.
void CollectSceneAnalyzers(const Context& context, const DepthNode& depth) {
  context.ForEachNode([&](Node& node) {
    if (node.Type() != kNodeTypeScene || !node.IsGenerating()) return;
    auto& scene = static_cast<SceneNode&>(node);
    if (scene.Input().get() != &depth) return;
    SceneUpdates().push_back(
        {std::static_pointer_cast<SceneNode>(scene.shared_from_this()), scene.Instance(), {},
         StatusOk});
  });
}

// Runs the collected scene analyzers on `frame`, the modules without CoreMutex (which they may
// need themselves), then keeps the labels of the successful ones; the first failure.
XnStatus UpdateSceneAnalyzers(const Context& context, const ModuleDepthFrame& frame) {
  std::vector<SceneUpdate>& updates = SceneUpdates();
  for (SceneUpdate& update : updates) {
    update.status = update.node->RunUpdate(update.instance.get(), frame, &update.labels);
  }
  XnStatus result = StatusOk;
  {
    const std::lock_guard lock(CoreMutex());
    for (const SceneUpdate& update : updates) {
      if (update.status == StatusOk && context.IsRunning()) {
        update.node->TakeLabels(frame, update.labels);
      }
      if (result == StatusOk) result = update.status;
    }
  }
  // The last references to a node that went meanwhile go here, without CoreMutex held.
  updates.clear();
  return result;
}

}  // namespace

extern "C" XnStatus xnStartGeneratingAll(XnContextHandle contextHandle) {
  std::shared_ptr<Context> context;
  {
    const std::lock_guard lock(CoreMutex());
    const auto* found = telvaro::ContextTable().Find(contextHandle);
    if (found == nullptr) return StatusInvalidHandle;
    context = *found;
  }
  // In the context's turn, so that no module update runs meanwhile.
  const std::lock_guard turn(context->WaitMutex());
  const std::lock_guard lock(CoreMutex());
  if (!context->IsRunning()) return StatusContextShutDown;
  XnStatus result = StatusOk;
  context->ForEachNode([&result](Node& node) {
    if (node.Type() == kNodeTypeDevice) return;
    const XnStatus status = node.StartGenerating();
    if (result == StatusOk) result = status;
  });
  return result;
}

extern "C" XnStatus xnStartGenerating(XnNodeHandle nodeHandle) {
  return telvaro::InContextTurn(nodeHandle, [](Node& node) { return node.StartGenerating(); });
}

extern "C" XnStatus xnStopGenerating(XnNodeHandle nodeHandle) {
  return telvaro::InContextTurn(nodeHandle, [](Node& node) { return node.StopGenerating(); });
}

extern "C" XnStatus xnWaitOneUpdateAll(XnContextHandle contextHandle, XnNodeHandle nodeHandle) {
  std::shared_ptr<Context> context;
  {
    const std::lock_guard lock(CoreMutex());
    const auto* found = telvaro::ContextTable().Find(contextHandle);
    if (found == nullptr) return StatusInvalidHandle;
    context = *found;
  }
  // Waits on one context take turns; the core lock is let go while the frame renders and the
  // thread sleeps, so other contexts and threads go on meanwhile.
  const std::lock_guard waitLock(context->WaitMutex());
  std::shared_ptr<DepthNode> depth;
  std::shared_ptr<telvaro::DepthStream> stream;
  {
    const std::lock_guard lock(CoreMutex());
    if (!context->IsRunning()) return StatusContextShutDown;
    const XnStatus status = FindWaitedDepth(*context, nodeHandle, &depth);
    if (status != StatusOk) return status;
    stream = depth->Stream();
  }
  const telvaro::PendingFrame pending = stream->AwaitNext();
  ModuleDepthFrame frame{};
  {
    const std::lock_guard lock(CoreMutex());
    if (!context->IsRunning()) return StatusContextShutDown;
    if (!depth->IsGenerating()) return StatusNotGenerating;
    const XnStatus status = stream->Deliver(pending);
    if (status != StatusOk) return status;
    const XnDepthIntrinsics intrinsics = depth->Device()->Intrinsics();
    frame = {stream->Timestamp(), stream->FrameId(), intrinsics.xRes,
             intrinsics.yRes,     stream->Depth(),    intrinsics};
    CollectSceneAnalyzers(*context, *depth);
  }
  // The frame stays put meanwhile: only a wait delivers, and this one holds WaitMutex.
  return UpdateSceneAnalyzers(*context, frame);
}

extern "C" uint64_t xnGetTimestamp(XnNodeHandle nodeHandle) {
  const std::lock_guard lock(CoreMutex());
  std::shared_ptr<Node> node;
  return telvaro::FindLiveNode(nodeHandle, &node) == StatusOk ? node->Timestamp() : 0;
}
