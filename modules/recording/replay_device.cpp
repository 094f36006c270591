// The file: sensor. Replay time is exact integer arithmetic, as the built-in sensor's clock,
// so that every process derives the same frame boundaries from the same connection string.
#include "modules/recording/replay_device.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace corvessa_recording {
namespace {

// Replays a recording against CLOCK_MONOTONIC or at free pace. Open runs Prepare, which sets the
// options, speed, start frame and, where needed, the anchor that the later calls use. A paced Read
// turns the clock into a sequence number with NewestAt, that into replay time with Position, and
// that into a wake-up instant with MonotonicNsOf. Sequence numbers run on across passes: divided
// by passFrames_ they give the pass, and the remainder gives the frame in it. Products are formed
// in 128 bits and clamped to 64, so long uptimes and high speeds do not wrap.
__extension__ using Uint128 = unsigned __int128;

constexpr uint64_t kNsPerSecond = 1'000'000'000;
constexpr uint64_t kNsPerMicro = 1'000;
constexpr uint64_t kSpeedUnits = 1'000'000;  // speed is held in millionths
// Replay microseconds = monotonic ns * speedMicros / kNsScale.
constexpr uint64_t kNsScale = kNsPerMicro * kSpeedUnits;
constexpr uint64_t kSingleFrameMicros = 33'333;  // a one-frame pass lasts one 30 fps frame
constexpr char kAnchorPrefix[] = "corvessa replay anchor ";

uint64_t MonotonicNowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * kNsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

void SleepUntilNs(uint64_t deadlineNs) {
  const timespec deadline{static_cast<time_t>(deadlineNs / kNsPerSecond),
                          static_cast<long>(deadlineNs % kNsPerSecond)};
  // The deadline is absolute, so a sleep resumed after a signal does not grow longer, and a
  // deadline already past returns at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

uint64_t Saturated(Uint128 value) {
  return value > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                      : static_cast<uint64_t>(value);
}

}  // namespace

std::unique_ptr<ReplayDevice> ReplayDevice::Open(const std::string& connection,
                                                 std::string* error) {
  std::unique_ptr<ReplayDevice> device(new ReplayDevice());
  if (!device->Prepare(connection, error)) return nullptr;
  return device;
}

ReplayDevice::~ReplayDevice() {
  // anchorNs_ is a copy; the handle stays open so that processes opening the string later can
  // still find the first one's start.
  if (anchorMemory_ != nullptr) xnOSCloseSharedMemory(anchorMemory_);
}

bool ReplayDevice::Prepare(const std::string& connection, std::string* error) {
  if (!ParseReplayOptions(connection, &options_, error)) return false;
  if (!reader_.Open(options_.path, error)) return false;
  // A speed of 1.5 is held as 1500000. The floor of 1 keeps the divisor in MonotonicNsOf from
  // being zero.
  speedMicros_ = static_cast<uint64_t>(std::max(1.0, std::round(options_.speed * static_cast<double>(kSpeedUnits))));
  if (!FindStartFrame(error)) return false;
  // A looped replay counts from an anchor of 0 and free pace uses no clock, so neither needs
  // shared memory.
  return options_.loop || options_.freePace || ShareAnchor(connection, error);
}

bool ReplayDevice::FindStartFrame(std::string* error) {
  RecordingIndexEntry first{};
  RecordingIndexEntry last{};
  if (!reader_.Entry(0, &first, error) || !reader_.Entry(reader_.FrameCount() - 1, &last, error)) {
    return false;
  }
  const double wanted = static_cast<double>(first.timestamp) + options_.start * 1e6;
  if (wanted > static_cast<double>(last.timestamp)) {
    *error = "start=" + std::to_string(options_.start) + " is past the recording's last frame (" +
             std::to_string(static_cast<double>(last.timestamp - first.timestamp) / 1e6) + " s)";
    return false;
  }
  // The first frame at or after the wanted time.
  uint64_t low = 0;
  uint64_t high = reader_.FrameCount() - 1;
  // The search needs timestamps that never decrease. The last frame is known to qualify, so an
  // answer exists: with frames at 0, 33333 and 66666 and 50000 wanted, middle 1 is too early and
  // low becomes 2.
  while (low < high) {
    const uint64_t middle = low + (high - low) / 2;
    RecordingIndexEntry entry{};
    if (!reader_.Entry(middle, &entry, error)) return false;
    if (static_cast<double>(entry.timestamp) < wanted) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  RecordingIndexEntry start{};
  if (!reader_.Entry(low, &start, error)) return false;
  startFrame_ = low;
  startTimestamp_ = start.timestamp;
  passFrames_ = reader_.FrameCount() - low;
  const uint64_t span = last.timestamp - start.timestamp;
  // The added mean interval gives the last frame its time on show before the next pass: 4 frames
  // spanning 100000 us make a pass of 133333 us.
  passMicros_ = span + (passFrames_ > 1 ? span / (passFrames_ - 1) : kSingleFrameMicros);
  // NewestAt divides by this, so it must not be zero.
  if (passMicros_ == 0) passMicros_ = kSingleFrameMicros;  // every frame at one instant
  return true;
}

bool ReplayDevice::ShareAnchor(const std::string& connection, std::string* error) {
  // The whole string is in the name, so the same options in another order name another anchor.
  const std::string name = kAnchorPrefix + connection;
  const XnStatus status =
      xnOSCreateSharedMemory(name.c_str(), sizeof(uint64_t), kOsAccessRead | kOsAccessWrite,
                             &anchorMemory_);
  void* address = nullptr;
  if (status != StatusOk || xnOSSharedMemoryGetAddress(anchorMemory_, &address) != StatusOk) {
    *error = std::string("the replay's start cannot be shared with other processes: ") +
             xnGetStatusString(status);
    return false;
  }
  // The first process to open the string starts the replay; the others join it.
  std::atomic_ref<uint64_t> anchor(*static_cast<uint64_t*>(address));
  uint64_t expected = 0;
  const uint64_t now = MonotonicNowNs();
  // This relies on new shared memory holding 0. If the first process stores 5000, a second one
  // arriving at 7000 fails the exchange and finds 5000 in expected.
  anchorNs_ = anchor.compare_exchange_strong(expected, now) ? now : expected;
  return true;
}

void ReplayDevice::Describe(XnDepthIntrinsics* intrinsics, uint32_t* hasTruth) const {
  const RecordingHeader& header = reader_.Header();
  *intrinsics = {header.width,  header.height,  header.focalX,
                 header.focalY, header.centreX, header.centreY};
  *hasTruth = reader_.HasTruth() ? 1 : 0;
}

// The frame must not lie before startFrame_, or the unsigned subtraction could wrap; callers add
// startFrame_ to an offset within the pass.
bool ReplayDevice::LocalTime(uint64_t frame, uint64_t* micros) {
  RecordingIndexEntry entry{};
  std::string error;
  if (!reader_.Entry(frame, &entry, &error)) return false;
  *micros = entry.timestamp - startTimestamp_;
  return true;
}

bool ReplayDevice::Position(uint64_t sequence, uint64_t* micros) {
  uint64_t local = 0;
  // With 3 frames of 33333 us each, sequence 7 is frame 1 of pass 2, at 2 * 99999 + 33333 = 233331
  // us.
  if (!LocalTime(startFrame_ + sequence % passFrames_, &local)) return false;
  *micros = Saturated(Uint128{sequence / passFrames_} * passMicros_ + local);
  return true;
}

uint64_t ReplayDevice::ReplayMicrosAt(uint64_t monotonicNs) const {
  // The unsigned difference below would wrap for an instant before the anchor.
  if (monotonicNs < anchorNs_) return 0;
  return Saturated(Uint128{monotonicNs - anchorNs_} * speedMicros_ / kNsScale);
}

uint64_t ReplayDevice::MonotonicNsOf(uint64_t micros) const {
  const Uint128 scaled = Uint128{micros} * kNsScale;
  // Rounds up because ReplayMicrosAt rounds down. At speed 3, microsecond 1 falls at 333.3 ns:
  // waking at 333 would still read as 0, while 334 reads as 1.
  return Saturated(anchorNs_ + (scaled + speedMicros_ - 1) / speedMicros_);
}

bool ReplayDevice::NewestAt(uint64_t monotonicNs, uint64_t* sequence) {
  const uint64_t replay = ReplayMicrosAt(monotonicNs);
  const uint64_t pass = replay / passMicros_;
  const uint64_t within = replay % passMicros_;
  // The last frame of the pass whose time has come; the start frame's time is 0.
  uint64_t low = 0;
  uint64_t high = passFrames_ - 1;
  while (low < high) {
    // The + 1 rounds the middle up. Without it, low 0 and high 1 would give middle 0 and the loop
    // could repeat forever.
    const uint64_t middle = low + (high - low + 1) / 2;
    uint64_t local = 0;
    if (!LocalTime(startFrame_ + middle, &local)) return false;
    if (local <= within) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  *sequence = Saturated(Uint128{pass} * passFrames_ + low);
  return true;
}

XnStatus ReplayDevice::Read(ModuleDeviceFrame* frame) {
  if (ended_) return StatusEndOfStream;
  uint64_t sequence = delivered_ ? last_ + 1 : 0;
  if (!options_.freePace) {
    uint64_t newest = 0;
    if (!NewestAt(MonotonicNowNs(), &newest)) return StatusDeviceFailure;
    // After frame 4 the next is 5. If the newest is still 4, the read waits for 5; if it is 9,
    // frames 5 to 8 are skipped.
    if (!delivered_ || newest > sequence) sequence = newest;
  }
  // Without loop there is only pass 0, so a process that joins after its end gets the end of
  // stream without a frame.
  if (!options_.loop && sequence >= passFrames_) {
    ended_ = true;
    return StatusEndOfStream;
  }
  uint64_t position = 0;
  if (!Position(sequence, &position)) return StatusDeviceFailure;
  if (!options_.freePace) SleepUntilNs(MonotonicNsOf(position));
  // Noted before decoding, so after a frame that fails to decode the next Read moves on instead of
  // trying it again.
  delivered_ = true;
  last_ = sequence;
  RecordingFrameHeader header{};
  std::string error;
  if (!reader_.ReadFrame(startFrame_ + sequence % passFrames_, &header, frame->depth,
                         frame->truth, &error)) {
    xnLogWrite("Telvaro", kLogSeverityError, __FILE__, __LINE__, "%s", error.c_str());
    std::fprintf(stderr, "%s\n", error.c_str());
    return StatusDeviceFailure;
  }
  // Cut to 32 bits, so ids start again from 0 after 4294967295.
  frame->frameId = static_cast<uint32_t>(sequence);
  // Free pace keeps the recording's own timestamps. Otherwise the anchor is scaled to replay time
  // and the position added, so processes sharing an anchor give a frame the same stamp.
  frame->timestamp = options_.freePace
                         ? startTimestamp_ + position
                         : Saturated(Uint128{anchorNs_} * speedMicros_ / kNsScale + position);
  return StatusOk;
}

}  // namespace corvessa_recording
