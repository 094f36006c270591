// The command line of corvessa evaluate: one or more connection strings and
// the options that choose the analyzer, the baseline, the length and the
// output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvessa::tools {

struct EvaluateOptions {
  std::vector<std::string> connections;
  std::string vendor = "Dravenholt";
  bool baseline = false;
  std::optional<uint64_t> frames;  // --frames N, N >= 1: at most N frames per source
  bool json = false;
  bool help = false;  // --help or -h: print the usage, nothing else
};

// Parses argv[1..argc). Empty result on success; otherwise the text of the
// usage error. --help wins over every error.
std::string ParseEvaluateOptions(int argc, char** argv, EvaluateOptions& options);

// The connection string to open: a simulated sensor or a recording without a
// `pace` key gets pace=free, so that no frame is dropped and the source ends
// with its script or file; every other string is kept as it is.
std::string WithFreePace(const std::string& connection);

}  // namespace corvessa::tools
