// The page over the real synthesizer filter where the filter's engine decides what it takes:
// a media sample shorter than the engine allows is refused and the field shows the length
// kept; a queue shorter than a media sample is lengthened to one; a rate with a fraction is
// taken as the whole rate the page sends. The test thread owns the page's dialog.
#include "page_over_filter.h"

#include <gtest/gtest.h>

namespace {

using namespace proppage_test;

// The engine refuses a length under a millisecond; the field shows the length it kept.
TEST_F(PageOverFilterTest, AMediaSampleShorterThanTheEngineAllowsIsRefused) {
    Show();
    ExpectFields({{IDC_KSTMUCHSYNTH_MEDIASAMPLE, u"0.0005", u"0.1000", &IKstDaqSampling7::GetMediaSampleLenTime, 0.1}});
}

// The engine makes the output queue it is given at least one media sample long.
TEST_F(PageOverFilterTest, TheQueueTakesAtLeastOneMediaSample) {
    Show();
    const auto queue = &IKstDaqSampling7::GetBufferLenTime;
    ExpectFields({
        {IDC_KSTMUCHSYNTH_OUTPUTQUEUE, u"0.05", u"0.1000", queue, 0.1},
        {IDC_KSTMUCHSYNTH_MEDIASAMPLE, u"0.5", u"0.5000", &IKstDaqSampling7::GetMediaSampleLenTime, 0.5},
        {IDC_KSTMUCHSYNTH_OUTPUTQUEUE, u"0.2", u"0.5000", queue, 0.5},
        {IDC_KSTMUCHSYNTH_OUTPUTQUEUE, u"3", u"3.0000", queue, 3.0},
    });
}

// The page sends the whole rate; the engine takes it as sent.
TEST_F(PageOverFilterTest, ARateWithAFractionIsTakenWhole) {
    Show();
    ExpectFields({{IDC_KSTMUCHSYNTH_FREQUENCY, u"2500.7", u"2500", &IKstDaqSampling7::GetFrequency, 2500.0}});
}

} // namespace
