// The crossings of corvessa evaluate on hand-made truth sequences: people as
// boxes walking past, in front of and apart from each other, the nearer one
// hiding the farther, and an analyzer whose labels follow the truth except
// where a case swaps them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/evaluate_crossings.h"
#include "tools/evaluate_score.h"

namespace {

using corvessa::tools::kCrossingWindowFrames;
using corvessa::tools::kHiddenFrames;
using corvessa::tools::ScoreTotals;
using corvessa::tools::SequenceScore;

// 40 x 40 pixels: a person is in view from 4 pixels on.
constexpr uint32_t kSide = 40;
constexpr uint16_t kRoomDepth = 4000;

// The left column `left` at frame `frame`; in between, moving evenly.
struct Key {
  uint64_t frame;
  int left;
};

// A person: a box 6 columns wide at `depth` mm, its left column by keys.
struct Walker {
  uint16_t person;
  uint16_t depth;
  std::vector<Key> keys;
  uint32_t top = 10;
  uint32_t bottom = 30;  // exclusive
};

int LeftAt(const Walker& walker, uint64_t frame) {
  const std::vector<Key>& keys = walker.keys;
  if (frame <= keys.front().frame) return keys.front().left;
  for (size_t i = 1; i < keys.size(); ++i) {
    if (frame > keys[i].frame) continue;
    const double share =
        double(frame - keys[i - 1].frame) / double(keys[i].frame - keys[i - 1].frame);
    return keys[i - 1].left + int(share * (keys[i].left - keys[i - 1].left) + 0.5);
  }
  return keys.back().left;
}

// From frame `from` on, the analyzer gives `person` the label `label`
// (otherwise their own truth value).
struct Relabel {
  uint64_t from;
  uint16_t person;
  uint16_t label;
};

struct CrossingCase {
  std::string name;
  std::vector<Walker> walkers;
  uint64_t frames;
  std::vector<Relabel> relabels;
  uint64_t crossings, idSwitches, idSwitchesAtCrossings;
};

// Each pixel sees the nearest walker over it, or the room.
SequenceScore Score(const CrossingCase& c) {
  SequenceScore score;
  std::vector<uint16_t> depth(kSide * kSide), truth(kSide * kSide), labels(kSide * kSide);
  for (uint64_t frame = 0; frame < c.frames; ++frame) {
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        const size_t i = y * kSide + x;
        depth[i] = kRoomDepth;
        truth[i] = labels[i] = 0;
        for (const Walker& walker : c.walkers) {
          const int left = LeftAt(walker, frame);
          const bool over = int(x) >= left && int(x) < left + 6 && y >= walker.top &&
                            y < walker.bottom && walker.depth < depth[i];
          if (!over) continue;
          depth[i] = walker.depth;
          truth[i] = labels[i] = walker.person;
          for (const Relabel& relabel : c.relabels) {
            if (relabel.person == walker.person && frame >= relabel.from) labels[i] = relabel.label;
          }
        }
      }
    }
    score.AddFrame({kSide, kSide, depth.data(), truth.data(), labels.data()});
  }
  return score;
}

// Person 1 far, walking right; person 2 nearer, walking left across them:
// in contact from frame 12 to 18, apart from frame 19.
const Walker kFarRight{1, 3000, {{0, 2}, {30, 32}}};
const Walker kNearLeft{2, 2000, {{0, 32}, {30, 2}}};
// Two who walk up to each other until their boxes touch, and back.
const std::vector<Walker> kApproachAndPart = {{1, 3000, {{0, 2}, {15, 14}, {30, 2}}},
                                              {2, 2000, {{0, 32}, {15, 20}, {30, 32}}}};
// Out of the way of both, below them.
const Walker kBystander{3, 2500, {{0, 0}}, 33, 40};

TEST(EvaluateCrossingsTest, CountsEachPairsCrossingOnceAndTheSwitchesAtIt) {
  const uint64_t afterWindow = 19 + kCrossingWindowFrames + 1;
  const uint64_t tooLong = 15 + kHiddenFrames + 5;
  const std::vector<CrossingCase> cases = {
      {"one walks past in front of the other", {kFarRight, kNearLeft}, 40, {}, 1, 0, 0},
      {"they pass with their boxes just overlapping: hidden little, but passed",
       {{1, 3000, {{0, 2}, {30, 32}}, 0, 14}, {2, 2000, {{0, 32}, {30, 2}}, 10, 30}},
       40,
       {},
       1,
       0,
       0},
      {"they approach, touch and part on their own sides", kApproachAndPart, 40, {}, 0, 0, 0},
      {"one passes above the other in the image: their boxes never meet",
       {{1, 3000, {{0, 2}, {30, 32}}, 0, 12}, {2, 2000, {{0, 32}, {30, 2}}, 14, 30}},
       40,
       {},
       0,
       0,
       0},
      {"one steps in front of the other, hides them and steps back",
       {{1, 3000, {{0, 17}}}, {2, 2000, {{0, 2}, {15, 17}, {30, 2}}}},
       40,
       {},
       1,
       0,
       0},
      {"hidden for longer than a walk past takes: lost, no crossing",
       {{1, 3000, {{0, 17}}}, {2, 2000, {{0, 2}, {15, 17}, {tooLong, 17}, {tooLong + 15, 2}}}},
       tooLong + 25,
       {},
       0,
       0,
       0},
      {"walking past and back: two crossings of the pair",
       {{1, 3000, {{0, 17}}}, {2, 2000, {{0, 32}, {20, 2}, {40, 32}}}},
       50,
       {},
       2,
       0,
       0},
      {"walking past and, after a glimpse of a gap, back: one event",
       {{1, 3000, {{0, 17}}}, {2, 2000, {{0, 2}, {22, 24}, {24, 24}, {46, 2}}}},
       56,
       {},
       1,
       0,
       0},
      {"the labels swap as they part: both switches at the crossing",
       {kFarRight, kNearLeft},
       40,
       {{19, 1, 2}, {19, 2, 1}},
       1,
       2,
       2},
      {"a switch long before",
       {{1, 3000, {{0, 2}, {40, 2}, {70, 32}}}, {2, 2000, {{0, 32}, {40, 32}, {70, 2}}}},
       80,
       {{5, 1, 4}},
       1,
       1,
       0},
      {"the labels swap long after",
       {kFarRight, kNearLeft},
       afterWindow + 5,
       {{afterWindow, 1, 2}, {afterWindow, 2, 1}},
       1,
       2,
       0},
      {"a bystander's switch during the crossing is not at it",
       {kFarRight, kNearLeft, kBystander},
       40,
       {{15, 3, 7}},
       1,
       1,
       0},
      {"they approach and part with a switch: no crossing for it to be at",
       kApproachAndPart,
       40,
       {{16, 1, 5}},
       0,
       1,
       0},
  };
  for (const CrossingCase& c : cases) {
    const ScoreTotals t = Score(c).Totals();
    EXPECT_EQ(t.crossings, c.crossings) << c.name;
    EXPECT_EQ(t.idSwitches, c.idSwitches) << c.name;
    EXPECT_EQ(t.idSwitchesAtCrossings, c.idSwitchesAtCrossings) << c.name;
  }
}

}  // namespace
