// The COM side of one acquisition: configuration, graph, notifications, run and stop.
#include "acquisition_session.h"

#include "com_text.h"
#include "signal_settings.h"

#include <kairon/kstcomponents.h>
#include <kairon/kstpin.h>

#include <algorithm>
#include <cmath>

namespace kst::cli {

namespace {

using kst::recording::SampleFormat;

// Throws SettingRefused when the filter refuses a value the user gave to this option of kst acquire.
void Refuse(HRESULT hr, const std::string& option, const std::string& value) {
    if (FAILED(hr)) {
        throw SettingRefused(option, hr,
                             option + ": the synthesizer refuses " + value + ": " + CallFailure(hr) +
                                 " (accepted: " + AcquireOptionNamed(option).FilterAccepted() + ")");
    }
}

nlohmann::json ChannelSignalJson(const ChannelSignal& s) {
    return {{"waveform", s.waveform},
            {"frequency", s.frequency},
            {"amplitude", s.amplitude},
            {"phase", s.phase},
            {"signal_to_noise_ratio", s.signalToNoiseRatio}};
}

// The signal as the board generates it: the board-wide values (beside the three classic ones
// its waveform and phase), the noise seed and every recorded channel's own signal.
nlohmann::json SignalJson(const BoardSignal& board, const std::vector<SessionChannel>& recorded) {
    nlohmann::json j = ChannelSignalJson(board.board);
    j["noise_seed"] = board.seed ? nlohmann::json(*board.seed) : nlohmann::json(nullptr);
    nlohmann::json channels = nlohmann::json::object();
    for (const SessionChannel& r : recorded) {
        const int n = r.number;
        if (n >= 1 && n <= static_cast<int>(board.channels.size()))
            channels["Channel" + std::to_string(n)] =
                ChannelSignalJson(board.channels[static_cast<std::size_t>(n - 1)]);
    }
    j["channels"] = channels;
    return j;
}

} // namespace

kst::recording::RecordingMetadata AcquisitionSession::RecordingMetadataOf(std::int64_t utcStart) const {
    kst::recording::RecordingMetadata metadata;
    for (const SessionChannel& r : m_channels) {
        metadata.channels.push_back(
            {"Channel" + std::to_string(r.number), r.format, r.inputRange, r.scaleNorm, r.scaleVolt});
    }
    metadata.sampleRate = m_settings.sampleRate;
    metadata.utcStartTime = utcStart;
    // Read back as the board reads them at its start (the run's values are pinned for it).
    BoardSignal board;
    try {
        board = ReadBoardSignal(m_settings.sampleRate);
    } catch (const std::runtime_error& e) {
        throw FilterError(e.what());
    }
    if (!board.refused.empty()) {
        std::string values;
        for (const std::string& v : board.refused)
            values += (values.empty() ? "" : ", ") + v;
        throw FilterError(std::string("the board would refuse to start with the signal values under ") +
                          kSignalKeyText + ": " + values);
    }
    const ChannelSignal& signal = board.board;
    metadata.signalFrequency = signal.frequency;
    metadata.signalAmplitude = signal.amplitude;
    metadata.signalToNoiseRatio = signal.signalToNoiseRatio;
    nlohmann::json settings = SettingsJson(m_settings);
    nlohmann::json prerolls = nlohmann::json::object();
    for (const SessionChannel& r : m_channels)
        prerolls["Channel" + std::to_string(r.number)] = r.preroll;
    settings["prerolls"] = prerolls;
    settings["signal"] = SignalJson(board, m_channels);
    metadata.filterSettings = settings.dump();
    return metadata;
}

AcquisitionSession::AcquisitionSession(SynthesizerFilter& synth) : m_synth(synth) {}

AcquisitionSession::~AcquisitionSession() {
    Stop();
    if (m_events != nullptr) m_events->Release();
    m_control.Release();
    m_graph.Release();
    if (m_sink != nullptr) m_sink->Release();
}

void AcquisitionSession::Configure(const AcquireConfig& c, const std::vector<ChannelSettings>& channels) {
    IKstDaqSampling7& sampling = *m_synth.Sampling();
    IKstTrigger5& trigger = *m_synth.Trigger();
    m_requested = channels;
    if (c.sampleRate) {
        Refuse(sampling.SetFrequency(*c.sampleRate, 0), "--rate", NumberText(*c.sampleRate));
    }
    // Always set: the board's timer period follows this setter, and a new board ticks every
    // 10 ms whatever its block length.
    double length = 0.1;
    if (c.mediaSampleLength) {
        length = *c.mediaSampleLength;
    } else if (!c.settingsFile.empty()) {
        Check(sampling.GetMediaSampleLenTime(&length), "cannot read the media sample length");
    }
    Refuse(sampling.SetMediaSampleLenTime(length), "--media-sample-length", NumberText(length));
    if (c.bufferLength) {
        Refuse(sampling.SetBufferLenTime(*c.bufferLength), "--buffer-length", NumberText(*c.bufferLength));
    }
    if (c.samplesPerBlock) {
        Refuse(trigger.SetSamplesPerBlockLarge(*c.samplesPerBlock, 0), "--samples-per-block",
               std::to_string(*c.samplesPerBlock));
    }
    if (c.blockCount) {
        Refuse(trigger.SetBlockCount(*c.blockCount), "--blocks", std::to_string(*c.blockCount));
    }
    if (c.sequenceIndex) {
        Refuse(trigger.SetSequenceIndex(*c.sequenceIndex), "--sequence-index", std::to_string(*c.sequenceIndex));
    }
    if (c.overrangeThreshold) {
        Refuse(sampling.SetOverrangeThreshold(*c.overrangeThreshold), "--overrange-threshold",
               NumberText(*c.overrangeThreshold));
    }
    if (c.amplitudeInterval) {
        Check(sampling.SetSignalAmplOn(TRUE), "cannot switch the amplitude monitoring on");
        Refuse(sampling.SetSignalAmplInterval(*c.amplitudeInterval), "--amplitude-monitor",
               NumberText(*c.amplitudeInterval));
    }
    INT count = 0;
    Check(sampling.GetChannelCount(&count), "cannot read the channel count");
    for (int i = 0; i < count; ++i) {
        const bool recorded =
            std::any_of(channels.begin(), channels.end(), [i](const ChannelSettings& r) { return r.number == i + 1; });
        Check(sampling.SetChannelEnable(i, recorded ? TRUE : FALSE),
              "cannot set the enable switch of channel " + std::to_string(i + 1));
    }
    for (const ChannelSettings& r : channels) {
        const int index = r.number - 1;
        if (index >= count) {
            throw FilterInputError("--channels: the synthesizer has " + std::to_string(count) + " channels, not " +
                                   std::to_string(r.number));
        }
        if (r.format) {
            const PinFormat f = PinFormatOf(*r.format);
            Refuse(sampling.SetSampleFormat(index, f.formatTag, f.bitsPerSample), "--format",
                   std::string(kst::recording::FormatName(*r.format)) + " for channel " + std::to_string(r.number));
        }
        // Always set: a pin takes its volts per code from this setter only, so a range that was
        // never set would be reported by the filter but not by the pin's scale factors.
        double range = 0.0;
        if (r.inputRange) {
            range = *r.inputRange;
        } else {
            Check(sampling.GetChannelInputRange(index, &range),
                  "cannot read the input range of channel " + std::to_string(r.number));
        }
        Refuse(sampling.SetChannelInputRange(index, range), "--range",
               NumberText(range) + " V for channel " + std::to_string(r.number));
    }
    m_settings = m_synth.Settings();
}

void AcquisitionSession::BuildGraph() {
    Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                           reinterpret_cast<void**>(&m_graph)),
          "cannot create the filter graph");
    std::vector<std::u16string> names;
    for (const ChannelSettings& r : m_requested)
        names.push_back(u"Channel" + Widen(std::to_string(r.number)));
    m_sink = CRecordingSinkFilter::Create(names);
    Check(m_graph->AddFilter(m_synth.Filter(), u"Kairon Multiple Channel Synthesizer"),
          "cannot add the synthesizer to the graph");
    Check(m_graph->AddFilter(m_sink, u"kst recording sink"), "cannot add the recording sink to the graph");
    for (std::size_t k = 0; k < m_requested.size(); ++k) {
        const int n = m_requested[k].number;
        CComPtr<IPin> pin = m_synth.ChannelPin(n);
        Check(m_graph->ConnectDirect(pin, m_sink->Pin(k), nullptr),
              "cannot connect Channel" + std::to_string(n) + " to the recording sink");
        if (const auto preroll = m_requested[k].preroll) {
            CComPtr<IKstPin> kstPin;
            Check(pin->QueryInterface(IID_IKstPin, reinterpret_cast<void**>(&kstPin)),
                  "Channel" + std::to_string(n) + " has no IKstPin");
            Check(kstPin->SetPrerollSampleCount(*preroll),
                  "cannot set the preroll of Channel" + std::to_string(n) + " to " + std::to_string(*preroll));
        }
    }
    Check(m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control)),
          "the filter graph has no IMediaControl");

    m_channels.clear();
    for (std::size_t k = 0; k < m_requested.size(); ++k) {
        SessionChannel r;
        r.number = m_requested[k].number;
        const std::string name = "Channel" + std::to_string(r.number);
        const auto format = m_sink->Pin(k)->Format();
        if (!format) throw FilterError(name + " is connected with a format the recording sink does not know");
        r.format = *format;
        r.inputRange = m_settings.channels[static_cast<std::size_t>(r.number - 1)].inputRange;
        // The scale factors the pin's properties component holds; the stored codes' meaning.
        const double codes = r.format == SampleFormat::Int16   ? 0x1p-15
                             : r.format == SampleFormat::Int32 ? 0x1p-31
                                                               : 1.0;
        r.scaleNorm = codes;
        r.scaleVolt = codes * r.inputRange;
        CComPtr<IPin> pin = m_synth.ChannelPin(r.number);
        CComPtr<IKstPin> kstPin;
        if (SUCCEEDED(pin->QueryInterface(IID_IKstPin, reinterpret_cast<void**>(&kstPin))) && kstPin) {
            UINT preroll = 0;
            if (SUCCEEDED(kstPin->GetPrerollSampleCount(&preroll))) r.preroll = preroll;
            CComPtr<IUnknown> component;
            CComPtr<IKaiPinProperties> properties;
            if (SUCCEEDED(kstPin->GetPinProperties(&component)) && component &&
                SUCCEEDED(component->QueryInterface(IID_IKaiPinProperties, reinterpret_cast<void**>(&properties))) &&
                properties) {
                double d = 0.0;
                if (SUCCEEDED(properties->GetScaleNorm(&d))) r.scaleNorm = d;
                if (SUCCEEDED(properties->GetScaleVolt(&d))) r.scaleVolt = d;
            }
        }
        m_channels.push_back(r);
    }

    const double rate = m_settings.sampleRate;
    std::vector<StreamShape> shapes;
    for (const SessionChannel& r : m_channels) {
        StreamShape shape;
        shape.sampleRate = rate;
        shape.preroll = r.preroll;
        shape.samplesPerBlock = m_settings.samplesPerBlock;
        // The board makes one media sample per channel on each tick of a timer whose period is
        // the media sample length in whole milliseconds.
        shape.samplesPerTick =
            static_cast<std::uint64_t>(std::max(1.0, std::floor(m_settings.mediaSampleLength * rate + 0.5)));
        shape.tickPeriodMs = static_cast<std::uint32_t>(m_settings.mediaSampleLength * 1000.0);
        shapes.push_back(shape);
    }
    m_sink->SetStreamShapes(shapes);
}

void AcquisitionSession::Start(std::function<void()> wake) {
    if (m_sink == nullptr || !m_control) throw FilterError("the graph is not built");
    if (m_events == nullptr) m_events = CAcquisitionEvents::Create(wake);
    m_subscription.emplace(m_synth.Filter(), static_cast<IKstNotifyClient*>(m_events));
    m_sink->SetOnSample(std::move(wake));
    Check(m_control->Run(), "cannot run the graph");
    m_running = true;
    m_paused = false;
}

void AcquisitionSession::Pause() {
    if (m_sink == nullptr || !m_control) throw FilterError("the graph is not built");
    Check(m_control->Pause(), "cannot pause the graph");
    m_paused = true;
    m_running = false;
}

void AcquisitionSession::StartSequence(std::int32_t index) {
    Check(m_synth.Sequence()->StartSequence(static_cast<INT>(index), 0.0), "cannot activate the acquisition");
}

HRESULT AcquisitionSession::RequestStop() { return m_synth.Sequence()->Stop(0.0); }

HRESULT AcquisitionSession::Stop() {
    HRESULT hr = S_OK;
    if (m_running || m_paused) {
        m_running = m_paused = false;
        hr = m_control->Stop();
    }
    m_subscription.reset();
    return hr;
}

EventCounts AcquisitionSession::Events() const { return m_events != nullptr ? m_events->Snapshot() : EventCounts{}; }

int AcquisitionSession::TriggerState() const {
    INT state = 0;
    return SUCCEEDED(m_synth.Trigger()->GetTriggerState(&state)) ? state : 1;
}

int AcquisitionSession::StopState() const {
    INT state = 0;
    return SUCCEEDED(m_synth.Trigger()->GetStopState(&state)) ? state : 1;
}

} // namespace kst::cli
