// The in-place terminal view of corvessa watch: a scaled grid of the label
// map with each user's id at its point, and a status line.
#pragma once

#include <cstdint>
#include <string>

#include "client/corvessa.hpp"

namespace corvessa::tools {

constexpr uint32_t kViewColumns = 64;
constexpr uint32_t kViewRows = 20;

// The screen for one scene, lines ending in "\n": the status line (frame
// rate, age, writer, mode), the framed grid, and a line per user. Each
// point is its user's id (1 to 9), or '*' when the side object does not
// describe the frame (a writer that knows only the block). The map's size
// comes from the side object, 640 x 480 when it is not known. The grid has
// `gridRows` rows (at least 1).
std::string RenderView(const char* connection, const Scene& scene, int64_t ageUs,
                       uint32_t gridRows = kViewRows);

// The grid rows that let the screen of `scene` fit a terminal of
// `terminalRows` lines (0: size not known), from 4 up to kViewRows.
uint32_t GridRowsFor(const Scene& scene, uint32_t terminalRows);

// The screen redrawn in place: cursor home, each line cut to `columns` and
// cleared to its end, at most `rows` - 1 lines so that the terminal never
// scrolls, the rest of the screen cleared (0: no limit).
std::string InPlace(const std::string& screen, uint32_t columns = 0, uint32_t rows = 0);

}  // namespace corvessa::tools
