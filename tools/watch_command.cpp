// corvessa watch CONNECTION [--json | --view | --stats] [--frames N] [--seconds S] [--every N]
#include "tools/watch_command.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "client/corvessa.hpp"
#include "tools/client_options.h"
#include "tools/frame_format.h"
#include "tools/stop_signals.h"
#include "tools/watch_stats.h"
#include "tools/watch_view.h"

namespace corvessa::tools {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUsage[] =
    "Usage: corvessa watch CONNECTION [--json | --view | --stats] [--frames N] [--seconds S]\n"
    "                      [--every N]\n"
    "Prints one line per new frame of the shared block of the sensor with this\n"
    "connection string: its timestamp (microseconds of the sensor's clock), the\n"
    "frame's age (now on CLOCK_MONOTONIC minus its timestamp, as the built-in\n"
    "sensors count time), who wrote it (server, or client by the ClientUpdated\n"
    "flag) and the users' points (x, y, z), each after its user's id (#N).\n"
    "  --json       NDJSON: one object per frame, as corvessa dump --json gives,\n"
    "               with age_us\n"
    "  --view       redraw one screen in place: the map scaled to a grid with each\n"
    "               user's id at its point, rate, age and writer (lines when\n"
    "               standard output is not a terminal)\n"
    "  --stats      no frames, a summary line each second\n"
    "  --frames N   end after N lines (screens)\n"
    "  --every N    a line (screen) for every N-th new frame only (the 1st, N+1-th, ...)\n"
    "  --seconds S  end after S seconds (decimals allowed)\n"
    "Without either it runs until interrupted (Ctrl-C). At the end a summary goes\n"
    "to standard error (with --stats to standard output): frames, the rate from\n"
    "the timestamps, gaps over 1.5 periods, age p50/p99. Exit status: 0 ended by\n"
    "--frames, --seconds or Ctrl-C, 1 failure (a damaged block, or no frame\n"
    "published for 5 s), 2 bad usage.\n";

// Waits are cut into slices so that Ctrl-C ends the watch promptly.
constexpr uint32_t kSliceMs = 200;

// One form of output per run; ChooseOutput picks it and FramePrinter acts on it.
enum class Output { kLines, kJson, kView, kStats };

// Rounds up so that a remainder below a millisecond still gives a real wait: 200 microseconds
// become 1, where rounding down would give 0 and make the loop spin. A time already past gives 0.
uint32_t CeilMs(Clock::duration duration) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, UINT32_MAX));
}

// Owns the state of the terminal for as long as frames are shown: in the view the cursor is hidden
// from construction to destruction. A copy would bring it back too early, hence no copying.
class FramePrinter {
 public:
  FramePrinter(Output output, const char* connection) : output_(output), connection_(connection) {
    if (output_ == Output::kView) std::fputs("\x1b[2J\x1b[?25l", stdout);  // clear, hide cursor
  }
  // Runs on each way out of Watch after construction, so the cursor comes back after a failure as
  // well.
  ~FramePrinter() {
    if (output_ == Output::kView) std::fputs("\x1b[?25h", stdout);
  }
  FramePrinter(const FramePrinter&) = delete;
  FramePrinter& operator=(const FramePrinter&) = delete;

  // The view fitted to the terminal's size at this frame, so that a small
  // or resized terminal neither wraps nor scrolls.
  void ShowInPlace(const Scene& scene, int64_t ageUs) const {
    winsize size{};
    // When the size can't be had it becomes zero, which GridRowsFor takes as a request for the
    // full grid and InPlace as no limit on columns or rows.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) size = {};
    const std::string screen =
        RenderView(connection_, scene, ageUs, GridRowsFor(scene, size.ws_row));
    std::fputs(InPlace(screen, size.ws_col, size.ws_row).c_str(), stdout);
  }

  void Show(const Scene& scene, int64_t ageUs, const WatchStats& stats) {
    switch (output_) {
      case Output::kLines:
        std::printf("%s\n", FormatFrameText(scene, ageUs).c_str());
        break;
      case Output::kJson:
        std::printf("%s\n", FormatFrameJson(scene, ageUs).c_str());
        break;
      case Output::kView:
        ShowInPlace(scene, ageUs);
        break;
      case Output::kStats:
        // Only an arriving frame gets here, so a summary appears with the first frame at least a
        // second after the previous one, and none appears while the block is silent.
        if (Clock::now() - lastStats_ < std::chrono::seconds(1)) return;
        lastStats_ = Clock::now();
        std::printf("%s\n", stats.Summary().c_str());
        break;
    }
    // Standard output is fully buffered when it goes to a pipe or file; flushing lets a reader get
    // each line as its frame arrives.
    std::fflush(stdout);
  }

 private:
  Output output_;
  const char* connection_;
  Clock::time_point lastStats_ = Clock::now();
};

// The view needs a terminal to redraw, so without one --view falls through to plain lines.
// RunWatchCommand has already refused combinations, so the order of the tests decides nothing.
Output ChooseOutput(const ClientOptions& options) {
  if (options.json) return Output::kJson;
  if (options.stats) return Output::kStats;
  if (options.view && isatty(STDOUT_FILENO)) return Output::kView;
  return Output::kLines;
}

// Shows frames until --frames, --seconds, a stop signal (Ctrl-C) or a
// failure; returns the exit status.
int Watch(const ClientOptions& options, const Block& block, const StopSignals& stopSignals,
          WatchStats& stats) {
  const char* connection = options.connection;
  std::optional<Clock::time_point> end;
  if (options.seconds) {
    end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(*options.seconds));
  }
  // Only frames published from now on: the one in the block is not new.
  Scene scene{};
  // Gives the loop the timestamp to wait beyond. Damage in this old frame doesn't end the watch
  // yet; it does when a wait in the loop reports it.
  Status status = block.ReadScene(scene);
  if (status != kOk && status != kDamagedBlock) {
    return ReportFailure("watch", "reading the shared block of '%s' failed: %s", connection,
                         StatusText(status));
  }
  // Made only after the first read has succeeded, so a failure there leaves the screen uncleared.
  FramePrinter printer(ChooseOutput(options), connection);
  Clock::time_point lastFrame = Clock::now();
  const auto silenceLimit = std::chrono::milliseconds(kWatchSilenceLimitMs);
  const uint64_t every = options.every.value_or(1);
  // The header advances nothing: shown grows only at the bottom of the body, so rounds that time
  // out or that --every passes over don't use up --frames.
  for (uint64_t shown = 0;
       (!options.frames || shown < *options.frames) && stopSignals.Received() == 0;) {
    const Clock::time_point now = Clock::now();
    // Tested before the silence limit, so when both fall due together the watch ends with 0 and
    // not as a failure.
    if (end && now >= *end) break;
    if (now - lastFrame >= silenceLimit) {
      return ReportFailure("watch",
                           "no frame was published on the shared block of '%s' for %u ms "
                           "(is corvessa-server running?)",
                           connection, kWatchSilenceLimitMs);
    }
    // The shortest of three times: the slice, what is left of the silence limit and what is left
    // of --seconds. With the last frame 4900 ms ago and 50 ms to the end, the waits are 200, 100
    // and 50, so 50 is used.
    uint32_t waitMs = std::min(kSliceMs, CeilMs(lastFrame + silenceLimit - now));
    if (end) waitMs = std::min(waitMs, CeilMs(*end - now));
    status = block.WaitScene(scene.frame.timestamp, waitMs, scene);
    // lastFrame stays as it is, so silence adds up over the slices: 25 empty waits of 200 ms reach
    // the limit of 5000.
    if (status == kNoPublication || status == kWaitTimeout) continue;
    if (status == kDamagedBlock) {
      return ReportFailure("watch",
                           "the shared block of '%s' is damaged at timestamp %llu: "
                           "pointCount %u exceeds %d",
                           connection, static_cast<unsigned long long>(scene.frame.timestamp),
                           scene.frame.blockPointCount, kCorvessaPointsCapacity);
    }
    if (status != kOk) {
      return ReportFailure("watch", "waiting for a frame on the shared block of '%s' failed: %s",
                           connection, StatusText(status));
    }
    // The time of arrival on this process's clock, not the frame's timestamp, as the silence limit
    // measures how long the watch has waited.
    lastFrame = Clock::now();
    const int64_t ageUs = FrameAgeUs(scene.frame);
    // Added before the --every test, so the rate, gaps and ages cover the frames that aren't shown
    // too.
    stats.Add(scene.frame.timestamp, ageUs);
    // Frames() already includes this frame, so subtracting 1 makes the first one index 0: with
    // --every 3 the frames 1, 4 and 7 are shown.
    if ((stats.Frames() - 1) % every != 0) continue;
    printer.Show(scene, ageUs, stats);
    ++shown;
  }
  return 0;
}

}  // namespace

int RunWatchCommand(int argc, char** argv) {
  ClientOptions options;
  if (const std::optional<int> exit = ParseOrExit("watch", argc, argv,
                                                  {.json = true,
                                                   .frames = true,
                                                   .seconds = true,
                                                   .view = true,
                                                   .stats = true,
                                                   .every = true},
                                                  kUsage, options)) {
    return *exit;
  }
  if (int{options.json} + int{options.view} + int{options.stats} > 1) {
    return ReportUsageError("watch", "--json, --view and --stats exclude each other", kUsage);
  }
  Block block;
  if (const std::optional<int> exit = OpenBlockOrExit("watch", options.connection, block)) {
    return *exit;
  }
  const StopSignals stopSignals;
  WatchStats stats;
  const int status = Watch(options, block, stopSignals, stats);
  // Printed after a failure too. It goes to standard error so that lines or JSON on standard
  // output hold nothing but frames; with --stats the summaries are the output.
  std::fprintf(options.stats ? stdout : stderr, "corvessa watch: %s\n", stats.Summary().c_str());
  return status;
}

}  // namespace corvessa::tools
