// StepBackRule: a new publisher, or a second of older samples.
#include "tools/bridge/step_back_rule.h"

namespace corvessa::tools {

bool StepBackRule::AllowsStepBack(uint64_t frame, uint64_t nowUs) const {
  return !wrote_ || frame <= lastFrame_ || nowUs - lastWriteUs_ >= kStepBackAfterUs;
}

void StepBackRule::Written(uint64_t frame, uint64_t nowUs) {
  wrote_ = true;
  lastFrame_ = frame;
  lastWriteUs_ = nowUs;
}

}  // namespace corvessa::tools
