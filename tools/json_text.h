// Text as a JSON string literal, for the tool's JSON output.
#pragma once

#include <string>
#include <string_view>

namespace corvessa::tools {

// `text` quoted and escaped as a JSON string: '"', '\' and control
// characters escaped; valid UTF-8 kept as it is; each byte that is not part
// of valid UTF-8 (file names are bytes) becomes U+FFFD, so the result is
// always valid UTF-8 JSON.
std::string JsonString(std::string_view text);

}  // namespace corvessa::tools
