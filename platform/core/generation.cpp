// Generation: starting and stopping nodes, waiting for the next depth frame and updating the
// context's nodes with it.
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

// Runs every generating scene analyzer fed by `depth` on its new frame; the first failure.
XnStatus UpdateSceneAnalyzers(const Context& context, const DepthNode& depth) {
  XnStatus result = StatusOk;
  context.ForEachNode([&](Node& node) {
    if (node.Type() != kNodeTypeScene || !node.IsGenerating()) return;
    auto& scene = static_cast<SceneNode&>(node);
    if (scene.Input().get() != &depth) return;
    const XnStatus status = scene.Update(*depth.Generator());
    if (result == StatusOk) result = status;
  });
  return result;
}

}  // namespace

extern "C" XnStatus xnStartGeneratingAll(XnContextHandle contextHandle) {
  const std::lock_guard lock(CoreMutex());
  const auto* context = telvaro::ContextTable().Find(contextHandle);
  if (context == nullptr) return StatusInvalidHandle;
  if (!(*context)->IsRunning()) return StatusContextShutDown;
  XnStatus result = StatusOk;
  (*context)->ForEachNode([&result](Node& node) {
    if (node.Type() == kNodeTypeDevice) return;
    const XnStatus status = node.StartGenerating();
    if (result == StatusOk) result = status;
  });
  return result;
}

extern "C" XnStatus xnStartGenerating(XnNodeHandle nodeHandle) {
  const std::lock_guard lock(CoreMutex());
  std::shared_ptr<Node> node;
  const XnStatus status = telvaro::FindLiveNode(nodeHandle, &node);
  return status != StatusOk ? status : node->StartGenerating();
}

extern "C" XnStatus xnStopGenerating(XnNodeHandle nodeHandle) {
  const std::lock_guard lock(CoreMutex());
  std::shared_ptr<Node> node;
  const XnStatus status = telvaro::FindLiveNode(nodeHandle, &node);
  return status != StatusOk ? status : node->StopGenerating();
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
  std::shared_ptr<telvaro::SyntheticDepthGenerator> generator;
  {
    const std::lock_guard lock(CoreMutex());
    if (!context->IsRunning()) return StatusContextShutDown;
    const XnStatus status = FindWaitedDepth(*context, nodeHandle, &depth);
    if (status != StatusOk) return status;
    generator = depth->Generator();
  }
  const telvaro::SyntheticDepthGenerator::Pending pending = generator->AwaitNext();
  const std::lock_guard lock(CoreMutex());
  if (!context->IsRunning()) return StatusContextShutDown;
  if (!depth->IsGenerating()) return StatusNotGenerating;
  const XnStatus status = generator->Deliver(pending);
  if (status != StatusOk) return status;
  return UpdateSceneAnalyzers(*context, *depth);
}

extern "C" uint64_t xnGetTimestamp(XnNodeHandle nodeHandle) {
  const std::lock_guard lock(CoreMutex());
  std::shared_ptr<Node> node;
  return telvaro::FindLiveNode(nodeHandle, &node) == StatusOk ? node->Timestamp() : 0;
}
