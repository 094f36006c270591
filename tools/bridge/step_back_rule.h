// When the mirror lets its block's time go back. Readers of a block never see
// a timestamp go back while one source writes it; a source that started
// again on a lower clock must still show, so a step back is let through
// once the source has visibly started again.
#pragma once

#include <cstdint>

namespace corvessa::tools {

// How long the mirror writes nothing before it follows a source whose
// samples are all older than its block: a source's block that went back under
// a running publisher (its server started again on a lower clock).
constexpr uint64_t kStepBackAfterUs = 1'000'000;

class StepBackRule {
 public:
  // Whether a sample with the publisher's frame counter `frame`, arriving at
  // `nowUs` (CLOCK_MONOTONIC), may be written with a timestamp that is not
  // above the block's: before the mirror's first write; when the counter did
  // not go up since the last frame written (a publisher that started again,
  // as after a restart of the remote machine); or after kStepBackAfterUs
  // without a frame written.
  bool AllowsStepBack(uint64_t frame, uint64_t nowUs) const;

  // Notes a frame written.
  void Written(uint64_t frame, uint64_t nowUs);

 private:
  bool wrote_ = false;
  uint64_t lastFrame_ = 0;
  uint64_t lastWriteUs_ = 0;
};

}  // namespace corvessa::tools
