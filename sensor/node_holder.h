// The owning holder of a production-node handle, and the creation of the
// depth generator and the scene analyzer into it.
#pragma once

#include "framework/telvaro.h"
#include "sensor/context_holder.h"

// While `handle` is non-null the holder owns one reference to the node and
// one shutdown registration with the node's context, whose cookie is the
// holder; the shutdown notification empties it. Registered by its address,
// so neither copied nor moved. Release node holders before the context's.
struct NodeHolder {
  XnNodeHandle handle = nullptr;
  XnCallbackHandle shutdownRegistration = nullptr;

  NodeHolder() = default;
  NodeHolder(const NodeHolder&) = delete;
  NodeHolder& operator=(const NodeHolder&) = delete;
  ~NodeHolder() { Release(); }

  // Holds `node` (may be null) with a reference of its own; a different held
  // node is unregistered and released first. No call when `node` is held.
  void Attach(XnNodeHandle node);
  // Attach(nullptr): unregisters and releases the held node; no call when
  // empty.
  void Release();
  // Holds a node that a creating call just gave the caller, and drops the
  // creator's reference, so the holder's is the only one.
  void AttachCreated(XnNodeHandle node);

  // Create a node in `context` (errors, query: may be null) and hold it.
  // The framework's status unchanged; on failure the holder is left as it
  // was, including a node it held.
  XnStatus CreateDepthGenerator(const ContextHolder& context, XnEnumerationErrors* errors);
  XnStatus CreateSceneAnalyzer(const ContextHolder& context, XnNodeQuery* query,
                               XnEnumerationErrors* errors);
};
