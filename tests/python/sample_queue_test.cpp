// stream()'s queue with one producer thread per channel, as the sink's pins call it: what is
// handed over and what is counted as dropped always add up, each channel's entries keep their
// order, and Close and Unbound release producers that wait for room.
#include "sample_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using kst::python::QueuedSample;
using kst::python::SampleQueue;
using kst::recording::MediaSampleInfo;
using kst::recording::SampleFormat;
using kst::recording::SampleSpan;

constexpr std::size_t kChannels = 4;
constexpr std::size_t kValues = 8; // per media sample
constexpr int kPerChannel = 200;

std::vector<kst::cli::SessionChannel> Channels() {
    std::vector<kst::cli::SessionChannel> channels(kChannels);
    for (std::size_t k = 0; k < kChannels; ++k) {
        channels[k].number = static_cast<int>(k + 1);
        channels[k].format = SampleFormat::Int16;
        channels[k].scaleVolt = 0.5;
    }
    return channels;
}

// Pushes kPerChannel media samples on each channel from a thread of its own; values are the
// media sample's number, so the consumer can check order and conversion.
std::vector<std::thread> Produce(SampleQueue& queue) {
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < kChannels; ++k) {
        threads.emplace_back([&queue, k] {
            const kst::cli::SampleTap tap = queue.Tap();
            std::vector<std::int16_t> values(kValues);
            for (int i = 0; i < kPerChannel; ++i) {
                values.assign(kValues, static_cast<std::int16_t>(i));
                MediaSampleInfo info;
                info.blockIndex = static_cast<std::uint32_t>(i);
                tap(k, info, SampleSpan(SampleFormat::Int16, values.data(), values.size()));
            }
        });
    }
    return threads;
}

void Join(std::vector<std::thread>& threads) {
    for (std::thread& t : threads)
        t.join();
}

TEST(SampleQueue, DroppingKeepsTheCapacityAndCountsEveryValueLeftOut) {
    SampleQueue queue(Channels(), 3, /*dropWhenFull=*/true, /*keepRaw=*/true);
    std::vector<std::thread> producers = Produce(queue);
    Join(producers); // nobody reads meanwhile: all but three are dropped

    std::vector<std::uint64_t> handed(kChannels, 0);
    int entries = 0;
    while (auto e = queue.Pop()) {
        ++entries;
        handed[e->channel] += e->volts.count;
        ASSERT_TRUE(e->raw.has_value());
        EXPECT_EQ(e->raw->count, e->volts.count);
        const double* volts = static_cast<const double*>(e->volts.data);
        EXPECT_EQ(volts[0], 0.5 * e->info.blockIndex); // code x the channel's volts per code
    }
    EXPECT_EQ(entries, 3);
    const auto dropped = queue.Dropped();
    for (std::size_t k = 0; k < kChannels; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(handed[k] + dropped[k].samples, std::uint64_t{kPerChannel} * kValues);
        EXPECT_EQ(dropped[k].samplesAfterClose, 0u);
    }
}

TEST(SampleQueue, WaitingForRoomHandsOverEverythingInOrder) {
    SampleQueue queue(Channels(), 2, /*dropWhenFull=*/false, /*keepRaw=*/false);
    std::vector<std::thread> producers = Produce(queue);
    std::vector<std::vector<std::uint32_t>> seen(kChannels);
    std::vector<std::uint64_t> next(kChannels, 0);
    for (int got = 0; got < static_cast<int>(kChannels) * kPerChannel;) {
        EXPECT_LE(queue.Size(), 2u);
        auto e = queue.Pop();
        if (!e) {
            std::this_thread::yield();
            continue;
        }
        ++got;
        EXPECT_FALSE(e->raw.has_value());
        EXPECT_EQ(e->firstSample, next[e->channel]); // no hole in the channel's values
        next[e->channel] += e->volts.count;
        seen[e->channel].push_back(e->info.blockIndex);
    }
    Join(producers);
    for (std::size_t k = 0; k < kChannels; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(seen[k].size(), static_cast<std::size_t>(kPerChannel));
        for (int i = 0; i < kPerChannel; ++i)
            EXPECT_EQ(seen[k][static_cast<std::size_t>(i)], static_cast<std::uint32_t>(i));
        EXPECT_EQ(queue.Dropped()[k].mediaSamples, 0u);
    }
}

// Producers that wait for room are released by either end of a stream; nothing is lost
// without a count whichever way it ends.
TEST(SampleQueue, CloseAndUnboundReleaseWaitingProducers) {
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "Close" : "Unbound");
        SampleQueue queue(Channels(), 1, /*dropWhenFull=*/false, /*keepRaw=*/false);
        std::vector<std::thread> producers = Produce(queue);
        if (close) {
            queue.Close();
        } else {
            queue.Unbound();
        }
        Join(producers); // would never return if a producer still waited
        std::uint64_t handed = 0;
        while (auto e = queue.Pop())
            handed += e->volts.count;
        std::uint64_t dropped = 0, afterClose = 0;
        for (const auto& d : queue.Dropped()) {
            dropped += d.samples;
            afterClose += d.samplesAfterClose;
        }
        EXPECT_EQ(handed + dropped, std::uint64_t{kChannels} * kPerChannel * kValues);
        if (close) {
            EXPECT_EQ(handed, 0u);
            EXPECT_EQ(afterClose, dropped);
        } else {
            EXPECT_EQ(dropped, 0u);
        }
    }
}

} // namespace
