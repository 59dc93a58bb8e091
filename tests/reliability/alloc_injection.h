// Allocation-failure injection for a whole process: the program's replacements of the global
// allocation functions, and its own CoTaskMemAlloc, CoTaskMemRealloc and SysAllocString family
// (forwarded to the runtime's), count every allocation while armed and make the N-th one fail:
// operator new throws std::bad_alloc, the nothrow forms and the task-memory and BSTR functions
// answer null. The program exports them, so the modules it loads bind to them as well.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kst_alloc {

// The allocation sources, for the figures.
enum class Source { New, TaskMem, Bstr };

// What was seen while armed.
struct Tally {
    std::uint64_t cAllocations = 0; // counted allocations
    std::uint64_t cFailed = 0;      // allocations made to fail (0 or 1)
    Source failedSource = Source::New;
    std::uint64_t failedSite = 0;   // hash of the failed allocation's call stack (0: none)
    std::uint64_t failedCaller = 0; // the address the failed allocation returned to
    bool bFailedOnCaller = false;   // the failed allocation was made by the thread that armed
};

// Starts counting on every thread; iFail is the 1-based allocation to fail (0: none). With
// bRecordSites, every counted allocation's call stack is entered in the site table.
void Arm(std::uint64_t iFail, bool bRecordSites = false) noexcept;
// With bPrint, the failing allocation writes its call stack to stderr (for a debugger-less look).
void PrintFailedStack(bool bPrint) noexcept;
// Stops counting and returns what was seen.
Tally Disarm() noexcept;

// Allocations made by the calling thread inside this scope are neither counted nor failed:
// the test's own bookkeeping while the scenario runs.
class Exempt {
public:
    Exempt() noexcept;
    ~Exempt();
    Exempt(const Exempt&) = delete;
    Exempt& operator=(const Exempt&) = delete;
};

// Sites are hashed from the allocation up to the function that holds this scope (declared in
// that function itself), whichever way that function was reached.
class StackBase {
public:
    [[gnu::noinline]] StackBase() noexcept;
    ~StackBase();
    StackBase(const StackBase&) = delete;
    StackBase& operator=(const StackBase&) = delete;
};

// Distinct call stacks (and distinct immediate callers) of the allocations recorded so far.
std::size_t RecordedSites() noexcept;
std::size_t RecordedCallers() noexcept;
// True when the site has been recorded.
bool IsRecordedSite(std::uint64_t site) noexcept;

// Blocks the program's operator new handed out and operator delete has not yet freed.
std::int64_t LiveAllocations() noexcept;

} // namespace kst_alloc
