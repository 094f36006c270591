/*
 * Splits text with getline, which keeps empty lines: "a\n\nb\n" gives "a", "" and "b".
 */
#include "tests/helpers/text_lines.h"

#include <sstream>

namespace corvessa::test {

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace corvessa::test
