// Hungarian method on a square cost matrix (rows padded with columns that
// stand for "unmatched" at cost 0), O(n^3) with potentials.
#include "tools/evaluate_assignment.h"

#include <limits>

namespace corvessa::tools {

std::vector<int> AssignMaxWeight(const std::vector<double>& weights, size_t rows, size_t columns) {
  // Square of side n: a row may always take an "unmatched" column, so a
  // forbidden pair never has to be taken; it costs the same as unmatched.
  const size_t n = rows + columns;
  const auto cost = [&](size_t row, size_t column) {
    if (row >= rows || column >= columns) return 0.0;
    const double weight = weights[row * columns + column];
    return weight > 0 ? -weight : 0.0;
  };
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // 1-based indices; index 0 of `owner` is the row being placed.
  std::vector<double> rowPotential(n + 1, 0), columnPotential(n + 1, 0);
  std::vector<size_t> owner(n + 1, 0), way(n + 1, 0);
  for (size_t row = 1; row <= n; ++row) {
    owner[0] = row;
    size_t column = 0;
    std::vector<double> slack(n + 1, kInfinity);
    std::vector<bool> used(n + 1, false);
    do {
      used[column] = true;
      const size_t current = owner[column];
      double delta = kInfinity;
      size_t next = 0;
      for (size_t j = 1; j <= n; ++j) {
        if (used[j]) continue;
        const double reduced =
            cost(current - 1, j - 1) - rowPotential[current] - columnPotential[j];
        if (reduced < slack[j]) {
          slack[j] = reduced;
          way[j] = column;
        }
        if (slack[j] < delta) {
          delta = slack[j];
          next = j;
        }
      }
      for (size_t j = 0; j <= n; ++j) {
        if (used[j]) {
          rowPotential[owner[j]] += delta;
          columnPotential[j] -= delta;
        } else {
          slack[j] -= delta;
        }
      }
      column = next;
    } while (owner[column] != 0);
    do {
      const size_t previous = way[column];
      owner[column] = owner[previous];
      column = previous;
    } while (column != 0);
  }
  std::vector<int> match(rows, -1);
  for (size_t j = 1; j <= columns; ++j) {
    const size_t row = owner[j];
    if (row >= 1 && row <= rows && weights[(row - 1) * columns + (j - 1)] > 0) {
      match[row - 1] = static_cast<int>(j - 1);
    }
  }
  return match;
}

}  // namespace corvessa::tools
