// corvessa record.
#include "tools/record_command.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/client_options.h"
#include "tools/depth_source.h"
#include "tools/stop_signals.h"
#include "recording/recording_writer.h"

namespace corvessa::tools {
namespace {

using corvessa::StopSignals;
using corvessa_recording::RecordingWriter;

// Records depth frames from a source into a file until a limit, the end of the source, a failure
// or a stop signal. RunRecordCommand takes FILE out of the command line, leaves the rest to the
// shared client parser and passes the limits to Record. Record pulls frames from the DepthSource
// one at a time and appends each to the RecordingWriter, which is created with the first frame and
// finished after the loop. The writer's frame count also drives the loop: it tells the first frame
// from later ones and is compared with --frames.
constexpr char kCommand[] = "record";
constexpr char kUsage[] =
    "Usage: corvessa record CONNECTION FILE [--seconds S | --frames N]\n"
    "Records the depth frames of the sensor with this connection string into FILE,\n"
    "each compressed losslessly, with their timestamps, the sensor's intrinsics and\n"
    "its ground truth when it has some. Replay it with the connection string\n"
    "file:FILE. It records until S seconds or N frames are recorded, the source ends,\n"
    "or Ctrl-C; each of these finishes a valid file. On a terminal it shows progress.\n"
    "FILE must not exist: a recording replaces nothing.\n"
    "  --seconds S  stop after S seconds of the source's time (decimals allowed)\n"
    "  --frames N   stop after N frames\n"
    "Exit status: 0 recorded, 1 failure, 2 bad usage.\n";
constexpr double kProgressIntervalSeconds = 0.5;
constexpr double kMicrosPerSecond = 1e6;

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Starts with a carriage return, so each call overwrites the previous line; `end` is a newline
// only for the last one. 6000000 raw bytes in a 2000000 byte file show as "2.0 MB, compression
// 3.0:1"; an empty file gives 0.0 instead of a division by zero.
void PrintProgress(const RecordingWriter& writer, const char* end) {
  const double ratio = writer.FileBytes() > 0 ? static_cast<double>(writer.RawBytes()) /
                                                    static_cast<double>(writer.FileBytes())
                                              : 0.0;
  std::fprintf(stderr, "\r%llu frames, %.1f MB, compression %.1f:1%s",
               static_cast<unsigned long long>(writer.Frames()),
               static_cast<double>(writer.FileBytes()) / 1e6, ratio, end);
}

struct Limits {
  std::optional<uint64_t> frames;
  std::optional<double> seconds;
};

// Records until a limit, the source's end, a failure or a stop signal; 0 or 1.
int Record(const char* connection, const char* path, const Limits& limits) {
  DepthSource source;
  std::string error;
  if (!source.Open(connection, &error)) return ReportFailure(kCommand, "%s", error.c_str());
  RecordingWriter writer;
  const bool terminal = isatty(STDERR_FILENO) == 1;
  double lastProgress = 0;
  uint64_t firstTimestamp = 0;
  int result = 0;
  // Ctrl-C, SIGTERM and SIGHUP end the recording after the frame at hand: a whole file.
  const StopSignals stopSignals;
  while (stopSignals.Received() == 0 && !(limits.frames && writer.Frames() >= *limits.frames)) {
    XnDepthMetaData frame{};
    const XnStatus status = source.Next(&frame);
    if (status == StatusEndOfStream) break;
    if (status != StatusOk) {
      // A failed wait after a stop signal counts as a normal stop, so `result` stays 0.
      if (stopSignals.Received() != 0) break;
      result = ReportFailure(kCommand, "waiting for frame %llu failed: %s",
                             static_cast<unsigned long long>(writer.Frames()),
                             xnGetStatusString(status));
      break;
    }
    // The writer is created only now because it needs to know whether frames carry ground truth,
    // which the first frame shows. Its timestamp also becomes the zero point for --seconds: with a
    // limit of 2 and a first timestamp of 500000, a frame at 2500000 ends the loop and is not
    // recorded.
    if (writer.Frames() == 0) {
      firstTimestamp = frame.map.output.timestamp;
      if (!writer.Create(path, source.Intrinsics(), frame.truth != nullptr, connection, &error)) {
        return ReportFailure(kCommand, "%s", error.c_str());
      }
    } else if (limits.seconds && static_cast<double>(frame.map.output.timestamp - firstTimestamp) >=
                                     *limits.seconds * kMicrosPerSecond) {
      break;
    }
    if (!writer.Append(frame.map.output.frameId, frame.map.output.timestamp, frame.depth,
                       frame.truth, &error)) {
      result = ReportFailure(kCommand, "%s", error.c_str());
      break;
    }
    if (terminal && MonotonicSeconds() - lastProgress >= kProgressIntervalSeconds) {
      lastProgress = MonotonicSeconds();
      PrintProgress(writer, "");
    }
  }
  // No frame means that the writer was never created, so there is nothing to finish. An earlier
  // failure keeps its status and is not reported twice.
  if (writer.Frames() == 0) {
    return result != 0 ? result : ReportFailure(kCommand, "the source gave no frame");
  }
  // Also reached after a failed Next or Append once frames were recorded: the file is still
  // finished, while `result` keeps the failure status.
  if (!writer.Finish(&error)) return ReportFailure(kCommand, "%s", error.c_str());
  PrintProgress(writer, "\n");
  if (const int signal = stopSignals.Received(); signal != 0) {
    std::fprintf(stderr, "corvessa record: %s received; the recording is complete\n",
                 StopSignals::NameOf(signal));
  }
  return result;
}

}  // namespace

int RunRecordCommand(int argc, char** argv) {
  // FILE is the second argument; the rest is the client tools' command line.
  std::vector<char*> rest(argv, argv + argc);
  // FILE is removed before the shared parser runs: "record CONN out --frames 5" becomes "record
  // CONN --frames 5". If either place is missing or starts with '-', `path` stays null, and that
  // is reported only after ParseOrExit has had its say.
  const char* path = argc >= 3 && argv[1][0] != '-' && argv[2][0] != '-' ? argv[2] : nullptr;
  if (path != nullptr) rest.erase(rest.begin() + 2);
  ClientOptions options;
  if (const std::optional<int> exit =
          ParseOrExit(kCommand, static_cast<int>(rest.size()), rest.data(),
                      {.frames = true, .seconds = true}, kUsage, options)) {
    return *exit;
  }
  if (path == nullptr) return ReportUsageError(kCommand, "CONNECTION and FILE come first", kUsage);
  if (options.frames && options.seconds) {
    return ReportUsageError(kCommand, "--seconds and --frames exclude each other", kUsage);
  }
  return Record(options.connection, path, {options.frames, options.seconds});
}

}  // namespace corvessa::tools
