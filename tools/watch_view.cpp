// RenderView: the scene as a character grid.
#include "tools/watch_view.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "tools/frame_format.h"

namespace corvessa::tools {
namespace {

// Stand in for a map size of 0, by which Cell would otherwise divide.
constexpr uint32_t kDefaultWidth = 640;
constexpr uint32_t kDefaultHeight = 480;

void Append(std::string& out, const char* format, auto... values) {
  char piece[160];
  const int length = std::snprintf(piece, sizeof(piece), format, values...);
  if (length > 0) out.append(piece, static_cast<size_t>(length));
}

// The grid cell of a map coordinate, clamped to the grid.
uint32_t Cell(int32_t coordinate, uint32_t side, uint32_t cells) {
  if (coordinate <= 0) return 0;
  // Multiplied in 64 bits before dividing, so nothing overflows and the fraction isn't lost early:
  // 320 of 640 in 64 cells gives 32.
  const uint64_t cell = uint64_t(coordinate) * cells / side;
  return cell >= cells ? cells - 1 : static_cast<uint32_t>(cell);
}

}  // namespace

std::string RenderView(const char* connection, const Scene& scene, int64_t ageUs,
                       uint32_t gridRows) {
  const Snapshot& frame = scene.frame;
  const uint32_t width = scene.mapWidth != 0 ? scene.mapWidth : kDefaultWidth;
  const uint32_t height = scene.mapHeight != 0 ? scene.mapHeight : kDefaultHeight;
  // Cell needs at least one row, because its clamp to cells - 1 would wrap around at 0.
  gridRows = std::max(gridRows, 1u);
  std::vector<std::string> grid(gridRows, std::string(kViewColumns, ' '));
  for (uint32_t i = 0; i < frame.pointCount; ++i) {
    // The users describe this frame only when sideAgrees holds; otherwise label 0 leads to '*'.
    // Labels above 9 get '*' as well, since a mark has one character. Where points share a cell,
    // the last one shows.
    const uint32_t label = scene.sideAgrees ? scene.users[i].label : 0;
    const char mark = label >= 1 && label <= 9 ? static_cast<char>('0' + label) : '*';
    grid[Cell(frame.points[i].y, height, gridRows)][Cell(frame.points[i].x, width, kViewColumns)] =
        mark;
  }
  std::string out;
  Append(out, "%s  %.1f fps  age %.1f ms  %s", connection, static_cast<double>(scene.frameRate),
         static_cast<double>(ageUs) / 1000.0, Writer(frame));
  if (scene.writerPid != 0) Append(out, " pid %" PRIu32, scene.writerPid);
  Append(out, "  server %s  %" PRIu32 " users\n", ModeName(scene.serverMode), frame.pointCount);
  const std::string border = "+" + std::string(kViewColumns, '-') + "+\n";
  out += border;
  for (const std::string& row : grid) out += "|" + row + "|\n";
  out += border;
  if (!scene.sideAgrees) Append(out, "* %s\n", kSideDisagrees);
  for (uint32_t i = 0; scene.sideAgrees && i < frame.pointCount; ++i) {
    const User& user = scene.users[i];
    Append(out, "#%" PRIu32 " at (%" PRId32 ", %" PRId32 ")  %" PRIu32 " px  box %u,%u-%u,%u\n",
           user.label, frame.points[i].x, frame.points[i].y, user.pixelCount, unsigned{user.left},
           unsigned{user.top}, unsigned{user.right}, unsigned{user.bottom});
  }
  return out;
}

uint32_t GridRowsFor(const Scene& scene, uint32_t terminalRows) {
  constexpr uint32_t kFewestRows = 4;
  if (terminalRows == 0) return kViewRows;
  // The status line, two borders, a line per user (or the one that says the
  // side object does not describe the frame), and the line the cursor ends on.
  const uint32_t userLines = scene.sideAgrees ? scene.frame.pointCount : 1;
  // With 2 users this is 6, so a terminal of 24 rows leaves 18 for the grid, or kViewRows if that
  // is less.
  const uint32_t around = 1 + 2 + userLines + 1;
  // Comes before the subtraction below, which would wrap around in a terminal smaller than the
  // surrounding lines. InPlace cuts off what then doesn't fit.
  if (terminalRows < around + kFewestRows) return kFewestRows;
  return std::min(kViewRows, terminalRows - around);
}

std::string InPlace(const std::string& screen, uint32_t columns, uint32_t rows) {
  // Moves the cursor home without clearing, so the new screen overwrites the old one and doesn't
  // flicker.
  std::string out = "\x1b[H";
  size_t start = 0;
  uint32_t lines = 0;
  for (size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
    // Each line ends in a line feed, and one on the bottom row would scroll the screen, so 24 rows
    // take at most 23 lines.
    if (rows != 0 && lines + 1 >= rows) break;
    const size_t length = end - start;
    out.append(screen, start, columns != 0 ? std::min<size_t>(length, columns) : length);
    // Erases what a longer line of the previous screen left to the right.
    out += "\x1b[K\n";
    ++lines;
  }
  // Erases the lines below, left over when the previous screen had more users.
  out += "\x1b[J";
  return out;
}

}  // namespace corvessa::tools
