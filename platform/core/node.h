// Production nodes: what every node kind shares (reference count, context, kind) and the
// look-up of a node behind a handle.
#pragma once

#include <memory>

#include "framework/telvaro.h"
#include "platform/core/context.h"
#include "platform/core/handle_table.h"

namespace telvaro {

// A node of one context. Its handle is valid while callers hold references to it; the object
// itself lives on while another node needs it (a depth generator keeps its device, a scene
// analyzer its depth generator). Once its context has shut down the node is dead: it has given
// back what it held and only its reference count still works. Every member requires CoreMutex.
class Node : public std::enable_shared_from_this<Node> {
 public:
  Node(XnProductionNodeType type, std::shared_ptr<Context> context);
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  XnProductionNodeType Type() const { return type_; }
  uint64_t Id() const { return id_; }
  XnNodeHandle Handle() const { return HandleOf<XnNodeHandle>(id_); }
  Context& Owner() const { return *context_; }
  const std::shared_ptr<Context>& OwnerPointer() const { return context_; }
  bool IsDead() const { return context_->CurrentState() == Context::State::kShutDown; }

  void AddReference() { ++references_; }
  // Drops one reference; true when it was the last one. An extra release changes nothing.
  bool DropReference();
  bool IsReferenced() const { return references_ > 0; }

  // The context has shut down: give back everything the node holds, except its context.
  virtual void Die() = 0;
  // StatusWrongNodeType for a node that does not generate.
  virtual XnStatus StartGenerating() { return StatusWrongNodeType; }
  virtual XnStatus StopGenerating() { return StatusWrongNodeType; }
  virtual bool IsGenerating() const { return false; }
  // Time of the node's current frame in microseconds; 0 before the first frame.
  virtual uint64_t Timestamp() const { return 0; }
  virtual XnStatus SetIntProperty(const char* /*name*/, uint64_t /*value*/) {
    return StatusUnknownProperty;
  }

 private:
  const XnProductionNodeType type_;
  const uint64_t id_;
  const std::shared_ptr<Context> context_;
  uint64_t references_ = 0;
};

HandleTable<Node>& NodeTable();

// Gives the caller one reference to `node` and returns its handle, which becomes valid again
// if the node had lost all its references while another node kept it.
XnNodeHandle HandOutReference(const std::shared_ptr<Node>& node);

// The node behind `handle` for an operation: StatusInvalidHandle for a null, stale or
// wrong-kind handle, StatusContextShutDown for a dead node. Requires CoreMutex.
XnStatus FindLiveNode(XnNodeHandle handle, std::shared_ptr<Node>* node);

// Runs operation(Node&) on the live node behind `handle` in its context's turn: with the
// context's WaitMutex, then CoreMutex, so that it never overlaps a module update, which a wait
// runs without CoreMutex. Takes neither lock on entry.
template <typename Operation>
XnStatus InContextTurn(XnNodeHandle handle, Operation&& operation) {
  std::shared_ptr<Context> context;
  {
    const std::lock_guard lock(CoreMutex());
    std::shared_ptr<Node> node;
    const XnStatus status = FindLiveNode(handle, &node);
    if (status != StatusOk) return status;
    context = node->OwnerPointer();
  }
  const std::lock_guard turn(context->WaitMutex());
  const std::lock_guard lock(CoreMutex());
  std::shared_ptr<Node> node;
  const XnStatus status = FindLiveNode(handle, &node);
  return status != StatusOk ? status : operation(*node);
}

}  // namespace telvaro
