// Observes the ticks of the process's periodic multimedia timers. The load program defines
// timeSetEvent itself and exports it, so the modules it loads bind to this definition before
// the runtime's; it starts the runtime's timer with a relay callback that notes when each
// tick begins and when its callback returns, and calls the original callback in between. The
// timer itself, its period and its thread are the runtime's.
#pragma once

#include <platform/types.h>

#include <cstdint>

namespace kst_load {

class ITickObserver {
public:
    // A periodic timer was started at llStartNs (monotonic) with the period in milliseconds.
    virtual void OnTimerStarted(UINT uPeriodMs, std::int64_t llStartNs) noexcept = 0;
    // One tick: its callback ran from llBeginNs to llEndNs (monotonic) on the timer thread.
    virtual void OnTick(std::int64_t llBeginNs, std::int64_t llEndNs) noexcept = 0;

protected:
    ~ITickObserver() = default;
};

// Set before any timer starts; null stops the reports.
void SetTickObserver(ITickObserver* pObserver) noexcept;
// Timers started through the probe so far.
int ProbedTimerCount() noexcept;

} // namespace kst_load
