// What `kst acquire` tells its user: the progress line while it runs and the summary at the
// end, as text and as JSON.
#pragma once

#include "acquire_options.h"
#include "acquisition_events.h"
#include "recording_sink.h"
#include "run_end.h"
#include "signal_settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace kst::cli {

// Exit codes of acquire beyond kst's own (exit_codes.h): the run was stopped by a signal before
// its stop condition; its files are complete up to the stop.
inline constexpr int kExitInterrupted = 3;

// The run as the controlling thread sees it at one moment.
struct AcquisitionStatus {
    double elapsed = 0.0;    // seconds since the acquisition was activated (wall clock)
    double signalTime = 0.0; // seconds of signal received: the most values any channel got / rate
    double sampleRate = 0.0;
    std::uint64_t bytesReceived = 0; // of sample values, all channels
    SinkSnapshot sink;
    EventCounts events;
    int triggerState = 1;
    int stopState = 1;
    double amplitude = 0.0;   // the last signal amplitude announced (percent of full scale)
    int amplitudeChannel = 0; // its channel number, 0 before the first
    bool stopRequested = false;
    std::uint64_t sequencesStarted = 0;
};

// The most timer ticks any pin missed.
std::uint64_t MissedTicks(const SinkSnapshot& sink);

// "elapsed 3.0 s  signal 2.9 s  37120 samples/ch  1.2 MB/s  lag 0.10 s  blocks 0  sequences 0  ...".
std::string ProgressLine(const AcquisitionStatus& status);

// The signal a run with an end receives in all: its duration; N blocks of the filter's block
// length; N sequences of its block count of such blocks. 0 for a run without an end (until
// Ctrl-C, a sequence of endless blocks, blocks without a length).
double SignalGoal(StopCondition stop, double duration, std::uint64_t stopCount, std::uint64_t samplesPerBlock,
                  std::int32_t blockCount, double sampleRate);

// "42% done, 6 s left": the share of the goal received and the wall-clock time the rest takes
// at the run's pace so far; "" without a goal or before the first signal.
std::string CompletionText(const AcquisitionStatus& status, double signalGoal);

// Words for the trigger and stop states the filter reports.
std::string TriggerStateText(int state);
std::string StopStateText(int state);

struct ChannelSummary {
    int number = 0;
    std::string format; // "int16"
    double inputRange = 0.0;
    std::uint32_t preroll = 0;
    PinCounts counts;
};

struct OutputSummary {
    std::string path;
    std::string format;
    std::vector<std::string> files;
    std::uint64_t mediaSamplesWritten = 0; // all channels
    std::uint64_t samplesWritten = 0;
    std::uint64_t mediaSamplesNotWritten = 0; // received but not taken: after a failure
    std::uint64_t samplesNotWritten = 0;
    std::string failure; // the first failure, "" for none
    std::vector<std::string> notices;
};

struct RunSummary {
    std::string endedBy; // "duration", "blocks", "sequences", "sequence end", "interrupt", ...
    std::string endText; // the same in words
    int exitCode = 0;
    AcquisitionStatus last;
    std::vector<ChannelSummary> channels;
    std::vector<OutputSummary> outputs;
    std::vector<std::string> warnings;
    nlohmann::json settings;   // the filter's settings during the run
    std::string savedSettings; // where they were saved, "" for nowhere
    std::string plot;          // the plot written, "" for none
};

// Everything the summary of a finished run is made of.
struct RunFacts {
    RunEnd end;
    // An output, saving the settings or the plot failed; each said so on a line of its own.
    bool failureShown = false;
    AcquisitionStatus last;               // after the graph stopped, written counts as readers find them
    std::vector<ChannelSummary> channels; // counts included, in the order of last.sink.pins
    std::vector<OutputSummary> outputs;
    nlohmann::json settings;   // the filter's settings during the run
    std::string savedSettings; // where they were saved, "" for nowhere
    std::string plot;          // the plot written, "" for none
};

// The summary of a run: how it ended in words, its warnings (a stop that did not close, data
// lost or out of place) and its exit code.
RunSummary Summarize(RunFacts facts);

std::string SummaryText(const RunSummary& summary);
nlohmann::json SummaryJson(const RunSummary& summary);

} // namespace kst::cli
