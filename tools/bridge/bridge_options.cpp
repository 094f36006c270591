// Parsing of corvessa bridge's command lines.
#include "tools/bridge/bridge_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvessa::tools {
namespace {

bool ParseDomain(const char* text, uint32_t& domain) {
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long parsed = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed > kBridgeMaxDomain) return false;
  domain = static_cast<uint32_t>(parsed);
  return true;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '/';
}

// ROS 2's rules for a topic name: letters, digits, '_' and '/' separating
// non-empty tokens that do not start with a digit; one leading '/' allowed.
bool IsTopicName(const std::string& topic) {
  const std::string name = topic.starts_with('/') ? topic.substr(1) : topic;
  if (name.empty() || name.back() == '/') return false;
  char previous = '/';
  for (const char c : name) {
    if (!IsNameCharacter(c)) return false;
    if (previous == '/' && (c == '/' || (c >= '0' && c <= '9'))) return false;
    previous = c;
  }
  return true;
}

}  // namespace

std::string ParseBridgeOptions(int argc, char** argv, BridgeOptions& options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      options.help = true;
      return {};
    }
  }
  const bool publish = options.mode == BridgeMode::kPublish;
  bool domainGiven = false;
  bool topicGiven = false;
  bool positionalGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (argument == "--domain") {
      if (domainGiven) return "--domain given twice";
      if (value == nullptr || !ParseDomain(value, options.domain)) {
        return "--domain needs a DDS domain id from 0 to " + std::to_string(kBridgeMaxDomain);
      }
      domainGiven = true;
      ++i;
    } else if (argument == "--topic" && publish) {
      if (topicGiven) return "--topic given twice";
      if (value == nullptr) return "--topic needs a topic name";
      options.topic = value;
      topicGiven = true;
      ++i;
    } else if (argument == "--as" && !publish) {
      if (!options.local.empty()) return "--as given twice";
      if (value == nullptr || value[0] == '\0') return "--as needs a local connection string";
      options.local = value;
      ++i;
    } else if (argument == "--reliable") {
      if (options.reliable) return "--reliable given twice";
      options.reliable = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return "unknown option " + argument;
    } else if (positionalGiven) {
      return std::string(publish ? "one connection string" : "one topic") +
             " only, got a second: " + argument;
    } else {
      (publish ? options.connection : options.topic) = argument;
      positionalGiven = true;
    }
  }
  if (!positionalGiven) {
    return publish ? "the connection string is missing" : "the topic is missing";
  }
  if (publish && options.connection.empty()) return "the connection string is empty";
  if (!publish && options.local.empty()) return "--as LOCAL_CONNECTION is missing";
  if (!IsTopicName(options.topic)) {
    return "'" + options.topic +
           "' is not a ROS 2 topic name (letters, digits, '_' and '/' between names that do "
           "not start with a digit)";
  }
  return {};
}

std::string DdsTopicName(const std::string& topic) {
  return "rt/" + (topic.starts_with('/') ? topic.substr(1) : topic);
}

}  // namespace corvessa::tools
