// corvessa bridge subscribe TOPIC --as LOCAL_CONNECTION [--domain N] [--reliable]
#include "tools/bridge/bridge_subscribe.h"

#include <cstdio>
#include <memory>
#include <string>

#include "scene_points_sample.h"
#include "shared/user_points.h"
#include "tools/bridge/bridge_entity.h"
#include "tools/bridge/bridge_sample.h"
#include "tools/bridge/mirror_block.h"
#include "tools/bridge/step_back_rule.h"
#include "tools/client_options.h"
#include "tools/stop_signals.h"

namespace corvessa::tools {
namespace {

constexpr char kCommand[] = "bridge subscribe";

using Sample = corvessa_msgs_msg_dds__ScenePoints_;

// Counts the frames mirrored, those the publisher's frame counter says never
// arrived and those refused as older than the mirror's; names each new
// source once and each step back.
class MirrorTally {
 public:
  void Written(const Sample& sample) {
    if (source_ != sample.connection) {
      source_ = sample.connection;
      std::printf("corvessa bridge subscribe: mirroring '%s'\n", source_.c_str());
    }
    if (mirrored_ != 0 && sample.timestamp <= lastTimestamp_) {
      std::printf(
          "corvessa bridge subscribe: the source went back from timestamp %llu to %llu; "
          "following it\n",
          static_cast<unsigned long long>(lastTimestamp_),
          static_cast<unsigned long long>(sample.timestamp));
    }
    std::fflush(stdout);
    // A counter that goes back is a publisher that started again.
    if (lastFrame_ != 0 && sample.frame > lastFrame_) missing_ += sample.frame - lastFrame_ - 1;
    lastFrame_ = sample.frame;
    lastTimestamp_ = sample.timestamp;
    ++mirrored_;
    refusing_ = false;
  }
  void Refused(const Sample& sample) {
    if (!refusing_) {
      std::fprintf(stderr,
                   "corvessa %s: refusing samples not newer than the mirror's frame (timestamp "
                   "%llu, the sample's %llu) until the source has started again\n",
                   kCommand, static_cast<unsigned long long>(lastTimestamp_),
                   static_cast<unsigned long long>(sample.timestamp));
    }
    refusing_ = true;
    lastFrame_ = sample.frame;
    ++refused_;
  }
  uint64_t Mirrored() const { return mirrored_; }
  uint64_t Missing() const { return missing_; }
  uint64_t RefusedCount() const { return refused_; }

 private:
  std::string source_;
  uint64_t lastFrame_ = 0;
  uint64_t lastTimestamp_ = 0;
  uint64_t mirrored_ = 0;
  uint64_t missing_ = 0;
  uint64_t refused_ = 0;
  bool refusing_ = false;
};

struct Mirroring {
  MirrorBlock& mirror;
  StepBackRule rule;
  MirrorTally tally;
};

// Writes one sample into the mirror, as its source's writer would with the
// source's timestamp and ids; a sample that cannot be a frame is named on
// standard error and skipped.
void MirrorSample(const Sample& sample, Mirroring& mirroring) {
  if (sample.version < kBridgeSampleVersion || sample.points._length > kScenePointsCapacity) {
    std::fprintf(stderr, "corvessa %s: skipped a sample of version %u with %u points\n", kCommand,
                 sample.version, sample.points._length);
    return;
  }
  ScenePoint points[kScenePointsCapacity];
  UserDetail users[kScenePointsCapacity];
  for (uint32_t i = 0; i < sample.points._length; ++i) {
    const auto& point = sample.points._buffer[i];
    points[i] = {point.x, point.y, point.z};
    users[i] = UserDetail{};
    users[i].label = static_cast<uint16_t>(point.user_id <= kUserLabelCount ? point.user_id
                                                                            : kBridgeUnknownUser);
  }
  const uint32_t role =
      sample.writer == kBridgeWriterClient ? kSideWriterClient : kSideWriterServer;
  const uint64_t now = xnOSGetMonotonicMicroseconds();
  const XnStatus status =
      mirroring.mirror.Write({sample.timestamp, points, users, sample.points._length, 0, 0, 0},
                             role, mirroring.rule.AllowsStepBack(sample.frame, now));
  if (status == StatusClientNotNewer) {
    mirroring.tally.Refused(sample);
    return;
  }
  if (status != StatusOk) {
    // The next sample comes within a frame period; the block only ages.
    std::fprintf(stderr, "corvessa %s: writing the frame at timestamp %llu failed: %s\n", kCommand,
                 static_cast<unsigned long long>(sample.timestamp), xnGetStatusString(status));
    return;
  }
  mirroring.rule.Written(sample.frame, now);
  mirroring.tally.Written(sample);
}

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
    if (info.valid_data) MirrorSample(*static_cast<const Sample*>(samples[0]), mirroring);
    dds_return_loan(reader, samples, taken);
  }
}

struct ListenerDeleter {
  void operator()(dds_listener_t* listener) const { dds_delete_listener(listener); }
};

}  // namespace

int RunBridgeSubscribe(const BridgeOptions& options) {
  const char* local = options.local.c_str();
  const StopSignals stopSignals(StopSignalMode::kBlock);
  if (!stopSignals.Armed()) return ReportFailure(kCommand, "blocking the stop signals failed");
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
  Mirroring mirroring{mirror, {}, {}};
  const std::unique_ptr<dds_listener_t, ListenerDeleter> listener(dds_create_listener(&mirroring));
  dds_lset_data_available(listener.get(), OnDataAvailable);
  const QosPointer qos = BridgeQos(options.reliable);
  const dds_entity_t reader =
      dds_create_reader(participant.Participant(), participant.Topic(), qos.get(), listener.get());
  if (reader < 0) {
    return ReportFailure(kCommand, "%s", DdsFailure("creating the DDS reader", reader).c_str());
  }
  const std::string topic = DdsTopicName(options.topic);
  std::printf("corvessa bridge subscribe: mirroring %s, domain %u, into '%s'\n", topic.c_str(),
              options.domain, local);
  std::fflush(stdout);

  const int signal = stopSignals.Wait();
  // Returns once a listener call under way has ended: the tally is settled.
  dds_set_listener(reader, nullptr);
  std::printf(
      "corvessa bridge subscribe: %s received; mirrored %llu frames, %llu missing by "
      "the frame counter, %llu refused as older; stopped\n",
      StopSignals::NameOf(signal), static_cast<unsigned long long>(mirroring.tally.Mirrored()),
      static_cast<unsigned long long>(mirroring.tally.Missing()),
      static_cast<unsigned long long>(mirroring.tally.RefusedCount()));
  return 0;
}

}  // namespace corvessa::tools
