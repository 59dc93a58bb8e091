// The synthesizer as the element hosts it, in-process through COM as kst acquire does: the
// filter created and configured through its control interfaces, a graph of it and the host's
// recording sink (one input pin per recorded channel) whose tap hands every media sample to
// the chunk assembler, the subscription to the filter's notifications, and the graph's states.
//
// Threads: the element calls every method from its state-change or streaming thread, one at
// a time (the element serialises them under its session lock). The sink's pins call the
// assembler on their delivery threads; the notification sink counts on the filter's threads
// and only wakes the assembler, never calls back into the filter.
#pragma once

#include "acquisition_events.h"
#include "chunk_assembler.h"
#include "filter_control.h"
#include "recording_sink.h"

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
    double overrangeThreshold = 99.85;        // percent of full scale
    std::optional<double> amplitudeInterval;  // seconds; set: monitoring on
    std::optional<double> signalFrequency;    // Hz
    std::optional<double> signalAmplitude;    // fraction of full scale
    std::optional<double> signalToNoiseRatio; // dB
};

class SourceSession {
public:
    // Creates the filter, opens it and applies the settings (rate and formats come with the
    // caps). Throws kst::cli::FilterInputError for a value the filter refuses and
    // kst::cli::FilterError when the filter cannot be made; the text names what failed.
    SourceSession(const SourceSettings& settings, ChunkAssembler& assembler);
    ~SourceSession();
    SourceSession(const SourceSession&) = delete;
    SourceSession& operator=(const SourceSession&) = delete;

    // Sets the rate and every recorded channel's format, and connects the graph the first
    // time. Only while the graph is stopped. Throws FilterInputError when the filter refuses.
    void SetFormat(kst::recording::SampleFormat format, double rate);
    bool Connected() const { return m_sink != nullptr; }

    // The graph's states; Run activates the acquisition the first time after a stop.
    void Pause();
    void Run();
    // Closes the assembler (no delivery thread stays blocked in it), then stops the graph.
    void Stop();
    bool Running() const { return m_running; }

    kst::cli::EventCounts Events() const;
    // The last amplitude announced: channel number (1 to 16) and fraction of full scale.
    std::pair<int, double> Amplitude() const;
    // The recorded channel numbers, in the buffers' order.
    const std::vector<int>& Channels() const { return m_channels; }
    double MediaSampleLength() const { return m_mediaSampleLength; }
    double SampleRate() const;

private:
    void Configure(const SourceSettings& settings);
    void BuildGraph();

    ChunkAssembler& m_assembler;
    std::vector<int> m_channels;
    std::uint32_t m_preroll = 0;
    double m_mediaSampleLength = 0.1;
    std::optional<kst::cli::SynthesizerFilter> m_synth;
    CComPtr<IGraphBuilder> m_graph;
    CComPtr<IMediaControl> m_control;
    kst::cli::CRecordingSinkFilter* m_sink = nullptr; // one reference
    kst::cli::CAcquisitionEvents* m_events = nullptr; // one reference
    std::optional<kst::cli::EventSubscription> m_subscription;
    bool m_paused = false;
    bool m_running = false;
    bool m_activated = false;
};

} // namespace kst::gst
