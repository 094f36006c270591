// The owning holder of a production-node handle.
#include "sensor/node_holder.h"

#include "sensor/on_context_shutdown.h"

// Keeps a node's reference and its context's shutdown registration in step: the old pair is undone
// before the new one is made. The creating methods go through AttachCreated, which lets Attach add
// the holder's reference before dropping the creator's, and Release is Attach with null.
void NodeHolder::Attach(XnNodeHandle node) {
  if (node == handle) return;
  if (handle != nullptr) {
    // The context is fetched through the node, so this must precede the node's release; the fetch
    // gives a reference of its own, dropped below.
    const XnContextHandle context = xnGetRefContextFromNodeHandle(handle);
    xnContextUnregisterFromShutdown(context, shutdownRegistration);
    xnContextRelease(context);
    xnProductionNodeRelease(handle);
    shutdownRegistration = nullptr;
  }
  if (node != nullptr) {
    xnProductionNodeAddRef(node);
    const XnContextHandle context = xnGetRefContextFromNodeHandle(node);
    xnContextRegisterForShutdown(context, OnContextShutdown<NodeHolder>, this,
                                 &shutdownRegistration);
    xnContextRelease(context);
  }
  handle = node;
}

void NodeHolder::Release() { Attach(nullptr); }

void NodeHolder::AttachCreated(XnNodeHandle node) {
  Attach(node);
  if (node != nullptr) xnProductionNodeRelease(node);
}

XnStatus NodeHolder::CreateDepthGenerator(const ContextHolder& context,
                                          XnEnumerationErrors* errors) {
  XnNodeHandle node = nullptr;
  const XnStatus status = xnCreateDepthGenerator(context.handle, &node, nullptr, errors);
  // Attaching only on success keeps a node already held when creation fails.
  if (status == StatusOk) AttachCreated(node);
  return status;
}

XnStatus NodeHolder::CreateSceneAnalyzer(const ContextHolder& context, XnNodeQuery* query,
                                         XnEnumerationErrors* errors) {
  XnNodeHandle node = nullptr;
  const XnStatus status = xnCreateSceneAnalyzer(context.handle, &node, query, errors);
  if (status == StatusOk) AttachCreated(node);
  return status;
}
