// corvessa bridge publish CONNECTION [--domain N] [--topic NAME] [--reliable]
#include "tools/bridge/bridge_publish.h"

#include <cstdio>
#include <cstring>

#include "client/corvessa.hpp"
#include "scene_points_sample.h"
#include "tools/bridge/bridge_entity.h"
#include "tools/bridge/bridge_sample.h"
#include "tools/client_options.h"
#include "tools/stop_signals.h"

namespace corvessa::tools {
namespace {

constexpr char kCommand[] = "bridge publish";
// The longest a wait on the side object lasts before the loop looks for a stop
// request: how long a stop may take.
constexpr uint32_t kStopCheckMs = 100;

using Sample = corvessa_msgs_msg_dds__ScenePoints_;
using SamplePoint = corvessa_msgs_msg_dds__ScenePoint_;

// The sample's writer: the side object's role, or where it does not describe
// the frame (an old client wrote only the block) the block's ClientUpdated bit.
uint8_t SampleWriter(const Scene& scene) {
  const bool client = scene.sideAgrees ? scene.writerRole == kCorvessaWriterClient
                                       : (scene.frame.flags & kClientUpdated) != 0;
  return client ? kBridgeWriterClient : kBridgeWriterServer;
}

// Fills `sample` from `scene`; its points are `buffer`'s. A point's id is
// its user's label from the side object, kBridgeUnknownUser where the side
// object does not describe the frame.
void FillSample(const char* connection, const Scene& scene, uint64_t counter,
                SamplePoint (&buffer)[kCorvessaPointsCapacity], Sample& sample) {
  const Snapshot& frame = scene.frame;
  sample = Sample{};
  sample.version = kBridgeSampleVersion;
  std::strncpy(sample.connection, connection, sizeof(sample.connection) - 1);
  sample.timestamp = frame.timestamp;
  sample.frame = counter;
  sample.writer = SampleWriter(scene);
  for (uint32_t i = 0; i < frame.pointCount; ++i) {
    const uint32_t id = scene.sideAgrees ? scene.users[i].label : kBridgeUnknownUser;
    buffer[i] = {frame.points[i].x, frame.points[i].y, frame.points[i].z, id};
  }
  sample.points._maximum = kCorvessaPointsCapacity;
  sample.points._length = frame.pointCount;
  sample.points._buffer = buffer;
  sample.points._release = false;
}

// A block that went back (its server started again on a lower clock) ends
// the wait as a time-out with that frame read: it is a new frame as well.
Status NewFrameStatus(Status waited, const Scene& scene, uint64_t last) {
  if (waited != kWaitTimeout || scene.frame.timestamp >= last) return waited;
  return scene.frame.blockPointCount > kCorvessaPointsCapacity ? kDamagedBlock : kOk;
}

}  // namespace

int RunBridgePublish(const BridgeOptions& options) {
  const char* connection = options.connection.c_str();
  if (options.connection.size() >= sizeof(Sample::connection)) {
    return ReportFailure(kCommand, "the connection string '%s' is longer than %zu bytes",
                         connection, sizeof(Sample::connection) - 1);
  }
  const StopSignals stopSignals(StopSignalMode::kBlock);
  if (!stopSignals.Armed()) return ReportFailure(kCommand, "blocking the stop signals failed");
  Block block;
  if (const std::optional<int> exit = OpenBlockOrExit(kCommand, connection, block)) return *exit;
  BridgeParticipant participant;
  if (const std::string failure = participant.Open(options); !failure.empty()) {
    return ReportFailure(kCommand, "%s", failure.c_str());
  }
  const QosPointer qos = BridgeQos(options.reliable);
  const dds_entity_t writer =
      dds_create_writer(participant.Participant(), participant.Topic(), qos.get(), nullptr);
  if (writer < 0) {
    return ReportFailure(kCommand, "%s", DdsFailure("creating the DDS writer", writer).c_str());
  }
  const std::string topic = DdsTopicName(options.topic);
  std::printf("corvessa bridge publish: publishing '%s' on %s, domain %u, %s\n", connection,
              topic.c_str(), options.domain, options.reliable ? "reliable" : "best effort");
  std::fflush(stdout);

  // Only frames published from now on, as watch does.
  Scene scene{};
  Status status = block.ReadScene(scene);
  if (status != kOk && status != kDamagedBlock) {
    return ReportFailure(kCommand, "reading the shared block of '%s' failed: %s", connection,
                         StatusText(status));
  }
  uint64_t published = 0;
  uint64_t last = scene.frame.timestamp;
  while (stopSignals.Received() == 0) {
    status = NewFrameStatus(block.WaitScene(last, kStopCheckMs, scene), scene, last);
    if (status == kNoPublication || status == kWaitTimeout || status == kLockTimeout) continue;
    last = scene.frame.timestamp;
    if (status == kDamagedBlock) {
      std::fprintf(stderr,
                   "corvessa %s: the frame at timestamp %llu is damaged (pointCount %u); "
                   "not published\n",
                   kCommand, static_cast<unsigned long long>(scene.frame.timestamp),
                   scene.frame.blockPointCount);
      continue;
    }
    if (status != kOk) {
      return ReportFailure(kCommand, "waiting for a frame on the shared block of '%s' failed: %s",
                           connection, StatusText(status));
    }
    SamplePoint points[kCorvessaPointsCapacity];
    Sample sample;
    FillSample(connection, scene, published + 1, points, sample);
    const dds_return_t written = dds_write(writer, &sample);
    if (written != DDS_RETCODE_OK) {
      // A frame lost is as with best effort; the next one may pass.
      std::fprintf(stderr, "corvessa %s: %s\n", kCommand,
                   DdsFailure("writing a sample", written).c_str());
      continue;
    }
    ++published;
  }
  std::printf("corvessa bridge publish: %s received; published %llu frames; stopped\n",
              StopSignals::NameOf(stopSignals.Received()),
              static_cast<unsigned long long>(published));
  return 0;
}

}  // namespace corvessa::tools
