// Parsing of corvessa evaluate's command line.
#include "tools/evaluate_options.h"

#include <getopt.h>

#include <string_view>

#include "tools/client_options.h"

namespace corvessa::tools {
namespace {

enum OptionCode : int { kVendor = 1000, kBaseline, kFrames, kJson };

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},           {"vendor", required_argument, nullptr, kVendor},
    {"baseline", no_argument, nullptr, kBaseline}, {"frames", required_argument, nullptr, kFrames},
    {"json", no_argument, nullptr, kJson},         {nullptr, 0, nullptr, 0},
};

// Takes one option that getopt_long returned (`given` is its argument as
// typed); the usage error, if any.
std::string TakeOption(int code, const char* given, bool& vendorGiven, EvaluateOptions& options) {
  switch (code) {
    case kJson:
      return TakeFlag("--json", options.json);
    case kBaseline:
      return TakeFlag("--baseline", options.baseline);
    case kFrames: {
      if (options.frames) return "--frames given twice";
      uint64_t frames = 0;
      if (!ParsePositiveCount(optarg, frames)) {
        return "--frames needs a whole number of frames, 1 or more";
      }
      options.frames = frames;
      return {};
    }
    case kVendor:
      if (vendorGiven) return "--vendor given twice";
      if (optarg[0] == '\0') return "--vendor needs a vendor name";
      options.vendor = optarg;
      vendorGiven = true;
      return {};
    case ':':
      return optopt == kFrames ? "--frames needs a whole number of frames, 1 or more"
                               : "--vendor needs a vendor name";
    default:
      return RefusedOption(given, kLongOptions);
  }
}

}  // namespace

std::string ParseEvaluateOptions(int argc, char** argv, EvaluateOptions& options) {
  bool vendorGiven = false;
  const std::string error = ForEachOption(
      argc, argv, kLongOptions, options.help,
      [&](int code, const char* given) { return TakeOption(code, given, vendorGiven, options); });
  if (options.help) return {};
  if (!error.empty()) return error;
  for (int i = optind; i < argc; ++i) options.connections.push_back(argv[i]);
  if (options.connections.empty()) return "no connection string given";
  return {};
}

namespace {

// Where the keys of a connection string start, for the sources that take a
// pace key (the simulated sensor: after its colon; a recording: after the
// file's name); npos for other sources.
size_t PacedKeysStart(std::string_view connection) {
  constexpr std::string_view kSynthetic = "synthetic:";
  constexpr std::string_view kRecording = "file:";
  if (connection.starts_with(kSynthetic)) return kSynthetic.size();
  if (!connection.starts_with(kRecording)) return std::string_view::npos;
  const size_t comma = connection.find(',');
  return comma == std::string_view::npos ? connection.size() : comma + 1;
}

}  // namespace

std::string WithFreePace(const std::string& connection) {
  if (connection == "synthetic") return connection + ":pace=free";
  const size_t keys = PacedKeysStart(connection);
  if (keys == std::string_view::npos) return connection;
  // Keys are the comma-separated items, each up to its '='.
  for (size_t start = keys; start < connection.size();) {
    size_t end = connection.find(',', start);
    if (end == std::string::npos) end = connection.size();
    const std::string_view item = std::string_view(connection).substr(start, end - start);
    if (item.substr(0, item.find('=')) == "pace") return connection;
    start = end + 1;
  }
  return connection + ",pace=free";
}

}  // namespace corvessa::tools
