// Names unique to this process and the running test, so that shared objects
// of tests run in parallel (ctest -j) never meet.
#pragma once

#include <string>
#include <string_view>

namespace corvessa::test {

// "cvt-<pid>-<n>-<suite>-<test>[-<tag>]": n counts the calls in this
// process, suite and test are the running test's (each cut to 32 bytes);
// every byte outside [A-Za-z0-9_-] of them and of `tag` becomes '-'. So the
// name passes unchanged into named-object names and no name is part of
// another one of this process.
std::string UniqueName(std::string_view tag = {});

}  // namespace corvessa::test
