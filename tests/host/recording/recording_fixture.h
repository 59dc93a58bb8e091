// A recording to feed writers with: channels of every format, blocks and sequences with preroll
// before and after the data, empty closing media samples, a channel that starts later than the
// others, and sample values that reach each format's extremes; plus a private folder per test.
#pragma once

#include "recording.h"
#include "recording_metadata.h"
#include "recording_reader.h"
#include "recording_writer.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace rec_test {

using kst::recording::CreateWriter;
using kst::recording::MediaSampleInfo;
using kst::recording::MediaSampleRecord;
using kst::recording::OutputFormat;
using kst::recording::ReadRecording;
using kst::recording::Recording;
using kst::recording::RecordingError;
using kst::recording::RecordingMetadata;
using kst::recording::RecordingWriter;
using kst::recording::SampleFormat;
using kst::recording::SampleVector;
using kst::recording::WavLayout;
using kst::recording::WriterOptions;
using kst_test::TempFolder;
using F = SampleFormat;

// A writer to run a test on: its case name, format, file in the test's folder and channels.
struct WriterCase {
    const char* name;
    OutputFormat format;
    const char* file;
    std::vector<SampleFormat> channels;
    bool interleaved = false; // one sample per channel in each frame: the channels advance together
};
// The case's name, for parameterised suites.
inline std::string CaseName(const ::testing::TestParamInfo<WriterCase>& info) { return info.param.name; }

// One media sample handed to a writer.
struct MediaSampleWrite {
    std::size_t channel = 0;
    MediaSampleInfo info;
    SampleVector samples;
};

// The run: what is written, in delivery order, and what a reader must give back.
struct RunScript {
    RecordingMetadata metadata;
    std::vector<MediaSampleWrite> writes;
    std::vector<SampleVector> samples;    // per channel, all samples in order
    std::vector<MediaSampleRecord> table; // per media sample, in delivery order
};

// `sequences` sequences of `blocks` blocks; per block a preroll of 3 samples (1 for the second
// channel, which so joins later), `dataSamples` data samples in media samples of 4, the postroll,
// and an empty media sample closing the block (and the sequence after its last block).
RunScript MakeRun(const std::vector<SampleFormat>& formats, int sequences = 2, int blocks = 2, int dataSamples = 10);

// Writes `writes[first, last)` of the run.
void Feed(RecordingWriter& writer, const RunScript& run, std::size_t first, std::size_t last);
inline void Feed(RecordingWriter& writer, const RunScript& run) { Feed(writer, run, 0, run.writes.size()); }

// The samples and table rows a run holds after its first `count` writes.
RunScript Prefix(const RunScript& run, std::size_t count);

// The run's samples as the CSV format stores them: volts per sample, and each sample's time.
std::vector<std::vector<double>> Volts(const RunScript& run);
std::vector<std::vector<double>> Times(const RunScript& run);

// Checks that `actual` begins with `expected` (same format, same values).
::testing::AssertionResult StartsWith(const SampleVector& actual, const SampleVector& expected);
// Checks that the rows of each channel in `actual` are the first rows of that channel in
// `expected`.
::testing::AssertionResult IsPrefixPerChannel(const std::vector<MediaSampleRecord>& actual,
                                              const std::vector<MediaSampleRecord>& expected);

// The first bytes of a file (for header checks) and its size.
std::string Head(const std::string& path, std::size_t bytes);
std::uint64_t FileSize(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);

// Runs `body` in a child process that ends without any clean-up once it returns (as a killed
// recording process does) and checks that it returned without throwing.
::testing::AssertionResult ExitsCleanlyInChild(const std::function<void()>& body);

} // namespace rec_test
