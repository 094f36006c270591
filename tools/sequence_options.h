// The command lines of corvessa import and export: two paths, then options.
#pragma once

#include <optional>
#include <string>

namespace corvessa::tools {

struct SequenceOptions {
  bool help = false;
  std::string first;   // import: DIR; export: FILE
  std::string second;  // import: FILE; export: DIR
  double scale = 1000;  // --scale U: stored units per metre (1000: millimetres)
  std::optional<double> focal;  // --focal F (import only): pixels
  std::string index = "depth.txt";  // --index NAME (import only)
};

// Parses argv[1..argc) of `command`. Returns the exit status to end with at once (0 after
// printing `usage` for --help, 2 after a usage error), or nullopt to go on.
std::optional<int> ParseSequenceOptions(const char* command, int argc, char** argv,
                                        bool importing, const char* usage,
                                        SequenceOptions* options);

}  // namespace corvessa::tools
