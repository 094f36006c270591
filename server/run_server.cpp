// The server after its settings: start-up, the serving loop with its two
// modes, and the end in reverse order of creation.
#include "server/run_server.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "framework/scene_meta_data.h"
#include "sensor/context_holder.h"
#include "sensor/initialize_sensor.h"
#include "sensor/node_holder.h"
#include "shared/scene_points_block.h"
#include "shared/shared_memory_scene_points.h"

namespace {

constexpr char kLogMask[] = "Corvessa";

enum class Mode { kServing, kStandby };

XnStatus ReportFailure(const char* step, XnStatus status) {
  std::printf("%s failed: %s\n", step, xnGetStatusString(status));
  return status;
}

// A count or a time in whole milliseconds as the int that "%d" takes.
int LogInt(uint64_t value) { return static_cast<int>(std::min<uint64_t>(value, INT_MAX)); }
int LogMilliseconds(uint64_t microseconds) { return LogInt(microseconds / 1000); }

// One pass per depth frame until an exit holds. A pass that cannot have
// the block's mutex within its wait leaves the block alone and logs it.
void Serve(const ServerSettings& settings, const ContextHolder& context,
           const NodeHolder& depthGenerator, const NodeHolder& sceneAnalyzer,
           SharedMemoryScenePoints& shared, xn::SceneMetaData& sceneFrame) {
  Mode mode = Mode::kServing;
  uint64_t servingSince = 0;
  uint32_t failedWaits = 0;
  bool firstPass = true;
  for (;;) {
    const XnStatus wait = xnWaitOneUpdateAll(context.handle, depthGenerator.handle);
    if (wait != StatusOk) {
      xnLogWrite(kLogMask, kLogSeverityError, __FILE__, __LINE__, "Failed in wait: %s",
                 xnGetStatusString(wait));
      ++failedWaits;
    } else {
      failedWaits = 0;
    }
    if (failedWaits >= settings.maxConsecutiveErrors) {
      xnLogWrite(kLogMask, kLogSeverityError, __FILE__, __LINE__,
                 "Too many errors (%d >= %d), quitting", LogInt(failedWaits),
                 LogInt(settings.maxConsecutiveErrors));
      return;
    }
    const uint64_t now = xnGetTimestamp(depthGenerator.handle);
    if (firstPass) {
      servingSince = now;
      firstPass = false;
    }

    if (mode == Mode::kServing) {
      xnGetSceneMetaData(sceneAnalyzer.handle, sceneFrame.GetUnderlying());
      bool clientUpdated = false;
      const XnStatus lock = xnOSLockMutex(shared.mutexHandle, kBlockLockTimeoutMs);
      if (lock == StatusOk) {
        shared.Update(sceneFrame);
        clientUpdated = (shared.block->flags & kClientUpdatedFlag) != 0;
        xnOSUnLockMutex(shared.mutexHandle);
      } else {
        xnLogWrite(kLogMask, kLogSeverityError, __FILE__, __LINE__,
                   "Failed to lock shared memory: %s", xnGetStatusString(lock));
      }
      if (clientUpdated) {
        mode = Mode::kStandby;
        xnStopGenerating(sceneAnalyzer.handle);
        xnLogWrite(kLogMask, kLogSeverityVerbose, __FILE__, __LINE__,
                   "Shared memory updated by client - server doesn't run Scene Analyzer");
      }
      const uint64_t elapsed = now - servingSince;
      if (elapsed > uint64_t{settings.noClientsExit}) {
        xnLogWrite(kLogMask, kLogSeverityVerbose, __FILE__, __LINE__,
                   "No clients for %d (>%d) milliseconds - quitting\n", LogMilliseconds(elapsed),
                   LogMilliseconds(settings.noClientsExit));
        return;
      }
    } else {
      const XnStatus lock = xnOSLockMutex(shared.mutexHandle, kBlockLockTimeoutMs);
      if (lock != StatusOk) {
        xnLogWrite(kLogMask, kLogSeverityError, __FILE__, __LINE__,
                   "Failed to lock shared memory: %s", xnGetStatusString(lock));
        continue;
      }
      const uint64_t age = now - shared.block->timestamp;
      if (age > uint64_t{settings.noClientsTakeOver}) {
        xnLogWrite(kLogMask, kLogSeverityVerbose, __FILE__, __LINE__,
                   "No client update for %d (>%d) milliseconds - taking over\n",
                   LogMilliseconds(age), LogMilliseconds(settings.noClientsTakeOver));
        xnStartGenerating(sceneAnalyzer.handle);
        xnSetIntProperty(sceneAnalyzer.handle, "InitFromSM", 1);
        servingSince = now;
        shared.block->flags &= ~kClientUpdatedFlag;
        mode = Mode::kServing;
      }
      xnOSUnLockMutex(shared.mutexHandle);
    }
  }
}

}  // namespace

XnStatus RunServer(const char* connectionString, const ServerSettings& settings) {
  // Declared in the order of creation; destroyed in the reverse one, which
  // releases the scene analyzer, then the depth generator, then the context.
  ContextHolder context;
  NodeHolder depthGenerator;
  NodeHolder sceneAnalyzer;
  XnStatus status = InitializeSensor(context, sceneAnalyzer, depthGenerator, connectionString);
  if (status != StatusOk) return ReportFailure("Telvaro initialization", status);

  SharedMemoryScenePoints shared;
  status = shared.Init(connectionString);
  if (status != StatusOk) return ReportFailure("Initialization of shared memory", status);
  status = shared.Create();
  if (status != StatusOk) return ReportFailure("Create Shared Memory", status);
  status = shared.CreateSide(settings.noClientsExit, settings.noClientsTakeOver);
  if (status != StatusOk) return ReportFailure("Create Side Object", status);

  xnStartGeneratingAll(context.handle);
  xn::SceneMetaData sceneFrame;
  xnLogWrite(kLogMask, kLogSeverityVerbose, __FILE__, __LINE__, "Starting server");
  Serve(settings, context, depthGenerator, sceneAnalyzer, shared, sceneFrame);

  if (settings.logEnabled) xnLogClose();
  return StatusOk;
}
