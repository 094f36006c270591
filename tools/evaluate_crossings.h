// Crossings of truth persons, found from the truth alone, frame by frame.
//
// A person is in view in a frame once at least RequiredPersonPixels pixels
// of the truth are theirs (with depth or not: a crossing is a fact of the
// scene, not of the sensor). Two persons are in contact while both are in
// view and their boxes (the bounding boxes of their truth pixels) overlap or
// touch, and while one of them is out of view, hidden or not, for at most
// kHiddenFrames frames since both were last in view. A contact ends when
// both have been in view with boxes apart for kPartingFrames frames on end
// (a glimpse of a gap between two who are passing is no parting); it is a
// crossing when
//   - their left-right order (by the mean column of their truth pixels)
//     then differs from the order when they were last in view apart (or,
//     met in contact, from the order in the first frame of contact), or
//   - during it one of them, the farther of the two (by mean depth), had
//     fewer than half the truth pixels they had in its first frame: hidden
//     by the other and out again.
// A contact is one event whatever happens in it, so each pair's crossing
// counts once; the same pair meeting again is another event. A contact that
// has not ended when the sequence does is no crossing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace corvessa::tools {

struct ScoredFrame;

// Frames on end two in contact must be seen apart for the contact to end
// (1/6 s at 30 fps).
constexpr uint64_t kPartingFrames = 5;

// Frames one of a pair in contact may be out of view before the contact is
// dropped uncounted (5 s at 30 fps): long enough to walk behind someone near
// the sensor, who hides much of the image, short enough that someone who
// walks out of view and comes back later is not a crossing.
constexpr uint64_t kHiddenFrames = 150;

// One crossing: the pair (lower truth value first), from the first frame of
// contact to the first frame of their parting, counted from 0.
struct Crossing {
  uint16_t first = 0;
  uint16_t second = 0;
  uint64_t contactFrame = 0;
  uint64_t apartFrame = 0;
};

// An ID switch: `person` matched in frame `frame` to another label than before.
struct IdSwitch {
  uint64_t frame = 0;
  uint16_t person = 0;
};

// Frames before a crossing's contact and after its parting in which an ID
// switch of either person is one at the crossing (1 s at 30 fps): a tracker
// that swaps labels often does so as the two part, or as the hidden one
// comes out again.
constexpr uint64_t kCrossingWindowFrames = 30;

// The switches that happen at some crossing, each counted once.
uint64_t SwitchesAtCrossings(const std::vector<Crossing>& crossings,
                             const std::vector<IdSwitch>& switches);

class CrossingCounter {
 public:
  // Reads the truth (and the depth, for who is in front) of the next frame.
  void AddFrame(const ScoredFrame& frame);

  const std::vector<Crossing>& Crossings() const { return crossings_; }

 private:
  // A person in one frame, over all their truth pixels.
  struct View {
    uint32_t pixels = 0;
    double meanColumn = 0;
    uint32_t left = 0, right = 0, top = 0, bottom = 0;  // inclusive
    std::optional<double> meanDepth;                    // over their pixels with depth
  };
  struct Contact {
    uint64_t since = 0;
    uint64_t bothInView = 0;  // the last frame both were in view
    bool firstLeft = false;   // the order they met in
    uint32_t firstPixels = 0;
    uint32_t secondPixels = 0;
    bool hidden = false;                 // one of them was more than half hidden behind the other
    std::optional<uint64_t> apartSince;  // the first of the frames they have been apart
  };
  struct Pair {
    std::optional<bool> firstLeft;  // the order when last both in view and apart
    std::optional<Contact> contact;
  };
  using Views = std::map<uint16_t, View>;

  void Update(uint16_t first, uint16_t second, Pair& pair, const Views& views,
              uint32_t requiredPixels);
  // Both in view as `a` and `b`: starts, follows or ends their contact.
  // Whether they are in contact and touching, to be checked for hiding.
  bool FollowInView(uint16_t first, uint16_t second, const View& a, const View& b, Pair& pair);
  // Whether `person` is down to less than half of `pixelsAtContact` with
  // `other` in view and nearer.
  bool HiddenBehind(uint16_t person, uint32_t pixelsAtContact, uint16_t other, const Views& views,
                    uint32_t requiredPixels) const;

  uint64_t frame_ = 0;
  std::map<std::pair<uint16_t, uint16_t>, Pair> pairs_;
  std::map<uint16_t, double> lastDepth_;  // the last mean depth seen of each person
  std::vector<Crossing> crossings_;
};

}  // namespace corvessa::tools
