// corvessa settings [FILE]
#include "tools/settings_command.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/telvaro.h"
#include "server/server_settings.h"

namespace corvessa::tools {
namespace {

// Shows which settings the server would take from a file and warns about what it would pass over.
// RunSettingsCommand gets the effective values and a per-key read status from LoadServerSettings,
// then reads the same file again as raw entries, since only these reveal unknown and repeated
// keys. CheckEntries reduces them to the first occurrence of each known key, and CheckValues
// compares those with the read status. PrintSettings then prints the values with their origin,
// even after warnings; the count in Warnings decides the exit status. The arrays in SettingsReads,
// the `first` vector and kSettingsKeys share one index order.
constexpr char kUsage[] =
    "Usage: corvessa settings [FILE]\n"
    "Prints the settings that corvessa-server would use with this settings file\n"
    "(its second argument), in microseconds as the server holds them, each with\n"
    "its source: file or default. Warns on standard error about what the server\n"
    "passes over silently: a missing or unreadable file, unknown sections and\n"
    "keys, repeated keys, values that do not parse or are not taken, and a log\n"
    "folder (TELVARO_LOG_DIR, default ./Log) that cannot be written.\n"
    "Exit status: 0 no warning, 1 at least one warning, 2 bad usage.\n";

// A key line of the file, as the INI reader sees it.
struct Entry {
  std::string section;
  std::string key;
  std::string value;
};

class Warnings {
 public:
  // The format attribute counts the hidden `this` as argument 1, so the format is 2 and the values
  // start at 3. Each call adds one to the count behind the exit status, so call it only for
  // something that should make the command return 1.
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    std::fputs("corvessa settings: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    ++count_;
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

bool SameLetter(char a, char b) {
  // The casts matter: std::tolower is undefined for negative values, which a plain char above 127
  // can be.
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Names match as the INI reader matches them: without regard to case.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameLetter);
}

// Edits (insert, delete, replace) from `a` to `b`, ignoring ASCII case.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t replaced = diagonal + (SameLetter(a[i - 1], b[j - 1]) ? 0 : 1);
      diagonal = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, replaced});
    }
  }
  return row[b.size()];
}

const SettingsKey* FindKey(std::string_view section, std::string_view key) {
  for (const SettingsKey& known : kSettingsKeys) {
    if (SameName(known.section, section) && SameName(known.key, key)) return &known;
  }
  return nullptr;
}

// The known key nearest to `key` within an edit per four letters, or null.
const SettingsKey* NearestKey(std::string_view key) {
  const SettingsKey* nearest = nullptr;
  // One more than the edits allowed, as the test below is strict. A key of 2 letters gives (2 + 3)
  // / 4 + 1 = 2, so 1 edit passes; one of 9 letters gives 4, so 3 pass. On a tie the earlier key
  // in the table wins.
  size_t best = (key.size() + 3) / 4 + 1;
  for (const SettingsKey& known : kSettingsKeys) {
    const size_t distance = EditDistance(key, known.key);
    if (distance < best) {
      best = distance;
      nearest = &known;
    }
  }
  return nearest;
}

void WarnUnknown(const Entry& entry, Warnings& warnings) {
  if (entry.section.empty()) {
    warnings.Add("%s=%s stands under no section header; the server never reads it",
                 entry.key.c_str(), entry.value.c_str());
    return;
  }
  // The search ignores the section, so a correct key in the wrong section is found at distance 0
  // and the warning names the section where it belongs. This hint goes before the unknown-section
  // warning because it says more.
  const SettingsKey* nearest = NearestKey(entry.key);
  const bool knownSection =
      std::any_of(std::begin(kSettingsKeys), std::end(kSettingsKeys),
                  [&](const SettingsKey& known) { return SameName(known.section, entry.section); });
  if (nearest != nullptr) {
    warnings.Add("[%s] %s: unknown key; the server reads %s in [%s]", entry.section.c_str(),
                 entry.key.c_str(), nearest->key, nearest->section);
  } else if (!knownSection) {
    warnings.Add("[%s]: unknown section; the server reads [Timeouts], [Log] and [Counters]",
                 entry.section.c_str());
  } else {
    warnings.Add("[%s] %s: unknown key", entry.section.c_str(), entry.key.c_str());
  }
}

// Warns about unknown and repeated keys; returns the first occurrence of
// each known key (null where the file has none), in kSettingsKeys order.
std::vector<const Entry*> CheckEntries(const std::vector<Entry>& entries, Warnings& warnings) {
  std::vector<const Entry*> first(kSettingsKeyCount, nullptr);
  for (const Entry& entry : entries) {
    const SettingsKey* known = FindKey(entry.section, entry.key);
    if (known == nullptr) {
      WarnUnknown(entry, warnings);
      continue;
    }
    // A reference into `first`, so the assignment below fills the table. The position of `known`
    // in kSettingsKeys is the index.
    const Entry*& slot = first[static_cast<size_t>(known - kSettingsKeys)];
    if (slot != nullptr) {
      warnings.Add("[%s] %s is given again (=%s); the server takes the first, %s", known->section,
                   known->key, entry.value.c_str(), slot->value.c_str());
      continue;
    }
    // Points into `entries`, so that vector must neither change nor go away while the result is in
    // use.
    slot = &entry;
  }
  return first;
}

const char* WhyNotTaken(XnStatus status) {
  if (status == StatusOsIniBadInteger) return "not plain decimal digits that fit 32 bits";
  if (status == StatusBufferTooSmall) return "longer than 259 bytes";
  return xnGetStatusString(status);
}

// Matches "0" and "000" but not an empty text, which is no number.
bool AllZeros(const std::string& text) {
  return !text.empty() && text.find_first_not_of('0') == std::string::npos;
}

// Warns about values the server reads but does not take as written.
void CheckValues(const SettingsReads& reads, const std::vector<const Entry*>& first,
                 const ServerSettings& settings, Warnings& warnings) {
  for (int i = 0; i < kSettingsKeyCount; ++i) {
    const SettingsKey& key = kSettingsKeys[i];
    const Entry* entry = first[static_cast<size_t>(i)];
    if (entry == nullptr) continue;
    // The order of these tests matters: the status means something only for a key that was read,
    // and the value checks further down only for one that was read without error.
    if (!reads.read[i]) {
      warnings.Add("[%s] %s is read only with [Log] On=1; the server passes it over", key.section,
                   key.key);
    } else if (reads.status[i] != StatusOk) {
      warnings.Add("[%s] %s=%s: %s; the default stays", key.section, key.key, entry->value.c_str(),
                   WhyNotTaken(reads.status[i]));
    } else if (i == kLogOnKey && !settings.logEnabled && !AllZeros(entry->value)) {
      warnings.Add("[Log] On=%s: only 1 switches the log on; it stays off", entry->value.c_str());
    } else if (i == kConsecutiveErrorsKey && AllZeros(entry->value)) {
      warnings.Add("[Counters] ConsequtiveErrors=0 is not taken; the default 1 stays");
    } else if ((i == kNoClientsExitKey && settings.noClientsExit == UINT32_MAX) ||
               (i == kNoClientsTakeOverKey && settings.noClientsTakeOver == UINT32_MAX)) {
      warnings.Add("[%s] %s=%s ms exceeds 4294967 ms; the server takes 4294967295 us", key.section,
                   key.key, entry->value.c_str());
    }
  }
}

// The log folder, or the nearest folder above it that exists when the
// platform would create it, must take new files.
void CheckLogFolder(Warnings& warnings) {
  const char* configured = std::getenv("TELVARO_LOG_DIR");
  const std::filesystem::path folder =
      (configured != nullptr && configured[0] != '\0') ? configured : "./Log";
  std::filesystem::path existing = folder;
  std::error_code error;
  // Climbs until something exists: for /var/a/b with only /var present it stops at /var. A bare
  // name such as "Log" has an empty parent, which stands for the current folder. The root has no
  // relative part, which ends the climb.
  while (!std::filesystem::exists(existing, error) && existing.has_relative_path()) {
    existing = existing.parent_path().empty() ? "." : existing.parent_path();
  }
  if (!std::filesystem::is_directory(existing, error)) {
    warnings.Add("the log folder %s cannot be made: %s is not a folder", folder.c_str(),
                 existing.c_str());
  } else if (::access(existing.c_str(), W_OK | X_OK) != 0) {
    warnings.Add("the log folder %s cannot be written: %s: %s", folder.c_str(), existing.c_str(),
                 std::strerror(errno));
  }
}

// Where each field's value comes from, by the key it is read from.
class Sources {
 public:
  Sources(const SettingsReads& reads, const std::vector<const Entry*>& first)
      : reads_(reads), first_(first) {}
  const char* operator()(SettingsKeyIndex index) const {
    // "file" means that the value was really taken, not just present: a key that was passed over
    // or did not parse counts as "default", and so does an error count of 0, as in CheckValues.
    // first_ is null for keys that the file lacks, so the dereference has to stay behind the other
    // tests.
    const bool taken = reads_.read[index] && reads_.status[index] == StatusOk &&
                       !(index == kConsecutiveErrorsKey && AllZeros(first_[index]->value));
    return taken ? "file" : "default";
  }

 private:
  const SettingsReads& reads_;
  const std::vector<const Entry*>& first_;
};

void PrintSettings(const ServerSettings& settings, const Sources& source) {
  std::printf("noClientsExit        %u us  %s\n", settings.noClientsExit,
              source(kNoClientsExitKey));
  std::printf("noClientsTakeOver    %u us  %s\n", settings.noClientsTakeOver,
              source(kNoClientsTakeOverKey));
  std::printf("maxConsecutiveErrors %u  %s\n", settings.maxConsecutiveErrors,
              source(kConsecutiveErrorsKey));
  std::printf("logEnabled           %d  %s\n", settings.logEnabled ? 1 : 0, source(kLogOnKey));
  std::printf("logSeverity          %d  %s\n", settings.logSeverity, source(kLogLevelKey));
  std::printf("logMask              %s  %s\n", settings.logMask, source(kLogMaskKey));
}

// Reads the file's key lines; a warning and false when it cannot be read.
bool ReadEntries(const char* path, std::vector<Entry>& entries, Warnings& warnings) {
  XnBool exists = 0;
  if (xnOSDoesFileExist(path, &exists) != StatusOk || !exists) {
    warnings.Add("%s: no such file; the server uses the defaults", path);
    return false;
  }
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    warnings.Add("%s is a folder, not a file; the server uses the defaults", path);
    return false;
  }
  // The lambda captures nothing, so it can serve as a plain callback; the vector reaches it
  // through the cookie. If the read fails midway, `entries` may hold some lines, which the caller
  // leaves unused.
  const XnStatus status = xnOSForEachINIEntry(
      path,
      [](const char* section, const char* key, const char* value, void* cookie) {
        static_cast<std::vector<Entry>*>(cookie)->push_back({section, key, value});
      },
      &entries);
  if (status != StatusOk) {
    warnings.Add("%s cannot be read: %s; the server uses the defaults", path,
                 xnGetStatusString(status));
    return false;
  }
  return true;
}

}  // namespace

int RunSettingsCommand(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 2) {
    std::fputs("corvessa settings: one settings file only; try 'corvessa settings --help'\n",
               stderr);
    return 2;
  }
  // A lone "-" passes this test and is taken as a file name.
  if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
    std::fprintf(stderr, "corvessa settings: unknown option %s; try 'corvessa settings --help'\n",
                 argv[1]);
    return 2;
  }
  const char* path = argc == 2 ? argv[1] : nullptr;
  Warnings warnings;
  SettingsReads reads;
  const ServerSettings settings = LoadServerSettings(path, &reads, false);
  std::vector<Entry> entries;
  // All null unless the file is read, so Sources has a full table to index even without a FILE.
  std::vector<const Entry*> first(kSettingsKeyCount, nullptr);
  if (path != nullptr && ReadEntries(path, entries, warnings)) {
    first = CheckEntries(entries, warnings);
    CheckValues(reads, first, settings, warnings);
  }
  // With the log off the folder is not looked at, so a bad one causes no warning.
  if (settings.logEnabled) CheckLogFolder(warnings);
  PrintSettings(settings, Sources(reads, first));
  return warnings.count() == 0 ? 0 : 1;
}

}  // namespace corvessa::tools
