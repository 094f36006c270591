// What every production node shares, and the node operations that do not depend on its kind.
#include "platform/core/node.h"

namespace telvaro {

Node::Node(XnProductionNodeType type, std::shared_ptr<Context> context)
    : type_(type), id_(NewHandleId()), context_(std::move(context)) {}

bool Node::DropReference() {
  if (references_ == 0) return false;
  return --references_ == 0;
}

HandleTable<Node>& NodeTable() { return ProcessTable<Node>(); }

XnNodeHandle HandOutReference(const std::shared_ptr<Node>& node) {
  if (!node->IsReferenced()) NodeTable().Insert(node->Id(), node);
  node->AddReference();
  return node->Handle();
}

XnStatus FindLiveNode(XnNodeHandle handle, std::shared_ptr<Node>* node) {
  const auto* found = NodeTable().Find(handle);
  if (found == nullptr) return StatusInvalidHandle;
  if ((*found)->IsDead()) return StatusContextShutDown;
  *node = *found;
  return StatusOk;
}

}  // namespace telvaro

using telvaro::CoreMutex;
using telvaro::NodeTable;

extern "C" XnStatus xnProductionNodeAddRef(XnNodeHandle node) {
  const std::lock_guard lock(CoreMutex());
  const auto* found = NodeTable().Find(node);
  if (found == nullptr) return StatusInvalidHandle;
  (*found)->AddReference();
  return StatusOk;
}

extern "C" void xnProductionNodeRelease(XnNodeHandle node) {
  const std::lock_guard lock(CoreMutex());
  const auto* found = NodeTable().Find(node);
  if (found == nullptr || !(*found)->DropReference()) return;
  // The last reference: the handle goes; the node itself when no other node needs it. Its
  // destruction (a module's destroy call) runs here, after the table is consistent again.
  const std::shared_ptr<telvaro::Node> last = NodeTable().Erase((*found)->Id());
}

extern "C" XnContextHandle xnGetRefContextFromNodeHandle(XnNodeHandle node) {
  const std::lock_guard lock(CoreMutex());
  const auto* found = NodeTable().Find(node);
  if (found == nullptr) return nullptr;
  return telvaro::HandOutReference((*found)->Owner());
}

extern "C" XnStatus xnSetIntProperty(XnNodeHandle node, const char* name, uint64_t value) {
  if (name == nullptr) return StatusNullArgument;
  return telvaro::InContextTurn(
      node, [&](telvaro::Node& found) { return found.SetIntProperty(name, value); });
}
