// Framework contexts: the references callers hold, the shutdown registrations, and the nodes
// that live in a context.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "framework/telvaro.h"
#include "platform/core/handle_table.h"

namespace telvaro {

class Node;

// A context runs until the last reference handed out to a caller goes; it then shuts down for
// good: every shutdown registration is called once, newest first (one unregistered meanwhile,
// also by an earlier callback, is not called), then its nodes die (they give back what they
// hold, and every operation on them but AddRef and Release gives StatusContextShutDown), and
// its handle stops being valid. The object itself lives on while a node refers to it. Every
// member requires CoreMutex to be held, except WaitMutex.
class Context {
 public:
  enum class State { kRunning, kShuttingDown, kShutDown };

  struct Registration {
    uint64_t id;
    XnContextShutdownHandler handler;
    void* cookie;
  };

  explicit Context(uint64_t id) : id_(id) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  uint64_t Id() const { return id_; }
  XnContextHandle Handle() const { return HandleOf<XnContextHandle>(id_); }
  State CurrentState() const { return state_; }
  bool IsRunning() const { return state_ == State::kRunning; }

  void AddReference() { ++references_; }
  // Drops one reference; true when it was the last one. An extra release changes nothing.
  bool DropReference();

  XnCallbackHandle Register(XnContextShutdownHandler handler, void* cookie);
  // A registration of another context, or one already gone, is ignored.
  void Unregister(XnCallbackHandle registration);

  // Adds a node; nodes that have meanwhile gone are dropped from the list here.
  void AddNode(const std::shared_ptr<Node>& node);
  // The live node of `type` in this context, or null.
  std::shared_ptr<Node> FindNode(XnProductionNodeType type) const;
  // Calls visit(Node&) for every live node, in creation order. Allocates nothing.
  template <typename Visit>
  void ForEachNode(Visit&& visit) const {
    for (const std::weak_ptr<Node>& weak : nodes_) {
      if (const std::shared_ptr<Node> node = weak.lock()) visit(*node);
    }
  }

  // Serialises the waits on this context; taken before CoreMutex, never while holding it.
  std::mutex& WaitMutex() { return waitMutex_; }

  // Runs the shutdown of a context whose last reference the caller has just dropped. `lock`
  // holds CoreMutex; it is let go while each callback runs, and held again on return.
  static void ShutDown(const std::shared_ptr<Context>& context,
                       std::unique_lock<std::recursive_mutex>& lock);

 private:
  const uint64_t id_;
  State state_ = State::kRunning;
  uint64_t references_ = 0;
  std::vector<Registration> registrations_;
  std::vector<std::weak_ptr<Node>> nodes_;
  std::mutex waitMutex_;
};

HandleTable<Context>& ContextTable();

// Gives the caller one more reference to `context` and returns its handle; null when the
// context is no longer running.
XnContextHandle HandOutReference(Context& context);

}  // namespace telvaro
