// The fast scan, in every instruction-set variant this processor runs,
// against the literal one-label-at-a-time scan: the float sums must agree
// bit for bit, on random maps, people-shaped maps, and maps whose sums
// pass 2^24 (where float additions start to round).
#include "shared/user_label_sums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/people_label_map.h"
#include "shared/user_label_sums_reference.h"

namespace {

std::string Describe(const LabelSums& sums) {
  std::string text;
  for (uint32_t i = 0; i < kUserLabelCount; ++i) {
    const UserSums& user = sums.users[i];
    text += " [" + std::to_string(i + 1) + ": " + std::to_string(user.x) + ", " +
            std::to_string(user.y) + ", " + std::to_string(user.count) + "]";
  }
  return text;
}

// Every variant's sums equal the literal scan's, bit for bit.
void ExpectSameSums(const std::vector<uint16_t>& map, uint32_t width, uint32_t height) {
  LabelSums reference;
  SumUserLabelsReference(map.data(), width, height, &reference);
  for (const UserLabelScanImplementation& variant : UserLabelScanImplementations()) {
    LabelSums sums;
    variant.scan(map.data(), width, height, &sums);
    EXPECT_EQ(std::memcmp(&sums, &reference, sizeof sums), 0)
        << variant.name << " on " << width << " x " << height << "\n fast:" << Describe(sums)
        << "\n literal:" << Describe(reference);
  }
}

// Runs of random labels and lengths: users, background, ignored labels.
std::vector<uint16_t> RandomRunMap(uint32_t width, uint32_t height, uint32_t longestRun,
                                   std::mt19937& random) {
  const uint16_t labels[] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255, 65535};
  std::uniform_int_distribution<size_t> pick(0, std::size(labels) - 1);
  std::uniform_int_distribution<uint32_t> length(1, longestRun);
  std::vector<uint16_t> map(size_t{width} * height);
  for (size_t i = 0; i < map.size();) {
    const uint16_t label = labels[pick(random)];
    for (uint32_t n = length(random); n > 0 && i < map.size(); --n) map[i++] = label;
  }
  return map;
}

TEST(UserLabelSums, VariantsAreListedWithThePortableOneLast) {
  const auto variants = UserLabelScanImplementations();
  ASSERT_FALSE(variants.empty());
  EXPECT_STREQ(variants.back().name, "portable");
}

// Widths around the vector block (64) and the row segment (4096) sizes, so
// first blocks, full blocks, tails and segment joins all occur.
TEST(UserLabelSums, RandomMapsOfAwkwardWidths) {
  std::mt19937 random(7);
  const uint32_t widths[] = {1,   2,   15,  16,  17,   31,   32,   33,   63,   64,   65,
                             127, 128, 129, 640, 2047, 2048, 4095, 4096, 4097, 4161, 8193};
  for (const uint32_t width : widths) {
    for (const uint32_t longestRun : {1u, 3u, 40u, 5000u}) {
      const uint32_t height = std::max(1u, 20000 / width);
      ExpectSameSums(RandomRunMap(width, height, longestRun, random), width, height);
    }
  }
}

TEST(UserLabelSums, EmptyMapsGiveNoUsers) {
  LabelSums sums;
  for (const UserLabelScanImplementation& variant : UserLabelScanImplementations()) {
    variant.scan(nullptr, 0, 0, &sums);
    for (const UserSums& user : sums.users) EXPECT_EQ(user.count, 0u) << variant.name;
    variant.scan(nullptr, 640, 0, &sums);
    variant.scan(nullptr, 0, 480, &sums);
    for (const UserSums& user : sums.users) EXPECT_EQ(user.count, 0u) << variant.name;
  }
}

TEST(UserLabelSums, PeopleShapedMaps) {
  for (const uint32_t users : {1u, 3u, 6u, 9u}) {
    std::vector<double> shares(users, std::min(0.25, 0.8 / users));
    const auto map = PeopleLabelMap(640, 480, shares, users);
    ExpectSameSums(map, 640, 480);
  }
  const double shares[] = {0.25, 0.02, 0.1};
  ExpectSameSums(PeopleLabelMap(320, 240, shares, 3), 320, 240);
  ExpectSameSums(PeopleLabelMap(1280, 720, shares, 4), 1280, 720);
}

// A 4000 x 4000 region of one user: both sums pass 2^24 within the first
// rows and grow into binades where each addition rounds by up to 2^10.
TEST(UserLabelSums, LargeUserPastTwoToThe24) {
  const uint32_t size = 4000;
  std::vector<uint16_t> map(size_t{size} * size, 0);
  for (uint32_t y = 100; y < size; ++y) {
    for (uint32_t x = 50; x < size - (y % 7); ++x) map[size_t{y} * size + x] = 2;
  }
  // A second user with holes, so its runs are short.
  for (uint32_t y = 0; y < size; y += 3) {
    for (uint32_t x = y % 11; x < 40; x += 2) map[size_t{y} * size + x] = 7;
  }
  ExpectSameSums(map, size, size);
}

// A user with holes across the middle of rows wider than a row segment,
// past 2^24 from its third row on: its float runs begin in one segment of
// a row and end in the next.
TEST(UserLabelSums, LargeUserAcrossRowSegments) {
  const uint32_t width = 5000;
  const uint32_t height = 400;
  std::vector<uint16_t> map(size_t{width} * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 3000; x < 4800; ++x) {
      if ((x + y) % 37 != 0) map[size_t{y} * width + x] = 3;
    }
  }
  ExpectSameSums(map, width, height);
}

// Rows so wide that one row's column sum passes 2^24, and maps so tall
// that row sums do.
TEST(UserLabelSums, WideAndTallMaps) {
  std::mt19937 random(99);
  ExpectSameSums(RandomRunMap(20000, 3, 3000, random), 20000, 3);
  ExpectSameSums(std::vector<uint16_t>(65535 * 2, 4), 65535, 2);
  ExpectSameSums(RandomRunMap(3, 60000, 9, random), 3, 60000);
  ExpectSameSums(std::vector<uint16_t>(size_t{2} * 65535, 9), 2, 65535);
  // Two users taking turns label by label: every position a change, and
  // from the second row on every run a float run.
  std::vector<uint16_t> alternating(size_t{65535} * 4);
  for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = static_cast<uint16_t>(1 + i % 2);
  ExpectSameSums(alternating, 65535, 4);
}

}  // namespace
