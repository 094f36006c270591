// Parsing of /proc/self/maps lines: range, permissions, offset, device, inode.
#include "tests/helpers/process_maps.h"

#include <fstream>
#include <sstream>

namespace corvessa::test {

std::optional<MappingInfo> MappingContaining(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto target = reinterpret_cast<uintptr_t>(address);
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, offset, device;
    MappingInfo mapping;
    fields >> range >> mapping.permissions >> offset >> device >> mapping.inode;
    // Splits the hexadecimal range at its dash: "1000-3000" gives begin 0x1000 and end 0x3000.
    const size_t dash = range.find('-');
    mapping.begin = std::stoull(range.substr(0, dash), nullptr, 16);
    mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // The end is exclusive: with that range 0x2fff matches, while 0x3000 can only belong to a
    // later line.
    if (target >= mapping.begin && target < mapping.end) return mapping;
  }
  return std::nullopt;
}

}  // namespace corvessa::test
