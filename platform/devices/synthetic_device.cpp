// The simulated sensor behind a device node and its depth generator's frame delivery.
#include "platform/devices/synthetic_device.h"

#include <cerrno>
#include <ctime>
#include <utility>

namespace telvaro {
namespace {

// Opens the simulated sensor from a connection string and delivers its frames. A delivery takes
// two steps: AwaitNext picks a frame, renders it into the ahead buffers and sleeps until it is
// due, then Deliver takes the same Pending, swaps those buffers with the current ones and advances
// the counters. The current frame therefore stays intact while the next is drawn. The device's
// scene and clock serve each stream opened on it.
constexpr uint64_t kNsPerSecond = 1'000'000'000;

uint64_t MonotonicNowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * kNsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

void SleepUntilNs(uint64_t deadlineNs) {
  const timespec deadline{static_cast<time_t>(deadlineNs / kNsPerSecond),
                          static_cast<long>(deadlineNs % kNsPerSecond)};
  // The deadline is absolute, so starting again after a signal does not lengthen the wait, and a
  // deadline already past returns at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace

DeviceOpenResult OpenSyntheticDevice(std::string_view connection,
                                     std::shared_ptr<const DepthDevice>* device,
                                     std::string* error) {
  SyntheticConfig config;
  switch (ParseSyntheticConnection(connection, &config, error)) {
    case SyntheticParseResult::NotSynthetic:
      return DeviceOpenResult::NotMine;
    case SyntheticParseResult::Invalid:
      return DeviceOpenResult::Invalid;
    case SyntheticParseResult::Parsed:
      break;
  }
  *device = std::make_shared<const SyntheticDevice>(std::string(connection), config);
  return DeviceOpenResult::Opened;
}

SyntheticDevice::SyntheticDevice(std::string connection, const SyntheticConfig& config)
    : connection_(std::move(connection)),
      config_(config),
      scene_(config),
      clock_(config.fps, config.speed) {}

XnDepthIntrinsics SyntheticDevice::Intrinsics() const {
  const SyntheticCamera& camera = scene_.Camera();
  return {camera.Width(),  camera.Height(),  camera.Focal(),
          camera.Focal(),  camera.CentreU(), camera.CentreV()};
}

std::unique_ptr<DepthStream> SyntheticDevice::OpenStream(std::string* /*error*/) const {
  // The stream shares ownership of the device and so keeps it alive. shared_from_this needs a
  // device already held by a shared_ptr, as OpenSyntheticDevice makes it.
  return std::make_unique<SyntheticDepthGenerator>(
      std::static_pointer_cast<const SyntheticDevice>(shared_from_this()));
}

SyntheticDepthGenerator::SyntheticDepthGenerator(std::shared_ptr<const SyntheticDevice> device)
    : device_(std::move(device)),
      current_(size_t{device_->Scene().Width()} * device_->Scene().Height()),
      ahead_(current_.size()),
      currentTruth_(current_.size()),
      aheadTruth_(current_.size()) {}

bool SyntheticDepthGenerator::Fails(uint64_t delivery) const {
  const SyntheticConfig& config = device_->Config();
  if (!config.failWaits || delivery < config.failFrom) return false;
  // With "5+3" deliveries 5, 6 and 7 fail. Subtracting, instead of adding K and M, cannot
  // overflow.
  return config.failCount == 0 || delivery - config.failFrom < config.failCount;
}

SyntheticDepthGenerator::Pending SyntheticDepthGenerator::PickNext() const {
  if (device_->Config().freePace) {
    const uint64_t next = deliveries_ > 0 ? consumed_ + 1 : 0;
    const uint64_t count = device_->Scene().FrameCount();
    const bool ended = count != 0 && next >= count;
    return {next, !ended && Fails(deliveries_), ended};
  }
  const uint64_t newest = device_->Clock().FrameAt(MonotonicNowNs());
  const uint64_t next = deliveries_ > 0 ? consumed_ + 1 : newest;
  // A late reader skips to the newest frame: after frame 10 with 14 newest it gets 14. A fast one
  // gets 11 and waits for it.
  return {next > newest ? next : newest, Fails(deliveries_), false};
}

SyntheticDepthGenerator::Pending SyntheticDepthGenerator::AwaitNext() {
  const Pending pending = PickNext();
  // Rendering before the sleep lets the wait return right at the frame's time.
  if (!pending.fails && !pending.ended && !(aheadValid_ && aheadFrame_ == pending.frame)) {
    const uint64_t count = device_->Scene().FrameCount();
    // At live pace a finite script repeats: frame 250 of 200 draws frame 50, while frame numbers
    // and timestamps keep rising.
    device_->Scene().Render(count != 0 ? pending.frame % count : pending.frame, ahead_.data(),
                            aheadTruth_.data());
    aheadValid_ = true;
    aheadFrame_ = pending.frame;
  }
  if (!device_->Config().freePace) SleepUntilNs(device_->Clock().MonotonicNsOf(pending.frame));
  return pending;
}

XnStatus SyntheticDepthGenerator::Deliver(const Pending& pending) {
  if (pending.ended) return StatusEndOfStream;
  ++deliveries_;
  consumed_ = pending.frame;
  // A failed delivery still uses up its frame, so the next call moves on, but the current image
  // and timestamp stay.
  if (pending.fails) return StatusDeviceFailure;
  frame_ = pending.frame;
  std::swap(current_, ahead_);
  std::swap(currentTruth_, aheadTruth_);
  // After the swap ahead_ holds the previous image, which must not pass for a rendered one.
  aheadValid_ = false;
  hasFrame_ = true;
  timestamp_ = device_->Clock().TimestampOf(pending.frame);
  return StatusOk;
}

}  // namespace telvaro
