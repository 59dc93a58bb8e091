// Channels fed from threads of their own, as the output queues of the pins deliver them: every
// channel's samples and rows come back in its order, whatever the interleaving of the threads.
#include "recording_fixture.h"

#include "recording_reader.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace rec_test;

class ConcurrentWrites : public ::testing::TestWithParam<OutputFormat> {};

TEST_P(ConcurrentWrites, KeepEachChannelsOrder) {
    TempFolder folder;
    const RunScript run = MakeRun({F::Int16, F::Int32, F::Float32, F::Float64}, 2, 3, 40);
    const std::string path = folder.File(GetParam() == OutputFormat::Hdf5 ? "threads.h5" : "threads.raw");
    kst::recording::WriterOptions options;
    options.flushInterval = 0.02; // flushes happen amid the threads' writes
    auto writer = CreateWriter(GetParam(), path, run.metadata, options);
    std::vector<std::thread> threads;
    for (std::size_t channel = 0; channel < run.metadata.channels.size(); ++channel) {
        threads.emplace_back([&, channel] {
            for (std::size_t k = 0; k < run.writes.size(); ++k) {
                if (run.writes[k].channel == channel) Feed(*writer, run, k, k + 1);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    writer->Close();

    const Recording r = ReadRecording(path);
    EXPECT_EQ(run.samples, r.samples);
    EXPECT_TRUE(IsPrefixPerChannel(r.mediaSamples, run.table));
    EXPECT_EQ(run.table.size(), r.mediaSamples.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, ConcurrentWrites, ::testing::Values(OutputFormat::Hdf5, OutputFormat::Raw),
                         [](const auto& info) { return std::string(kst::recording::OutputFormatName(info.param)); });

} // namespace
