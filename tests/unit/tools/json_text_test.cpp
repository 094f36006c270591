// JSON strings of arbitrary bytes: escapes, and valid UTF-8 whatever the input.
#include "tools/json_text.h"

#include <gtest/gtest.h>

namespace corvessa::tools {
namespace {

TEST(JsonText, EscapesAndReplaces) {
  const struct {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"map.pgm", "\"map.pgm\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nline\r\b\f", "\"tab\\there\\nline\\r\\b\\f\""},
      {std::string_view("nul\0\x1f\x7f", 6), "\"nul\\u0000\\u001f\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Stray continuation, overlong form, surrogate, cut-short sequence.
      {"\x80", "\"\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"x\xE2\x82", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

}  // namespace
}  // namespace corvessa::tools
