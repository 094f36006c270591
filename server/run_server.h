// The server after its settings: sensor set-up, the shared block and the
// serving loop, with everything released in reverse order of creation.
#pragma once

#include "framework/telvaro.h"
#include "server/server_settings.h"

// Opens the sensor named by `connectionString`, creates the shared block
// named after it and serves until an exit holds: waits failing
// maxConsecutiveErrors times in a row, serving longer than noClientsExit
// without a client taking over, or SIGINT, SIGTERM or SIGHUP (caught for the
// whole run, seen at the end of a pass). Returns 0 after the loop, or the status of
// the start-up step that failed (reported on standard output). Closes the
// log at the end when settings.logEnabled.
XnStatus RunServer(const char* connectionString, const ServerSettings& settings);
