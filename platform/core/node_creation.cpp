// The creating xn* operations: the checks they share, then the node kind's own creation.
#include "platform/core/depth_node.h"
#include "platform/core/device_node.h"
#include "platform/core/enumeration_errors.h"
#include "platform/core/node_query.h"
#include "platform/core/scene_node.h"

namespace {

using telvaro::Context;
using telvaro::EnumerationErrors;
using telvaro::Node;
using telvaro::NodeQuery;

// Creates (or finds) a node of `type` and gives the caller one reference to it; `*node` is
// written only on success. StatusNullArgument without a place for the handle;
// StatusInvalidHandle for a bad context, or a bad query or errors handle that is not null;
// StatusContextShutDown while the context shuts down; StatusBadArgument for an unknown type.
XnStatus CreateNode(XnProductionNodeType type, XnContextHandle contextHandle,
                    XnNodeQuery* queryHandle, XnNodeHandle* node,
                    XnEnumerationErrors* errorsHandle) {
  if (node == nullptr) return StatusNullArgument;
  const std::lock_guard lock(telvaro::CoreMutex());
  const auto* context = telvaro::ContextTable().Find(contextHandle);
  if (context == nullptr) return StatusInvalidHandle;
  if (!(*context)->IsRunning()) return StatusContextShutDown;
  const NodeQuery* query = nullptr;
  if (queryHandle != nullptr) {
    const auto* found = telvaro::NodeQueryTable().Find(queryHandle);
    if (found == nullptr) return StatusInvalidHandle;
    query = found->get();
  }
  EnumerationErrors* errors = nullptr;
  if (errorsHandle != nullptr) {
    const auto* found = telvaro::EnumerationErrorsTable().Find(errorsHandle);
    if (found == nullptr) return StatusInvalidHandle;
    errors = found->get();
  }
  std::shared_ptr<Node> created;
  XnStatus status = StatusBadArgument;
  switch (type) {
    case kNodeTypeDevice:
      status = telvaro::CreateDevice(*context, query, errors, &created);
      break;
    case kNodeTypeDepth:
      status = telvaro::CreateDepthGenerator(*context, errors, &created);
      break;
    case kNodeTypeScene:
      status = telvaro::CreateSceneAnalyzer(*context, query, errors, &created);
      break;
    default:
      break;
  }
  if (status == StatusOk) *node = telvaro::HandOutReference(created);
  return status;
}

}  // namespace

extern "C" XnStatus xnCreateAnyProductionTree(XnContextHandle context, XnProductionNodeType type,
                                              XnNodeQuery* query, XnNodeHandle* node,
                                              XnEnumerationErrors* errors) {
  return CreateNode(type, context, query, node, errors);
}

extern "C" XnStatus xnCreateDepthGenerator(XnContextHandle context, XnNodeHandle* node,
                                           XnNodeQuery* query, XnEnumerationErrors* errors) {
  return CreateNode(kNodeTypeDepth, context, query, node, errors);
}

extern "C" XnStatus xnCreateSceneAnalyzer(XnContextHandle context, XnNodeHandle* node,
                                          XnNodeQuery* query, XnEnumerationErrors* errors) {
  return CreateNode(kNodeTypeScene, context, query, node, errors);
}
