// corvessa bridge subscribe: the bridge's topic mirrored into a local block.
#pragma once

#include "tools/bridge/bridge_options.h"

namespace corvessa::tools {

// Mirrors until SIGTERM or SIGINT. Exit status: 0 stopped by a signal,
// 1 failure (also another mirror on the same local name).
int RunBridgeSubscribe(const BridgeOptions& options);

}  // namespace corvessa::tools
