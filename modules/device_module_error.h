// What the device modules share: handing an error message back through the module API's
// buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace corvessa_modules {

// Copies as much of `message` as fits, always terminated; nothing for a null or empty buffer.
inline void CopyError(const std::string& message, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  const size_t kept = std::min<size_t>(message.size(), size - 1);
  std::memcpy(buffer, message.data(), kept);
  buffer[kept] = '\0';
}

}  // namespace corvessa_modules
