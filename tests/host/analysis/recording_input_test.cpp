// Recordings written by the recording writers and read back pass verification unchanged: the
// conversion keeps volts, each channel's own rows and the settings.
#include "recording_input.h"
#include "synthetic_recording.h"
#include "verification.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

namespace kst::analysis {
namespace {

namespace fs = std::filesystem;
namespace rec = kst::recording;

// Checks the way from memory to file and back: MakeRecording builds a run, WriteRecording stores
// it, ReadRecordingData loads it, and Verify judges the result as it would a user's file. Each
// container is paired with a different sample format, so integer and floating-point codes are both
// covered. The second test checks that a failed read names the file.
TEST(RecordingInput, WrittenRecordingsVerifyAfterReading) {
    const fs::path dir = fs::temp_directory_path() / ("kst_analysis_input_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Case {
        rec::OutputFormat format;
        const char* file;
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
        ASSERT_EQ(2u, back.channels.size());
        EXPECT_EQ(original.channels[1].mediaSamples.size(), back.channels[1].mediaSamples.size());
        // Has to stop the test on a mismatch, because the next line indexes both vectors.
        ASSERT_EQ(original.channels[1].volts.size(), back.channels[1].volts.size());
        // Compared with a tolerance in volts, since the value went through native codes and was
        // scaled again on reading.
        EXPECT_NEAR(original.channels[1].volts[7], back.channels[1].volts[7], 1e-6);
        EXPECT_DOUBLE_EQ(2500.0, back.channels[0].settings.frequency);
        const VerificationReport report = Verify(back);
        EXPECT_TRUE(report.Passed()) << ReportText(report);
    }
    fs::remove_all(dir);
}

TEST(RecordingInput, UnreadableFileNamesIt) {
    try {
        (void)ReadRecordingData("/nonexistent/run.h5");
        // Reached only if the read returns without throwing.
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        // The exception's type is left open; its message has to contain the path.
        EXPECT_NE(std::string::npos, std::string(e.what()).find("/nonexistent/run.h5")) << e.what();
    }
}

} // namespace
} // namespace kst::analysis
