// The command line of corvessa bridge publish and subscribe.
#pragma once

#include <cstdint>
#include <string>

namespace corvessa::tools {

enum class BridgeMode { kPublish, kSubscribe };

// The largest DDS domain id whose ports the standard port mapping can give.
constexpr uint32_t kBridgeMaxDomain = 232;
inline constexpr char kBridgeDefaultTopic[] = "corvessa/points";

struct BridgeOptions {
  BridgeMode mode = BridgeMode::kPublish;
  bool help = false;       // --help or -h: print the usage, nothing else
  std::string connection;  // publish: the source's connection string
  std::string topic = kBridgeDefaultTopic;  // the ROS 2 topic name, without "rt/"
  std::string local;       // subscribe: --as, the local connection string
  uint32_t domain = 0;     // --domain N
  bool reliable = false;   // --reliable (publish)
};

// Parses argv[1..argc) of "publish ..." or "subscribe ...". Empty result on
// success; otherwise the text of the usage error. --help wins over every error.
std::string ParseBridgeOptions(int argc, char** argv, BridgeOptions& options);

// The DDS topic name of a ROS 2 topic name: "rt/" and the name without a
// leading slash.
std::string DdsTopicName(const std::string& topic);

}  // namespace corvessa::tools
