// corvessa bridge subscribe TOPIC --as LOCAL_CONNECTION [--domain N] [--reliable]
#include "tools/bridge/bridge_subscribe.h"

#include <cstdio>
#include <string>

#include "scene_points_sample.h"
#include "tools/bridge/bridge_entity.h"
#include "tools/bridge/bridge_sample.h"
#include "tools/bridge/mirror_block.h"
#include "tools/bridge/stop_request.h"
#include "tools/client_options.h"

namespace corvessa::tools {
namespace {

constexpr char kCommand[] = "bridge subscribe";

using Sample = corvessa_msgs_msg_dds__ScenePoints_;

// Counts the frames mirrored and those the publisher's frame counter says
// never arrived; names each new source once.
class MirrorTally {
 public:
  void Count(const Sample& sample) {
    if (source_ != sample.connection) {
      source_ = sample.connection;
      std::printf("corvessa bridge subscribe: mirroring '%s'\n", source_.c_str());
      std::fflush(stdout);
    }
    // A counter that goes back is a publisher that started again.
    if (lastFrame_ != 0 && sample.frame > lastFrame_) missing_ += sample.frame - lastFrame_ - 1;
    lastFrame_ = sample.frame;
    ++mirrored_;
  }
  uint64_t Mirrored() const { return mirrored_; }
  uint64_t Missing() const { return missing_; }

 private:
  std::string source_;
  uint64_t lastFrame_ = 0;
  uint64_t mirrored_ = 0;
  uint64_t missing_ = 0;
};

// Writes one sample into the mirror; a sample that cannot be a frame is
// named on standard error and skipped.
void MirrorSample(const Sample& sample, MirrorBlock& mirror, MirrorTally& tally) {
  if (sample.version < kBridgeSampleVersion || sample.points._length > kScenePointsCapacity) {
    std::fprintf(stderr, "corvessa %s: skipped a sample of version %u with %u points\n", kCommand,
                 sample.version, sample.points._length);
    return;
  }
  ScenePoint points[kScenePointsCapacity];
  for (uint32_t i = 0; i < sample.points._length; ++i) {
    const auto& point = sample.points._buffer[i];
    points[i] = {point.x, point.y, point.z};
  }
  const XnStatus status = mirror.Write(sample.timestamp, {points, sample.points._length},
                                       sample.writer == kBridgeWriterClient);
  if (status != StatusOk) {
    // The next sample comes within a frame period; the block only ages.
    std::fprintf(stderr, "corvessa %s: writing the frame at timestamp %llu failed: %s\n",
                 kCommand, static_cast<unsigned long long>(sample.timestamp),
                 xnGetStatusString(status));
    return;
  }
  tally.Count(sample);
}

// Takes every sample the reader holds into the mirror.
dds_return_t TakeAll(dds_entity_t reader, MirrorBlock& mirror, MirrorTally& tally) {
  for (;;) {
    void* samples[1] = {nullptr};
    dds_sample_info_t info;
    const dds_return_t taken = dds_take(reader, samples, &info, 1, 1);
    if (taken <= 0) return taken;
    if (info.valid_data) MirrorSample(*static_cast<const Sample*>(samples[0]), mirror, tally);
    dds_return_loan(reader, samples, taken);
  }
}

}  // namespace

int RunBridgeSubscribe(const BridgeOptions& options) {
  const char* local = options.local.c_str();
  if (!BlockStopSignals()) return ReportFailure(kCommand, "blocking SIGTERM and SIGINT failed");
  MirrorBlock mirror;
  const XnStatus opened = mirror.Open(local);
  if (opened == StatusOsMutexLockTimeout) {
    return ReportFailure(kCommand,
                         "another corvessa bridge subscribe already mirrors into '%s'; "
                         "stop it or give another --as",
                         local);
  }
  if (opened != StatusOk) {
    return ReportFailure(kCommand, "opening the local block of '%s' failed: %s", local,
                         xnGetStatusString(opened));
  }
  BridgeParticipant participant;
  if (const std::string failure = participant.Open(options); !failure.empty()) {
    return ReportFailure(kCommand, "%s", failure.c_str());
  }
  const QosPointer qos = BridgeQos(options.reliable);
  const dds_entity_t reader =
      dds_create_reader(participant.Participant(), participant.Topic(), qos.get(), nullptr);
  if (reader < 0) {
    return ReportFailure(kCommand, "%s", DdsFailure("creating the DDS reader", reader).c_str());
  }
  const dds_entity_t waitset = dds_create_waitset(participant.Participant());
  dds_return_t result = waitset < 0 ? waitset : dds_set_status_mask(reader, DDS_DATA_AVAILABLE_STATUS);
  if (result >= 0) result = dds_waitset_attach(waitset, reader, reader);
  if (result < 0) {
    return ReportFailure(kCommand, "%s", DdsFailure("waiting on the DDS reader", result).c_str());
  }
  const std::string topic = DdsTopicName(options.topic);
  std::printf("corvessa bridge subscribe: mirroring %s, domain %u, into '%s'\n", topic.c_str(),
              options.domain, local);
  std::fflush(stdout);

  MirrorTally tally;
  while (!StopRequested()) {
    result = dds_waitset_wait(waitset, nullptr, 0, DDS_MSECS(kBridgeStopCheckMs));
    if (result > 0) result = TakeAll(reader, mirror, tally);
    if (result < 0) {
      return ReportFailure(kCommand, "%s",
                           DdsFailure("taking samples from the DDS reader", result).c_str());
    }
  }
  std::printf("corvessa bridge subscribe: mirrored %llu frames, %llu missing by the frame "
              "counter; stopped\n",
              static_cast<unsigned long long>(tally.Mirrored()),
              static_cast<unsigned long long>(tally.Missing()));
  return 0;
}

}  // namespace corvessa::tools
