// How the client subcommands print a scene of the shared block: one text
// line, or one JSON object (a line of NDJSON).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/corvessa.hpp"

namespace corvessa::tools {

// "server" or "client", by the ClientUpdated flag.
const char* Writer(const Snapshot& snapshot);
// "serving", "standby" or "unknown".
const char* ModeName(uint32_t serverMode);

// "timestamp 1234 [age 1.2 ms ]server points 2: #2 (1, 2, 0) #5 (3, 4, 0)",
// no LF; the ids ("#2 ") only where the side object describes the frame.
std::string FormatFrameText(const Scene& scene, std::optional<int64_t> ageUs);
// {"timestamp":1234,["age_us":1200,]"flags":0,"writer":"server","points":[[1,2,0]],
//  "ids":[2],"users":[{"id":2,"pixels":40,"box":[0,1,4,9],"centroid":[1.5,2.25]}],
//  "side_agrees":true,"writer_pid":77,"mode":"serving","frame_rate":30.0,
//  "frame_counter":12,"no_clients_exit_ms":5000,"no_clients_take_over_ms":100}, no LF.
// Without the side's agreement ids are null and users empty.
std::string FormatFrameJson(const Scene& scene, std::optional<int64_t> ageUs);

// What readers say when the side object does not describe the block's frame.
inline constexpr char kSideDisagrees[] =
    "the side object does not describe this frame (its writer knows only the block); "
    "the block is trusted";

// Microseconds of CLOCK_MONOTONIC now: the clock of the built-in sensors'
// timestamps and of the side object's heartbeat.
int64_t MonotonicNowUs();
// Now minus the frame's timestamp, in microseconds: the age of the frame for
// sensors whose clock counts CLOCK_MONOTONIC time (the built-in ones at
// speed 1).
int64_t FrameAgeUs(const Snapshot& snapshot);

}  // namespace corvessa::tools
