// Node queries and enumeration errors: handles, and the text of the errors with its cutting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>

#include "framework/telvaro.h"

namespace {

TEST(NodeQueryTest, SettersNeedALiveQueryAndText) {
  XnNodeQuery* query = nullptr;
  ASSERT_EQ(xnNodeQueryAllocate(&query), StatusOk);
  EXPECT_EQ(xnNodeQuerySetCreationInfo(query, "synthetic"), StatusOk);
  EXPECT_EQ(xnNodeQuerySetVendor(query, "Testvendor"), StatusOk);
  // The query is live here, so the refusal is about the missing text.
  EXPECT_EQ(xnNodeQuerySetCreationInfo(query, nullptr), StatusNullArgument);
  EXPECT_EQ(xnNodeQuerySetVendor(query, nullptr), StatusNullArgument);
  xnNodeQueryFree(query);
  // `query` still holds the old address; a freed handle has to be recognised and refused, not
  // followed.
  EXPECT_EQ(xnNodeQuerySetCreationInfo(query, "synthetic"), StatusInvalidHandle);
  EXPECT_EQ(xnNodeQuerySetVendor(query, "Testvendor"), StatusInvalidHandle);
  xnNodeQueryFree(query);  // twice: ignored
  EXPECT_EQ(xnNodeQueryAllocate(nullptr), StatusNullArgument);

  XnEnumerationErrors* errors = nullptr;
  ASSERT_EQ(xnEnumerationErrorsAllocate(&errors), StatusOk);
  EXPECT_EQ(xnNodeQuerySetVendor(reinterpret_cast<XnNodeQuery*>(errors), "x"), StatusInvalidHandle);
  xnNodeQueryFree(reinterpret_cast<XnNodeQuery*>(errors));  // wrong kind: not freed
  // Starts non-empty, so the empty string expected below proves that the call wrote a terminator.
  // StatusOk in turn shows that the errors outlived the wrong-kind free.
  char text[8] = "x";
  EXPECT_EQ(xnEnumerationErrorsToString(errors, text, sizeof(text)), StatusOk);
  EXPECT_STREQ(text, "");
  xnEnumerationErrorsFree(errors);
}

// A creation that fails in two ways fills the errors with two lines.
class EnumerationErrorsTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No module folder: the device line names no device module, so its text is known.
    setenv("TELVARO_MODULE_PATH", "", 1);
    ASSERT_EQ(xnInit(&context_), StatusOk);
    ASSERT_EQ(xnEnumerationErrorsAllocate(&errors_), StatusOk);
    ASSERT_EQ(xnNodeQueryAllocate(&query_), StatusOk);
    // No sensor accepts this string, which produces the first error line. Its two-byte UTF-8
    // character gives the cutting test something that must not be split.
    ASSERT_EQ(xnNodeQuerySetCreationInfo(query_, "usb:\xC3\xA9"), StatusOk);  // "usb:é"
    XnNodeHandle node = nullptr;
    ASSERT_EQ(xnCreateAnyProductionTree(context_, kNodeTypeDevice, query_, &node, errors_),
              StatusNoNodePresent);
    // The device creation failed, so the context still has no device and this call adds the second
    // line. The order of the two calls is the order of the lines.
    ASSERT_EQ(xnCreateDepthGenerator(context_, &node, nullptr, errors_), StatusNoNodePresent);
    EXPECT_EQ(node, nullptr);
    // Which device modules the build tree holds is not this test's business: the rest is.
    char text[1024];
    // StatusOk means that the text was not cut, so expected_ is the full text the tests compare
    // with.
    ASSERT_EQ(xnEnumerationErrorsToString(errors_, text, sizeof(text)), StatusOk);
    expected_ = text;
    ASSERT_TRUE(expected_.starts_with(kModulesFrom)) << expected_;
    ASSERT_TRUE(expected_.ends_with(kRest)) << expected_;
    // The middle part is what remains after taking the lengths of the known start and end off the
    // total. The assertions above must come first, as they establish that both parts are there.
    deviceModules_ = expected_.substr(kModulesFrom.size(),
                                      expected_.size() - kModulesFrom.size() - kRest.size());
  }
  void TearDown() override {
    xnNodeQueryFree(query_);
    xnEnumerationErrorsFree(errors_);
    xnContextRelease(context_);
  }

  XnContextHandle context_ = nullptr;
  XnEnumerationErrors* errors_ = nullptr;
  XnNodeQuery* query_ = nullptr;
  static constexpr std::string_view kModulesFrom =
      "device \"usb:\xC3\xA9\": no sensor accepts this connection string (built in: "
      "synthetic[:key=value,...]; device modules: ";
  // Begins with the bracket that closes the module list and contains the one newline between the
  // two lines.
  static constexpr std::string_view kRest =
      ")\ndepth generator: the context has no device (create one from a connection string "
      "first)";
  std::string deviceModules_;
  std::string expected_;
};

TEST_F(EnumerationErrorsTextTest, OneLinePerFailureJoinedByNewlines) {
  // The fixture checked the two lines around the list of device modules.
  EXPECT_FALSE(deviceModules_.empty());
  // Two lines give one newline: it separates them and does not follow the last.
  EXPECT_EQ(std::count(expected_.begin(), expected_.end(), '\n'), 1);
}

TEST_F(EnumerationErrorsTextTest, AlwaysTerminatedWithinTheSizeGiven) {
  const size_t full = expected_.size();
  // Index of the first byte of "é", 12 here after `device "usb:`. With size 14 there is room for
  // 13 bytes, which would end in the middle of the character, so 12 are kept; with size 15 all 14
  // fit.
  const size_t accent = expected_.find('\xC3');
  struct Case {
    size_t size;
    XnStatus status;
    size_t kept;  // bytes of the text before the terminator
  };
  // A size includes the terminator, so `full` is one byte short and full + 1 is the smallest size
  // that succeeds.
  const Case cases[] = {
      {1, StatusBufferTooSmall, 0},
      {10, StatusBufferTooSmall, 9},
      {accent + 2, StatusBufferTooSmall, accent},  // never half of "é"
      {accent + 3, StatusBufferTooSmall, accent + 2},
      {full, StatusBufferTooSmall, full - 1},
      {full + 1, StatusOk, full},
      {1024, StatusOk, full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The eight extra '#' bytes lie behind the size passed to the call and must come back
    // unchanged.
    std::string buffer(c.size + 8, '#');
    EXPECT_EQ(xnEnumerationErrorsToString(errors_, buffer.data(), static_cast<uint32_t>(c.size)),
              c.status);
    EXPECT_EQ(std::strlen(buffer.c_str()), c.kept);
    EXPECT_EQ(buffer.compare(0, c.kept, expected_, 0, c.kept), 0);
    EXPECT_EQ(buffer.substr(c.size), std::string(8, '#')) << "wrote past the size given";
  }
}

TEST_F(EnumerationErrorsTextTest, ZeroSizeNullBufferAndStaleHandle) {
  char text[16] = "untouched";
  // With size 0 there is no room even for a terminator, so the buffer has to stay as it was.
  EXPECT_EQ(xnEnumerationErrorsToString(errors_, text, 0), StatusBufferTooSmall);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(xnEnumerationErrorsToString(errors_, nullptr, 16), StatusNullArgument);

  XnEnumerationErrors* stale = nullptr;
  ASSERT_EQ(xnEnumerationErrorsAllocate(&stale), StatusOk);
  xnEnumerationErrorsFree(stale);
  EXPECT_EQ(xnEnumerationErrorsToString(stale, text, sizeof(text)), StatusInvalidHandle);
  // Unlike the call with size 0, a refused handle still leaves a terminated, empty text, so a
  // caller that prints the buffer anyway reads no old content.
  EXPECT_STREQ(text, "");
  EXPECT_EQ(xnEnumerationErrorsToString(nullptr, text, sizeof(text)), StatusInvalidHandle);
  xnEnumerationErrorsFree(nullptr);
}

}  // namespace
