// The chunk assembler on its own: channels' media samples in any order joined into
// interleaved or planar buffers, channels that disagree failing the stream, and what a stream
// that does not flow keeps of the data it drops.
#include "chunk_assembler.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kst::gst::Chunk;
using kst::gst::ChunkAssembler;
using kst::recording::MediaSampleInfo;
using kst::recording::SampleFormat;
using kst::recording::SampleSpan;

class GstEnvironment : public ::testing::Environment {
public:
    void SetUp() override { gst_init(nullptr, nullptr); }
};
const auto* const kGst = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

// Channel c's value of frame f in chunk k.
std::int16_t Value(int k, int c, int f) { return static_cast<std::int16_t>(k * 1000 + c * 100 + f); }

void AddChunk(ChunkAssembler& a, int k, int c, int frames, MediaSampleInfo info = {}) {
    std::vector<std::int16_t> values;
    for (int f = 0; f < frames; ++f)
        values.push_back(Value(k, c, f));
    info.referenceStart = 1000 * (k + 1);
    info.referenceStop = 1000 * (k + 2);
    a.Add(static_cast<std::size_t>(c), info, SampleSpan(SampleFormat::Int16, values.data(), values.size()));
}

std::vector<std::int16_t> Values(const Chunk& chunk) {
    std::vector<std::int16_t> v(gst_buffer_get_size(chunk.buffer) / 2);
    gst_buffer_extract(chunk.buffer, 0, v.data(), v.size() * 2);
    return v;
}

// Three channels whose media samples arrive in a different order for each chunk; each value
// lands at its frame and channel in both layouts.
TEST(ChunkAssembler, JoinsChannelsInAnyOrderInBothLayouts) {
    for (const bool interleaved : {true, false}) {
        SCOPED_TRACE(interleaved ? "interleaved" : "non-interleaved");
        ChunkAssembler a;
        a.Configure(3, SampleFormat::Int16, 1000, interleaved, 4);
        a.SetFlowing(true);
        const int orders[2][3] = {{2, 0, 1}, {1, 2, 0}};
        for (int k = 0; k < 2; ++k) {
            for (int c : orders[k])
                AddChunk(a, k, c, 5);
        }
        for (int k = 0; k < 2; ++k) {
            Chunk chunk;
            ASSERT_EQ(ChunkAssembler::Result::Chunk, a.Take(chunk));
            ASSERT_EQ(5u, chunk.frames);
            EXPECT_EQ(1000 * (k + 1), chunk.referenceStart);
            EXPECT_EQ(!interleaved, gst_buffer_get_audio_meta(chunk.buffer) != nullptr);
            const std::vector<std::int16_t> v = Values(chunk);
            ASSERT_EQ(15u, v.size());
            for (int c = 0; c < 3; ++c) {
                for (int f = 0; f < 5; ++f) {
                    const std::size_t at =
                        interleaved ? static_cast<std::size_t>(f * 3 + c) : static_cast<std::size_t>(c * 5 + f);
                    EXPECT_EQ(Value(k, c, f), v[at]) << "chunk " << k << " channel " << c << " frame " << f;
                }
            }
        }
    }
}

// Channels that cannot make one frame fail the stream with a reason; nothing is taken after.
TEST(ChunkAssembler, ChannelsThatDisagreeFailTheStream) {
    {
        ChunkAssembler a;
        a.Configure(2, SampleFormat::Int16, 1000, true, 4);
        AddChunk(a, 0, 0, 5);
        AddChunk(a, 0, 1, 4);
        Chunk chunk;
        EXPECT_EQ(ChunkAssembler::Result::Failed, a.Take(chunk));
        EXPECT_NE(std::string::npos,
                  a.Failure().find("channel 2 delivers 4 samples where the first channel delivers 5"))
            << a.Failure();
    }
    {
        ChunkAssembler a;
        a.Configure(1, SampleFormat::Int32, 1000, true, 4);
        AddChunk(a, 0, 0, 5); // int16 values
        Chunk chunk;
        EXPECT_EQ(ChunkAssembler::Result::Failed, a.Take(chunk));
        EXPECT_NE(std::string::npos, a.Failure().find("int16 samples, not the negotiated int32")) << a.Failure();
    }
}

// Not flowing (paused): adding never waits; the oldest chunks lose their data beyond the bound,
// but a block end among them still comes out, before the chunks kept, and the first chunk kept
// is flagged as a discontinuity.
TEST(ChunkAssembler, DroppedChunksKeepTheirBlockEnds) {
    ChunkAssembler a;
    a.Configure(2, SampleFormat::Int16, 1000, true, 2);
    for (int k = 0; k < 6; ++k) {
        MediaSampleInfo info;
        info.endOfBlock = k == 1;
        info.blockIndex = 7;
        for (int c = 0; c < 2; ++c)
            AddChunk(a, k, c, 3, info);
    }
    a.SetFlowing(true);
    Chunk end;
    ASSERT_EQ(ChunkAssembler::Result::Chunk, a.Take(end));
    EXPECT_EQ(nullptr, end.buffer);
    EXPECT_TRUE(end.endOfBlock);
    EXPECT_EQ(7u, end.blockIndex);
    std::vector<std::int64_t> starts;
    std::vector<bool> discontinuities;
    for (int i = 0; i < 2; ++i) {
        Chunk chunk;
        ASSERT_EQ(ChunkAssembler::Result::Chunk, a.Take(chunk));
        ASSERT_NE(nullptr, chunk.buffer);
        starts.push_back(chunk.referenceStart);
        discontinuities.push_back(chunk.discontinuity);
    }
    // Chunks 0 to 3 made room for 4 and 5 as they came; the bound is 2.
    EXPECT_EQ((std::vector<std::int64_t>{5000, 6000}), starts);
    EXPECT_EQ((std::vector<bool>{true, false}), discontinuities);
}

// Unlock makes a waiting Take return at once, and Close releases it for good.
TEST(ChunkAssembler, UnlockAndCloseEndAWait) {
    ChunkAssembler a;
    a.Configure(1, SampleFormat::Int16, 1000, true, 2);
    a.Unlock();
    Chunk chunk;
    EXPECT_EQ(ChunkAssembler::Result::Unlocked, a.Take(chunk));
    a.UnlockStop();
    a.Wake();
    EXPECT_EQ(ChunkAssembler::Result::Woken, a.Take(chunk));
    a.Close();
    AddChunk(a, 0, 0, 3); // dropped: closed
    EXPECT_EQ(ChunkAssembler::Result::Unlocked, a.Take(chunk));
}

} // namespace
