// Counts the process's allocations through the global operator new, which a
// program linking this library replaces: for tests and benchmarks showing
// that a loop allocates nothing.
#pragma once

#include <cstdint>

namespace corvessa::test {

// Every operator new (all forms) since the program started.
uint64_t AllocationCount();

}  // namespace corvessa::test
