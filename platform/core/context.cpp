// Contexts and their xn* operations.
#include "platform/core/context.h"

#include <algorithm>

#include "platform/core/node.h"

namespace telvaro {

// Counts the references handed out for each context and shuts it down when the last is released.
// The xn* functions hold CoreMutex while they look a handle up in ContextTable. Shutdown runs the
// registered callbacks, then ends the nodes, then erases the table entry. DropReference is true
// only on the step from 1 to 0, so a surplus release cannot start a second shutdown.
bool Context::DropReference() {
  if (references_ == 0) return false;
  return --references_ == 0;
}

XnCallbackHandle Context::Register(XnContextShutdownHandler handler, void* cookie) {
  const uint64_t id = NewHandleId();
  registrations_.push_back({id, handler, cookie});
  return HandleOf<XnCallbackHandle>(id);
}

void Context::Unregister(XnCallbackHandle registration) {
  const uint64_t id = IdOf(registration);
  // An id that is unknown or whose callback was already taken out matches nothing, so the call
  // does no harm.
  std::erase_if(registrations_, [id](const Registration& entry) { return entry.id == id; });
}

void Context::AddNode(const std::shared_ptr<Node>& node) {
  // Nodes are held weakly and may die unannounced; sweeping on each add keeps dead entries from
  // piling up.
  std::erase_if(nodes_, [](const std::weak_ptr<Node>& weak) { return weak.expired(); });
  nodes_.push_back(node);
}

std::shared_ptr<Node> Context::FindNode(XnProductionNodeType type) const {
  for (const std::weak_ptr<Node>& weak : nodes_) {
    // The lock keeps the node alive while its type is read and for the caller afterwards.
    std::shared_ptr<Node> node = weak.lock();
    if (node != nullptr && node->Type() == type) return node;
  }
  return nullptr;
}

void Context::ShutDown(const std::shared_ptr<Context>& context,
                       std::unique_lock<std::recursive_mutex>& lock) {
  // Set before the first unlock, so other threads and the callbacks themselves can add neither
  // references nor registrations, and the loop below comes to an end.
  context->state_ = State::kShuttingDown;
  // Newest registration first, like destruction in reverse order of creation. Each one is
  // taken out before its call, so it runs once, and one that a callback unregisters never runs.
  while (!context->registrations_.empty()) {
    const Registration registration = context->registrations_.back();
    context->registrations_.pop_back();
    // The callback runs without the mutex, so other threads can enter the core meanwhile. The
    // registration was copied out because the vector may change then. One unlock frees one level
    // of the recursive mutex, so the caller must hold it only once.
    lock.unlock();
    registration.handler(context->Handle(), registration.cookie);
    lock.lock();
  }
  // Consumers before what they consume: scene analyzers, then depth generators, then devices.
  const std::vector<std::weak_ptr<Node>> nodes = std::move(context->nodes_);
  // A moved-from vector has no promised contents; this makes it empty.
  context->nodes_.clear();
  for (const XnProductionNodeType type : {kNodeTypeScene, kNodeTypeDepth, kNodeTypeDevice}) {
    for (const std::weak_ptr<Node>& weak : nodes) {
      const std::shared_ptr<Node> node = weak.lock();
      if (node != nullptr && node->Type() == type) node->Die();
    }
  }
  context->state_ = State::kShutDown;
  // Erased last, so callbacks can still use the handle they are given.
  ContextTable().Erase(context->Id());
}

HandleTable<Context>& ContextTable() { return ProcessTable<Context>(); }

XnContextHandle HandOutReference(Context& context) {
  if (!context.IsRunning()) return nullptr;
  context.AddReference();
  return context.Handle();
}

}  // namespace telvaro

using telvaro::Context;
using telvaro::ContextTable;
using telvaro::CoreMutex;

extern "C" XnStatus xnInit(XnContextHandle* context) {
  if (context == nullptr) return StatusNullArgument;
  const std::lock_guard lock(CoreMutex());
  const auto created = std::make_shared<Context>(telvaro::NewHandleId());
  ContextTable().Insert(created->Id(), created);
  *context = telvaro::HandOutReference(*created);
  return StatusOk;
}

extern "C" XnStatus xnContextAddRef(XnContextHandle context) {
  const std::lock_guard lock(CoreMutex());
  const auto* found = ContextTable().Find(context);
  if (found == nullptr) return StatusInvalidHandle;
  // A null result means the context is still in the table but its shutdown has begun.
  return telvaro::HandOutReference(**found) == nullptr ? StatusContextShutDown : StatusOk;
}

extern "C" void xnContextRelease(XnContextHandle context) {
  std::unique_lock lock(CoreMutex());
  const auto* found = ContextTable().Find(context);
  if (found == nullptr) return;
  // A copy of the pointer, since ShutDown erases the table entry that found points to and still
  // uses the context afterwards.
  const std::shared_ptr<Context> held = *found;
  if (held->DropReference()) Context::ShutDown(held, lock);
}

extern "C" XnStatus xnContextRegisterForShutdown(XnContextHandle context,
                                                 XnContextShutdownHandler handler, void* cookie,
                                                 XnCallbackHandle* registration) {
  if (handler == nullptr || registration == nullptr) return StatusNullArgument;
  const std::lock_guard lock(CoreMutex());
  const auto* found = ContextTable().Find(context);
  if (found == nullptr) return StatusInvalidHandle;
  if (!(*found)->IsRunning()) return StatusContextShutDown;
  *registration = (*found)->Register(handler, cookie);
  return StatusOk;
}

extern "C" void xnContextUnregisterFromShutdown(XnContextHandle context,
                                                XnCallbackHandle registration) {
  const std::lock_guard lock(CoreMutex());
  const auto* found = ContextTable().Find(context);
  // There is no test for a running context, so a callback can still cancel older registrations
  // during shutdown.
  if (found != nullptr) (*found)->Unregister(registration);
}
