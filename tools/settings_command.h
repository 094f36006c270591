// corvessa settings: the settings the server would take from a file, with
// a warning for everything in it that the server would pass over silently.
#pragma once

namespace corvessa::tools {

// argv[0] is "settings". Exit status: 0 the file is sound (or none was
// named), 1 at least one warning, 2 bad usage.
int RunSettingsCommand(int argc, char** argv);

}  // namespace corvessa::tools
