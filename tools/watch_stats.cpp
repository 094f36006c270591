// WatchStats: counts and order statistics over the frames seen.
#include "tools/watch_stats.h"

#include <algorithm>
#include <cstdio>

namespace corvessa::tools {
namespace {

// Takes a copy because nth_element reorders it, and the callers' vectors must stay as they are.
// The rank is rounded to the nearest index: for 10 values, 0.99 gives 9.41, so index 9, the
// largest.
template <typename T>
T Percentile(std::vector<T> values, double fraction) {
  if (values.empty()) return T{};
  const auto rank = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<long>(rank), values.end());
  return values[rank];
}

}  // namespace

void WatchStats::Add(uint64_t timestampUs, int64_t ageUs) {
  if (frames_ == 0) {
    firstTimestamp_ = timestampUs;
  } else {
    steps_.push_back(timestampUs - lastTimestamp_);
  }
  lastTimestamp_ = timestampUs;
  ages_.push_back(ageUs);
  ++frames_;
}

double WatchStats::Rate() const {
  if (frames_ < 2 || lastTimestamp_ <= firstTimestamp_) return 0;
  // N frames span N - 1 periods: 91 frames over 3,000,000 microseconds give 30 per second.
  return static_cast<double>(frames_ - 1) * 1e6 /
         static_cast<double>(lastTimestamp_ - firstTimestamp_);
}

uint64_t WatchStats::Gaps() const {
  // The median is hardly moved by a few long steps. For steps of 33333, 33333 and 100000 it is
  // 33333, the limit is 49999.5, and the long step counts as one gap however many frames it spans.
  const uint64_t period = Percentile(steps_, 0.5);
  return static_cast<uint64_t>(std::count_if(steps_.begin(), steps_.end(), [period](uint64_t step) {
    return static_cast<double>(step) > 1.5 * static_cast<double>(period);
  }));
}

int64_t WatchStats::AgePercentile(double fraction) const { return Percentile(ages_, fraction); }

std::string WatchStats::Summary() const {
  char text[200];
  std::snprintf(text, sizeof text,
                "frames %llu, %.1f fps from the timestamps, %llu gaps over 1.5 periods, "
                "age p50 %.1f ms p99 %.1f ms",
                static_cast<unsigned long long>(frames_), Rate(),
                static_cast<unsigned long long>(Gaps()),
                static_cast<double>(AgePercentile(0.5)) / 1000.0,
                static_cast<double>(AgePercentile(0.99)) / 1000.0);
  return text;
}

}  // namespace corvessa::tools
