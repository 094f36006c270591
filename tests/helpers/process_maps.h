// The mappings of this process as /proc/self/maps tells them: for checks of
// protection and of the file behind a mapped address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvessa::test {

struct MappingInfo {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  std::string permissions;  // e.g. "rw-s", "r--s"
  uint64_t inode = 0;       // of the mapped file; 0 for anonymous memory
};

// The mapping holding `address`; nullopt when none does.
std::optional<MappingInfo> MappingContaining(const void* address);

}  // namespace corvessa::test
