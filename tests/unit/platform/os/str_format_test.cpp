// xnOSStrFormat: results that fit, results that do not, and the written count.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "framework/telvaro.h"

namespace {

// Checks xnOSStrFormat at the edges of its buffer: a result that just fits, one that is a byte too
// long, capacity 0, and null arguments. The written count excludes the terminator and becomes 0
// when a call is refused.
TEST(StrFormatTest, FormatsAResultThatFitsExactly) {
  char target[8];
  uint32_t written = 99;
  ASSERT_EQ(xnOSStrFormat(target, sizeof(target), &written, "%s-%d", "abc", 123), StatusOk);
  EXPECT_STREQ(target, "abc-123");
  EXPECT_EQ(written, 7u);
  // Capacity 1 has room for the terminator alone, which is enough for an empty result.
  ASSERT_EQ(xnOSStrFormat(target, 1, &written, "%s", ""), StatusOk);
  EXPECT_STREQ(target, "");
  EXPECT_EQ(written, 0u);
}

TEST(StrFormatTest, RefusesAResultOneByteTooLongAndLeavesTheTargetEmpty) {
  char target[8];
  std::memset(target, '#', sizeof(target));
  uint32_t written = 99;
  // "abcd-123" has 8 characters and needs 9 bytes with its terminator.
  EXPECT_EQ(xnOSStrFormat(target, sizeof(target), &written, "%s-%d", "abcd", 123),
            StatusBufferTooSmall);
  EXPECT_STREQ(target, "");
  EXPECT_EQ(written, 0u);
  std::memset(target, '#', sizeof(target));
  EXPECT_EQ(xnOSStrFormat(target, 0, &written, "%s", ""), StatusBufferTooSmall);
  EXPECT_EQ(target[0], '#') << "capacity 0: nothing is written";
}

TEST(StrFormatTest, WrittenCountIsOptional) {
  char target[260];
  ASSERT_EQ(xnOSStrFormat(target, sizeof(target), nullptr, "%s-SM", "synthetic"), StatusOk);
  EXPECT_STREQ(target, "synthetic-SM");
  EXPECT_EQ(xnOSStrFormat(target, 3, nullptr, "%s-SM", "synthetic"), StatusBufferTooSmall);
}

TEST(StrFormatTest, RefusesNullTargetOrFormat) {
  char target[8];
  uint32_t written = 99;
  EXPECT_EQ(xnOSStrFormat(nullptr, 8, &written, "x"), StatusNullArgument);
  // The count went from 99 to 0 although the call was refused.
  EXPECT_EQ(written, 0u);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
  // The compiler would warn about a null format, so that warning is switched off around this call.
  EXPECT_EQ(xnOSStrFormat(target, sizeof(target), &written, nullptr), StatusNullArgument);
#pragma GCC diagnostic pop
}

}  // namespace
