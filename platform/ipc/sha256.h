// SHA-256 (FIPS 180-4) of a byte string: the collision-resistant part of the
// long form of named-object names.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace telvaro {

using Sha256Digest = std::array<uint8_t, 32>;

// The digest of `bytes`; any length, no failure.
Sha256Digest Sha256(std::string_view bytes);

}  // namespace telvaro
