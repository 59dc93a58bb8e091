// Ctrl-C (SIGINT) and SIGTERM while a recording runs: the handler only counts the signal; the
// recording's own thread looks at the count and stops the acquisition cleanly. SIGPIPE is
// ignored meanwhile, so that a closed pipe on standard output becomes a write error that the
// writers report.
#pragma once

namespace kst::cli {

class StopSignals {
public:
    // Installs the handlers and clears the count; the destructor restores what was there.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Signals received since the handlers were installed.
    static int Count();
    // The last signal received (SIGINT or SIGTERM), 0 for none.
    static int Last();
};

} // namespace kst::cli
