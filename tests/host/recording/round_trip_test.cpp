// Every writer read back through its reader: metadata, samples in each native format, the
// media-sample table with block and sequence boundaries, file layout and headers, and the
// samples added to even out interleaved files.
#include "recording_fixture.h"

#include "raw_format.h"
#include "recording_reader.h"

#include <gtest/gtest.h>

#include <hdf5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace rec_test;

struct RoundTripCase {
    const char* name;
    OutputFormat format;
    std::vector<SampleFormat> channels;
    WavLayout layout;
    const char* file;                   // the path given to the writer, in the test's folder
    std::vector<const char*> dataFiles; // the data files expected
    const char* magic;                  // first bytes of every data file ("" to skip)
    bool padded;                        // interleaved channels of unequal length
};

// Covers each format with mixed formats where it allows them, the WAV layouts (one file,
// forced per channel, per channel because the formats differ, a single channel), RF64 kept and
// WAV downgraded, and padding of interleaved files whose channels end unevenly.
const RoundTripCase kRoundTrips[] = {
    {"Hdf5",
     OutputFormat::Hdf5,
     {F::Int16, F::Int32, F::Float32, F::Float64},
     WavLayout::Auto,
     "run.h5",
     {"run.h5"},
     "\x89HDF",
     false},
    {"WavOneFile",
     OutputFormat::Wav,
     {F::Int32, F::Int32, F::Int32},
     WavLayout::Auto,
     "run.wav",
     {"run.wav"},
     "RIFF",
     true},
    {"WavMixedFormats",
     OutputFormat::Wav,
     {F::Int16, F::Int32, F::Float32, F::Float64},
     WavLayout::Auto,
     "run.wav",
     {"run_Channel1.wav", "run_Channel2.wav", "run_Channel3.wav", "run_Channel4.wav"},
     "RIFF",
     false},
    {"WavPerChannel",
     OutputFormat::Wav,
     {F::Int16, F::Int16},
     WavLayout::PerChannel,
     "run.wav",
     {"run_Channel1.wav", "run_Channel2.wav"},
     "RIFF",
     false},
    {"WavSingleChannel", OutputFormat::Wav, {F::Float64}, WavLayout::Auto, "one.wav", {"one.wav"}, "RIFF", false},
    {"Rf64", OutputFormat::Rf64, {F::Float32, F::Float32}, WavLayout::Auto, "run.rf64", {"run.rf64"}, "RF64", true},
    {"Csv",
     OutputFormat::Csv,
     {F::Int16, F::Int32, F::Float32, F::Float64},
     WavLayout::Auto,
     "run.csv",
     {"run.csv"},
     "Channel1_time_s",
     false},
    {"Raw",
     OutputFormat::Raw,
     {F::Int16, F::Int32, F::Float32, F::Float64},
     WavLayout::Auto,
     "run.raw",
     {"run.raw"},
     "",
     true},
};

// Rows in channel order; formats that interleave channels write each channel's rows in order,
// but not the channels in the order they were delivered.
std::vector<kst::recording::MediaSampleRecord> ByChannel(std::vector<kst::recording::MediaSampleRecord> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.channel < b.channel; });
    return rows;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ReadsBackEverySampleAndStamp) {
    const RoundTripCase& c = GetParam();
    TempFolder folder;
    const RunScript run = MakeRun(c.channels);
    WriterOptions options;
    options.wavLayout = c.layout;
    options.flushInterval = 0.01; // several flushes along the way
    const std::string path = folder.File(c.file);
    auto writer = CreateWriter(c.format, path, run.metadata, options);
    Feed(*writer, run);
    writer->Close();

    const auto files = writer->Files();
    for (const char* data : c.dataFiles) {
        SCOPED_TRACE(data);
        EXPECT_NE(files.end(), std::find(files.begin(), files.end(), folder.File(data)));
        EXPECT_EQ(std::string(c.magic), Head(folder.File(data), std::strlen(c.magic)));
    }
    const auto notices = writer->Notices();
    EXPECT_EQ(c.padded ? 1u : 0u, notices.size()) << (notices.empty() ? "" : notices.front());
    if (c.padded) {
        // The second channel ends 4 samples per block short of the others.
        EXPECT_NE(std::string::npos, notices.front().find("16 zero samples end Channel2"));
    }

    const Recording r = ReadRecording(path);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.notices.empty()) << r.notices.front();
    EXPECT_EQ(run.metadata, r.metadata);
    EXPECT_EQ(ByChannel(run.table), ByChannel(r.mediaSamples));
    ASSERT_EQ(run.samples.size(), r.samples.size());
    if (c.format == OutputFormat::Csv) {
        EXPECT_TRUE(r.volts);
        const auto volts = Volts(run);
        const auto times = Times(run);
        for (std::size_t k = 0; k < volts.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(volts[k], std::get<std::vector<double>>(r.samples[k]));
            EXPECT_EQ(times[k], r.times[k]);
        }
    } else {
        EXPECT_FALSE(r.volts);
        EXPECT_EQ(run.samples, r.samples);
    }
}

// Samples [first, first + count) of a channel, as far as it has them.
SampleVector Slice(const SampleVector& all, std::uint64_t first, std::uint64_t count) {
    return std::visit(
        [&](const auto& v) -> SampleVector {
            using V = std::decay_t<decltype(v)>;
            const std::size_t begin = static_cast<std::size_t>(std::min<std::uint64_t>(first, v.size()));
            const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(v.size() - begin, count)) + begin;
            return V(v.begin() + static_cast<std::ptrdiff_t>(begin), v.begin() + static_cast<std::ptrdiff_t>(end));
        },
        all);
}

// A reader given windows reads the same recording and keeps only the windows' samples: the
// whole channel, one inside it, one cut by the channel's end, one past it.
TEST_P(RoundTrip, WindowsKeepOnlyTheirSamples) {
    const RoundTripCase& c = GetParam();
    TempFolder folder;
    const RunScript run = MakeRun(c.channels);
    WriterOptions options;
    options.wavLayout = c.layout;
    const std::string path = folder.File(c.file);
    auto writer = CreateWriter(c.format, path, run.metadata, options);
    Feed(*writer, run);
    writer->Close();
    const Recording full = ReadRecording(path);
    std::vector<std::uint64_t> counts;
    for (const SampleVector& s : full.samples)
        counts.push_back(kst::recording::SampleCount(s));

    std::vector<kst::recording::SampleWindow> windows;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const std::uint64_t n = counts[k];
        const kst::recording::SampleWindow choices[] = {{0, UINT64_MAX}, {3, 5}, {n - 2, 10}, {n + 7, 4}};
        windows.push_back(choices[k % 4]);
    }
    // The chooser may run in the reading child (HDF5): a skeleton it does not expect makes it
    // answer with no windows, which the reader refuses.
    kst::recording::ReadOptions read;
    read.window = [&](const Recording& skeleton) {
        const bool expected = counts == skeleton.sampleCounts && full.mediaSamples == skeleton.mediaSamples &&
                              full.metadata == skeleton.metadata && skeleton.samples.empty();
        return expected ? windows : std::vector<kst::recording::SampleWindow>{};
    };
    const Recording r = ReadRecording(path, std::nullopt, read);
    EXPECT_EQ(counts, r.sampleCounts);
    EXPECT_EQ(full.mediaSamples, r.mediaSamples);
    ASSERT_EQ(counts.size(), r.samples.size());
    ASSERT_EQ(counts.size(), r.firstSamples.size());
    for (std::size_t k = 0; k < counts.size(); ++k) {
        SCOPED_TRACE(k);
        const std::uint64_t first = std::min(windows[k].first, counts[k]);
        EXPECT_EQ(first, r.firstSamples[k]);
        EXPECT_EQ(Slice(full.samples[k], first, windows[k].count), r.samples[k]);
        if (c.format == OutputFormat::Csv) {
            const SampleVector times = Slice(SampleVector(full.times[k]), first, windows[k].count);
            EXPECT_EQ(std::get<std::vector<double>>(times), r.times[k]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// Raw samples on standard output, with the stamps kept where the caller points: the data read
// from the file standard output went to, through the description.
TEST(RawOnStandardOutput, KeepsStampsOnlyWhereTheSidecarBasePoints) {
    TempFolder folder;
    const RunScript run = MakeRun({F::Int16, F::Float32});
    const std::string captured = folder.File("captured.bin");
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ::dup2(file, 1);
    ::close(file);
    std::vector<std::string> files;
    {
        WriterOptions options;
        options.sidecarBase = folder.File("stamps");
        auto writer = CreateWriter(OutputFormat::Raw, "-", run.metadata, options);
        Feed(*writer, run);
        writer->Close();
        files = writer->Files();
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    EXPECT_EQ((std::vector<std::string>{"-", folder.File("stamps.kst.json"), folder.File("stamps.samples.csv")}),
              files);

    const Recording r = kst::recording::ReadRawRecording(captured, folder.File("stamps.kst.json"));
    EXPECT_EQ(run.samples, r.samples);
    EXPECT_EQ(ByChannel(run.table), ByChannel(r.mediaSamples));
    EXPECT_TRUE(r.complete);
    // The description alone cannot say where standard output went.
    EXPECT_THROW(ReadRecording(folder.File("stamps.kst.json")), kst::recording::RecordingError);

    // Without a sidecar base, standard output carries the samples only, and the writer says so.
    auto bare = CreateWriter(OutputFormat::Raw, "-", run.metadata);
    ASSERT_EQ(1u, bare->Notices().size());
    EXPECT_NE(std::string::npos, bare->Notices().front().find("stamps and the recording's description are not kept"));
    bare->Close();
}

// The table of a structured run marks each boundary once per channel and block; the empty media
// samples carry the block and sequence ends.
TEST(RecordingTable, MarksBlockAndSequenceBoundaries) {
    TempFolder folder;
    const RunScript run = MakeRun({F::Int16, F::Float64}, 2, 3, 8);
    auto writer = CreateWriter(OutputFormat::Hdf5, folder.File("b.h5"), run.metadata);
    Feed(*writer, run);
    writer->Close();
    const Recording r = ReadRecording(folder.File("b.h5"));
    int startsOfSequence = 0, endsOfSequence = 0, startsOfBlock = 0, endsOfBlock = 0, overrange = 0, empty = 0;
    for (const auto& row : r.mediaSamples) {
        startsOfSequence += row.info.startOfSequence;
        endsOfSequence += row.info.endOfSequence;
        startsOfBlock += row.info.startOfBlock;
        endsOfBlock += row.info.endOfBlock;
        overrange += row.info.overrange;
        if (row.sampleCount == 0) {
            ++empty;
            EXPECT_TRUE(row.info.endOfBlock);
        }
    }
    EXPECT_EQ(2 * 2, startsOfSequence); // sequences x channels
    EXPECT_EQ(2 * 2, endsOfSequence);
    EXPECT_EQ(2 * 3 * 2, startsOfBlock); // sequences x blocks x channels
    EXPECT_EQ(2 * 3 * 2, endsOfBlock);
    EXPECT_EQ(2 * 3, overrange); // one media sample of the first channel per block
    EXPECT_EQ(2 * 3 * 2, empty);
    ASSERT_FALSE(r.mediaSamples.empty());
    EXPECT_TRUE(r.mediaSamples.front().info.discontinuity);
    EXPECT_EQ(-3.0 / 1000.0, r.mediaSamples.front().info.mediaStart);
}

// A fixed-length text attribute of an object.
std::string TextAttribute(hid_t object, const char* name) {
    const hid_t a = H5Aopen(object, name, H5P_DEFAULT);
    if (a < 0) return {};
    const hid_t type = H5Aget_type(a);
    std::string text(H5Tget_size(type), '\0');
    H5Aread(a, type, text.data());
    H5Tclose(type);
    H5Aclose(a);
    return text.substr(0, text.find('\0'));
}

// The HDF5 file as another program sees it: native types in chunked, extendible datasets, and
// the run's values as attributes.
TEST(Hdf5Layout, ChannelsAreChunkedExtendibleDatasetsInTheirNativeTypes) {
    TempFolder folder;
    const RunScript run = MakeRun({F::Int16, F::Int32, F::Float32, F::Float64}, 1, 1, 4);
    auto writer = CreateWriter(OutputFormat::Hdf5, folder.File("l.h5"), run.metadata);
    Feed(*writer, run);
    writer->Close();

    const hid_t file = H5Fopen(folder.File("l.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const struct {
        const char* name;
        hid_t type;
    } kDatasets[] = {{"channels/Channel1", H5T_STD_I16LE},
                     {"channels/Channel2", H5T_STD_I32LE},
                     {"channels/Channel3", H5T_IEEE_F32LE},
                     {"channels/Channel4", H5T_IEEE_F64LE}};
    for (const auto& d : kDatasets) {
        SCOPED_TRACE(d.name);
        const hid_t dataset = H5Dopen2(file, d.name, H5P_DEFAULT);
        ASSERT_GE(dataset, 0);
        const hid_t type = H5Dget_type(dataset);
        EXPECT_GT(H5Tequal(type, d.type), 0);
        const hid_t properties = H5Dget_create_plist(dataset);
        EXPECT_EQ(H5D_CHUNKED, H5Pget_layout(properties));
        const hid_t space = H5Dget_space(dataset);
        hsize_t size = 0, max = 0;
        H5Sget_simple_extent_dims(space, &size, &max);
        EXPECT_EQ(H5S_UNLIMITED, max);
        // Checked by a Fletcher32 checksum per chunk.
        bool fletcher = false;
        for (int f = 0; f < H5Pget_nfilters(properties); ++f) {
            unsigned flags = 0;
            std::size_t n = 0;
            fletcher |= H5Pget_filter2(properties, static_cast<unsigned>(f), &flags, &n, nullptr, 0, nullptr,
                                       nullptr) == H5Z_FILTER_FLETCHER32;
        }
        EXPECT_TRUE(fletcher);
        // The unit of a value times scale_volt, and the channel's number.
        EXPECT_EQ("V", TextAttribute(dataset, "units"));
        std::int32_t number = 0;
        const hid_t numberAttribute = H5Aopen(dataset, "channel_number", H5P_DEFAULT);
        ASSERT_GE(numberAttribute, 0);
        H5Aread(numberAttribute, H5T_NATIVE_INT32, &number);
        H5Aclose(numberAttribute);
        EXPECT_EQ(d.name[std::strlen(d.name) - 1] - '0', number);
        H5Sclose(space);
        H5Pclose(properties);
        H5Tclose(type);
        H5Dclose(dataset);
    }
    EXPECT_NE(std::string::npos, TextAttribute(file, "time_reference").find("utc_start_time is when"));
    double rate = 0.0;
    const hid_t attribute = H5Aopen(file, "sample_rate", H5P_DEFAULT);
    ASSERT_GE(attribute, 0);
    H5Aread(attribute, H5T_NATIVE_DOUBLE, &rate);
    H5Aclose(attribute);
    EXPECT_EQ(1000.0, rate);
    EXPECT_GT(H5Aexists(file, "utc_start_time"), 0);
    EXPECT_GT(H5Lexists(file, "media_samples", H5P_DEFAULT), 0);
    H5Fclose(file);
}

// Time stamps and their text form.
TEST(ReferenceTime, ConvertsToAndFromIso8601) {
    using kst::recording::ReferenceTimeFromIso8601;
    using kst::recording::ReferenceTimeToIso8601;
    const struct {
        std::int64_t time;
        const char* text;
    } kTimes[] = {{0, "1601-01-01T00:00:00.0000000Z"},
                  {116444736000000000, "1970-01-01T00:00:00.0000000Z"},
                  {133590384005000000, "2024-05-01T12:00:00.5000000Z"},
                  {133590384001234567, "2024-05-01T12:00:00.1234567Z"}};
    for (const auto& t : kTimes) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(t.text, ReferenceTimeToIso8601(t.time));
        EXPECT_EQ(t.time, ReferenceTimeFromIso8601(t.text));
    }
    EXPECT_EQ(133590384005000000, ReferenceTimeFromIso8601("2024-05-01T12:00:00.5Z"));
    for (const char* bad : {"", "2024-05-01", "2024-13-01T00:00:00Z", "2024-05-01T12:00:00", "2024-05-01T12:00:00.Z"}) {
        EXPECT_FALSE(ReferenceTimeFromIso8601(bad)) << bad;
    }
}

// The output of a command with its standard error, and its exit status.
std::string CommandOutput(const std::string& command, int& status) {
    std::string text;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        status = ::pclose(pipe);
    } else {
        status = -1;
    }
    return text;
}

// Float WAV files, one file and one per channel, as sox reads them: every sample and no warning
// about the header (the run's values reach beyond full scale, which sox reports as clipping).
// Integer files for comparison.
TEST(WavReaders, SoxTakesEveryWavFileWithoutAWarning) {
    int status = 0;
    CommandOutput("sox --version", status);
    if (status != 0) GTEST_SKIP() << "sox is not installed";
    const struct {
        std::vector<SampleFormat> formats;
        std::vector<std::string> files;
    } kCases[] = {
        {{SampleFormat::Float32, SampleFormat::Float32}, {"run.wav"}},
        {{SampleFormat::Float64, SampleFormat::Float64}, {"run.wav"}},
        {{SampleFormat::Float32, SampleFormat::Float64}, {"run_Channel1.wav", "run_Channel2.wav"}},
        {{SampleFormat::Int16, SampleFormat::Int32}, {"run_Channel1.wav", "run_Channel2.wav"}},
    };
    for (const auto& c : kCases) {
        TempFolder folder;
        const RunScript run = MakeRun(c.formats);
        auto writer = CreateWriter(OutputFormat::Wav, folder.File("run.wav"), run.metadata);
        Feed(*writer, run);
        writer->Close();
        EXPECT_EQ(run.samples, kst::recording::ReadRecording(folder.File("run.wav")).samples);
        for (const std::string& file : c.files) {
            SCOPED_TRACE(file);
            const std::string text = CommandOutput("sox '" + folder.File(file) + "' -n stat", status);
            EXPECT_EQ(0, status) << text;
            EXPECT_EQ(std::string::npos, text.find("header")) << text; // clipping of the extremes is fine
            EXPECT_NE(std::string::npos, text.find("Samples read")) << text;
        }
    }
}

} // namespace
