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
#include "tools/stop_signals.h"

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

void LogLockFailure(XnStatus lock) {
  xnLogWrite(kLogMask, kLogSeverityError, __FILE__, __LINE__, "Failed to lock shared memory: %s",
             xnGetStatusString(lock));
}

// How long the block's timestamp has stood ahead of the depth frames. Update
// publishes only frames newer than the block, so a timestamp from the future
// (a client's clock running ahead, damaged bytes) would stop publication for
// good; it is trusted for the take-over limit, counted from the first pass
// that saw it ahead, and then overwritten: readers see time go back once.
class AheadOfFrames {
 public:
  // Called by every pass that reads the block: for how long its timestamp
  // has stood ahead of the frames, in every pass since; 0 when it is not.
  uint64_t Note(uint64_t blockTimestamp, uint64_t now) {
    if (blockTimestamp <= now) {
      watching_ = false;
      return 0;
    }
    if (!watching_) {
      watching_ = true;
      since_ = now;
    }
    return now - since_;
  }

 private:
  bool watching_ = false;
  uint64_t since_ = 0;
};

enum class PassEnd { kGoOn, kQuit };

// The loop's state and its passes: one per depth frame until an exit holds.
// A pass that cannot have the block's mutex within its wait leaves the block
// alone and logs it.
class ServingLoop {
 public:
  ServingLoop(const ServerSettings& settings, const ContextHolder& context,
              const NodeHolder& depthGenerator, const NodeHolder& sceneAnalyzer,
              SharedMemoryScenePoints& shared, xn::SceneMetaData& sceneFrame,
              const corvessa::StopSignals& stopSignals)
      : settings_(settings),
        context_(context),
        depthGenerator_(depthGenerator),
        sceneAnalyzer_(sceneAnalyzer),
        shared_(shared),
        sceneFrame_(sceneFrame),
        stopSignals_(stopSignals) {}

  void Run() {
    for (;;) {
      const bool waited = Wait();
      if (failedWaits_ >= settings_.maxConsecutiveErrors) {
        xnLogWrite(kLogMask, kLogSeverityError, __FILE__, __LINE__,
                   "Too many errors (%d >= %d), quitting", LogInt(failedWaits_),
                   LogInt(settings_.maxConsecutiveErrors));
        return;
      }
      const uint64_t now = xnGetTimestamp(depthGenerator_.handle);
      // A failed wait brings no frame, so its timestamp is no start.
      if (firstPass_ && waited) {
        servingSince_ = now;
        firstPass_ = false;
      }
      const PassEnd end = mode_ == Mode::kServing ? ServingPass(now) : StandbyPass(now);
      if (end == PassEnd::kQuit) return;
      if (const int signal = stopSignals_.Received(); signal != 0) {
        xnLogWrite(kLogMask, kLogSeverityVerbose, __FILE__, __LINE__, "Received %s - quitting\n",
                   corvessa::StopSignals::NameOf(signal));
        return;
      }
    }
  }

 private:
  // Whether the wait brought a frame; counts the failures in a row.
  bool Wait() {
    const XnStatus wait = xnWaitOneUpdateAll(context_.handle, depthGenerator_.handle);
    if (wait == StatusOk) {
      failedWaits_ = 0;
      return true;
    }
    xnLogWrite(kLogMask, kLogSeverityError, __FILE__, __LINE__, "Failed in wait: %s",
               xnGetStatusString(wait));
    ++failedWaits_;
    return false;
  }

  PassEnd ServingPass(uint64_t now) {
    xnGetSceneMetaData(sceneAnalyzer_.handle, sceneFrame_.GetUnderlying());
    bool clientUpdated = false;
    const XnStatus lock = xnOSLockMutex(shared_.mutexHandle, kBlockLockTimeoutMs);
    if (lock == StatusOk) {
      RewindWhenAheadTooLong(now);
      shared_.Update(sceneFrame_);
      clientUpdated = (shared_.block->flags & kClientUpdatedFlag) != 0;
      xnOSUnLockMutex(shared_.mutexHandle);
    } else {
      LogLockFailure(lock);
    }
    if (clientUpdated) {
      mode_ = Mode::kStandby;
      xnStopGenerating(sceneAnalyzer_.handle);
      xnLogWrite(kLogMask, kLogSeverityVerbose, __FILE__, __LINE__,
                 "Shared memory updated by client - server doesn't run Scene Analyzer");
    }
    if (firstPass_) return PassEnd::kGoOn;  // no frame yet to measure from
    const uint64_t elapsed = now - servingSince_;
    if (elapsed <= uint64_t{settings_.noClientsExit}) return PassEnd::kGoOn;
    xnLogWrite(kLogMask, kLogSeverityVerbose, __FILE__, __LINE__,
               "No clients for %d (>%d) milliseconds - quitting\n", LogMilliseconds(elapsed),
               LogMilliseconds(settings_.noClientsExit));
    return PassEnd::kQuit;
  }

  // Under the mutex: a block ahead of the frames for longer than the
  // take-over limit is set back, so that Update publishes this frame.
  void RewindWhenAheadTooLong(uint64_t now) {
    const uint64_t aheadFor = ahead_.Note(shared_.block->timestamp, now);
    if (aheadFor <= uint64_t{settings_.noClientsTakeOver}) return;
    xnLogWrite(kLogMask, kLogSeverityError, __FILE__, __LINE__,
               "Block timestamp ahead of the frames for %d (>%d) milliseconds - "
               "publishing again\n",
               LogMilliseconds(aheadFor), LogMilliseconds(settings_.noClientsTakeOver));
    shared_.block->timestamp = 0;
  }

  PassEnd StandbyPass(uint64_t now) {
    const XnStatus lock = xnOSLockMutex(shared_.mutexHandle, kBlockLockTimeoutMs);
    if (lock != StatusOk) {
      LogLockFailure(lock);
      return PassEnd::kGoOn;
    }
    const uint64_t blockTime = shared_.block->timestamp;
    ahead_.Note(blockTime, now);
    const uint64_t age = now - blockTime;
    if (age > uint64_t{settings_.noClientsTakeOver}) TakeOver(now, age);
    xnOSUnLockMutex(shared_.mutexHandle);
    return PassEnd::kGoOn;
  }

  // Under the mutex.
  void TakeOver(uint64_t now, uint64_t age) {
    xnLogWrite(kLogMask, kLogSeverityVerbose, __FILE__, __LINE__,
               "No client update for %d (>%d) milliseconds - taking over\n",
               LogMilliseconds(age), LogMilliseconds(settings_.noClientsTakeOver));
    xnStartGenerating(sceneAnalyzer_.handle);
    xnSetIntProperty(sceneAnalyzer_.handle, "InitFromSM", 1);
    servingSince_ = now;
    shared_.block->flags &= ~kClientUpdatedFlag;
    mode_ = Mode::kServing;
  }

  const ServerSettings& settings_;
  const ContextHolder& context_;
  const NodeHolder& depthGenerator_;
  const NodeHolder& sceneAnalyzer_;
  SharedMemoryScenePoints& shared_;
  xn::SceneMetaData& sceneFrame_;
  const corvessa::StopSignals& stopSignals_;
  Mode mode_ = Mode::kServing;
  uint64_t servingSince_ = 0;
  uint32_t failedWaits_ = 0;
  bool firstPass_ = true;
  AheadOfFrames ahead_;
};

}  // namespace

XnStatus RunServer(const char* connectionString, const ServerSettings& settings) {
  // A stop signal during the start-up is seen after the first pass.
  const corvessa::StopSignals stopSignals;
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
  ServingLoop(settings, context, depthGenerator, sceneAnalyzer, shared, sceneFrame, stopSignals)
      .Run();

  if (settings.logEnabled) xnLogClose();
  return StatusOk;
}
