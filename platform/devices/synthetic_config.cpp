// Parser of the simulated sensor's connection string. Strict: no spaces are trimmed, keys
// are lower case, counts are plain decimal digits, measures decimal numbers.
#include "platform/devices/synthetic_config.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace telvaro {
namespace {

// Turns a connection string into a SyntheticConfig. ParseSyntheticConnection checks the device
// name, then takes the comma-separated items one by one, finds each key in kKeys and hands the
// value to that entry's parse function, which fills its fields of a local config. The caller's
// config is assigned only once the whole string has passed, so a failure leaves it untouched. The
// value parsers report only success or failure; the error text quotes the table's expected
// strings, so those have to agree with the limits in the code.
constexpr std::string_view kDeviceName = "synthetic";

constexpr uint32_t kMaxUsers = 9;
constexpr uint32_t kMinSide = 16;
constexpr uint32_t kMaxSide = 4096;
constexpr uint32_t kMaxFps = 120;
constexpr double kMinSpeed = 0.01;
constexpr double kMaxSpeed = 1000.0;

// A whole string of decimal digits that fits in 64 bits.
bool ParseUnsigned(std::string_view text, uint64_t* value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, *value);
  // from_chars stops at the first non-digit without an error, so only reaching the end proves the
  // whole text was a number: "12x" fails here. A number beyond 64 bits sets error.
  return error == std::errc() && next == end;
}

bool ParseBounded(std::string_view text, uint64_t low, uint64_t high, uint32_t* value) {
  uint64_t parsed = 0;
  // The range is checked in 64 bits before narrowing, so 4294967297 is refused rather than
  // wrapping to 1. The callers' upper limits all fit in 32 bits.
  if (!ParseUnsigned(text, &parsed) || parsed < low || parsed > high) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// "WxH", both sides within [kMinSide, kMaxSide].
bool ParseSize(std::string_view text, SyntheticConfig* config) {
  const size_t cross = text.find('x');
  if (cross == std::string_view::npos) return false;
  // A bad height can leave the new width behind, which does no harm because the caller drops its
  // local config on failure. In "640x480x2" the second part is "480x2" and fails.
  return ParseBounded(text.substr(0, cross), kMinSide, kMaxSide, &config->width) &&
         ParseBounded(text.substr(cross + 1), kMinSide, kMaxSide, &config->height);
}

// A decimal number such as "2", "-0.5", ".5" or "2.5e1" within [low, high]; a sign only where
// low is negative.
bool ParseDecimal(std::string_view text, double low, double high, double* value) {
  // Serves only the check of the first character; the number itself is parsed from text, sign
  // included. That check keeps out "inf" and "nan", which from_chars would accept, and a minus
  // where low is not negative.
  const std::string_view digits = low < 0.0 && text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() ||
      !((digits.front() >= '0' && digits.front() <= '9') || digits.front() == '.')) {
    return false;
  }
  const char* end = text.data() + text.size();
  double parsed = 0.0;
  const auto [next, error] = std::from_chars(text.data(), end, parsed);
  if (error != std::errc() || next != end || !(parsed >= low && parsed <= high)) return false;
  *value = parsed;
  return true;
}

bool ParseSpeed(std::string_view text, SyntheticConfig* config) {
  return ParseDecimal(text, kMinSpeed, kMaxSpeed, &config->speed);
}

// Sets the optional only on success. A value equal to a default still counts as given, so it takes
// the place of the scene's own.
bool ParseOptional(std::string_view text, double low, double high, std::optional<double>* value) {
  double parsed = 0.0;
  if (!ParseDecimal(text, low, high, &parsed)) return false;
  *value = parsed;
  return true;
}

bool ParseFov(std::string_view text, SyntheticConfig* config) {
  return ParseOptional(text, 20.0, 120.0, &config->fovDegrees);
}

bool ParseHeight(std::string_view text, SyntheticConfig* config) {
  return ParseOptional(text, 0.2, 4.0, &config->cameraHeightM);
}

bool ParseTilt(std::string_view text, SyntheticConfig* config) {
  return ParseOptional(text, -60.0, 90.0, &config->tiltDegrees);
}

bool ParseRoll(std::string_view text, SyntheticConfig* config) {
  return ParseOptional(text, -45.0, 45.0, &config->rollDegrees);
}

bool ParseModel(std::string_view text, SyntheticConfig* config) {
  if (text == "tof") {
    config->model = SensorModel::TimeOfFlight;
  } else if (text == "sl") {
    config->model = SensorModel::StructuredLight;
  } else {
    return false;
  }
  return true;
}

struct ScriptName {
  std::string_view name;
  SceneScript script;
};

// The names are matched exactly. A new script also belongs in the expected text of the "scene" key
// below.
constexpr ScriptName kScripts[] = {
    {"walk", SceneScript::Walk},   {"door", SceneScript::Door},
    {"chair", SceneScript::Chair}, {"box", SceneScript::Box},
    {"carry", SceneScript::Carry}, {"sit", SceneScript::Sit},
    {"still", SceneScript::Still}, {"side-by-side", SceneScript::SideBySide},
    {"child", SceneScript::Child}, {"near-far", SceneScript::NearFar},
    {"crowd", SceneScript::Crowd}, {"wave", SceneScript::Wave},
    {"cross", SceneScript::Cross},
};

bool ParseScene(std::string_view text, SyntheticConfig* config) {
  for (const ScriptName& script : kScripts) {
    if (script.name == text) {
      config->scene = script.script;
      return true;
    }
  }
  return false;
}

// "K" (for ever from frame K) or "K+M" (M frames from frame K, M at least 1).
bool ParseFailWaits(std::string_view text, SyntheticConfig* config) {
  const size_t plus = text.find('+');
  uint64_t from = 0;
  uint64_t count = 0;
  if (plus == std::string_view::npos) {
    if (!ParseUnsigned(text, &from)) return false;
  } else if (!ParseUnsigned(text.substr(0, plus), &from) ||
             !ParseUnsigned(text.substr(plus + 1), &count) || count == 0) {
    return false;
  }
  config->failWaits = true;
  config->failFrom = from;
  config->failCount = count;
  return true;
}

bool ParseUsers(std::string_view text, SyntheticConfig* config) {
  return ParseBounded(text, 0, kMaxUsers, &config->users);
}

bool ParseFps(std::string_view text, SyntheticConfig* config) {
  return ParseBounded(text, 1, kMaxFps, &config->fps);
}

bool ParseSeed(std::string_view text, SyntheticConfig* config) {
  return ParseUnsigned(text, &config->seed);
}

bool ParsePace(std::string_view text, SyntheticConfig* config) {
  if (text != "live" && text != "free") return false;
  config->freePace = text == "free";
  return true;
}

struct Key {
  std::string_view name;
  std::string_view expected;  // for the error text
  bool (*parse)(std::string_view text, SyntheticConfig* config);
};

// The position of an entry is also its index in the parser's seen array, which takes its size from
// this table, so a new key needs only its entry and a parse function.
constexpr Key kKeys[] = {
    {"users", "0 to 9", ParseUsers},
    {"size", "WxH, each 16 to 4096", ParseSize},
    {"fps", "1 to 120", ParseFps},
    {"seed", "an unsigned 64-bit number", ParseSeed},
    {"speed", "a number from 0.01 to 1000", ParseSpeed},
    {"fail-waits", "K or K+M, unsigned, M at least 1", ParseFailWaits},
    {"pace", "live or free", ParsePace},
    {"fov", "degrees from 20 to 120", ParseFov},
    {"height", "metres from 0.2 to 4", ParseHeight},
    {"tilt", "degrees from -60 to 90", ParseTilt},
    {"roll", "degrees from -45 to 45", ParseRoll},
    {"model", "tof or sl", ParseModel},
    {"scene",
     "walk, door, chair, box, carry, sit, still, side-by-side, child, near-far, crowd, wave or "
     "cross",
     ParseScene},
};

// Returns the table's size when no key has that name; callers must check for that before indexing
// with an unchecked name.
constexpr size_t KeyIndex(std::string_view name) {
  size_t key = 0;
  while (key < std::size(kKeys) && kKeys[key].name != name) ++key;
  return key;
}

// Accepts a null error and returns Invalid, so that a caller can report and leave in one
// statement.
SyntheticParseResult Fail(std::string* error, std::string text) {
  if (error != nullptr) *error = "synthetic: " + std::move(text);
  return SyntheticParseResult::Invalid;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

SyntheticParseResult ParseSyntheticConnection(std::string_view connection, SyntheticConfig* config,
                                              std::string* error) {
  // substr shortens its count to what is there, so a string shorter than the name just compares
  // unequal.
  if (connection.substr(0, kDeviceName.size()) != kDeviceName) {
    return SyntheticParseResult::NotSynthetic;
  }
  std::string_view rest = connection.substr(kDeviceName.size());
  SyntheticConfig parsed;
  if (rest.empty()) {
    *config = parsed;
    return SyntheticParseResult::Parsed;
  }
  // A longer word such as "synthetic2" is another name, not a malformed string of this device, so
  // no error text is set.
  if (rest.front() != ':') return SyntheticParseResult::NotSynthetic;
  rest.remove_prefix(1);

  bool seen[std::size(kKeys)] = {};
  for (;;) {
    const size_t comma = rest.find(',');
    // Without a comma the count is npos and the item is all that remains. "synthetic:" and a
    // trailing comma both lead to an empty item, which is refused.
    const std::string_view item = rest.substr(0, comma);
    if (item.empty()) return Fail(error, "empty item in " + Quoted(connection));
    const size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const size_t key = KeyIndex(name);
    if (key == std::size(kKeys)) return Fail(error, "unknown key " + Quoted(name));
    if (equals == std::string_view::npos) {
      return Fail(error, "no value for " + Quoted(name) + " (expected " +
                             std::string(kKeys[key].expected) + ")");
    }
    if (seen[key]) return Fail(error, "duplicate key " + Quoted(name));
    seen[key] = true;
    // Only the first equals sign splits the item: "seed=1=2" has the value "1=2", which the number
    // parser then refuses.
    const std::string_view value = item.substr(equals + 1);
    if (!kKeys[key].parse(value, &parsed)) {
      return Fail(error, "bad value " + Quoted(value) + " for " + Quoted(name) + " (expected " +
                             std::string(kKeys[key].expected) + ")");
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // A script has its own people.
  if (seen[KeyIndex("users")] && parsed.scene != SceneScript::Walk) {
    return Fail(error, "\"users\" applies only to scene=walk");
  }
  *config = parsed;
  return SyntheticParseResult::Parsed;
}

}  // namespace telvaro
