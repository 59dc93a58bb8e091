// One acquisition of the synthesizer as every host front end runs it (`kst acquire`, the Python
// package, the GStreamer element): the channel set and the settings applied through the control
// interfaces, a graph of the filter and a recording sink with one input pin per channel, the
// subscription to the filter's notifications, run, activation, the sequence stop request and the
// graph stop. The front end decides what to do with the samples (writers, a tap, a receive hook)
// and when to stop; the session only does the COM side of it.
//
// Use, on one controlling thread:
//     SynthesizerFilter synth;               // created by class identifier (FilterError if missing)
//     synth.Open();                          // or LoadSettings(file)
//     AcquisitionSession session(synth);
//     session.Configure(config, channels);   // enables exactly `channels`; FilterInputError on refusal
//     session.BuildGraph();                  // connects, sets prerolls, reads formats and scales
//     session.Sink().SetTap(...);            // writers, tap, receive hook: before Start
//     session.Start(wake);                   // subscribes, runs the graph
//     session.StartSequence(index);          // activates; again for each further sequence
//     ... Snapshot(), Events(), StopState() until done ...
//     session.RequestStop();                 // sequence stop request: the pins close their sequences
//     session.Stop();                        // graph stop; every delivered media sample has arrived
//
// Threads: every method is called from the controlling thread. The sink's callbacks (tap,
// receive hook) run on the pins' delivery threads, and `wake` runs there and on the filter's
// worker and request threads; they must not call back into the session. Snapshot() and Events()
// copy under the sink's and the event sink's own locks, so they may be called while data flows.
#pragma once

#include "acquire_options.h"
#include "acquisition_events.h"
#include "filter_control.h"
#include "recording_sink.h"

#include <baseclasses/comptr.h>
#include <platform/dshow.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kst::cli {

// A value the filter refuses: which option (as kst acquire names it, "--rate") and the result
// code. what() is the whole line: "--rate: the synthesizer refuses 0: 0x80070057: ... (accepted: ...)".
class SettingRefused : public FilterInputError {
public:
    SettingRefused(std::string option, HRESULT hr, const std::string& message)
        : FilterInputError(message, hr), m_option(std::move(option)) {}
    const std::string& Option() const { return m_option; }

private:
    std::string m_option;
};

// A channel of the session as connected: the sink pin's format and what its stored codes mean.
struct SessionChannel {
    int number = 0; // 1 to 16
    kst::recording::SampleFormat format = kst::recording::SampleFormat::Int32;
    double inputRange = 0.0; // full-scale volts
    double scaleNorm = 1.0;  // full-scale fraction per code
    double scaleVolt = 1.0;  // volts per code
    std::uint32_t preroll = 0;
};

class AcquisitionSession {
public:
    // Drives `synth`, which outlives the session and is open (or has its settings loaded).
    explicit AcquisitionSession(SynthesizerFilter& synth);
    // Stops the graph if it runs, ends the subscription and releases graph and sink.
    ~AcquisitionSession();
    AcquisitionSession(const AcquisitionSession&) = delete;
    AcquisitionSession& operator=(const AcquisitionSession&) = delete;

    SynthesizerFilter& Synth() { return m_synth; }

    // Applies the configuration's filter settings (rate, media sample length, buffer length,
    // block structure, sequence index, overrange threshold, amplitude monitoring), enables exactly
    // the given channels and sets their formats and input ranges. The media sample length is
    // always set (the given one, the current one when a settings file was loaded, else 0.1 s) and
    // so is every channel's range (a pin takes its volts per code from that setter only). A value
    // the filter refuses throws SettingRefused; a failed call FilterError. Signal values in the
    // settings store are not touched here (signal_settings.h).
    void Configure(const AcquireConfig& config, const std::vector<ChannelSettings>& channels);
    // The filter's settings as Configure left them.
    const FilterSettings& Settings() const { return m_settings; }

    // Makes the graph: the filter and a sink with one pin "ChannelN" per configured channel,
    // connected directly, each pin's preroll set when one was given; then reads each connection's
    // format, preroll and scale factors and gives the sink's loss accounts the run's shape.
    void BuildGraph();
    // In the order of Configure's channels (ascending numbers); filled by BuildGraph.
    const std::vector<SessionChannel>& Channels() const { return m_channels; }
    // What a recording of the run keeps of it, as BuildGraph left it: the channels with their
    // formats and scales, the rate, `utcStart`, the signal values as the board reads them at its
    // start, and the filter settings as JSON (prerolls and the signal, per channel and seed,
    // included). Throws FilterError when the board would refuse the store's signal values.
    kst::recording::RecordingMetadata RecordingMetadataOf(std::int64_t utcStart) const;
    // The sink, for its writers, tap and receive hook (set before Start) and its counts.
    CRecordingSinkFilter& Sink() { return *m_sink; }

    // Subscribes to the filter's notifications and runs the graph. `wake` is called after every
    // media sample and every notification (on the filter's threads). Throws FilterError.
    void Start(std::function<void()> wake);
    // Pauses the graph (the filter makes its threads; after Start, the graph's run ends until
    // Start runs it again). Stop stops a paused graph too. Throws FilterError.
    void Pause();
    // Activates one acquisition sequence with this index (-1: none). Throws FilterError.
    void StartSequence(std::int32_t index);
    // Asks the filter to stop the sequence at once (the pins close it with an empty media
    // sample); returns the filter's result.
    HRESULT RequestStop();
    // Stops the graph (every media sample delivered has arrived when it returns) and ends the
    // subscription. Returns the graph's result; S_OK when it was not running.
    HRESULT Stop();
    bool Running() const { return m_running; }

    // What the sink's pins have received, per channel in Channels() order.
    SinkSnapshot Snapshot() const { return m_sink->Snapshot(); }
    // The notifications so far, the errors the filter reported included (empty before Start).
    EventCounts Events() const;
    // The filter's trigger and stop states (1 and 1 when they cannot be read).
    int TriggerState() const;
    int StopState() const;

private:
    SynthesizerFilter& m_synth;
    FilterSettings m_settings;
    std::vector<ChannelSettings> m_requested;
    std::vector<SessionChannel> m_channels;
    CComPtr<IGraphBuilder> m_graph;
    CComPtr<IMediaControl> m_control;
    CRecordingSinkFilter* m_sink = nullptr; // one reference
    CAcquisitionEvents* m_events = nullptr; // one reference
    std::optional<EventSubscription> m_subscription;
    bool m_running = false;
    bool m_paused = false;
};

} // namespace kst::cli
