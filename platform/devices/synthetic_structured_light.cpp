// The structured light model, pixel by pixel in plain arithmetic: per row, a sweep finds what
// the projector cannot see; then each pixel is decided from its clean depth, its neighbours',
// its surface and a few hashes of (seed, frame, pixel).
#include "platform/devices/synthetic_structured_light.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/devices/synthetic_noise.h"
#include "platform/devices/synthetic_random.h"

namespace telvaro {
namespace {

constexpr float kDisparitySigma = 0.06f;  // pixels
constexpr float kShadowTolerance = 0.3f;  // pixels of projector position
// Grazing: the pattern fades as the surface turns away; tan of 70 and of 82 degrees.
constexpr float kGrazingFrom = 2.75f;
constexpr float kGrazingAll = 7.1f;
constexpr uint32_t kDropoutBelow = 65536 / 300;  // of 65536, anywhere

// A roughly Gaussian sample of unit sigma from four bytes of random bits.
float Gauss(uint64_t bits) {
  const auto sum = static_cast<int>((bits & 0xFF) + ((bits >> 8) & 0xFF) + ((bits >> 16) & 0xFF) +
                                    ((bits >> 24) & 0xFF));
  return static_cast<float>(sum - 510) * (1.0f / 147.8f);
}

// A hash shared by the pixels of a block (size 2^shift) over `frames` consecutive frames.
uint32_t BlockHash(uint32_t seed, uint64_t frame, uint32_t frames, uint32_t u, uint32_t v,
                   int shift) {
  const auto epoch = static_cast<uint32_t>(frame / frames);
  return Hash32(seed ^ Hash32(epoch * 0x9E3779B9U ^
                              Hash32((v >> shift) * 0x85EBCA6BU ^ (u >> shift) ^ (shift << 28))));
}

}  // namespace

StructuredLight::StructuredLight(const SyntheticCamera& camera, uint64_t seed)
    : width_(camera.Width()),
      height_(camera.Height()),
      focal_(static_cast<float>(camera.Focal())),
      disparityMm_(static_cast<float>(camera.Focal() * kBaselineM * 1000.0)),
      seed_(static_cast<uint32_t>(Mix64(seed ^ 0x57C0DEULL))),
      // Up to the disparity of half the nearest depth: beyond any noise.
      depthOfSteps_(static_cast<size_t>(disparityMm_ * kSubpixels / (kMinRangeMm / 2)) + 2) {
  depthOfSteps_[0] = 0;  // less than half a step: no depth
  for (size_t steps = 1; steps < depthOfSteps_.size(); ++steps) {
    depthOfSteps_[steps] = static_cast<uint16_t>(
        std::min(disparityMm_ * kSubpixels / static_cast<float>(steps) + 0.5f, 65535.0f));
  }
}

void StructuredLight::Row(uint64_t frame, uint32_t v, const uint16_t* above, const uint16_t* row,
                          const uint16_t* below, const SurfaceLookup& surfaces,
                          const uint16_t* truth, uint16_t* out) const {
  // The projector at the camera's left sees pixel u at column u + disparity: where that falls
  // behind what an earlier column reached, something nearer stands between.
  float reached = -1e30f;
  const size_t base = static_cast<size_t>(v) * width_;
  // 64 random bits a pixel: 16 for the kind of edge pixel and where a flying one lies (or
  // the grazing threshold), 16 for a dropout, 32 for the disparity noise.
  const uint64_t rowKey = Mix64(Mix64(frame ^ (uint64_t{seed_} << 32)) + v);
  for (uint32_t u = 0; u < width_; ++u) {
    const uint16_t z = row[u];
    if (z >= kMaxCleanDepthMm) {
      out[u] = 0;
      continue;
    }
    const float zf = z;
    const float projected = static_cast<float>(u) + disparityMm_ / zf;
    const bool shadow = projected < reached - kShadowTolerance;
    reached = std::max(reached, projected);
    if (shadow || z < kMinRangeMm || z > kMaxRangeMm) {
      out[u] = 0;
      continue;
    }
    const uint64_t bits = Mix64(rowKey + u);
    const auto edgeBits = static_cast<uint32_t>(bits & 0xFFFF);
    const auto dropoutBits = static_cast<uint32_t>((bits >> 16) & 0xFFFF);
    const uint16_t left = row[u > 0 ? u - 1 : u];
    const uint16_t right = row[u + 1 < width_ ? u + 1 : u];
    const uint16_t nearest = std::min({left, right, above[u], below[u]});
    const uint16_t farthest = std::max({left, right, above[u], below[u]});
    const int edge = 50 + (z >> 5);  // a step deeper than this is an edge
    float value = zf;
    if (z - nearest > edge) {
      // The far side of an edge: missing (1 in 2), flying between both sides (1 in 4).
      const uint32_t kind = edgeBits >> 14;
      if (kind < 2) {
        out[u] = 0;
        continue;
      }
      if (kind == 2) {
        value = nearest + (zf - nearest) * static_cast<float>(edgeBits & 0x3FFF) / 16384.0f;
      }
    } else if (farthest - z > edge) {
      // The near side: missing 1 in 4.
      if ((edgeBits >> 14) == 0) {
        out[u] = 0;
        continue;
      }
    } else {
      // The surface's slope against the ray from the depth gradient, tan of the angle: lost
      // where it exceeds a threshold drawn between kGrazingFrom and kGrazingAll, compared
      // squared to spare a root and a division.
      const float gx = 0.5f * (static_cast<float>(right) - static_cast<float>(left));
      const float gy = 0.5f * (static_cast<float>(below[u]) - static_cast<float>(above[u]));
      const float threshold =
          (kGrazingFrom +
           (kGrazingAll - kGrazingFrom) * static_cast<float>(edgeBits) * (1.0f / 65536.0f)) *
          zf;
      if ((gx * gx + gy * gy) * focal_ * focal_ > threshold * threshold) {
        out[u] = 0;
        continue;
      }
    }
    const Surface surface = surfaces.At(base + u, truth[base + u]);
    if (surface == Surface::Dark) {
      // Little of the pattern comes back, the less the farther: blotches of 4x4 pixels.
      const float lost = std::min(0.95f, 0.45f + 0.1f * zf * 0.001f);
      if (static_cast<float>(BlockHash(seed_, frame, 2, u, v, 2) & 0xFFFF) < lost * 65536.0f) {
        out[u] = 0;
        continue;
      }
    } else if (surface == Surface::Shiny) {
      // Reflections in patches of 8x8 pixels for 3 frames: a depth too far, or none.
      const uint32_t patch = BlockHash(seed_, frame, 3, u, v, 3);
      if ((patch & 0xFF) < 16) {
        out[u] = 0;
        continue;
      }
      if ((patch & 0xFF) < 56) value += 150.0f + static_cast<float>((patch >> 8) % 1200);
    }
    if (dropoutBits < kDropoutBelow) {
      out[u] = 0;
      continue;
    }
    const float disparity = disparityMm_ / value + kDisparitySigma * Gauss(bits >> 32);
    // Rounded by truncation of the value plus one half (a plain conversion, no library call).
    const auto steps = static_cast<size_t>(std::max(disparity * kSubpixels + 0.5f, 0.0f));
    out[u] = depthOfSteps_[std::min(steps, depthOfSteps_.size() - 1)];
  }
}

void StructuredLight::Apply(uint64_t frame, const SurfaceLookup& surfaces, const uint16_t* truth,
                            uint16_t* depth) const {
  // The clean values of this row and the one above; the output goes straight into `depth`,
  // which is read only below the row.
  uint16_t rows[2][kMaxSensorSide];
  uint16_t* above = rows[0];
  uint16_t* row = rows[1];
  const size_t bytes = width_ * sizeof(uint16_t);
  for (uint32_t v = 0; v < height_; ++v) {
    uint16_t* line = depth + static_cast<size_t>(v) * width_;
    std::memcpy(row, line, bytes);
    Row(frame, v, v > 0 ? above : row, row, v + 1 < height_ ? line + width_ : row, surfaces, truth,
        line);
    std::swap(above, row);
  }
}

}  // namespace telvaro
