// What the simulated sensor adds to a noise-free depth map: noise growing with distance,
// mixed and missing pixels at depth edges, random dropouts and the range limit.
#pragma once

#include <cstdint>
#include <vector>

namespace telvaro {

// The largest side SensorEffects handles (it keeps a few rows on the stack).
constexpr uint32_t kMaxSensorSide = 4096;
// Clean depth values must not exceed this (16-bit signed arithmetic); use it for "nothing
// within range".
constexpr uint16_t kMaxCleanDepthMm = 32767;

// One row's inputs: the clean depth of the rows above and below and of the row itself,
// which carries one copy of its end values on each side (row[0] and row[width + 1]); and per
// pixel two Gaussian samples (sigma 4096 / sqrt(2) each) and two words of random bits.
struct SensorRow {
  const uint16_t* above;
  const uint16_t* row;
  const uint16_t* below;
  const int16_t* gaussA;
  const int16_t* gaussB;
  const uint16_t* bitsA;
  const uint16_t* bitsB;
};

// The effect on one row, width pixels into `out`. From the clean value z, its nearest
// 4-neighbour n, u = gaussA + gaussB and the bits e = bitsA ^ bitsB:
//   - z beyond 8 m: 0;
//   - z - n above 50 mm + z / 32 (the far side of an edge): by e's top two bits, 0 (1 in 2),
//     a mixed value between n and z (1 in 4) or z;
//   - otherwise 0 where e's low ten bits are below 5 (1 in 205);
//   - plus noise u / 4096 * sigma, sigma = 1.5 mm * (z / 1 m)^2, in millimetres.
// SensorEffectsOnRowReference is the definition in plain integer arithmetic;
// SensorEffectsOnRow gives exactly the same values, vectorised where the machine allows.
void SensorEffectsOnRowReference(const SensorRow& in, uint32_t width, uint16_t* out);
void SensorEffectsOnRow(const SensorRow& in, uint32_t width, uint16_t* out);

// The sensor's effects for a frame size and seed: the random inputs are drawn once into
// small tables, which each row of each frame reads at its own random offsets.
class SensorEffects {
 public:
  // width at most kMaxSensorSide.
  SensorEffects(uint32_t width, uint32_t height, uint64_t seed);

  // Turns the clean map (width x height, row-major, values at most kMaxCleanDepthMm) into
  // the sensor's output for frame `frame`, in place. Deterministic in (seed, frame, pixel);
  // no allocation; safe to call from several threads.
  void Apply(uint64_t frame, uint16_t* depth) const;

 private:
  uint32_t width_;
  uint32_t height_;
  uint64_t seed_;
  std::vector<int16_t> gauss_;
  std::vector<uint16_t> bits_;
};

}  // namespace telvaro
