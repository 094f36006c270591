// What corvessa list shows of each shared block, and its table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvessa::tools {

struct ListEntry {
  std::string connection;
  bool hashed = false;
  const char* writer = "none";
  uint32_t pid = 0;
  const char* mode = "unknown";
  double frameRate = 0;
  std::optional<int64_t> ageUs;  // nullopt: never written
  bool live = false;
  bool sideAgrees = true;  // false: the block's last writer skipped the side object
};

// "17 ms", "3.2 s", "54 min", "26 h"; "never" when nothing was written and
// "ahead" for a frame time ahead of the clock (a sensor faster than real time).
std::string FormatListAge(std::optional<int64_t> ageUs);

// A header line and one line per entry, the connection column as wide as
// the longest connection string so that every column lines up.
std::string FormatListTable(const std::vector<ListEntry>& entries);

}  // namespace corvessa::tools
