// The baseline is deliberately simple: what a scene analyzer has to beat.
#include "tools/baseline_analyzer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <numeric>

namespace corvessa::tools {
namespace {

constexpr uint16_t kLabelCount = 9;
// Components below 1/1000 of the image are noise, not people.
constexpr uint32_t kImagePixelsPerSmallestComponent = 1000;

// How much nearer than the background a depth must be to be foreground: a
// fixed part for noise and a part growing with z^2 for the quantisation of
// disparity-based sensors.
uint32_t ForegroundMarginMm(uint32_t backgroundMm) {
  return 60 + backgroundMm * backgroundMm / 100000;
}

}  // namespace

const std::vector<uint16_t>& BaselineAnalyzer::Update(uint32_t width, uint32_t height,
                                                      const uint16_t* depth) {
  if (framesSeen_ == 0) {
    width_ = width;
    height_ = height;
    const size_t pixels = size_t{width} * height;
    samples_.assign(pixels * kBackgroundFrames, 0);
    background_.assign(pixels, 0);
    component_.assign(pixels, -1);
    labels_.assign(pixels, 0);
    previousLabels_.assign(pixels, 0);
  }
  if (framesSeen_ < kBackgroundFrames) {
    LearnBackground(depth);
  } else {
    FindComponents(depth);
    TrackComponents();
  }
  ++framesSeen_;
  return labels_;
}

void BaselineAnalyzer::LearnBackground(const uint16_t* depth) {
  const size_t pixels = background_.size();
  for (size_t i = 0; i < pixels; ++i) samples_[i * kBackgroundFrames + framesSeen_] = depth[i];
  if (framesSeen_ + 1 < kBackgroundFrames) return;
  for (size_t i = 0; i < pixels; ++i) {
    // The median of the samples with depth; none leaves the background unknown.
    const auto first = samples_.begin() + static_cast<std::ptrdiff_t>(i * kBackgroundFrames);
    const auto withDepth =
        std::partition(first, first + kBackgroundFrames, [](uint16_t z) { return z == 0; });
    const auto end = first + kBackgroundFrames;
    if (withDepth == end) continue;
    const auto middle = withDepth + (end - withDepth) / 2;
    std::nth_element(withDepth, middle, end);
    background_[i] = *middle;
  }
  samples_ = {};
}

void BaselineAnalyzer::FindComponents(const uint16_t* depth) {
  const size_t pixels = background_.size();
  std::fill(component_.begin(), component_.end(), -1);
  componentSize_.clear();
  const auto foreground = [&](size_t i) {
    const uint32_t z = depth[i];
    const uint32_t b = background_[i];
    return z != 0 && b != 0 && z + ForegroundMarginMm(b) < b;
  };
  // 4-connected components by a flood fill from each unvisited foreground pixel.
  std::vector<size_t> stack;
  for (size_t seed = 0; seed < pixels; ++seed) {
    if (component_[seed] >= 0 || !foreground(seed)) continue;
    const auto index = static_cast<int32_t>(componentSize_.size());
    componentSize_.push_back(0);
    component_[seed] = index;
    stack.push_back(seed);
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      ++componentSize_[index];
      const size_t x = i % width_;
      const auto visit = [&](size_t next) {
        if (component_[next] < 0 && foreground(next)) {
          component_[next] = index;
          stack.push_back(next);
        }
      };
      if (x > 0) visit(i - 1);
      if (x + 1 < width_) visit(i + 1);
      if (i >= width_) visit(i - width_);
      if (i + width_ < pixels) visit(i + width_);
    }
  }
}

void BaselineAnalyzer::TrackComponents() {
  const size_t pixels = background_.size();
  const uint32_t smallest =
      std::max<uint32_t>(1, width_ * height_ / kImagePixelsPerSmallestComponent);
  // The nine largest components that are not noise, largest first.
  std::vector<size_t> kept(componentSize_.size());
  std::iota(kept.begin(), kept.end(), 0);
  std::erase_if(kept, [&](size_t c) { return componentSize_[c] < smallest; });
  std::sort(kept.begin(), kept.end(), [&](size_t a, size_t b) {
    return componentSize_[a] != componentSize_[b] ? componentSize_[a] > componentSize_[b] : a < b;
  });
  if (kept.size() > kLabelCount) kept.resize(kLabelCount);

  // Each component, largest first, takes the free label of the frame before
  // that it overlaps most; the others then take a free label, preferring one
  // no component had in the frame before.
  std::vector<std::array<uint32_t, kLabelCount + 1>> overlap(componentSize_.size());
  std::array<bool, kLabelCount + 1> usedBefore{};
  for (size_t i = 0; i < pixels; ++i) {
    usedBefore[previousLabels_[i]] = true;
    if (component_[i] >= 0) ++overlap[static_cast<size_t>(component_[i])][previousLabels_[i]];
  }
  std::array<bool, kLabelCount + 1> taken{};
  std::vector<uint16_t> labelOf(componentSize_.size(), 0);
  for (const size_t c : kept) {
    uint32_t most = 0;
    for (uint16_t label = 1; label <= kLabelCount; ++label) {
      if (!taken[label] && overlap[c][label] > most) {
        most = overlap[c][label];
        labelOf[c] = label;
      }
    }
    taken[labelOf[c]] = true;
  }
  const auto freeLabel = [&]() -> uint16_t {
    uint16_t fallback = 0;
    for (uint16_t label = 1; label <= kLabelCount; ++label) {
      if (taken[label]) continue;
      if (!usedBefore[label]) return label;
      if (fallback == 0) fallback = label;
    }
    return fallback;
  };
  for (const size_t c : kept) {
    if (labelOf[c] != 0) continue;
    labelOf[c] = freeLabel();
    taken[labelOf[c]] = true;
  }
  for (size_t i = 0; i < pixels; ++i) {
    labels_[i] = component_[i] >= 0 ? labelOf[static_cast<size_t>(component_[i])] : 0;
  }
  previousLabels_ = labels_;
}

}  // namespace corvessa::tools
