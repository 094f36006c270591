// The DDS side the publisher and the subscriber share: an owned participant
// with the bridge's topic, and the bridge's QoS.
#pragma once

#include <dds/dds.h>

#include <memory>
#include <string>

#include "tools/bridge/bridge_options.h"

namespace corvessa::tools {

// History depth of --reliable: a burst a reader may fall behind by and
// still get every frame.
constexpr int32_t kReliableDepth = 8;

// A participant on the options' domain and the topic of the options'
// ROS 2 name; deleting the participant deletes every entity made under it.
// Neither copied nor moved: the participant has one owner.
class BridgeParticipant {
 public:
  BridgeParticipant() = default;
  ~BridgeParticipant();
  BridgeParticipant(const BridgeParticipant&) = delete;
  BridgeParticipant& operator=(const BridgeParticipant&) = delete;

  // Creates both, once; empty result on success, else what failed.
  std::string Open(const BridgeOptions& options);

  dds_entity_t Participant() const { return participant_; }
  dds_entity_t Topic() const { return topic_; }

 private:
  dds_entity_t participant_ = 0;
  dds_entity_t topic_ = 0;
};

struct QosDeleter {
  void operator()(dds_qos_t* qos) const { dds_delete_qos(qos); }
};
using QosPointer = std::unique_ptr<dds_qos_t, QosDeleter>;

// Best effort, keep-last 1, volatile: points are state and the newest wins.
// Reliable: reliable, keep-last kReliableDepth, volatile.
QosPointer BridgeQos(bool reliable);

// "what failed: the DDS return code's text".
std::string DdsFailure(const char* what, dds_return_t code);

}  // namespace corvessa::tools
