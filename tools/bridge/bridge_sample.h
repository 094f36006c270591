// What the bridge's sample holds beyond its IDL: the version, the codes of
// the writer's role and the id of a user nobody named.
#pragma once

#include <cstdint>

namespace corvessa::tools {

constexpr uint32_t kBridgeSampleVersion = 1;
constexpr uint8_t kBridgeWriterServer = 0;
constexpr uint8_t kBridgeWriterClient = 1;
// user_id where the source's side object does not describe the frame (an old
// client wrote only the block): the user is unknown.
constexpr uint32_t kBridgeUnknownUser = 0;

}  // namespace corvessa::tools
