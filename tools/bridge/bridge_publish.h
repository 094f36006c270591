// corvessa bridge publish: every new frame of a sensor's block as a DDS sample.
#pragma once

#include "tools/bridge/bridge_options.h"

namespace corvessa::tools {

// Publishes until SIGTERM or SIGINT. Exit status: 0 stopped by a signal,
// 1 failure.
int RunBridgePublish(const BridgeOptions& options);

}  // namespace corvessa::tools
