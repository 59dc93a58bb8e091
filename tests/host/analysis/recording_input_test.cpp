// Recordings written by the recording writers and read back pass verification unchanged: the
// conversion keeps volts, each channel's own rows and the settings.
#include "recording_input.h"
#include "synthetic_recording.h"
#include "verification.h"

#include <recording_writer.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

namespace kst::analysis {
namespace {

namespace fs = std::filesystem;
namespace rec = kst::recording;

rec::SampleFormat ToRecordingFormat(SampleFormat f) {
    switch (f) {
    case SampleFormat::Int16:
        return rec::SampleFormat::Int16;
    case SampleFormat::Int32:
        return rec::SampleFormat::Int32;
    case SampleFormat::Float32:
        return rec::SampleFormat::Float32;
    case SampleFormat::Float64:
        return rec::SampleFormat::Float64;
    }
    return rec::SampleFormat::Float64;
}

// Writes a synthetic run through a writer of `format` with native codes recovered from volts.
void Write(const RecordingData& data, rec::OutputFormat format, const std::string& path) {
    rec::RecordingMetadata meta;
    meta.sampleRate = data.channels.front().sampleRate;
    meta.utcStartTime = data.utcStartTime;
    const auto& s = data.channels.front().settings;
    meta.signalFrequency = s.frequency;
    meta.signalAmplitude = s.amplitude;
    meta.signalToNoiseRatio = s.signalToNoiseRatio;
    for (const auto& c : data.channels) {
        rec::ChannelMetadata m;
        m.name = c.name;
        m.format = ToRecordingFormat(c.format);
        m.fullScaleVoltage = c.fullScaleVoltage;
        m.scaleVolt = c.voltsPerCode;
        m.scaleNorm = c.voltsPerCode / c.fullScaleVoltage;
        meta.channels.push_back(m);
    }
    auto writer = rec::CreateWriter(format, path, meta);
    const std::size_t rows = data.channels.front().mediaSamples.size();
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t ch = 0; ch < data.channels.size(); ++ch) {
            const ChannelData& c = data.channels[ch];
            const MediaSampleStamp& st = c.mediaSamples[i];
            rec::MediaSampleInfo info;
            info.referenceStart = st.referenceStart;
            info.referenceStop = st.referenceStop;
            info.blockIndex = st.blockIndex;
            info.sequenceIndex = st.sequenceIndex;
            info.discontinuity = st.discontinuity;
            info.startOfBlock = st.startOfBlock;
            info.endOfBlock = st.endOfBlock;
            info.startOfSequence = st.startOfSequence;
            info.endOfSequence = st.endOfSequence;
            info.scaleNorm = c.voltsPerCode / c.fullScaleVoltage;
            info.scaleVolt = c.voltsPerCode;
            const auto first = c.volts.begin() + static_cast<std::ptrdiff_t>(st.firstSample);
            std::vector<double> codes(first, first + st.sampleCount);
            const bool integer = c.format == SampleFormat::Int16 || c.format == SampleFormat::Int32;
            for (double& v : codes)
                v = integer ? std::round(v / c.voltsPerCode) : v / c.voltsPerCode;
            switch (c.format) {
            case SampleFormat::Int16: {
                std::vector<std::int16_t> v(codes.begin(), codes.end());
                writer->Write(ch, info, std::span<const std::int16_t>(v));
                break;
            }
            case SampleFormat::Int32: {
                std::vector<std::int32_t> v(codes.begin(), codes.end());
                writer->Write(ch, info, std::span<const std::int32_t>(v));
                break;
            }
            case SampleFormat::Float32: {
                std::vector<float> v(codes.begin(), codes.end());
                writer->Write(ch, info, std::span<const float>(v));
                break;
            }
            case SampleFormat::Float64:
                writer->Write(ch, info, std::span<const double>(codes));
                break;
            }
        }
    }
    writer->Close();
}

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
        Write(original, c.format, path);
        const RecordingData back = ReadRecordingData(path);
        EXPECT_EQ(path, back.source);
        ASSERT_EQ(2u, back.channels.size());
        EXPECT_EQ(original.channels[1].mediaSamples.size(), back.channels[1].mediaSamples.size());
        ASSERT_EQ(original.channels[1].volts.size(), back.channels[1].volts.size());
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
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("/nonexistent/run.h5")) << e.what();
    }
}

} // namespace
} // namespace kst::analysis
