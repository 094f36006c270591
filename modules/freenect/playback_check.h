// The checks that stand between libfreenect's playback library and the process: it calls
// exit(1) when FAKENECT_PATH is unset or a file it lists is missing, reads past the end of a
// short depth file, and stops early at a blank line, so a dump is checked whole before the
// library sees it.
#pragma once

#include <string>

namespace corvessa_freenect {

// True when the libfreenect this module runs on is the playback library.
bool IsPlaybackLibrary();
// False with `error` saying what is wrong with the dump that FAKENECT_PATH names.
bool CheckPlaybackDump(std::string* error);

}  // namespace corvessa_freenect
