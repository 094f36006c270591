// The simulated sensor behind a device node, and the frame delivery of its depth generator:
// render the next frame ahead, sleep until it is due, deliver it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/telvaro.h"
#include "platform/core/device_schemes.h"
#include "platform/devices/synthetic_clock.h"
#include "platform/devices/synthetic_config.h"
#include "platform/devices/synthetic_scene.h"

namespace telvaro {

// A simulated sensor opened from its connection string. Immutable once open, so a device node
// and the depth generator that outlives it share one.
class SyntheticDevice final : public DepthDevice {
 public:
  SyntheticDevice(std::string connection, const SyntheticConfig& config);

  const std::string& Connection() const override { return connection_; }
  XnDepthIntrinsics Intrinsics() const override;
  std::unique_ptr<DepthStream> OpenStream(std::string* error) const override;
  const SyntheticConfig& Config() const { return config_; }
  const SyntheticScene& Scene() const { return scene_; }
  const SyntheticClock& Clock() const { return clock_; }

 private:
  std::string connection_;
  SyntheticConfig config_;
  SyntheticScene scene_;
  SyntheticClock clock_;
};

// The depth frames one depth generator delivers. Delivery n (counted from 0 over every wait
// this generator completes, failed ones included) fails when the connection string's
// fail-waits=K[+M] covers it: K <= n, and n < K + M unless M is absent. A failed delivery
// still consumes its frame and still sleeps until that frame is due. The two buffers are made
// once; no frame allocates.
class SyntheticDepthGenerator final : public DepthStream {
 public:
  using Pending = PendingFrame;

  explicit SyntheticDepthGenerator(std::shared_ptr<const SyntheticDevice> device);

  // Picks the next frame: the one after the last delivered, or the newest one when the caller
  // has fallen behind (the newest available at once when none was delivered yet); renders it
  // unless it is to fail; sleeps on CLOCK_MONOTONIC until it is due. At free pace: the one after
  // the last delivered (frame 0 first), at once. A finite script loops at live pace and ends at
  // free pace. One caller at a time, and no call of Deliver meanwhile; needs no lock otherwise.
  Pending AwaitNext() override;
  // StatusOk: `pending` becomes the current frame. StatusDeviceFailure: fail-waits covered it;
  // StatusEndOfStream: the script has ended; in both the current frame stays.
  XnStatus Deliver(const Pending& pending) override;

  const SyntheticDevice& Device() const { return *device_; }
  bool HasFrame() const override { return hasFrame_; }
  uint64_t Timestamp() const override { return timestamp_; }
  uint32_t FrameId() const override { return static_cast<uint32_t>(frame_); }  // cut to 32 bits
  // The current frame's Width() * Height() millimetres and its ground truth (which person or
  // object each pixel shows); valid until the next Deliver.
  const uint16_t* Depth() const override { return current_.data(); }
  const uint16_t* Truth() const override { return currentTruth_.data(); }
  uint64_t Deliveries() const { return deliveries_; }

 private:
  bool Fails(uint64_t delivery) const;
  Pending PickNext() const;

  std::shared_ptr<const SyntheticDevice> device_;
  std::vector<uint16_t> current_;
  std::vector<uint16_t> ahead_;
  std::vector<uint16_t> currentTruth_;
  std::vector<uint16_t> aheadTruth_;
  bool aheadValid_ = false;
  uint64_t aheadFrame_ = 0;
  uint64_t consumed_ = 0;  // the frame of the last delivery, failed ones included
  bool hasFrame_ = false;
  uint64_t frame_ = 0;  // the current frame
  uint64_t timestamp_ = 0;
  uint64_t deliveries_ = 0;
};

// The DeviceScheme opener of "synthetic[:key=value,...]".
DeviceOpenResult OpenSyntheticDevice(std::string_view connection,
                                     std::shared_ptr<const DepthDevice>* device,
                                     std::string* error);

}  // namespace telvaro
