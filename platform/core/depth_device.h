// What the core knows of a depth sensor: one opened from a connection string gives its
// intrinsics (and so its frame size) and the frame streams of its depth generators.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/telvaro.h"

namespace telvaro {

// The frame a wait picked before its sleep, handed back to Deliver after it.
struct PendingFrame {
  uint64_t frame = 0;  // the device's own frame index
  bool fails = false;  // the delivery fails (the device's fault, or a scripted one)
  bool ended = false;  // the source has no more frames
};

// The frames one depth generator delivers. AwaitNext and Deliver alternate, one caller at a
// time: AwaitNext runs without the platform's lock, Deliver and the readers with it.
class DepthStream {
 public:
  virtual ~DepthStream() = default;
  // Prepares the next frame and sleeps (or blocks on the device) until it is due.
  virtual PendingFrame AwaitNext() = 0;
  // StatusOk: `pending` becomes the current frame. Otherwise the current frame stays:
  // StatusEndOfStream once the source has ended, a device error status for a failed delivery.
  virtual XnStatus Deliver(const PendingFrame& pending) = 0;

  virtual bool HasFrame() const = 0;
  virtual uint64_t Timestamp() const = 0;  // microseconds on the shared clock; 0 before a frame
  virtual uint32_t FrameId() const = 0;
  // The current frame's millimetres (0 = no depth) and its ground truth, or null for a source
  // without truth; valid until the next Deliver.
  virtual const uint16_t* Depth() const = 0;
  virtual const uint16_t* Truth() const = 0;
};

// An open sensor, shared by its device node and the depth generator that may outlive it;
// always held by a shared_ptr, so a stream can keep its device.
class DepthDevice : public std::enable_shared_from_this<DepthDevice> {
 public:
  virtual ~DepthDevice() = default;
  virtual const std::string& Connection() const = 0;
  // The same for every frame; xRes and yRes are the frame size.
  virtual XnDepthIntrinsics Intrinsics() const = 0;
  // The stream of a new depth generator; null with `error` set when the device cannot give one.
  virtual std::unique_ptr<DepthStream> OpenStream(std::string* error) const = 0;
};

}  // namespace telvaro
