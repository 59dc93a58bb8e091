// Tests of the synthesizer's channel pin: what it tells its pin-properties component, the scale
// factors, and CopyDaqBuffer's conversion, peak, overrange, stamping and errors, on samples of a
// recording allocator.
#include "channel_test_support.h"

#include <com_checks.h>
#include <result_codes.h>
#include <temp_registry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using kst_test::CRecordingPinProperties;
using kst_test::CRecordingSample;

// CoCreateInstance looks classes up in the settings store: the program gets its own.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();

// Brackets the whole run: gtest calls SetUp before the first test and TearDown after the last, so
// COM is ready whenever a fixture registers its class object.
class ComEnvironment : public ::testing::Environment {
public:
    // CoInitialize returns S_FALSE when the thread is already initialized; that is also a success
    // and needs the same CoUninitialize, so the check is SUCCEEDED and not S_OK.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};
::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

using kst_test::kAssertionCode;
using kst_test::kGenericCode;
constexpr LONG kSampleBytes = 4000;
constexpr double kNoPeak = -12345.0; // *pdPeak before a call that must not write it

// The pair of tag and bits selects the conversion; the name only labels the trace output.
struct CFormat {
    WORD tag, bits;
    const char* name;
};
// Tag 0xB370 goes with 16 or 32 bits for the integer formats, tag 3 with 32 or 64 for the floats.
// The tables add pairs such as 0xB370 with 24 bits to cover what happens when no format matches.
constexpr CFormat kInt16{0xB370, 16, "Int 16"};
constexpr CFormat kInt32{0xB370, 32, "Int 32"};
constexpr CFormat kFloat32{3, 32, "Float 32"};
constexpr CFormat kFloat64{3, 64, "Float 64"};

// The engine's values of one block, passed through to the stamping unchanged.
struct CBlockArgs {
    BOOL bDiscontinuity = FALSE, bPreroll = FALSE;
    // The -1 equals the sequence index that ResetProperties leaves in a sample.
    int s1 = 0, s2 = 0, s3 = 0, s4 = -1, s5 = 0, s6 = 0;
    double d1 = 0.0, d2 = 0.0;
    REFERENCE_TIME tStart = 0, tStop = 0;
    // In percent of full scale, so a peak of 0.9985 just reaches it.
    double dThreshold = 99.85;
};

// Gives each test a pin of channel 2 on a stub filter, with recorders for its properties and an
// allocator of two samples. A test sets a format, calls Copy, looks at the pending sample and then
// releases it.
class ChannelPinTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registration must exist before the first pin, because the pin's component is to come
        // from the recorder factory. The filter comes next, as the pin is given a pointer to it.
        m_pRegistration = std::make_unique<kst_test::CRecordingPinPropertiesRegistration>();
        m_pFilter = std::make_unique<kst_test::CStubDaqFilter>();
        m_pPin = NewPin(2);
        ASSERT_NE(nullptr, m_pPin);
        HRESULT hr = S_OK;
        m_pAllocator = new kst_test::CRecordingAllocator(&hr);
        // Taken before the first assertion on the allocator, so TearDown can release it even when
        // SetUp stops early.
        m_pAllocator->NonDelegatingAddRef();
        ASSERT_EQ(S_OK, hr);
        // Two buffers of 4000 bytes, alignment 1, no prefix. With two, a pending sample shows as a
        // free count of 1 and the pin can still ask for another.
        ALLOCATOR_PROPERTIES request{2, kSampleBytes, 1, 0};
        ALLOCATOR_PROPERTIES actual{};
        ASSERT_EQ(S_OK, m_pAllocator->SetProperties(&request, &actual));
        // Buffers can be fetched only after Commit, and the properties must be set before it.
        ASSERT_EQ(S_OK, m_pAllocator->Commit());
        m_pPin->m_pTestAllocator = m_pAllocator;
    }

    // Runs even if SetUp failed, hence the null checks. The order is the reverse of the setup: the
    // sample goes back first, then the pin, the allocator, the filter and last the registration.
    void TearDown() override {
        if (m_pPin != nullptr) {
            ReleaseSample();
            EXPECT_TRUE(kst_test::IsReleased(static_cast<IPin*>(m_pPin)));
        }
        if (m_pAllocator != nullptr) {
            // Ends the handing out of buffers before the fixture's reference is dropped.
            m_pAllocator->Decommit();
            m_pAllocator->NonDelegatingRelease();
        }
        m_pFilter.reset();
        m_pRegistration.reset();
    }

    // A new pin of channel iChannel with one reference for the caller.
    kst_test::CTestChannelPin* NewPin(int iChannel) {
        HRESULT hr = S_OK;
        auto* pPin = new kst_test::CTestChannelPin(m_pFilter.get(), &hr, u"Channel", iChannel);
        pPin->AddRef();
        // EXPECT and not ASSERT, because ASSERT needs a function without a return value.
        EXPECT_EQ(S_OK, hr);
        return pPin;
    }

    // A failed ASSERT leaves only this helper; the calling test goes on with the old format.
    void SetFormat(const CFormat& f) { ASSERT_EQ(S_OK, m_pPin->SetNewFormat(f.tag, f.bits, 1000.0)); }

    // Unpacks the struct into the long argument list, so a test names only the values it cares
    // about.
    HRESULT Copy(const double* pdBuffer, int iFirst, int iRing, int iSamples, double* pdPeak,
                 const CBlockArgs& a = CBlockArgs()) {
        return m_pPin->CopyDaqBuffer(pdBuffer, iFirst, iRing, iSamples, a.bDiscontinuity, a.bPreroll, a.s1, a.s2, a.s3,
                                     a.s4, a.s5, a.s6, a.d1, a.d2, a.tStart, a.tStop, a.dThreshold, pdPeak);
    }
    // Treats the block as a ring that is read once from its start: first 0, with ring length and
    // sample count both equal to its size, so nothing wraps.
    HRESULT Copy(const std::vector<double>& block, double* pdPeak, const CBlockArgs& a = CBlockArgs()) {
        return Copy(block.data(), 0, static_cast<int>(block.size()), static_cast<int>(block.size()), pdPeak, a);
    }

    // The filled sample's data, as the filter would deliver it.
    const BYTE* Data() {
        // Needs a pending sample, so call it only after a Copy that left one.
        BYTE* p = nullptr;
        EXPECT_EQ(S_OK, m_pPin->m_pMediaSample->GetPointer(&p));
        return p;
    }
    // Null when no sample is pending, since Of accepts a null pointer.
    CRecordingSample* Sample() { return CRecordingSample::Of(m_pPin->m_pMediaSample); }
    // Stands in for delivery. The pointer must be cleared as well as released, because the pin
    // takes a non-null one as a sample not yet delivered and fails the next copy.
    void ReleaseSample() {
        if (m_pPin->m_pMediaSample != nullptr) m_pPin->m_pMediaSample->Release();
        m_pPin->m_pMediaSample = nullptr;
    }
    // Fills the data of every sample of the allocator (none may be out).
    void MarkAllSamples(BYTE mark) {
        // Both samples are held at the same time. If each were released inside the first loop, the
        // allocator could hand out the same one twice and leave the other unmarked.
        IMediaSample* apSamples[2] = {};
        for (IMediaSample*& pSample : apSamples) {
            ASSERT_EQ(S_OK, m_pAllocator->GetBuffer(&pSample, nullptr, nullptr, AM_GBF_NOWAIT));
            BYTE* p = nullptr;
            ASSERT_EQ(S_OK, pSample->GetPointer(&p));
            std::memset(p, mark, static_cast<std::size_t>(pSample->GetSize()));
        }
        for (IMediaSample* pSample : apSamples)
            pSample->Release();
    }
    LONG FreeSamples() {
        // No free count can be -1, so a call that writes nothing cannot match an expected number.
        LONG l = -1;
        EXPECT_EQ(S_OK, m_pAllocator->GetFreeCount(&l));
        return l;
    }

    std::unique_ptr<kst_test::CRecordingPinPropertiesRegistration> m_pRegistration;
    std::unique_ptr<kst_test::CStubDaqFilter> m_pFilter;
    // Each of these two raw pointers owns one reference, which TearDown gives up; null means SetUp
    // did not get that far.
    kst_test::CTestChannelPin* m_pPin = nullptr;
    kst_test::CRecordingAllocator* m_pAllocator = nullptr;
};

// The pin reports its channel, zero-based, as signal kind 7 and as the signal channel.
TEST_F(ChannelPinTest, ConstructionReportsTheChannel) {
    for (int iChannel : {0, 6, 15}) {
        SCOPED_TRACE(iChannel);
        // A pin of its own beside the fixture's, so the construction can be checked for several
        // channels.
        kst_test::CTestChannelPin* pPin = NewPin(iChannel);
        EXPECT_EQ(iChannel, pPin->m_iChannel);
        EXPECT_EQ(iChannel, pPin->m_iSignalChannel);
        CRecordingPinProperties* pProps = CRecordingPinProperties::Of(pPin);
        ASSERT_NE(nullptr, pProps);
        // A count of exactly one also catches a pin that reports the same channel twice.
        EXPECT_EQ(1, pProps->m_record.iSignalCalls);
        EXPECT_EQ(7, pProps->m_record.iSignalKind);
        EXPECT_EQ(iChannel, pProps->m_record.iSignalChannel);
        EXPECT_TRUE(kst_test::IsReleased(static_cast<IPin*>(pPin)));
    }
}

// Scale factors per format and voltage: the integer formats' code steps, 1.0 for the floats
// and for pairs that are no format. They follow the pin's format, not the type being set.
TEST_F(ChannelPinTest, SetMediaTypeScaleFactorTable) {
    struct Case {
        CFormat format;
        double volts, norm, volt;
    } const cases[] = {
        {kInt16, 10.0, 0x1p-15, 0.00030517578125},
        {kInt16, 1.0, 0.000030517578125, 0.000030517578125},
        {kInt32, 1.0, 0x1p-31, 0x1p-31},
        {kInt32, 31.62278, 0x1p-31, 31.62278 * 0x1p-31},
        {kFloat32, 5.0, 1.0, 5.0},
        {kFloat64, 0.2, 1.0, 0.2},
        {{0xB370, 24, "0xB370/24"}, 10.0, 1.0, 10.0},
        {{1, 16, "PCM 16"}, 3.162278, 1.0, 3.162278},
    };
    CRecordingPinProperties* pProps = CRecordingPinProperties::Of(m_pPin);
    ASSERT_NE(nullptr, pProps);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format.name << " at " << c.volts << " V");
        // The pin's own format is another one: the type being set decides.
        SetFormat(c.format.tag == 3 && c.format.bits == 64 ? kInt16 : kFloat64);
        ASSERT_EQ(S_OK, m_pPin->SetFullScaleVoltage(c.volts));
        CMediaType other;
        ASSERT_EQ(S_OK, CKstSourcePin::BuildMediaType(c.format.tag, c.format.bits, 12800.0, &other));
        const int iCallsBefore = pProps->m_record.iScaleNormCalls;
        ASSERT_EQ(S_OK, m_pPin->SetMediaType(&other));
        EXPECT_EQ(c.format.tag, m_pPin->m_wFormatTag.load());
        EXPECT_EQ(c.format.bits, m_pPin->m_wBitsPerSample.load());
        EXPECT_EQ(c.norm, m_pPin->m_dScaleNorm);
        EXPECT_EQ(c.volt, m_pPin->m_dScaleVolt);
        EXPECT_EQ(c.volt, m_pPin->m_dScaleVoltCopy);
        EXPECT_EQ(iCallsBefore + 1, pProps->m_record.iScaleNormCalls);
        EXPECT_EQ(c.norm, pProps->m_record.dScaleNorm);
        EXPECT_EQ(c.volt, pProps->m_record.dScaleVolt);
        EXPECT_EQ(c.volt, pProps->m_record.dScaleVoltCopy);
        EXPECT_TRUE(m_pPin->CurrentMediaType() == other);
    }
}

TEST_F(ChannelPinTest, SetMediaTypeWithoutTypeChangesNothing) {
    SetFormat(kInt16);
    CRecordingPinProperties* pProps = CRecordingPinProperties::Of(m_pPin);
    ASSERT_NE(nullptr, pProps);
    // A copy and not a reference, so later calls cannot change it.
    const CRecordingPinProperties::CRecord before = pProps->m_record;
    EXPECT_EQ(E_POINTER, m_pPin->SetMediaType(nullptr));
    // With Int 16 set, a recalculation would have given 2^-15; 1.0 shows that the null type was
    // refused before any factor changed.
    EXPECT_EQ(1.0, m_pPin->m_dScaleNorm);
    EXPECT_EQ(1.0, m_pPin->m_dScaleVolt);
    EXPECT_EQ(1.0, m_pPin->m_dScaleVoltCopy);
    EXPECT_EQ(before.iScaleNormCalls, pProps->m_record.iScaleNormCalls);
    EXPECT_EQ(before.iScaleVoltCopyCalls, pProps->m_record.iScaleVoltCopyCalls);
}

// The stored values of the named board values per format, and the data length; a pair that is
// no format leaves the buffer as it was.
TEST_F(ChannelPinTest, CopyDaqBufferConvertsIntoThePinsFormat) {
    // The integer results match scaling by the largest code, adding 0.5 and truncating toward
    // zero. In Int 16, 0.5 becomes 16383.5 + 0.5 = 16384, and -1.0 becomes -32767 + 0.5 =
    // -32766.5, stored as -32766. The 1.5 is held at 32767, while the floats keep it.
    const std::vector<double> block = {1.0, -1.0, 0.5, -0.5, 0.1, 1.5};
    struct Case {
        CFormat format;
        std::vector<double> stored; // empty: nothing written
    } const cases[] = {
        {kInt16, {32767, -32766, 16384, -16383, 3277, 32767}},
        {kInt32, {2147483647, -2147483646, 1073741824, -1073741823, 214748365, 2147483647}},
        {kFloat32, {1.0, -1.0, 0.5, -0.5, static_cast<double>(0.1f), 1.5}},
        {kFloat64, {1.0, -1.0, 0.5, -0.5, 0.1, 1.5}},
        {{1, 16, "PCM 16"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.name);
        SetFormat(c.format);
        // All samples are marked since the test does not choose which one the pin gets. Bytes that
        // still read 0xEE were not written.
        MarkAllSamples(0xEE);
        double dPeak = kNoPeak;
        ASSERT_EQ(S_OK, Copy(block, &dPeak));
        // The peak comes from the board values and not from the stored ones: 1.5 gives 150 % even
        // where the integers are limited or nothing is written.
        EXPECT_EQ(150.0, dPeak);
        const int b = c.format.bits / 8;
        // Six values give 12, 24 or 48 bytes. The length is also expected for the pair that is no
        // format, 12 bytes for PCM 16.
        EXPECT_EQ(static_cast<LONG>(block.size()) * b, m_pPin->m_pMediaSample->GetActualDataLength());
        const BYTE* p = Data();
        if (c.stored.empty()) {
            for (int i = 0; i < kSampleBytes; ++i)
                ASSERT_EQ(0xEE, p[i]) << "byte " << i;
        }
        for (std::size_t i = 0; i < c.stored.size(); ++i) {
            double v = 0.0;
            // The values are copied out with memcpy, which needs no alignment, and widened to
            // double, which holds every 16-bit and 32-bit integer exactly.
            if (c.format.tag == 0xB370 && b == 2) {
                std::int16_t s;
                std::memcpy(&s, p + 2 * i, 2);
                v = s;
            } else if (c.format.tag == 0xB370) {
                std::int32_t s;
                std::memcpy(&s, p + 4 * i, 4);
                v = s;
            } else if (b == 4) {
                float s;
                std::memcpy(&s, p + 4 * i, 4);
                v = s;
            } else {
                std::memcpy(&v, p + 8 * i, 8);
            }
            EXPECT_EQ(c.stored[i], v) << "value " << i;
        }
        // Without this the next MarkAllSamples would find only one free sample.
        ReleaseSample();
    }
}

// The engine's values reach the sample unchanged and in the stamping order, with the pin's
// scale factors and no time corrections.
TEST_F(ChannelPinTest, CopyDaqBufferStampsTheEnginesValues) {
    SetFormat(kInt16);
    // Format and voltage come before SetMediaType, as the factors expected below are worked out in
    // that call.
    ASSERT_EQ(S_OK, m_pPin->SetFullScaleVoltage(10.0));
    CMediaType mt;
    ASSERT_EQ(S_OK, CKstSourcePin::BuildMediaType(0xB370, 16, 1000.0, &mt));
    ASSERT_EQ(S_OK, m_pPin->SetMediaType(&mt));
    CBlockArgs a;
    a.bDiscontinuity = TRUE;
    a.bPreroll = TRUE;
    // Differing numbers tie arguments to fields: 11 must arrive as the block index and 7 as the
    // sequence index, and each start flag is 1 where its end flag is 0.
    a.s1 = 11, a.s2 = 1, a.s3 = 0, a.s4 = 7, a.s5 = 1, a.s6 = 0;
    a.d1 = 0.25, a.d2 = 0.5;
    a.tStart = 130000000000000000LL, a.tStop = 130000000000010000LL;
    double dPeak = kNoPeak;
    // A peak of 25 % stays below the default threshold, so the overrange flag must be FALSE.
    ASSERT_EQ(S_OK, Copy(std::vector<double>(100, 0.25), &dPeak, a));
    CRecordingSample* pSample = Sample();
    ASSERT_NE(nullptr, pSample);
    // The reset, 31, has to come first because it would wipe whatever was set earlier. Then follow
    // overrange, media times, the block flags and block index, the sequence flags and sequence
    // index, the three scale factors and the time correction.
    EXPECT_EQ((std::vector<int>{31, 4, 22, 24, 26, 18, 28, 30, 16, 35, 37, 39, 43}), pSample->m_vecSlots);
    const KAI_SAMPLE_PROPERTIES& props = pSample->m_props;
    EXPECT_EQ(FALSE, props.bOverrange);
    EXPECT_EQ(11, props.lBlockIndex);
    EXPECT_EQ(1, props.bStartOfSequence);
    EXPECT_EQ(0, props.bEndOfSequence);
    EXPECT_EQ(7, props.lSequenceIndex);
    EXPECT_EQ(1, props.bStartOfBlock);
    EXPECT_EQ(0, props.bEndOfBlock);
    EXPECT_EQ(0.25, props.dMediaStart);
    EXPECT_EQ(0.5, props.dMediaStop);
    EXPECT_EQ(1, props.bMediaTimesValid);
    EXPECT_EQ(0x1p-15, props.dScaleNorm);
    EXPECT_EQ(10.0 * 0x1p-15, props.dScaleVolt);
    EXPECT_EQ(10.0 * 0x1p-15, props.dScaleVoltCopy);
    // Zero is also what a reset leaves; that the correction was really set is shown by slot 43 in
    // the list above.
    EXPECT_EQ(0.0, props.dStartCorrection);
    EXPECT_EQ(0.0, props.dStopCorrection);
    IMediaSample* pMediaSample = m_pPin->m_pMediaSample;
    REFERENCE_TIME tStart = 0, tStop = 0;
    EXPECT_EQ(S_OK, pMediaSample->GetTime(&tStart, &tStop));
    EXPECT_EQ(a.tStart, tStart);
    EXPECT_EQ(a.tStop, tStop);
    // IsDiscontinuity and IsPreroll answer S_OK for yes and S_FALSE for no, so SUCCEEDED would not
    // tell them apart.
    EXPECT_EQ(S_OK, pMediaSample->IsDiscontinuity());
    EXPECT_EQ(S_OK, pMediaSample->IsPreroll());
    // 100 values of 2 bytes.
    EXPECT_EQ(200, pMediaSample->GetActualDataLength());
}

TEST_F(ChannelPinTest, CopyDaqBufferReadsTheRingFrom1000Over1024) {
    // Float 64 stores the values unchanged, so each one read back identifies its place in the
    // ring.
    SetFormat(kFloat64);
    std::vector<double> ring(1024);
    for (int i = 0; i < 1024; ++i)
        ring[static_cast<std::size_t>(i)] = i / 2048.0;
    double dPeak = kNoPeak;
    // Reads 24 values from 1000 to 1023, then wraps and reads 76 from 0 to 75.
    ASSERT_EQ(S_OK, Copy(ring.data(), 1000, 1024, 100, &dPeak));
    const BYTE* p = Data();
    for (int j = 0; j < 100; ++j) {
        double v;
        std::memcpy(&v, p + 8 * j, 8);
        ASSERT_EQ(((1000 + j) % 1024) / 2048.0, v) << "value " << j;
    }
    // The largest value is at index 1023, the last before the wrap; a peak search that covered
    // only the wrapped part would miss it.
    EXPECT_EQ(1023 / 2048.0 * 100.0, dPeak);
}

// Peak in percent of full scale and the overrange flag on the stamped sample. Classes: at the
// default threshold just reached and just missed, a negative peak, full scale at 100 %, values
// beyond full scale at 150 % and with detection switched off.
TEST_F(ChannelPinTest, PeakAndOverrangeTable) {
    // Reaching the threshold is enough, and the sign does not matter. In the two rows with a
    // threshold above 100 no flag is expected, even where a peak of 200 exceeds 100.000000001.
    struct Case {
        std::vector<double> block;
        double threshold;
        BOOL overrange;
        double peakPercent;
    } const cases[] = {
        {{0.5, 0.9985, 0.1}, 99.85, TRUE, 0.9985 * 100.0},
        {{0.5, 0.99849, -0.2}, 99.85, FALSE, 0.99849 * 100.0},
        {{0.1, -0.9985}, 99.85, TRUE, 0.9985 * 100.0},
        {{1.0}, 100.0, TRUE, 100.0},
        {{1.2, -1.4, 0.0}, 150.0, FALSE, 140.0},
        {{2.0}, 100.000000001, FALSE, 200.0},
        {{0.0, 0.0}, 99.85, FALSE, 0.0},
    };
    SetFormat(kInt32);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "threshold " << c.threshold << " peak " << c.peakPercent);
        CBlockArgs a;
        a.dThreshold = c.threshold;
        double dPeak = kNoPeak;
        ASSERT_EQ(S_OK, Copy(c.block, &dPeak, a));
        // The expected values are written as the same product with 100.0, so they can be compared
        // exactly.
        EXPECT_EQ(c.peakPercent, dPeak);
        ASSERT_NE(nullptr, Sample());
        EXPECT_EQ(c.overrange, Sample()->m_props.bOverrange);
        ReleaseSample();
    }
}

// An empty block only stamps a sample: no data, no peak, no overrange.
TEST_F(ChannelPinTest, EmptyBlockIsStampedWithoutData) {
    SetFormat(kInt32);
    // A negative count is treated like zero.
    for (int iSamples : {0, -5}) {
        SCOPED_TRACE(iSamples);
        // With no values to read, a null buffer and a ring length of 0 are accepted; with a
        // positive count both are errors, as ArgumentErrorTable shows.
        for (const double* pdBuffer : {static_cast<const double*>(nullptr), static_cast<const double*>(&kNoPeak)}) {
            CBlockArgs a;
            a.dThreshold = 0.0; // even a zero threshold flags nothing without data
            double dPeak = kNoPeak;
            ASSERT_EQ(S_OK, Copy(pdBuffer, 0, 0, iSamples, &dPeak, a));
            // The marker must survive: the peak is left alone, not set to 0.
            EXPECT_EQ(kNoPeak, dPeak);
            ASSERT_NE(nullptr, Sample());
            EXPECT_EQ(FALSE, Sample()->m_props.bOverrange);
            // Only the first entry is checked, which shows that the sample was reset before
            // stamping.
            EXPECT_EQ(31, Sample()->m_vecSlots.front());
            ReleaseSample();
        }
    }
}

// A sample of 4000 bytes holds 2000, 1000, 1000 and 500 values of the four formats; one more
// fails, and the failed copy gives its sample back, so that the next copy succeeds.
TEST_F(ChannelPinTest, SampleSizeLimitTable) {
    struct Case {
        CFormat format;
        int most;
    } const cases[] = {{kInt16, 2000}, {kInt32, 1000}, {kFloat32, 1000}, {kFloat64, 500}};
    const std::vector<double> ring(2048, 0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.name);
        SetFormat(c.format);
        double dPeak = kNoPeak;
        ASSERT_EQ(S_OK, Copy(ring.data(), 0, 2048, c.most, &dPeak));
        EXPECT_EQ(50.0, dPeak);
        ReleaseSample();

        dPeak = kNoPeak;
        EXPECT_EQ(kGenericCode, Copy(ring.data(), 0, 2048, c.most + 1, &dPeak));
        const kst_test::CErrorText error = kst_test::LastErrorText();
        EXPECT_EQ(u"CKstMuChSynthChannel::CopyDaqBuffer media sample size is to small", error.description);
        EXPECT_NE(std::u16string::npos, error.source.find(u"CKstMuChSynthChannel::CopyDaqBuffer"));
        EXPECT_NE(std::u16string::npos, error.source.find(u"kstmuchsynthchannel"));
        EXPECT_EQ(kNoPeak, dPeak);
        EXPECT_EQ(nullptr, m_pPin->m_pMediaSample);
        EXPECT_EQ(2, FreeSamples());

        EXPECT_EQ(S_OK, Copy(ring.data(), 0, 2048, c.most, &dPeak));
        EXPECT_EQ(50.0, dPeak);
        ReleaseSample();
    }
}

// A sample left pending by someone else (not delivered) is given back and the copy fails once.
TEST_F(ChannelPinTest, APendingSampleIsGivenBackAndRefused) {
    const std::vector<double> ring(16, 0.5);
    SetFormat(kFloat64);
    double dPeak = kNoPeak;
    ASSERT_EQ(S_OK, Copy(ring.data(), 0, 16, 8, &dPeak));
    EXPECT_EQ(1, FreeSamples());
    EXPECT_EQ(kGenericCode, Copy(ring.data(), 0, 16, 8, &dPeak));
    EXPECT_EQ(u"CKstMuChSynthChannel::CopyDaqBuffer media sample was not empty!",
              kst_test::LastErrorText().description);
    EXPECT_EQ(nullptr, m_pPin->m_pMediaSample);
    EXPECT_EQ(2, FreeSamples());
    EXPECT_EQ(S_OK, Copy(ring.data(), 0, 16, 8, &dPeak));
    ReleaseSample();
}

// Argument errors are raised before a sample is taken; the texts name the buffer or the
// condition that failed.
TEST_F(ChannelPinTest, ArgumentErrorTable) {
    const std::vector<double> ring(16, 0.5);
    double dPeak = kNoPeak;
    struct Case {
        const double* buffer;
        int first, ring, samples;
        double* peak;
        HRESULT hr;
        std::u16string text; // contained in the description
        bool sampleTaken;
    } const cases[] = {
        {nullptr, 0, 16, 1, &dPeak, kGenericCode, u"CKstMuChSynthChannel::CopyDaqBuffer invalid buffer", false},
        {ring.data(), 0, 16, 4, nullptr, kAssertionCode, u"pdPeak", true},
        {ring.data(), 0, 0, 4, &dPeak, kAssertionCode, u"iRingLength > 0", true},
        {ring.data(), -1, 16, 4, &dPeak, kAssertionCode, u"iFirst >= 0", true},
    };
    SetFormat(kInt16);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "samples " << c.samples << " ring " << c.ring << " first " << c.first);
        const int iCallsBefore = m_pPin->m_iDeliveryBufferCalls;
        EXPECT_EQ(c.hr, m_pPin->CopyDaqBuffer(c.buffer, c.first, c.ring, c.samples, FALSE, FALSE, 0, 0, 0, -1, 0, 0,
                                              0.0, 0.0, 0, 0, 99.85, c.peak));
        EXPECT_NE(std::u16string::npos, kst_test::LastErrorText().description.find(c.text));
        EXPECT_EQ(kNoPeak, dPeak);
        EXPECT_EQ(c.sampleTaken ? iCallsBefore + 1 : iCallsBefore, m_pPin->m_iDeliveryBufferCalls);
        ReleaseSample();
    }
}

// A failing delivery buffer returns its own code; a success without a sample is the NULL-pointer
// error naming the member. Neither leaves a sample pending.
TEST_F(ChannelPinTest, DeliveryBufferFailures) {
    const std::vector<double> block(8, 0.5);
    double dPeak = kNoPeak;
    m_pPin->m_hrDeliveryBuffer = VFW_E_NOT_COMMITTED;
    EXPECT_EQ(VFW_E_NOT_COMMITTED, Copy(block, &dPeak));
    EXPECT_EQ(nullptr, m_pPin->m_pMediaSample);

    m_pPin->m_hrDeliveryBuffer = S_FALSE;
    EXPECT_EQ(kAssertionCode, Copy(block, &dPeak));
    EXPECT_NE(std::u16string::npos, kst_test::LastErrorText().description.find(u"m_pMediaSample"));
    EXPECT_EQ(nullptr, m_pPin->m_pMediaSample);
    EXPECT_EQ(kNoPeak, dPeak);

    m_pPin->m_hrDeliveryBuffer = S_OK;
    EXPECT_EQ(S_OK, Copy(block, &dPeak));
    EXPECT_EQ(50.0, dPeak);
}

} // namespace
