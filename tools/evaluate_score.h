// CLEAR-MOT scoring of a scene analyzer's label maps against per-pixel truth,
// frame by frame.
//
// Each frame, over the pixels with depth only: truth persons (truth 1 to
// kTruthMaxPerson) are matched to labels 1 to 9 by the Hungarian method on
// IoU >= 0.5, a match kept from the frame before winning over a new one of
// any IoU. A truth person counts (must be found) once at least
// RequiredPersonPixels pixels of them have depth: 1/400 of the image, so a
// person mostly out of view, or an arm reaching in, is not a required
// detection. A label matched to a person who does not count, or lying
// mostly on one, is neither a match nor a false person. Beside the scores,
// the crossings of truth persons (evaluate_crossings.h) and the ID switches
// at them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tools/evaluate_crossings.h"

namespace corvessa::tools {

// One frame as the scorer reads it: width * height values each, row-major.
struct ScoredFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  const uint16_t* depth = nullptr;  // millimetres, 0 = no depth
  const uint16_t* truth =
      nullptr;  // 0 room, persons 1..kTruthMaxPerson, objects kTruthObjectBit | n
  const uint16_t* labels = nullptr;  // the analyzer's labels; 1..9 are users
};

// Pixels with depth a truth person needs to count in an image of this size.
uint32_t RequiredPersonPixels(uint32_t width, uint32_t height);

// The counts of one sequence, or of several added together.
struct ScoreTotals {
  uint64_t frames = 0;
  uint64_t personFrames = 0;  // truth persons that count, summed over frames
  uint64_t matches = 0;
  double iouSum = 0;  // over the matches
  uint64_t misses = 0;
  uint64_t falseOnObject = 0;  // false persons by the truth under most of their pixels
  uint64_t falseOnRoom = 0;
  uint64_t falseOnPerson = 0;
  // The most frames in a row one label was a false person on an object (the
  // greatest of the parts' when added).
  uint64_t longestFalseOnObject = 0;
  uint64_t idSwitches = 0;
  uint64_t fragmentations = 0;
  uint64_t persons = 0;         // truth persons that counted in some frame
  uint64_t personsFound = 0;    // of those, matched at least once
  uint64_t delayFramesSum = 0;  // over the persons found: first counting frame to first match
  uint64_t delayFramesMax = 0;
  uint64_t crossings = 0;              // as evaluate_crossings.h defines them
  uint64_t idSwitchesAtCrossings = 0;  // of the ID switches, those at a crossing

  uint64_t FalsePersons() const { return falseOnObject + falseOnRoom + falseOnPerson; }
  // 1 - (misses + false persons + ID switches) / person-frames; none without person-frames.
  std::optional<double> Mota() const;
  std::optional<double> MeanIou() const;
  std::optional<double> MeanDelayFrames() const;
  ScoreTotals& operator+=(const ScoreTotals& other);
};

// A truth person's detection delay: frames from the first frame they count
// to their first match; empty while never matched.
struct PersonDelay {
  uint16_t person = 0;
  std::optional<uint64_t> delayFrames;
};

class SequenceScore {
 public:
  // Scores the next frame of the sequence; every frame of one sequence has
  // the same size.
  void AddFrame(const ScoredFrame& frame);

  ScoreTotals Totals() const;
  // By truth value, for the persons that counted in some frame.
  std::vector<PersonDelay> Delays() const;

 private:
  struct PersonTrack {
    uint64_t firstCounted = 0;
    std::optional<uint64_t> firstMatched;
    uint16_t lastLabel = 0;  // 0 before the first match
    bool missedSinceMatch = false;
  };

  // The outcome for a truth person who counts in this frame: matched to
  // `label` with `iou`, or missed (label 0).
  void Record(uint16_t person, uint16_t label, double iou);

  ScoreTotals totals_;  // all but the crossings
  CrossingCounter crossings_;
  std::vector<IdSwitch> switches_;
  std::map<uint16_t, PersonTrack> tracks_;      // persons that counted in some frame
  std::map<uint16_t, uint16_t> previousMatch_;  // person -> label matched in the frame before
  std::array<uint64_t, 9> falseOnObjectRun_{};  // per label - 1: frames in a row so far
};

}  // namespace corvessa::tools
