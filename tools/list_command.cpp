// corvessa list [--json]: the platform's shared-memory objects in /dev/shm,
// read in place without joining them: each side object, and each block that
// has none (a server or client older than the side object).
#include "tools/list_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shared/scene_points_block.h"
#include "shared/scene_side_block.h"
#include "tools/client_options.h"
#include "tools/frame_format.h"
#include "tools/json_text.h"
#include "tools/list_table.h"

namespace corvessa::tools {
namespace {

constexpr char kUsage[] =
    "Usage: corvessa list [--json]\n"
    "Lists every shared block of this user on this machine: its connection string\n"
    "(decoded from the object's name, or read from its side object when the name\n"
    "is too long and hashed), the writer (server or client) and its pid, the\n"
    "server's mode, the frame rate, the age of the last frame, and live or stale\n"
    "(stale: nothing written for 1 s, or the writer's process is gone). A block\n"
    "whose last writer skipped the side object (an older client) is shown from\n"
    "the block, marked \"block only\"; its age comes from the frame's time, and\n"
    "is \"ahead\" (and stale) for a sensor whose clock runs ahead of real time.\n"
    "  --json  one JSON array of objects with those fields and side_agrees\n"
    "Exit status: 0 listed (also when there are none), 1 failure, 2 bad usage.\n";

constexpr char kShmDirectory[] = "/dev/shm";
// The platform's object names: "telvaro.s." and the encoded name, or
// "telvaro.s~" and a hashed form; each object starts with a 64-byte header.
constexpr char kMemoryPrefix[] = "telvaro.s";
constexpr size_t kHeaderSize = 64;
constexpr size_t kHeaderDataSizeOffset = 16;
constexpr uint32_t kHeaderMagic = 0x4F4E5654;
constexpr int64_t kStaleAfterUs = 1'000'000;

// The object's data of `size` bytes when its header says it has that many.
std::optional<std::vector<char>> ReadData(const std::filesystem::path& path, size_t size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::vector<char> bytes(kHeaderSize + size);
  const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
  close(fd);
  uint32_t magic = 0;
  uint64_t dataSize = 0;
  if (got != static_cast<ssize_t>(bytes.size())) return std::nullopt;
  std::memcpy(&magic, bytes.data(), sizeof magic);
  std::memcpy(&dataSize, bytes.data() + kHeaderDataSizeOffset, sizeof dataSize);
  if (magic != kHeaderMagic || dataSize != size) return std::nullopt;
  return std::vector<char>(bytes.begin() + kHeaderSize, bytes.end());
}

// A side object read until two reads agree on an even sequence.
std::optional<SceneSideBlock> ReadSide(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto first = ReadData(path, sizeof(SceneSideBlock));
    const auto second = ReadData(path, sizeof(SceneSideBlock));
    if (!first || !second) return std::nullopt;
    SceneSideBlock side;
    std::memcpy(&side, first->data(), sizeof side);
    if ((side.sequence & 1u) == 0 && *first == *second) return side;
  }
  return std::nullopt;
}

// The name from a short object name without its suffix; nullopt for a
// hashed name or another suffix.
std::optional<std::string> DecodeName(const std::string& objectName, std::string_view suffix) {
  const std::string prefix = std::string(kMemoryPrefix) + ".";
  if (objectName.rfind(prefix, 0) != 0) return std::nullopt;
  std::string decoded;
  for (size_t i = prefix.size(); i < objectName.size(); ++i) {
    if (objectName[i] == '%' && i + 2 < objectName.size()) {
      decoded += static_cast<char>(std::stoi(objectName.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += objectName[i];
    }
  }
  if (decoded.size() < suffix.size() || !decoded.ends_with(suffix)) return std::nullopt;
  decoded.resize(decoded.size() - suffix.size());
  return decoded;
}

bool ProcessExists(uint32_t pid) {
  return pid != 0 && std::filesystem::exists("/proc/" + std::to_string(pid));
}

ListEntry FromSide(const std::string& objectName, const SceneSideBlock& side) {
  ListEntry entry;
  const std::optional<std::string> decoded = DecodeName(objectName, kSideNameSuffix);
  entry.hashed = !decoded.has_value();
  entry.connection = decoded.value_or(std::string(side.connection, strnlen(side.connection,
                                                                            sizeof side.connection)));
  if (side.frameCounter == 0) return entry;
  entry.writer = side.writerRole == kSideWriterClient ? "client" : "server";
  entry.pid = side.writerPid;
  entry.mode = ModeName(side.serverMode);
  entry.frameRate = side.frameRate;
  entry.ageUs = MonotonicNowUs() - static_cast<int64_t>(side.heartbeat);
  entry.live = *entry.ageUs < kStaleAfterUs && ProcessExists(side.writerPid);
  return entry;
}

// A block without a side object: its writer is known only by the flag.
ListEntry FromBlock(const std::string& connection, const ScenePointsBlock& block) {
  ListEntry entry;
  entry.connection = connection;
  if (block.timestamp == 0) return entry;
  entry.writer = (block.flags & kClientUpdatedFlag) != 0 ? "client" : "server";
  entry.ageUs = MonotonicNowUs() - static_cast<int64_t>(block.timestamp);
  // A frame time ahead of the clock (a sensor faster than real time) tells
  // nothing about when the block was written.
  entry.live = *entry.ageUs >= 0 && *entry.ageUs < kStaleAfterUs;
  return entry;
}

std::optional<ScenePointsBlock> ReadBlock(const std::filesystem::path& path) {
  const auto data = ReadData(path, sizeof(ScenePointsBlock));
  if (!data) return std::nullopt;
  ScenePointsBlock block;
  std::memcpy(&block, data->data(), sizeof block);
  return block;
}

// Each side object, trusted where its block agrees on the last frame; each
// block with none (found by name: a hashed block name cannot be paired).
std::vector<ListEntry> ListEntries() {
  std::map<std::string, ScenePointsBlock> blocks;
  std::vector<std::pair<std::string, SceneSideBlock>> sides;
  std::error_code error;
  for (const auto& file : std::filesystem::directory_iterator(kShmDirectory, error)) {
    const std::string name = file.path().filename().string();
    if (name.rfind(kMemoryPrefix, 0) != 0) continue;
    if (const std::optional<SceneSideBlock> side = ReadSide(file.path())) {
      sides.emplace_back(name, *side);
    } else if (const auto connection = DecodeName(name, kMemoryNameSuffix)) {
      if (const auto block = ReadBlock(file.path())) blocks.emplace(*connection, *block);
    }
  }
  std::vector<ListEntry> entries;
  for (const auto& [name, side] : sides) {
    ListEntry entry = FromSide(name, side);
    const auto block = blocks.find(entry.connection);
    if (block != blocks.end()) {
      if (block->second.timestamp != side.timestamp) {
        entry = FromBlock(entry.connection, block->second);
        entry.sideAgrees = false;
      }
      blocks.erase(block);
    }
    entries.push_back(entry);
  }
  for (const auto& [connection, block] : blocks) entries.push_back(FromBlock(connection, block));
  std::sort(entries.begin(), entries.end(),
            [](const ListEntry& a, const ListEntry& b) { return a.connection < b.connection; });
  return entries;
}

void PrintJson(const std::vector<ListEntry>& entries) {
  std::string out = "[";
  for (const ListEntry& entry : entries) {
    if (out.size() > 1) out += ",";
    out += "{\"connection\":" + JsonString(entry.connection);
    out += std::string(",\"hashed_name\":") + (entry.hashed ? "true" : "false");
    out += std::string(",\"writer\":\"") + entry.writer + "\",\"pid\":" + std::to_string(entry.pid);
    out += std::string(",\"mode\":\"") + entry.mode + "\"";
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f", entry.frameRate);
    out += std::string(",\"frame_rate\":") + rate;
    out += ",\"age_ms\":" + (entry.ageUs ? std::to_string(*entry.ageUs / 1000) : "null");
    out += std::string(",\"state\":\"") + (entry.live ? "live" : "stale") + "\"";
    out += std::string(",\"side_agrees\":") + (entry.sideAgrees ? "true" : "false") + "}";
  }
  std::printf("%s]\n", out.c_str());
}

}  // namespace

int RunListCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument != "--json") return ReportUsageError("list", "unknown argument " + argument, kUsage);
    if (json) return ReportUsageError("list", "--json given twice", kUsage);
    json = true;
  }
  const std::vector<ListEntry> entries = ListEntries();
  if (json) {
    PrintJson(entries);
  } else {
    std::fputs(FormatListTable(entries).c_str(), stdout);
  }
  return 0;
}

}  // namespace corvessa::tools
