// The literal scan: row-major, each user's column and row added as floats.
#include "shared/user_label_sums_reference.h"

#include <cstddef>

// Walks the map row by row and folds each label from 1 to 9 into the sums, count and box of its
// user. The order matters because each float addition rounds. Rows arrive in increasing order, so
// the first entry fixes the top and the latest one sets the bottom.
void SumUserLabelsReference(const uint16_t* labels, uint32_t width, uint32_t height,
                            LabelSums* sums) {
  *sums = LabelSums{};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint16_t label = labels[size_t{y} * width + x];
      if (label >= 1 && label <= kUserLabelCount) {
        UserSums& user = sums->users[label - 1];
        const auto column = static_cast<uint16_t>(x);
        const auto row = static_cast<uint16_t>(y);
        if (user.count == 0) {
          user.left = user.right = column;
          user.top = row;
        }
        if (column < user.left) user.left = column;
        if (column > user.right) user.right = column;
        user.bottom = row;
        user.x += static_cast<float>(x);
        user.y += static_cast<float>(y);
        ++user.count;
      }
    }
  }
}
