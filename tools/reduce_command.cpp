// corvessa reduce MAP.pgm...
#include "tools/reduce_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shared/user_points.h"
#include "tools/client_options.h"
#include "tools/json_text.h"
#include "tools/pgm_map.h"

namespace corvessa::tools {
namespace {

// Turns label maps into user points and prints one JSON line per map. RunReduceCommand first looks
// for a help option, then collects the file names, and only when the whole command line is
// accepted does it hand them to ReduceFile one by one. ReduceFile loads a map, reduces it and
// prints the result, or reports the failure and returns false, which affects the exit status but
// not the files that follow.
constexpr char kUsage[] =
    "Usage: corvessa reduce MAP.pgm...\n"
    "Prints, for each label map, the user points that corvessa-server would\n"
    "publish for it as a new frame, as one JSON line:\n"
    "  {\"file\": \"MAP.pgm\", \"width\": W, \"height\": H, \"points\": [[x, y, 0], ...]}\n"
    "A map is a 16-bit binary PGM file (P5, maxval 256 to 65535, big-endian\n"
    "samples, at most 65535 x 65535 and 33554432 labels): label 0 is no user,\n"
    "1 to 9 are users, other labels are ignored. A file that cannot be read or\n"
    "parsed is reported on standard error; the other files are still done.\n"
    "  --  ends the options (for file names that start with '-')\n"
    "Exit status: 0 all done, 1 some file failed, 2 bad usage.\n";

// Two points give "[[4, 7, 0], [9, 2, 0]]"; a count of 0 gives "[]", so a map without users still
// yields a valid line.
std::string PointsJson(const UserPoints& points) {
  std::string json = "[";
  for (uint32_t i = 0; i < points.count; ++i) {
    const ScenePoint& point = points.points[i];
    if (i > 0) json += ", ";
    json += "[" + std::to_string(point.x) + ", " + std::to_string(point.y) + ", " +
            std::to_string(point.z) + "]";
  }
  return json + "]";
}

// True when the file was reduced and printed.
bool ReduceFile(const char* path) {
  PgmMap map;
  std::string error;
  if (!ReadPgmMapFile(path, &map, &error)) {
    ReportFailure("reduce", "%s: %s", path, error.c_str());
    return false;
  }
  UserPoints points;
  if (ReduceUserPoints(map.labels.data(), map.width, map.height, &points) != StatusOk) {
    ReportFailure("reduce", "%s: a %u x %u map cannot be reduced", path, map.width, map.height);
    return false;
  }
  // The line is built whole before it is printed, so a file that fails leaves no partial JSON on
  // standard output. JsonString quotes the path, which may hold characters that JSON must escape.
  const std::string line =
      "{\"file\": " + JsonString(path) + ", \"width\": " + std::to_string(map.width) +
      ", \"height\": " + std::to_string(map.height) + ", \"points\": " + PointsJson(points) + "}\n";
  std::fputs(line.c_str(), stdout);
  return true;
}

}  // namespace

int RunReduceCommand(int argc, char** argv) {
  // --help wins over every error, as in the other subcommands.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  std::vector<const char*> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // Only the first "--" ends the options; a second one is a file name. A lone "-" is a file name
    // as well.
    if (!optionsEnded && std::strcmp(argument, "--") == 0) {
      optionsEnded = true;
    } else if (!optionsEnded && argument[0] == '-' && argument[1] != '\0') {
      return ReportUsageError("reduce", std::string("unknown option ") + argument, kUsage);
    } else {
      files.push_back(argument);
    }
  }
  if (files.empty()) return ReportUsageError("reduce", "no map file given", kUsage);
  bool allDone = true;
  // ReduceFile stands on the left of && so that it runs for each file; the other way round, the
  // first failure would skip the rest.
  for (const char* file : files) allDone = ReduceFile(file) && allDone;
  return allDone ? 0 : 1;
}

}  // namespace corvessa::tools
