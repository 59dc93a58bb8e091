// Recordings end to end: the real synthesizer with its real timer, through the graph into the
// recording sink, written in every format, read back and compared with what the sink received
// (samples, stamps, flags, times); a block recording with its preroll and boundaries; a run
// stopped the way Ctrl-C stops it; an output that fills up. Counts come from what the sink
// received, never from the clock.
#include "cli_run.h"
#include "exit_codes.h"
#include "file_size_limit.h"
#include "kst_test_support.h"

#include "measurement.h"
#include "recording_reader.h"
#include "temp_registry.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <variant>

namespace {

using kst::recording::MediaSampleInfo;
using kst::recording::MediaSampleRecord;
using kst::recording::Recording;
using kst::recording::SampleFormat;
using kst_cli_test::Kst;
using kst_cli_test::KstRun;
using kst_cli_test::TappedChannel;
using nlohmann::json;

const bool kTemporaryStore = kst_test::UseTemporaryRegistry();

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string NumberString(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The rows of one channel in a recording's media-sample table against what the sink received.
::testing::AssertionResult TableMatches(const std::vector<MediaSampleRecord>& rows, std::uint32_t channel,
                                        const TappedChannel& tapped) {
    std::vector<const MediaSampleRecord*> mine;
    for (const MediaSampleRecord& r : rows) {
        if (r.channel == channel) mine.push_back(&r);
    }
    if (mine.size() != tapped.infos.size()) {
        return ::testing::AssertionFailure() << "channel " << channel << ": " << mine.size() << " rows for "
                                             << tapped.infos.size() << " media samples received";
    }
    std::uint64_t first = 0;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (mine[i]->firstSample != first || mine[i]->sampleCount != tapped.counts[i] ||
            !(mine[i]->info == tapped.infos[i])) {
            return ::testing::AssertionFailure() << "channel " << channel << ": row " << i << " differs";
        }
        first += tapped.counts[i];
    }
    return ::testing::AssertionSuccess();
}

// The values of one channel against what the sink received: the native codes, or for CSV the
// volts and times written for them. At most `limit` samples are compared (a cut-off file).
::testing::AssertionResult SamplesMatch(const Recording& recording, std::size_t channel, const TappedChannel& tapped,
                                        std::size_t limit = SIZE_MAX) {
    const std::size_t n = std::min(tapped.Samples(), limit);
    if (recording.volts) {
        const auto& volts = std::get<std::vector<double>>(recording.samples[channel]);
        const std::vector<double>& times = recording.times[channel];
        if (volts.size() < n || times.size() < n)
            return ::testing::AssertionFailure() << "channel " << channel << ": " << volts.size() << " values";
        std::size_t i = 0;
        for (std::size_t m = 0; m < tapped.infos.size() && i < n; ++m) {
            const MediaSampleInfo& info = tapped.infos[m];
            const double start =
                static_cast<double>(info.referenceStart - recording.metadata.utcStartTime) / 10000000.0;
            for (std::uint32_t j = 0; j < tapped.counts[m] && i < n; ++j, ++i) {
                const double expectedVolts = tapped.Value(i) * info.scaleVolt;
                const double expectedTime = start + j / recording.metadata.sampleRate;
                if (std::abs(volts[i] - expectedVolts) > 1e-12 * std::max(1.0, std::abs(expectedVolts)) ||
                    std::abs(times[i] - expectedTime) > 1e-9) {
                    return ::testing::AssertionFailure() << "channel " << channel << ": sample " << i << " is "
                                                         << volts[i] << " V at " << times[i] << " s";
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
    return std::visit(
        [&](const auto& values) -> ::testing::AssertionResult {
            using T = typename std::decay_t<decltype(values)>::value_type;
            if (sizeof(T) != kst::recording::BytesPerSample(tapped.format))
                return ::testing::AssertionFailure() << "channel " << channel << " read in another format";
            if (values.size() < n)
                return ::testing::AssertionFailure() << "channel " << channel << ": " << values.size() << " values";
            if (n > 0 && std::memcmp(values.data(), tapped.bytes.data(), n * sizeof(T)) != 0)
                return ::testing::AssertionFailure() << "channel " << channel << ": the values differ";
            return ::testing::AssertionSuccess();
        },
        recording.samples[channel]);
}

// The file a reader takes for an output of the summary: its description when it has one.
std::string ReadablePath(const json& output) {
    for (const json& f : output["files"]) {
        const std::string file = f.get<std::string>();
        if (file.size() > 9 && file.compare(file.size() - 9, 9, ".kst.json") == 0) return file;
    }
    return output["path"].get<std::string>();
}

class Acquire : public ::testing::Test {
protected:
    void SetUp() override {
        kst_cli_test::RegisterModules();
        ASSERT_FALSE(m_folder.Path().empty());
    }

    // Runs kst acquire quietly with a JSON summary; the summary is parsed into `summary`.
    KstRun Run(std::vector<std::string> args, std::function<void(const kst::cli::AcquisitionStatus&)> onStatus = {}) {
        kst::cli::AcquireHooks hooks;
        hooks.tap = m_recorder.Tap();
        hooks.onStatus = std::move(onStatus);
        args.insert(args.begin(), "acquire");
        args.insert(args.end(), {"-q", "--json"});
        KstRun r = Kst(args, hooks);
        summary = json::parse(r.out, nullptr, false);
        return r;
    }
    std::string File(const std::string& name) const { return m_folder.File(name); }
    const std::string& FolderPath() const { return m_folder.Path(); }
    std::vector<TappedChannel> Received() const { return m_recorder.Channels(); }

    json summary;

private:
    kst_cli_test::TempFolder m_folder;
    kst_cli_test::SampleRecorder m_recorder;
};

// Four channels in the four sample formats, two input ranges, set signal values, amplitude
// monitoring and an overrange threshold every data sample exceeds, written at once as HDF5,
// WAV (one file per channel, the formats differ), RF64, CSV and raw; the saved settings come
// back in a new filter.
TEST_F(Acquire, EveryFormatHoldsWhatTheSinkReceived) {
    const KstRun r = Run({"--rate",
                          "12.8k",
                          "--duration",
                          "0.3",
                          "--channels",
                          "1-4",
                          "--format",
                          "1:int16",
                          "--format",
                          "2:int32",
                          "--format",
                          "3:float32",
                          "--format",
                          "4:float64",
                          "--range",
                          "1:10",
                          "--range",
                          "4:1",
                          "--signal-frequency",
                          "1000",
                          "--signal-amplitude",
                          "0.25",
                          "--snr",
                          "-60",
                          "--amplitude-monitor",
                          "0.1",
                          "--overrange-threshold",
                          "20",
                          "-o",
                          File("run.h5"),
                          "-o",
                          File("w.wav"),
                          "-o",
                          File("f.rf64"),
                          "-o",
                          File("c.csv"),
                          "-o",
                          File("r.raw"),
                          "--save-settings",
                          File("run.bin")});
    ASSERT_EQ(0, r.code) << r.err;
    ASSERT_TRUE(summary.is_object()) << r.out;
    EXPECT_EQ("duration", summary["ended_by"]);
    EXPECT_EQ(4, summary["stop_state"]); // a continuous run stops at once

    const std::vector<TappedChannel> received = Received();
    ASSERT_EQ(4u, received.size());
    const SampleFormat formats[] = {SampleFormat::Int16, SampleFormat::Int32, SampleFormat::Float32,
                                    SampleFormat::Float64};
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const TappedChannel& c = received[k];
        EXPECT_EQ(formats[k], c.format);
        // At least the duration, all channels alike, the sequence closed by an empty sample.
        EXPECT_GE(c.Samples(), 3840u);
        EXPECT_EQ(received[0].Samples(), c.Samples());
        ASSERT_FALSE(c.infos.empty());
        EXPECT_TRUE(c.infos.front().startOfSequence && c.infos.front().discontinuity);
        EXPECT_TRUE(c.infos.back().endOfSequence && c.infos.back().endOfBlock);
        EXPECT_EQ(0u, c.counts.back());
        std::uint64_t withData = 0;
        for (std::size_t m = 0; m < c.infos.size(); ++m) {
            withData += c.counts[m] > 0 ? 1 : 0;
            EXPECT_EQ(c.counts[m] > 0, c.infos[m].overrange) << m;
            if (m > 0) {
                EXPECT_EQ(c.infos[m - 1].referenceStop, c.infos[m].referenceStart) << m;
            }
        }
        const json& s = summary["channels"][k];
        EXPECT_EQ(c.Samples(), s["samples"].get<std::size_t>());
        EXPECT_EQ(c.infos.size(), s["media_samples"].get<std::size_t>());
        EXPECT_EQ(withData, s["overrange_media_samples"].get<std::uint64_t>());
        for (const json& written : s["samples_written"])
            EXPECT_EQ(c.Samples(), written.get<std::size_t>());
    }
    // One announcement per channel and interval; the peak of a sine of 0.25 with little noise.
    EXPECT_GE(summary["amplitude_announcements"].get<int>(), 4);
    EXPECT_GT(summary["amplitude"].get<double>(), 24.0);
    EXPECT_LT(summary["amplitude"].get<double>(), 30.0);

    ASSERT_EQ(5u, summary["outputs"].size());
    for (const json& output : summary["outputs"]) {
        const std::string path = ReadablePath(output);
        SCOPED_TRACE(path);
        EXPECT_TRUE(output["failure"].is_null());
        EXPECT_EQ(0u, output["media_samples_not_written"].get<std::uint64_t>());
        const Recording recording = kst::recording::ReadRecording(path);
        EXPECT_TRUE(recording.complete);
        EXPECT_EQ(12800.0, recording.metadata.sampleRate);
        EXPECT_EQ(1000.0, recording.metadata.signalFrequency);
        EXPECT_EQ(0.25, recording.metadata.signalAmplitude);
        EXPECT_EQ(-60.0, recording.metadata.signalToNoiseRatio);
        EXPECT_LE(recording.metadata.utcStartTime, received[0].infos.front().referenceStart);
        ASSERT_EQ(4u, recording.metadata.channels.size());
        EXPECT_EQ("Channel1", recording.metadata.channels[0].name);
        EXPECT_EQ(10.0, recording.metadata.channels[0].fullScaleVoltage);
        EXPECT_EQ(10.0 * 0x1p-15, recording.metadata.channels[0].scaleVolt);
        EXPECT_EQ(31.62278, recording.metadata.channels[1].fullScaleVoltage);
        EXPECT_EQ(1.0, recording.metadata.channels[3].scaleVolt);
        const json settings = json::parse(recording.metadata.filterSettings);
        EXPECT_EQ(12800.0, settings["sample_rate"].get<double>());
        for (std::size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(formats[k], recording.metadata.channels[k].format);
            EXPECT_TRUE(SamplesMatch(recording, k, received[k]));
            EXPECT_TRUE(TableMatches(recording.mediaSamples, static_cast<std::uint32_t>(k), received[k]));
        }
    }

    const KstRun inspected = Kst({"inspect", "--settings", File("run.bin"), "--json"});
    ASSERT_EQ(0, inspected.code) << inspected.err;
    const json settings = json::parse(inspected.out)["settings"];
    EXPECT_EQ(12800.0, settings["sample_rate"].get<double>());
    EXPECT_EQ("int16", settings["channels"][0]["format"]);
    EXPECT_EQ(10.0, settings["channels"][0]["input_range"].get<double>());
    EXPECT_EQ("float64", settings["channels"][3]["format"]);
    EXPECT_TRUE(settings["channels"][3]["enabled"].get<bool>());
    EXPECT_FALSE(settings["channels"][4]["enabled"].get<bool>());
    EXPECT_EQ(20.0, settings["overrange_threshold"].get<double>());
}

// Two blocks of 640 data samples with prerolls of 100 and 40 samples, 640 samples per media
// sample: the sequence ends by itself. Each pin brackets each block with its preroll, starts it
// at media time -P/rate, reaches data sample 0 at media time 0 with the other pin, and closes
// block and sequence; the file's media-sample table holds exactly those boundaries.
TEST_F(Acquire, ABlockRecordingKeepsItsBoundariesAndPreroll) {
    const KstRun r =
        Run({"--rate", "12800", "--media-sample-length", "50ms", "--samples-per-block", "640", "--blocks", "2",
             "--channels", "1,2", "--preroll", "1:100", "--preroll", "2:40", "-o", File("blocks.h5")});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("sequence end", summary["ended_by"]);
    EXPECT_EQ(2u, summary["blocks"].get<std::uint64_t>());
    EXPECT_EQ(1u, summary["sequences"].get<std::uint64_t>());

    const std::vector<TappedChannel> received = Received();
    ASSERT_EQ(2u, received.size());
    const std::uint32_t prerolls[] = {100, 40};
    std::vector<std::int64_t> dataStarts;
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const TappedChannel& c = received[k];
        const std::uint32_t p = prerolls[k];
        EXPECT_EQ(2u * (640u + 2u * p), c.Samples());
        std::uint64_t preroll = 0, starts = 0, ends = 0, sequenceEnds = 0;
        bool inData = false;
        for (std::size_t m = 0; m < c.infos.size(); ++m) {
            const MediaSampleInfo& i = c.infos[m];
            preroll += i.preroll ? c.counts[m] : 0;
            if (i.startOfBlock) {
                ++starts;
                EXPECT_TRUE(i.preroll);
                EXPECT_DOUBLE_EQ(-static_cast<double>(p) / 12800.0, i.mediaStart);
                EXPECT_EQ(starts == 1, i.startOfSequence);
                EXPECT_EQ(starts - 1, i.blockIndex);
                inData = false;
            }
            if (!i.preroll && !inData && c.counts[m] > 0) {
                // The block's first data sample.
                EXPECT_NEAR(0.0, i.mediaStart, 1e-12);
                if (starts == 1) dataStarts.push_back(i.referenceStart);
                inData = true;
            }
            ends += i.endOfBlock ? 1 : 0;
            sequenceEnds += i.endOfSequence ? 1 : 0;
        }
        EXPECT_EQ(2u * 2u * p, preroll);
        EXPECT_EQ(2u, starts);
        EXPECT_EQ(2u, ends);
        EXPECT_EQ(1u, sequenceEnds);
        EXPECT_TRUE(c.infos.back().endOfSequence);
    }
    // Both pins are aligned on the block's first data sample (within the rounding of the times).
    ASSERT_EQ(2u, dataStarts.size());
    EXPECT_NEAR(static_cast<double>(dataStarts[0]), static_cast<double>(dataStarts[1]), 2.0);

    const Recording recording = kst::recording::ReadRecording(File("blocks.h5"));
    EXPECT_TRUE(recording.complete);
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(SamplesMatch(recording, k, received[k]));
        EXPECT_TRUE(TableMatches(recording.mediaSamples, static_cast<std::uint32_t>(k), received[k]));
    }
}

// A run asked for a minute, stopped through the path Ctrl-C takes once every pin has received
// two media samples: the sequence is closed, every file is complete and holds what the sink
// received, and the exit code says the run was cut short.
TEST_F(Acquire, AnInterruptedRecordingIsClosedAndReadable) {
    bool raised = false;
    const KstRun r = Run(
        {"--duration", "1min", "--channels", "1,2", "--format", "float32", "-o", File("cut.h5"), "-o", File("cut.raw")},
        [&raised](const kst::cli::AcquisitionStatus& s) {
            if (!raised && s.sink.MinOf(&kst::cli::PinCounts::mediaSamples) >= 2) {
                raised = true;
                std::raise(SIGINT);
            }
        });
    ASSERT_TRUE(raised);
    EXPECT_EQ(kst::cli::kExitInterrupted, r.code) << r.err;
    EXPECT_EQ("interrupt", summary["ended_by"]);

    const std::vector<TappedChannel> received = Received();
    ASSERT_EQ(2u, received.size());
    for (const std::string& path : {File("cut.h5"), File("cut.raw.kst.json")}) {
        SCOPED_TRACE(path);
        const Recording recording = kst::recording::ReadRecording(path);
        EXPECT_TRUE(recording.complete);
        for (std::size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            EXPECT_GE(received[k].infos.size(), 2u);
            EXPECT_TRUE(received[k].infos.back().endOfSequence);
            EXPECT_EQ(received[k].Samples(), kst::recording::SampleCount(recording.samples[k]));
            EXPECT_TRUE(SamplesMatch(recording, k, received[k]));
            EXPECT_TRUE(TableMatches(recording.mediaSamples, static_cast<std::uint32_t>(k), received[k]));
        }
    }
}

// Sixteen channels into a raw file that can grow to 200 kB: the write that fails stops the run,
// the failure is named on one line and in the summary, the exit code is 1, and the file keeps
// readable values that are what the sink received.
TEST_F(Acquire, AFullDiskStopsTheRunAndKeepsWhatWasWritten) {
    KstRun r;
    {
        const kst_test::FileSizeLimit limit(200 * 1024);
        r = Run({"--duration", "30", "-o", File("full.raw")});
    }
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("full.raw")) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_EQ("output failure", summary["ended_by"]);
    ASSERT_EQ(1u, summary["outputs"].size());
    EXPECT_FALSE(summary["outputs"][0]["failure"].is_null());

    const std::vector<TappedChannel> received = Received();
    ASSERT_EQ(16u, received.size());
    const Recording recording = kst::recording::ReadRecording(File("full.raw.kst.json"));
    EXPECT_FALSE(recording.complete);
    ASSERT_EQ(16u, recording.samples.size());
    const std::size_t kept = kst::recording::SampleCount(recording.samples[0]);
    EXPECT_LT(kept, received[0].Samples());
    for (std::size_t k = 0; k < 16; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(kept, kst::recording::SampleCount(recording.samples[k]));
        EXPECT_TRUE(SamplesMatch(recording, k, received[k], kept));
    }
}

// The frequency of a recording's first channel, measured from its samples.
double MeasuredFrequency(const Recording& recording) {
    std::vector<double> volts;
    std::visit(
        [&](const auto& values) {
            for (const auto v : values)
                volts.push_back(static_cast<double>(v) * recording.metadata.channels[0].scaleVolt);
        },
        recording.samples[0]);
    return kst::analysis::Measure(volts, recording.metadata.sampleRate, recording.metadata.channels[0].fullScaleVoltage,
                                  "channel 1")
        .frequency;
}

// Two processes started together on one store, each with signal values of its own: each
// recording holds the sine its run asked for and says so, the store keeps its own values byte
// for byte, and a later run without signal options generates the stored one. --save-signal
// stores them for later runs.
TEST_F(Acquire, SignalValuesHoldForTheirRunOnly) {
    ASSERT_EQ(0, Kst({"reg", "add", "HKLM\\SOFTWARE\\Kairon\\KstMultipleChSynth", "/v", "SignalFrequency", "/t",
                      "REG_SZ", "/d", "1000", "/f"})
                     .code);
    const std::string store = kst_test::TemporaryRegistryEnvironment::Folder() + "/HKEY_LOCAL_MACHINE.reg";
    const std::string before = ReadBytes(store);
    ASSERT_FALSE(before.empty());

    const std::vector<std::string> common = {"acquire", "-q",         "--rate", "12.8k",    "--duration",
                                             "0.5",     "--channels", "1",      "--format", "float32"};
    const double frequencies[][2] = {{250.0, 2000.0}, {3000.0, 500.0}};
    for (const auto& pair : frequencies) {
        std::vector<std::unique_ptr<kst_cli_test::KstProcess>> runs;
        for (int k = 0; k < 2; ++k) {
            std::vector<std::string> args = common;
            args.insert(args.end(),
                        {"--signal-frequency", NumberString(pair[k]), "-o", File("run" + std::to_string(k) + ".h5")});
            runs.push_back(std::make_unique<kst_cli_test::KstProcess>(args));
            ASSERT_TRUE(runs.back()->Started());
        }
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(pair[k]);
            EXPECT_EQ(0, runs[static_cast<std::size_t>(k)]->Wait());
            const Recording recording = kst::recording::ReadRecording(File("run" + std::to_string(k) + ".h5"));
            EXPECT_EQ(pair[k], recording.metadata.signalFrequency);
            EXPECT_NEAR(pair[k], MeasuredFrequency(recording), 1.0);
        }
    }
    EXPECT_EQ(before, ReadBytes(store)) << "the runs' values never reach the store";

    KstRun r = Run(
        {"--rate", "12.8k", "--duration", "0.3", "--channels", "1", "--format", "float32", "-o", File("stored.h5")});
    ASSERT_EQ(0, r.code) << r.err;
    const Recording stored = kst::recording::ReadRecording(File("stored.h5"));
    EXPECT_EQ(1000.0, stored.metadata.signalFrequency);
    EXPECT_NEAR(1000.0, MeasuredFrequency(stored), 1.0);

    r = Run({"--rate", "12.8k", "--duration", "0.1", "--channels", "1", "--signal-frequency", "700", "--save-signal"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, ReadBytes(store).find("\"SignalFrequency\"=\"700\""));
}

// Four channels with signals of their own and a seed: two runs of the same command record the
// same samples bit for bit, each recording states every channel's signal and the seed, and
// verify measures each channel against its own signal and finds the runs the same; another
// seed changes every channel. A value the board would refuse fails the run before it starts.
TEST_F(Acquire, SeededRunsWithChannelSignalsRepeatBitForBit) {
    const auto args = [&](const std::string& seed, const std::string& name) {
        return std::vector<std::string>{"--rate",     "12.8k",
                                        "--duration", "0.5",
                                        "--channels", "1-4",
                                        "--format",   "int32",
                                        "--signal",   "1:frequency=100",
                                        "--signal",   "2:waveform=square,frequency=200,amplitude=0.25",
                                        "--signal",   "3:waveform=triangle,phase=90",
                                        "--signal",   "4:waveform=sawtooth,frequency=50",
                                        "--seed",     seed,
                                        "-o",         File(name)};
    };
    for (const char* name : {"a.h5", "b.h5"}) {
        const KstRun r = Run(args("42", name));
        ASSERT_EQ(0, r.code) << r.err;
    }
    const Recording a = kst::recording::ReadRecording(File("a.h5"));
    const Recording b = kst::recording::ReadRecording(File("b.h5"));
    ASSERT_EQ(4u, a.samples.size());
    EXPECT_EQ(a.samples, b.samples);
    const json signal = json::parse(a.metadata.filterSettings)["signal"];
    EXPECT_EQ(42, signal["noise_seed"]);
    EXPECT_EQ("sine", signal["channels"]["Channel1"]["waveform"]);
    EXPECT_EQ(100.0, signal["channels"]["Channel1"]["frequency"]);
    EXPECT_EQ("square", signal["channels"]["Channel2"]["waveform"]);
    EXPECT_EQ(0.25, signal["channels"]["Channel2"]["amplitude"]);
    EXPECT_EQ(90.0, signal["channels"]["Channel3"]["phase"]);
    EXPECT_EQ(signal["frequency"], signal["channels"]["Channel3"]["frequency"]) << "the board-wide value";
    EXPECT_EQ("sawtooth", signal["channels"]["Channel4"]["waveform"]);

    KstRun verify = Kst({"verify", File("a.h5"), "--same-as", File("b.h5")});
    EXPECT_EQ(0, verify.code) << verify.out << verify.err;

    ASSERT_EQ(0, Run(args("43", "c.h5")).code);
    const Recording c = kst::recording::ReadRecording(File("c.h5"));
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NE(a.samples[k], c.samples[k]) << "channel " << k + 1;
    verify = Kst({"verify", File("c.h5"), "--same-as", File("a.h5")});
    EXPECT_EQ(1, verify.code);
    EXPECT_NE(std::string::npos, verify.out.find("noise seed 43 against 42")) << verify.out;

    ASSERT_EQ(0, Kst({"reg", "add", "HKLM\\SOFTWARE\\Kairon\\KstMultipleChSynth\\Channel2", "/v", "SignalWaveform",
                      "/d", "saw", "/f"})
                     .code);
    const KstRun refused = Run({"--rate", "12.8k", "--duration", "0.1", "--channels", "1-2", "-o", File("d.h5")});
    EXPECT_NE(0, refused.code);
    EXPECT_NE(std::string::npos, refused.err.find("Channel2\\SignalWaveform: \"saw\"")) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(File("d.h5")));
    // The run's own value goes over the refused one.
    EXPECT_EQ(0, Run({"--rate", "12.8k", "--duration", "0.1", "--channels", "1-2", "--signal", "2:waveform=sine", "-o",
                      File("e.h5")})
                     .code);
    ASSERT_EQ(0, Kst({"reg", "delete", "HKLM\\SOFTWARE\\Kairon\\KstMultipleChSynth\\Channel2", "/f"}).code);
}

// Every entry of a folder with its bytes (a link: its target).
std::map<std::string, std::string> FolderSnapshot(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        entries[name] = e.is_symlink() ? "link:" + std::filesystem::read_symlink(e.path()).string()
                                       : "file:" + ReadBytes(e.path().string());
    }
    return entries;
}

// A run that fails before it starts (one output cannot be made) beside an earlier recording of
// the same names: the folder is byte for byte as it was. A --save-settings file that is a link
// is replaced, never written through.
TEST_F(Acquire, ARunThatDoesNotStartLeavesTheFolderAsItWas) {
    KstRun r = Run(
        {"--rate", "12.8k", "--duration", "0.2", "--channels", "1-2", "-o", File("good.h5"), "-o", File("good.raw")});
    ASSERT_EQ(0, r.code) << r.err;
    const auto before = FolderSnapshot(FolderPath());
    ASSERT_GE(before.size(), 4u);

    r = Run({"--rate", "12.8k", "--duration", "0.2", "--channels", "1-2", "-o", File("good.h5"), "-o", File("good.raw"),
             "-o", "/nonexistent/x.wav"});
    EXPECT_EQ(kst::cli::kExitUsage, r.code);
    EXPECT_NE(std::string::npos, r.err.find("/nonexistent/x.wav")) << r.err;
    EXPECT_EQ(before, FolderSnapshot(FolderPath()));

    const std::string victim = File("victim.bin");
    { std::ofstream(victim) << "keep me"; }
    std::filesystem::create_symlink(victim, File("saved.bin"));
    r = Run({"--rate", "12.8k", "--duration", "0.1", "--channels", "1", "--save-settings", File("saved.bin")});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("keep me", ReadBytes(victim));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(File("saved.bin"))));
}

// A board that cannot start (a signal value in the store that is no number) fails the run:
// kst acquire reports the board's failure with the system's message for its result and exits
// with 1 instead of waiting for data.
TEST_F(Acquire, ABoardThatFailsToStartFailsTheRun) {
    for (const char* value : {"abc", "nan", "-5"}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(0, Kst({"reg", "add", "HKLM\\SOFTWARE\\Kairon\\KstMultipleChSynth", "/v", "SignalFrequency", "/t",
                          "REG_SZ", "/d", value, "/f"})
                         .code);
        const KstRun r = Run({"--duration", "5", "--channels", "1", "-o", File("failed.h5")});
        EXPECT_EQ(kst::cli::kExitFailure, r.code) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("the board failed to start or to deliver")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("(result 0x80070057): A parameter is not valid.")) << r.err;
    }
    EXPECT_EQ(0,
              Kst({"reg", "delete", "HKLM\\SOFTWARE\\Kairon\\KstMultipleChSynth", "/v", "SignalFrequency", "/f"}).code);
}

// An output slower than the data (each pin waits 20 ms per 10 ms media sample) with --duration:
// the recording ends with the media sample that reaches the duration, what came after is taken
// without being recorded, and the account still balances.
TEST_F(Acquire, ASlowOutputEndsAtTheDurationAsked) {
    const KstRun r = Run({"--rate", "10k", "--media-sample-length", "0.01", "--duration", "0.5", "--channels", "1-2",
                          "--sink-delay", "20ms", "-o", File("slow.raw")});
    ASSERT_EQ(0, r.code) << r.err;
    const Recording recording = kst::recording::ReadRecording(File("slow.raw"));
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const std::size_t held = kst::recording::SampleCount(recording.samples[k]);
        EXPECT_GE(held, 5000u);
        EXPECT_LE(held, 5100u) << "more than one media sample beyond the duration";
        const json& loss = summary["channels"][k]["data_loss"];
        EXPECT_EQ(loss["produced"].get<std::uint64_t>(),
                  loss["delivered"].get<std::uint64_t>() + loss["lost"].get<std::uint64_t>());
        EXPECT_EQ(held, loss["delivered"].get<std::uint64_t>());
    }
    const KstRun verify = Kst({"verify", File("slow.raw")});
    EXPECT_EQ(0, verify.code) << verify.out << verify.err;
}

// The level meter reads the delivered data beside the other readers of the sink (here the
// test's tap, which still sees every sample) while the controlling thread draws its frames:
// without a terminal a frame comes with each progress line (every second with -v). Channel 2
// has a frequency of its own, which its row shows as set and measures.
TEST_F(Acquire, TheMeterDrawsLevelsFromTheDeliveredDataAndTakesNothingAway) {
    kst_cli_test::SampleRecorder recorder;
    kst::cli::AcquireHooks hooks;
    hooks.tap = recorder.Tap();
    const KstRun r = Kst({"acquire", "--rate", "10k", "--media-sample-length", "0.01", "--duration", "1.5",
                          "--channels", "1-2", "--signal", "2:frequency=700", "--meter", "-v", "--json"},
                         hooks);
    ASSERT_EQ(0, r.code) << r.err;
    const json result = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << r.out;
    const std::vector<TappedChannel> received = recorder.Channels();
    ASSERT_EQ(2u, received.size());
    for (std::size_t k = 0; k < 2; ++k)
        EXPECT_EQ(result["channels"][k]["samples"].get<std::uint64_t>(), received[k].Samples()) << k;
    const std::size_t header = r.err.find("measured Hz");
    ASSERT_NE(std::string::npos, header) << r.err;
    for (const int channel : {1, 2}) {
        SCOPED_TRACE(channel);
        const std::size_t at = r.err.find("\n   " + std::to_string(channel) + " ", header);
        ASSERT_NE(std::string::npos, at) << r.err;
        std::istringstream line(r.err.substr(at + 1, r.err.find('\n', at + 1) - at - 1));
        int number = 0;
        double peakVolts = 0, rmsVolts = 0, peakDbfs = 0, rmsDbfs = 0, set = 0, measured = 0;
        line >> number >> peakVolts >> rmsVolts >> peakDbfs >> rmsDbfs >> set >> measured;
        EXPECT_NEAR(-6.0, peakDbfs, 0.5) << line.str();
        if (channel == 1) {
            // The board's default frequency for the rate, as the settings store gives it.
            EXPECT_GT(set, 0.0) << line.str();
        } else {
            EXPECT_EQ(700.0, set) << line.str();
        }
        EXPECT_NEAR(set, measured, 1.0) << line.str();
    }
}

// The outputs of the fault runs: every writer, WAV both as one file and as one per channel.
struct FaultOutput {
    const char* name;
    std::vector<std::string> args;
    const char* file; // what a reader is given
};
const FaultOutput kFaultOutputs[] = {
    {"hdf5", {"-o", "f.h5"}, "f.h5"},
    {"wav", {"-o", "f.wav"}, "f.wav"},
    {"wav-separate", {"-o", "s.wav", "--separate"}, "s.wav"},
    {"csv", {"-o", "f.csv"}, "f.csv"},
    {"raw", {"-o", "f.raw"}, "f.raw"},
};

// Per channel, the samples a recording holds for a reader.
std::vector<std::uint64_t> HeldPerChannel(const std::string& path) {
    const Recording recording = kst::recording::ReadRecording(path);
    std::vector<std::uint64_t> held;
    for (const auto& samples : recording.samples)
        held.push_back(kst::recording::SampleCount(samples));
    return held;
}

// The run of one fault output; `duration` in seconds of signal.
std::vector<std::string> FaultArgs(const FaultOutput& o, const std::string& folder, const char* duration = "30",
                                   const char* rate = "51.2k") {
    std::vector<std::string> args = {"acquire", "--rate",     rate,     "--channels", "1-4",   "--format",
                                     "int16",   "--duration", duration, "-q",         "--json"};
    for (const std::string& a : o.args)
        args.push_back(a.size() > 2 && a[0] != '-' ? folder + "/" + a : a);
    return args;
}

// Every writer filling its disk (a file-size limit the processes inherit, SIGXFSZ ignored): the
// run fails naming the output, the recording reads back and verifies up to its last complete
// media sample, and the summary's written counts and loss account are what the file holds.
TEST_F(Acquire, AFullDiskLeavesAnHonestRecordingOfEveryFormat) {
    std::vector<std::unique_ptr<kst_cli_test::KstProcess>> runs;
    {
        const kst_test::FileSizeLimit limit(160 * 1024); // about two flushes of raw data, one of CSV
        for (const FaultOutput& o : kFaultOutputs)
            runs.push_back(std::make_unique<kst_cli_test::KstProcess>(
                FaultArgs(o, FolderPath()), File(std::string(o.name) + ".json"), File(std::string(o.name) + ".err")));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const FaultOutput& o = kFaultOutputs[i];
        SCOPED_TRACE(o.name);
        EXPECT_EQ(1, runs[i]->Wait()) << ReadBytes(File(std::string(o.name) + ".err"));
        const json s = json::parse(ReadBytes(File(std::string(o.name) + ".json")), nullptr, false);
        ASSERT_TRUE(s.is_object());
        EXPECT_EQ("output failure", s["ended_by"]);
        const std::vector<std::uint64_t> held = HeldPerChannel(File(o.file));
        ASSERT_EQ(4u, held.size());
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const json& loss = s["channels"][k]["data_loss"];
            EXPECT_EQ(held[k], s["channels"][k]["samples_written"][0].get<std::uint64_t>()) << k;
            EXPECT_EQ(held[k], loss["delivered"].get<std::uint64_t>()) << k;
            EXPECT_EQ(loss["produced"].get<std::uint64_t>(),
                      loss["delivered"].get<std::uint64_t>() + loss["lost"].get<std::uint64_t>());
            total += held[k];
        }
        EXPECT_EQ(total, s["outputs"][0]["samples_written"].get<std::uint64_t>());
        if (total > 0) {
            const KstRun verify = Kst({"verify", File(o.file)});
            EXPECT_EQ(0, verify.code) << verify.out << verify.err;
        }
    }
}

// Every writer killed (SIGKILL) once its files were made readable, each after another number of
// flushes: the recording reads back, is known to be cut off, and verifies.
TEST_F(Acquire, AKilledRunLeavesAReadableRecordingOfEveryFormat) {
    // The HDF5 writer holds its file's lock; this reader looks in while it writes.
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    for (std::size_t i = 0; i < std::size(kFaultOutputs); ++i) {
        const FaultOutput& o = kFaultOutputs[i];
        SCOPED_TRACE(o.name);
        // One run at a time, long enough that it never ends by itself before it is killed
        // however slow the machine, and killed while its file is still small; a low rate keeps
        // the file small, as the test reads it again and again until it is due.
        kst_cli_test::KstProcess run(FaultArgs(o, FolderPath(), "3600", "6.4k"));
        // Killed once the file holds 1, 2, ... seconds of signal (its flushes), as a reader sees it.
        const std::uint64_t wanted = 6400u * (1 + i % 2);
        bool ready = false;
        for (int attempt = 0; attempt < 6000 && !ready; ++attempt) {
            try {
                const std::vector<std::uint64_t> held = HeldPerChannel(File(o.file));
                ready = !held.empty() && *std::min_element(held.begin(), held.end()) >= wanted;
            } catch (const kst::recording::RecordingError&) {
                // Not made readable yet.
            }
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(ready) << "the recording never became readable";
        run.Kill(SIGKILL);
        EXPECT_EQ(128 + SIGKILL, run.Wait());
        const Recording recording = kst::recording::ReadRecording(File(o.file));
        EXPECT_FALSE(recording.complete);
        const KstRun verify = Kst({"verify", File(o.file)});
        EXPECT_EQ(0, verify.code) << verify.out << verify.err;
    }
}

// The output's folder removed while the run writes into it: the run fails and says so.
TEST_F(Acquire, AnOutputWhoseFolderVanishedFailsTheRun) {
    const std::string folder = File("gone");
    std::filesystem::create_directory(folder);
    bool removed = false;
    const KstRun r = Run({"--rate", "12.8k", "--channels", "1-2", "--duration", "5", "-o", folder + "/run.h5"},
                         [&](const kst::cli::AcquisitionStatus& s) {
                             if (!removed && s.signalTime > 0.2) {
                                 std::filesystem::remove_all(folder);
                                 removed = true;
                             }
                         });
    ASSERT_TRUE(removed);
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("removed while it was written")) << r.err;
    EXPECT_EQ("output failure", summary["ended_by"]);
}

// Noise that alone leaves the input range (a factor above -30.8 dB): acquire says so before it
// records, and the media samples are flagged overrange as it said.
TEST_F(Acquire, NoiseBeyondTheRangeIsAnnounced) {
    const KstRun r = Kst({"acquire", "--rate", "12.8k", "--duration", "0.2", "--channels", "1", "--snr", "-20"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("every media sample will be flagged overrange")) << r.err;
    const KstRun quiet = Kst({"acquire", "--rate", "12.8k", "--duration", "0.2", "--channels", "1", "--snr", "-40"});
    ASSERT_EQ(0, quiet.code) << quiet.err;
    EXPECT_EQ(std::string::npos, quiet.err.find("flagged overrange")) << quiet.err;
    // A channel's own noise factor counts for that channel.
    const KstRun channel =
        Kst({"acquire", "--rate", "12.8k", "--duration", "0.2", "--channels", "1-3", "--signal", "2:snr=-10"});
    ASSERT_EQ(0, channel.code) << channel.err;
    EXPECT_NE(std::string::npos, channel.err.find("times full scale on channel 2: every media sample")) << channel.err;
}

} // namespace
