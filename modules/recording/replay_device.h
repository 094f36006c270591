// The file: sensor: a recording replayed as a live sensor on the shared clock, or at free pace.
//
// Frames from the start frame (the first at or after start=S) to the last form one pass;
// a pass lasts from its first frame's time to its last one's plus the mean frame interval.
// The replay's time is CLOCK_MONOTONIC times the speed, counted from an anchor: with loop,
// CLOCK_MONOTONIC's zero, so passes repeat on a fixed grid; without loop, the moment the first
// process opened this connection string, kept in shared memory while any process has it open.
// So every process that opens the same string sees the same frames at the same moments with
// the same timestamps. A wait gets the frame after the last one it got, or the newest when it
// fell behind (the newest at once for the first); without loop, waits after the last frame
// of the pass fail with StatusEndOfStream. At free pace every frame comes at once, in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/telvaro.h"
#include "recording/recording_reader.h"
#include "modules/recording/replay_options.h"
#include "platform/module_api.h"

namespace corvessa_recording {

class ReplayDevice {
 public:
  // Null with `error` saying what is wrong with the string or the file.
  static std::unique_ptr<ReplayDevice> Open(const std::string& connection, std::string* error);
  ReplayDevice(const ReplayDevice&) = delete;
  ReplayDevice& operator=(const ReplayDevice&) = delete;
  ~ReplayDevice();

  void Describe(XnDepthIntrinsics* intrinsics, uint32_t* hasTruth) const;
  // Sleeps until the next frame is due and decodes it into `frame`.
  XnStatus Read(ModuleDeviceFrame* frame);

 private:
  ReplayDevice() = default;
  bool Prepare(const std::string& connection, std::string* error);
  bool FindStartFrame(std::string* error);
  bool ShareAnchor(const std::string& connection, std::string* error);
  // Time of frame `frame` in microseconds since the start frame's.
  bool LocalTime(uint64_t frame, uint64_t* micros);
  // Microseconds of replay time since the anchor at which pass frame `sequence` is shown.
  bool Position(uint64_t sequence, uint64_t* micros);
  // The newest pass frame at this CLOCK_MONOTONIC instant.
  bool NewestAt(uint64_t monotonicNs, uint64_t* sequence);
  uint64_t MonotonicNsOf(uint64_t micros) const;
  uint64_t ReplayMicrosAt(uint64_t monotonicNs) const;

  ReplayOptions options_;
  RecordingReader reader_;
  uint64_t speedMicros_ = 0;   // speed in millionths
  uint64_t startFrame_ = 0;
  uint64_t startTimestamp_ = 0;
  uint64_t passFrames_ = 0;
  uint64_t passMicros_ = 0;
  uint64_t anchorNs_ = 0;  // CLOCK_MONOTONIC
  XnSharedMemoryHandle anchorMemory_ = nullptr;
  bool delivered_ = false;
  uint64_t last_ = 0;  // the pass frame last delivered
  bool ended_ = false;
};

}  // namespace corvessa_recording
