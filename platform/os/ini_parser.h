// The settings-file (INI) syntax, parsed from text in memory: no files, no
// allocation. The xnOSRead*FromINI operations read a file and call these.
//
// Syntax, line by line (lines end with LF or CR LF; a UTF-8 byte-order mark
// at the start of the text is skipped; spaces and tabs around names and
// values are ignored):
//   [Section]     opens a section; trailing text after "]" or an empty name
//                 makes the header broken, and the lines under it belong to
//                 no section until the next good header
//   key=value     the name runs to the first "=", the value is the rest of
//                 the line (it may hold "=", ";" and "#": there are no
//                 inline comments and no quoting)
//   ; or #        as the first non-blank character: a comment
// Other lines (no "=", an empty key name) are ignored, as are lines before
// the first header. A line holding a NUL byte is unusable: a key on it is
// never found and a section header on it opens no section. Section and key
// names match without regard to ASCII case. The first occurrence of the key,
// in file order, within any section of the requested name wins.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/telvaro.h"

namespace telvaro {

// One usable key line of an INI text, blanks trimmed; views into the text.
struct IniEntry {
  std::string_view section;  // empty when the line stands under no good header
  std::string_view key;
  std::string_view value;
};

// Calls `visit` for every usable key line of `text`, in file order, until it
// returns true. FindIniValue is this walk stopped at the first match.
void ForEachIniEntry(std::string_view text, bool (*visit)(const IniEntry& entry, void* cookie),
                     void* cookie);

// Finds `key` in `section` of the INI `text` and points `value` into `text`
// at its value (blanks trimmed, possibly empty). StatusOsIniKeyNotFound when
// no section of that name holds the key (an empty section or key name is
// never found); `value` is then untouched.
XnStatus FindIniValue(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view* value);

// Parses an INI integer: one or more decimal digits and nothing else, at most
// 4294967295. StatusOsIniBadInteger for anything else (sign, fraction,
// blanks, trailing text, empty, overflow); `value` is then untouched.
XnStatus ParseIniUnsigned(std::string_view text, uint32_t* value);

}  // namespace telvaro
