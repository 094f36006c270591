// corvessa watch CONNECTION [--json] [--frames N] [--seconds S] [--every N]
#include "tools/watch_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "client/corvessa.hpp"
#include "tools/client_options.h"
#include "tools/frame_format.h"

namespace corvessa::tools {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUsage[] =
    "Usage: corvessa watch CONNECTION [--json] [--frames N] [--seconds S] [--every N]\n"
    "Prints one line per new frame of the shared block of the sensor with this\n"
    "connection string: its timestamp (microseconds of the sensor's clock), the\n"
    "frame's age (now on CLOCK_MONOTONIC minus its timestamp, as the built-in\n"
    "sensors count time), who wrote it (server, or client by the ClientUpdated\n"
    "flag) and the users' points (x, y, z).\n"
    "  --json       NDJSON: one object per frame with timestamp, age_us, flags,\n"
    "               writer and points as [x, y, z] lists\n"
    "  --frames N   end after N lines\n"
    "  --every N    a line for every N-th new frame only (the 1st, N+1-th, ...)\n"
    "  --seconds S  end after S seconds (decimals allowed)\n"
    "Without either it runs until interrupted. Exit status: 0 ended by --frames or\n"
    "--seconds, 1 failure (a damaged block, or no frame published for 5 s),\n"
    "2 bad usage.\n";

}  // namespace

int RunWatchCommand(int argc, char** argv) {
  ClientOptions options;
  if (const std::optional<int> exit = ParseOrExit(
          "watch", argc, argv, {.json = true, .frames = true, .seconds = true, .every = true}, kUsage, options)) {
    return *exit;
  }

  Block block;
  if (const std::optional<int> exit = OpenBlockOrExit("watch", options.connection, block)) {
    return *exit;
  }
  std::optional<Clock::time_point> end;
  if (options.seconds) {
    end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(*options.seconds));
  }
  // Only frames published from now on: the one in the block is not new.
  Snapshot frame{};
  Status status = block.Read(frame);
  if (status != kOk && status != kDamagedBlock) {
    return ReportFailure("watch", "reading the shared block of '%s' failed: %s", options.connection,
                         StatusText(status));
  }
  const uint64_t every = options.every.value_or(1);
  for (uint64_t shown = 0, seen = 0; !options.frames || shown < *options.frames;) {
    uint32_t waitMs = kWatchSilenceLimitMs;
    if (end) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end - Clock::now());
      if (left.count() <= 0) break;
      waitMs = static_cast<uint32_t>(std::min<int64_t>(left.count(), waitMs));
    }
    status = block.WaitNewer(frame.timestamp, waitMs, frame);
    if (status == kNoPublication && waitMs < kWatchSilenceLimitMs) continue;  // --seconds is up
    if (status == kDamagedBlock) {
      return ReportFailure("watch",
                           "the shared block of '%s' is damaged at timestamp %llu: "
                           "pointCount %u exceeds %d",
                           options.connection, static_cast<unsigned long long>(frame.timestamp),
                           frame.blockPointCount, kCorvessaPointsCapacity);
    }
    if (status == kNoPublication) {
      return ReportFailure("watch",
                           "no frame was published on the shared block of '%s' for %u ms "
                           "(is corvessa-server running?)",
                           options.connection, kWatchSilenceLimitMs);
    }
    if (status != kOk) {
      return ReportFailure("watch", "waiting for a frame on the shared block of '%s' failed: %s",
                           options.connection, StatusText(status));
    }
    if (seen++ % every != 0) continue;
    const int64_t ageUs = FrameAgeUs(frame);
    const std::string line =
        options.json ? FormatFrameJson(frame, ageUs) : FormatFrameText(frame, ageUs);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    ++shown;
  }
  return 0;
}

}  // namespace corvessa::tools
