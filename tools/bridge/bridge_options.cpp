// Parsing of corvessa bridge's command lines.
#include "tools/bridge/bridge_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tools/client_options.h"

namespace corvessa::tools {
namespace {

// Leaves domain untouched unless the whole text is a number in range.
bool ParseDomain(const char* text, uint32_t& domain) {
  // strtoul itself would skip leading spaces and take a sign, so " 5" and "+5" are refused here,
  // as is empty text.
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  // strtoul sets errno on overflow but never clears it, so an old value would look like a failure.
  errno = 0;
  const unsigned long parsed = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed > kBridgeMaxDomain) return false;
  domain = static_cast<uint32_t>(parsed);
  return true;
}

// Spelt out as ranges, so the result does not depend on the locale as isalnum would.
bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '/';
}

// ROS 2's rules for a topic name: letters, digits, '_' and '/' separating
// non-empty tokens that do not start with a digit; one leading '/' allowed.
bool IsTopicName(const std::string& topic) {
  const std::string name = topic.starts_with('/') ? topic.substr(1) : topic;
  if (name.empty() || name.back() == '/') return false;
  // Starting as '/' makes the first character count as the start of a token. "a/b" passes, "a//b"
  // fails at the second '/', and "a/1b" fails at the '1'.
  char previous = '/';
  for (const char c : name) {
    if (!IsNameCharacter(c)) return false;
    if (previous == '/' && (c == '/' || (c >= '0' && c <= '9'))) return false;
    previous = c;
  }
  return true;
}

// Starts at 1000 to stay clear of the character codes that getopt_long also returns, such as 'h'
// and ':'.
enum OptionCode : int { kDomain = 1000, kTopic, kAs, kReliable };

// Each direction has its own table, so --as is unknown to publish and --topic to subscribe. The
// zero entry marks the end for getopt_long.
constexpr option kPublishOptions[] = {
    {"help", no_argument, nullptr, 'h'},      {"domain", required_argument, nullptr, kDomain},
    {"topic", required_argument, nullptr, kTopic}, {"reliable", no_argument, nullptr, kReliable},
    {nullptr, 0, nullptr, 0},
};
constexpr option kSubscribeOptions[] = {
    {"help", no_argument, nullptr, 'h'},   {"domain", required_argument, nullptr, kDomain},
    {"as", required_argument, nullptr, kAs}, {"reliable", no_argument, nullptr, kReliable},
    {nullptr, 0, nullptr, 0},
};

std::string DomainNeeded() {
  return "--domain needs a DDS domain id from 0 to " + std::to_string(kBridgeMaxDomain);
}

// Takes one option that getopt_long returned (`given` is its argument as
// typed); the usage error, if any.
std::string TakeOption(int code, const char* given, const option* known, bool& domainGiven,
                       bool& topicGiven, BridgeOptions& options) {
  switch (code) {
    case kDomain:
      // A flag is needed because 0 is a valid domain, so the value cannot show whether the option
      // was given.
      if (domainGiven) return "--domain given twice";
      if (!ParseDomain(optarg, options.domain)) return DomainNeeded();
      domainGiven = true;
      return {};
    case kTopic:
      if (topicGiven) return "--topic given twice";
      options.topic = optarg;
      topicGiven = true;
      return {};
    case kAs:
      // No flag is needed here: an empty value is refused on the next line, so a non-empty string
      // means --as was seen.
      if (!options.local.empty()) return "--as given twice";
      if (optarg[0] == '\0') return "--as needs a local connection string";
      options.local = optarg;
      return {};
    case kReliable:
      return TakeFlag("--reliable", options.reliable);
    case ':':
      // ':' reports a missing argument, and optopt then holds the code of the option that lacks
      // it.
      return optopt == kDomain ? DomainNeeded()
             : optopt == kAs   ? "--as needs a local connection string"
                               : "--topic needs a topic name";
    default:
      return RefusedOption(given, known);
  }
}

}  // namespace

std::string ParseBridgeOptions(int argc, char** argv, BridgeOptions& options) {
  const bool publish = options.mode == BridgeMode::kPublish;
  const option* known = publish ? kPublishOptions : kSubscribeOptions;
  bool domainGiven = false;
  bool topicGiven = false;
  const std::string error =
      ForEachOption(argc, argv, known, options.help, [&](int code, const char* given) {
        return TakeOption(code, given, known, domainGiven, topicGiven, options);
      });
  // Help wins over a usage error, and the checks for operands are skipped.
  if (options.help) return {};
  if (!error.empty()) return error;
  // After the options are read, optind is the index of the first operand; exactly one is accepted.
  if (optind >= argc) return publish ? "the connection string is missing" : "the topic is missing";
  if (optind + 1 < argc) {
    return std::string(publish ? "one connection string" : "one topic") +
           " only, got a second: " + argv[optind + 1];
  }
  (publish ? options.connection : options.topic) = argv[optind];
  if (publish && options.connection.empty()) return "the connection string is empty";
  if (!publish && options.local.empty()) return "--as LOCAL_CONNECTION is missing";
  // Covers both directions: the default or --topic name when publishing, the operand when
  // subscribing.
  if (!IsTopicName(options.topic)) {
    return "'" + options.topic +
           "' is not a ROS 2 topic name (letters, digits, '_' and '/' between names that do "
           "not start with a digit)";
  }
  return {};
}

std::string DdsTopicName(const std::string& topic) {
  // The leading '/' is dropped so that "/corvessa/points" and "corvessa/points" both become
  // "rt/corvessa/points".
  return "rt/" + (topic.starts_with('/') ? topic.substr(1) : topic);
}

}  // namespace corvessa::tools
