/*
 * Scores labelled frames against the truth: it averages the overlap of each clearly visible person
 * with their label, and counts label switches and meetings between people. The constructor renders
 * the empty room once, as the reference for furniture that hides someone. AddFrame then collects
 * boxes, areas and label counts per person in one pass over the pixels, and judges the people from
 * these. Last labels and meetings carry over between calls, so frames must be added in order, in
 * the size given at construction.
 */
#include "tests/unit/modules/scene_score.h"

#include <algorithm>

#include "platform/devices/synthetic_camera.h"
#include "platform/devices/synthetic_room.h"

namespace dravenholt::testing {

namespace {

template <typename Box>
bool Near(const Box& a, const Box& b) {
  // Boxes that only adjoin count too: columns ending at 10 and starting at 11 are near, starting
  // at 12 they are not.
  return a.minX <= b.maxX + 1 && b.minX <= a.maxX + 1 && a.minY <= b.maxY + 1 &&
         b.minY <= a.maxY + 1;
}

}  // namespace

SceneScore::SceneScore(uint32_t width, uint32_t height)
    : width_(width), height_(height), room_(size_t{width} * height), aboveFloor_(room_.size()) {
  const telvaro::SyntheticCamera camera(width, height);
  focal_ = camera.Focal();
  std::vector<telvaro::Surface> surfaces(room_.size());
  telvaro::RenderRoom(camera, telvaro::LivingRoom(), room_.data(), surfaces.data());
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t i = size_t{y} * width + x;
      const double z = room_[i] / 1000.0;
      const telvaro::Vec3 point =
          camera.Position() + camera.DirectionToWorld({camera.RayX(x) * z, camera.RayY(y) * z, z});
      // Floor pixels are marked apart because the floor in front of someone's feet is nearer than
      // they are without hiding them.
      aboveFloor_[i] = point.y > 0.05;
    }
  }
}

bool SceneScore::BehindFurniture(uint16_t id, const uint16_t* truth, const uint16_t* depth) const {
  const Person& person = people_[id];
  for (uint32_t y = person.minY; y <= person.maxY; ++y) {
    for (uint32_t x = person.minX; x <= person.maxX; ++x) {
      const size_t i = size_t{y} * width_ + x;
      if (truth[i] != id || depth[i] == 0) continue;
      // At the image's edge a missing neighbour is replaced by the pixel itself, which is the
      // person's own and so fails the test for truth 0.
      const size_t neighbours[] = {x > 0 ? i - 1 : i, x + 1 < width_ ? i + 1 : i,
                                   y > 0 ? i - width_ : i, y + 1 < height_ ? i + width_ : i};
      for (const size_t n : neighbours) {
        if (truth[n] == 0 && aboveFloor_[n] && room_[n] + kOccluderMarginMm < depth[i]) return true;
      }
    }
  }
  return false;
}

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
      // Larger labels count as unlabelled, which also keeps the array indices in range.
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
  // Meetings first, so that a switch in the frame of a meeting counts as one
  // with a crossing.
  for (uint16_t id = 1; id <= kMaxPeople; ++id) {
    for (uint16_t other = id + 1; other <= kMaxPeople; ++other) {
      const bool near =
          people_[id].area != 0 && people_[other].area != 0 && Near(people_[id], people_[other]);
      // Counted only when two people become near, so a meeting that lasts many frames is one.
      if (near && !met_[id][other]) ++meetings_;
      met_[id][other] = near;
      // Stored as frame number plus one, so that 0 can mean no meeting yet.
      if (near) lastMeeting_[id] = lastMeeting_[other] = frame_ + 1;
    }
  }
  bool anyOccluded = false;
  for (uint16_t id = 1; id <= kMaxPeople; ++id) {
    const Person& person = people_[id];
    if (person.area == 0) {
      // Someone who left the view may come back under another label without a switch.
      lastLabel_[id] = 0;
      continue;
    }
    // Its label: the one covering most of it, when that is at least half.
    uint16_t label = 0;
    for (uint16_t l = 1; l <= kMaxPeople; ++l) {
      if (person.labelCounts[l] > (label == 0 ? 0 : person.labelCounts[label])) label = l;
    }
    // Below half, the last label is kept, so a brief loss is no switch by itself. With an area of
    // 100, 50 pixels are enough and 49 are not.
    if (label != 0 && person.labelCounts[label] * 2 >= person.area) {
      if (lastLabel_[id] != 0 && lastLabel_[id] != label) {
        ++switches_;
        if (lastMeeting_[id] == 0 || frame_ + 1 - lastMeeting_[id] > kMeetingMemoryFrames) {
          ++switchesApart_;
        }
      }
      lastLabel_[id] = label;
    }

    bool occluded = false;
    for (uint16_t other = 1; other <= kMaxPeople; ++other) {
      const Person& o = people_[other];
      if (other == id || o.area == 0) continue;
      if (!Near(person, o)) continue;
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
    occluded = occluded || BehindFurniture(id, truth, depth);
    anyOccluded = anyOccluded || occluded;
    const uint64_t meanDepth = person.validArea == 0 ? 0 : person.depthSum / person.validArea;
    // A pixel at depth z spans z / focal mm each way, so area times z squared over focal squared
    // is the visible surface in mm². Both sides are multiplied by the focal length squared.
    const bool visible = person.area * static_cast<double>(meanDepth * meanDepth) >=
                         kMinVisibleAreaMm2 * focal_ * focal_;
    if (occluded || person.touchesBorder || !visible) continue;
    const uint32_t intersection = label == 0 ? 0 : person.labelCounts[label];
    // With an area of 100, a label of 90 pixels and 80 shared, the union is 110 and the IoU about
    // 0.73. A person without a label scores 0 and still counts in the mean.
    const uint32_t unionArea = person.area + (label == 0 ? 0 : labelAreas_[label]) - intersection;
    const double iou = static_cast<double>(intersection) / unionArea;
    iouSum_ += iou;
    worstIoU_ = std::min(worstIoU_, iou);
    ++scored_;
  }
  if (anyOccluded) ++occludedFrames_;
  ++frame_;
}

}  // namespace dravenholt::testing
