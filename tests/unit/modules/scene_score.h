// Scores label maps against the simulated sensor's ground truth: overlap (IoU)
// of each clearly visible person with its label, label switches, and how often
// people met in the image.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace dravenholt::testing {

class SceneScore {
 public:
  static constexpr uint32_t kMaxPeople = 9;
  static constexpr double kMinVisibleAreaMm2 = 0.1e6;
  static constexpr uint32_t kOccluderMarginMm = 200;

  // For the simulated sensor's frames of this size (its room, its camera).
  SceneScore(uint32_t width, uint32_t height);

  // One frame: ground truth (0 none, 1..kMaxPeople a person), the depth the
  // analysis saw and the labels it gave, each width * height.
  void AddFrame(const uint16_t* truth, const uint16_t* depth, const uint16_t* labels);

  // IoU of each person with its label (the label covering most of its truth
  // pixels), averaged over every frame in which the person is clearly visible:
  // at least kMinVisibleAreaMm2 of it in view, not touching the image border,
  // and not occluded. Occluded: a truth pixel of a nearer person lies in its
  // bounding box widened by one pixel, or furniture borders its silhouette (a
  // pixel beside it where the empty room is nearer than the person by more than
  // kOccluderMarginMm, above the floor).
  double MeanIoU() const { return scored_ == 0 ? 0.0 : iouSum_ / scored_; }
  double WorstIoU() const { return worstIoU_; }
  uint32_t Scored() const { return scored_; }
  // How often a person's label changed while it stayed in view. A person's
  // label is the one covering at least half of its truth pixels; frames in
  // which none does keep the last one; a person out of view starts afresh.
  uint32_t Switches() const { return switches_; }
  // The switches of people who met no one in the last kMeetingMemoryFrames
  // frames: switches without a crossing.
  uint32_t SwitchesApart() const { return switchesApart_; }
  static constexpr uint32_t kMeetingMemoryFrames = 30;
  // How often two people began to overlap or touch in the image (their
  // bounding boxes widened by one pixel intersect).
  uint32_t Meetings() const { return meetings_; }
  // Frames in which some person was occluded by a nearer one.
  uint32_t OccludedFrames() const { return occludedFrames_; }

 private:
  struct Person {
    uint32_t area = 0;
    uint64_t depthSum = 0;
    uint32_t validArea = 0;
    uint32_t minX = 0;
    uint32_t minY = 0;
    uint32_t maxX = 0;
    uint32_t maxY = 0;
    bool touchesBorder = false;
    std::array<uint32_t, kMaxPeople + 1> labelCounts{};
  };

  bool BehindFurniture(uint16_t id, const uint16_t* truth, const uint16_t* depth) const;

  uint32_t width_;
  uint32_t height_;
  double focal_;
  std::vector<uint16_t> room_;  // the empty room's depth, mm
  std::vector<bool> aboveFloor_;
  double iouSum_ = 0;
  double worstIoU_ = 1;
  uint32_t scored_ = 0;
  uint32_t switches_ = 0;
  uint32_t switchesApart_ = 0;
  uint32_t frame_ = 0;
  std::array<uint32_t, kMaxPeople + 1> lastMeeting_{};  // frame + 1 of the last meeting
  uint32_t meetings_ = 0;
  uint32_t occludedFrames_ = 0;
  std::array<uint16_t, kMaxPeople + 1> lastLabel_{};
  std::array<std::array<bool, kMaxPeople + 1>, kMaxPeople + 1> met_{};  // [smaller][larger id]
  std::array<uint32_t, kMaxPeople + 1> labelAreas_{};
  std::array<Person, kMaxPeople + 1> people_{};
};

}  // namespace dravenholt::testing
