// The source pin: component configuration, the media type it proposes and the ones it accepts,
// buffer sizing, format and voltage changes with their reconnections, activation, and the
// stamping of media samples.
#include "daq_test_support.h"

#include "com_checks.h"
#include "result_codes.h"

#include <baseclasses/comptr.h>
#include <kairon/kstmediatypes.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using daq_test::CTestDaq;
using daq_test::SlotCall;
using kst_test::CCaptureSink;

using kst_test::kAssertionCode;

// Fixture for the pin cases: SetUp builds a two-pin filter whose board and pins share one rate,
// MakeSink adds a two-pin sink, with or without a graph, and Connect joins pins of equal index.
// TearDown undoes whatever of this a case did, in the reverse direction, and checks that no
// reference is left. A case that needs no peer simply never calls MakeSink.
class SourcePinTest : public ::testing::Test {
protected:
    void SetUp() override {
        // COM has to be up before the first allocator or graph is created; TearDown closes it as
        // its last step.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        filter = CTestDaq::Create(2);
        // Board and pins at 1000 Hz, the rate the cases build their types with.
        filter->m_cBoard.m_dwSamplesPerSec = 1000;
        // The pins took their rate when Create made them, so changing the board's rate alone would
        // leave them at the old value.
        for (int i = 0; i < 2; ++i)
            filter->Pin(i)->m_dSamplesPerSec = 1000.0;
    }
    void TearDown() override {
        // Without a sink there is neither a connection nor a graph to undo, and the filter is
        // checked alone.
        if (sink != nullptr) {
            for (int i = 0; i < 2; ++i) {
                // Each end holds its own reference on its peer and Disconnect drops just that one,
                // so both ends have to be told. On a pin that was never connected the call does no
                // harm.
                static_cast<IPin*>(filter->Pin(i))->Disconnect();
                static_cast<IPin*>(sink->Pin(i))->Disconnect();
            }
            if (graph != nullptr) {
                // The graph holds references on its filters; they must leave it first, or those
                // references would count in the release checks.
                graph->RemoveFilter(static_cast<IBaseFilter*>(sink));
                graph->RemoveFilter(static_cast<IBaseFilter*>(filter));
                EXPECT_TRUE(kst_test::IsReleased(graph));
            }
            EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(sink)));
        }
        EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(filter)));
        // These switches outlive the fixture. They are put back here so that a case that set them
        // does not change the next one.
        daq_test::Allocators().bNoSampleProperties = false;
        daq_test::Allocators().iFailingSlot = 0;
        CoUninitialize();
    }
    // A sink; with bGraph both filters join a graph, else pins connect directly.
    void MakeSink(bool bGraph) {
        // Two pins, to match the source: Connect and TearDown pair source pin i with sink pin i.
        sink = daq_test::CreateCaptureSink(2);
        if (bGraph) {
            ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2,
                                             reinterpret_cast<void**>(&graph)));
            ASSERT_EQ(S_OK, graph->AddFilter(static_cast<IBaseFilter*>(filter), u"engine"));
            ASSERT_EQ(S_OK, graph->AddFilter(static_cast<IBaseFilter*>(sink), u"sink"));
        }
    }
    // The null type leaves the choice to the negotiation between the two pins. No graph takes
    // part, even if there is one.
    void Connect(int i) { ASSERT_EQ(S_OK, static_cast<IPin*>(filter->Pin(i))->Connect(sink->Pin(i), nullptr)); }
    // The format the sink's pin is connected with.
    WAVEFORMATEX SinkFormat(int i) {
        // ConnectionMediaType hands out a copy whose format block belongs to the caller, hence
        // FreeMediaType. If there is no format block, the result stays all zeros and the caller's
        // comparison fails.
        AM_MEDIA_TYPE mt{};
        WAVEFORMATEX wfx{};
        EXPECT_EQ(S_OK, static_cast<IPin*>(sink->Pin(i))->ConnectionMediaType(&mt));
        if (mt.pbFormat != nullptr) std::memcpy(&wfx, mt.pbFormat, sizeof(wfx));
        FreeMediaType(mt);
        return wfx;
    }

    // Valid from SetUp to TearDown, which gives up the fixture's reference.
    CTestDaq* filter = nullptr;
    // Null until MakeSink; TearDown takes it as the sign that there may be connections to undo.
    CCaptureSink* sink = nullptr;
    // Stays null when the pins connect directly, and then nothing can reconnect them.
    IFilterGraph2* graph = nullptr;
};

TEST_F(SourcePinTest, ConstructionConfiguresThePinPropertiesComponent) {
    IUnknown* pProps = nullptr;
    ASSERT_EQ(S_OK, filter->Pin(1)->GetPinProperties(&pProps));
    // The calls the constructor must have made, with their arguments as text. The vectors are
    // compared whole, so an additional, missing or reordered call fails the case.
    const std::vector<SlotCall> expected = {{'C', 10, "24,1"}, {'C', 12, "1"}, {'C', 15, "1"}, {'M', 4, "1"},
                                            {'M', 6, "1"},     {'M', 18, "1"}, {'M', 20, "24"}};
    EXPECT_EQ(expected, daq_test::PinPropertiesCalls(pProps));
    EXPECT_EQ(S_OK, filter->Pin(1)->SetSignalInfo(7, 5));
    // The two arguments arrive unchanged and in order: 7 and 5 are recorded as "7,5".
    EXPECT_EQ((SlotCall{'S', 15, "7,5"}), daq_test::PinPropertiesCalls(pProps).back());
    // GetPinProperties gave the caller a reference of its own.
    pProps->Release();
    EXPECT_EQ(1, filter->Pin(1)->m_iChannel);
    // 15 is binary 1111, one bit for each of the four formats, so a new pin accepts them all.
    EXPECT_EQ(15u, filter->Pin(1)->m_dwFormatMask);
}

TEST_F(SourcePinTest, WithoutComponentThePinStillWorks) {
    // The component is missing just while the constructor runs. It is made available again at
    // once, as the switch would otherwise reach into later cases.
    daq_test::SetPinPropertiesAvailable(false);
    HRESULT hr = S_OK;
    auto* pPin = new daq_test::CTestChannelPin(filter, &hr, u"Channel9", 8);
    daq_test::SetPinPropertiesAvailable(true);
    // The constructor reports the failure through hr but leaves a usable object. What needs the
    // component, such as SetSignalInfo, then fails, while GetMediaType does not need it.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, hr);
    EXPECT_EQ(E_FAIL, pPin->SetSignalInfo(7, 8));
    CMediaType mt;
    EXPECT_EQ(S_OK, pPin->GetMediaType(0, &mt));
    // The test made this pin with new and so deletes it itself.
    delete pPin;
}

// A new pin takes the rate the board has, not its own initial one; every pin offers the rate
// the board has now.
TEST_F(SourcePinTest, PinsOfferTheBoardsRate) {
    CTestDaq* pOther = CTestDaq::Create(1);
    // Set after Create made pin 0 and before AddOutputPin makes pin 1, so the pins keep different
    // rates of their own, 500 and 12800.
    pOther->m_cBoard.m_dwSamplesPerSec = 12800;
    EXPECT_EQ(S_OK, pOther->AddOutputPin());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const double dBoard = i == 0 ? 500.0 : 12800.0; // the board's rate when the pin was made
        EXPECT_EQ(dBoard, pOther->Pin(i)->m_dSamplesPerSec.load());
        CMediaType mt;
        ASSERT_EQ(S_OK, pOther->Pin(i)->GetMediaType(0, &mt));
        WAVEFORMATEX wfx{};
        std::memcpy(&wfx, mt.pbFormat, sizeof(wfx));
        // Pin 0 shows where the rate comes from: its own value is still 500, yet it offers 12800.
        EXPECT_EQ(12800u, wfx.nSamplesPerSec);
    }
    // This filter is not the fixture's, so TearDown does not cover it.
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(pOther)));
}

TEST_F(SourcePinTest, ProposesOneMediaTypeOfItsFormat) {
    CMediaType mt;
    ASSERT_EQ(S_OK, filter->Pin(0)->GetMediaType(0, &mt));
    EXPECT_EQ(MEDIATYPE_Audio, mt.majortype);
    EXPECT_EQ(AudioSubtypeFromFormatTag(0xB370), mt.subtype);
    EXPECT_EQ(FORMAT_WaveFormatEx, mt.formattype);
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    // One sample of one channel: 32 bits / 8 = 4 bytes. The byte rate below follows from it, 1000
    // * 4 = 4000.
    EXPECT_EQ(4u, mt.lSampleSize);
    EXPECT_EQ(nullptr, mt.pUnk);
    // The size of a bare WAVEFORMATEX, with no extra bytes behind it; cbSize is 0 to match.
    ASSERT_EQ(18u, mt.cbFormat);
    WAVEFORMATEX wfx{};
    std::memcpy(&wfx, mt.pbFormat, sizeof(wfx));
    EXPECT_EQ(0xB370, wfx.wFormatTag);
    EXPECT_EQ(1, wfx.nChannels);
    EXPECT_EQ(1000u, wfx.nSamplesPerSec);
    EXPECT_EQ(4, wfx.nBlockAlign);
    EXPECT_EQ(4000u, wfx.nAvgBytesPerSec);
    EXPECT_EQ(32, wfx.wBitsPerSample);
    EXPECT_EQ(0, wfx.cbSize);

    // Another format at the board's rate.
    filter->m_cBoard.m_dwSamplesPerSec = 12800;
    // GetMediaType takes the rate from the board, so the board has to be changed as well. With 64
    // bits a block is 8 bytes and the byte rate 12800 * 8 = 102400.
    ASSERT_EQ(S_OK, filter->Pin(0)->SetNewFormat(WAVE_FORMAT_IEEE_FLOAT, 64, 12800.0));
    ASSERT_EQ(S_OK, filter->Pin(0)->GetMediaType(0, &mt));
    std::memcpy(&wfx, mt.pbFormat, sizeof(wfx));
    EXPECT_EQ(18u, mt.cbFormat);
    EXPECT_EQ(12800u, wfx.nSamplesPerSec);
    EXPECT_EQ(8, wfx.nBlockAlign);
    EXPECT_EQ(102400u, wfx.nAvgBytesPerSec);
    EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, mt.subtype);
    // A rate that rounds, as the type stores it.
    CMediaType rounded;
    // BuildMediaType uses the rate it is given, without a board. 12799.6 must become 12800;
    // cutting off the fraction would give 12799.
    ASSERT_EQ(S_OK, CKstSourcePin::BuildMediaType(WAVE_FORMAT_IEEE_FLOAT, 64, 12799.6, &rounded));
    std::memcpy(&wfx, rounded.pbFormat, sizeof(wfx));
    EXPECT_EQ(12800u, wfx.nSamplesPerSec);

    // Index 0 is the only type. VFW_S_NO_MORE_ITEMS is a success code, so a caller that tests with
    // SUCCEEDED alone would take index 1 for a valid type.
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, filter->Pin(0)->GetMediaType(1, &mt));
    EXPECT_EQ(E_INVALIDARG, filter->Pin(0)->GetMediaType(-1, &mt));
    EXPECT_TRUE(FAILED(filter->Pin(0)->GetMediaType(0, nullptr)));
}

// A proposed type against the kinds and the four formats; a format mask narrows them. A rate
// other than the board's is refused: the samples come at the board's.
TEST_F(SourcePinTest, AcceptsTheFourFormatsOfTheTwoKinds) {
    // How the type under test is made: a proper audio type, the same without its format block, the
    // double rate type, or an audio type relabelled as another kind.
    enum Kind { Audio, AudioNoFormat, DoubleRate, NonAudio, Video };
    struct Case {
        Kind kind;
        WORD wTag, wBits;
        DWORD dwMask;
        HRESULT hr;
        // Equal to the board's rate from SetUp, so the rate matters just in the rows that name
        // one.
        double dRate = 1000.0;
    };
    // Mask 0x0D is binary 1101 and lacks the bit for 0xB370 with 32 bits, so that format is
    // refused; 0x08 leaves just the bit for tag 3 with 64 bits. The audio type stores 1000.4 as
    // 1000 and passes, while the double rate type carries 1000.5 unrounded and is refused. S_FALSE
    // means refused although it is a success code, hence the exact comparison.
    const Case cases[] = {
        {Audio, 0xB370, 16, 15, S_OK},
        {Audio, 0xB370, 32, 15, S_OK},
        {Audio, 3, 32, 15, S_OK},
        {Audio, 3, 64, 15, S_OK},
        {Audio, 1, 16, 15, S_FALSE},
        {Audio, 0xB370, 24, 15, S_FALSE},
        {Audio, 3, 16, 15, S_FALSE},
        {Audio, 0xB370, 32, 0x0D, S_FALSE},
        {Audio, 3, 64, 0x08, S_OK},
        {AudioNoFormat, 3, 64, 15, S_FALSE},
        {DoubleRate, 0xB370, 32, 15, S_OK},
        {DoubleRate, 1, 16, 15, S_FALSE},
        {NonAudio, 3, 64, 15, S_FALSE},
        {Video, 3, 64, 15, S_FALSE},
        {Audio, 0xB370, 32, 15, S_FALSE, 2000.0},
        {Audio, 3, 64, 15, S_OK, 1000.4}, // stored as 1000
        {DoubleRate, 0xB370, 32, 15, S_FALSE, 1000.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", tag " << c.wTag << ", bits " << c.wBits << ", mask "
                                        << c.dwMask << ", rate " << c.dRate);
        CMediaType mt;
        if (c.kind == DoubleRate) {
            KstWaveFormatDbl fmt{c.wTag, 1, c.dRate, 4 * c.dRate, static_cast<WORD>(c.wBits / 8), c.wBits, 0};
            // BuildMediaType makes the audio kind, so this one is put together by hand. It needs
            // all three identifiers and the format block.
            mt.SetType(&MEDIATYPE_KstDoubleRateWave);
            mt.SetSubtype(&MEDIASUBTYPE_KstWave);
            mt.SetFormatType(&FORMAT_KstWaveFormatDbl);
            // SetFormat copies the structure, so fmt may go out of scope before the check.
            mt.SetFormat(reinterpret_cast<const BYTE*>(&fmt), sizeof(fmt));
        } else {
            // The other kinds start from a complete audio type and are then spoiled in one
            // respect, so that a refusal can be put down to that change.
            ASSERT_EQ(S_OK, CKstSourcePin::BuildMediaType(c.wTag, c.wBits, c.dRate, &mt));
            if (c.kind == AudioNoFormat) mt.ResetFormatBuffer();
            if (c.kind == NonAudio) {
                mt.SetType(&MEDIATYPE_KstNonAudio);
                mt.SetSubtype(&MEDIASUBTYPE_KstWave);
                mt.SetFormatType(&FORMAT_KstNonAudioWave);
            }
            // Just the major type changes; subtype and format block still describe a format the
            // pin would take.
            if (c.kind == Video) mt.SetType(&MEDIATYPE_Video);
        }
        // Set for each row, because the rows share one pin and a narrow mask would carry over.
        filter->Pin(0)->m_dwFormatMask = c.dwMask;
        EXPECT_EQ(c.hr, filter->Pin(0)->CheckMediaType(&mt));
    }
}

// Buffer sizing: one media sample per buffer, enough buffers for a board block, at least 2 and
// at most 100, and no more than about 50 MB together; a larger downstream request stays.
TEST_F(SourcePinTest, BufferSizes) {
    struct Case {
        const char* name;
        DWORD dwRate;
        DWORD dwBlock;
        WORD wTag, wBits;
        LONG cRequested;
        LONG cBuffers;
        LONG cbBuffer;
    };
    // The buffer sizes come to a tenth of a second: 12800 / 10 = 1280 samples of 2 bytes give
    // 2560. A block of 1280 fills one buffer, and the minimum makes it 2. A block of 79 * 125000
    // would take 80 buffers of 1000000 bytes, which the memory limit cuts to 50. At 10 Hz a buffer
    // holds a single 8-byte sample, so a block of 1000 runs into the limit of 100.
    const Case cases[] = {
        {"16-bit, block of one media sample", 12800, 1280, 0xB370, 16, 0, 2, 2560},
        {"a larger downstream request stays", 12800, 1280, 0xB370, 16, 8, 8, 2560},
        {"1 MB buffers, 2 of them", 1250000, 125000, 3, 64, 0, 2, 1000000},
        {"1 MB buffers, 80 would exceed 50 MB", 1250000, 79 * 125000, 3, 64, 0, 50, 1000000},
        {"a block smaller than a media sample", 12800, 100, 3, 32, 0, 2, 5120},
        {"at most 100 buffers", 10, 1000, 3, 64, 0, 100, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, filter->SetSamplesPerSec(c.dwRate));
        filter->m_cBoard.m_dwSamplesPerChannel = c.dwBlock;
        ASSERT_EQ(S_OK, filter->Pin(0)->SetNewFormat(c.wTag, c.wBits, c.dwRate));
        CComPtr<IMemAllocator> allocator;
        // A fresh allocator for each row, so that no properties from the row before remain.
        ASSERT_EQ(S_OK, CreateMemoryAllocator(&allocator));
        // The downstream side asks for a number of buffers only; the size is left at 0 for the pin
        // to decide.
        ALLOCATOR_PROPERTIES request{c.cRequested, 0, 1, 0};
        EXPECT_EQ(S_OK, filter->Pin(0)->DecideBufferSize(allocator, &request));
        ALLOCATOR_PROPERTIES actual{};
        // Read back from the allocator, so the case checks what was really set and not just what
        // the pin wrote into the request.
        ASSERT_EQ(S_OK, allocator->GetProperties(&actual));
        EXPECT_EQ(c.cBuffers, actual.cBuffers);
        EXPECT_EQ(c.cbBuffer, actual.cbBuffer);
    }
}

// An allocator that grants less than asked for.
class CStingyAllocator final : public IMemAllocator {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IMemAllocator) return E_NOINTERFACE;
        *ppv = static_cast<IMemAllocator*>(this);
        return S_OK;
    }
    // The object lives on the test's stack, so the counts are constants and Release destroys
    // nothing. That is also why QueryInterface can hand out the pointer without counting.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
        *pActual = *pRequest;
        // One byte short, with the rest granted as asked, so the size is the only thing a caller
        // can object to.
        pActual->cbBuffer = pRequest->cbBuffer - 1;
        return m_hr;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return E_NOTIMPL; }
    STDMETHODIMP Decommit() override { return E_NOTIMPL; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
    // What SetProperties answers. S_OK leaves the missing byte as the only reason to fail; an
    // error code shows whether it reaches the caller.
    HRESULT m_hr = S_OK;
};

TEST_F(SourcePinTest, BufferSizingFailures) {
    CStingyAllocator stingy;
    ALLOCATOR_PROPERTIES request{};
    // SetProperties succeeded here, so E_FAIL can come only from comparing the granted size with
    // the wanted one.
    EXPECT_EQ(E_FAIL, filter->Pin(0)->DecideBufferSize(&stingy, &request));
    stingy.m_hr = VFW_E_ALREADY_COMMITTED;
    // The allocator's own error is passed on and not replaced by E_FAIL.
    EXPECT_EQ(VFW_E_ALREADY_COMMITTED, filter->Pin(0)->DecideBufferSize(&stingy, &request));
    EXPECT_EQ(kAssertionCode, filter->Pin(0)->DecideBufferSize(nullptr, &request));
    EXPECT_EQ(kAssertionCode, filter->Pin(0)->DecideBufferSize(&stingy, nullptr));
}

TEST_F(SourcePinTest, NewFormatRefusesWhatAWaveFormatCannotDescribe) {
    struct Case {
        WORD wTag, wBits;
    };
    // 0xFFFE marks the extensible format, which needs more than a plain WAVEFORMATEX. The other
    // rows have no bits at all or not a whole number of bytes, 65535 included, since 65535 / 8
    // leaves a remainder.
    for (const Case c : {Case{0xFFFE, 32}, Case{3, 0}, Case{3, 12}, Case{0xB370, 7}, Case{0xB370, 65535}}) {
        SCOPED_TRACE(testing::Message() << c.wTag << "/" << c.wBits);
        // The rate of 2000 would be valid by itself. That the pin still has 1000 afterwards shows
        // that a refused call stores none of its three values.
        EXPECT_EQ(E_INVALIDARG, filter->Pin(0)->SetNewFormat(c.wTag, c.wBits, 2000.0));
        EXPECT_EQ(0xB370, filter->Pin(0)->m_wFormatTag.load());
        EXPECT_EQ(32, filter->Pin(0)->m_wBitsPerSample.load());
        EXPECT_EQ(1000.0, filter->Pin(0)->m_dSamplesPerSec.load());
    }
    // Any tag a wave format can carry is stored, also one this pin would not accept.
    EXPECT_EQ(S_OK, filter->Pin(0)->SetNewFormat(1, 24, 2000.0));
    EXPECT_EQ(1, filter->Pin(0)->m_wFormatTag.load());
    EXPECT_EQ(24, filter->Pin(0)->m_wBitsPerSample.load());
}

TEST_F(SourcePinTest, NewFormatReconnectsThroughTheGraph) {
    MakeSink(true);
    ASSERT_EQ(S_OK, graph->ConnectDirect(filter->Pin(0), sink->Pin(0), nullptr));
    // Taken after connecting, because the connection sets a type too; from here on just the
    // reconnections count.
    const int iSetTypes = filter->Pin(0)->m_iSetMediaTypeCalls.load();
    // Unchanged values touch nothing.
    EXPECT_EQ(S_OK, filter->Pin(0)->SetNewFormat(0xB370, 32, 1000.0));
    EXPECT_EQ(iSetTypes, filter->Pin(0)->m_iSetMediaTypeCalls.load());

    EXPECT_EQ(S_OK, filter->Pin(0)->SetNewFormat(3, 64, 1000.0));
    // Exactly one more: the new format reaches the pin through a single reconnection.
    EXPECT_EQ(iSetTypes + 1, filter->Pin(0)->m_iSetMediaTypeCalls.load());
    WAVEFORMATEX wfx = SinkFormat(0);
    EXPECT_EQ(3, wfx.wFormatTag);
    EXPECT_EQ(64, wfx.wBitsPerSample);

    // A peer that refuses keeps the old connection, and the pin the old format it sends.
    sink->Pin(0)->m_bRefuseTypes = true;
    // The pin has to go back to 3/64. Otherwise it would send 16-bit samples over a connection
    // that still promises 64 bits.
    EXPECT_EQ(E_FAIL, filter->Pin(0)->SetNewFormat(0xB370, 16, 1000.0));
    EXPECT_EQ(3, filter->Pin(0)->m_wFormatTag.load());
    EXPECT_EQ(64, filter->Pin(0)->m_wBitsPerSample.load());
    wfx = SinkFormat(0);
    EXPECT_EQ(64, wfx.wBitsPerSample);
    EXPECT_TRUE(filter->Pin(0)->IsConnected());
}

// Connecting with a type of another format than the pin's makes the pin send that format: the
// connection's type, the pin's format and its scale factors agree.
TEST_F(SourcePinTest, AConnectionWithAnExplicitTypeSetsThePinsFormat) {
    MakeSink(true);
    // Starts at 32 bits, so that the 16 bits of the explicit type are a real change.
    ASSERT_EQ(S_OK, filter->Pin(0)->SetNewFormat(0xB370, 32, 1000.0));
    CMediaType mt;
    ASSERT_EQ(S_OK, CKstSourcePin::BuildMediaType(0xB370, 16, 1000.0, &mt));
    ASSERT_EQ(S_OK, graph->ConnectDirect(filter->Pin(0), sink->Pin(0), &mt));
    EXPECT_EQ(0xB370, filter->Pin(0)->m_wFormatTag.load());
    EXPECT_EQ(16, filter->Pin(0)->m_wBitsPerSample.load());
    // 32768 is 2 to the power of 15, the full scale of 16-bit samples. The factor must follow the
    // connection's type, or samples would be scaled for the former width.
    EXPECT_EQ(1.0 / 32768.0, filter->Pin(0)->m_dScaleNorm);
    EXPECT_EQ(16, SinkFormat(0).wBitsPerSample);
}

TEST_F(SourcePinTest, ChangesOutsideAGraphCannotReconnect) {
    // Both pins exist and can connect, but no graph is there to carry out a reconnection.
    MakeSink(false);
    Connect(0);
    // A change that cannot reconnect is not taken.
    EXPECT_EQ(E_NOINTERFACE, filter->Pin(0)->SetNewFormat(3, 32, 1000.0));
    EXPECT_EQ(0xB370, filter->Pin(0)->m_wFormatTag.load());
    // The voltage is part of what a connected pin has to renegotiate, so it fails like the format
    // and keeps its old value of 1.0.
    EXPECT_EQ(E_NOINTERFACE, filter->Pin(0)->SetFullScaleVoltage(5.0));
    EXPECT_EQ(1.0, filter->Pin(0)->m_dFullScaleVoltage);
    // Unconnected pins only store.
    EXPECT_EQ(S_OK, filter->Pin(1)->SetFullScaleVoltage(10.0));
    EXPECT_EQ(10.0, filter->Pin(1)->m_dFullScaleVoltage);
}

TEST_F(SourcePinTest, FullScaleVoltageRecomputesTheScaleFactors) {
    MakeSink(true);
    ASSERT_EQ(S_OK, filter->Pin(0)->SetNewFormat(0xB370, 16, 1000.0));
    ASSERT_EQ(S_OK, graph->ConnectDirect(filter->Pin(0), sink->Pin(0), nullptr));
    EXPECT_EQ(S_OK, filter->Pin(0)->SetFullScaleVoltage(10.0));
    // Dividing by a power of two is exact in a double, so these factors can be compared with
    // EXPECT_EQ.
    EXPECT_EQ(10.0 / 32768.0, filter->Pin(0)->m_dScaleVolt);
    EXPECT_EQ(10.0 / 32768.0, filter->Pin(0)->m_dScaleVoltCopy);
    // The normalized factor depends on the sample width alone; 10 volts must not show in it.
    EXPECT_EQ(1.0 / 32768.0, filter->Pin(0)->m_dScaleNorm);
    EXPECT_EQ(16, SinkFormat(0).wBitsPerSample);
}

TEST_F(SourcePinTest, ActivationDeliversThroughAQueue) {
    MakeSink(false);
    Connect(0);
    // The sink is paused first, so that it is ready to receive before the source becomes active.
    // Stopping goes the other way round, source first.
    ASSERT_EQ(S_OK, static_cast<IBaseFilter*>(sink)->Pause());
    ASSERT_EQ(S_OK, static_cast<IBaseFilter*>(filter)->Pause());
    EXPECT_TRUE(filter->Pin(0)->UsesQueue());
    EXPECT_TRUE(filter->Pin(0)->HasQueue());
    EXPECT_EQ((std::vector<LONG>{FALSE, TRUE, 1, FALSE, 10, 0}), filter->Pin(0)->QueueParams());
    EXPECT_FALSE(filter->Pin(1)->HasQueue()); // not connected
    EXPECT_EQ(S_OK, static_cast<IBaseFilter*>(filter)->Stop());
    EXPECT_EQ(S_OK, static_cast<IBaseFilter*>(sink)->Stop());
    // The queue lasts from Pause to Stop; each activation has to make its own.
    EXPECT_FALSE(filter->Pin(0)->HasQueue());
}

// A sample of the stand-in allocator in the pin's hands, as the channel pin leaves it.
class StampingTest : public SourcePinTest {
protected:
    // Call it once in a case: a second call would overwrite the pin's sample pointer without
    // releasing the sample.
    void GiveSample() {
        ASSERT_EQ(S_OK, CoCreateInstance(daq_test::CLSID_StandInAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IMemAllocator, reinterpret_cast<void**>(&allocator)));
        // A single buffer of 1024 bytes, more than the 40 bytes the largest case stamps.
        ALLOCATOR_PROPERTIES request{1, 1024, 1, 0};
        ALLOCATOR_PROPERTIES actual{};
        ASSERT_EQ(S_OK, allocator->SetProperties(&request, &actual));
        // GetBuffer hands out samples only from a committed allocator.
        ASSERT_EQ(S_OK, allocator->Commit());
        // The reference goes straight into the pin's field, and TearDown gives it back.
        ASSERT_EQ(S_OK, allocator->GetBuffer(&filter->Pin(0)->m_pMediaSample, nullptr, nullptr, 0));
    }
    void TearDown() override {
        // The sample goes back before its allocator is decommitted and released. The pointer is
        // cleared so that the filter does not meet a released sample while it is torn down.
        if (filter->Pin(0)->m_pMediaSample != nullptr) filter->Pin(0)->m_pMediaSample->Release();
        filter->Pin(0)->m_pMediaSample = nullptr;
        if (allocator) {
            allocator->Decommit();
            // Released by hand, because the member's destructor would run only after the base
            // TearDown has closed COM.
            allocator.Release();
        }
        SourcePinTest::TearDown();
    }
    CComPtr<IMemAllocator> allocator;
};

TEST_F(StampingTest, StampsTheSampleInTheComponentsOrder) {
    // Without a sample in the pin's hands there is nothing to stamp.
    EXPECT_EQ(E_FAIL, filter->Pin(0)->SetMediaSample(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    GiveSample();
    // Three different values, so that factors written to each other's places would show.
    filter->Pin(0)->m_dScaleNorm = 0.25;
    filter->Pin(0)->m_dScaleVolt = 0.5;
    filter->Pin(0)->m_dScaleVoltCopy = 0.75;
    // 10 samples, discontinuity, preroll, block 3, start of sequence, end of sequence,
    // sequence 7, start of block, end of block, overrange, media times -0.2 to 0.
    ASSERT_EQ(S_OK,
              filter->Pin(0)->SetMediaSample(10, TRUE, TRUE, 3, 1, 1, 7, 1, 1, TRUE, -0.2, 0.0, 1000, 2000, 0.0, 0.0));
    IMediaSample* pSample = filter->Pin(0)->m_pMediaSample;
    EXPECT_EQ(40, pSample->GetActualDataLength()); // "Int 32"
    EXPECT_EQ(S_OK, pSample->IsDiscontinuity());
    EXPECT_EQ(S_OK, pSample->IsPreroll());
    REFERENCE_TIME t1 = 0, t2 = 0;
    EXPECT_EQ(S_OK, pSample->GetTime(&t1, &t2));
    EXPECT_EQ(1000, t1);
    EXPECT_EQ(2000, t2);
    LONGLONG m1 = 0, m2 = 0;
    // The media times -0.2 and 0 go into the sample's properties as doubles; the sample's own
    // media time stays unset.
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, pSample->GetMediaTime(&m1, &m2));
    daq_test::SampleProps props;
    ASSERT_TRUE(daq_test::ReadSampleProps(pSample, &props));
    // The order of the calls is part of what is checked, not just the values. Number 16 belongs to
    // the sequence index, as the second stamping below shows.
    EXPECT_EQ((std::vector<int>{31, 4, 22, 24, 26, 18, 28, 30, 16, 35, 37, 39, 43}), props.slotOrder);
    EXPECT_TRUE(props.bOverrange);
    EXPECT_EQ(-0.2, props.dMediaStart);
    EXPECT_EQ(0.0, props.dMediaStop);
    // None of the arguments carries this flag; it comes with the media times.
    EXPECT_EQ(1, props.iMediaTimeFlag);
    EXPECT_EQ(3, props.iBlockIndex);
    EXPECT_EQ(7, props.iSequenceIndex);
    EXPECT_EQ(1, props.iStartOfBlock);
    EXPECT_EQ(1, props.iEndOfBlock);
    EXPECT_EQ(1, props.iStartOfSeq);
    EXPECT_EQ(1, props.iEndOfSeq);
    EXPECT_EQ(0.25, props.dScaleNorm);
    EXPECT_EQ(0.5, props.dScaleVolt);
    EXPECT_EQ(0.75, props.dScaleVoltCopy);
    EXPECT_EQ(0.0, props.dExtra1);
    EXPECT_EQ(0.0, props.dExtra2);

    // A negative sequence index is not passed on.
    ASSERT_EQ(S_OK, filter->Pin(0)->SetMediaSample(0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(daq_test::ReadSampleProps(pSample, &props));
    EXPECT_EQ((std::vector<int>{31, 4, 22, 24, 26, 18, 28, 30, 35, 37, 39, 43}), props.slotOrder);
    EXPECT_EQ(0, pSample->GetActualDataLength());
}

TEST_F(StampingTest, SampleWithoutPropertiesGivesPointerError) {
    // Set before GiveSample, so that it is in force when the sample is made. The sample itself
    // exists, hence E_POINTER and not the E_FAIL of a missing one.
    daq_test::Allocators().bNoSampleProperties = true;
    GiveSample();
    EXPECT_EQ(E_POINTER, filter->Pin(0)->SetMediaSample(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST_F(StampingTest, AFailingPropertyEndsTheStamping) {
    // 18 is the sixth call in the stamping order, so there are calls both before and after the
    // failing one.
    daq_test::Allocators().iFailingSlot = 18;
    GiveSample();
    EXPECT_EQ(E_UNEXPECTED, filter->Pin(0)->SetMediaSample(1, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    daq_test::SampleProps props;
    ASSERT_TRUE(daq_test::ReadSampleProps(filter->Pin(0)->m_pMediaSample, &props));
    // The failing call is recorded last and nothing follows it. The sequence index 5 is valid, so
    // number 16 is missing because of the failure alone.
    EXPECT_EQ((std::vector<int>{31, 4, 22, 24, 26, 18}), props.slotOrder);
}

} // namespace
