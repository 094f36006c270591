// --help and --version of corvessa-server: neither is a connection string
// anyone uses, so they are answered instead of starting a server.
#pragma once

#include <optional>

// The exit status after printing the help or the version to standard
// output when `argument` (the first one) is --help or --version; nullopt
// for any other argument.
std::optional<int> AnswerInfoOption(const char* argument);
