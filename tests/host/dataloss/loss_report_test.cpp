// What the summary tells of data loss: the per-channel table (neighbouring channels with the
// same figures in one row), the verdict line, the JSON figures; and the --sink-delay option.
#include "acquire_options.h"
#include "acquire_report.h"

#include <gtest/gtest.h>

namespace {

using kst::cli::ChannelSummary;
using kst::cli::PinCounts;
using kst::cli::RunSummary;

ChannelSummary Channel(int number, std::uint64_t samples, std::uint64_t written) {
    ChannelSummary c;
    c.number = number;
    c.format = "int16";
    c.counts.samples = samples;
    c.counts.writtenSamples = {written};
    c.counts.loss.ticksDue = 12;
    c.counts.loss.ticksCovered = 10;
    return c;
}

// Channels 1 and 2 intact, channel 3 with a gap its next media sample does not flag, one
// sample not written and one refused.
RunSummary LossySummary() {
    RunSummary r;
    r.channels = {Channel(1, 1000, 1000), Channel(2, 1000, 1000), Channel(3, 900, 899)};
    PinCounts& c3 = r.channels[2].counts;
    c3.loss.lostSamples = 100;
    c3.loss.gaps = 1;
    c3.loss.unflaggedGaps = 1;
    c3.refusedSamples = 1;
    return r;
}

TEST(LossReport, TextShowsEachChannelsBalanceAndTheVerdict) {
    const std::string text = kst::cli::SummaryText(LossySummary());
    EXPECT_NE(std::string::npos,
              text.find("  1-2           1000       1000          0          0          0             2\n"))
        << text;
    // Produced 900 + 1 refused + 100 lost on the way = delivered 899 + lost 102.
    EXPECT_NE(std::string::npos,
              text.find("  3             1001        899        102          1          1             2\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("102 samples of 3001 produced were lost; UNFLAGGED GAPS")) << text;

    RunSummary intact;
    intact.channels = {Channel(1, 1000, 1000)};
    EXPECT_NE(std::string::npos,
              kst::cli::SummaryText(intact).find("no data lost: every sample the synthesizer produced was delivered; "
                                                 "every gap in the sample times is flagged"));
}

TEST(LossReport, JsonCarriesTheFigures) {
    const nlohmann::json j = kst::cli::SummaryJson(LossySummary());
    const nlohmann::json& loss = j["channels"][2]["data_loss"];
    EXPECT_EQ(1001u, loss["produced"]);
    EXPECT_EQ(899u, loss["delivered"]);
    EXPECT_EQ(102u, loss["lost"]);
    EXPECT_EQ(100u, loss["lost_on_the_way"]);
    EXPECT_EQ(1u, loss["refused"]);
    EXPECT_EQ(1u, loss["not_written"]);
    EXPECT_EQ(1u, loss["unflagged_gaps"]);
    EXPECT_EQ(2u, loss["missed_ticks"]);
    EXPECT_EQ(3001u, j["data_loss"]["produced"]);
    EXPECT_EQ(2899u, j["data_loss"]["delivered"]);
    EXPECT_EQ(102u, j["data_loss"]["lost"]);
    EXPECT_EQ(1u, j["data_loss"]["unflagged_gaps"]);
}

TEST(LossReport, SinkDelayTakesTimes) {
    kst::cli::AcquireArguments a;
    a.sinkDelay = "150ms";
    EXPECT_DOUBLE_EQ(0.15, kst::cli::MakeAcquireConfig(a).sinkDelay);
    for (const char* bad : {"-1", "fast", "2min"}) {
        SCOPED_TRACE(bad);
        a.sinkDelay = bad;
        EXPECT_THROW(kst::cli::MakeAcquireConfig(a), kst::cli::UsageError);
    }
}

} // namespace
