// The INI parser: a single forward pass over the text, stopping at the first
// matching key.
#include "platform/os/ini_parser.h"

#include <limits>

#include "platform/os/ascii_case.h"

namespace telvaro {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Splits off the first line of `text` (without its LF or CR LF).
std::string_view TakeLine(std::string_view* text) {
  // Without a final LF, `end` is npos: substr then takes the rest and the text becomes empty,
  // which ends the caller's loop. Adding 1 to npos would wrap to 0 and remove nothing.
  const size_t end = text->find('\n');
  std::string_view line = text->substr(0, end);
  text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The name of a good "[name]" header line (already trimmed); empty when the
// header is broken.
std::string_view SectionName(std::string_view line) {
  // Trailing text fails here, as "[Log] x" does not end in "]".
  if (line.size() < 2 || line.back() != ']') return {};
  // Blanks inside the brackets go too: "[ Log ]" names "Log".
  const std::string_view name = TrimBlanks(line.substr(1, line.size() - 2));
  if (name.find_first_of("[]") != std::string_view::npos) return {};
  return name;
}

}  // namespace

void ForEachIniEntry(std::string_view text, bool (*visit)(const IniEntry& entry, void* cookie),
                     void* cookie) {
  // Left in place, the mark would hide a "[" at the start of the first line, and that header would
  // be lost.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::string_view section;
  while (!text.empty()) {
    const std::string_view line = TrimBlanks(TakeLine(&text));
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    const bool unusable = line.find('\0') != std::string_view::npos;
    if (line.front() == '[') {
      // A broken header clears the section instead of keeping the previous one, so the keys below
      // it are not credited to the wrong section.
      section = unusable ? std::string_view{} : SectionName(line);
      continue;
    }
    if (unusable) continue;
    // Splitting at the first "=" makes "a=b=c" the key "a" with the value "b=c"; "a=" gives an
    // empty value.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const IniEntry entry{section, TrimBlanks(line.substr(0, equals)),
                         TrimBlanks(line.substr(equals + 1))};
    if (!entry.key.empty() && visit(entry, cookie)) return;
  }
}

XnStatus FindIniValue(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view* value) {
  struct Search {
    std::string_view section;
    std::string_view key;
    std::string_view* value;
    bool found = false;
  } search{section, key, value};
  ForEachIniEntry(
      text,
      [](const IniEntry& entry, void* cookie) {
        auto& s = *static_cast<Search*>(cookie);
        // Keys under no good header carry an empty section, which would otherwise match a request
        // for an empty name.
        if (entry.section.empty() || !EqualsIgnoringAsciiCase(entry.section, s.section) ||
            !EqualsIgnoringAsciiCase(entry.key, s.key)) {
          return false;
        }
        *s.value = entry.value;
        s.found = true;
        // Stopping here makes the first of several equal keys win.
        return true;
      },
      &search);
  return search.found ? StatusOk : StatusOsIniKeyNotFound;
}

XnStatus ParseIniUnsigned(std::string_view text, uint32_t* value) {
  // The loop would not run for an empty text, which would then read as 0.
  if (text.empty()) return StatusOsIniBadInteger;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return StatusOsIniBadInteger;
    result = result * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so `result` is at most 4294967295 before the next multiplication
    // and cannot overflow 64 bits. "4294967296" is refused at its last digit, while leading zeros
    // are harmless: "007" gives 7.
    if (result > std::numeric_limits<uint32_t>::max()) return StatusOsIniBadInteger;
  }
  *value = static_cast<uint32_t>(result);
  return StatusOk;
}

}  // namespace telvaro
