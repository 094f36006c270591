// The C++ API of libcorvessa: an owning Block over the C ABI of corvessa.h,
// header-only, with no exceptions; every operation returns a Status.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "corvessa.h"

namespace corvessa {

using Status = CorvessaStatus;
using Point = CorvessaPoint;
using Snapshot = CorvessaSnapshot;
using User = CorvessaUser;
using Scene = CorvessaScene;
using Publication = CorvessaPublication;

inline constexpr Status kOk = kCorvessaOk;
inline constexpr Status kDamagedBlock = kCorvessaDamagedBlock;
inline constexpr Status kNoPublication = kCorvessaNoPublication;
inline constexpr Status kWaitTimeout = kCorvessaWaitTimeout;
inline constexpr Status kLockTimeout = kCorvessaLockTimeout;
inline constexpr Status kNotNewer = kCorvessaNotNewer;
inline constexpr uint32_t kClientUpdated = kCorvessaClientUpdated;

inline const char* StatusText(Status status) { return CorvessaStatusText(status); }
// The library's version, encoded as CORVESSA_VERSION.
inline uint32_t Version() { return CorvessaVersion(); }

// A sensor's shared block; empty until Open succeeds. Movable, not copyable.
// The operations have the contracts of their C counterparts.
class Block {
 public:
  // Opens the block of `connection`, replacing an earlier one; on failure the
  // Block is empty.
  Status Open(const char* connection) {
    CorvessaBlock* opened = nullptr;
    const Status status = CorvessaOpenBlock(connection, &opened);
    handle_.reset(opened);
    return status;
  }
  bool IsOpen() const { return handle_ != nullptr; }

  Status Read(Snapshot& snapshot) const { return CorvessaReadSnapshot(handle_.get(), &snapshot); }
  Status WaitNewer(uint64_t after, uint32_t timeoutMs, Snapshot& snapshot) const {
    return CorvessaWaitNewer(handle_.get(), after, timeoutMs, &snapshot);
  }
  Status Publish(uint64_t timestamp, std::span<const Point> points) const {
    return CorvessaPublish(handle_.get(), timestamp, points.data(), Count(points.size()));
  }
  Status ReadScene(Scene& scene) const { return CorvessaReadScene(handle_.get(), &scene); }
  Status WaitScene(uint64_t after, uint32_t timeoutMs, Scene& scene) const {
    return CorvessaWaitScene(handle_.get(), after, timeoutMs, &scene);
  }
  Status PublishScene(const Publication& publication) const {
    return CorvessaPublishScene(handle_.get(), &publication);
  }

 private:
  // A size beyond 32 bits stays beyond the capacity: kCorvessaBadArgument.
  static uint32_t Count(size_t size) {
    return static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
  }

  struct Closer {
    void operator()(CorvessaBlock* block) const { CorvessaCloseBlock(block); }
  };
  std::unique_ptr<CorvessaBlock, Closer> handle_;
};

}  // namespace corvessa
