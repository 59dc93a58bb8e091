// The synthesizer as the element hosts it: the filter made through COM and opened, and the
// host's acquisition session over it (the control interfaces, a graph of the filter and the
// recording sink with one pin per recorded channel, the notifications), whose sink's tap hands
// every media sample to the chunk assembler; the run's signal values in the process's layer
// over the settings store; and the graph's states.
//
// Threads: the element calls every method from its state-change or streaming thread, one at
// a time (it serialises them under its session lock). The sink's pins call the assembler on
// their delivery threads; the notification sink counts on the filter's threads and only wakes
// the assembler, never calls back into the filter.
#pragma once

#include "acquisition_session.h"
#include "channel_signals.h"
#include "chunk_assembler.h"
#include "filter_control.h"
#include "signal_settings.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kst::gst {

// What the element's properties ask of the filter. Unset values stay as the filter has them.
struct SourceSettings {
    std::vector<int> channels;                               // numbers 1 to 16, ascending
    double sampleRate = 12800.0;                             // samples per second and channel
    double mediaSampleLength = 0.1;                          // seconds
    std::optional<double> bufferLength;                      // seconds
    std::vector<std::pair<std::vector<int>, double>> ranges; // channels (empty: all recorded) and full-scale volts
    std::uint32_t preroll = 0;                               // samples before and after each block, every channel
    std::uint64_t samplesPerBlock = 0;                       // 0: continuous
    std::int32_t blockCount = 1;
    std::int32_t sequenceIndex = -1;
    double overrangeThreshold = 99.85;       // percent of full scale
    std::optional<double> amplitudeInterval; // seconds; set: monitoring on
    // The run's signal values; when none is set the board reads the settings store as it is.
    std::optional<double> signalFrequency;    // Hz
    std::optional<double> signalAmplitude;    // fraction of full scale
    std::optional<double> signalToNoiseRatio; // dB
    std::optional<std::uint32_t> noiseSeed;
    std::vector<ChannelSignal> channelSignals;

    bool AnySignalValue() const;
};

class SourceSession {
public:
    // Creates the filter, opens it, sets the run's signal values and applies the settings (the
    // rate and format again with the caps). Throws kst::cli::FilterInputError for a value the
    // filter refuses (its text names the property) and kst::cli::FilterError when the filter
    // cannot be made.
    SourceSession(const SourceSettings& settings, ChunkAssembler& assembler);
    ~SourceSession();
    SourceSession(const SourceSession&) = delete;
    SourceSession& operator=(const SourceSession&) = delete;

    // Sets the rate and every recorded channel's format and connects the graph; once, while
    // the graph is stopped. Throws FilterInputError when the filter refuses.
    void SetFormat(kst::recording::SampleFormat format, double rate);

    // The graph's states; Run activates the acquisition the first time.
    void Pause();
    void Run();
    // Closes the assembler (no delivery thread stays blocked in it), then stops the graph.
    void Stop();
    bool Running() const { return m_running; }

    kst::cli::EventCounts Events() const { return m_session->Events(); }
    // The last amplitude announced: channel number (1 to 16) and percent of full scale.
    std::pair<int, double> Amplitude() const;
    // The recorded channel numbers, in the buffers' order.
    const std::vector<int>& Channels() const { return m_numbers; }
    double MediaSampleLength() const { return m_session->Settings().mediaSampleLength; }

private:
    // Configure with the element's property names in the refusals' texts.
    void Configure(const std::optional<kst::recording::SampleFormat>& format, bool caps);

    ChunkAssembler& m_assembler;
    SourceSettings m_settings;
    std::vector<int> m_numbers;
    std::optional<kst::cli::RunStoreValues> m_run;
    std::optional<kst::cli::SynthesizerFilter> m_synth;
    std::optional<kst::cli::AcquisitionSession> m_session;
    bool m_built = false;
    bool m_paused = false;
    bool m_running = false;
    bool m_activated = false;
};

} // namespace kst::gst
