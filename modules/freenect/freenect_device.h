// The freenect: sensor: depth from libfreenect's async API, its raw 11-bit values turned into
// millimetres by this module (raw_depth.h), the same path for a real sensor and for the
// library's playback of a dump. The async API because the sync one frees its buffers under
// a reader at the end of a playback. A thread runs the library's events; each frame is
// stamped with CLOCK_MONOTONIC on arrival, the clock the other processes share, since the
// playback library's own pace lags.
#pragma once

#include <libfreenect.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/telvaro.h"
#include "platform/module_api.h"

namespace corvessa_freenect {

class FreenectDevice {
 public:
  // "freenect:INDEX"; null with `error` saying what is wrong (no sensor, busy, permission).
  static std::unique_ptr<FreenectDevice> Open(const std::string& connection, std::string* error);
  FreenectDevice(const FreenectDevice&) = delete;
  FreenectDevice& operator=(const FreenectDevice&) = delete;
  ~FreenectDevice();

  static XnDepthIntrinsics Intrinsics();
  // Waits for the next frame (up to kFrameWaitMs); StatusEndOfStream after a playback's end.
  // A reader that falls behind gets the newest frame, as from any live sensor.
  XnStatus Read(ModuleDeviceFrame* frame);

 private:
  FreenectDevice() = default;
  bool Start(uint32_t index, bool playback, std::string* error);
  static void OnDepth(freenect_device* device, void* depth, uint32_t timestamp);
  void RunEvents();

  freenect_context* context_ = nullptr;
  freenect_device* device_ = nullptr;
  bool streaming_ = false;
  std::thread events_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<uint16_t> raw_;  // the newest frame, guarded by mutex_
  bool fresh_ = false;
  bool ended_ = false;
  uint64_t timestamp_ = 0;
  uint32_t frameId_ = 0;   // counts every frame the library gave, so a skipped one shows
  uint32_t arrivals_ = 0;
};

}  // namespace corvessa_freenect
