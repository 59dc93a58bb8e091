// kst acquire over the real synthesizer with the timer on the manual clock: 10 s of data time
// into a sink that keeps up and into one slower than the data (each media sample of the first
// channel costs three timer periods). Whatever the pace, every sample the stamps say was
// produced is delivered and written, every break in the stamps is flagged, and the summary's
// figures are those the sink received; a slow sink shows as missed timer ticks, not as loss.
#include "cli_run.h"
#include "kst_test_support.h"

#include "temp_registry.h"

#include <mmtimer_testing.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

using kst::recording::MediaSampleInfo;
using kst_cli_test::Kst;
using kst_cli_test::KstRun;
using kst_cli_test::TappedChannel;
using nlohmann::json;

const bool kTemporaryStore = kst_test::UseTemporaryRegistry();

constexpr DWORD kPeriodMs = 100; // --media-sample-length 0.1
constexpr double kRate = 1000.0;
constexpr std::uint64_t kTick = 100; // samples per media sample and board block

// Steps the manual clock one timer period at a time, each step waiting until the timer has
// handed its tick to the worker, until it is destroyed.
class ClockDriver {
public:
    ClockDriver()
        : m_thread([this] {
              while (!m_quit.load()) {
                  MmTimerTestStep(kPeriodMs);
                  std::this_thread::yield();
              }
          }) {}
    ~ClockDriver() {
        m_quit.store(true);
        m_thread.join();
    }
    ClockDriver(const ClockDriver&) = delete;
    ClockDriver& operator=(const ClockDriver&) = delete;

private:
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

struct Case {
    const char* name;
    bool slow; // the first channel's media samples cost three timer periods each
    std::vector<std::string> args;
    std::uint32_t preroll[2];      // of the two channels
    std::uint64_t samplesPerBlock; // 0: continuous
};

// The places in one channel's media samples where the stamps do not join the last media sample
// of the block (or a block starts); each must carry the discontinuity flag.
std::uint64_t UnflaggedBreaks(const TappedChannel& c, std::uint32_t preroll) {
    std::uint64_t unflagged = 0;
    bool inBlock = false;
    double stop = 0.0;
    for (const MediaSampleInfo& i : c.infos) {
        const double expected = inBlock ? stop : -static_cast<double>(preroll) / kRate;
        const bool joins = inBlock && !i.startOfBlock && std::llround((i.mediaStart - expected) * kRate) == 0;
        if (!joins && !i.discontinuity) ++unflagged;
        inBlock = !i.endOfBlock;
        stop = i.mediaStop;
    }
    return unflagged;
}

class SlowSink : public ::testing::Test {
protected:
    void SetUp() override {
        kst_cli_test::RegisterModules();
        ASSERT_TRUE(MmTimerTestUseManualClock(TRUE)) << "a timer of an earlier test still runs";
    }
    void TearDown() override {
        MmTimerTestWaitIdle();
        EXPECT_EQ(0u, MmTimerTestLiveThreads()) << "a timer still runs";
        MmTimerTestUseManualClock(FALSE);
    }

    kst_cli_test::TempFolder m_folder;
};

// Boundary classes: continuous data into a sink that keeps up and into a slow one; blocks with
// preroll on one channel (a skip zone on the other) into a slow sink, where every block starts
// with a flagged break in the stamps.
TEST_F(SlowSink, EveryProducedSampleIsDeliveredAndEveryBreakFlagged) {
    const Case cases[] = {
        {"continuous, keeping up", false, {"--duration", "10"}, {0, 0}, 0},
        {"continuous, slow sink", true, {"--duration", "10"}, {0, 0}, 0},
        {"blocks with preroll, slow sink",
         true,
         {"--samples-per-block", "500", "--record-blocks", "20", "--preroll", "1:50"},
         {50, 0},
         500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kst_cli_test::SampleRecorder recorder;
        std::mutex lock;
        std::vector<std::uint64_t> dataArrivals(2); // media samples with data per channel
        kst::cli::AcquireHooks hooks;
        hooks.tap = recorder.Tap();
        const bool slow = c.slow;
        hooks.onReceive = [&, slow](std::size_t channel, const MediaSampleInfo&, std::uint64_t samples, DWORD) {
            if (samples == 0) return;
            {
                std::lock_guard guard(lock);
                ++dataArrivals[channel];
            }
            // The sink takes three periods of the board's clock over this media sample.
            if (slow && channel == 0) MmTimerTestAdvance(3 * kPeriodMs);
        };
        std::vector<std::string> args = {
            "acquire",  "--rate", "1k", "--media-sample-length",  "0.1", "--channels", "1,2",
            "--format", "int16",  "-o", m_folder.File("run.raw"), "-q",  "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        KstRun r;
        {
            ClockDriver driver;
            r = Kst(args, hooks);
        }
        ASSERT_EQ(0, r.code) << r.err;
        const json summary = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(summary.is_discarded()) << r.out;
        const std::vector<TappedChannel> received = recorder.Channels();
        ASSERT_EQ(2u, received.size());

        std::uint64_t produced = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            const TappedChannel& tapped = received[k];
            const json& channel = summary["channels"][k];
            const json& loss = channel["data_loss"];
            const std::uint64_t samples = tapped.Samples();
            ASSERT_GT(samples, 0u);
            produced += samples;
            // Nothing on the way from the filter to the sink is dropped: produced = delivered.
            EXPECT_EQ(samples, loss["produced"].get<std::uint64_t>());
            EXPECT_EQ(samples, loss["delivered"].get<std::uint64_t>());
            EXPECT_EQ(samples, channel["samples_written"][0].get<std::uint64_t>());
            EXPECT_EQ(0u, loss["lost"].get<std::uint64_t>());
            EXPECT_EQ(0u, loss["gaps"].get<std::uint64_t>());
            EXPECT_EQ(0u, loss["unflagged_gaps"].get<std::uint64_t>());
            EXPECT_EQ(0u, UnflaggedBreaks(tapped, c.preroll[k]));

            // The engine flags every block start, and only those.
            std::uint64_t starts = 0, flagged = 0;
            for (const MediaSampleInfo& i : tapped.infos) {
                starts += i.startOfBlock ? 1 : 0;
                flagged += i.discontinuity ? 1 : 0;
            }
            EXPECT_EQ(starts, flagged);
            EXPECT_EQ(starts, channel["blocks"].get<std::uint64_t>());
            if (c.samplesPerBlock > 0) {
                // Every block is whole: its data and the preroll on both sides.
                EXPECT_EQ(20u, starts);
                EXPECT_EQ(20u * (c.samplesPerBlock + 2u * c.preroll[k]), samples);
                EXPECT_GE(samples, 10u * static_cast<std::uint64_t>(kRate)); // 10 s of data time
            } else {
                EXPECT_GE(samples, 10u * static_cast<std::uint64_t>(kRate));
                // Continuous: each media sample with data is one board block, one tick.
                EXPECT_EQ(dataArrivals[k], loss["ticks_covered"].get<std::uint64_t>());
                EXPECT_EQ(samples, dataArrivals[k] * kTick);
            }
        }
        EXPECT_EQ(produced, summary["data_loss"]["produced"].get<std::uint64_t>());
        EXPECT_EQ(produced, summary["data_loss"]["delivered"].get<std::uint64_t>());
        EXPECT_EQ(0u, summary["data_loss"]["unflagged_gaps"].get<std::uint64_t>());
        if (c.slow) {
            // Each of the first channel's media samples held the board up for three periods:
            // at least two of every three ticks found no block to give.
            const std::uint64_t missed = summary["channels"][0]["data_loss"]["missed_ticks"].get<std::uint64_t>();
            if (c.samplesPerBlock == 0) {
                EXPECT_GE(missed, 2 * (dataArrivals[0] - 1));
            }
            EXPECT_GT(missed, 0u);
            EXPECT_GE(summary["data_loss"]["missed_ticks"].get<std::uint64_t>(), missed);
        }
    }
}

} // namespace
