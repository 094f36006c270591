// The assignment of rows to columns with the greatest total weight
// (Hungarian method): the frame-by-frame matching of truth persons to labels.
#pragma once

#include <cstddef>
#include <vector>

namespace corvessa::tools {

// `weights` holds rows * columns weights, row-major; a weight of 0 or less
// means the pair may not be matched. Returns, per row, the matched column,
// or -1. Among all matchings of allowed pairs, the one with the greatest sum
// of weights.
std::vector<int> AssignMaxWeight(const std::vector<double>& weights, size_t rows, size_t columns);

}  // namespace corvessa::tools
