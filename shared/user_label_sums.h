// The scan of a label map: for each user (labels 1 to 9) the count of its
// entries and the sums of their columns and rows, bit for bit as the
// row-major single-precision accumulation leaves them.
#pragma once

#include <cstdint>
#include <span>

constexpr uint32_t kUserLabelCount = 9;  // labels 1 to 9 are users; others are ignored
constexpr uint32_t kMaxMapSide = 65535;  // columns and rows are counted in 16 bits

// One user's running sums: x and y each the result of adding the user's
// columns (rows) in row-major order as floats, rounded after every addition.
struct UserSums {
  float x = 0.0f;
  float y = 0.0f;
  uint32_t count = 0;
  // The bounding box of the user's entries, inclusive; all 0 without entries.
  uint16_t left = 0;
  uint16_t top = 0;
  uint16_t right = 0;
  uint16_t bottom = 0;
};

struct LabelSums {
  UserSums users[kUserLabelCount];  // users[label - 1]
};

// Scans the map (row-major, label of column x in row y at y * width + x) in
// one pass and stores the sums and bounding boxes of labels 1 to 9 into *sums. Runs of equal
// labels are found with vector compares; each row's runs are summed per
// label as whole numbers, exact while a user's sum stays below 2^24, where
// floats are still exact. The row that could take a sum there is added
// again with the float rounding of one addition at a time, and so is every
// later row of that user. Allocates nothing.
// Preconditions: width and height at most kMaxMapSide; labels non-null
// unless width or height is 0.
void SumUserLabels(const uint16_t* labels, uint32_t width, uint32_t height, LabelSums* sums);

using UserLabelScan = void (*)(const uint16_t* labels, uint32_t width, uint32_t height,
                               LabelSums* sums);

struct UserLabelScanImplementation {
  const char* name;  // "avx512bw", "avx2", "sse2" or "portable"
  UserLabelScan scan;
};

// The variants of SumUserLabels this processor can run, widest first (the
// first is the one SumUserLabels uses); the last is portable. For tests and
// benchmarks that compare them.
std::span<const UserLabelScanImplementation> UserLabelScanImplementations();
