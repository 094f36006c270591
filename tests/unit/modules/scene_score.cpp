#include "tests/unit/modules/scene_score.h"

#include <algorithm>

namespace dravenholt::testing {

namespace {

template <typename Box>
bool Near(const Box& a, const Box& b) {
  return a.minX <= b.maxX + 1 && b.minX <= a.maxX + 1 && a.minY <= b.maxY + 1 &&
         b.minY <= a.maxY + 1;
}

}  // namespace

void SceneScore::AddFrame(const uint16_t* truth, const uint16_t* depth, const uint16_t* labels) {
  people_ = {};
  labelAreas_ = {};
  for (Person& person : people_) {
    person.minX = width_;
    person.minY = height_;
  }
  for (uint32_t y = 0; y < height_; ++y) {
    for (uint32_t x = 0; x < width_; ++x) {
      const size_t i = size_t{y} * width_ + x;
      const uint16_t label = labels[i] <= kMaxPeople ? labels[i] : 0;
      ++labelAreas_[label];
      const uint16_t id = truth[i];
      if (id == 0 || id > kMaxPeople) continue;
      Person& person = people_[id];
      ++person.area;
      ++person.labelCounts[label];
      if (depth[i] != 0) {
        person.depthSum += depth[i];
        ++person.validArea;
      }
      person.minX = std::min(person.minX, x);
      person.maxX = std::max(person.maxX, x);
      person.minY = std::min(person.minY, y);
      person.maxY = std::max(person.maxY, y);
      if (x == 0 || y == 0 || x + 1 == width_ || y + 1 == height_) person.touchesBorder = true;
    }
  }
  bool anyOccluded = false;
  for (uint16_t id = 1; id <= kMaxPeople; ++id) {
    const Person& person = people_[id];
    if (person.area == 0) {
      lastLabel_[id] = 0;
      for (uint16_t other = 1; other <= kMaxPeople; ++other) met_[id][other] = met_[other][id] = false;
      continue;
    }
    // Its label: the one covering most of it, when that is at least half.
    uint16_t label = 0;
    for (uint16_t l = 1; l <= kMaxPeople; ++l) {
      if (person.labelCounts[l] > (label == 0 ? 0 : person.labelCounts[label])) label = l;
    }
    if (label != 0 && person.labelCounts[label] * 2 >= person.area) {
      if (lastLabel_[id] != 0 && lastLabel_[id] != label) ++switches_;
      lastLabel_[id] = label;
    }

    bool occluded = false;
    for (uint16_t other = 1; other <= kMaxPeople; ++other) {
      const Person& o = people_[other];
      if (other == id || o.area == 0) continue;
      const bool near = Near(person, o);
      if (other > id) {
        if (near && !met_[id][other]) ++meetings_;
        met_[id][other] = near;
      }
      if (!near) continue;
      const uint64_t mine = person.validArea == 0 ? 0 : person.depthSum / person.validArea;
      const uint64_t theirs = o.validArea == 0 ? 0 : o.depthSum / o.validArea;
      if (theirs < mine) {
        // A nearer person's pixel inside this one's widened box.
        for (uint32_t y = person.minY == 0 ? 0 : person.minY - 1;
             !occluded && y <= std::min(person.maxY + 1, height_ - 1); ++y) {
          for (uint32_t x = person.minX == 0 ? 0 : person.minX - 1;
               x <= std::min(person.maxX + 1, width_ - 1); ++x) {
            if (truth[size_t{y} * width_ + x] == other) {
              occluded = true;
              break;
            }
          }
        }
      }
    }
    anyOccluded = anyOccluded || occluded;
    if (occluded || person.touchesBorder) continue;
    const uint32_t intersection = label == 0 ? 0 : person.labelCounts[label];
    const uint32_t unionArea = person.area + (label == 0 ? 0 : labelAreas_[label]) - intersection;
    const double iou = static_cast<double>(intersection) / unionArea;
    iouSum_ += iou;
    worstIoU_ = std::min(worstIoU_, iou);
    ++scored_;
  }
  if (anyOccluded) ++occludedFrames_;
}

}  // namespace dravenholt::testing
