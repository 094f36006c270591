// Drawing people: each user is a head ellipse, a torso, and four limbs as
// thick segments, scaled until the silhouette covers its share of the map
// (a big user is partly outside the view, as someone close to the sensor).
#include "shared/people_label_map.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>

namespace {

struct Point {
  double x;
  double y;
};

struct Limb {
  Point from;
  Point to;
  double thickness;
};

// One person in body units: the top of the head at (0, 0), feet at y = 1.
struct Person {
  Limb limbs[4];  // arms, legs
  double torsoHalfWidth;
  double headRadius;
};

double DistanceToSegment(Point p, const Limb& limb) {
  const double dx = limb.to.x - limb.from.x;
  const double dy = limb.to.y - limb.from.y;
  const double t = std::clamp(
      ((p.x - limb.from.x) * dx + (p.y - limb.from.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (limb.from.x + t * dx), p.y - (limb.from.y + t * dy));
}

bool Covers(const Person& person, Point p) {
  const double hx = p.x / person.headRadius;
  const double hy = (p.y - 0.09) / (person.headRadius * 1.3);
  if (hx * hx + hy * hy <= 1.0) return true;
  if (std::abs(p.x) <= person.torsoHalfWidth && p.y >= 0.16 && p.y <= 0.56) return true;
  for (const Limb& limb : person.limbs) {
    if (DistanceToSegment(p, limb) <= limb.thickness / 2) return true;
  }
  return false;
}

Person RandomPerson(std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Person person{};
  person.headRadius = 0.06 + 0.015 * unit(random);
  person.torsoHalfWidth = 0.12 + 0.04 * unit(random);
  const double shoulder = person.torsoHalfWidth;
  for (int side = 0; side < 2; ++side) {
    const double sign = side == 0 ? -1.0 : 1.0;
    // Arms anywhere from hanging down to raised sideways.
    const double angle = 0.15 + 1.6 * unit(random);
    person.limbs[side] = {
        {sign * shoulder, 0.2},
        {sign * (shoulder + 0.38 * std::sin(angle)), 0.2 + 0.38 * std::cos(angle)},
        0.06 + 0.02 * unit(random)};
    const double spread = 0.02 + 0.12 * unit(random);
    person.limbs[2 + side] = {
        {sign * 0.07, 0.55}, {sign * (0.07 + spread), 1.0}, 0.09 + 0.03 * unit(random)};
  }
  return person;
}

// Where a person stands: body units to pixels.
struct Placement {
  double centerX;
  double top;
  double scale;  // pixels per body unit
};

// Visits the covered pixels of every stride-th row and column.
template <typename Visit>
void ForEachCovered(const Person& person, const Placement& placement, uint32_t width,
                    uint32_t height, uint32_t stride, Visit visit) {
  const double reach = 0.6 * placement.scale;
  const auto clampColumn = [&](double value) {
    return static_cast<uint32_t>(std::clamp(value, 0.0, static_cast<double>(width)));
  };
  const auto clampRow = [&](double value) {
    return static_cast<uint32_t>(std::clamp(value, 0.0, static_cast<double>(height)));
  };
  const uint32_t x0 = clampColumn(placement.centerX - reach);
  const uint32_t x1 = clampColumn(placement.centerX + reach + 1);
  const uint32_t y0 = clampRow(placement.top);
  const uint32_t y1 = clampRow(placement.top + 1.05 * placement.scale + 1);
  for (uint32_t y = y0; y < y1; y += stride) {
    for (uint32_t x = x0; x < x1; x += stride) {
      const Point body = {(x + 0.5 - placement.centerX) / placement.scale,
                          (y + 0.5 - placement.top) / placement.scale};
      if (Covers(person, body)) visit(size_t{y} * width + x);
    }
  }
}

}  // namespace

std::vector<uint16_t> PeopleLabelMap(uint32_t width, uint32_t height,
                                     std::span<const double> fractions, uint32_t seed) {
  std::vector<uint16_t> map(size_t{width} * height, 0);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double area = static_cast<double>(width) * height;
  for (size_t i = 0; i < fractions.size(); ++i) {
    const Person person = RandomPerson(random);
    // Spread across the view, with some jitter so neighbours may overlap.
    const double slot = (static_cast<double>(i) + 0.25 + 0.5 * unit(random)) /
                        static_cast<double>(fractions.size());
    const double centerX = slot * width;
    const double standing = 0.2 + 0.6 * unit(random);
    // The covered area grows with the scale: bisect for the wanted share,
    // counting a sample of the pixels. Someone taller than the view stands
    // with head and feet outside it.
    const auto placeAt = [&](double scale) {
      const double overhang = std::max(0.0, scale - 0.9 * height);
      return Placement{centerX, standing * (height - std::min(scale, 0.9 * height)) - overhang / 2,
                       scale};
    };
    constexpr uint32_t kSampleStride = 4;
    double low = 1.0;
    double high = 4.0 * std::max(width, height);
    for (int round = 0; round < 24; ++round) {
      const double scale = (low + high) / 2;
      size_t covered = 0;
      ForEachCovered(person, placeAt(scale), width, height, kSampleStride,
                     [&](size_t) { ++covered; });
      const double share = static_cast<double>(covered * kSampleStride * kSampleStride) / area;
      (share < fractions[i] ? low : high) = scale;
    }
    const auto label = static_cast<uint16_t>(i + 1);
    ForEachCovered(person, placeAt((low + high) / 2), width, height, 1,
                   [&](size_t index) { map[index] = label; });
  }
  return map;
}
