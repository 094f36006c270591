// CLEAR-MOT scoring: one pass over the pixels with depth counts each truth
// person's, each label's and each pair's pixels; the matching and the
// per-person bookkeeping then work on those counts only.
#include "tools/evaluate_score.h"

#include <algorithm>
#include <array>

#include "framework/telvaro.h"
#include "tools/evaluate_assignment.h"

namespace corvessa::tools {
namespace {

// Scores a sequence by comparing label maps with truth maps, one frame at a time. AddFrame reduces
// a frame to FrameCounts, weighs each person and label pair by IoU, has AssignMaxWeight choose the
// pairs, and passes each person who counts to Record; labels left over are then sorted into the
// false person counts. Frames must come in sequence order, because the previous matches, the
// tracks and the runs on objects carry over from one call to the next. Until AddFrame ends,
// totals_.frames is the zero-based index of the current frame, and Record relies on that.
constexpr uint16_t kLabelCount = 9;  // users are labels 1 to 9
constexpr double kMatchIou = 0.5;
// Added to the weight of a pair matched in the frame before, so that it is
// kept over any set of new matches (nine IoUs of at most 1 each).
constexpr double kKeepBonus = 10;
constexpr uint32_t kImagePixelsPerRequiredPixel = 400;

bool IsPerson(uint16_t truth) { return truth != 0 && truth <= kTruthMaxPerson; }
bool IsUser(uint16_t label) { return label >= 1 && label <= kLabelCount; }

// Pixel counts of one frame, over the pixels with depth.
struct FrameCounts {
  std::vector<uint16_t> persons;  // truth values in order of first appearance
  std::vector<uint32_t> personPixels;
  std::vector<std::array<uint32_t, kLabelCount>> overlap;  // per person, per label - 1
  // For each label this equals its overlap with all persons plus its pixels on the room and on
  // objects, since each labelled pixel goes to exactly one of the three.
  std::array<uint32_t, kLabelCount> labelPixels{};
  std::array<uint32_t, kLabelCount> labelOnRoom{};
  std::array<uint32_t, kLabelCount> labelOnObject{};
};

// The persons, personPixels and overlap vectors grow together, so one index serves all three. A
// person without a single pixel with depth does not appear at all.
FrameCounts CountPixels(const ScoredFrame& frame) {
  FrameCounts counts;
  // Truth value -> index into counts.persons, -1 when not yet seen.
  std::vector<int> index(size_t{kTruthMaxPerson} + 1, -1);
  const size_t pixels = size_t{frame.width} * frame.height;
  for (size_t i = 0; i < pixels; ++i) {
    // Skipped before either map is read, so a pixel without depth adds neither to the overlap nor
    // to the union.
    if (frame.depth[i] == 0) continue;
    const uint16_t truth = frame.truth[i];
    const uint16_t label = frame.labels[i];
    int person = -1;
    if (IsPerson(truth)) {
      person = index[truth];
      if (person < 0) {
        person = index[truth] = static_cast<int>(counts.persons.size());
        counts.persons.push_back(truth);
        counts.personPixels.push_back(0);
        counts.overlap.push_back({});
      }
      ++counts.personPixels[person];
    }
    if (!IsUser(label)) continue;
    const size_t column = label - 1;
    ++counts.labelPixels[column];
    if (person >= 0) {
      ++counts.overlap[person][column];
    } else if (truth == 0) {
      ++counts.labelOnRoom[column];
    } else {
      ++counts.labelOnObject[column];
    }
  }
  return counts;
}

// Intersection over union, the shared pixels being subtracted once because both counts include
// them. A person of 100 pixels and a label of 80 sharing 60 give 60 / (100 + 80 - 60) = 0.5, just
// enough for a match.
double Iou(const FrameCounts& counts, size_t person, size_t column) {
  const uint32_t both = counts.overlap[person][column];
  if (both == 0) return 0;
  return double(both) / double(counts.personPixels[person] + counts.labelPixels[column] - both);
}

}  // namespace

// A 640 x 480 image asks for 307200 / 400 = 768 pixels. Images under 400 pixels would divide to 0
// and get 1 instead.
uint32_t RequiredPersonPixels(uint32_t width, uint32_t height) {
  return std::max<uint32_t>(1, width * height / kImagePixelsPerRequiredPixel);
}

// Has no lower bound at 0: with 10 person-frames, 4 misses, 7 false persons and 1 ID switch it is
// 1 - 12/10 = -0.2.
std::optional<double> ScoreTotals::Mota() const {
  if (personFrames == 0) return std::nullopt;
  return 1.0 - double(misses + FalsePersons() + idSwitches) / double(personFrames);
}

std::optional<double> ScoreTotals::MeanIou() const {
  if (matches == 0) return std::nullopt;
  return iouSum / double(matches);
}

std::optional<double> ScoreTotals::MeanDelayFrames() const {
  if (personsFound == 0) return std::nullopt;
  return double(delayFramesSum) / double(personsFound);
}

// Sums everything except the two maxima, longestFalseOnObject and delayFramesMax. A run of frames
// therefore never continues from one sequence into another.
ScoreTotals& ScoreTotals::operator+=(const ScoreTotals& other) {
  frames += other.frames;
  personFrames += other.personFrames;
  matches += other.matches;
  iouSum += other.iouSum;
  misses += other.misses;
  falseOnObject += other.falseOnObject;
  falseOnRoom += other.falseOnRoom;
  falseOnPerson += other.falseOnPerson;
  longestFalseOnObject = std::max(longestFalseOnObject, other.longestFalseOnObject);
  idSwitches += other.idSwitches;
  fragmentations += other.fragmentations;
  persons += other.persons;
  personsFound += other.personsFound;
  delayFramesSum += other.delayFramesSum;
  delayFramesMax = std::max(delayFramesMax, other.delayFramesMax);
  crossings += other.crossings;
  idSwitchesAtCrossings += other.idSwitchesAtCrossings;
  return *this;
}

// Works on a copy, so it can be called between frames without disturbing the running counts; the
// crossing figures are filled in only here.
ScoreTotals SequenceScore::Totals() const {
  ScoreTotals totals = totals_;
  totals.crossings = crossings_.Crossings().size();
  totals.idSwitchesAtCrossings = SwitchesAtCrossings(crossings_.Crossings(), switches_);
  return totals;
}

void SequenceScore::AddFrame(const ScoredFrame& frame) {
  crossings_.AddFrame(frame);
  const FrameCounts counts = CountPixels(frame);
  const uint32_t requiredPixels = RequiredPersonPixels(frame.width, frame.height);
  const size_t rows = counts.persons.size();

  std::vector<double> weights(rows * kLabelCount, 0);
  for (size_t person = 0; person < rows; ++person) {
    const auto kept = previousMatch_.find(counts.persons[person]);
    for (size_t column = 0; column < kLabelCount; ++column) {
      const double iou = Iou(counts, person, column);
      // Tested before the bonus, so a pair from the frame before is not kept once its IoU falls
      // below the threshold.
      if (iou < kMatchIou) continue;
      const bool keeps = kept != previousMatch_.end() && kept->second == column + 1;
      // The bonus settles cases such as a person of 100 pixels split evenly between labels 2 and
      // 5: both have IoU 0.5, but if 2 was matched before, it weighs 10.5 against 0.5.
      weights[person * kLabelCount + column] = iou + (keeps ? kKeepBonus : 0);
    }
  }
  const std::vector<int> match = AssignMaxWeight(weights, rows, kLabelCount);

  std::array<bool, kLabelCount> labelMatched{};
  // Cleared only after the weights have used it, then refilled with this frame's pairs. A person
  // unmatched for one frame thus loses the bonus.
  previousMatch_.clear();
  for (size_t person = 0; person < rows; ++person) {
    const uint16_t truth = counts.persons[person];
    const bool countsAsPerson = counts.personPixels[person] >= requiredPixels;
    if (match[person] < 0) {
      if (countsAsPerson) Record(truth, 0, 0);
      continue;
    }
    const size_t column = static_cast<size_t>(match[person]);
    // Set even when the person is too small to count, so that the label is not taken for a false
    // person below.
    labelMatched[column] = true;
    previousMatch_[truth] = static_cast<uint16_t>(column + 1);
    if (countsAsPerson)
      Record(truth, static_cast<uint16_t>(column + 1), Iou(counts, person, column));
  }
  for (size_t person = 0; person < rows; ++person) {
    // Record adds one match or one miss for each of these persons, so personFrames stays equal to
    // matches + misses.
    if (counts.personPixels[person] >= requiredPixels) ++totals_.personFrames;
  }

  std::array<bool, kLabelCount> falseOnObject{};
  for (size_t column = 0; column < kLabelCount; ++column) {
    if (labelMatched[column] || counts.labelPixels[column] == 0) continue;
    uint32_t onPersons = 0;
    size_t mostOn = 0;
    for (size_t person = 0; person < rows; ++person) {
      onPersons += counts.overlap[person][column];
      if (counts.overlap[person][column] > counts.overlap[mostOn][column]) mostOn = person;
    }
    const uint32_t onRoom = counts.labelOnRoom[column];
    const uint32_t onObject = counts.labelOnObject[column];
    // Persons must win strictly against both others, and a tie between object and room goes to the
    // room. With 30 pixels on persons, 30 on an object and 10 on the room, the label is false on
    // an object.
    if (onPersons > onRoom && onPersons > onObject) {
      // Here onPersons is above 0, so there is at least one person and mostOn is a valid index.
      if (counts.personPixels[mostOn] >= requiredPixels) ++totals_.falseOnPerson;
    } else if (onObject > onRoom) {
      ++totals_.falseOnObject;
      falseOnObject[column] = true;
    } else {
      ++totals_.falseOnRoom;
    }
  }
  // The header spells the array's size as a plain number; this stops the build if kLabelCount
  // changes alone.
  static_assert(std::tuple_size_v<decltype(falseOnObjectRun_)> == kLabelCount);
  for (size_t column = 0; column < kLabelCount; ++column) {
    uint64_t& run = falseOnObjectRun_[column];
    // Any other outcome for the label, its absence from the frame included, ends the run.
    run = falseOnObject[column] ? run + 1 : 0;
    totals_.longestFalseOnObject = std::max(totals_.longestFalseOnObject, run);
  }
  ++totals_.frames;
}

void SequenceScore::Record(uint16_t person, uint16_t label, double iou) {
  auto [entry, added] = tracks_.try_emplace(person);
  PersonTrack& track = entry->second;
  if (added) {
    track.firstCounted = totals_.frames;
    ++totals_.persons;
  }
  if (label == 0) {
    ++totals_.misses;
    // Misses before the first match show up in the delay, not as a fragmentation.
    if (track.lastLabel != 0) track.missedSinceMatch = true;
    return;
  }
  ++totals_.matches;
  totals_.iouSum += iou;
  if (!track.firstMatched) {
    track.firstMatched = totals_.frames;
    // First counted in frame 4 and first matched in frame 7 gives 3; a match in the first counting
    // frame gives 0.
    const uint64_t delay = totals_.frames - track.firstCounted;
    ++totals_.personsFound;
    totals_.delayFramesSum += delay;
    totals_.delayFramesMax = std::max(totals_.delayFramesMax, delay);
  }
  // lastLabel survives misses, so label 2, a miss, then label 5 adds both an ID switch and a
  // fragmentation.
  if (track.lastLabel != 0 && track.lastLabel != label) {
    ++totals_.idSwitches;
    switches_.push_back({totals_.frames, person});
  }
  if (track.missedSinceMatch) ++totals_.fragmentations;
  track.missedSinceMatch = false;
  track.lastLabel = label;
}

// The map is ordered, so the list ascends by truth value.
std::vector<PersonDelay> SequenceScore::Delays() const {
  std::vector<PersonDelay> delays;
  for (const auto& [person, track] : tracks_) {
    PersonDelay delay{person, std::nullopt};
    if (track.firstMatched) delay.delayFrames = *track.firstMatched - track.firstCounted;
    delays.push_back(delay);
  }
  return delays;
}

}  // namespace corvessa::tools
