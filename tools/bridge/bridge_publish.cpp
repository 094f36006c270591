// corvessa bridge publish CONNECTION [--domain N] [--topic NAME] [--reliable]
#include "tools/bridge/bridge_publish.h"

#include <cstdio>
#include <cstring>

#include "client/corvessa.hpp"
#include "scene_points_sample.h"
#include "tools/bridge/bridge_entity.h"
#include "tools/bridge/bridge_sample.h"
#include "tools/bridge/stop_request.h"
#include "tools/client_options.h"

namespace corvessa::tools {
namespace {

// Forwards frames from a shared block to a DDS topic until a stop signal arrives. RunBridgePublish
// blocks the signals, opens the block, then makes the participant and the writer; a failure in any
// of these steps ends the command with status 1. A first read only gives the timestamp to start
// from. After that the loop waits for a newer frame, has FillSample copy it into a sample on the
// stack, and writes that, while one Snapshot carries the last timestamp from each wait to the
// next.
constexpr char kCommand[] = "bridge publish";
// The longest a wait on the block lasts before the loop looks for a stop
// request: how long a stop may take.
constexpr uint32_t kStopCheckMs = 100;

using Sample = corvessa_msgs_msg_dds__ScenePoints_;
using SamplePoint = corvessa_msgs_msg_dds__ScenePoint_;

// Fills `sample` from `frame`; its points are `buffer`'s. Until user ids
// come with the block, a point's id is its place in label order, from 1.
void FillSample(const char* connection, const Snapshot& frame, uint64_t counter,
                SamplePoint (&buffer)[kCorvessaPointsCapacity], Sample& sample) {
  // The caller's sample arrives uninitialized, and the strncpy below stops one byte short of the
  // array's end, so the terminating zero comes from this clearing.
  sample = Sample{};
  sample.version = kBridgeSampleVersion;
  std::strncpy(sample.connection, connection, sizeof(sample.connection) - 1);
  sample.timestamp = frame.timestamp;
  sample.frame = counter;
  sample.writer = (frame.flags & kClientUpdated) != 0 ? kBridgeWriterClient : kBridgeWriterServer;
  for (uint32_t i = 0; i < frame.pointCount; ++i) {
    buffer[i] = {frame.points[i].x, frame.points[i].y, frame.points[i].z, i + 1};
  }
  sample.points._maximum = kCorvessaPointsCapacity;
  // Only this many entries of the buffer were filled: with 3 points the ids are 1, 2 and 3, and
  // the entries after them stay uninitialized.
  sample.points._length = frame.pointCount;
  sample.points._buffer = buffer;
  // The buffer is the caller's stack array, so the sequence must not claim to own it; with true,
  // freeing the sample through DDS would try to release it.
  sample.points._release = false;
}

}  // namespace

int RunBridgePublish(const BridgeOptions& options) {
  const char* connection = options.connection.c_str();
  // The field's size counts the terminating zero, so an equal length is already one byte too long.
  // Without this check FillSample would cut the name short.
  if (options.connection.size() >= sizeof(Sample::connection)) {
    return ReportFailure(kCommand, "the connection string '%s' is longer than %zu bytes",
                         connection, sizeof(Sample::connection) - 1);
  }
  if (!BlockStopSignals()) return ReportFailure(kCommand, "blocking SIGTERM and SIGINT failed");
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
  // Standard output is fully buffered when it is not a terminal, so without the flush this line
  // could stay unseen while the loop runs.
  std::fflush(stdout);

  // Only frames published from now on, as watch does.
  Snapshot frame{};
  Status status = block.Read(frame);
  // A damaged frame is good enough here, because this read is never published.
  if (status != kOk && status != kDamagedBlock) {
    return ReportFailure(kCommand, "reading the shared block of '%s' failed: %s", connection,
                         StatusText(status));
  }
  uint64_t published = 0;
  while (!StopRequested()) {
    status = block.WaitNewer(frame.timestamp, kStopCheckMs, frame);
    // No new frame came within this wait, which is no failure; going round again reaches the stop
    // check.
    if (status == kNoPublication || status == kWaitTimeout || status == kLockTimeout) continue;
    if (status == kDamagedBlock) {
      std::fprintf(stderr,
                   "corvessa %s: the frame at timestamp %llu is damaged (pointCount %u); "
                   "not published\n",
                   kCommand, static_cast<unsigned long long>(frame.timestamp),
                   frame.blockPointCount);
      continue;
    }
    if (status != kOk) {
      return ReportFailure(kCommand, "waiting for a frame on the shared block of '%s' failed: %s",
                           connection, StatusText(status));
    }
    // The sample points into this array, so the array must outlive the dds_write call.
    SamplePoint points[kCorvessaPointsCapacity];
    Sample sample;
    // Numbering starts at 1; the subscriber's MirrorTally takes 0 to mean that no frame has been
    // seen yet.
    FillSample(connection, frame, published + 1, points, sample);
    const dds_return_t written = dds_write(writer, &sample);
    if (written != DDS_RETCODE_OK) {
      // A frame lost is as with best effort; the next one may pass.
      std::fprintf(stderr, "corvessa %s: %s\n", kCommand,
                   DdsFailure("writing a sample", written).c_str());
      continue;
    }
    ++published;
  }
  std::printf("corvessa bridge publish: published %llu frames; stopped\n",
              static_cast<unsigned long long>(published));
  return 0;
}

}  // namespace corvessa::tools
