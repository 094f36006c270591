// Label maps stored as 16-bit binary PGM files (P5, maxval 256 to 65535,
// big-endian samples): the parser, over bytes, and the file reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvessa::tools {

// Columns and rows are at most 65535; a map of more labels than this is
// refused before anything is allocated for its samples.
constexpr uint32_t kMaxPgmSide = 65535;
constexpr uint64_t kMaxPgmLabels = uint64_t{1} << 25;
// A header (with its comments) longer than this is refused.
constexpr size_t kMaxPgmHeaderBytes = 64 * 1024;

struct PgmHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t maxval = 0;
  size_t size = 0;  // bytes up to and including the whitespace before the samples
};

enum class PgmHeaderResult {
  kComplete,    // *header is filled
  kIncomplete,  // the bytes end inside the header: more are needed
  kInvalid,     // *error says what is wrong
};

// Parses the header at the start of `bytes`: "P5", then width, height and
// maxval as decimal numbers, each after whitespace (blank, TAB, CR, LF) or
// comments ('#' to the end of its line, which counts as whitespace, also
// where it splits a number), then exactly one whitespace character (or a
// comment ending with its line end). Width and height are 1 to 65535;
// maxval 256 to 65535 (a lower maxval is an 8-bit image, not a label map).
PgmHeaderResult ParsePgmHeader(std::span<const uint8_t> bytes, PgmHeader* header,
                               std::string* error);

struct PgmMap {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint16_t> labels;  // width * height, row-major
};

// Parses a whole file: the header, then width * height big-endian samples,
// none above maxval, and nothing after them (one map per file). On failure
// returns false with the problem in *error; *map is then unspecified.
bool ParsePgmMap(std::span<const uint8_t> bytes, PgmMap* map, std::string* error);

// Reads and parses the file at `path`. It reads the header first and no
// more than the map it announces (plus one byte, to see trailing data), so
// a hostile size is refused before anything is allocated for it.
bool ReadPgmMapFile(const char* path, PgmMap* map, std::string* error);

}  // namespace corvessa::tools
