// The acquisition: configuration, graph, writers, the watch over the run and its end.
#include "acquisition.h"

#include "acquisition_session.h"
#include "analysis_commands.h"
#include "com_text.h"
#include "exit_codes.h"
#include "filter_control.h"
#include "level_meter.h"
#include "run_watch.h"
#include "signal_settings.h"
#include "stop_signals.h"

#include <kairon/kstcomponents.h>
#include <kairon/kstpin.h>
#include <platform/filetime.h>
#include <platform/kernel.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

namespace kst::cli {

namespace {

using Clock = std::chrono::steady_clock;
using kst::recording::MediaSampleInfo;
using kst::recording::OutputFormat;
using kst::recording::RecordingError;
using kst::recording::RecordingMetadata;
using kst::recording::RecordingWriter;
using kst::recording::SampleFormat;

constexpr const char* kCommand = "kst acquire";
// How long the controlling thread waits for news before it looks anyway (signals, progress).
constexpr auto kLookInterval = std::chrono::milliseconds(100);
// The shortest time between two looks, so that short media samples do not keep it busy.
constexpr auto kLookGap = std::chrono::milliseconds(2);
constexpr double kUnitsPerSecond = 10000000.0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The sidecar base of raw samples on standard output: --table FILE without the extension of
// the table or the description.
std::string TableBase(const std::string& table) {
    for (const char* ending : {".samples.csv", ".kst.json", ".csv", ".json"}) {
        const std::string e = ending;
        if (table.size() > e.size() && table.compare(table.size() - e.size(), e.size(), e) == 0)
            return table.substr(0, table.size() - e.size());
    }
    return table;
}

// The path a reader takes for a writer's recording: its description when it keeps one.
std::string ReadablePath(const RecordingWriter& writer, const std::string& path) {
    for (const std::string& file : writer.Files()) {
        if (file.size() > 9 && file.compare(file.size() - 9, 9, ".kst.json") == 0) return file;
    }
    return path;
}

struct RecordedChannel {
    ChannelSettings requested;
    SampleFormat format = SampleFormat::Int32;
    double inputRange = 0.0;
    double scaleNorm = 1.0;
    double scaleVolt = 1.0;
    std::uint32_t preroll = 0;
};

class Acquisition {
public:
    Acquisition(const AcquireConfig& config, const AcquireStreams& streams, const AcquireHooks& hooks)
        : m_config(config), m_out(streams.out), m_err(streams.err), m_terminal(streams.errIsTerminal), m_hooks(hooks) {}
    ~Acquisition();
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    int Run();

private:
    // --dry-run: the configuration with the values the run would use (the filter's current or
    // loaded ones for options not given), after Prepare configured the filter.
    std::string DryRunDescription() const;
    // Everything before the run; a failure here leaves nothing started.
    void Prepare();
    void ResolveChannels();
    void Configure();
    void ReadChannels();
    void OpenWriters();
    // The slow sink of --sink-delay (the session gave the loss accounts their shape).
    void SetUpLossAccounts();
    void Start();
    void StartSequence();
    // Watches the run until it is to end; returns after the graph stopped.
    void Watch();
    int Finish();

    AcquisitionStatus Observe();
    void StopGraph();
    void Wake();
    void ShowProgress(const AcquisitionStatus& status);
    // --meter: the levels since the last frame, drawn over the last frame on a terminal.
    void ShowMeter();
    void ShowEvents(const AcquisitionStatus& status);
    // Ends a progress line that is being rewritten in place, before another line is printed.
    std::ostream& Line();
    std::int32_t BlocksForNextSequence(std::uint64_t blocksDone) const;

    const AcquireConfig& m_config;
    std::ostream& m_out;
    std::ostream& m_err;
    const bool m_terminal;
    const AcquireHooks& m_hooks;

    RunStoreValues m_runValues; // outlives the filter, whose board reads them at each start
    std::optional<SynthesizerFilter> m_synth;
    std::optional<AcquisitionSession> m_session;
    FilterSettings m_settings; // as applied, before the run
    std::vector<RecordedChannel> m_channels;
    CRecordingSinkFilter* m_sink = nullptr; // the session's
    std::vector<std::unique_ptr<RecordingWriter>> m_writers;

    // The user's block count and sequence index, put back after the run for the saved settings.
    std::int32_t m_blockCount = 1;
    std::int32_t m_sequenceIndex = -1;
    bool m_blockCountChanged = false;

    // The run, as the controlling thread keeps it.
    Clock::time_point m_activatedAt;
    std::optional<RunWatch> m_watch; // from Start: the stop condition, the stop and why the run ended
    int m_signalsSeen = 0;
    int m_amplitudesSeen = 0;
    double m_amplitude = 0.0;
    int m_amplitudeChannel = 0;
    std::size_t m_errorsShown = 0;
    int m_lastStopState = 1;
    int m_lastTriggerState = 1;
    bool m_progressOnLine = false;
    std::shared_ptr<LevelMeter> m_meter; // --meter; fed by the sink's tap
    std::size_t m_meterLines = 0;        // lines of the meter drawn above the progress line
    double m_signalGoal = 0.0;           // seconds of signal the run receives in all, 0 without an end
    Clock::time_point m_lastProgress;
    AcquisitionStatus m_last;

    std::mutex m_wakeLock;
    std::condition_variable m_wakeUp;
    bool m_woken = false; // guarded by m_wakeLock
};

Acquisition::~Acquisition() {
    StopGraph();
    // Outputs of a run that never started (a failure on the way) go again; the others are closed.
    for (auto& writer : m_writers)
        writer->Discard();
    m_session.reset();
    m_synth.reset();
}

int Acquisition::Run() {
    try {
        Prepare();
    } catch (const UsageError& e) {
        m_err << e.what() << "\n";
        return kExitUsage;
    } catch (const FilterInputError& e) {
        m_err << kCommand << ": " << e.what() << "\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        m_err << kCommand << ": " << e.what() << "\n";
        return kExitFailure;
    }
    if (m_config.dryRun) {
        m_out << DryRunDescription() << "\n";
        return kExitSuccess;
    }
    try {
        Start();
    } catch (const std::exception& e) {
        m_err << kCommand << ": " << e.what() << "\n";
        StopGraph();
        // The run did not start: the outputs go again, and the folder is as it was.
        for (auto& writer : m_writers)
            writer->Discard();
        return kExitFailure;
    }
    Watch();
    return Finish();
}

std::string Acquisition::DryRunDescription() const {
    using nlohmann::json;
    json j = json::parse(DescribeConfig(m_config));
    const FilterSettings& f = m_settings;
    const json values = FilterValuesJson(f);
    for (const auto& [key, value] : values.items()) {
        // The trigger source is no option of kst acquire.
        if (key != "trigger_source") j[key] = value;
    }
    // The run's signal values where given, else what the board reads at its start.
    const SignalSettings stored = ReadSignalSettings(f.sampleRate);
    j["signal_frequency"] = m_config.signalFrequency.value_or(stored.frequency);
    j["signal_amplitude"] = m_config.signalAmplitude.value_or(stored.amplitude);
    j["signal_to_noise_ratio"] = m_config.signalToNoiseRatio.value_or(stored.signalToNoiseRatio);
    json channels = json::array();
    for (const RecordedChannel& r : m_channels) {
        const int n = r.requested.number;
        const ChannelState& state = f.channels[static_cast<std::size_t>(n - 1)];
        const auto format = SampleFormatOf(state.format);
        UINT preroll = 0;
        if (r.requested.preroll) {
            preroll = *r.requested.preroll;
        } else if (CComPtr<IPin> pin = m_synth->ChannelPin(n)) {
            CComPtr<IKstPin> kstPin;
            if (SUCCEEDED(pin->QueryInterface(IID_IKstPin, reinterpret_cast<void**>(&kstPin))) && kstPin)
                kstPin->GetPrerollSampleCount(&preroll);
        }
        channels.push_back(
            {{"channel", n},
             {"format", format ? json(kst::recording::FormatName(*format)) : json(PinFormatName(state.format))},
             {"input_range", state.inputRange},
             {"preroll", preroll}});
    }
    j["channels"] = channels;
    return j.dump(2);
}

void Acquisition::Prepare() {
    m_synth.emplace();
    if (!m_config.settingsFile.empty()) {
        try {
            m_synth->LoadSettings(m_config.settingsFile);
        } catch (const FilterInputError& e) {
            throw FilterInputError(std::string("--settings ") + e.what());
        }
    } else {
        m_synth->Open();
    }
    ResolveChannels();
    Configure();
    if (m_config.dryRun) return;
    try {
        // The run's own signal values; the store keeps its values unless asked to save them.
        ApplyRunSignal(m_runValues, m_config.signal);
        if (m_config.saveSignal) WriteRunSignal(m_config.signal);
    } catch (const std::runtime_error& e) {
        throw FilterError(e.what());
    }
    m_session->BuildGraph();
    m_sink = &m_session->Sink();
    ReadChannels();
    OpenWriters();
}

void Acquisition::ResolveChannels() {
    std::vector<ChannelSettings> channels = m_config.channels;
    if (!m_config.channelsGiven && !m_config.settingsFile.empty()) {
        // The channels the loaded settings enable.
        const FilterSettings loaded = m_synth->Settings();
        std::vector<int> enabled;
        for (const ChannelState& c : loaded.channels) {
            if (c.enabled) enabled.push_back(c.number);
        }
        if (enabled.empty()) {
            throw UsageError(std::string(kCommand) + ": --settings " + m_config.settingsFile +
                             ": no channel is enabled there; give --channels");
        }
        for (int n : m_config.namedChannels) {
            if (std::find(enabled.begin(), enabled.end(), n) == enabled.end()) {
                throw UsageError(std::string(kCommand) + ": channel " + std::to_string(n) + " is not enabled in " +
                                 m_config.settingsFile + " (it enables " + ChannelListText(enabled) +
                                 "); give --channels to record others");
            }
        }
        std::erase_if(channels, [&](const ChannelSettings& c) {
            return std::find(enabled.begin(), enabled.end(), c.number) == enabled.end();
        });
    }
    for (const ChannelSettings& c : channels) {
        RecordedChannel r;
        r.requested = c;
        m_channels.push_back(r);
    }
}

void Acquisition::Configure() {
    std::vector<ChannelSettings> channels;
    for (const RecordedChannel& r : m_channels)
        channels.push_back(r.requested);
    m_session.emplace(*m_synth);
    m_session->Configure(m_config, channels);
    m_settings = m_session->Settings();
    m_blockCount = m_settings.blockCount;
    m_sequenceIndex = m_settings.sequenceIndex;
    const AcquireConfig& c = m_config;

    // Stop conditions that need the filter's block settings.
    if ((c.stop == StopCondition::Blocks || c.stop == StopCondition::Sequences) && m_settings.samplesPerBlock == 0) {
        throw UsageError(std::string(kCommand) + ": " +
                         (c.stop == StopCondition::Blocks ? "--record-blocks" : "--sequences") +
                         ": the acquisition is continuous and has no blocks; give --samples-per-block above 0");
    }
    if (c.stop == StopCondition::Sequences && m_blockCount <= 0) {
        throw UsageError(std::string(kCommand) +
                         ": --sequences: a sequence of endless blocks (block count 0) never ends by itself; give "
                         "--blocks 1 or more");
    }
    m_signalGoal =
        SignalGoal(c.stop, c.duration, c.stopCount, m_settings.samplesPerBlock, m_blockCount, m_settings.sampleRate);
}

void Acquisition::ReadChannels() {
    const std::vector<SessionChannel>& connected = m_session->Channels();
    for (std::size_t k = 0; k < m_channels.size(); ++k) {
        RecordedChannel& r = m_channels[k];
        r.format = connected[k].format;
        r.inputRange = connected[k].inputRange;
        r.scaleNorm = connected[k].scaleNorm;
        r.scaleVolt = connected[k].scaleVolt;
        r.preroll = connected[k].preroll;
    }
}

void Acquisition::OpenWriters() {
    const RecordingMetadata metadata = m_session->RecordingMetadataOf(platform::SystemTimeNow());
    // The board's noise runs up to 34.56 times its factor 10^(dB/20) of full scale: from a factor
    // of about -30.8 dB on the noise alone leaves the input range in every media sample.
    if (m_config.verbosity >= 1) {
        BoardSignal board;
        try {
            board = ReadBoardSignal(m_settings.sampleRate);
        } catch (const std::exception&) {
            board.board.signalToNoiseRatio = metadata.signalToNoiseRatio; // the store's error comes elsewhere
            for (auto& c : board.channels)
                c = board.board;
        }
        std::map<double, std::vector<int>> loud; // factor in dB -> channels
        for (const RecordedChannel& r : m_channels) {
            const double db = board.channels[static_cast<std::size_t>(r.requested.number - 1)].signalToNoiseRatio;
            if (34.56 * std::pow(10.0, db / 20.0) >= 1.0) loud[db].push_back(r.requested.number);
        }
        for (const auto& [db, numbers] : loud) {
            Line() << kCommand << ": warning: a noise factor of " << NumberText(db)
                   << " dB makes the noise alone reach "
                   << NumberText(std::round(34.56 * std::pow(10.0, db / 20.0) * 100.0) / 100.0)
                   << " times full scale on channel" << (numbers.size() == 1 ? " " : "s ") << ChannelListText(numbers)
                   << ": every media sample will be flagged overrange (-30.8 dB or less keeps the noise within the "
                      "range)\n";
        }
    }

    for (const OutputSpec& spec : m_config.outputs) {
        kst::recording::WriterOptions options;
        options.wavLayout =
            m_config.separateFiles ? kst::recording::WavLayout::PerChannel : kst::recording::WavLayout::Auto;
        if (spec.path == "-" && !m_config.tablePath.empty()) options.sidecarBase = TableBase(m_config.tablePath);
        try {
            m_writers.push_back(kst::recording::CreateWriter(spec.format, spec.path, metadata, options));
        } catch (const RecordingError& e) {
            // Nothing is started: the outputs made so far go again, touching no existing file.
            for (auto& writer : m_writers)
                writer->Discard();
            m_writers.clear();
            throw FilterInputError("--output " + spec.path + ": cannot write the recording: " + e.Reason());
        }
    }
    std::vector<RecordingWriter*> writers;
    for (auto& w : m_writers)
        writers.push_back(w.get());
    m_sink->SetWriters(std::move(writers));
    if (m_config.meter) {
        // Each channel's own frequency (a channel may have a signal of its own); none for a
        // constant, and the board-wide one when the store cannot be read.
        std::optional<BoardSignal> board;
        try {
            board = ReadBoardSignal(m_settings.sampleRate);
        } catch (const std::exception&) {}
        std::vector<MeterChannel> channels;
        for (const RecordedChannel& r : m_channels) {
            double frequency = metadata.signalFrequency;
            if (board) {
                const ChannelSignal& own = board->channels[static_cast<std::size_t>(r.requested.number - 1)];
                frequency = own.waveform == "constant" ? 0.0 : own.frequency;
            }
            channels.push_back({r.requested.number, r.inputRange, frequency});
        }
        m_meter = std::make_shared<LevelMeter>(std::move(channels), m_settings.sampleRate);
        m_sink->SetTap([meter = m_meter, tap = m_hooks.tap](std::size_t channel,
                                                            const kst::recording::MediaSampleInfo& info,
                                                            kst::recording::SampleSpan samples) {
            meter->Add(channel, info, samples);
            if (tap) tap(channel, info, samples);
        });
    } else {
        m_sink->SetTap(m_hooks.tap);
    }
    SetUpLossAccounts();
}

void Acquisition::SetUpLossAccounts() {
    // --duration ends the recording at the media sample that reaches it, whatever the outputs'
    // speed: what comes after is taken at once, so the filter's stop is not held up by a backlog.
    if (m_config.stop == StopCondition::Duration)
        m_sink->SetEndAfter(static_cast<std::uint64_t>(std::ceil(m_config.duration * m_settings.sampleRate - 1e-9)));
    const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_config.sinkDelay));
    if (delay.count() <= 0 && !m_hooks.onReceive) return;
    ReceiveHook hook = m_hooks.onReceive;
    m_sink->SetReceiveHook(
        [delay, hook](std::size_t channel, const MediaSampleInfo& info, std::uint64_t samples, DWORD arrivalMs) {
            // The slow sink the user asked for: this pin's delivery thread is held up.
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            if (hook) hook(channel, info, samples, arrivalMs);
        });
}

void Acquisition::Start() {
    if (m_config.verbosity >= 3) Line() << DescribeConfig(m_config) << "\n";
    if (m_config.verbosity >= 2) Line() << kCommand << ": settings " << SettingsJson(m_settings).dump() << "\n";
    if (m_config.verbosity >= 1) {
        std::vector<int> numbers;
        for (const RecordedChannel& r : m_channels)
            numbers.push_back(r.requested.number);
        std::string to;
        for (const OutputSpec& o : m_config.outputs)
            to += (to.empty() ? "" : ", ") + (o.path == "-" ? std::string("standard output") : o.path);
        std::string until = "until Ctrl-C";
        if (m_config.stop == StopCondition::Duration) until = "for " + NumberText(m_config.duration) + " s";
        if (m_config.stop == StopCondition::Blocks) until = "for " + std::to_string(m_config.stopCount) + " blocks";
        if (m_config.stop == StopCondition::Sequences)
            until = "for " + std::to_string(m_config.stopCount) + " sequences";
        if (m_config.stop == StopCondition::Interrupt && m_settings.samplesPerBlock > 0 && m_blockCount > 0)
            until = "for one sequence of " + std::to_string(m_blockCount) + " blocks";
        Line() << kCommand << ": recording channel" << (numbers.size() == 1 ? " " : "s ") << ChannelListText(numbers)
               << " at " << NumberText(m_settings.sampleRate) << " samples/s "
               << (to.empty() ? std::string("without output (no -o: nothing is written)") : "to " + to) << ", " << until
               << (m_config.stop == StopCondition::Interrupt ? "" : " (Ctrl-C stops)") << "\n";
    }
    m_watch.emplace(
        *m_session, RunWatch::Condition{m_config.stop, m_config.duration, m_config.stopCount}, m_config.sinkDelay,
        [this](HRESULT hr) { Line() << kCommand << ": the stop request failed: " << CallFailure(hr) << "\n"; });
    m_session->Start([this] { Wake(); });
    m_activatedAt = Clock::now();
    m_lastProgress = m_activatedAt;
    StartSequence();
}

std::int32_t Acquisition::BlocksForNextSequence(std::uint64_t blocksDone) const {
    const std::uint64_t remaining = m_config.stopCount > blocksDone ? m_config.stopCount - blocksDone : 1;
    std::uint64_t blocks = remaining;
    if (m_config.blockCount && m_blockCount > 0) blocks = std::min<std::uint64_t>(remaining, m_blockCount);
    return static_cast<std::int32_t>(std::min<std::uint64_t>(blocks, std::numeric_limits<std::int32_t>::max()));
}

void Acquisition::StartSequence() {
    IKstTrigger5& trigger = *m_synth->Trigger();
    if (m_config.stop == StopCondition::Blocks) {
        // The sequence ends by itself after the blocks still wanted.
        const SinkSnapshot sink = m_sink->Snapshot();
        const std::int32_t blocks = BlocksForNextSequence(sink.MinOf(&PinCounts::blocksEnded));
        Check(trigger.SetBlockCount(blocks), "cannot set the block count to " + std::to_string(blocks));
        m_blockCountChanged = true;
    }
    m_session->StartSequence(m_watch->NextSequenceIndex(m_sequenceIndex));
    m_watch->SequenceStarted();
}

void Acquisition::Wake() {
    {
        std::lock_guard lock(m_wakeLock);
        m_woken = true;
    }
    m_wakeUp.notify_one();
}

std::ostream& Acquisition::Line() {
    if (m_progressOnLine) {
        m_err << "\n";
        m_progressOnLine = false;
    }
    // What follows goes below the meter; the next frame is drawn anew under it.
    m_meterLines = 0;
    return m_err;
}

AcquisitionStatus Acquisition::Observe() {
    AcquisitionStatus s;
    s.elapsed = Seconds(Clock::now() - m_activatedAt);
    s.sampleRate = m_settings.sampleRate;
    s.sink = m_sink->Snapshot();
    s.events = m_session->Events();
    for (std::size_t k = 0; k < s.sink.pins.size() && k < m_channels.size(); ++k)
        s.bytesReceived += s.sink.pins[k].samples * kst::recording::BytesPerSample(m_channels[k].format);
    if (s.sampleRate > 0.0) s.signalTime = static_cast<double>(s.sink.MaxOf(&PinCounts::samples)) / s.sampleRate;
    s.triggerState = m_session->TriggerState();
    s.stopState = m_session->StopState();
    if (s.events.amplitudes > m_amplitudesSeen) {
        m_amplitudesSeen = s.events.amplitudes;
        INT position = 0;
        double amplitude = 0.0;
        if (SUCCEEDED(m_synth->Sampling()->GetActSignalAmpl(&position, &amplitude))) {
            m_amplitude = amplitude;
            // The filter names the channel by its position among the active ones.
            m_amplitudeChannel = position >= 0 && static_cast<std::size_t>(position) < m_channels.size()
                                     ? m_channels[static_cast<std::size_t>(position)].requested.number
                                     : 0;
        }
    }
    s.amplitude = m_amplitude;
    s.amplitudeChannel = m_amplitudeChannel;
    s.stopRequested = m_watch->StopRequested();
    s.sequencesStarted = m_watch->SequencesStarted();
    return s;
}

void Acquisition::ShowEvents(const AcquisitionStatus& s) {
    // Errors always, even with -q: they end the run.
    for (; m_errorsShown < s.events.errors.size(); ++m_errorsShown)
        Line() << kCommand << ": the synthesizer reports: " << s.events.errors[m_errorsShown] << "\n";
    if (m_config.verbosity >= 2) {
        if (s.triggerState != m_lastTriggerState) {
            Line() << kCommand << ": trigger state " << s.triggerState << " (" << TriggerStateText(s.triggerState)
                   << ")\n";
        }
        if (s.stopState != m_lastStopState)
            Line() << kCommand << ": stop state " << s.stopState << " (" << StopStateText(s.stopState) << ")\n";
    }
    m_lastTriggerState = s.triggerState;
    m_lastStopState = s.stopState;
}

void Acquisition::ShowProgress(const AcquisitionStatus& s) {
    if (m_config.verbosity < 1) return;
    const Clock::time_point now = Clock::now();
    // The meter draws a few frames a second on a terminal.
    const auto interval = m_terminal && m_meter     ? std::chrono::milliseconds(250)
                          : m_terminal              ? std::chrono::milliseconds(500)
                          : m_config.verbosity >= 2 ? std::chrono::milliseconds(1000)
                                                    : std::chrono::milliseconds(5000);
    if (now - m_lastProgress < interval) return;
    m_lastProgress = now;
    if (m_meter) ShowMeter();
    if (m_terminal) {
        const std::string done = CompletionText(s, m_signalGoal);
        m_err << "\r" << (done.empty() ? "" : done + "  ") << ProgressLine(s) << "\x1b[K" << std::flush;
        m_progressOnLine = true;
    } else {
        m_err << ProgressLine(s) << "\n" << std::flush;
    }
}

void Acquisition::ShowMeter() {
    const std::vector<std::string> lines = MeterLines(m_meter->TakeFrame());
    if (!m_terminal) {
        for (const std::string& line : lines)
            m_err << line << "\n";
        return;
    }
    // Back to the first line of the last frame, then each line rewritten; the progress line
    // follows below.
    m_err << "\r";
    if (m_meterLines > 0) m_err << "\x1b[" << m_meterLines << "A";
    for (const std::string& line : lines)
        m_err << line << "\x1b[K\n";
    m_meterLines = lines.size();
    m_progressOnLine = false;
}

void Acquisition::Watch() {
    Clock::time_point lastLook = Clock::now();
    for (;;) {
        {
            std::unique_lock lock(m_wakeLock);
            m_wakeUp.wait_for(lock, kLookInterval, [this] { return m_woken; });
            m_woken = false;
        }
        const Clock::time_point now = Clock::now();
        if (now - lastLook < kLookGap) std::this_thread::sleep_until(lastLook + kLookGap);
        lastLook = Clock::now();

        m_last = Observe();
        if (m_hooks.onStatus) m_hooks.onStatus(m_last);
        ShowEvents(m_last);
        ShowProgress(m_last);

        const int signals = StopSignals::Count();
        if (signals > m_signalsSeen) {
            // A second signal, or one while the run is already stopping, ends it at once.
            m_signalsSeen = signals;
            m_watch->Interrupt();
        }
        const RunWatch::Next next =
            m_watch->Look(m_last.sink, m_last.events, m_last.stopState, m_last.sink.AnyWriterFailed());
        if (next == RunWatch::Next::End) break;
        if (next == RunWatch::Next::StartSequence) {
            try {
                StartSequence();
            } catch (const FilterError& e) {
                Line() << kCommand << ": " << e.what() << "\n";
                m_watch->SequenceFailed();
                break;
            }
        }
    }
    StopGraph();
}

void Acquisition::StopGraph() {
    if (!m_session || !m_session->Running()) return;
    const HRESULT hr = m_session->Stop();
    if (FAILED(hr)) Line() << kCommand << ": stopping the graph failed: " << CallFailure(hr) << "\n";
}

int Acquisition::Finish() {
    // Everything delivered has arrived: the graph has stopped.
    m_last = Observe();
    RunFacts facts;
    facts.end = m_watch->End(StopSignals::Last());

    for (std::size_t i = 0; i < m_writers.size(); ++i) {
        OutputSummary o;
        o.path = m_config.outputs[i].path;
        o.format = std::string(kst::recording::OutputFormatName(m_config.outputs[i].format));
        o.failure = m_last.sink.writerFailures[i];
        const auto count = [&] {
            for (const PinCounts& p : m_last.sink.pins) {
                o.mediaSamplesWritten += p.writtenMediaSamples[i];
                o.samplesWritten += p.writtenSamples[i];
                o.mediaSamplesNotWritten += p.mediaSamples - p.writtenMediaSamples[i];
                o.samplesNotWritten += p.samples - p.writtenSamples[i];
            }
        };
        if (!m_writers[i]->Started()) {
            count();
            // Not one media sample reached the output: it is not made, and existing files of its
            // names stay as they were.
            m_writers[i]->Discard();
            o.notices.push_back(o.path + ": no media sample arrived; nothing was written and existing files "
                                         "are untouched");
            facts.outputs.push_back(std::move(o));
            continue;
        }
        try {
            m_writers[i]->Close();
        } catch (const std::exception& e) {
            if (o.failure.empty()) o.failure = e.what();
        }
        if (!o.failure.empty()) {
            // A failed output holds what its last flush made readable, not all it was given:
            // its written counts (and so the loss account) are what a reader finds.
            const std::vector<kst::recording::HeldSamples> held = m_writers[i]->Held();
            for (std::size_t k = 0; k < m_last.sink.pins.size() && held.size() == m_last.sink.pins.size(); ++k) {
                PinCounts& p = m_last.sink.pins[k];
                p.writtenSamples[i] = std::min(p.writtenSamples[i], held[k].samples);
                p.writtenMediaSamples[i] = std::min(p.writtenMediaSamples[i], held[k].mediaSamples);
            }
        }
        count();
        o.files = m_writers[i]->Files();
        o.notices = m_writers[i]->Notices();
        if (!o.failure.empty()) {
            facts.failureShown = true;
            std::error_code ec;
            const bool kept = o.path == "-" || std::filesystem::exists(ReadablePath(*m_writers[i], o.path), ec);
            Line() << kCommand << ": " << o.failure << "; the recording stopped"
                   << (kept ? ", what was written stays readable" : "") << "\n";
        }
        facts.outputs.push_back(std::move(o));
    }

    // The user's block count and sequence index, as the run found them.
    if (m_blockCountChanged) m_synth->Trigger()->SetBlockCount(m_blockCount);
    if (m_watch->SequencesStarted() > 1) m_synth->Trigger()->SetSequenceIndex(m_sequenceIndex);
    if (!m_config.saveSettingsFile.empty()) {
        try {
            m_synth->SaveSettings(m_config.saveSettingsFile);
            facts.savedSettings = m_config.saveSettingsFile;
        } catch (const FilterError& e) {
            Line() << kCommand << ": --save-settings " << e.what() << "\n";
            facts.failureShown = true;
        }
    }

    for (std::size_t k = 0; k < m_channels.size(); ++k) {
        ChannelSummary c;
        c.number = m_channels[k].requested.number;
        c.format = std::string(kst::recording::FormatName(m_channels[k].format));
        c.inputRange = m_channels[k].inputRange;
        c.preroll = m_channels[k].preroll;
        c.counts = m_last.sink.pins[k];
        facts.channels.push_back(std::move(c));
    }

    if (!m_config.plotPath.empty()) {
        std::size_t first = 0;
        while (first < m_config.outputs.size() && m_config.outputs[first].path == "-")
            ++first;
        const std::string recording = ReadablePath(*m_writers[first], m_config.outputs[first].path);
        if (kst::analysis::WritePlot(recording, m_config.plotPath, Line())) {
            facts.plot = m_config.plotPath;
        } else {
            facts.failureShown = true;
        }
    }

    facts.last = m_last;
    facts.settings = SettingsJson(m_settings);
    const RunSummary summary = Summarize(std::move(facts));

    const bool stdoutIsData = std::any_of(m_config.outputs.begin(), m_config.outputs.end(),
                                          [](const OutputSpec& o) { return o.path == "-"; });
    if (m_config.json) {
        m_out << SummaryJson(summary).dump(2) << "\n";
    } else if (m_config.verbosity >= 1) {
        (stdoutIsData ? Line() : (Line(), m_out)) << SummaryText(summary) << std::flush;
    }
    return summary.exitCode;
}

} // namespace

int RunAcquire(const AcquireConfig& config, const AcquireStreams& streams, const AcquireHooks& hooks) {
    const StopSignals signals;
    Acquisition acquisition(config, streams, hooks);
    return acquisition.Run();
}

} // namespace kst::cli
