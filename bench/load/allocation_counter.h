// Counts every operator new of the process: the load program replaces the global allocation
// functions and exports them, so the modules it loads bind to them too.
#pragma once

#include <cstdint>

namespace kst_load {

// operator new calls since the program started (0 where the replacement is not built in, as
// in sanitizer builds, whose runtimes own the allocation functions).
std::uint64_t AllocationCount() noexcept;
bool AllocationCountingAvailable() noexcept;

} // namespace kst_load
