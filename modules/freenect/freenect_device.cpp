// The freenect: sensor.
#include "modules/freenect/freenect_device.h"

#include <sys/time.h>

#include <charconv>
#include <chrono>
#include <ctime>
#include <string_view>
#include <system_error>

#include "modules/freenect/playback_check.h"
#include "modules/freenect/raw_depth.h"

namespace corvessa_freenect {
namespace {

constexpr std::string_view kScheme = "freenect:";
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
// The depth camera's focal length in pixels at 640x480, as commonly calibrated.
constexpr double kFocal = 580.0;
constexpr int kFrameWaitMs = 2000;
constexpr suseconds_t kEventSliceUs = 100'000;  // how soon the event thread sees a stop
constexpr char kUdevHint[] =
    "it is in use by another program, or this user may not access it: Debian's libfreenect0.5 "
    "installs the udev rule /lib/udev/rules.d/60-libfreenect0.5.rules (the user must be in "
    "the group it names, often plugdev); re-plug the sensor after installing it";

// The monotonic clock, so that setting the system's time cannot make frame timestamps jump.
uint64_t MonotonicNowMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000 +
         static_cast<uint64_t>(now.tv_nsec) / 1'000;
}

// The whole rest must be a number that fits: "freenect:0" gives 0, while "freenect:",
// "freenect:1x" and an overflowing number fail. The index may have been written even then, so use
// it only on true.
bool ParseIndex(const std::string& connection, uint32_t* index) {
  if (!std::string_view(connection).starts_with(kScheme)) return false;
  const std::string_view digits = std::string_view(connection).substr(kScheme.size());
  const char* end = digits.data() + digits.size();
  const auto [next, error] = std::from_chars(digits.data(), end, *index);
  return !digits.empty() && digits.front() != '+' && error == std::errc() && next == end;
}

}  // namespace

// When Start fails midway, the device is destroyed on return and its destructor releases whatever
// was already opened.
std::unique_ptr<FreenectDevice> FreenectDevice::Open(const std::string& connection,
                                                     std::string* error) {
  uint32_t index = 0;
  if (!ParseIndex(connection, &index)) {
    *error = "not freenect:INDEX (the sensor's number, from 0)";
    return nullptr;
  }
  const bool playback = IsPlaybackLibrary();
  if (playback && !CheckPlaybackDump(error)) return nullptr;
  std::unique_ptr<FreenectDevice> device(new FreenectDevice());
  if (!device->Start(index, playback, error)) return nullptr;
  return device;
}

bool FreenectDevice::Start(uint32_t index, bool playback, std::string* error) {
  if (freenect_init(&context_, nullptr) < 0 || context_ == nullptr) {
    // The destructor shuts down any context that is not null, so a failed start must leave none.
    context_ = nullptr;
    *error = "libfreenect cannot start (no USB access in this environment?)";
    return false;
  }
  // Must come before the device is opened, as the choice takes effect there.
  freenect_select_subdevices(context_, FREENECT_DEVICE_CAMERA);
  const int count = freenect_num_devices(context_);
  if (count <= 0) {
    *error = "no sensor found: is one plugged in, and powered?";
    return false;
  }
  // The playback library's one dump answers to every index.
  if (!playback && index >= static_cast<uint32_t>(count)) {
    *error = "no sensor " + std::to_string(index) + ": " + std::to_string(count) + " found";
    return false;
  }
  if (freenect_open_device(context_, &device_, static_cast<int>(index)) < 0) {
    device_ = nullptr;
    *error = "sensor " + std::to_string(index) + " cannot be opened: " + kUdevHint;
    return false;
  }
  // Only this mode exists in the playback library; asking for another aborts the process.
  const freenect_frame_mode mode =
      freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_DEPTH_11BIT);
  // Sized before the stream starts: OnDepth takes the number of values to copy, 640 * 480 =
  // 307200, from this buffer.
  raw_.assign(size_t{kWidth} * kHeight, kRawNoDepth);
  // Set before any event is handled, since OnDepth finds its object through it.
  freenect_set_user(device_, this);
  freenect_set_depth_callback(device_, OnDepth);
  if (!mode.is_valid || freenect_set_depth_mode(device_, mode) < 0 ||
      freenect_start_depth(device_) < 0) {
    *error = "sensor " + std::to_string(index) + " does not start its 640x480 11-bit depth";
    return false;
  }
  streaming_ = true;
  // Started last, so that the failures above return with no thread running. The depth callback is
  // called from this thread, while it processes events.
  events_ = std::thread([this] { RunEvents(); });
  return true;
}

// The event thread uses the context and must be joined first, which can take about one event
// slice. Then the stream, the device and the context go in the reverse order of their start, each
// only if it was reached.
FreenectDevice::~FreenectDevice() {
  stopping_ = true;
  if (events_.joinable()) events_.join();
  if (streaming_) freenect_stop_depth(device_);
  if (device_ != nullptr) freenect_close_device(device_);
  if (context_ != nullptr) freenect_shutdown(context_);
}

// The principal point is taken as the image's centre, 319.5 and 239.5 in pixel coordinates counted
// from 0.
XnDepthIntrinsics FreenectDevice::Intrinsics() {
  return {kWidth, kHeight, kFocal, kFocal, (kWidth - 1) / 2.0, (kHeight - 1) / 2.0};
}

void FreenectDevice::OnDepth(freenect_device* device, void* depth, uint32_t /*ticks*/) {
  auto* self = static_cast<FreenectDevice*>(freenect_get_user(device));
  const auto* raw = static_cast<const uint16_t*>(depth);
  {
    const std::lock_guard lock(self->mutex_);
    // Copied because libfreenect reuses its buffer. A frame not yet read is overwritten, and the
    // gap in frameId then shows the loss: if Read returns 4 and misses 5, its next id is 6.
    self->raw_.assign(raw, raw + self->raw_.size());
    self->timestamp_ = MonotonicNowMicros();
    self->frameId_ = self->arrivals_++;
    self->fresh_ = true;
  }
  self->arrived_.notify_one();
}

void FreenectDevice::RunEvents() {
  while (!stopping_) {
    timeval slice{0, kEventSliceUs};
    // Negative at the end of a playback, and on every call after it.
    if (freenect_process_events_timeout(context_, &slice) < 0) {
      const std::lock_guard lock(mutex_);
      ended_ = true;
      break;
    }
  }
  // Wakes a waiting Read at once at the end of the stream, instead of leaving it to its timeout.
  arrived_.notify_one();
}

// Waits for a frame newer than the last one returned, so no frame is delivered twice. Neither a
// frame nor the end within the wait is a device failure.
XnStatus FreenectDevice::Read(ModuleDeviceFrame* frame) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, std::chrono::milliseconds(kFrameWaitMs),
                         [this] { return fresh_ || ended_; })) {
    return StatusDeviceFailure;
  }
  // Checked before ended_ matters: a last frame that arrived before the end is still delivered,
  // and the next call reports the end.
  if (!fresh_) return StatusEndOfStream;
  fresh_ = false;
  // Converted under the lock, as OnDepth writes the same buffer. The caller's depth buffer must
  // hold as many values as raw_.
  for (size_t i = 0; i < raw_.size(); ++i) frame->depth[i] = RawToMillimetres(raw_[i]);
  frame->timestamp = timestamp_;
  frame->frameId = frameId_;
  return StatusOk;
}

}  // namespace corvessa_freenect
