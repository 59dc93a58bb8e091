// The HDF5 writer with a metadata cache bound of zero, so that every flush closes and reopens
// its datasets: nothing may be lost or reordered across the reopenings, and a recording killed
// between flushes still opens with the data of its last flush.
#include "recording_fixture.h"

#include "hdf5_format.h"
#include "recording_reader.h"

#include <gtest/gtest.h>

#include <hdf5.h>

#include <fstream>

namespace {

using namespace rec_test;
using kst::recording::CreateHdf5Writer;
using kst::recording::Hdf5MemoryLimits;
using kst::recording::SampleCount;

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
    // Flushes (and reopens) many times up to half of the run, then writes the rest, several
    // chunks per channel, without a flush and dies.
    ASSERT_TRUE(ExitsCleanlyInChild([&] {
        WriterOptions options;
        options.flushInterval = 1e9;
        auto writer = CreateHdf5Writer(path, run.metadata, options, kShedAlways).release();
        for (std::size_t at = 0; at < half; at += 97) {
            Feed(*writer, run, at, std::min(at + 97, half));
            writer->Flush();
        }
        Feed(*writer, run, half, run.writes.size());
    }));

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

// The address and size of a dataset's first chunk in the file.
bool FirstChunk(const std::string& path, const char* dataset, haddr_t& address, hsize_t& size) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return false;
    const hid_t d = H5Dopen2(file, dataset, H5P_DEFAULT);
    bool found = false;
    if (d >= 0) {
        const hid_t space = H5Dget_space(d);
        hsize_t offset[1] = {0};
        unsigned mask = 0;
        found = H5Dget_chunk_info(d, space, 0, offset, &mask, &address, &size) >= 0 && size > 0;
        H5Sclose(space);
        H5Dclose(d);
    }
    H5Fclose(file);
    return found;
}

// A byte flipped in a channel's data or in the media-sample table: the chunk's checksum finds it
// and the reader names the file, where it would otherwise have given wrong values.
TEST(Hdf5Checksums, AFlippedByteInTheDataIsFound) {
    const rec_test::RunScript run = rec_test::MakeRun({SampleFormat::Int32, SampleFormat::Float64});
    for (const char* dataset : {"/channels/Channel1", "/channels/Channel2", "/media_samples"}) {
        SCOPED_TRACE(dataset);
        rec_test::TempFolder folder;
        const std::string path = folder.File("run.h5");
        {
            auto writer = kst::recording::CreateWriter(kst::recording::OutputFormat::Hdf5, path, run.metadata);
            rec_test::Feed(*writer, run);
            writer->Close();
        }
        ASSERT_EQ(run.samples, kst::recording::ReadRecording(path).samples);
        haddr_t address = 0;
        hsize_t size = 0;
        ASSERT_TRUE(FirstChunk(path, dataset, address, size));
        {
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(static_cast<std::streamoff>(address + size / 2));
            char byte = 0;
            file.read(&byte, 1);
            byte = static_cast<char>(byte ^ 0x10);
            file.seekp(static_cast<std::streamoff>(address + size / 2));
            file.write(&byte, 1);
        }
        EXPECT_THROW(kst::recording::ReadRecording(path), kst::recording::RecordingError);
    }
}

} // namespace
