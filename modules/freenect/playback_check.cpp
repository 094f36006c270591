// Checking a playback dump before libfreenect's playback library reads it.
#include "modules/freenect/playback_check.h"

#include <dlfcn.h>
#include <libfreenect.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace corvessa_freenect {
namespace {

// Tells whether the loaded libfreenect is the playback build and checks a dump's index and files.
// CheckPlaybackDump reads INDEX.txt line by line and hands each name to CheckEntry, which tests
// its form, its presence and, through ExpectedSize, its length. The first bad line ends the check
// with its number in the error.
constexpr char kDepthHeader[] = "P5 640 480 65535\n";
constexpr char kVideoHeader[] = "P6 640 480 255\n";
constexpr uint64_t kDepthBytes = 640 * 480 * 2;
constexpr uint64_t kVideoBytes = 640 * 480 * 3;

// The size a listed file must have, or 0 for a kind whose size is not checked.
uint64_t ExpectedSize(char kind) {
  switch (kind) {
    case 'd':
      // sizeof counts the closing NUL, hence the - 1: 17 header bytes and 614400 of pixels make
      // 614417.
      return sizeof(kDepthHeader) - 1 + kDepthBytes;
    case 'r':
      return sizeof(kVideoHeader) - 1 + kVideoBytes;
    default:
      return 0;
  }
}

bool CheckEntry(const std::string& folder, const std::string& name, std::string* problem) {
  char kind = 0;
  double seconds = 0;
  unsigned ticks = 0;
  // Only the shape matters: the seconds and ticks are dropped, and text after the third field is
  // ignored, so "d-12.5-300.pgm" passes as kind d.
  if (std::sscanf(name.c_str(), "%c-%lf-%u", &kind, &seconds, &ticks) != 3) {
    *problem = "not TYPE-SECONDS-TICKS";
    return false;
  }
  struct stat info {};
  if (stat((folder + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *problem = "the file is missing";
    return false;
  }
  const uint64_t expected = ExpectedSize(kind);
  if (expected != 0 && static_cast<uint64_t>(info.st_size) != expected) {
    *problem = "the file has " + std::to_string(info.st_size) + " bytes, not " +
               std::to_string(expected);
    return false;
  }
  return true;
}

}  // namespace

bool IsPlaybackLibrary() {
  Dl_info info{};
  // dladdr names the shared object that holds freenect_init, so the path it was loaded from
  // decides the answer.
  return dladdr(reinterpret_cast<void*>(&freenect_init), &info) != 0 &&
         info.dli_fname != nullptr && std::string(info.dli_fname).find("/fakenect/") !=
                                          std::string::npos;
}

bool CheckPlaybackDump(std::string* error) {
  const char* folder = std::getenv("FAKENECT_PATH");
  if (folder == nullptr || folder[0] == '\0') {
    *error = "the playback library is in use (LD_LIBRARY_PATH) but FAKENECT_PATH names no dump";
    return false;
  }
  const std::string index = std::string(folder) + "/INDEX.txt";
  std::ifstream in(index, std::ios::binary);
  if (!in) {
    *error = "the playback dump \"" + std::string(folder) + "\" has no INDEX.txt";
    return false;
  }
  std::string name;
  bool anyDepth = false;
  for (int line = 1; std::getline(in, name); ++line) {
    std::string problem;
    // getline removes only the line feed, so a CRLF line still ends in a carriage return here. A
    // line feed at the end of the file adds no blank line.
    if (name.empty() || name.find('\r') != std::string::npos) {
      problem = "blank lines and CRLF line ends stop the playback";
    } else if (CheckEntry(folder, name, &problem)) {
      anyDepth = anyDepth || name[0] == 'd';
      continue;
    }
    *error = "\"" + index + "\" line " + std::to_string(line) + ": " + problem;
    return false;
  }
  // An empty index also ends here, since the loop never ran.
  if (!anyDepth) {
    *error = "\"" + index + "\" lists no depth frame";
    return false;
  }
  return true;
}

}  // namespace corvessa_freenect
