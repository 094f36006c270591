// Parsing of corvessa evaluate's command line.
#include "tools/evaluate_options.h"

#include <cstring>
#include <string_view>

#include "tools/client_options.h"

namespace corvessa::tools {

std::string ParseEvaluateOptions(int argc, char** argv, EvaluateOptions& options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      options.help = true;
      return {};
    }
  }
  bool vendorGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (argument == "--json" || argument == "--baseline") {
      bool& flag = argument == "--json" ? options.json : options.baseline;
      if (flag) return argument + " given twice";
      flag = true;
    } else if (argument == "--frames") {
      if (options.frames) return "--frames given twice";
      uint64_t frames = 0;
      if (value == nullptr || !ParsePositiveCount(value, frames)) {
        return "--frames needs a whole number of frames, 1 or more";
      }
      options.frames = frames;
      ++i;
    } else if (argument == "--vendor") {
      if (vendorGiven) return "--vendor given twice";
      if (value == nullptr || value[0] == '\0') return "--vendor needs a vendor name";
      options.vendor = value;
      vendorGiven = true;
      ++i;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return "unknown option " + argument;
    } else {
      options.connections.push_back(argument);
    }
  }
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
