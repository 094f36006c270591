// The timestamp file of an image sequence, as public RGB-D datasets keep it: one line per
// image, "SECONDS FILE" (a decimal time, then the image's path relative to the folder);
// blank lines and lines starting with '#' are comments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvessa::tools {

struct SequenceEntry {
  uint64_t timestamp;  // microseconds
  std::string file;
  uint32_t line;       // in the timestamp file, from 1
};

// False with `error` naming the file and line of the first bad one: a malformed line, a time
// with more than six decimals or before the line above's, or no image at all.
bool ReadSequenceIndex(const std::string& path, std::vector<SequenceEntry>* entries,
                       std::string* error);
// "SECONDS FILE" with six decimals, as ReadSequenceIndex reads it.
std::string SequenceLine(uint64_t timestamp, const std::string& file);

}  // namespace corvessa::tools
