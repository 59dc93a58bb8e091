// Verification of recordings: clean runs pass in every format; removed blocks, wrong signals,
// flipped discontinuity flags and broken block boundaries are caught; bad channels are reported.
#include "synthetic_recording.h"
#include "verification.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kst::analysis {
namespace {

using test::BoardRun;
using test::MakeRecording;

const Check* Find(const ChannelReport& channel, const std::string& name) {
    for (const auto& c : channel.checks)
        if (c.name == name) return &c;
    return nullptr;
}

::testing::AssertionResult HasStatus(const VerificationReport& report, const std::string& check, CheckStatus status,
                                     const std::string& detail = {}) {
    for (const auto& channel : report.channels) {
        const Check* c = Find(channel, check);
        if (c == nullptr) return ::testing::AssertionFailure() << channel.channel << " has no check '" << check << "'";
        if (c->status != status)
            return ::testing::AssertionFailure() << channel.channel << " " << check << " is "
                                                 << CheckStatusName(c->status) << ": " << c->detail << "\n"
                                                 << ReportText(report);
        if (c->detail.find(detail) == std::string::npos)
            return ::testing::AssertionFailure() << "detail '" << c->detail << "' lacks '" << detail << "'";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult AllPass(const VerificationReport& report) {
    if (report.Count(CheckStatus::Fail) == 0 && report.Count(CheckStatus::Warning) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ReportText(report);
}

// Clean runs of every format at settings from clean to noisy, with and without block structure.
TEST(Verify, CleanRecordingsPassInEveryFormat) {
    const SampleFormat formats[] = {SampleFormat::Int16, SampleFormat::Int32, SampleFormat::Float32,
                                    SampleFormat::Float64};
    struct Setting {
        double rate, frequency, amplitude, snr;
        std::uint32_t perBlock;
    } settings[] = {
        {12800, 2500, 0.5, -70, 0},   // the defaults, one endless block
        {48000, 1000.3, 0.8, -50, 8}, // blocks of 8 media samples
        {1000, 7.25, 0.2, -35, 0},    // a slow, noisy run
        {10240000, 16385, 0.5, -80, 16},
    };
    for (const auto format : formats) {
        for (const auto& s : settings) {
            SCOPED_TRACE(std::string(SampleFormatName(format)) + " at " + std::to_string(s.frequency) + " Hz");
            BoardRun run;
            run.format = format;
            run.sampleRate = s.rate;
            run.frequency = s.frequency;
            run.amplitude = s.amplitude;
            run.signalToNoiseRatio = s.snr;
            run.mediaSamplesPerBlock = s.perBlock;
            run.channels = 2;
            if (s.rate == 1000) run.mediaSampleLength = 100;
            EXPECT_TRUE(AllPass(Verify(MakeRecording(run))));
        }
    }
}

TEST(Verify, SixteenChannelsAndRequestedDuration) {
    BoardRun run;
    run.channels = 16;
    run.mediaSamples = 25; // 2 s at 12800 samples/s
    run.mediaSampleLength = 1024;
    const RecordingData r = MakeRecording(run);
    Tolerances t;
    t.requestedDuration = 2.0;
    const VerificationReport report = Verify(r, t);
    EXPECT_TRUE(AllPass(report));
    ASSERT_EQ(16u, report.channels.size());
    t.requestedDuration = 2.2; // 2816 samples more than there are: more than one block
    EXPECT_TRUE(HasStatus(Verify(r, t), "duration", CheckStatus::Fail));
}

// Short media samples at a rate that does not divide 10^7: every stop is truncated, and over
// thousands of media samples the times fall short of rate * span by more than half a media sample.
TEST(Verify, TruncatedTimesOfALongRunAreNoLoss) {
    BoardRun run;
    run.sampleRate = 48000;
    run.frequency = 1000;
    run.mediaSampleLength = 10; // 208333.33 units, stored as 208333
    run.mediaSamples = 5000;
    const RecordingData r = MakeRecording(run);
    EXPECT_TRUE(AllPass(Verify(r)));
    RecordingData lost = r;
    test::RemoveMediaSample(lost.channels[0], 4000);
    EXPECT_TRUE(HasStatus(Verify(lost), "sample count", CheckStatus::Fail));
}

// A block lost between writer and file: the times jump without a discontinuity flag, and the
// samples no longer fill the time.
TEST(Verify, CatchesARemovedBlock) {
    BoardRun run;
    run.channels = 2;
    RecordingData r = MakeRecording(run);
    for (auto& channel : r.channels)
        test::RemoveMediaSample(channel, 20);
    const VerificationReport report = Verify(r);
    EXPECT_FALSE(report.Passed());
    EXPECT_TRUE(HasStatus(report, "time continuity", CheckStatus::Fail,
                          "time gaps without a discontinuity flag (1): a gap of 80 ms before media sample 20"));
    EXPECT_TRUE(HasStatus(report, "sample count", CheckStatus::Fail));
    // The signal is still measured on the longer gapless stretch, and is fine.
    EXPECT_TRUE(HasStatus(report, "frequency", CheckStatus::Pass));
}

// Signals that differ from the stored settings. Classes: frequency a little and far off, the
// amplitude, the noise level (which moves the mean, the span and the ratio), noise of another
// distribution with the same spread.
TEST(Verify, CatchesSignalsThatDifferFromTheSettings) {
    struct Case {
        const char* name;
        double frequency, amplitude, snr;
        std::vector<const char*> failing;
    } cases[] = {
        {"frequency 10 Hz off", 2510, 0.5, -70, {"frequency"}},
        {"frequency 0.05 Hz off", 2500.05, 0.5, -70, {"frequency"}},
        {"amplitude 2 % low", 2500, 0.49, -70, {"amplitude"}},
        {"noise 6 dB higher", 2500, 0.5, -64, {"noise mean", "SNR", "noise span"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRun run;
        run.frequency = c.frequency;
        run.amplitude = c.amplitude;
        run.signalToNoiseRatio = c.snr;
        RecordingData r = MakeRecording(run);
        r.channels[0].settings = {2500, 0.5, -70};
        const VerificationReport report = Verify(r);
        EXPECT_FALSE(report.Passed());
        for (const char* check : c.failing)
            EXPECT_TRUE(HasStatus(report, check, CheckStatus::Fail));
    }
}

TEST(Verify, GaussianNoiseOfTheSameSpreadFailsTheSpan) {
    RecordingData r = MakeRecording(BoardRun{});
    auto& ch = r.channels[0];
    // Replace the uniform noise by a sum of 12 uniforms (near Gaussian) with the same mean and
    // standard deviation: only the span tells them apart.
    const auto clean = [] {
        BoardRun run;
        run.signalToNoiseRatio = -400;
        run.format = SampleFormat::Float64;
        return MakeRecording(run);
    }();
    const double k = std::pow(10.0, -3.5);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < ch.volts.size(); ++i) {
        double sum = 0;
        for (int j = 0; j < 12; ++j) {
            state = state * 1664525u + 1013904223u;
            sum += (state >> 8) / 16777216.0;
        }
        ch.volts[i] = clean.channels[0].volts[i] + (16.78 + (sum - 6.0) * 10.2656) * k * ch.fullScaleVoltage;
    }
    const VerificationReport report = Verify(r);
    EXPECT_TRUE(HasStatus(report, "noise span", CheckStatus::Fail));
    EXPECT_TRUE(HasStatus(report, "noise mean", CheckStatus::Pass));
    EXPECT_TRUE(HasStatus(report, "SNR", CheckStatus::Pass));
}

// The span of uniform noise over a short stretch strays further from its mean, and the fitted
// sine's error adds to it: clean runs of every seed pass at each length, while louder noise
// (by less the longer the stretch), no noise and near-Gaussian noise of the same spread fail.
TEST(Verify, TheNoiseSpanOfShortStretchesFollowsTheirLength) {
    struct Case {
        std::uint32_t samples;
        double louderDb; // the smallest step of the noise setting that must fail at this length
    } cases[] = {{200, 6.0}, {1000, 3.0}, {5000, 1.5}};
    const auto spanOf = [](const BoardRun& run, double generatedSnr) {
        BoardRun generated = run;
        generated.signalToNoiseRatio = generatedSnr;
        RecordingData r = MakeRecording(generated);
        r.channels[0].settings = test::SettingsOf(run);
        const VerificationReport report = Verify(r);
        const Check* c = Find(report.channels.at(0), "noise span");
        return c == nullptr ? CheckStatus::Skipped : c->status;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples");
        BoardRun run;
        run.mediaSampleLength = c.samples / 4;
        run.mediaSamples = 4;
        int falseFailures = 0;
        for (std::uint32_t seed = 1; seed <= 100; ++seed) {
            run.seed = seed;
            falseFailures += spanOf(run, run.signalToNoiseRatio) != CheckStatus::Pass;
        }
        EXPECT_EQ(0, falseFailures);
        for (std::uint32_t seed = 1; seed <= 5; ++seed) {
            SCOPED_TRACE(seed);
            run.seed = seed;
            EXPECT_EQ(CheckStatus::Fail, spanOf(run, run.signalToNoiseRatio + c.louderDb));
            EXPECT_EQ(CheckStatus::Fail, spanOf(run, -400.0));
        }
    }
}

// Two runs, the board restarted in between (times re-based, a new sequence). The flag there is
// what makes the gap legal; a flag elsewhere, where the times run on, is only a warning.
TEST(Verify, DiscontinuityFlags) {
    BoardRun first;
    first.mediaSamples = 32;
    BoardRun second = first;
    second.startTime = first.startTime + 5'000'000 + 32 * 800'000; // half a second after the first ends
    second.sequenceIndex = 1;
    second.seed = 2;
    const RecordingData restarted = test::Append(MakeRecording(first), MakeRecording(second));
    const VerificationReport flagged = Verify(restarted);
    EXPECT_TRUE(AllPass(flagged));
    EXPECT_TRUE(HasStatus(flagged, "time continuity", CheckStatus::Pass, "flagged restarts (1): a gap of 500 ms"));

    // Sequences without an index (-1) may follow each other; an index that goes back may not.
    BoardRun unnumbered = first;
    unnumbered.sequenceIndex = -1;
    BoardRun unnumberedAgain = second;
    unnumberedAgain.sequenceIndex = -1;
    EXPECT_TRUE(AllPass(Verify(test::Append(MakeRecording(unnumbered), MakeRecording(unnumberedAgain)))));
    BoardRun backwards = second;
    backwards.sequenceIndex = first.sequenceIndex;
    const VerificationReport repeated = Verify(test::Append(MakeRecording(first), MakeRecording(backwards)));
    EXPECT_TRUE(HasStatus(repeated, "blocks", CheckStatus::Fail, "sequence index goes from"));

    RecordingData unflagged = restarted;
    const std::size_t restartRow = MakeRecording(first).channels[0].mediaSamples.size();
    ASSERT_TRUE(unflagged.channels[0].mediaSamples[restartRow].discontinuity);
    unflagged.channels[0].mediaSamples[restartRow].discontinuity = false;
    const VerificationReport gap = Verify(unflagged);
    EXPECT_FALSE(gap.Passed());
    EXPECT_TRUE(HasStatus(gap, "time continuity", CheckStatus::Fail, "gaps without a discontinuity flag"));

    RecordingData spurious = MakeRecording(first);
    spurious.channels[0].mediaSamples[10].discontinuity = true;
    const VerificationReport warned = Verify(spurious);
    EXPECT_TRUE(warned.Passed());
    EXPECT_TRUE(HasStatus(warned, "time continuity", CheckStatus::Warning,
                          "discontinuity flags where the times run on without a gap (1): media sample 10"));
}

// Block and sequence boundaries. Classes: a block index that jumps or goes back, a block that
// starts before the last ended, samples outside any block, a sequence ending inside a block, a
// recording that ends inside a block (a warning), a table that does not match the samples, a
// media sample whose times do not match its length.
TEST(Verify, BlockAndTableFaults) {
    BoardRun run;
    run.mediaSamples = 24;
    run.mediaSamplesPerBlock = 6; // rows: 6 data + 1 end per block
    const RecordingData clean = MakeRecording(run);
    ASSERT_TRUE(AllPass(Verify(clean)));
    using Edit = void (*)(std::vector<MediaSampleStamp>&, std::vector<double>&);
    struct Case {
        const char* name;
        Edit edit;
        const char* check;
        CheckStatus status;
        const char* detail;
    } cases[] = {
        {"block index jumps",
         [](auto& rows, auto&) {
             for (std::size_t i = 14; i < rows.size(); ++i)
                 rows[i].blockIndex += 1;
         },
         "blocks", CheckStatus::Fail, "block index jumps from 1 to 3"},
        {"block index goes back",
         [](auto& rows, auto&) {
             for (std::size_t i = 14; i < 21; ++i)
                 rows[i].blockIndex = 0;
         },
         "blocks", CheckStatus::Fail, "block index goes back from 1 to 0"},
        {"end of block lost", [](auto& rows, auto&) { rows[6].endOfBlock = false; }, "blocks", CheckStatus::Fail,
         "block 1 starts before block 0 ended"},
        {"start of block lost", [](auto& rows, auto&) { rows[7].startOfBlock = rows[7].discontinuity = false; },
         "blocks", CheckStatus::Fail, "samples outside a block at media sample 7"},
        {"sequence ends inside a block", [](auto& rows, auto&) { rows.back().endOfBlock = false; }, "blocks",
         CheckStatus::Fail, "sequence 0 ends inside block 3"},
        {"recording ends inside a block", [](auto& rows, auto&) { rows.pop_back(); }, "blocks", CheckStatus::Warning,
         "ends inside block 3 of sequence 0"},
        {"table lists a sample too many", [](auto&, auto& volts) { volts.pop_back(); }, "media samples",
         CheckStatus::Fail, "the channel holds 24575"},
        {"row out of place", [](auto& rows, auto&) { rows[3].firstSample += 1; }, "media samples", CheckStatus::Fail,
         "media sample 3 (sample 3073) should start at sample 3072"},
        {"stop time too late", [](auto& rows, auto&) { rows[4].referenceStop += 100; }, "media sample times",
         CheckStatus::Fail, "media sample 4 (sample 4096) lasts 80.01 ms for 1024 samples"},
        {"overrange flagged", [](auto& rows, auto&) { rows[2].overrange = true; }, "overrange", CheckStatus::Warning,
         "media sample 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingData r = clean;
        c.edit(r.channels[0].mediaSamples, r.channels[0].volts);
        EXPECT_TRUE(HasStatus(Verify(r), c.check, c.status, c.detail));
    }
}

// A channel that cannot be measured fails with the reason; the rest of the report stands.
TEST(Verify, BadChannelsAreReportedNotThrown) {
    BoardRun run;
    run.channels = 3;
    RecordingData r = MakeRecording(run);
    r.channels[0].volts.clear();
    r.channels[0].mediaSamples.clear();
    r.channels[1].volts[100] = std::numeric_limits<double>::quiet_NaN();
    r.channels[2].settings.frequency = 0.0;
    const VerificationReport report = Verify(r);
    EXPECT_FALSE(report.Passed());
    ASSERT_EQ(3u, report.channels.size());
    const Check* empty = Find(report.channels[0], "measurement");
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ("the channel holds no samples", empty->detail);
    const Check* nan = Find(report.channels[1], "measurement");
    ASSERT_NE(nullptr, nan);
    EXPECT_NE(std::string::npos, nan->detail.find("sample 100 is NaN"));
    EXPECT_TRUE(Find(report.channels[1], "time continuity") != nullptr);
    const Check* settings = Find(report.channels[2], "settings");
    ASSERT_NE(nullptr, settings);
    EXPECT_NE(std::string::npos, settings->detail.find("frequency setting is not a positive number"));

    RecordingData none;
    none.source = "empty.h5";
    none.complete = false;
    const VerificationReport nothing = Verify(none);
    EXPECT_FALSE(nothing.Passed());
    EXPECT_EQ(1u, nothing.Count(CheckStatus::Warning));
}

TEST(Verify, ReportAsTextAndJson) {
    BoardRun run;
    run.channels = 2;
    RecordingData r = MakeRecording(run);
    test::RemoveMediaSample(r.channels[1], 5);
    const VerificationReport report = Verify(r);
    const std::string text = ReportText(report);
    EXPECT_EQ(0u, text.find("Verification of synthetic.h5: FAIL (2 failed, 0 warnings)")) << text;
    EXPECT_NE(std::string::npos, text.find("Channel1 (65536 samples, 65536 measured)")) << text;
    EXPECT_NE(std::string::npos, text.find("frequency")) << text;
    EXPECT_NE(std::string::npos, text.find(" Hz")) << text;

    const auto json = nlohmann::json::parse(ReportJson(report));
    EXPECT_EQ("synthetic.h5", json["source"]);
    EXPECT_FALSE(json["passed"].get<bool>());
    EXPECT_EQ(2, json["failed"].get<int>());
    ASSERT_EQ(2u, json["channels"].size());
    const auto& ch = json["channels"][0];
    EXPECT_NEAR(2500.0, ch["measurement"]["frequency_hz"].get<double>(), 0.01);
    EXPECT_NEAR(40.742, ch["expected"]["snr_db"].get<double>(), 0.001);
    EXPECT_NEAR(16.78 * std::pow(10.0, -3.5) * 2147483647.0 / 2147483648.0,
                ch["expected"]["noise_mean_fs"].get<double>(), 1e-12);
    bool sawFrequency = false;
    for (const auto& c : ch["checks"]) {
        if (c["name"] != "frequency") continue;
        sawFrequency = true;
        EXPECT_EQ("pass", c["status"]);
        EXPECT_EQ("Hz", c["unit"]);
        EXPECT_GT(c["tolerance"].get<double>(), 0.0);
    }
    EXPECT_TRUE(sawFrequency);
}

// The summary: one line per kind of channel check, its results counted, and the channel with
// the worst result, or among equal results the largest deviation in tolerances; checks of the
// recording as a whole keep a line each.
TEST(Verify, SummaryCountsEachKindAndNamesTheWorstChannel) {
    auto measured = [](const char* name, CheckStatus status, double value) {
        Check c;
        c.name = name;
        c.status = status;
        c.measured = value;
        c.expected = 100.0;
        c.tolerance = 1.0;
        c.unit = "Hz";
        c.detail = "outside";
        return c;
    };
    VerificationReport report;
    report.source = "run.h5";
    Check table;
    table.name = "table";
    table.status = CheckStatus::Warning;
    table.detail = "no table";
    report.checks.push_back(table);
    const struct {
        double frequency;
        CheckStatus frequencyStatus;
        double amplitude;
    } kChannels[] = {
        {100.2, CheckStatus::Pass, 100.9}, {99.2, CheckStatus::Pass, 100.1}, {103.0, CheckStatus::Fail, 99.5}};
    for (std::size_t i = 0; i < std::size(kChannels); ++i) {
        ChannelReport channel;
        channel.channel = "Channel" + std::to_string(i + 1);
        channel.checks.push_back(measured("frequency", kChannels[i].frequencyStatus, kChannels[i].frequency));
        channel.checks.push_back(measured("amplitude", CheckStatus::Pass, kChannels[i].amplitude));
        report.channels.push_back(channel);
    }
    const std::string text = ReportSummary(report);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    ASSERT_EQ(5u, lines.size()) << text;
    EXPECT_EQ("Verification of run.h5: FAIL (1 failed, 1 warnings), 3 channels", lines[0]);
    EXPECT_EQ(0u, lines[2].find("  table              warning          recording")) << lines[2];
    EXPECT_NE(std::string::npos, lines[2].find("no table")) << lines[2];
    EXPECT_EQ(0u, lines[3].find("  frequency          1 FAIL, 2 pass   Channel3   103 Hz")) << lines[3];
    EXPECT_NE(std::string::npos, lines[3].find("outside")) << lines[3];
    EXPECT_EQ(0u, lines[4].find("  amplitude          3 pass           Channel1   100.9 Hz")) << lines[4];
    EXPECT_EQ(std::string::npos, lines[4].find("outside")) << lines[4];
}

// At 1237.17 Hz and 12800 samples/s the table's length is rounded by half a sample: its wrap
// steps the phase by 0.3 rad. Measured across wraps the sine would look 20 dB noisier; the
// measurement keeps to the first pass.
TEST(Verify, MeasuresOnePassOfTheSineTable) {
    BoardRun run;
    run.frequency = 1237.17;
    run.mediaSamples = 1024; // four passes of the table
    const SineTable table = BoardSineTable(run.frequency, run.sampleRate);
    ASSERT_NEAR(0.5, std::abs(table.length - run.sampleRate * table.periods / run.frequency), 0.01);
    const RecordingData r = MakeRecording(run);
    EXPECT_EQ(static_cast<std::size_t>(table.length), MeasurementSpan(r.channels[0]).size());
    EXPECT_TRUE(AllPass(Verify(r)));
}

TEST(Verify, MeasurementSpanIsTheLongestGaplessStretch) {
    BoardRun run;
    run.mediaSamples = 10;
    RecordingData r = MakeRecording(run);
    test::RemoveMediaSample(r.channels[0], 3); // stretches of 3 and 6 media samples
    const auto span = MeasurementSpan(r.channels[0]);
    EXPECT_EQ(6u * 1024u, span.size());
    EXPECT_EQ(r.channels[0].volts.data() + 3 * 1024, span.data());
    r.channels[0].mediaSamples.clear();
    EXPECT_EQ(r.channels[0].volts.size(), MeasurementSpan(r.channels[0]).size());
}

// Every waveform, each in two formats, with phases of every quadrant and below zero, amplitudes
// inverted, frequencies that put samples on the jumps (200 Hz: 64 samples a period)
// and between them (1237.17 Hz).
TEST(Verify, EveryWaveformPassesAgainstItsOwnModel) {
    struct Case {
        const char* waveform;
        double frequency, phase, amplitude;
    } cases[] = {
        {"sine", 1000, 90, 0.5},         {"square", 200, 0, 0.25},    {"square", 1237.17, 45, -0.5},
        {"triangle", 2500, 180, 0.9},    {"triangle", 300, -90, 0.4}, {"sawtooth", 50, 0, 0.5},
        {"sawtooth", 1237.17, 270, 0.7}, {"constant", 100, 0, -0.3},  {"constant", 100, 30, 0.6},
    };
    for (const auto format : {SampleFormat::Int16, SampleFormat::Float64}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.waveform) + " " + std::to_string(c.frequency) + " Hz, " +
                         std::to_string(c.phase) + " deg, " + std::string(SampleFormatName(format)));
            BoardRun run;
            run.waveform = c.waveform;
            run.frequency = c.frequency;
            run.phase = c.phase;
            run.amplitude = c.amplitude;
            run.format = format;
            run.mediaSamples = 16;
            const VerificationReport report = Verify(MakeRecording(run));
            EXPECT_TRUE(AllPass(report));
            if (std::string(c.waveform) != "constant") {
                EXPECT_TRUE(HasStatus(report, "phase", CheckStatus::Pass));
            }
        }
    }
}

// A channel that begins after the board's first sample (another channel's preroll is larger)
// has another phase there than the settings give at the board's first sample: its phase is not
// judged, while the same samples taken for the board's first still fail.
TEST(Verify, APhaseIsJudgedOnlyWhereTheChannelBeginsWithTheBoard) {
    BoardRun run;
    run.frequency = 1000.0;
    run.mediaSamples = 16;
    // The board's sine from its 100th sample on: 100 samples of 1000 Hz at 12800 samples/s.
    run.phase = std::fmod(360.0 * 1000.0 * 100.0 / 12800.0, 360.0);
    RecordingData r = MakeRecording(run);
    r.channels[0].settings.phase = 0.0;
    EXPECT_TRUE(HasStatus(Verify(r), "phase", CheckStatus::Fail));
    r.channels[0].boardOffset = 100;
    const VerificationReport report = Verify(r);
    EXPECT_TRUE(HasStatus(report, "phase", CheckStatus::Skipped));
    EXPECT_TRUE(AllPass(report));
}

// Two channels whose recordings were swapped (a pin mapped to the other's board buffer): each
// channel's own settings no longer fit its samples. Pairs: the same sine half a cycle apart in
// phase, the same frequency in two waveforms, two frequencies.
TEST(Verify, CatchesASwappedChannelPair) {
    struct Side {
        const char* waveform;
        double frequency, phase;
    };
    struct Case {
        const char* name;
        Side a, b;
        const char* failing; // a check that fails on both channels
    } cases[] = {
        {"phases 0 and 90 degrees", {"sine", 1000, 0}, {"sine", 1000, 90}, "phase"},
        {"square against triangle", {"square", 200, 0}, {"triangle", 200, 0}, "noise span"},
        {"1 kHz against 2 kHz", {"sine", 1000, 0}, {"sine", 2000, 0}, "frequency"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingData r;
        for (const Side* side : {&c.a, &c.b}) {
            BoardRun run;
            run.waveform = side->waveform;
            run.frequency = side->frequency;
            run.phase = side->phase;
            run.mediaSamples = 16;
            RecordingData one = MakeRecording(run);
            one.channels[0].name = "Channel" + std::to_string(r.channels.size() + 1);
            r.channels.push_back(std::move(one.channels[0]));
        }
        ASSERT_TRUE(AllPass(Verify(r)));
        std::swap(r.channels[0].volts, r.channels[1].volts);
        const VerificationReport report = Verify(r);
        EXPECT_FALSE(report.Passed());
        EXPECT_TRUE(HasStatus(report, c.failing, CheckStatus::Fail));
    }
}

// A recording against another run of the same settings and seed: the same samples pass; one
// changed sample, another seed, a run without a seed and other settings fail; a shorter run
// passes the length both have with a warning.
TEST(Verify, SameAsComparesSeededRunsBitForBit) {
    BoardRun run;
    run.channels = 2;
    run.mediaSamples = 8;
    run.noiseSeed = 42;
    const RecordingData a = MakeRecording(run);
    const auto sameAs = [&](const RecordingData& b) {
        VerificationReport report = Verify(a);
        AddSameAsChecks(a, b, report);
        return report;
    };
    EXPECT_TRUE(AllPass(sameAs(a)));
    EXPECT_TRUE(HasStatus(sameAs(a), "same samples", CheckStatus::Pass, "all 8192 samples are the same"));

    RecordingData changed = a;
    changed.channels[1].volts[5000] += 1e-9;
    VerificationReport report = sameAs(changed);
    EXPECT_FALSE(report.Passed());
    const Check* c = Find(report.channels[1], "same samples");
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(CheckStatus::Fail, c->status);
    EXPECT_NE(std::string::npos, c->detail.find("sample 5000 differs")) << c->detail;
    EXPECT_EQ(CheckStatus::Pass, Find(report.channels[0], "same samples")->status);

    RecordingData shorter = a;
    for (ChannelData& channel : shorter.channels)
        channel.volts.resize(4096);
    EXPECT_TRUE(HasStatus(sameAs(shorter), "same samples", CheckStatus::Warning, "the first 4096 samples"));

    const auto recordingCheck = [](const VerificationReport& r) { return r.checks.back(); };
    RecordingData otherSeed = a;
    for (ChannelData& channel : otherSeed.channels)
        channel.settings.noiseSeed = 43;
    EXPECT_EQ(CheckStatus::Fail, recordingCheck(sameAs(otherSeed)).status);
    RecordingData otherWaveform = a;
    otherWaveform.channels[0].settings.waveform = "square";
    EXPECT_NE(std::string::npos, recordingCheck(sameAs(otherWaveform)).detail.find("Channel1: signal settings"));

    BoardRun unseeded = run;
    unseeded.noiseSeed.reset();
    const RecordingData u = MakeRecording(unseeded);
    VerificationReport unseededReport = Verify(u);
    AddSameAsChecks(u, u, unseededReport);
    EXPECT_EQ(CheckStatus::Fail, recordingCheck(unseededReport).status);
    EXPECT_NE(std::string::npos, recordingCheck(unseededReport).detail.find("without a noise seed"));
}

} // namespace
} // namespace kst::analysis
