// Crossings: one pass over the truth gives each person's pixels, box, mean
// column and mean depth; each pair's contact is then followed on those only.
#include "tools/evaluate_crossings.h"

#include <algorithm>

#include "framework/telvaro.h"
#include "tools/evaluate_score.h"

namespace corvessa::tools {
namespace {

// Sums over one person's truth pixels in one frame.
struct PixelSums {
  uint32_t pixels = 0;
  uint64_t columns = 0;
  // 64 bits wide because the sum can outgrow 32: 640x480 pixels at a depth of 20000 add up to
  // 6144000000.
  uint64_t depth = 0;
  uint32_t withDepth = 0;
  uint32_t left = 0, right = 0, top = 0, bottom = 0;
};

}  // namespace

uint64_t SwitchesAtCrossings(const std::vector<Crossing>& crossings,
                             const std::vector<IdSwitch>& switches) {
  // Counts switches, not pairs of switch and crossing, so one that falls in two windows adds 1.
  // With contact at 100 and parting at 120 the window is frames 70 to 150. The margin is added to
  // the frame numbers rather than subtracted, since an unsigned contactFrame below 30 would wrap.
  return std::count_if(switches.begin(), switches.end(), [&](const IdSwitch& change) {
    return std::any_of(crossings.begin(), crossings.end(), [&](const Crossing& crossing) {
      return (change.person == crossing.first || change.person == crossing.second) &&
             change.frame + kCrossingWindowFrames >= crossing.contactFrame &&
             change.frame <= crossing.apartFrame + kCrossingWindowFrames;
    });
  });
}

void CrossingCounter::AddFrame(const ScoredFrame& frame) {
  std::map<uint16_t, PixelSums> sums;
  // A person's pixels come in runs along a row: one look-up per run.
  uint16_t runTruth = 0;
  // Stays valid while sums grows, because inserting into a std::map moves no entries.
  PixelSums* run = nullptr;
  for (uint32_t y = 0; y < frame.height; ++y) {
    for (uint32_t x = 0; x < frame.width; ++x) {
      const size_t i = size_t{y} * frame.width + x;
      const uint16_t truth = frame.truth[i];
      if (truth == 0 || truth > kTruthMaxPerson) continue;
      if (run == nullptr || truth != runTruth) {
        runTruth = truth;
        // A new entry's box starts at this pixel; a person already in the map keeps their sums.
        // The top needs no later update because rows are read downwards.
        run = &sums.try_emplace(truth, PixelSums{0, 0, 0, 0, x, x, y, y}).first->second;
      }
      PixelSums& s = *run;
      ++s.pixels;
      s.columns += x;
      s.left = std::min(s.left, x);
      s.right = std::max(s.right, x);
      s.bottom = y;  // rows come in order
      if (frame.depth[i] != 0) {
        s.depth += frame.depth[i];
        ++s.withDepth;
      }
    }
  }
  const uint32_t requiredPixels = RequiredPersonPixels(frame.width, frame.height);
  Views views;
  for (const auto& [person, s] : sums) {
    View view{s.pixels, double(s.columns) / s.pixels, s.left, s.right, s.top, s.bottom, {}};
    if (s.withDepth > 0) {
      view.meanDepth = double(s.depth) / s.withDepth;
      lastDepth_[person] = *view.meanDepth;
    }
    views.emplace(person, view);
  }

  // New pairs start among the persons in view now; those already followed
  // are updated whether or not they are in view.
  for (auto first = views.begin(); first != views.end(); ++first) {
    // The map is ordered by person, so the lower value comes first and a pair has a single key:
    // persons 1, 2 and 3 give (1,2), (1,3) and (2,3).
    if (first->second.pixels < requiredPixels) continue;
    for (auto second = std::next(first); second != views.end(); ++second) {
      if (second->second.pixels >= requiredPixels)
        pairs_.try_emplace({first->first, second->first});
    }
  }
  for (auto& [persons, pair] : pairs_)
    Update(persons.first, persons.second, pair, views, requiredPixels);
  // Advanced last, so during Update frame_ is the index of this frame, counted from 0.
  ++frame_;
}

void CrossingCounter::Update(uint16_t first, uint16_t second, Pair& pair, const Views& views,
                             uint32_t requiredPixels) {
  const auto inView = [&](uint16_t person) -> const View* {
    const auto view = views.find(person);
    return view != views.end() && view->second.pixels >= requiredPixels ? &view->second : nullptr;
  };
  const View* a = inView(first);
  const View* b = inView(second);
  // FollowInView returns true only with a contact set, and the other branch falls through only
  // with one, so pair.contact can be dereferenced below. With bothInView at 100, frame 250 still
  // holds the contact and frame 251 drops it.
  if (a != nullptr && b != nullptr) {
    if (!FollowInView(first, second, *a, *b, pair)) return;
  } else if (!pair.contact || frame_ - pair.contact->bothInView > kHiddenFrames) {
    pair = {};  // out of view: where they were says nothing about now
    return;
  }
  Contact& contact = *pair.contact;
  contact.hidden = contact.hidden ||
                   HiddenBehind(first, contact.firstPixels, second, views, requiredPixels) ||
                   HiddenBehind(second, contact.secondPixels, first, views, requiredPixels);
}

bool CrossingCounter::FollowInView(uint16_t first, uint16_t second, const View& a, const View& b,
                                   Pair& pair) {
  // Boxes are inclusive, so the + 1 makes neighbours touch: right 99 and left 100 are in contact,
  // left 101 is not.
  const bool touching = a.left <= b.right + 1 && b.left <= a.right + 1 && a.top <= b.bottom + 1 &&
                        b.top <= a.bottom + 1;
  const bool firstLeft = a.meanColumn < b.meanColumn;
  if (!pair.contact) {
    if (!touching) {
      pair.firstLeft = firstLeft;
      return false;
    }
    pair.contact =
        Contact{frame_, frame_,      pair.firstLeft.value_or(firstLeft), a.pixels, b.pixels,
                false,  std::nullopt};
  }
  Contact& contact = *pair.contact;
  contact.bothInView = frame_;
  if (touching) {
    contact.apartSince.reset();
    return true;
  }
  if (!contact.apartSince) contact.apartSince = frame_;
  // Apart since frame 120, frame 123 gives 4 and the contact lasts; frame 124 gives 5 and ends it,
  // with 120 recorded as the parting.
  if (frame_ + 1 - *contact.apartSince < kPartingFrames) return false;
  if (firstLeft != contact.firstLeft || contact.hidden)
    crossings_.push_back({first, second, contact.since, *contact.apartSince});
  // The current order becomes the one the pair's next meeting is compared with.
  pair = {firstLeft, std::nullopt};
  return false;
}

bool CrossingCounter::HiddenBehind(uint16_t person, uint32_t pixelsAtContact, uint16_t other,
                                   const Views& views, uint32_t requiredPixels) const {
  const auto view = views.find(person);
  const uint32_t pixels = view == views.end() ? 0 : view->second.pixels;
  // Doubling avoids the rounding of a halved odd count: of 7 pixels at contact, 3 left can count
  // as hidden, 4 cannot.
  if (2 * pixels >= pixelsAtContact) return false;
  const auto front = views.find(other);
  if (front == views.end() || front->second.pixels < requiredPixels || !front->second.meanDepth)
    return false;
  // Someone wholly hidden has no depth of their own now: where they were last seen.
  const auto depth = lastDepth_.find(person);
  return depth != lastDepth_.end() && *front->second.meanDepth < depth->second;
}

}  // namespace corvessa::tools
