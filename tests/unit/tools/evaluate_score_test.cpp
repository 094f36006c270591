// The scoring of corvessa evaluate on hand-made maps: the matching, each
// kind of error, the rule for persons too small to count, and the totals.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/telvaro.h"
#include "tools/evaluate_assignment.h"
#include "tools/evaluate_score.h"

namespace {

using corvessa::tools::AssignMaxWeight;
using corvessa::tools::PersonDelay;
using corvessa::tools::RequiredPersonPixels;
using corvessa::tools::ScoreTotals;
using corvessa::tools::SequenceScore;

// 40 x 40 pixels: a truth person counts from 4 pixels with depth on.
constexpr uint32_t kSide = 40;
// A truth value with the object bit set. Its pixels add no person-frames, and a label lying on it
// counts as a false person on an object.
constexpr uint16_t kObject = kTruthObjectBit | 1;

// value over [x0, x1) x [y0, y1).
struct Box {
  uint16_t value;
  uint32_t x0, y0, x1, y1;
};

// One frame as three lists of boxes, from which Score paints the truth, label and depth maps.
struct FrameScene {
  std::vector<Box> truth;
  std::vector<Box> labels;
  std::vector<Box> noDepth;  // value unused
};

// Later boxes overwrite earlier ones where they overlap. Coordinates are not clipped, so x1 and y1
// must not exceed kSide: a larger x1 would run on into the next row, a larger y1 past the end of
// the map.
std::vector<uint16_t> Paint(const std::vector<Box>& boxes, uint16_t background) {
  std::vector<uint16_t> map(kSide * kSide, background);
  for (const Box& box : boxes) {
    for (uint32_t y = box.y0; y < box.y1; ++y) {
      for (uint32_t x = box.x0; x < box.x1; ++x) map[y * kSide + x] = box.value;
    }
  }
  return map;
}

// Feeds the frames to a single SequenceScore in order. The order matters, because ID switches,
// fragmentations, delays and runs on an object depend on what earlier frames held.
SequenceScore Score(const std::vector<FrameScene>& frames) {
  SequenceScore score;
  for (const FrameScene& scene : frames) {
    std::vector<Box> holes = scene.noDepth;
    // Depth 0 marks a pixel without depth, whatever value the scene's box carries; the remaining
    // pixels get a depth of 2000.
    for (Box& hole : holes) hole.value = 0;
    const std::vector<uint16_t> depth = Paint(holes, 2000);
    const std::vector<uint16_t> truth = Paint(scene.truth, 0);
    const std::vector<uint16_t> labels = Paint(scene.labels, 0);
    score.AddFrame({kSide, kSide, depth.data(), truth.data(), labels.data()});
  }
  return score;
}

const Box kPerson1{1, 0, 0, 10, 10};  // 100 pixels
// Shares no pixel with kPerson1, so a label painted over one never touches the other.
const Box kPerson2{2, 20, 20, 30, 30};
// Covers exactly the given box under another value, which makes the IoU with that person 1.0.
Box Label(uint16_t label, const Box& box) { return {label, box.x0, box.y0, box.x1, box.y1}; }

// Filled by position in the case table, so the order of the fields must not change. An empty
// meanIou stands for a case without a match.
struct Expected {
  uint64_t personFrames, matches, misses, falseOnObject, falseOnRoom, falseOnPerson, idSwitches,
      fragmentations;
  std::optional<double> meanIou;
};

struct ScoreCase {
  std::string name;
  std::vector<FrameScene> frames;
  Expected expected;
};

const FrameScene kBothFound{{kPerson1, kPerson2}, {Label(1, kPerson1), Label(2, kPerson2)}, {}};

TEST(EvaluateScoreTest, CountsEachKindOfErrorOnHandMadeMaps) {
  // Some cases by their numbers. One label over two persons has IoU 100/130 with the first and
  // 30/130 with the second; the latter is under 0.5, so person 2 is missed. In the case with
  // pixels without depth, the holes take the left half of person 1 and the label covers the other
  // 50 pixels, so the IoU is 50/50. The 7 x 7 label reaches 49/100 and counts twice, as a miss and
  // as a false person, for a MOTA of 1 - 2/1 = -1.
  const std::vector<ScoreCase> cases = {
      {"perfect", {kBothFound, kBothFound, kBothFound}, {6, 6, 0, 0, 0, 0, 0, 0, 1.0}},
      {"one miss, then found again: a fragmentation",
       {kBothFound, {{kPerson1, kPerson2}, {Label(1, kPerson1)}, {}}, kBothFound},
       {6, 5, 1, 0, 0, 0, 0, 1, 1.0}},
      {"a false person on an object",
       {{{kPerson1, {kObject, 30, 0, 40, 10}}, {Label(1, kPerson1), {2, 30, 0, 40, 10}}, {}}},
       {1, 1, 0, 1, 0, 0, 0, 0, 1.0}},
      {"a false person on the room",
       {{{kPerson1}, {Label(1, kPerson1), {2, 30, 0, 40, 10}}, {}}},
       {1, 1, 0, 0, 1, 0, 0, 0, 1.0}},
      {"an ID switch",
       {kBothFound, {{kPerson1, kPerson2}, {Label(3, kPerson1), Label(2, kPerson2)}, {}}},
       {4, 4, 0, 0, 0, 0, 1, 0, 1.0}},
      {"IoU just under 0.5: a miss and a false person on that person",
       {{{kPerson1}, {{1, 0, 0, 7, 7}}, {}}},  // 49 of 100 pixels
       {1, 0, 1, 0, 0, 1, 0, 0, std::nullopt}},
      {"IoU exactly 0.5 matches",
       {{{kPerson1}, {{1, 0, 0, 10, 5}}, {}}},
       {1, 1, 0, 0, 0, 0, 0, 0, 0.5}},
      {"the label spills onto the room: IoU 100/120",
       {{{kPerson1}, {{1, 0, 0, 10, 12}}, {}}},
       {1, 1, 0, 0, 0, 0, 0, 0, 100.0 / 120.0}},
      {"pixels without depth are left out of the IoU",
       {{{kPerson1}, {{1, 5, 0, 10, 10}}, {{0, 0, 0, 5, 10}}}},
       {1, 1, 0, 0, 0, 0, 0, 0, 1.0}},
      {"a person too small to count: no miss when unlabelled",
       {{{{3, 39, 39, 40, 40}}, {}, {}}},
       {0, 0, 0, 0, 0, 0, 0, 0, std::nullopt}},
      {"a person too small to count: no false person when labelled",
       {{{{3, 38, 39, 40, 40}}, {{1, 37, 39, 40, 40}}, {}}},
       {0, 0, 0, 0, 0, 0, 0, 0, std::nullopt}},
      {"a person with depth on too few pixels does not count",
       {{{kPerson1}, {}, {{0, 0, 0, 10, 9}, {0, 3, 9, 10, 10}}}},  // 3 pixels left
       {0, 0, 0, 0, 0, 0, 0, 0, std::nullopt}},
      {"one label over two persons: one match, one miss",
       {{{{1, 0, 0, 10, 10}, {2, 10, 0, 13, 10}}, {{1, 0, 0, 13, 10}}, {}}},
       {2, 1, 1, 0, 0, 0, 0, 0, 100.0 / 130.0}},
      {"two persons, labels crossed between frames: two switches",
       {kBothFound, {{kPerson1, kPerson2}, {Label(2, kPerson1), Label(1, kPerson2)}, {}}},
       {4, 4, 0, 0, 0, 0, 2, 0, 1.0}},
      {"labels above 9 are not users",
       {{{kPerson1}, {Label(10, kPerson1)}, {}}},
       {1, 0, 1, 0, 0, 0, 0, 0, std::nullopt}},
  };
  for (const ScoreCase& c : cases) {
    const ScoreTotals t = Score(c.frames).Totals();
    const Expected& e = c.expected;
    EXPECT_EQ(t.frames, c.frames.size()) << c.name;
    EXPECT_EQ(t.personFrames, e.personFrames) << c.name;
    EXPECT_EQ(t.matches, e.matches) << c.name;
    EXPECT_EQ(t.misses, e.misses) << c.name;
    EXPECT_EQ(t.falseOnObject, e.falseOnObject) << c.name;
    EXPECT_EQ(t.falseOnRoom, e.falseOnRoom) << c.name;
    EXPECT_EQ(t.falseOnPerson, e.falseOnPerson) << c.name;
    EXPECT_EQ(t.idSwitches, e.idSwitches) << c.name;
    EXPECT_EQ(t.fragmentations, e.fragmentations) << c.name;
    // Has to stop the test on a mismatch, since the value is dereferenced below.
    ASSERT_EQ(t.MeanIou().has_value(), e.meanIou.has_value()) << c.name;
    if (e.meanIou) {
      EXPECT_NEAR(*t.MeanIou(), *e.meanIou, 1e-9) << c.name;
    }
    // Fragmentations are left out of MOTA: the case with one miss out of 6 expects 1 - 1/6,
    // although it has a fragmentation too.
    const double errors =
        double(e.misses + e.falseOnObject + e.falseOnRoom + e.falseOnPerson + e.idSwitches);
    ASSERT_EQ(t.Mota().has_value(), e.personFrames > 0) << c.name;
    if (e.personFrames > 0) {
      EXPECT_NEAR(*t.Mota(), 1 - errors / double(e.personFrames), 1e-9) << c.name;
    }
  }
}

TEST(EvaluateScoreTest, DetectionDelayRunsFromTheFirstFrameAPersonCounts) {
  // Person 1 has 3 pixels here, one short of the 4 required, so this frame neither counts as a
  // miss nor starts the delay.
  const FrameScene tooSmall{{{1, 0, 0, 1, 3}, kPerson2}, {Label(2, kPerson2)}, {}};
  const FrameScene unlabelled{{kPerson1, kPerson2}, {Label(2, kPerson2)}, {}};
  const FrameScene found{{kPerson1, kPerson2}, {Label(1, kPerson1), Label(2, kPerson2)}, {}};
  // Person 7 first appears in this last frame and nothing is labelled, so that person is never
  // found.
  const FrameScene third{{kPerson1, kPerson2, {7, 30, 0, 40, 10}}, {}, {}};
  const SequenceScore score = Score({tooSmall, unlabelled, unlabelled, found, third});
  const std::vector<PersonDelay> delays = score.Delays();
  // Person 1 comes first although person 2 counted a frame earlier.
  ASSERT_EQ(delays.size(), 3u);
  EXPECT_EQ(delays[0].person, 1);
  EXPECT_EQ(delays[0].delayFrames, 2u);  // counts from frame 1, found in frame 3
  EXPECT_EQ(delays[1].person, 2);
  EXPECT_EQ(delays[1].delayFrames, 0u);
  EXPECT_EQ(delays[2].person, 7);
  EXPECT_FALSE(delays[2].delayFrames.has_value());
  const ScoreTotals& t = score.Totals();
  EXPECT_EQ(t.persons, 3u);
  EXPECT_EQ(t.personsFound, 2u);
  EXPECT_EQ(t.delayFramesMax, 2u);
  // The mean is taken over the two persons found, (2 + 0) / 2; person 7 does not enter into it.
  EXPECT_NEAR(*t.MeanDelayFrames(), 1.0, 1e-9);
  // Frame 4 misses all three; nobody was matched again after a miss.
  EXPECT_EQ(t.misses, 2u + 3u);
  // Person 1's misses come before the first match, and the misses of frame 4 are followed by no
  // match, so neither is a gap between matches.
  EXPECT_EQ(t.fragmentations, 0u);
}

TEST(EvaluateScoreTest, LongestFalsePersonOnAnObjectIsOneLabelsLongestRun) {
  const Box object{kObject, 30, 0, 40, 10};
  const FrameScene onObject{{kPerson1, object}, {Label(1, kPerson1), Label(2, object)}, {}};
  const FrameScene otherLabel{{kPerson1, object}, {Label(1, kPerson1), Label(3, object)}, {}};
  // The object is still there but label 2 is gone, which ends the run.
  const FrameScene given{{kPerson1, object}, {Label(1, kPerson1)}, {}};
  // Label 2 stays on the same pixels while the object is gone from the truth. That makes it a
  // false person on the room and breaks the run: the object frames on either side count 1 each,
  // not 2 together.
  const FrameScene onRoom{{kPerson1}, {Label(1, kPerson1), Label(2, object)}, {}};
  struct Case {
    std::string name;
    std::vector<FrameScene> frames;
    uint64_t longest;
  };
  const std::vector<Case> cases = {
      {"none", {kBothFound, given}, 0},
      {"three frames, given back, two again",
       {onObject, onObject, onObject, given, onObject, onObject},
       3},
      {"another label takes over: a run of its own",
       {onObject, onObject, otherLabel, otherLabel},
       2},
      {"on the room it is no run on an object", {onObject, onRoom, onObject}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Score(c.frames).Totals().longestFalseOnObject, c.longest) << c.name;
  }
  ScoreTotals sum = Score({onObject, onObject}).Totals();
  sum += Score({onObject}).Totals();
  EXPECT_EQ(sum.longestFalseOnObject, 2u) << "the greatest of the parts, not their sum";
}

TEST(EvaluateScoreTest, TotalsAddCountsAndRecomputeTheRates) {
  ScoreTotals sum = Score({kBothFound}).Totals();
  // The second part has one person missed in two frames. It has no match and so no mean IoU of its
  // own, and it leaves the mean of the sum at 1.0.
  sum += Score({{{kPerson1}, {}, {}}, {{kPerson1}, {}, {}}}).Totals();
  EXPECT_EQ(sum.frames, 3u);
  EXPECT_EQ(sum.personFrames, 4u);
  EXPECT_EQ(sum.misses, 2u);
  EXPECT_NEAR(*sum.Mota(), 0.5, 1e-9);
  EXPECT_NEAR(*sum.MeanIou(), 1.0, 1e-9);
  // Persons are counted per part, 2 + 1, even though person 1 appears in both.
  EXPECT_EQ(sum.persons, 3u);
  EXPECT_EQ(sum.personsFound, 2u);
}

TEST(EvaluateScoreTest, RequiredPixelsScaleWithTheImage) {
  // These sizes ask for one pixel in 400: 307200 / 400 = 768. At 10 x 10 that would be a quarter
  // of a pixel, and the result is 1 instead.
  EXPECT_EQ(RequiredPersonPixels(640, 480), 768u);
  EXPECT_EQ(RequiredPersonPixels(320, 240), 192u);
  EXPECT_EQ(RequiredPersonPixels(10, 10), 1u);
}

TEST(EvaluateAssignmentTest, FindsTheGreatestTotalWhereGreedyWouldNot) {
  struct Case {
    std::string name;
    std::vector<double> weights;
    size_t rows, columns;
    std::vector<int> expected;
  };
  // Weights are listed row by row, and the result gives the column for each row, or -1 for none. A
  // weight of 0 forbids the pair. In the first case, taking 0.9 first leaves row 1 with only a
  // forbidden pair, for a total of 0.9, whereas 0.8 + 0.7 gives 1.5.
  const std::vector<Case> cases = {
      {"greedy takes 0.9 and leaves row 1 alone", {0.9, 0.8, 0.7, 0}, 2, 2, {1, 0}},
      {"forbidden pairs stay unmatched", {0, 0, 0.6, 0}, 2, 2, {-1, 0}},
      {"more rows than columns", {0.5, 0.9, 0.7}, 3, 1, {-1, 0, -1}},
      {"more columns than rows", {0.2, 0.6, 0.9, 0.8, 0.7, 0.1}, 2, 3, {2, 0}},
      {"nothing to match", {}, 0, 9, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AssignMaxWeight(c.weights, c.rows, c.columns), c.expected) << c.name;
  }
}

}  // namespace
