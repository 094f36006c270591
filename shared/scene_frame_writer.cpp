// WriteFrame: the block and its side object under one odd sequence.
#include "shared/scene_frame_writer.h"

#include <atomic>
#include <cstring>

#include "framework/telvaro.h"

namespace {

// Weight of the newest period in the smoothed frame rate.
constexpr float kRateSmoothing = 0.125f;

// Makes the sequence odd. One left odd by a writer that died mid-write
// counts as even, so the parity stays right.
uint32_t BeginSideWrite(SceneSideBlock& side) {
  std::atomic_ref<uint32_t> sequence(side.sequence);
  // Rounds up to even: 6 stays 6 and is stored as 7, while a leftover 7 becomes 8 and is stored as
  // 9.
  const uint32_t even = (sequence.load(std::memory_order_relaxed) + 1) & ~1u;
  sequence.store(even + 1, std::memory_order_relaxed);
  // Pairs with the acquire fence in CopySceneLockFree: a reader that copied any data written after
  // this point then finds the sequence changed and drops its copy.
  std::atomic_thread_fence(std::memory_order_release);
  return even;
}

// Takes the value BeginSideWrite returned. The release store publishes the finished data with the
// new even number, and the wake comes after it so that woken waiters find the number changed.
void EndSideWrite(SceneSideBlock& side, uint32_t even) {
  std::atomic_ref<uint32_t>(side.sequence).store(even + 2, std::memory_order_release);
  xnOSWakeWordWaiters(&side.sequence);
}

float SmoothedRate(const SceneSideBlock& side, uint64_t timestamp, uint32_t role) {
  // Without an earlier frame of the same role and a later timestamp there is no period to measure,
  // and the unsigned difference below could wrap. The same role keeps its rate; a new one starts
  // from 0.
  if (side.frameCounter == 0 || side.writerRole != role || timestamp <= side.timestamp) {
    return side.writerRole == role ? side.frameRate : 0.0f;
  }
  const float rate = 1e6f / static_cast<float>(timestamp - side.timestamp);
  // The first measured rate is taken whole; later ones move it an eighth of the way: 30 with a
  // 40000 microsecond period (25) gives 29.375.
  if (side.frameRate <= 0.0f) return rate;
  return side.frameRate + (rate - side.frameRate) * kRateSmoothing;
}

SideUser DescribeUser(const ScenePoint& point, const UserDetail* detail) {
  SideUser user{};
  user.x = point.x;
  user.y = point.y;
  if (detail == nullptr) return user;
  user.label = detail->label;
  user.pixelCount = detail->pixelCount;
  user.left = detail->left;
  user.top = detail->top;
  user.right = detail->right;
  user.bottom = detail->bottom;
  user.centroidX = detail->centroidX;
  user.centroidY = detail->centroidY;
  return user;
}

void DescribeFrame(SceneSideBlock& side, const char* connection, const FrameContent& frame,
                   const FrameWriter& writer) {
  // Must come first: it reads the role, counter and timestamp of the previous write, which the
  // lines below replace.
  side.frameRate = SmoothedRate(side, frame.timestamp, writer.role);
  side.magic = kSideBlockMagic;
  side.layoutVersion = kSideBlockLayoutVersion;
  side.writerRole = writer.role;
  ++side.frameCounter;
  side.timestamp = frame.timestamp;
  side.heartbeat = xnOSGetMonotonicMicroseconds();
  side.writerPid = xnOSGetProcessId();
  side.serverMode = writer.serverMode;
  side.noClientsExit = writer.noClientsExit;
  side.noClientsTakeOver = writer.noClientsTakeOver;
  side.userCount = frame.count;
  for (uint32_t i = 0; i < frame.count; ++i) {
    side.users[i] = DescribeUser(frame.points[i], frame.users == nullptr ? nullptr : &frame.users[i]);
  }
  side.mapWidth = frame.mapWidth;
  side.mapHeight = frame.mapHeight;
  // strncpy leaves no terminator when the string fills all 263 characters, so the last byte is set
  // separately.
  std::strncpy(side.connection, connection, kSideConnectionCapacity - 1);
  side.connection[kSideConnectionCapacity - 1] = '\0';
}

}  // namespace

void WriteFrame(ScenePointsBlock& block, SceneSideBlock* side, const char* connection,
                const FrameContent& frame, const FrameWriter& writer) {
  // Turns the sequence odd before the block changes, since readers copy both objects under it.
  const uint32_t even = side != nullptr ? BeginSideWrite(*side) : 0;
  block.timestamp = frame.timestamp;
  for (uint32_t i = 0; i < frame.count; ++i) block.points[i] = frame.points[i];
  block.pointCount = frame.count;
  block.flags |= frame.setFlags;
  if (side == nullptr) return;
  DescribeFrame(*side, connection, frame, writer);
  EndSideWrite(*side, even);
}
