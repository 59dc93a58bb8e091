// The engine's construction state and its rate and block-size computation: samples per media
// sample, the rate change through board, pins and connections, the frequency, media sample
// length and buffer length setters, the block-size queries and the preroll time.
#include "daq_test_support.h"

#include "com_checks.h"
#include <result_codes.h>

#include <common/diagnostics/kaiexception.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using daq_test::CTestDaq;

using kst_test::kAssertionCode;

using EngineTest = daq_test::CComThreadTest;

// Reads the defaults first through the public getters, then straight from the engine's fields
// where the test looks at internal state. Create(0) gives an engine without pins, so none of these
// values can come from a channel.
TEST_F(EngineTest, NewEngineHasTheDefaultConfiguration) {
    CTestDaq* p = CTestDaq::Create(0);
    INT i = 0;
    // Starts at 99 so that the 0 expected from GetSamplesPerBlock can only have been written by
    // the call.
    DWORD dw = 99;
    double d = 0.0;
    EXPECT_EQ(S_OK, p->GetTriggerState(&i));
    EXPECT_EQ(1, i);
    EXPECT_EQ(S_OK, p->GetStopState(&i));
    EXPECT_EQ(1, i);
    EXPECT_EQ(S_OK, p->GetSequenceIndex(&i));
    EXPECT_EQ(-1, i);
    EXPECT_EQ(S_OK, p->GetBlockCount(&i));
    EXPECT_EQ(1, i);
    EXPECT_EQ(S_OK, p->GetSamplesPerBlock(&dw));
    EXPECT_EQ(0u, dw);
    EXPECT_EQ(S_OK, p->GetMediaSampleLenTime(&d));
    EXPECT_EQ(0.1, d);
    EXPECT_EQ(S_OK, p->GetBufferLenTime(&d));
    EXPECT_EQ(1.0, d);
    EXPECT_EQ(S_OK, p->GetOverrangeThreshold(&d));
    EXPECT_EQ(99.85, d);
    EXPECT_EQ(1u, p->m_vec_iBufIndex.size());
    EXPECT_EQ(0, p->m_vec_iBufIndex[0]);
    EXPECT_EQ(0, p->m_iSeqState);
    EXPECT_FALSE(p->m_bBlockLimited.load());
    EXPECT_EQ(1, p->m_bDiscontinuity);
    // Stays last: each engine test ends with this check and does not touch the engine afterwards.
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(p)));
}

TEST_F(EngineTest, InterfacesOfEveryVersionAreAnswered) {
    CTestDaq* p = CTestDaq::Create(0);
    // The cast names one base on the way to IUnknown; with several COM bases a direct conversion
    // would be ambiguous.
    IUnknown* pUnk = static_cast<IBaseFilter*>(p);
    const IID answered[] = {IID_IKstDaqCommon,    IID_IKstDaqCommon2,   IID_IKstDaqSampling,
                            IID_IKstDaqSampling2, IID_IKstDaqSampling3, IID_IKstDaqSampling4,
                            IID_IKstDaqSampling5, IID_IKstDaqSampling6, IID_IKstDaqSampling7,
                            IID_IKstSequence,     IID_IKstSequence2,    IID_IKstTrigger,
                            IID_IKstTrigger2,     IID_IKstTrigger3,     IID_IKstTrigger4,
                            IID_IKstTrigger5,     IID_IKstSignalDelay2, IID_IConnectionPointContainer,
                            IID_IBaseFilter,      IID_IPersistStream};
    for (const IID& iid : answered)
        EXPECT_TRUE(kst_test::SupportsInterface(pUnk, iid));
    // Counters are answered only by filters whose board has them.
    void* pv = nullptr;
    EXPECT_EQ(E_NOINTERFACE, pUnk->QueryInterface(IID_IKstDaqCounter, &pv));
    EXPECT_EQ(E_NOINTERFACE, pUnk->QueryInterface(IID_IKstDaqCounter2, &pv));
    // QueryInterface consults this flag at call time: the same object that has just refused
    // IID_IKstDaqCounter2 answers it once the flag is set.
    p->m_bCounter2Supported = true;
    EXPECT_TRUE(kst_test::SupportsInterface(pUnk, IID_IKstDaqCounter2));
    // The engine does answer this interface, so E_POINTER here comes from the missing output
    // pointer and not from the identifier.
    EXPECT_EQ(E_POINTER, pUnk->QueryInterface(IID_IKstTrigger2, nullptr));
    EXPECT_TRUE(kst_test::IsReleased(pUnk));
}

// Every operation that needs the board reports the NULL-pointer error naming it.
TEST_F(EngineTest, WithoutBoardEveryBoardOperationNamesIt) {
    CTestDaq* p = CTestDaq::Create(0, true);
    // The nonzero start values act as markers: after the loop they show that no failing call wrote
    // to its output.
    double d = 0.0;
    DWORD dw = 5;
    ULONGLONG ull = 5;
    INT i = 0;
    // The lambdas capture by reference, so calls of the same output type share one variable and a
    // single check after the loop covers them together. std::function gives the different lambdas
    // one type, which the array needs.
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"GetFrequency", [&] { return p->GetFrequency(&d); }},
        {"GetFrequencyMax", [&] { return p->GetFrequencyMax(&d); }},
        {"GetFrequencyMin", [&] { return p->GetFrequencyMin(&d); }},
        {"GetMaxPrerollTime", [&] { return p->GetMaxPrerollTime(&d); }},
        {"GetSamplesPerBlockMin", [&] { return p->GetSamplesPerBlockMin(&dw); }},
        {"GetSamplesPerBlockMax", [&] { return p->GetSamplesPerBlockMax(&dw); }},
        {"GetSamplesPerBlockNearest", [&] { return p->GetSamplesPerBlockNearest(&dw); }},
        {"GetSamplesPerBlockMinLarge", [&] { return p->GetSamplesPerBlockMinLarge(&ull); }},
        {"GetSamplesPerBlockNearestLarge", [&] { return p->GetSamplesPerBlockNearestLarge(&ull); }},
        {"GetSamplesPerChannel", [&] { return p->GetSamplesPerChannel(&dw); }},
        {"ComputeDaqSamplesPerChannel", [&] { return p->ComputeDaqSamplesPerChannel(&dw); }},
        {"SetSamplesPerSec", [&] { return p->SetSamplesPerSec(1000.0); }},
        {"SetFrequency", [&] { return p->SetFrequency(1000.0, 0); }},
        {"GetCounterCount", [&] { return p->GetCounterCount(&i); }},
        {"GetSelectCounter", [&] { return p->GetSelectCounter(0, &i); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(kAssertionCode, call());
        // The returned code is the same for other failed assertions, so the text has to show that
        // the board pointer was the cause. It is read directly after the call it belongs to.
        EXPECT_NE(std::string::npos, LastError().find("'m_pDaqBoard'")) << LastError();
    }
    EXPECT_EQ(0.0, d);
    EXPECT_EQ(5u, dw);
    EXPECT_EQ(5u, ull);
    // CalcMediaSampleLen returns the sample count itself and has no HRESULT to report through, so
    // the same missing board reaches the caller as an exception.
    EXPECT_THROW((void)p->CalcMediaSampleLen(1000.0), Kairon::CKaiException);
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(p)));
}

// Rate and media sample length against samples per media sample; a step rounds up.
TEST_F(EngineTest, SamplesPerMediaSample) {
    // The expected count is rate times length, raised to a whole multiple of the step. 13000 x 0.1
    // = 1300 lies between 20 x 64 and 21 x 64 and becomes 1344, while 12800 x 0.1 = 1280 is
    // exactly 20 x 64 and stays. A product below one still gives one sample: 3 x 0.1 = 0.3 becomes
    // 1.
    struct Case {
        double dRate;
        double dLength;
        DWORD dwStep;
        ULONGLONG ullExpected;
    };
    const Case cases[] = {
        {12800, 0.1, 1, 1280},  {10240000, 0.1, 1, 1024000}, {1, 0.1, 1, 1},        {3, 0.1, 1, 1},
        {12800, 0.1, 64, 1280}, {13000, 0.1, 64, 1344},      {12800, 0.05, 1, 640}, {500, 0.1, 1, 50},
        {12800, 0.1, 0, 1280}, // a board without a step counts as step 1
    };
    CTestDaq* p = CTestDaq::Create(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dRate << " samples/s, " << c.dLength << " s, step " << c.dwStep);
        // Written straight to the fields: SetMediaSampleLenTime would check the range and also
        // send a new block size to the board, which this calculation test does not want.
        p->m_dMediaSampleLenTime = c.dLength;
        p->m_cBoard.m_dwStep = c.dwStep;
        EXPECT_EQ(c.ullExpected, p->CalcMediaSampleLen(c.dRate));
        // ComputeDaqSamplesPerChannel takes no rate argument and reads it from the board, so the
        // rate is placed there before the two results are compared.
        p->m_cBoard.m_dwSamplesPerSec = static_cast<DWORD>(c.dRate);
        DWORD dw = 0;
        EXPECT_EQ(S_OK, p->ComputeDaqSamplesPerChannel(&dw));
        EXPECT_EQ(c.ullExpected, dw);
    }
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(p)));
}

// Checks both preconditions of the calculation, first as exceptions from CalcMediaSampleLen, then
// as the error code that ComputeDaqSamplesPerChannel makes of them.
TEST_F(EngineTest, SamplesPerMediaSampleNeedPositiveRateAndLength) {
    CTestDaq* p = CTestDaq::Create(0);
    for (const double dRate : {0.0, -1.0}) {
        try {
            (void)p->CalcMediaSampleLen(dRate);
            // Without this line a call that returned normally would leave the try block and the
            // test would pass unnoticed.
            ADD_FAILURE() << "no error for " << dRate;
        } catch (Kairon::CKaiException& e) {
            EXPECT_EQ(kAssertionCode, e.GetCode());
            EXPECT_NE(std::u16string::npos, e.GetMessage().find(u"fgreater(dSamplesPerSec, 0.0)"));
        }
    }
    // From here the rate is valid, so only the length can fail. The zero stays in place for the
    // ComputeDaqSamplesPerChannel calls below.
    p->m_dMediaSampleLenTime = 0.0;
    try {
        (void)p->CalcMediaSampleLen(1000.0);
        ADD_FAILURE() << "no error for a media sample length of 0";
    } catch (Kairon::CKaiException& e) {
        EXPECT_NE(std::u16string::npos, e.GetMessage().find(u"fgreater(m_dMediaSampleLenTime, 0.0)"));
    }
    DWORD dw = 7;
    EXPECT_EQ(kAssertionCode, p->ComputeDaqSamplesPerChannel(&dw));
    EXPECT_EQ(7u, dw);
    // The length is still 0 here, yet the error names the pointer: the output argument is checked
    // before the length.
    EXPECT_EQ(kAssertionCode, p->ComputeDaqSamplesPerChannel(nullptr));
    EXPECT_NE(std::string::npos, LastError().find("'pdwSamples'"));
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(p)));
}

// Two pins with different starting formats show which parts of a rate change are applied to a pin
// and which pins are skipped. The calls recorded by the pins' property objects are compared before
// and after the change.
TEST_F(EngineTest, RateChangeSetsBoardPinsAndBlockSize) {
    CTestDaq* p = CTestDaq::Create(2);
    // Pin 1 already has the new rate: it is left alone.
    ASSERT_EQ(S_OK, p->Pin(1)->SetNewFormat(0xB370, 16, 12800.0));
    IUnknown* pProps0 = nullptr;
    IUnknown* pProps1 = nullptr;
    ASSERT_EQ(S_OK, p->Pin(0)->GetPinProperties(&pProps0));
    ASSERT_EQ(S_OK, p->Pin(1)->GetPinProperties(&pProps1));
    // Setting up pin 1 may already have recorded calls, so the counts are taken now and only the
    // difference is judged later.
    const std::size_t cCalls0 = daq_test::PinPropertiesCalls(pProps0).size();
    const std::size_t cCalls1 = daq_test::PinPropertiesCalls(pProps1).size();

    ASSERT_EQ(S_OK, p->SetSamplesPerSec(12800.0));
    EXPECT_EQ(12800u, p->m_cBoard.m_dwSamplesPerSec.load());
    // The block size follows the rate in the same call: 12800 samples/s x 0.1 s = 1280.
    EXPECT_EQ(1280u, p->m_cBoard.m_dwSamplesPerChannel.load());
    EXPECT_EQ(12800.0, p->Pin(0)->m_dSamplesPerSec.load());
    EXPECT_EQ(0xB370, p->Pin(0)->m_wFormatTag.load()); // the format stays
    // Pin 0 keeps its 32 bits and pin 1 the 16 given above; a rate change must not make the sample
    // widths of the pins equal.
    EXPECT_EQ(32, p->Pin(0)->m_wBitsPerSample.load());
    EXPECT_EQ(16, p->Pin(1)->m_wBitsPerSample.load());
    const std::vector<daq_test::SlotCall> calls0 = daq_test::PinPropertiesCalls(pProps0);
    // Exactly one new call for the pin that changed. The size is asserted before back() is used,
    // so an empty list ends the test instead of being read.
    ASSERT_EQ(cCalls0 + 1, calls0.size());
    EXPECT_EQ((daq_test::SlotCall{'S', 15, "7,0"}), calls0.back());
    EXPECT_EQ(cCalls1, daq_test::PinPropertiesCalls(pProps1).size());
    // GetPinProperties handed out a counted reference for each pin; both must go back before the
    // release check on the engine.
    pProps0->Release();
    pProps1->Release();
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(p)));
}

// A refused rate changes nothing; a failure half-way keeps the steps done.
TEST_F(EngineTest, RateChangeFailures) {
    // The failures are forced one step further each time, which fixes the order of
    // SetSamplesPerSec: check the rate, set the board's rate, change the pins, set the board's
    // block size. There is no rollback, so a caller that gets an error may find the earlier steps
    // in effect.
    CTestDaq* p = CTestDaq::Create(1);
    // Gives known values to compare with: rate 1000 and, with the default length of 0.1 s, a block
    // of 100 samples.
    ASSERT_EQ(S_OK, p->SetSamplesPerSec(1000.0));
    for (const double dRate : {0.0, -1.0}) {
        EXPECT_EQ(kAssertionCode, p->SetSamplesPerSec(dRate));
        EXPECT_NE(std::string::npos, LastError().find("fgreater(dSamplesPerSec, 0.0)"));
        EXPECT_EQ(1000u, p->m_cBoard.m_dwSamplesPerSec.load());
        EXPECT_EQ(100u, p->m_cBoard.m_dwSamplesPerChannel.load());
        EXPECT_EQ(1000.0, p->Pin(0)->m_dSamplesPerSec.load());
    }
    // The board refuses the rate itself, so the pins are not reached and pin 0 stays at 1000.
    p->m_cBoard.m_hrSetRate = E_UNEXPECTED;
    EXPECT_EQ(E_UNEXPECTED, p->SetSamplesPerSec(2000.0));
    EXPECT_EQ(1000.0, p->Pin(0)->m_dSamplesPerSec.load());
    p->m_cBoard.m_hrSetRate = S_OK;
    // Now only the last step fails: board and pin already run at 2000, but the block size is still
    // the 100 of the old rate, not 200.
    p->m_cBoard.m_hrSetBlock = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, p->SetSamplesPerSec(2000.0));
    EXPECT_EQ(2000u, p->m_cBoard.m_dwSamplesPerSec.load());
    EXPECT_EQ(2000.0, p->Pin(0)->m_dSamplesPerSec.load());
    EXPECT_EQ(100u, p->m_cBoard.m_dwSamplesPerChannel.load());
    // A channel count beyond the pins names the missing pin.
    p->m_cBoard.m_hrSetBlock = S_OK;
    // One pin exists, so the walk over the channels finds nothing at index 1 and reports it by
    // name.
    p->m_iChannelCount = 2;
    EXPECT_EQ(kAssertionCode, p->SetSamplesPerSec(3000.0));
    EXPECT_NE(std::string::npos, LastError().find("'pcChannel'"));
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(p)));
}

// A connected pin is reconnected through the graph with the new format.
TEST_F(EngineTest, RateChangeReconnectsConnectedPins) {
    // A real filter graph is needed because the reconnection goes through it; pins connected
    // without one would not exercise that path.
    IFilterGraph2* pGraph = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2,
                                     reinterpret_cast<void**>(&pGraph)));
    CTestDaq* p = CTestDaq::Create(2);
    kst_test::CCaptureSink* pSink = daq_test::CreateCaptureSink(2);
    ASSERT_EQ(S_OK, pGraph->AddFilter(static_cast<IBaseFilter*>(p), u"engine"));
    ASSERT_EQ(S_OK, pGraph->AddFilter(static_cast<IBaseFilter*>(pSink), u"sink"));
    ASSERT_EQ(S_OK, pGraph->ConnectDirect(p->Pin(0), pSink->Pin(0), nullptr));
    // Connecting has already set the media type, so the later check counts from this value.
    const int iSetTypes = p->Pin(0)->m_iSetMediaTypeCalls.load();

    ASSERT_EQ(S_OK, p->SetSamplesPerSec(2000.0));
    AM_MEDIA_TYPE mt{};
    // Asks the sink's end of the connection: the new rate there proves that the downstream pin was
    // renegotiated and not merely that the engine's pin changed its own fields.
    ASSERT_EQ(S_OK, static_cast<IPin*>(pSink->Pin(0))->ConnectionMediaType(&mt));
    ASSERT_NE(nullptr, mt.pbFormat);
    EXPECT_EQ(2000u, reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nSamplesPerSec);
    // ConnectionMediaType returns a copy whose format block belongs to the caller.
    FreeMediaType(mt);
    // Reconnected by the pin's format change and again with the type it then had.
    EXPECT_EQ(iSetTypes + 2, p->Pin(0)->m_iSetMediaTypeCalls.load());
    // Pin 1 was never connected, and the rate change must not connect it.
    EXPECT_FALSE(p->Pin(1)->IsConnected());

    // The graph holds references to its filters, so both are removed before the release checks.
    ASSERT_EQ(S_OK, pGraph->RemoveFilter(static_cast<IBaseFilter*>(pSink)));
    ASSERT_EQ(S_OK, pGraph->RemoveFilter(static_cast<IBaseFilter*>(p)));
    EXPECT_TRUE(kst_test::IsReleased(pGraph));
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(pSink)));
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(p)));
}

// The frequency setter by mode, within the board's limits 1 to 10240000.
TEST_F(EngineTest, FrequencySetter) {
    // The rows show the modes: 0 wants a whole rate within a small tolerance (1000.000001 passes,
    // 1000.1 does not), 1 rounds to nearest with halves upward, 2 rounds up, 3 rounds down, other
    // values are refused. The limits apply to the rounded rate: in mode 1, 0.5 becomes 1 and
    // passes, 0.4 becomes 0 and is refused. Rates outside the limits are not clamped here.
    struct Case {
        double dFrequency;
        int iMode;
        HRESULT hr;
        DWORD dwRate; // the board's rate afterwards
    };
    const Case cases[] = {
        {1000.000001, 0, S_OK, 1000},     {1000.1, 0, E_INVALIDARG, 500},
        {1000.1, 2, S_OK, 1001},          {1000.0, 2, S_OK, 1000},
        {1000.4, 1, S_OK, 1000},          {1000.5, 1, S_OK, 1001},
        {1000.9, 3, S_OK, 1000},          {0.5, 1, S_OK, 1},
        {0.4, 1, E_INVALIDARG, 500},      {10240001, 0, E_INVALIDARG, 500},
        {10240001, 1, E_INVALIDARG, 500}, {10240001, 2, E_INVALIDARG, 500},
        {10240001, 3, E_INVALIDARG, 500}, {10240000, 0, S_OK, 10240000},
        {-1.0, 1, E_INVALIDARG, 500},     {1000.0, 4, E_INVALIDARG, 500},
        {1000.0, -1, E_INVALIDARG, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dFrequency << " mode " << c.iMode);
        // A new engine for each case, so the board starts at 500 every time; that is why 500 in
        // the table means the refused call left the rate alone.
        CTestDaq* p = CTestDaq::Create(1);
        EXPECT_EQ(c.hr, p->SetFrequency(c.dFrequency, c.iMode));
        EXPECT_EQ(c.dwRate, p->m_cBoard.m_dwSamplesPerSec.load());
        EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(p)));
    }
}

TEST_F(EngineTest, NearestFrequency) {
    // Limits come before the mode: 0.5 is lifted to 1 and 20000000 lowered to 10240000. Inside the
    // limits mode 2 gives the next rate above, so 1000.0 becomes 1001.0, where SetFrequency takes
    // 1000.0 unchanged. Mode 0 inside the limits and unknown modes return E_INVALIDARG.
    struct Case {
        double dIn;
        int iMode;
        HRESULT hr;
        double dOut;
    };
    const Case cases[] = {
        {0.5, 1, S_OK, 1.0},
        {0.5, 0, S_OK, 1.0}, // below the minimum in any mode
        {20000000.0, 3, S_OK, 10240000.0},
        {1000.0, 2, S_OK, 1001.0},
        {1000.0, 1, S_OK, 1000.0},
        {1000.6, 1, S_OK, 1001.0},
        {1000.9, 3, S_OK, 1000.0},
        {1000.0, 0, E_INVALIDARG, 1000.0},
        {1000.0, 5, E_INVALIDARG, 1000.0},
    };
    CTestDaq* p = CTestDaq::Create(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dIn << " mode " << c.iMode);
        // The argument is both input and output, so each case works on a copy; for the refused
        // modes the copy must still hold the input.
        double d = c.dIn;
        EXPECT_EQ(c.hr, p->GetFrequencyNearest(&d, c.iMode));
        EXPECT_EQ(c.dOut, d);
    }
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(p)));
}

TEST_F(EngineTest, BlockSizeQueries) {
    CTestDaq* p = CTestDaq::Create(0);
    struct Case {
        DWORD dwIn, dwOut;
    };
    // The 32-bit query clamps to the board's range of 1 to 1000000: 0 rises to 1, 2000000 falls to
    // 1000000, and both values inside the range and on its upper end stay.
    for (const Case c : {Case{0, 1}, Case{2000000, 1000000}, Case{500, 500}, Case{1000000, 1000000}}) {
        DWORD dw = c.dwIn;
        EXPECT_EQ(S_OK, p->GetSamplesPerBlockNearest(&dw));
        EXPECT_EQ(c.dwOut, dw) << c.dwIn;
    }
    struct LargeCase {
        ULONGLONG ullIn, ullOut;
    };
    // The 64-bit query has a far higher limit, so 2000000 passes unchanged. The cast turns -5 into
    // 18446744073709551611, which must be treated as too large and lowered to the maximum; a
    // signed comparison would see a negative number and give 1.
    for (const LargeCase c : {LargeCase{static_cast<ULONGLONG>(-5LL), 0x7FFFFFFFFFFFFFFFull},
                              LargeCase{2000000, 2000000}, LargeCase{0, 1}}) {
        ULONGLONG ull = c.ullIn;
        EXPECT_EQ(S_OK, p->GetSamplesPerBlockNearestLarge(&ull));
        EXPECT_EQ(c.ullOut, ull) << c.ullIn;
    }
    DWORD dw = 0;
    ULONGLONG ull = 0;
    EXPECT_EQ(S_OK, p->GetSamplesPerBlockMin(&dw));
    EXPECT_EQ(1u, dw);
    EXPECT_EQ(S_OK, p->GetSamplesPerBlockMax(&dw));
    EXPECT_EQ(1000000u, dw);
    EXPECT_EQ(S_OK, p->GetSamplesPerBlockMinLarge(&ull));
    EXPECT_EQ(1u, ull);
    EXPECT_EQ(S_OK, p->GetSamplesPerBlockMaxLarge(&ull));
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFull, ull);
    EXPECT_EQ(kAssertionCode, p->GetSamplesPerBlockNearest(nullptr));
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(p)));
}

// The block length setters keep limited and length together.
TEST_F(EngineTest, BlockLengthSetters) {
    CTestDaq* p = CTestDaq::Create(0);
    // Mode 4 is outside the accepted range while 3 below is inside it. The refused call must leave
    // the block unlimited.
    EXPECT_EQ(E_INVALIDARG, p->SetSamplesPerBlock(1000, 4));
    EXPECT_FALSE(p->m_bBlockLimited.load());
    EXPECT_EQ(S_OK, p->SetSamplesPerBlock(1000, 3));
    EXPECT_TRUE(p->m_bBlockLimited.load());
    ULONGLONG ull = 0;
    EXPECT_EQ(S_OK, p->GetSamplesPerBlockLarge(&ull));
    EXPECT_EQ(1000u, ull);
    // A length of 0 means no limit, so the flag set by the previous length has to be cleared
    // again.
    EXPECT_EQ(S_OK, p->SetSamplesPerBlock(0, 0));
    EXPECT_FALSE(p->m_bBlockLimited.load());
    // 0x100000000 is 2 to the power of 32, the smallest length that no longer fits a DWORD; the
    // 32-bit getter then reads 0 although a length is set. Use the large getter to tell this from
    // an unset length.
    EXPECT_EQ(S_OK, p->SetSamplesPerBlockLarge(0x100000000ull, 0));
    DWORD dw = 7;
    EXPECT_EQ(S_OK, p->GetSamplesPerBlock(&dw));
    EXPECT_EQ(0u, dw); // the low 32 bits
    // One more than the largest LONGLONG. The length is stored in a signed field, where this value
    // would turn negative, so it is refused and the previous length remains.
    EXPECT_EQ(E_INVALIDARG, p->SetSamplesPerBlockLarge(0x8000000000000000ull, 0));
    EXPECT_EQ(static_cast<LONGLONG>(0x100000000ll), p->m_llSamplesPerBlock.load());
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(p)));
}

TEST_F(EngineTest, MediaSampleAndBufferLength) {
    CTestDaq* p = CTestDaq::Create(1);
    // The rate comes first so that the board holds a block of 1280 samples, against which the
    // refused lengths below are checked.
    ASSERT_EQ(S_OK, p->SetSamplesPerSec(12800.0));
    for (const double d : {2.5, 0.0005, 0.0, -1.0}) {
        EXPECT_EQ(E_INVALIDARG, p->SetMediaSampleLenTime(d)) << d;
        EXPECT_EQ(0.1, p->m_dMediaSampleLenTime.load());
        EXPECT_EQ(1280u, p->m_cBoard.m_dwSamplesPerChannel.load());
    }
    // An accepted length also resizes the board's block at the current rate: 12800 x 0.05 = 640.
    EXPECT_EQ(S_OK, p->SetMediaSampleLenTime(0.05));
    EXPECT_EQ(0.05, p->m_dMediaSampleLenTime.load());
    EXPECT_EQ(640u, p->m_cBoard.m_dwSamplesPerChannel.load());
    // The timer period is the length converted from seconds to whole milliseconds.
    EXPECT_EQ(50u, CTestDaq::TimerPeriod(0.05));
    EXPECT_EQ(2000u, CTestDaq::TimerPeriod(2.0));
    EXPECT_EQ(1u, CTestDaq::TimerPeriod(0.001));

    // Zero is refused, while a positive but short length is accepted and raised: 0.01 s reads back
    // as the media sample length of 0.05 s. A caller that needs the effective value has to ask for
    // it after setting.
    EXPECT_EQ(E_INVALIDARG, p->SetBufferLenTime(0.0));
    double d = 0.0;
    EXPECT_EQ(S_OK, p->SetBufferLenTime(0.01)); // never below the media sample length
    EXPECT_EQ(S_OK, p->GetBufferLenTime(&d));
    EXPECT_EQ(0.05, d);
    EXPECT_EQ(S_OK, p->SetBufferLenTime(2.0));
    EXPECT_EQ(S_OK, p->GetBufferLenTime(&d));
    EXPECT_EQ(2.0, d);
    EXPECT_EQ(kAssertionCode, p->GetBufferLenTime(nullptr));
    EXPECT_NE(std::string::npos, LastError().find("'pdSeconds'"));
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(p)));
}

// The largest preroll counts connected and enabled pins only.
TEST_F(EngineTest, LargestPrerollAndPrerollTime) {
    CTestDaq* p = CTestDaq::Create(3);
    kst_test::CCaptureSink* pSink = daq_test::CreateCaptureSink(3);
    // The preroll is counted in samples and turned into time with the board's rate, so a known
    // rate is needed for the seconds checked below.
    ASSERT_EQ(S_OK, p->SetSamplesPerSec(12800.0));
    ASSERT_EQ(S_OK, static_cast<IPin*>(p->Pin(0))->Connect(pSink->Pin(0), nullptr));
    ASSERT_EQ(S_OK, static_cast<IPin*>(p->Pin(1))->Connect(pSink->Pin(1), nullptr));
    ASSERT_EQ(S_OK, p->Pin(1)->SetEnabled(0));
    ASSERT_EQ(S_OK, p->Pin(2)->SetPrerollSampleCount(5000)); // not connected
    ASSERT_EQ(S_OK, p->Pin(1)->SetPrerollSampleCount(4000)); // disabled
    ASSERT_EQ(S_OK, p->Pin(0)->SetPrerollSampleCount(2560));
    // 5000 and 4000 are larger but belong to pins that do not count, which leaves 2560; at 12800
    // samples/s that is 0.2 s.
    EXPECT_EQ(2560u, p->m_dwMaxPrerollSamples.load());
    double d = 0.0;
    EXPECT_EQ(S_OK, p->GetMaxPrerollTime(&d));
    EXPECT_DOUBLE_EQ(0.2, d);
    // Switching a pin on or off, or disconnecting it, recomputes the largest preroll at once.
    ASSERT_EQ(S_OK, p->Pin(1)->SetEnabled(1));
    EXPECT_EQ(4000u, p->m_dwMaxPrerollSamples.load());
    // The same switch through the engine instead of the pin; both routes must update the maximum.
    // The count of 4000 survives while the pin is off and applies again when it is switched on.
    ASSERT_EQ(S_OK, p->SetChannelEnable(1, FALSE));
    EXPECT_EQ(2560u, p->m_dwMaxPrerollSamples.load());
    ASSERT_EQ(S_OK, p->SetChannelEnable(1, TRUE));
    EXPECT_EQ(4000u, p->m_dwMaxPrerollSamples.load());
    ASSERT_EQ(S_OK, static_cast<IPin*>(p->Pin(1))->Disconnect());
    EXPECT_EQ(2560u, p->m_dwMaxPrerollSamples.load());
    ASSERT_EQ(S_OK, static_cast<IPin*>(p->Pin(0))->Disconnect());
    // With no connected pin left the maximum is 0, not the last value found.
    EXPECT_EQ(0u, p->m_dwMaxPrerollSamples.load());
    EXPECT_EQ(S_OK, p->GetMaxPrerollTime(&d));
    EXPECT_EQ(0.0, d);

    // Time is samples divided by rate, so a rate of 0 has no answer: the call fails and leaves the
    // -1.0 marker in place.
    p->m_cBoard.m_dwSamplesPerSec = 0;
    d = -1.0;
    EXPECT_EQ(E_FAIL, p->GetMaxPrerollTime(&d));
    EXPECT_EQ(-1.0, d);
    EXPECT_EQ(kAssertionCode, p->GetMaxPrerollTime(nullptr));
    EXPECT_NE(std::string::npos, LastError().find("'pdMaxPrerollTime'"));

    // Disconnect ends only the side it is called on, and a connected pin holds a reference to its
    // partner. The sink's ends are still open here and would keep the engine's pins referenced.
    // Calling it again on an engine pin that is already disconnected does nothing.
    for (int i = 0; i < 2; ++i) {
        static_cast<IPin*>(p->Pin(i))->Disconnect();
        static_cast<IPin*>(pSink->Pin(i))->Disconnect();
    }
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(pSink)));
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(p)));
}

} // namespace

namespace {

// Calls slot `slot` of an interface, as a client compiled against its own declaration does.
template <class... Args>
HRESULT CallSlot(void* pItf, int slot, Args... args) {
    using Method = HRESULT (*)(void*, Args...);
    // A COM interface pointer points to an object whose first word is the address of its method
    // table. Slots count from 0 and the three IUnknown methods take 0 to 2, so an interface's own
    // methods start at 3.
    Method const* vtbl = *reinterpret_cast<Method const* const*>(pItf);
    // The interface pointer goes in as the hidden object argument. The parameter types are deduced
    // from the call, so each argument must already have the exact type the method expects.
    return vtbl[slot](pItf, args...);
}

// The control interfaces keep their slot tables: a client calling by slot number reaches the
// operation of that slot.
TEST_F(EngineTest, ControlInterfacesKeepTheirSlots) {
    CTestDaq* p = CTestDaq::Create(1);
    // The settings get distinct values (12800, 777, 4, 3), so a call that lands in the wrong slot
    // returns a value that does not match.
    ASSERT_EQ(S_OK, p->SetSamplesPerSec(12800.0));
    ASSERT_EQ(S_OK, p->SetSamplesPerBlock(777, 0));
    ASSERT_EQ(S_OK, p->SetBlockCount(4));
    p->m_iStopState = 3;
    IUnknown* pUnk = static_cast<IBaseFilter*>(p);
    // Kept as void pointers so the calls below depend on slot numbers alone and not on the order
    // in which a header declares the methods.
    void* pCommon = nullptr;
    void* pSampling = nullptr;
    void* pSequence = nullptr;
    void* pTrigger = nullptr;
    void* pDelay = nullptr;
    ASSERT_EQ(S_OK, pUnk->QueryInterface(IID_IKstDaqCommon, &pCommon));
    ASSERT_EQ(S_OK, pUnk->QueryInterface(IID_IKstDaqSampling, &pSampling));
    ASSERT_EQ(S_OK, pUnk->QueryInterface(IID_IKstSequence, &pSequence));
    ASSERT_EQ(S_OK, pUnk->QueryInterface(IID_IKstTrigger, &pTrigger));
    ASSERT_EQ(S_OK, pUnk->QueryInterface(IID_IKstSignalDelay2, &pDelay));

    double d = 0.0;
    EXPECT_EQ(S_OK, CallSlot(pCommon, 4, &d)); // GetMaxPrerollTime
    EXPECT_EQ(0.0, d);
    EXPECT_EQ(E_NOTIMPL, CallSlot(pCommon, 3, 0, 0)); // the engine's OpenDevice
    EXPECT_EQ(S_OK, CallSlot(pSampling, 11, &d));     // GetFrequency
    EXPECT_EQ(12800.0, d);
    EXPECT_EQ(S_OK, CallSlot(pSampling, 12, &d)); // GetFrequencyMax
    EXPECT_EQ(10240000.0, d);
    EXPECT_EQ(S_OK, CallSlot(pSampling, 29, &d)); // GetMediaSampleLenTime
    EXPECT_EQ(0.1, d);
    EXPECT_EQ(S_OK, CallSlot(pSampling, 33, &d)); // GetOverrangeThreshold
    EXPECT_EQ(99.85, d);
    INT i = 0;
    EXPECT_EQ(S_OK, CallSlot(pSampling, 16, &i)); // fixed answer 1
    EXPECT_EQ(1, i);
    // Slots without a real operation also keep their answer: a client reaching them gets S_FALSE
    // or E_NOTIMPL, and removing such a method would shift every slot after it.
    EXPECT_EQ(S_FALSE, CallSlot(pSampling, 20));
    EXPECT_EQ(E_NOTIMPL, CallSlot(pSampling, 55));
    // The argument must be written 2.0: a plain 2 would be deduced as an int and passed
    // differently from the double the method reads.
    EXPECT_EQ(S_OK, CallSlot(pSequence, 5, 2.0)); // StopSequence
    EXPECT_EQ(2.0, p->m_dStopTime.load());
    DWORD dw = 0;
    EXPECT_EQ(S_OK, CallSlot(pTrigger, 30, &dw)); // GetSamplesPerBlock
    EXPECT_EQ(777u, dw);
    EXPECT_EQ(S_OK, CallSlot(pTrigger, 35, &i)); // GetBlockCount
    EXPECT_EQ(4, i);
    EXPECT_EQ(S_OK, CallSlot(pTrigger, 42, &i)); // GetStopState
    EXPECT_EQ(3, i);
    ULONGLONG ull = 0;
    EXPECT_EQ(S_OK, CallSlot(pTrigger, 46, &ull)); // GetSamplesPerBlockMaxLarge
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFull, ull);
    EXPECT_EQ(S_OK, CallSlot(pTrigger, 5, &d)); // GetActivateTimeMax
    EXPECT_EQ(10.0, d);
    EXPECT_EQ(S_FALSE, CallSlot(pTrigger, 9));
    EXPECT_EQ(E_NOTIMPL, CallSlot(pTrigger, 57));
    EXPECT_EQ(E_NOTIMPL, CallSlot(pDelay, 6));

    // Each QueryInterface above added a reference. Release has the same slot in every COM
    // interface, so the cast to IUnknown works for all five.
    for (void* pv : {pCommon, pSampling, pSequence, pTrigger, pDelay})
        static_cast<IUnknown*>(pv)->Release();
    EXPECT_TRUE(kst_test::IsReleased(pUnk));
}

// The notifications name the interfaces they belong to by these identifiers.
TEST(Notifications, SourcesAreTheControlInterfaces) {
    // The outer parentheses are needed because the preprocessor does not group by braces and would
    // split the macro's arguments at the commas. Three of the identifiers differ only in their
    // first field, so a mix-up is easily overlooked.
    EXPECT_EQ((GUID{0xD23D42D1, 0xFE39, 0x11D2, {0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2}}),
              KSTNOTIFY_SOURCE_TRIGGER);
    EXPECT_EQ((GUID{0xB6A87EC0, 0xB394, 0x4817, {0x8D, 0x8B, 0x88, 0x04, 0x66, 0xF6, 0x62, 0xF1}}),
              KSTNOTIFY_SOURCE_SIGNALAMPL);
    EXPECT_EQ((GUID{0xD23D42C0, 0xFE39, 0x11D2, {0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2}}),
              KSTNOTIFY_SOURCE_BOARD);
    EXPECT_EQ((GUID{0xD23D42B6, 0xFE39, 0x11D2, {0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2}}),
              KSTNOTIFY_SOURCE_SETTINGS);
    EXPECT_EQ(5, KSTERROR_BOARD_FAILED);
}

} // namespace
