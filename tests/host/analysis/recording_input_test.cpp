// Recordings written by the recording writers and read back pass verification unchanged: the
// conversion keeps volts, each channel's own rows and the settings.
#include "plot.h"
#include "recording_input.h"
#include "synthetic_recording.h"
#include "verification.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kst::analysis {
namespace {

namespace fs = std::filesystem;
namespace rec = kst::recording;

// Builds synthetic board recordings, writes them with the recording writers and reads them back
// from a directory of its own under the system's temporary path, comparing volts, media-sample
// tables, verification reports and plots. Two tests go through files: one reads each file whole,
// the other sets a whole read against a bounded one of the same path. The other two need no
// written file: one converts a recording held in memory to check the channels' board offsets, and
// one checks the error for a path that cannot be read.
TEST(RecordingInput, WrittenRecordingsVerifyAfterReading) {
    const fs::path dir = fs::temp_directory_path() / ("kst_analysis_input_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Case {
        rec::OutputFormat format;
        const char* file;
        // Each container gets a different sample format, so the round trip also covers three of
        // the conversions in WriteRecording.
        SampleFormat sampleFormat;
    } cases[] = {
        {rec::OutputFormat::Hdf5, "run.h5", SampleFormat::Int32},
        {rec::OutputFormat::Wav, "run.wav", SampleFormat::Int16},
        {rec::OutputFormat::Csv, "run.csv", SampleFormat::Float32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        test::BoardRun run;
        run.channels = 2;
        run.mediaSamples = 16;
        run.format = c.sampleFormat;
        const RecordingData original = test::MakeRecording(run);
        const std::string path = (dir / c.file).string();
        test::WriteRecording(original, c.format, path);
        const RecordingData back = ReadRecordingData(path);
        EXPECT_EQ(path, back.source);
        // ASSERT rather than EXPECT, because the lines below index both channels.
        ASSERT_EQ(2u, back.channels.size());
        EXPECT_EQ(original.channels[1].mediaSamples.size(), back.channels[1].mediaSamples.size());
        ASSERT_EQ(original.channels[1].volts.size(), back.channels[1].volts.size());
        // For the Int16 file one code is 10 V / 32768, about 3.1e-4 V, so a result one code off
        // fails this tolerance.
        EXPECT_NEAR(original.channels[1].volts[7], back.channels[1].volts[7], 1e-6);
        EXPECT_DOUBLE_EQ(2500.0, back.channels[0].settings.frequency);
        const VerificationReport report = Verify(back);
        EXPECT_TRUE(report.Passed()) << ReportText(report);
    }
    fs::remove_all(dir);
}

// Reading only each channel's measured stretch gives the same verification and plot as reading
// everything: here the stretch starts after a lost media sample, and the measurement may take
// fewer samples than the stretch holds.
TEST(RecordingInput, BoundedReadingVerifiesAndPlotsAsAFullRead) {
    // The process id keeps test processes that run at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("kst_analysis_bounded_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    test::BoardRun run;
    run.channels = 2;
    run.mediaSamples = 48;
    run.mediaSamplesPerBlock = 8;
    RecordingData original = test::MakeRecording(run);
    // Row 3 is the fourth media sample of the first block. Without it 47 * 1024 = 48128 samples
    // remain: 3072 before the time gap and 45056 after it.
    for (ChannelData& c : original.channels)
        test::RemoveMediaSample(c, 3);
    for (const auto& [format, name] : {std::pair{rec::OutputFormat::Raw, "run.raw"},
                                       {rec::OutputFormat::Hdf5, "run.h5"},
                                       {rec::OutputFormat::Wav, "run.wav"},
                                       {rec::OutputFormat::Csv, "run.csv"}}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        test::WriteRecording(original, format, path);
        Tolerances tolerances;
        // Well below the 45056 samples after the gap, so the limit takes effect and the bounded
        // read has to hold fewer samples than the full one.
        tolerances.measure.maxSamples = 5000;
        const RecordingData full = ReadRecordingData(path);
        const RecordingData bounded = ReadMeasuredRecordingData(path, tolerances.measure, tolerances.timeUnits);
        ASSERT_EQ(full.channels.size(), bounded.channels.size());
        for (std::size_t k = 0; k < full.channels.size(); ++k) {
            const ChannelData& c = bounded.channels[k];
            // The bounded channel holds only part of the volts, yet it still has to know how many
            // samples the file has.
            EXPECT_EQ(full.channels[k].volts.size(), TotalSamples(c));
            EXPECT_EQ(5000u, c.volts.size()) << "the measured samples only";
            EXPECT_EQ(3u * 1024u, c.firstSample) << "the stretch after the lost media sample";
            // The media-sample table stays complete under bounded reading; only the volts are cut
            // down.
            EXPECT_EQ(full.channels[k].mediaSamples.size(), c.mediaSamples.size());
        }
        // Both reads use the same path, so the reports name the same source and can be compared as
        // whole texts.
        EXPECT_EQ(ReportJson(Verify(full, tolerances)), ReportJson(Verify(bounded, tolerances)));
        const std::string fullPlot = (dir / "full.png").string(), boundedPlot = (dir / "bounded.png").string();
        PlotRecording(full, fullPlot);
        PlotRecording(ReadMeasuredRecordingData(path), boundedPlot); // as kst plot reads it
        std::ifstream a(fullPlot, std::ios::binary), b(boundedPlot, std::ios::binary);
        const std::string fullText((std::istreambuf_iterator<char>(a)), {}),
            boundedText((std::istreambuf_iterator<char>(b)), {});
        // Two plots that could not be opened would both read as empty and compare equal, so
        // emptiness is ruled out first.
        EXPECT_FALSE(fullText.empty());
        // Compared inside EXPECT_TRUE so that a failure does not print the bytes of both images.
        EXPECT_TRUE(fullText == boundedText) << "the plots differ";
    }
    // After a failed check the recordings and plots stay on disk, where they can be looked at.
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

// The run's prerolls place each channel's first sample on the board: the channel with the
// largest preroll starts with the board's first sample, the others that much less later.
TEST(RecordingInput, PrerollsGiveEachChannelsPlaceOnTheBoard) {
    struct Case {
        const char* settings;
        // Expected boardOffset of each channel: the largest preroll minus its own. With prerolls 4
        // and 10 the offsets are 10 - 4 = 6 and 10 - 10 = 0.
        std::uint64_t first, second;
    } cases[] = {
        {R"({"prerolls": {"Channel1": 100, "Channel2": 0}})", 0, 100},
        {R"({"prerolls": {"Channel1": 4, "Channel2": 10}})", 6, 0},
        {R"({"prerolls": {"Channel1": 7, "Channel2": 7}})", 0, 0},
        {R"({"prerolls": {"Channel1": "x"}})", 0, 0}, // not a count: unknown
        {"", 0, 0},
        {"not json", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        rec::Recording recording;
        recording.metadata.sampleRate = 1000.0;
        // The names have to match the keys under "prerolls" in the settings text.
        recording.metadata.channels = {{"Channel1"}, {"Channel2"}};
        recording.metadata.filterSettings = c.settings;
        const RecordingData data = FromRecording(recording, "memory");
        ASSERT_EQ(2u, data.channels.size());
        EXPECT_EQ(c.first, data.channels[0].boardOffset);
        EXPECT_EQ(c.second, data.channels[1].boardOffset);
    }
}

TEST(RecordingInput, UnreadableFileNamesIt) {
    try {
        (void)ReadRecordingData("/nonexistent/run.h5");
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        // The message has to contain the path, since find returns npos when it does not.
        EXPECT_NE(std::string::npos, std::string(e.what()).find("/nonexistent/run.h5")) << e.what();
    }
}

} // namespace
} // namespace kst::analysis
