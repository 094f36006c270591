// What corvessa watch counts about the frames it saw: their number, the rate
// their timestamps give, the gaps, and the ages when they arrived.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvessa::tools {

class WatchStats {
 public:
  // One frame seen, with its timestamp (microseconds) and its age on arrival.
  void Add(uint64_t timestampUs, int64_t ageUs);

  uint64_t Frames() const { return frames_; }
  // Frames per second from the first to the last timestamp; 0 below 2 frames.
  double Rate() const;
  // Steps between consecutive timestamps longer than 1.5 times the median
  // step (frames missed by the writer or the watcher).
  uint64_t Gaps() const;
  // The age below which `fraction` of the frames arrived, microseconds.
  int64_t AgePercentile(double fraction) const;

  // "frames 90, 30.0 fps from the timestamps, 0 gaps over 1.5 periods,
  // age p50 1.2 ms p99 3.4 ms", no LF.
  std::string Summary() const;

 private:
  uint64_t frames_ = 0;
  uint64_t firstTimestamp_ = 0;
  uint64_t lastTimestamp_ = 0;
  std::vector<uint64_t> steps_;
  std::vector<int64_t> ages_;
};

}  // namespace corvessa::tools
