// The hosted synthesizer: configuration, graph and states over the host's session.
#include "source_session.h"

#include <atomic>
#include <stdexcept>

namespace kst::gst {

using kst::cli::FilterError;
using kst::cli::FilterInputError;
using kst::recording::SampleFormat;

namespace {

// The process's layer over the settings store holds one run's values at a time.
std::atomic<bool> g_runValuesTaken{false};

// The element's name of what kst acquire calls an option.
std::string PropertyOf(const std::string& option, bool caps) {
    // Only the options whose refusals can be traced to an element property or a caps field are
    // listed; a name missing here comes back unchanged from the return at the end.
    static const std::pair<const char*, const char*> kNames[] = {
        {"--rate", "rate"},
        {"--media-sample-length", "media-sample-length"},
        {"--buffer-length", "buffer-length"},
        {"--samples-per-block", "samples-per-block"},
        {"--blocks", "block-count"},
        {"--sequence-index", "sequence-index"},
        {"--overrange-threshold", "overrange-threshold"},
        {"--amplitude-monitor", "amplitude-interval"},
        {"--range", "input-range"},
        {"--format", "format"},
    };
    // Must come before the table, which would otherwise answer "rate" or "format" although the
    // refused value came from the negotiated caps and not from a property.
    if (caps && option == "--rate") return "the caps' rate";
    if (caps && option == "--format") return "the caps' format";
    for (const auto& [from, to] : kNames) {
        if (option == from) return to;
    }
    return option;
}

} // namespace

// The optionals are tested for being set, not for their value, so a noise seed of 0 or an
// amplitude of 0.0 counts as a signal value.
bool SourceSettings::AnySignalValue() const {
    return signalFrequency || signalAmplitude || signalToNoiseRatio || noiseSeed || !channelSignals.empty();
}

SourceSession::SourceSession(const SourceSettings& settings, ChunkAssembler& assembler)
    : m_assembler(assembler), m_settings(settings), m_numbers(settings.channels) {
    if (settings.AnySignalValue()) {
        // The exchange tests and claims in one step, so two sessions built at once cannot both
        // pass. The throw stands outside the try below, whose handler would otherwise clear a
        // claim that belongs to the other session.
        if (g_runValuesTaken.exchange(true)) {
            throw FilterInputError("another kstsrc of this process runs with its own signal values; one at a time "
                                   "may set signal-frequency, signal-amplitude, signal-to-noise-ratio, noise-seed or "
                                   "channel-signals");
        }
        m_run.emplace();
    }
    try {
        // The layer is filled before the filter is made, so that creating and opening it already
        // happens over the run's values.
        if (m_run) {
            kst::cli::ApplyRunSignalValues(*m_run, settings.signalFrequency, settings.signalAmplitude,
                                           settings.signalToNoiseRatio);
            if (settings.noiseSeed) {
                m_run->SetText(u"", u"NoiseSeed", std::to_string(*settings.noiseSeed));
            } else {
                m_run->Pin(u"", u"NoiseSeed");
            }
            ApplyChannelSignals(*m_run, settings.channelSignals, m_numbers);
        }
        m_synth.emplace();
        m_synth->Open();
        m_session.emplace(*m_synth);
        // Applies the properties without a format, so a refused one shows up here under its
        // property name; SetFormat repeats the call once the caps are known.
        Configure(std::nullopt, false);
    } catch (const std::runtime_error& e) {
        // The destructor does not run when a constructor throws, so the claim on the layer has to
        // be given back here. The session goes first because it was built over the filter.
        m_session.reset();
        m_synth.reset();
        if (m_run) {
            m_run.reset();
            g_runValuesTaken = false;
        }
        // A bare throw keeps the exception's own type, so a class derived from FilterError reaches
        // the caller as itself; other runtime errors are wrapped and keep only their text.
        if (dynamic_cast<const FilterError*>(&e) != nullptr) throw;
        throw FilterError(e.what());
    }
}

SourceSession::~SourceSession() {
    // Stop throws when the graph refuses to stop, and an exception leaving a destructor would end
    // the process.
    try {
        Stop();
    } catch (const std::exception&) {
        // Nothing more to stop.
    }
    m_session.reset();
    m_synth.reset();
    if (m_run) {
        m_run.reset();
        // Cleared last, after the filter and the layer are gone, so the next session cannot claim
        // the layer while this one still uses it.
        g_runValuesTaken = false;
    }
}

// Builds the whole configuration anew from m_settings on each call, so a second call with another
// rate or format carries over the other properties as well.
void SourceSession::Configure(const std::optional<SampleFormat>& format, bool caps) {
    const SourceSettings& s = m_settings;
    kst::cli::AcquireConfig config;
    config.sampleRate = s.sampleRate;
    config.mediaSampleLength = s.mediaSampleLength;
    config.bufferLength = s.bufferLength;
    config.samplesPerBlock = s.samplesPerBlock;
    config.blockCount = s.blockCount;
    config.sequenceIndex = s.sequenceIndex;
    config.overrangeThreshold = s.overrangeThreshold;
    config.amplitudeInterval = s.amplitudeInterval;
    std::vector<kst::cli::ChannelSettings> channels;
    for (int n : m_numbers) {
        kst::cli::ChannelSettings c;
        c.number = n;
        c.format = format;
        if (s.preroll > 0) c.preroll = s.preroll;
        for (const auto& [numbers, volts] : s.ranges) {
            // There is no break, so the last matching entry wins: with {all: 10 V} followed by {3:
            // 1 V}, channel 3 gets 1 V and the others 10 V. A channel that no entry matches keeps
            // its range unset.
            if (numbers.empty() || std::find(numbers.begin(), numbers.end(), n) != numbers.end()) c.inputRange = volts;
        }
        channels.push_back(c);
    }
    try {
        m_session->Configure(config, channels);
    } catch (const kst::cli::SettingRefused& e) {
        std::string text = e.what();
        // Only an option at the very start of the text is replaced: a refusal beginning "--blocks"
        // then begins "block-count", while one beginning "--rate" names the property or the caps
        // depending on the caller.
        if (text.compare(0, e.Option().size(), e.Option()) == 0)
            text = PropertyOf(e.Option(), caps) + text.substr(e.Option().size());
        throw FilterInputError(text);
    }
}

void SourceSession::SetFormat(SampleFormat format, double rate) {
    if (m_built) throw FilterError("the synthesizer is connected already; its format cannot change before a stop");
    m_settings.sampleRate = rate;
    Configure(format, true);
    m_session->BuildGraph();
    // The tap captures this, which works because a session can be neither copied nor moved. It is
    // set before SetFormat returns, ahead of any Pause or Run that follows.
    m_session->Sink().SetTap([this](std::size_t channel, const kst::recording::MediaSampleInfo& info,
                                    kst::recording::SampleSpan samples) { m_assembler.Add(channel, info, samples); });
    m_built = true;
}

void SourceSession::Pause() {
    m_session->Pause();
    m_paused = true;
    m_running = false;
}

void SourceSession::Run() {
    m_session->Start([this] { m_assembler.Wake(); });
    m_running = true;
    m_paused = false;
    // A Run after a Pause continues the sequence already started; only the first Run, or the first
    // after a Stop, starts one.
    if (!m_activated) {
        m_session->StartSequence(m_session->Settings().sequenceIndex);
        m_activated = true;
    }
}

void SourceSession::Stop() {
    m_assembler.Close();
    if (!m_session) return;
    const HRESULT hr = m_session->Stop();
    m_running = m_paused = m_activated = false;
    // Checked last, so the flags are already cleared when a failed stop throws.
    kst::cli::Check(hr, "cannot stop the graph");
}

std::pair<int, double> SourceSession::Amplitude() const {
    INT position = 0;
    double amplitude = 0.0;
    // A failed query is answered like an unknown position, with channel number 0, which no real
    // channel has.
    if (FAILED(m_synth->Sampling()->GetActSignalAmpl(&position, &amplitude))) return {0, 0.0};
    // The filter names the channel by its position among the active ones.
    const int number = position >= 0 && static_cast<std::size_t>(position) < m_numbers.size()
                           ? m_numbers[static_cast<std::size_t>(position)]
                           : 0;
    return {number, amplitude};
}

} // namespace kst::gst
