// Writing lines to the stream socket that links a test and its child.
#pragma once

#include <string_view>

namespace corvessa::test {

// Writes `line` and an LF to `fd` in full, without SIGPIPE; false when the
// other end is gone or `fd` is not valid.
bool SendLine(int fd, std::string_view line);

}  // namespace corvessa::test
