// The simulated sensor's effects on plain depth maps: noise by distance, dropouts, edges,
// range, determinism, and the vectorised row kernel against its definition.
#include "platform/devices/synthetic_noise.h"

#include "platform/devices/synthetic_noise_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace telvaro {
namespace {

// Checks SensorEffects statistically on flat depth maps and on one with a step, then checks the
// row kernels exactly. Apply changes a map in place; Measure reduces the result to a few numbers,
// or two maps are compared pixel by pixel. Seeds and frame indices are fixed, so the tolerances
// only have to cover the sampling spread of this image size. The last test gives random rows to
// the reference and to the vector kernels, which must agree in every pixel they process.
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;

std::vector<uint16_t> Flat(uint16_t depth) {
  return std::vector<uint16_t>(static_cast<size_t>(kWidth) * kHeight, depth);
}

struct Statistics {
  double mean = 0.0;
  double sigma = 0.0;
  double missing = 0.0;  // fraction of zeros
};

// Zeros are pixels without a reading and stay out of mean and sigma. If a map holds nothing else,
// those two become NaN from 0 / 0 and only missing, then exactly 1, can be used.
Statistics Measure(const std::vector<uint16_t>& map) {
  double sum = 0.0, squares = 0.0, valid = 0.0;
  for (const uint16_t value : map) {
    if (value == 0) continue;
    sum += value;
    squares += static_cast<double>(value) * value;
    valid += 1.0;
  }
  Statistics s;
  s.mean = sum / valid;
  // Mean of the squares minus square of the mean: 999 and 1001 give 1000001 - 1000000, so sigma is
  // 1.
  s.sigma = std::sqrt(squares / valid - s.mean * s.mean);
  s.missing = 1.0 - valid / static_cast<double>(map.size());
  return s;
}

TEST(SensorEffectsTest, NoiseGrowsWithTheSquareOfDistance) {
  const SensorEffects effects(kWidth, kHeight, 1);
  for (const uint16_t depth : {uint16_t{1000}, uint16_t{2000}, uint16_t{4000}, uint16_t{7000}}) {
    SCOPED_TRACE(depth);
    std::vector<uint16_t> map = Flat(depth);
    effects.Apply(3, map.data());
    const Statistics s = Measure(map);
    // This gives 1.5 mm at 1 m, 6 mm at 2 m, 24 mm at 4 m and 73.5 mm at 7 m.
    const double sigma = 1.5 * (depth / 1000.0) * (depth / 1000.0);
    EXPECT_NEAR(s.mean, depth, 0.3 + sigma * 0.02);
    // Rounding to millimetres adds 1/12 mm^2 of variance.
    EXPECT_NEAR(s.sigma, std::sqrt(sigma * sigma + 1.0 / 12.0), 0.05 * sigma + 0.05);
    EXPECT_NEAR(s.missing, 5.0 / 1024.0, 0.0015) << "random dropouts";
  }
}

TEST(SensorEffectsTest, NoiseIsNewInEveryFrameButTheSameForTheSameFrame) {
  const SensorEffects effects(kWidth, kHeight, 1);
  std::vector<uint16_t> first = Flat(4000), again = Flat(4000), next = Flat(4000);
  effects.Apply(10, first.data());
  effects.Apply(10, again.data());
  effects.Apply(11, next.data());
  EXPECT_EQ(first, again);
  double product = 0.0, a2 = 0.0, b2 = 0.0;
  size_t sameDropout = 0, dropouts = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    dropouts += first[i] == 0;
    sameDropout += first[i] == 0 && next[i] == 0;
    if (first[i] == 0 || next[i] == 0) continue;
    const double a = first[i] - 4000.0, b = next[i] - 4000.0;
    product += a * b;
    a2 += a * a;
    b2 += b * b;
  }
  // With some 76000 pairs, independent noise gives a correlation spread of about 0.004.
  EXPECT_LT(std::abs(product / std::sqrt(a2 * b2)), 0.02) << "noise of two frames correlated";
  // About 375 of the 76800 pixels drop out per frame; by chance two frames share about 2, well
  // under the 18 or so allowed.
  EXPECT_LT(sameDropout, dropouts / 20) << "dropouts of two frames at the same pixels";

  const SensorEffects otherSeed(kWidth, kHeight, 2);
  std::vector<uint16_t> seeded = Flat(4000);
  otherSeed.Apply(10, seeded.data());
  EXPECT_NE(seeded, first);
}

TEST(SensorEffectsTest, NothingBeyondEightMetres) {
  const SensorEffects effects(kWidth, kHeight, 1);
  // Sigma here is about 96 mm by the same law, so noise alone would bring about half of the pixels
  // back under 8 m. None may survive, so the cut has to go by the depth before the noise.
  std::vector<uint16_t> far = Flat(8001);
  effects.Apply(0, far.data());
  EXPECT_EQ(Measure(far).missing, 1.0);
  std::vector<uint16_t> window = Flat(kMaxCleanDepthMm);
  effects.Apply(0, window.data());
  EXPECT_EQ(Measure(window).missing, 1.0);
  std::vector<uint16_t> limit = Flat(8000);
  effects.Apply(0, limit.data());
  EXPECT_LT(Measure(limit).missing, 0.01);
}

// A vertical step: 1 m left of column kStep, 3 m from it on.
class SensorEdgeTest : public testing::Test {
 protected:
  static constexpr uint32_t kStep = 150;
  void SetUp() override {
    map_ = Flat(1000);
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = kStep; x < kWidth; ++x) map_[y * kWidth + x] = 3000;
    }
    SensorEffects(kWidth, kHeight, 5).Apply(0, map_.data());
  }
  // Fractions of the column's pixels that are 0, and strictly between 1.1 m and 2.9 m.
  void Column(uint32_t x, double* missing, double* mixed) const {
    size_t zeros = 0, between = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      const uint16_t value = map_[y * kWidth + x];
      zeros += value == 0;
      // Noise is about 1.5 mm at 1 m and 13.5 mm at 3 m, so a value 100 mm away from both surfaces
      // comes from mixing.
      between += value > 1100 && value < 2900;
    }
    *missing = static_cast<double>(zeros) / kHeight;
    *mixed = static_cast<double>(between) / kHeight;
  }
  std::vector<uint16_t> map_;
};

TEST_F(SensorEdgeTest, FarSideOfAnEdgeIsMissingOrMixed) {
  double missing = 0.0, mixed = 0.0;
  Column(kStep, &missing, &mixed);
  // With 240 rows the spread of such a fraction is about 0.03, so both tolerances are more than
  // three times that.
  EXPECT_NEAR(missing, 0.5, 0.12);
  EXPECT_NEAR(mixed, 0.25, 0.1);
}

TEST_F(SensorEdgeTest, NearSideAndFartherColumnsAreOrdinary) {
  for (const uint32_t x : {kStep - 1, kStep + 1, kStep + 5}) {
    SCOPED_TRACE(x);
    double missing = 0.0, mixed = 0.0;
    Column(x, &missing, &mixed);
    EXPECT_LT(missing, 0.03);
    EXPECT_EQ(mixed, 0.0);
  }
}

TEST(SensorEffectsOnRowTest, VectorisedRowEqualsTheDefinition) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> depth(300, kMaxCleanDepthMm);
  std::uniform_int_distribution<int> gauss(-11585, 11585);
  std::uniform_int_distribution<int> bits(0, 65535);
  // Widths below, at and between whole vectors: 37 leaves 5 pixels over with 8 lanes and with 16.
  for (const uint32_t width : {1U, 7U, 8U, 37U, 640U, kMaxSensorSide}) {
    SCOPED_TRACE(width);
    // row has one extra pixel at each end: output x belongs to row[x + 1], so its left and right
    // neighbours exist at the borders too.
    std::vector<uint16_t> above(width), row(width + 2), below(width);
    std::vector<int16_t> gaussA(width), gaussB(width);
    std::vector<uint16_t> bitsA(width), bitsB(width);
    for (uint32_t x = 0; x < width + 2; ++x) {
      // Runs of similar depth with jumps, so that edges, mixing and noise all occur.
      row[x] = static_cast<uint16_t>(x % 9 == 0 ? depth(random) : 500 + (x * 97) % 7600);
    }
    for (uint32_t x = 0; x < width; ++x) {
      above[x] = static_cast<uint16_t>(depth(random));
      below[x] = static_cast<uint16_t>(row[x + 1] + 200 * (x % 3));
      gaussA[x] = static_cast<int16_t>(gauss(random));
      gaussB[x] = static_cast<int16_t>(gauss(random));
      bitsA[x] = static_cast<uint16_t>(bits(random));
      bitsB[x] = static_cast<uint16_t>(bits(random));
    }
    const SensorRow in{above.data(),  row.data(),   below.data(), gaussA.data(),
                       gaussB.data(), bitsA.data(), bitsB.data()};
    std::vector<uint16_t> expected(width), actual(width);
    SensorEffectsOnRowReference(in, width, expected.data());
    SensorEffectsOnRow(in, width, actual.data());
    EXPECT_EQ(actual, expected) << "the machine's choice";
    // Each vector kernel does whole vectors; the rest is left as it was.
    auto vectors = [&](uint32_t (*kernel)(const SensorRow&, uint32_t, uint16_t*), uint32_t lanes) {
      std::vector<uint16_t> out(width, 0xBEEF);
      const uint32_t done = kernel(in, width, out.data());
      // Width 37 gives 32 for 8 and for 16 lanes; width 7 gives 0, so nothing may be written.
      EXPECT_EQ(done, width / lanes * lanes);
      for (uint32_t x = 0; x < width; ++x) {
        EXPECT_EQ(out[x], x < done ? expected[x] : 0xBEEF) << "pixel " << x;
      }
    };
#if defined(__SSE2__)
    vectors(SensorEffectsOnVectorsSse2, 8);
#endif
#if defined(__x86_64__)
    // An x86-64 machine may lack AVX2, and running the kernel there would hit an illegal
    // instruction.
    if (__builtin_cpu_supports("avx2")) vectors(SensorEffectsOnVectorsAvx2, 16);
#endif
  }
}

}  // namespace
}  // namespace telvaro
