// The HDF5 writer with a metadata cache bound of zero, so that every flush closes and reopens
// its datasets: nothing may be lost or reordered across the reopenings, and a recording killed
// between flushes still opens with the data of its last flush.
#include "recording_fixture.h"

#include "hdf5_format.h"
#include "recording_reader.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace rec_test;
using kst::recording::CreateHdf5Writer;
using kst::recording::Hdf5MemoryLimits;
using kst::recording::ReadRecording;
using kst::recording::SampleCount;
using kst::recording::WriterOptions;
using F = SampleFormat;

// About ten chunks per channel (chunks hold 1024 samples at the fixture's 1000 samples/s).
RunScript LongRun() { return MakeRun({F::Int16, F::Int32, F::Float32, F::Float64}, 4, 4, 600); }

constexpr Hdf5MemoryLimits kShedAlways{0};

TEST(Hdf5MetadataShedding, ReopenedDatasetsKeepEverySampleAndRow) {
    TempFolder folder;
    const RunScript run = LongRun();
    WriterOptions options;
    options.flushInterval = 0.1; // a flush, and so a reopening, about every 100 samples
    auto writer = CreateHdf5Writer(folder.File("run.h5"), run.metadata, options, kShedAlways);
    Feed(*writer, run);
    writer->Close();

    const Recording r = ReadRecording(folder.File("run.h5"));
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(run.samples, r.samples);
    EXPECT_EQ(run.table, r.mediaSamples);
}

TEST(Hdf5MetadataShedding, AKilledRecordingReadsBackToItsLastFlush) {
    TempFolder folder;
    const std::string path = folder.File("run.h5");
    const RunScript run = LongRun();
    const std::size_t half = run.writes.size() / 2;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Flushes (and reopens) many times up to half of the run, then writes the rest, several
        // chunks per channel, without a flush and dies.
        int code = 0;
        try {
            WriterOptions options;
            options.flushInterval = 1e9;
            auto writer = CreateHdf5Writer(path, run.metadata, options, kShedAlways).release();
            for (std::size_t at = 0; at < half; at += 97) {
                Feed(*writer, run, at, std::min(at + 97, half));
                writer->Flush();
            }
            Feed(*writer, run, half, run.writes.size());
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));

    const Recording r = ReadRecording(path);
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(IsPrefixPerChannel(r.mediaSamples, run.table));
    const RunScript flushed = Prefix(run, half);
    ASSERT_EQ(run.samples.size(), r.samples.size());
    for (std::size_t k = 0; k < run.samples.size(); ++k) {
        SCOPED_TRACE("channel " + std::to_string(k + 1));
        EXPECT_TRUE(StartsWith(run.samples[k], r.samples[k]));
        EXPECT_EQ(SampleCount(flushed.samples[k]), SampleCount(r.samples[k]));
    }
    EXPECT_EQ(flushed.table.size(), r.mediaSamples.size());
}

} // namespace
