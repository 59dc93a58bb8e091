// Writers whose target fails: a folder that does not exist, a full device, a disk that fills
// during the run, a process killed between flushes; and the argument checks of the writer.
#include "file_size_limit.h"
#include "recording_fixture.h"

#include "recording_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace rec_test;

using FormatCase = WriterCase;

// One case per writer; the interleaving ones with channels that end unevenly.
const FormatCase kFormats[] = {
    {"Hdf5", OutputFormat::Hdf5, "run.h5", {F::Int16, F::Float64}, false},
    {"Wav", OutputFormat::Wav, "run.wav", {F::Int32, F::Int32}, true},
    {"WavPerChannel", OutputFormat::Wav, "run.wav", {F::Int16, F::Float32}, false},
    {"Rf64", OutputFormat::Rf64, "run.rf64", {F::Float32}, false},
    {"Csv", OutputFormat::Csv, "run.csv", {F::Int16, F::Float32}, true},
    {"Raw", OutputFormat::Raw, "run.raw", {F::Int32, F::Int16}, true},
};

// A recording cut off after `flushed` was made readable: what it holds is the run's beginning,
// up to its last complete media sample: the flushed samples (for interleaved files, the frames
// all channels had completed) but for at most the last media sample per channel, which the
// table does not list yet; data and table agree.
void ExpectHoldsTheFlush(const Recording& r, const RunScript& run, const RunScript& flushed, const FormatCase& c) {
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(IsPrefixPerChannel(r.mediaSamples, run.table));
    const std::size_t n = run.samples.size();
    ASSERT_EQ(n, r.samples.size());
    // An interleaved file can only hold frames that every channel has reached, so its shortest
    // channel sets the limit: with 120 and 80 samples flushed, 80 can be demanded of both.
    std::uint64_t least = UINT64_MAX;
    for (const auto& s : flushed.samples)
        least = std::min<std::uint64_t>(least, kst::recording::SampleCount(s));
    // Samples per channel according to the table, summed over its rows, to be compared with the
    // samples actually read.
    std::vector<std::uint64_t> listed(n, 0);
    for (const auto& row : r.mediaSamples)
        listed[row.channel] += row.sampleCount;
    const auto volts = Volts(run);
    for (std::size_t k = 0; k < n; ++k) {
        SCOPED_TRACE("channel " + std::to_string(k + 1));
        const std::uint64_t got = kst::recording::SampleCount(r.samples[k]);
        if (c.format == OutputFormat::Csv) {
            const auto& v = std::get<std::vector<double>>(r.samples[k]);
            // Must stop here on failure: std::equal below takes its length from v alone and would
            // read past the end of a shorter volts[k].
            ASSERT_LE(v.size(), volts[k].size());
            EXPECT_TRUE(std::equal(v.begin(), v.end(), volts[k].begin()));
        } else {
            EXPECT_TRUE(StartsWith(run.samples[k], r.samples[k]));
        }
        const std::uint64_t must = c.interleaved ? least : kst::recording::SampleCount(flushed.samples[k]);
        EXPECT_EQ(listed[k], got) << "the data and the table disagree";
        // Allows four samples less than were flushed: with 80 flushed, 76 read back pass and 75
        // fail. The 4 is added to got because must - 4 would wrap around, both being unsigned,
        // when fewer than four samples were flushed.
        EXPECT_GE(got + 4, must) << "samples of the last flush are missing";
    }
}

// Every TEST_P below runs once for each entry of kFormats, so its expectations must hold for all
// the writers or branch on the format.
class WriterFailure : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WriterFailure, AFolderThatDoesNotExistIsNamedInTheError) {
    const FormatCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.File("missing/" + std::string(c.file));
    const RunScript run = MakeRun(c.channels, 1, 1, 4);
    try {
        auto writer = CreateWriter(c.format, path, run.metadata);
        FAIL() << "created a writer in a folder that does not exist";
    } catch (const RecordingError& e) {
        // Compares the folder only, because the file name need not be c.file: a WAV recording with
        // one file per channel makes names such as run_Channel1.wav.
        EXPECT_EQ(0u, e.File().rfind(folder.File("missing/")));
        EXPECT_NE(std::string::npos, e.Reason().find("No such file or directory")) << e.what();
    }
}

TEST_P(WriterFailure, AFullDeviceIsReportedWithTheFileAndTheReason) {
    const FormatCase& c = GetParam();
    TempFolder folder;
    // One channel is enough and keeps the WavPerChannel case on a single file, so that the error
    // can be expected to name /dev/full itself.
    const RunScript run = MakeRun({c.channels.front()}, 1, 1, 4);
    WriterOptions options;
    options.sidecarBase = folder.File("sidecar"); // the description and table need a real folder
    try {
        // The error may come from any of these four calls, as a writer may hold data back until it
        // flushes or closes; the try block therefore spans them all.
        auto writer = CreateWriter(c.format, "/dev/full", run.metadata, options);
        Feed(*writer, run);
        writer->Flush();
        writer->Close();
        FAIL() << "wrote to a full device without an error";
    } catch (const RecordingError& e) {
        EXPECT_EQ("/dev/full", e.File());
        // A device is written in place; HDF5, which needs a file of its own, refuses it.
        const char* reason =
            c.format == OutputFormat::Hdf5 ? "a device or FIFO of that name is in the way" : "No space left on device";
        EXPECT_NE(std::string::npos, e.Reason().find(reason)) << e.what();
    }
    // Regular recordings are made under a temporary name and then take their final one. Doing that
    // here, or removing the file after the failure, would leave something other than a character
    // device at this path.
    struct stat st {};
    ASSERT_EQ(0, ::stat("/dev/full", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a device is never replaced";
}

TEST_P(WriterFailure, ADiskThatFillsUpKeepsWhatTheLastFlushWrote) {
    const FormatCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.File(c.file);
    // Far more than fits below the limit: 64 blocks of 4000 samples per channel.
    const RunScript run = MakeRun(c.channels, 8, 8, 4000);
    WriterOptions options;
    // Too long an interval to pass during the test. Flushes then come only from the loop below,
    // and flushedWrites tells exactly what they covered.
    options.flushInterval = 1e9; // flushed by the test only
    // How many writes, counted from the start of the run, the last successful flush covered.
    std::size_t flushedWrites = 0;
    std::optional<RecordingError> failure;
    {
        // The limit is 262144 bytes. Even the smallest data file, Int16 in a file of its own,
        // would need 64 * 4000 * 2 = 512000. Being declared before the writer, the limit outlives
        // it, so closing happens under it too; the block ends before the recording is read back.
        const kst_test::FileSizeLimit limit(256 * 1024);
        auto writer = CreateWriter(c.format, path, run.metadata, options);
        for (std::size_t k = 0; k < run.writes.size() && !failure; ++k) {
            try {
                Feed(*writer, run, k, k + 1);
                // Flushes after writes 40, 80, 120 and so on: k = 39 gives flushedWrites = 40. The
                // count is set after Flush returns, so a flush that throws leaves the previous
                // count in force.
                if (k % 40 == 39) {
                    writer->Flush();
                    flushedWrites = k + 1;
                }
            } catch (const RecordingError& e) {
                // Keeps a copy beyond the handler: it ends the loop, and its text is compared with
                // the error of the next write.
                failure = e;
            }
        }
        ASSERT_TRUE(failure) << "the whole run fitted below the limit";
        EXPECT_NE(std::string::npos, failure->Reason().find("File too large")) << failure->what();
        // Any file of the recording may be the one to hit the limit, so only the folder is
        // checked.
        EXPECT_EQ(0u, failure->File().rfind(folder.Path()));
        // A failed writer refuses more samples with the same error, and closes without throwing.
        try {
            Feed(*writer, run, 0, 1);
            ADD_FAILURE() << "a failed writer took more samples";
        } catch (const RecordingError& e) {
            EXPECT_STREQ(failure->what(), e.what());
        }
        EXPECT_NO_THROW(writer->Close());
    }
    // Without a completed flush the prefix would be empty, and the check for missing samples would
    // pass whatever the file held.
    ASSERT_GT(flushedWrites, 0u);
    ExpectHoldsTheFlush(ReadRecording(path), run, Prefix(run, flushedWrites), c);
}

TEST_P(WriterFailure, AKilledRecordingReadsBackToItsLastFlush) {
    const FormatCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.File(c.file);
    const RunScript run = MakeRun(c.channels, 2, 2, 40);
    // Splits the run by writes, not by samples, so the channels need not have equally many samples
    // at the flush. Prefix(run, half) below works out what each one had.
    const std::size_t half = run.writes.size() / 2;
    // The recording process: flushes half of the run, writes the rest and dies.
    ASSERT_TRUE(ExitsCleanlyInChild([&] {
        WriterOptions options;
        options.flushInterval = 1e9;
        // Releasing the pointer means that no destructor runs for the writer when the lambda ends.
        // Nothing closes the recording, as when the process is killed.
        auto writer = CreateWriter(c.format, path, run.metadata, options).release();
        Feed(*writer, run, 0, half);
        writer->Flush();
        // These writes are never flushed explicitly. Some may still have reached the files, so the
        // check afterwards takes the flushed half as a lower bound and the whole run as the upper
        // one.
        Feed(*writer, run, half, run.writes.size());
    }));

    const Recording r = ReadRecording(path);
    // The reader must also say that it had to deal with a recording that was cut short, not just
    // return fewer samples.
    EXPECT_FALSE(r.notices.empty());
    ExpectHoldsTheFlush(r, run, Prefix(run, half), c);
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterFailure, ::testing::ValuesIn(kFormats), CaseName);

// Arguments a writer refuses without failing: it stays usable.
TEST(WriterArguments, RefusesWrongChannelsAndFormatsAndStaysUsable) {
    TempFolder folder;
    const RunScript run = MakeRun({F::Int16, F::Float32}, 1, 1, 4);
    auto writer = CreateWriter(OutputFormat::Hdf5, folder.File("a.h5"), run.metadata);
    const std::int16_t codes[2] = {1, 2};
    const double values[2] = {0.5, 0.25};
    const struct {
        const char* name;
        // Counted from 0, while the default names count from 1: index 2 is the first one past the
        // two channels, and index 1 appears in the message as Channel2.
        std::size_t channel;
        kst::recording::SampleSpan samples;
        const char* reason;
    } kRefused[] = {
        {"channel out of range", 2, std::span<const std::int16_t>(codes), "channel index 2 is not in the recording"},
        {"wrong format", 1, std::span<const double>(values), "Channel2 records float32 samples, not float64"},
        {"no data", 0, kst::recording::SampleSpan(F::Int16, nullptr, 2), "samples given without data"},
    };
    for (const auto& r : kRefused) {
        SCOPED_TRACE(r.name);
        try {
            writer->Write(r.channel, {}, r.samples);
            ADD_FAILURE() << "accepted";
        } catch (const RecordingError& e) {
            EXPECT_EQ(folder.File("a.h5"), e.File());
            EXPECT_NE(std::string::npos, e.Reason().find(r.reason)) << e.what();
        }
    }
    Feed(*writer, run);
    writer->Close();
    // Equality with the whole run also shows that none of the refused calls left a sample behind.
    EXPECT_EQ(run.samples, ReadRecording(folder.File("a.h5")).samples);
    // Channel and format are valid here, so the closed writer is the only reason to refuse.
    EXPECT_THROW(writer->Write(0, {}, std::span<const std::int16_t>(codes)), RecordingError);
}

TEST(WriterArguments, RefusesUnusableMetadataBeforeCreatingFiles) {
    TempFolder folder;
    const struct {
        const char* name;
        // Spoils one property of otherwise valid metadata, so the reason found in the error
        // belongs to that property.
        void (*change)(RecordingMetadata&);
        const char* reason;
    } kCases[] = {
        {"no channels", [](RecordingMetadata& m) { m.channels.clear(); }, "no channels"},
        {"no rate", [](RecordingMetadata& m) { m.sampleRate = 0.0; }, "sample rate must be a positive number"},
        {"empty name", [](RecordingMetadata& m) { m.channels[0].name.clear(); }, "empty name"},
        {"slash", [](RecordingMetadata& m) { m.channels[0].name = "a/b"; }, "not allowed"},
        {"twice", [](RecordingMetadata& m) { m.channels[1].name = m.channels[0].name; }, "used twice"},
        {"settings", [](RecordingMetadata& m) { m.filterSettings = "{rate:"; }, "not valid JSON"},
    };
    for (const auto& c : kCases) {
        for (OutputFormat format : {OutputFormat::Hdf5, OutputFormat::Wav, OutputFormat::Csv, OutputFormat::Raw}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(kst::recording::OutputFormatName(format)));
            // Made anew for each format and case, since the change would otherwise carry over into
            // the next round.
            RecordingMetadata m = MakeMetadata({F::Int16, F::Int16});
            c.change(m);
            const std::string path = folder.File("m." + std::string(kst::recording::OutputFormatName(format)));
            try {
                CreateWriter(format, path, m);
                ADD_FAILURE() << "accepted";
            } catch (const RecordingError& e) {
                EXPECT_NE(std::string::npos, e.Reason().find(c.reason)) << e.what();
            }
            EXPECT_EQ(0u, FileSize(path));
        }
    }
}

} // namespace
