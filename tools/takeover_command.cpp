// corvessa takeover CONNECTION [--seconds S]
#include "tools/takeover_command.h"

#include <chrono>
#include <cstdio>

#include "client/corvessa.hpp"
#include "framework/scene_meta_data.h"
#include "framework/telvaro.h"
#include "sensor/context_holder.h"
#include "sensor/initialize_sensor.h"
#include "sensor/node_holder.h"
#include "shared/user_points.h"
#include "tools/client_options.h"
#include "tools/stop_signals.h"

namespace corvessa::tools {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kDefaultSeconds = 5;

constexpr char kUsage[] =
    "Usage: corvessa takeover CONNECTION [--seconds S]\n"
    "Takes the scene analysis over from corvessa-server on the sensor with this\n"
    "connection string: opens the sensor itself, runs the scene analyzer of the\n"
    "vendor \"Dravenholt\" in this process and, for every frame, publishes the\n"
    "users' points (reduced as the server does) and their ids with the frame's\n"
    "timestamp and the ClientUpdated flag; frames the block has already passed\n"
    "are skipped. Its analyzer starts from the users in the block, so they keep\n"
    "their order. The server stops its analyzer meanwhile. After S\n"
    "seconds (default 5) it stops, and the server takes the analysis back once\n"
    "the block is older than its take-over limit.\n"
    "  --seconds S  how long to publish (decimals allowed)\n"
    "The module is found through TELVARO_MODULE_PATH, then beside the platform library.\n"
    "SIGINT, SIGTERM and SIGHUP end it early, handing back as after S seconds.\n"
    "Exit status: 0 published until the end (S seconds or a signal), 1 failure,\n"
    "2 bad usage.\n";

// The values go in by position, so their order here has to stay that of User's own members.
User ToClientUser(const UserDetail& user) {
  return {user.label, user.pixelCount, user.left,      user.top,
          user.right, user.bottom,     user.centroidX, user.centroidY};
}

}  // namespace

// Start-up opens the sensor, then the block, then starts the generators, and each failure there
// returns before anything is published. The loop then waits for a frame, reduces it to points and
// publishes it, until the time is up or a signal is noted.
int RunTakeoverCommand(int argc, char** argv) {
  ClientOptions options;
  // A returned value ends the command with that status; an empty one means the options are filled
  // in and the command goes on.
  if (const std::optional<int> exit =
          ParseOrExit("takeover", argc, argv, {.seconds = true}, kUsage, options)) {
    return *exit;
  }
  const char* connection = options.connection;
  // Caught from here on, so that a signal during the start-up also ends it
  // cleanly, before the first frame.
  const StopSignals stopSignals;

  // Holders are released in reverse order: the nodes before the context.
  ContextHolder context;
  NodeHolder sceneAnalyzer;
  NodeHolder depthGenerator;
  XnStatus status =
      InitializeSensor(context, sceneAnalyzer, depthGenerator, connection, "Dravenholt", stderr);
  if (status != StatusOk) {
    return ReportFailure("takeover", "opening the sensor '%s' failed: %s", connection,
                         xnGetStatusString(status));
  }
  Block block;
  if (const std::optional<int> exit = OpenBlockOrExit("takeover", connection, block)) {
    return *exit;
  }
  // Started only once the block is open, so a sensor whose block can't be opened is never set
  // generating.
  status = xnStartGeneratingAll(context.handle);
  if (status != StatusOk) {
    return ReportFailure("takeover", "starting the generators of '%s' failed: %s", connection,
                         xnGetStatusString(status));
  }
  // Seeded from the block, the analyzer gives each user the label the
  // server gave them, so the order of the points survives the hand-over.
  status = xnSetIntProperty(sceneAnalyzer.handle, "InitFromSM", 1);
  // Reported but not fatal: frames can be published without the seed, only the order of the users
  // may then differ from the server's.
  if (status != StatusOk) {
    std::fprintf(stderr, "corvessa takeover: seeding from the block of '%s' failed: %s\n",
                 connection, xnGetStatusString(status));
  }

  // The deadline is taken after start-up, so the time spent opening the sensor doesn't count
  // against S. Going through a double duration keeps decimals: 2.5 becomes two and a half seconds
  // in the clock's own ticks.
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(options.seconds.value_or(kDefaultSeconds)));
  xn::SceneMetaData frame;
  uint64_t published = 0;
  uint64_t skipped = 0;
  // Both conditions are tested only between frames, so a wait that began before the deadline runs
  // its course and its frame is still published.
  while (Clock::now() < end && stopSignals.Received() == 0) {
    // Updates all nodes of the context but returns on new data from the depth generator, so the
    // scene read next belongs to this update.
    status = xnWaitOneUpdateAll(context.handle, depthGenerator.handle);
    if (status != StatusOk) {
      return ReportFailure("takeover", "waiting for a frame of '%s' failed: %s", connection,
                           xnGetStatusString(status));
    }
    status = xnGetSceneMetaData(sceneAnalyzer.handle, frame.GetUnderlying());
    if (status != StatusOk) {
      return ReportFailure("takeover", "getting the scene of '%s' failed: %s", connection,
                           xnGetStatusString(status));
    }
    UserPoints points;
    status = ReduceUserPoints(frame.Data(), frame.XRes(), frame.YRes(), &points);
    if (status != StatusOk) {
      return ReportFailure("takeover", "reducing the scene of '%s' to points failed: %s",
                           connection, xnGetStatusString(status));
    }
    // Fresh and zeroed for each frame, so entries beyond points.count never carry users of an
    // earlier one. The count must stay within kCorvessaPointsCapacity, as it bounds the writes
    // into both arrays, and index i has to mean the same user in each.
    Point clientPoints[kCorvessaPointsCapacity] = {};
    User users[kCorvessaPointsCapacity] = {};
    for (uint32_t i = 0; i < points.count; ++i) {
      clientPoints[i] = {points.points[i].x, points.points[i].y, points.points[i].z};
      users[i] = ToClientUser(points.users[i]);
    }
    status = block.PublishScene(
        {frame.Timestamp(), clientPoints, users, points.count, frame.XRes(), frame.YRes()});
    if (status == kNotNewer) {
      // The server published this frame already (a take-over starts behind
      // it): readers must not see time go back.
      ++skipped;
      continue;
    }
    if (status != kOk) {
      // One missed frame is within the server's limit; a lasting failure
      // shows as the server taking back.
      std::fprintf(stderr, "corvessa takeover: publishing a frame failed: %s\n",
                   StatusText(status));
      continue;
    }
    ++published;
  }
  // Skipped frames don't count as success: with 0 published and 150 skipped the status is 1. After
  // a signal the same counts give 0, since an early stop was asked for.
  if (published == 0 && stopSignals.Received() == 0) {
    return ReportFailure("takeover", "no frame of '%s' was published", connection);
  }
  if (const int signal = stopSignals.Received(); signal != 0) {
    std::printf("corvessa takeover: %s received\n", StopSignals::NameOf(signal));
  }
  std::printf(
      "corvessa takeover: published %llu frames on '%s' (skipped %llu the block had passed); "
      "handing back\n",
      static_cast<unsigned long long>(published), connection,
      static_cast<unsigned long long>(skipped));
  // Returning is the whole hand-back, as nothing more is published. The locals go in reverse
  // order, with stopSignals last, so a signal during the clean-up is still only noted and can't
  // cut it short.
  return 0;
}

}  // namespace corvessa::tools
