// corvessa bridge subscribe TOPIC --as LOCAL_CONNECTION [--domain N] [--reliable]
#include "tools/bridge/bridge_subscribe.h"

#include <cstdio>
#include <memory>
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

struct Mirroring {
  MirrorBlock& mirror;
  MirrorTally tally;
};

// The reader's listener: takes every sample it holds into the mirror. It
// runs on the DDS thread that received them, so a frame reaches the block
// without waking another thread first.
void OnDataAvailable(dds_entity_t reader, void* argument) {
  Mirroring& mirroring = *static_cast<Mirroring*>(argument);
  for (;;) {
    void* samples[1] = {nullptr};
    dds_sample_info_t info;
    const dds_return_t taken = dds_take(reader, samples, &info, 1, 1);
    if (taken < 0) {
      std::fprintf(stderr, "corvessa %s: %s\n", kCommand,
                   DdsFailure("taking samples from the DDS reader", taken).c_str());
    }
    if (taken <= 0) return;
    if (info.valid_data) {
      MirrorSample(*static_cast<const Sample*>(samples[0]), mirroring.mirror, mirroring.tally);
    }
    dds_return_loan(reader, samples, taken);
  }
}

struct ListenerDeleter {
  void operator()(dds_listener_t* listener) const { dds_delete_listener(listener); }
};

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
  Mirroring mirroring{mirror, {}};
  const std::unique_ptr<dds_listener_t, ListenerDeleter> listener(dds_create_listener(&mirroring));
  dds_lset_data_available(listener.get(), OnDataAvailable);
  const QosPointer qos = BridgeQos(options.reliable);
  const dds_entity_t reader = dds_create_reader(participant.Participant(), participant.Topic(),
                                                qos.get(), listener.get());
  if (reader < 0) {
    return ReportFailure(kCommand, "%s", DdsFailure("creating the DDS reader", reader).c_str());
  }
  const std::string topic = DdsTopicName(options.topic);
  std::printf("corvessa bridge subscribe: mirroring %s, domain %u, into '%s'\n", topic.c_str(),
              options.domain, local);
  std::fflush(stdout);

  WaitForStopRequest();
  // Returns once a listener call under way has ended: the tally is settled.
  dds_set_listener(reader, nullptr);
  std::printf("corvessa bridge subscribe: mirrored %llu frames, %llu missing by the frame "
              "counter; stopped\n",
              static_cast<unsigned long long>(mirroring.tally.Mirrored()),
              static_cast<unsigned long long>(mirroring.tally.Missing()));
  return 0;
}

}  // namespace corvessa::tools
