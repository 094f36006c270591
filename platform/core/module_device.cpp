// Sensors that device modules open.
#include "platform/core/module_device.h"

#include <utility>
#include <vector>

namespace telvaro {
namespace {

// Reads into the buffer ahead while the current frame stays readable, then swaps.
class ModuleDepthStream final : public DepthStream {
 public:
  // device_ is declared first and so is set before PixelCount reads it. Without ground truth both
  // truth buffers stay empty, which is what Truth() tests.
  explicit ModuleDepthStream(std::shared_ptr<const ModuleDevice> device)
      : device_(std::move(device)),
        current_(PixelCount()),
        ahead_(current_.size()),
        currentTruth_(device_->HasTruth() ? current_.size() : 0),
        aheadTruth_(currentTruth_.size()) {}

  PendingFrame AwaitNext() override {
    // This runs without CoreMutex, so it writes only the ahead members, which no reader returns.
    ModuleDeviceFrame frame{0, 0, ahead_.data(), device_->HasTruth() ? aheadTruth_.data() : nullptr};
    aheadStatus_ = device_->Read(&frame);
    aheadTimestamp_ = frame.timestamp;
    // The end of the stream is not counted as a failure, so `fails` and `ended` are never both
    // set.
    return {frame.frameId, aheadStatus_ != StatusOk && aheadStatus_ != StatusEndOfStream,
            aheadStatus_ == StatusEndOfStream};
  }

  XnStatus Deliver(const PendingFrame& pending) override {
    // The stored status decides, not the flags in `pending`, so the caller gets the module's own
    // code and the current frame stays.
    if (aheadStatus_ != StatusOk) return aheadStatus_;
    // Swapping exchanges storage without copying pixels. A pointer taken from Depth() earlier now
    // refers to the buffer that the next read fills.
    std::swap(current_, ahead_);
    std::swap(currentTruth_, aheadTruth_);
    // The index keeps its low 32 bits, so frame 4294967296 is reported as 0.
    frameId_ = static_cast<uint32_t>(pending.frame);
    timestamp_ = aheadTimestamp_;
    hasFrame_ = true;
    return StatusOk;
  }

  bool HasFrame() const override { return hasFrame_; }
  uint64_t Timestamp() const override { return timestamp_; }
  uint32_t FrameId() const override { return frameId_; }
  const uint16_t* Depth() const override { return current_.data(); }
  const uint16_t* Truth() const override {
    return currentTruth_.empty() ? nullptr : currentTruth_.data();
  }

 private:
  size_t PixelCount() const {
    const XnDepthIntrinsics intrinsics = device_->Intrinsics();
    return size_t{intrinsics.xRes} * intrinsics.yRes;
  }

  const std::shared_ptr<const ModuleDevice> device_;
  std::vector<uint16_t> current_;
  std::vector<uint16_t> ahead_;
  std::vector<uint16_t> currentTruth_;
  std::vector<uint16_t> aheadTruth_;
  XnStatus aheadStatus_ = StatusOk;
  uint64_t aheadTimestamp_ = 0;
  bool hasFrame_ = false;
  uint32_t frameId_ = 0;
  uint64_t timestamp_ = 0;
};

constexpr uint32_t kErrorCapacity = 512;

}  // namespace

std::shared_ptr<const ModuleDevice> ModuleDevice::Open(const ModuleDeviceOps& ops,
                                                       const std::string& connection,
                                                       std::string* error) {
  char message[kErrorCapacity] = {};
  void* instance = nullptr;
  const XnStatus status = ops.open(connection.c_str(), &instance, message, kErrorCapacity);
  if (status != StatusOk) {
    // The terminator is forced in case the module filled the whole buffer. An empty message falls
    // back to the text of the status.
    message[kErrorCapacity - 1] = '\0';
    *error = message[0] != '\0' ? std::string(message) : std::string(xnGetStatusString(status));
    return nullptr;
  }
  // Shared ownership is required here, since OpenStream calls shared_from_this.
  return std::make_shared<const ModuleDevice>(ops, connection, instance);
}

// The instance is owned from here on and given back through the module's close. The module
// describes the sensor once, and any non-zero answer counts as having ground truth.
ModuleDevice::ModuleDevice(const ModuleDeviceOps& ops, std::string connection, void* instance)
    : ops_(ops), connection_(std::move(connection)), instance_(instance, InstanceCloser{ops.close}) {
  uint32_t hasTruth = 0;
  ops_.describe(instance_.get(), &intrinsics_, &hasTruth);
  hasTruth_ = hasTruth != 0;
}

std::unique_ptr<DepthStream> ModuleDevice::OpenStream(std::string* error) const {
  // The exchange sets the flag and reads its old value in one step, so of two callers just one
  // gets a stream.
  if (streaming_.exchange(true)) {
    *error = "the sensor already delivers its frames to a depth generator";
    return nullptr;
  }
  // The stream holds its own reference to the device, so the module's instance stays open after
  // the device node has died.
  return std::make_unique<ModuleDepthStream>(
      std::static_pointer_cast<const ModuleDevice>(shared_from_this()));
}

}  // namespace telvaro
