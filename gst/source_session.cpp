// The hosted synthesizer: configuration, graph and states.
#include "source_session.h"

#include "com_text.h"
#include "signal_settings.h"

#include <kairon/kstpin.h>

#include <algorithm>

namespace kst::gst {

using kst::cli::Check;
using kst::cli::FilterError;
using kst::cli::FilterInputError;
using kst::recording::SampleFormat;

namespace {

void Refuse(HRESULT hr, const std::string& property, const std::string& value, const std::string& accepted) {
    if (FAILED(hr)) {
        throw FilterInputError(property + ": the synthesizer refuses " + value + ": " + kst::cli::CallFailure(hr) +
                               " (" + accepted + ")");
    }
}

} // namespace

SourceSession::SourceSession(const SourceSettings& settings, ChunkAssembler& assembler)
    : m_assembler(assembler), m_channels(settings.channels), m_preroll(settings.preroll) {
    try {
        m_synth.emplace();
        m_synth->Open();
        Configure(settings);
        try {
            kst::cli::WriteSignalSettings(settings.signalFrequency, settings.signalAmplitude,
                                          settings.signalToNoiseRatio);
        } catch (const std::runtime_error& e) {
            throw FilterError(e.what());
        }
        m_events = kst::cli::CAcquisitionEvents::Create([this] { m_assembler.Wake(); });
        m_subscription.emplace(m_synth->Filter(), static_cast<IKstNotifyClient*>(m_events));
    } catch (...) {
        m_subscription.reset();
        if (m_events != nullptr) m_events->Release();
        m_events = nullptr;
        m_synth.reset();
        throw;
    }
}

SourceSession::~SourceSession() {
    Stop();
    m_subscription.reset();
    m_control.Release();
    m_graph.Release();
    if (m_sink != nullptr) m_sink->Release();
    if (m_events != nullptr) m_events->Release();
    m_synth.reset();
}

void SourceSession::Configure(const SourceSettings& s) {
    IKstDaqSampling7& sampling = *m_synth->Sampling();
    IKstTrigger5& trigger = *m_synth->Trigger();
    const std::string number = kst::cli::NumberText(s.sampleRate);
    Refuse(sampling.SetFrequency(s.sampleRate, 0), "rate", number, "accepted: whole rates from 1 to 10240000");
    Refuse(sampling.SetMediaSampleLenTime(s.mediaSampleLength), "media-sample-length",
           kst::cli::NumberText(s.mediaSampleLength), "accepted: 0.001 to 2 s");
    Check(sampling.GetMediaSampleLenTime(&m_mediaSampleLength), "cannot read the media sample length");
    if (s.bufferLength) {
        Refuse(sampling.SetBufferLenTime(*s.bufferLength), "buffer-length", kst::cli::NumberText(*s.bufferLength),
               "accepted: seconds above 0");
    }
    Refuse(trigger.SetSamplesPerBlockLarge(s.samplesPerBlock, 0), "samples-per-block",
           std::to_string(s.samplesPerBlock), "accepted: 0 for continuous, or samples");
    Refuse(trigger.SetBlockCount(s.blockCount), "block-count", std::to_string(s.blockCount),
           "accepted: 0 for endless blocks, or 1 or more");
    Refuse(trigger.SetSequenceIndex(s.sequenceIndex), "sequence-index", std::to_string(s.sequenceIndex),
           "accepted: a whole number, -1 for none");
    Refuse(sampling.SetOverrangeThreshold(s.overrangeThreshold), "overrange-threshold",
           kst::cli::NumberText(s.overrangeThreshold), "accepted: percent of full scale above 0");
    if (s.amplitudeInterval) {
        Check(sampling.SetSignalAmplOn(TRUE), "cannot switch the amplitude monitoring on");
        Refuse(sampling.SetSignalAmplInterval(*s.amplitudeInterval), "amplitude-interval",
               kst::cli::NumberText(*s.amplitudeInterval), "accepted: seconds from 0");
    }
    INT count = 0;
    Check(sampling.GetChannelCount(&count), "cannot read the channel count");
    for (int n : m_channels) {
        if (n < 1 || n > count) {
            throw FilterInputError("channels: the synthesizer has " + std::to_string(count) + " channels, not " +
                                   std::to_string(n));
        }
    }
    for (int i = 0; i < count; ++i) {
        const bool recorded = std::find(m_channels.begin(), m_channels.end(), i + 1) != m_channels.end();
        Check(sampling.SetChannelEnable(i, recorded ? TRUE : FALSE),
              "cannot set the enable switch of channel " + std::to_string(i + 1));
    }
    for (int n : m_channels) {
        // Always set: a pin takes its volts per code from this setter only.
        double range = 0.0;
        Check(sampling.GetChannelInputRange(n - 1, &range),
              "cannot read the input range of channel " + std::to_string(n));
        for (const auto& [channels, volts] : s.ranges) {
            if (channels.empty() || std::find(channels.begin(), channels.end(), n) != channels.end()) range = volts;
        }
        Refuse(sampling.SetChannelInputRange(n - 1, range), "input-range",
               kst::cli::NumberText(range) + " V for channel " + std::to_string(n),
               "accepted: the board's full-scale voltages");
    }
}

void SourceSession::SetFormat(SampleFormat format, double rate) {
    if (m_paused || m_running) throw FilterError("the format cannot change while the synthesizer runs");
    IKstDaqSampling7& sampling = *m_synth->Sampling();
    Refuse(sampling.SetFrequency(rate, 0), "caps", "the rate " + kst::cli::NumberText(rate),
           "accepted: whole rates from 1 to 10240000");
    const kst::cli::PinFormat f = kst::cli::PinFormatOf(format);
    for (int n : m_channels) {
        Refuse(sampling.SetSampleFormat(n - 1, f.formatTag, f.bitsPerSample), "caps",
               std::string(kst::recording::FormatName(format)) + " for channel " + std::to_string(n),
               "accepted: S16LE, S32LE, F32LE, F64LE");
    }
    if (m_sink == nullptr) BuildGraph();
}

void SourceSession::BuildGraph() {
    Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                           reinterpret_cast<void**>(&m_graph)),
          "cannot create the filter graph");
    std::vector<std::u16string> names;
    for (int n : m_channels)
        names.push_back(u"Channel" + kst::cli::Widen(std::to_string(n)));
    m_sink = kst::cli::CRecordingSinkFilter::Create(names);
    Check(m_graph->AddFilter(m_synth->Filter(), u"Kairon Multiple Channel Synthesizer"),
          "cannot add the synthesizer to the graph");
    Check(m_graph->AddFilter(m_sink, u"kstsrc sink"), "cannot add the sink to the graph");
    for (std::size_t k = 0; k < m_channels.size(); ++k) {
        const int n = m_channels[k];
        CComPtr<IPin> pin = m_synth->ChannelPin(n);
        Check(m_graph->ConnectDirect(pin, m_sink->Pin(k), nullptr),
              "cannot connect Channel" + std::to_string(n) + " to the sink");
        if (m_preroll > 0) {
            CComPtr<IKstPin> kstPin;
            Check(pin->QueryInterface(IID_IKstPin, reinterpret_cast<void**>(&kstPin)),
                  "Channel" + std::to_string(n) + " has no IKstPin");
            Refuse(kstPin->SetPrerollSampleCount(m_preroll), "preroll",
                   std::to_string(m_preroll) + " samples on Channel" + std::to_string(n), "accepted: 0 or more");
        }
    }
    m_sink->SetTap([this](std::size_t channel, const kst::recording::MediaSampleInfo& info,
                          kst::recording::SampleSpan samples) { m_assembler.Add(channel, info, samples); });
    Check(m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control)),
          "the filter graph has no IMediaControl");
}

void SourceSession::Pause() {
    if (m_control == nullptr) throw FilterError("the synthesizer is not connected");
    Check(m_control->Pause(), "cannot pause the graph");
    m_paused = true;
    m_running = false;
}

void SourceSession::Run() {
    if (m_control == nullptr) throw FilterError("the synthesizer is not connected");
    Check(m_control->Run(), "cannot run the graph");
    m_paused = false;
    m_running = true;
    if (!m_activated) {
        Check(m_synth->Sequence()->StartSequence(m_synth->Settings().sequenceIndex, 0.0),
              "cannot activate the acquisition");
        m_activated = true;
    }
}

void SourceSession::Stop() {
    m_assembler.Close();
    if (m_control != nullptr && (m_paused || m_running)) {
        const HRESULT hr = m_control->Stop();
        m_paused = m_running = m_activated = false;
        Check(hr, "cannot stop the graph");
    }
}

kst::cli::EventCounts SourceSession::Events() const {
    return m_events != nullptr ? m_events->Snapshot() : kst::cli::EventCounts{};
}

std::pair<int, double> SourceSession::Amplitude() const {
    INT position = 0;
    double amplitude = 0.0;
    if (FAILED(m_synth->Sampling()->GetActSignalAmpl(&position, &amplitude))) return {0, 0.0};
    // The filter names the channel by its position among the active ones.
    const int number = position >= 0 && static_cast<std::size_t>(position) < m_channels.size()
                           ? m_channels[static_cast<std::size_t>(position)]
                           : 0;
    return {number, amplitude};
}

double SourceSession::SampleRate() const {
    double rate = 0.0;
    if (FAILED(m_synth->Sampling()->GetFrequency(&rate))) return 0.0;
    return rate;
}

} // namespace kst::gst
