// Node queries and their xn* operations.
#include "platform/core/node_query.h"

namespace {

using telvaro::CoreMutex;
using telvaro::NodeQuery;

// Sets one text field of a live query. StatusInvalidHandle for a bad query handle,
// StatusNullArgument for a null text.
XnStatus SetQueryText(XnNodeQuery* query, const char* text, std::string NodeQuery::*field) {
  if (text == nullptr) return StatusNullArgument;
  const std::lock_guard lock(CoreMutex());
  const auto* found = telvaro::NodeQueryTable().Find(query);
  if (found == nullptr) return StatusInvalidHandle;
  (**found).*field = text;
  return StatusOk;
}

}  // namespace

namespace telvaro {

HandleTable<NodeQuery>& NodeQueryTable() { return ProcessTable<NodeQuery>(); }

}  // namespace telvaro

extern "C" XnStatus xnNodeQueryAllocate(XnNodeQuery** query) {
  if (query == nullptr) return StatusNullArgument;
  const std::lock_guard lock(CoreMutex());
  const uint64_t id = telvaro::NewHandleId();
  telvaro::NodeQueryTable().Insert(id, std::make_shared<NodeQuery>());
  *query = telvaro::HandleOf<XnNodeQuery*>(id);
  return StatusOk;
}

extern "C" XnStatus xnNodeQuerySetCreationInfo(XnNodeQuery* query, const char* creationInfo) {
  return SetQueryText(query, creationInfo, &NodeQuery::creationInfo);
}

extern "C" XnStatus xnNodeQuerySetVendor(XnNodeQuery* query, const char* vendor) {
  return SetQueryText(query, vendor, &NodeQuery::vendor);
}

extern "C" void xnNodeQueryFree(XnNodeQuery* query) {
  const std::lock_guard lock(CoreMutex());
  telvaro::NodeQueryTable().Erase(telvaro::IdOf(query));
}
