// A program's output cut into its lines, for tests that check it line by line.
#pragma once

#include <string>
#include <vector>

namespace corvessa::test {

// The lines of `text` without their line feeds; a last line without one counts.
std::vector<std::string> TextLines(const std::string& text);

}  // namespace corvessa::test
