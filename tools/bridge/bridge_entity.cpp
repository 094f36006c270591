// The bridge's participant, topic and QoS.
#include "tools/bridge/bridge_entity.h"

#include "scene_points_sample.h"

namespace corvessa::tools {

BridgeParticipant::~BridgeParticipant() {
  // Zero means that no participant was created, so there is nothing to delete.
  if (participant_ > 0) dds_delete(participant_);
}

std::string BridgeParticipant::Open(const BridgeOptions& options) {
  // Held in a local first, so that a negative error code never lands in participant_.
  const dds_entity_t participant = dds_create_participant(options.domain, nullptr, nullptr);
  if (participant < 0) {
    const std::string what = "creating a DDS participant on domain " +
                             std::to_string(options.domain);
    return DdsFailure(what.c_str(), participant);
  }
  // Stored before the topic is created, so the destructor still deletes the participant if that
  // fails.
  participant_ = participant;
  const std::string name = DdsTopicName(options.topic);
  topic_ = dds_create_topic(participant_, &corvessa_msgs_msg_dds__ScenePoints__desc, name.c_str(),
                            nullptr, nullptr);
  // On failure topic_ keeps the negative code, so Topic() is usable only after Open returned an
  // empty string.
  if (topic_ < 0) return DdsFailure(("creating the DDS topic " + name).c_str(), topic_);
  return {};
}

QosPointer BridgeQos(bool reliable) {
  QosPointer qos(dds_create_qos());
  if (reliable) {
    // The 100 ms bound how long a reliable write may block while waiting for room.
    dds_qset_reliability(qos.get(), DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_history(qos.get(), DDS_HISTORY_KEEP_LAST, kReliableDepth);
  } else {
    dds_qset_reliability(qos.get(), DDS_RELIABILITY_BEST_EFFORT, 0);
    dds_qset_history(qos.get(), DDS_HISTORY_KEEP_LAST, 1);
  }
  dds_qset_durability(qos.get(), DDS_DURABILITY_VOLATILE);
  return qos;
}

std::string DdsFailure(const char* what, dds_return_t code) {
  return std::string(what) + " failed: " + dds_strretcode(code);
}

}  // namespace corvessa::tools
