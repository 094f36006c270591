// Node queries: the restrictions a caller puts on a node creation.
#pragma once

#include <string>

#include "framework/telvaro.h"
#include "platform/core/handle_table.h"

namespace telvaro {

struct NodeQuery {
  std::string creationInfo;  // a device's connection string; empty when not set
  std::string vendor;        // the module's vendor, matched exactly; empty for any vendor
};

HandleTable<NodeQuery>& NodeQueryTable();

}  // namespace telvaro
