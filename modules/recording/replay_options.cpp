// Parser of the file: sensor's connection string. Strict, as the built-in sensor's: keys in
// lower case, no spaces, each key once.
#include "modules/recording/replay_options.h"

#include <charconv>
#include <set>
#include <system_error>

namespace corvessa_recording {
namespace {

// Turns a connection string into ReplayOptions. ParseReplayOptions takes the path up to the first
// comma, then cuts the rest at commas, refuses empty items and repeated keys, and passes each item
// to ParseItem. Options are stored as they are read, so after a failure the struct may be partly
// filled.
constexpr std::string_view kScheme = "file:";
constexpr double kMinSpeed = 0.01;
constexpr double kMaxSpeed = 1000.0;

bool ParseDecimal(std::string_view text, double low, double high, double* value) {
  // from_chars would accept "-1", "inf" and "nan"; the test of the first character refuses them.
  if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) {
    return false;
  }
  double parsed = 0;
  const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The number must fill the whole text, so "2x" fails although its start parses.
  if (error != std::errc() || next != text.data() + text.size() ||
      !(parsed >= low && parsed <= high)) {
    return false;
  }
  *value = parsed;
  return true;
}

bool ParseItem(std::string_view item, ReplayOptions* options, std::string* error) {
  const size_t equals = item.find('=');
  const std::string_view key = item.substr(0, equals);
  const std::string_view value =
      equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
  const bool hasValue = equals != std::string_view::npos;
  // "loop=" has an equals sign and is refused, though its value is empty.
  if (key == "loop" && !hasValue) {
    options->loop = true;
  } else if (key == "pace" && value == "free") {
    options->freePace = true;
  } else if (key == "speed" && ParseDecimal(value, kMinSpeed, kMaxSpeed, &options->speed)) {
  } else if (key == "start" && ParseDecimal(value, 0, 1e9, &options->start)) {
  } else if (key == "loop" || key == "pace" || key == "speed" || key == "start") {
    *error = "bad \"" + std::string(key) +
             "\" (loop takes no value; pace=free; speed from 0.01 to 1000; start in seconds "
             "from 0)";
    return false;
  } else {
    *error = "unknown key \"" + std::string(key) + "\" (known: loop, speed, start, pace)";
    return false;
  }
  return true;
}

}  // namespace

bool ParseReplayOptions(std::string_view connection, ReplayOptions* options, std::string* error) {
  if (!connection.starts_with(kScheme)) {
    *error = "not a file: connection string";
    return false;
  }
  std::string_view rest = connection.substr(kScheme.size());
  // A path therefore cannot hold a comma: "file:a,b" is path a and key b.
  const size_t comma = rest.find(',');
  options->path = std::string(rest.substr(0, comma));
  if (options->path.empty()) {
    *error = "no file named (file:PATH[,loop][,speed=X][,start=S][,pace=free])";
    return false;
  }
  std::set<std::string_view> seen;
  rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  // comma never changes in the loop, so this only tests whether there are items; the break after
  // the last one ends it. A trailing comma leaves an empty item, which is refused.
  while (comma != std::string_view::npos) {
    const size_t next = rest.find(',');
    const std::string_view item = rest.substr(0, next);
    if (item.empty()) {
      *error = "empty item";
      return false;
    }
    // Only the part before the equals sign is compared, so "speed=1,speed=2" is a repeat.
    if (!seen.insert(item.substr(0, item.find('='))).second) {
      *error = "duplicate key \"" + std::string(item.substr(0, item.find('='))) + "\"";
      return false;
    }
    if (!ParseItem(item, options, error)) return false;
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  return true;
}

}  // namespace corvessa_recording
