// How the client subcommands print a snapshot of the shared block: one text
// line, or one JSON object (a line of NDJSON).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/corvessa.hpp"

namespace corvessa::tools {

// "server" or "client", by the ClientUpdated flag.
const char* Writer(const Snapshot& snapshot);

// "timestamp 1234 [age 1.2 ms ]server points 2: (1, 2, 0) (3, 4, 0)", no LF.
std::string FormatFrameText(const Snapshot& snapshot, std::optional<int64_t> ageUs);
// {"timestamp":1234,["age_us":1200,]"flags":0,"writer":"server","points":[[1,2,0],[3,4,0]]}, no LF.
std::string FormatFrameJson(const Snapshot& snapshot, std::optional<int64_t> ageUs);

// Now on CLOCK_MONOTONIC minus the frame's timestamp, in microseconds: the
// age of the frame for sensors whose clock counts CLOCK_MONOTONIC time (the
// built-in ones at speed 1).
int64_t FrameAgeUs(const Snapshot& snapshot);

}  // namespace corvessa::tools
