// When the mirror lets its time go back: a new publisher at once, a running
// one only after a second of nothing written.
#include "tools/bridge/step_back_rule.h"

#include <gtest/gtest.h>

namespace {

using corvessa::tools::kStepBackAfterUs;
using corvessa::tools::StepBackRule;

constexpr uint64_t kStart = 5'000'000;  // the monotonic clock at the first write

TEST(StepBackRuleTest, AllowsAStepBackOnlyWhenTheSourceStartedAgain) {
  struct Case {
    const char* what;
    uint64_t frame;  // the sample's frame counter; the last written was 40
    uint64_t nowUs;
    bool allowed;
  };
  const Case cases[] = {
      {"the publisher's next frame", 41, kStart + 33'000, false},
      {"a frame counter that skipped ahead", 90, kStart + 33'000, false},
      {"just within the second", 41, kStart + kStepBackAfterUs - 1, false},
      {"a publisher that started again", 1, kStart + 33'000, true},
      {"the same counter again: another publisher", 40, kStart + 33'000, true},
      {"a second without a frame written", 41, kStart + kStepBackAfterUs, true},
  };
  for (const Case& test : cases) {
    StepBackRule rule;
    EXPECT_TRUE(rule.AllowsStepBack(test.frame, kStart)) << "a mirror follows its first sample";
    rule.Written(40, kStart);
    EXPECT_EQ(rule.AllowsStepBack(test.frame, test.nowUs), test.allowed) << test.what;
  }
}

TEST(StepBackRuleTest, EachWriteStartsTheSecondAgain) {
  StepBackRule rule;
  rule.Written(1, kStart);
  rule.Written(2, kStart + 900'000);
  EXPECT_FALSE(rule.AllowsStepBack(3, kStart + kStepBackAfterUs + 1));
  EXPECT_TRUE(rule.AllowsStepBack(3, kStart + 900'000 + kStepBackAfterUs));
}

}  // namespace
