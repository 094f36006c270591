// The timestamp file of an image sequence.
#include "tools/image_sequence.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string_view>

namespace corvessa::tools {
namespace {

// Converts between the text lines of a timestamp file and times held as whole microseconds, so no
// floating-point rounding touches a time. The reader cuts a line into a time and a file name, has
// the time parsed as digits and appends an entry; the first bad line ends the read with a message.
// The writer splits the number again with the same constant.
constexpr uint64_t kMicrosPerSecond = 1'000'000;
constexpr size_t kMicroDigits = 6;

// "S" or "S.F" with at most six decimals, exactly, into microseconds.
bool ParseSeconds(std::string_view text, uint64_t* micros) {
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  uint64_t seconds = 0;
  // "12" has no dot and passes with an empty fraction, while "12." and ".5" are refused here.
  if (whole.empty() || fraction.size() > kMicroDigits ||
      (dot != std::string_view::npos && fraction.empty())) {
    return false;
  }
  const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  // from_chars stops at the first non-digit without an error, so "12x" shows only in `end`. The
  // bound leaves room for the product and for a fraction of up to 999999.
  if (error != std::errc() || end != whole.data() + whole.size() ||
      seconds > UINT64_MAX / kMicrosPerSecond - 1) {
    return false;
  }
  uint64_t part = 0;
  for (size_t i = 0; i < kMicroDigits; ++i) {
    // Missing decimals count as zeros: "1.5" gives the digits 500000 and so 1500000 microseconds,
    // "1.05" gives 1050000.
    const char digit = i < fraction.size() ? fraction[i] : '0';
    if (digit < '0' || digit > '9') return false;
    part = part * 10 + static_cast<uint64_t>(digit - '0');
  }
  *micros = seconds * kMicrosPerSecond + part;
  return true;
}

}  // namespace

bool ReadSequenceIndex(const std::string& path, std::vector<SequenceEntry>* entries,
                       std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "\"" + path + "\": cannot be opened";
    return false;
  }
  std::string text;
  for (uint32_t line = 1; std::getline(in, text); ++line) {
    // getline removes only the LF; the CR of a CRLF file would otherwise end up in the file name.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos || text[first] == '#') continue;
    const std::string subject = "\"" + path + "\" line " + std::to_string(line) + ": ";
    const size_t gap = text.find_first_of(" \t", first);
    const size_t file = gap == std::string::npos ? gap : text.find_first_not_of(" \t", gap);
    uint64_t timestamp = 0;
    // With no gap `file` is npos too, so the test ends before `gap - first` is used.
    if (file == std::string::npos ||
        !ParseSeconds(std::string_view(text).substr(first, gap - first), &timestamp)) {
      *error = subject + "not \"SECONDS FILE\" (seconds with at most six decimals)";
      return false;
    }
    const size_t end = text.find_last_not_of(" \t");
    // Equal times pass; only a step back is an error.
    if (!entries->empty() && timestamp < entries->back().timestamp) {
      *error = subject + "its time is before the line above's";
      return false;
    }
    // The name runs to the last non-blank character, so it may contain spaces.
    entries->push_back({timestamp, text.substr(file, end + 1 - file), line});
  }
  if (entries->empty()) {
    *error = "\"" + path + "\": names no image";
    return false;
  }
  return true;
}

std::string SequenceLine(uint64_t timestamp, const std::string& file) {
  char seconds[32];
  // The padding to six digits matters: 1050000 becomes "1.050000", while an unpadded "1.50000"
  // would read back as 1.5 s.
  std::snprintf(seconds, sizeof(seconds), "%llu.%06llu",
                static_cast<unsigned long long>(timestamp / kMicrosPerSecond),
                static_cast<unsigned long long>(timestamp % kMicrosPerSecond));
  return std::string(seconds) + " " + file;
}

}  // namespace corvessa::tools
