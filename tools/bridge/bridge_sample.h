// What the bridge's sample holds beyond its IDL: the version and the codes
// of the writer's role.
#pragma once

#include <cstdint>

namespace corvessa::tools {

constexpr uint32_t kBridgeSampleVersion = 1;
constexpr uint8_t kBridgeWriterServer = 0;
constexpr uint8_t kBridgeWriterClient = 1;

}  // namespace corvessa::tools
