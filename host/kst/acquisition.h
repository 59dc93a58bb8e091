// `kst acquire`: the run itself. It builds a graph of the synthesizer and the recording sink
// (one input pin per recorded channel), sets what the user asked through the control interfaces
// and the settings store, runs the graph and activates the acquisition, watches it until its
// stop condition, a Ctrl-C or SIGTERM, a failing output or a failing board, ends it with a
// sequence stop request and a graph stop, closes every file and reports what was received and
// written.
#pragma once

#include "acquire_options.h"
#include "acquire_report.h"
#include "recording_sink.h"

#include <functional>
#include <iosfwd>

namespace kst::cli {

struct AcquireHooks {
    // Called on the controlling thread each time it looks at the run (after samples arrived, an
    // event, or a tenth of a second); a test may stop the run from here as Ctrl-C does.
    std::function<void(const AcquisitionStatus&)> onStatus;
    // Sees every media sample the sink received (on the pin's delivery thread).
    SampleTap tap;
    // Runs when a media sample arrives at a sink pin, before it is written (on the pin's
    // delivery thread), after the --sink-delay wait.
    ReceiveHook onReceive;
};

struct AcquireStreams {
    std::ostream& out;
    std::ostream& err;
    // Standard error is a terminal: the progress line is rewritten in place.
    bool errIsTerminal = false;
};

// Runs the acquisition the configuration describes; returns the exit code. Every problem is one
// line on `err` naming what failed.
int RunAcquire(const AcquireConfig& config, const AcquireStreams& streams, const AcquireHooks& hooks = {});

} // namespace kst::cli
