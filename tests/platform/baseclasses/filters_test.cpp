// Filters and pins on the base classes, connected directly: media type agreement, allocator
// negotiation, streaming through an output queue, flushing, state rules, disconnection and
// reconnection, pin enumeration and graph membership.
#include "test_filters.h"

#include <com_checks.h>
#include <temp_registry.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// CoCreateInstance looks classes up in the settings store: give the program its own.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();

using kst_test::AudioType;
using kst_test::CaptureEvent;
using kst_test::CCaptureSink;
using kst_test::CTestSourceFilter;
using Kind = kst_test::CaptureEvent::Kind;

// A source and a sink, released (and checked to be released) at the end of every test.
class FiltersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Counted before the filters exist, so TearDown can notice a base-class object that the
        // test left behind.
        m_baseline = CBaseObject::ObjectsActive();
        m_source = CTestSourceFilter::Create();
        m_sink = kst_test::CreateTestSink();
    }
    // Stopping comes before disconnecting because a pin refuses with VFW_E_NOT_STOPPED while its
    // filter is active. Both ends are disconnected, as neither does it for the other. The results
    // are ignored, since the test may have done these steps already. The pin counts are read while
    // the filters that own the pins still exist.
    void TearDown() override {
        // Whatever the test left, stop and disconnect so the filters can go.
        m_sink->Stop();
        m_source->Stop();
        Out()->Disconnect();
        In()->Disconnect();
        EXPECT_EQ(0, Out()->PinRefCount());
        EXPECT_EQ(0, In()->PinRefCount());
        EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(m_source)));
        EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(m_sink)));
        EXPECT_EQ(m_baseline, CBaseObject::ObjectsActive());
    }
    kst_test::CTestOutputPin* Out() { return m_source->Pin(); }
    kst_test::CCapturePin* In() { return m_sink->Pin(); }
    IPin* OutPin() { return static_cast<IPin*>(Out()); }
    IPin* InPin() { return static_cast<IPin*>(In()); }

    // Pauses and runs both filters, downstream first, as the graph does.
    void Run() {
        // A failing ASSERT leaves only this helper. The calling test is marked as failed but
        // carries on with its next statement.
        ASSERT_EQ(S_OK, m_sink->Pause());
        ASSERT_EQ(S_OK, m_source->Pause());
        ASSERT_EQ(S_OK, m_sink->Run(0));
        ASSERT_EQ(S_OK, m_source->Run(0));
    }
    void Stop() {
        // The sink goes first here as well, so the source stops when nothing downstream is still
        // taking samples.
        ASSERT_EQ(S_OK, m_sink->Stop());
        ASSERT_EQ(S_OK, m_source->Stop());
    }

    LONG m_baseline = 0;
    // These raw pointers each stand for one reference, which is given up in TearDown.
    CTestSourceFilter* m_source = nullptr;
    CCaptureSink* m_sink = nullptr;
};

// The whole life of a connection: agree a type, negotiate the allocator, stream through an
// output queue, flush, stop, disconnect, and connect again with another type.
TEST_F(FiltersTest, ConnectStreamFlushStopDisconnectAndReconnect) {
    const CMediaType int16 = AudioType(0xB370, 16);
    const CMediaType float32 = AudioType(WAVE_FORMAT_IEEE_FLOAT, 32);
    // The sink proposes nothing of its own here, so the source's list decides and its first entry,
    // int16, is agreed.
    Out()->m_proposed = {int16, float32};
    Out()->m_bUseQueue = true;
    In()->m_fnAccepts = kst_test::AcceptListed({int16, float32});

    ASSERT_EQ(S_OK, OutPin()->Connect(InPin(), nullptr));
    EXPECT_EQ(InPin(), Out()->GetConnected());
    EXPECT_EQ(OutPin(), In()->GetConnected());
    EXPECT_TRUE(Out()->CurrentMediaType() == int16);
    EXPECT_TRUE(In()->CurrentMediaType() == int16);
    // The input pin's allocator was taken and told about it.
    ASSERT_NE(nullptr, Out()->Allocator());
    EXPECT_EQ(Out()->Allocator(), In()->Allocator());
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(S_OK, Out()->Allocator()->GetProperties(&props));
    // The flush part below depends on there being exactly two buffers: samples 4 and 5 use up
    // both.
    EXPECT_EQ(2, props.cBuffers);
    EXPECT_EQ(64, props.cbBuffer);

    Run();
    // The queue lives only while the filter is active. It is there after Run and gone again after
    // Stop.
    ASSERT_NE(nullptr, Out()->Queue());
    // The first argument becomes the sample's first byte and the second its start time. The stop
    // time lies 10 later, so this sample spans 100 to 110.
    ASSERT_EQ(S_OK, Out()->SendSample(1, 100));
    ASSERT_EQ(S_OK, Out()->SendSample(2, 200));
    ASSERT_EQ(S_OK, Out()->DeliverNewSegment(0, 1000, 1.0));
    ASSERT_EQ(S_OK, Out()->SendSample(3, 300));
    ASSERT_EQ(S_OK, Out()->DeliverEndOfStream());
    // The queue delivers apart from the calling thread, so the events must be awaited before they
    // are read. Five are due: three samples, the segment and the end of stream.
    In()->WaitForEvents(5);
    std::vector<CaptureEvent> events = In()->Events();
    // An ASSERT, because the loop and the checks below index the events and would run past a
    // shorter list.
    ASSERT_EQ(5u, events.size());
    // The segment and the end of stream have to keep their place among the samples. A segment
    // overtaking sample 2 would show up here.
    const Kind expected[] = {Kind::Sample, Kind::Sample, Kind::NewSegment, Kind::Sample, Kind::EndOfStream};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i], events[i].kind);
    }
    EXPECT_EQ(1, events[0].sample.FirstByte());
    EXPECT_EQ(4, events[0].sample.lActual);
    EXPECT_EQ(100, events[0].sample.tStart);
    EXPECT_EQ(110, events[0].sample.tStop);
    EXPECT_EQ(AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID, events[0].sample.dwFlags);
    EXPECT_EQ(3, events[3].sample.FirstByte());
    EXPECT_EQ(1000, events[2].tStop);

    // Flush: held samples and queued ones are all given back to the allocator.
    In()->Hold();
    ASSERT_EQ(S_OK, Out()->SendSample(4, 400));
    // Without this wait, sample 4 might still be queued when the flush starts and be thrown away,
    // and events[5] would not be that sample.
    In()->WaitUntilHolding();
    ASSERT_EQ(S_OK, Out()->SendSample(5, 500)); // queued behind the held one
    LONG free = -1;
    IMemAllocatorCallbackTemp* pCallback = nullptr;
    ASSERT_EQ(S_OK, Out()->Allocator()->QueryInterface(IID_PPV_ARGS(&pCallback)));
    ASSERT_EQ(S_OK, pCallback->GetFreeCount(&free));
    // Neither buffer is free: the sink holds sample 4 and the queue holds sample 5.
    EXPECT_EQ(0, free);
    ASSERT_EQ(S_OK, Out()->DeliverBeginFlush());
    ASSERT_EQ(S_OK, Out()->DeliverEndFlush());
    ASSERT_EQ(S_OK, pCallback->GetFreeCount(&free));
    // This is checked before Unhold, so the flush itself must have made the sink let go of sample
    // 4 and the queue drop sample 5.
    EXPECT_EQ(2, free);
    In()->Unhold();
    // Streaming goes on after the flush.
    ASSERT_EQ(S_OK, Out()->SendSample(6, 600));
    // The nine are the five from before, sample 4, the two flush calls and sample 6. Sample 5 was
    // discarded in the queue and does not appear.
    In()->WaitForEvents(9);
    events = In()->Events();
    ASSERT_EQ(9u, events.size());
    EXPECT_EQ(Kind::Sample, events[5].kind);
    EXPECT_EQ(4, events[5].sample.FirstByte());
    EXPECT_EQ(Kind::BeginFlush, events[6].kind);
    EXPECT_EQ(Kind::EndFlush, events[7].kind);
    EXPECT_EQ(6, events[8].sample.FirstByte());
    // This reference came from QueryInterface and would keep the allocator alive past the
    // disconnect.
    pCallback->Release();

    // Stopped, the queue is gone and the allocator decommitted.
    Stop();
    EXPECT_EQ(nullptr, Out()->Queue());
    IMediaSample* pSample = nullptr;
    // A decommitted allocator refuses at once instead of waiting for a free buffer, and the output
    // pointer stays null.
    EXPECT_EQ(VFW_E_NOT_COMMITTED, Out()->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0));
    EXPECT_EQ(nullptr, pSample);

    ASSERT_EQ(S_OK, OutPin()->Disconnect());
    // Disconnecting the output pin leaves the input pin connected, so each end needs its own call.
    ASSERT_EQ(S_OK, InPin()->Disconnect());
    EXPECT_FALSE(Out()->IsConnected());
    EXPECT_EQ(nullptr, Out()->Allocator());
    EXPECT_EQ(nullptr, In()->Allocator());
    // There is nothing left to undo, which is reported as S_FALSE rather than as an error.
    EXPECT_EQ(S_FALSE, OutPin()->Disconnect());

    // Again, with a type only the sink proposes now.
    In()->m_fnAccepts = kst_test::AcceptListed({float32});
    // The source's list still holds both types, but the sink's own list is tried first and offers
    // the one type it accepts.
    In()->m_proposed = {float32};
    ASSERT_EQ(S_OK, OutPin()->Connect(InPin(), nullptr));
    EXPECT_TRUE(Out()->CurrentMediaType() == float32);
    AM_MEDIA_TYPE mt{};
    // The caller gets a copy with its own format block. FreeMediaType releases that block but not
    // the structure, which is on the stack.
    ASSERT_EQ(S_OK, InPin()->ConnectionMediaType(&mt));
    EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, mt.subtype);
    FreeMediaType(mt);
    Run();
    ASSERT_EQ(S_OK, Out()->SendSample(7, 700));
    // The sink keeps its events across the stop and the reconnection, so the new sample is the
    // tenth, at index 9.
    In()->WaitForEvents(10);
    EXPECT_EQ(7, In()->Events()[9].sample.FirstByte());
    Stop();
    // One completion for each of the two connections made in this test.
    EXPECT_EQ(2, Out()->m_completeConnects);
}

// Which type a connection ends up with: the receiving pin's types are tried first, then
// ours; a partial type narrows both lists; a full type is the only one tried.
TEST_F(FiltersTest, AgreesTheReceivingPinsTypesFirstThenItsOwn) {
    // Three types that differ in subtype or bit depth. The types b and c share the float subtype,
    // so a partial type naming only that subtype matches both.
    const CMediaType a = AudioType(WAVE_FORMAT_PCM, 16);
    const CMediaType b = AudioType(WAVE_FORMAT_IEEE_FLOAT, 32);
    const CMediaType c = AudioType(WAVE_FORMAT_IEEE_FLOAT, 64);
    CMediaType floatOnly;
    floatOnly.SetType(&MEDIATYPE_Audio);
    floatOnly.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT); // format type left open: partial
    struct Case {
        const char* name;
        std::vector<CMediaType> sourceProposes, sinkProposes, sinkAccepts;
        const CMediaType* pmt;
        HRESULT hr;
        const CMediaType* agreed;
    } cases[] = {
        {"sink's first", {a, b}, {b, a}, {}, nullptr, S_OK, &b},
        {"sink proposes nothing acceptable", {a, b}, {c}, {a, b}, nullptr, S_OK, &a},
        {"partial type skips others", {a, c, b}, {a}, {}, &floatOnly, S_OK, &c},
        {"full type only", {a, b}, {a, b}, {}, &b, S_OK, &b},
        {"full type refused", {a, b}, {}, {a}, &b, VFW_E_TYPE_NOT_ACCEPTED, nullptr},
        {"no common type", {a}, {b}, {c}, nullptr, VFW_E_NO_ACCEPTABLE_TYPES, nullptr},
    };
    // In the partial case the sink's a is PCM and does not match, and neither does the source's a.
    // The source's next entry is c, which wins because it stands before b. In the second case the
    // sink offers c but does not accept it, so the search moves on to the source's a.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Out()->m_proposed = test.sourceProposes;
        In()->m_proposed = test.sinkProposes;
        // An empty list accepts every type, which is why the first row connects although it names
        // none.
        In()->m_fnAccepts = kst_test::AcceptListed(test.sinkAccepts);
        // The error tells the two failures apart: a full type that is refused gives
        // VFW_E_TYPE_NOT_ACCEPTED, while a search that runs out of candidates gives
        // VFW_E_NO_ACCEPTABLE_TYPES.
        EXPECT_EQ(test.hr, OutPin()->Connect(InPin(), test.pmt));
        if (test.agreed != nullptr) {
            EXPECT_TRUE(Out()->CurrentMediaType() == *test.agreed);
            EXPECT_TRUE(In()->CurrentMediaType() == *test.agreed);
            // Both ends are freed so that the next row starts unconnected.
            EXPECT_EQ(S_OK, OutPin()->Disconnect());
            EXPECT_EQ(S_OK, InPin()->Disconnect());
        } else {
            // A failed connection leaves both pins as they were.
            EXPECT_FALSE(Out()->IsConnected());
            EXPECT_FALSE(In()->IsConnected());
            EXPECT_EQ(nullptr, Out()->Allocator());
        }
    }
}

TEST_F(FiltersTest, ConnectionRulesAndTheirResultCodes) {
    const CMediaType pcm = AudioType(WAVE_FORMAT_PCM, 16);
    Out()->m_proposed = {pcm};
    EXPECT_EQ(E_POINTER, OutPin()->Connect(nullptr, nullptr));

    // A second sink to try a connected pin against.
    CCaptureSink* other = kst_test::CreateTestSink();
    IPin* otherIn = static_cast<IPin*>(other->Pin());

    // Same direction, found as soon as a type is tried.
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, otherIn->Connect(InPin(), &pcm));
    // The receiving side checks the direction itself, so the rule also holds when Connect is not
    // involved.
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, InPin()->ReceiveConnection(otherIn, &pcm));
    // A type the receiving pin refuses.
    In()->m_fnAccepts = kst_test::AcceptListed({AudioType(WAVE_FORMAT_IEEE_FLOAT, 32)});
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, InPin()->ReceiveConnection(OutPin(), &pcm));
    // The code from the receiving pin comes through Connect unchanged.
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, OutPin()->Connect(InPin(), &pcm));
    // Back to accepting every type, for the connection below.
    In()->m_fnAccepts = kst_test::AcceptListed({});

    ASSERT_EQ(S_OK, OutPin()->Connect(InPin(), nullptr));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, OutPin()->Connect(otherIn, nullptr));
    // The sink's pin is asked directly here, as the call before already fails on the output pin's
    // own state.
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, InPin()->ReceiveConnection(otherIn, &pcm));
    EXPECT_FALSE(other->Pin()->IsConnected());

    // Not while running: neither pin disconnects, the connection stays as it was.
    Run();
    EXPECT_EQ(VFW_E_NOT_STOPPED, OutPin()->Disconnect());
    EXPECT_EQ(VFW_E_NOT_STOPPED, InPin()->Disconnect());
    EXPECT_EQ(InPin(), Out()->GetConnected());
    EXPECT_EQ(OutPin(), In()->GetConnected());
    // Paused does not count as stopped.
    ASSERT_EQ(S_OK, m_source->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, OutPin()->Disconnect());
    ASSERT_EQ(S_OK, m_source->Stop());
    // The sink is still running at this point. A pin looks only at the state of its own filter, so
    // the source's end can go while In() stays connected until the sink stops further down.
    EXPECT_EQ(S_OK, OutPin()->Disconnect());
    // Nor connect to a pin whose filter is not stopped.
    ASSERT_EQ(S_OK, other->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, otherIn->ReceiveConnection(OutPin(), &pcm));
    // Here the source is stopped and the other sink is paused, so the refusal comes from the
    // receiving end and leaves Out() unconnected.
    EXPECT_EQ(VFW_E_NOT_STOPPED, OutPin()->Connect(otherIn, &pcm));
    ASSERT_EQ(S_OK, other->Stop());
    EXPECT_FALSE(Out()->IsConnected());
    Stop();
    EXPECT_EQ(S_OK, InPin()->Disconnect());

    // TearDown releases only the fixture's two filters and then compares object counts, so the
    // extra sink has to go here.
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(other)));
}

TEST_F(FiltersTest, PinInformationAndQueries) {
    PIN_INFO info{};
    ASSERT_EQ(S_OK, OutPin()->QueryPinInfo(&info));
    EXPECT_EQ(static_cast<IBaseFilter*>(m_source), info.pFilter);
    EXPECT_EQ(PINDIR_OUTPUT, info.dir);
    EXPECT_EQ(std::u16string(u"Out"), info.achName);
    // QueryPinInfo returned the filter with a reference added, which the caller must release.
    info.pFilter->Release();
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    ASSERT_EQ(S_OK, InPin()->QueryDirection(&dir));
    EXPECT_EQ(PINDIR_INPUT, dir);
    LPWSTR id = nullptr;
    ASSERT_EQ(S_OK, InPin()->QueryId(&id));
    EXPECT_EQ(std::u16string(u"In"), id);
    // The id is a copy from the task allocator and belongs to the caller.
    CoTaskMemFree(id);

    // From here on the structure is only compared byte by byte, to show that the calls with null
    // arguments leave it alone.
    const PIN_INFO untouched = info;
    EXPECT_EQ(E_POINTER, OutPin()->QueryPinInfo(nullptr));
    EXPECT_EQ(E_POINTER, OutPin()->QueryDirection(nullptr));
    EXPECT_EQ(E_POINTER, OutPin()->QueryId(nullptr));
    EXPECT_EQ(E_POINTER, OutPin()->ConnectedTo(nullptr));
    EXPECT_EQ(0, std::memcmp(&untouched, &info, sizeof(info)));

    // A non-null dummy makes it visible that the failing call clears the output. It must not be
    // dereferenced.
    IPin* pConnected = reinterpret_cast<IPin*>(0x1);
    EXPECT_EQ(VFW_E_NOT_CONNECTED, OutPin()->ConnectedTo(&pConnected));
    EXPECT_EQ(nullptr, pConnected);
    AM_MEDIA_TYPE mt;
    // Filled with a pattern so that the zeros checked below can only come from the call, which has
    // to clear the type even though it fails.
    std::memset(&mt, 0xCD, sizeof(mt));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, OutPin()->ConnectionMediaType(&mt));
    EXPECT_EQ(GUID_NULL, mt.majortype);
    EXPECT_EQ(nullptr, mt.pbFormat);

    // QueryAccept asks CheckMediaType; output pins pass no streaming calls upstream.
    const CMediaType pcm = AudioType(WAVE_FORMAT_PCM, 16);
    In()->m_fnAccepts = kst_test::AcceptListed({pcm});
    EXPECT_EQ(S_OK, InPin()->QueryAccept(&pcm));
    const CMediaType other = AudioType(WAVE_FORMAT_PCM, 8);
    // An unwanted type is an ordinary answer, S_FALSE, and not an error code. The two types differ
    // only in bit depth.
    EXPECT_EQ(S_FALSE, InPin()->QueryAccept(&other));
    EXPECT_EQ(E_POINTER, InPin()->QueryAccept(nullptr));
    EXPECT_EQ(E_UNEXPECTED, OutPin()->EndOfStream());
    EXPECT_EQ(E_UNEXPECTED, OutPin()->BeginFlush());
    EXPECT_EQ(E_UNEXPECTED, OutPin()->EndFlush());
    EXPECT_EQ(E_NOTIMPL, OutPin()->QueryInternalConnections(nullptr, nullptr));

    // Interfaces of pins and filters, and where their references go.
    EXPECT_TRUE(kst_test::SupportsInterface(OutPin(), IID_IQualityControl));
    EXPECT_TRUE(kst_test::SupportsInterface(InPin(), IID_IMemInputPin));
    IMemInputPin* pMem = nullptr;
    EXPECT_EQ(E_NOINTERFACE, OutPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pMem)));
    // A refused query clears the output pointer as well.
    EXPECT_EQ(nullptr, pMem);
    for (REFIID iid : {IID_IBaseFilter, IID_IMediaFilter, IID_IPersist, IID_IAMovieSetup}) {
        EXPECT_TRUE(kst_test::SupportsInterface(static_cast<IBaseFilter*>(m_source), iid));
    }
    const LONG before = m_source->RefCount();
    // A reference on a pin also holds its filter, which owns the pin. The pin's own count records
    // it too: 1 while it is held and 0 afterwards, which TearDown relies on.
    OutPin()->AddRef();
    EXPECT_EQ(before + 1, m_source->RefCount());
    EXPECT_EQ(1, Out()->PinRefCount());
    OutPin()->Release();
    EXPECT_EQ(before, m_source->RefCount());
}

TEST_F(FiltersTest, ProposedMediaTypesAreEnumeratedInOrder) {
    Out()->m_proposed = {AudioType(WAVE_FORMAT_PCM, 16), AudioType(WAVE_FORMAT_IEEE_FLOAT, 32),
                         AudioType(WAVE_FORMAT_IEEE_FLOAT, 64)};
    IEnumMediaTypes* pEnum = nullptr;
    ASSERT_EQ(S_OK, OutPin()->EnumMediaTypes(&pEnum));
    AM_MEDIA_TYPE* types[4] = {};
    ULONG fetched = 0;
    // The fetched count may be left out only when a single item is requested, as in the calls with
    // 1 below.
    EXPECT_EQ(E_INVALIDARG, pEnum->Next(2, types, nullptr));
    ASSERT_EQ(S_OK, pEnum->Next(2, types, &fetched));
    ASSERT_EQ(2u, fetched);
    EXPECT_TRUE(CMediaType(*types[0]) == Out()->m_proposed[0]);
    EXPECT_TRUE(CMediaType(*types[1]) == Out()->m_proposed[1]);
    // One of the three types is left, so two requested give S_FALSE with one item delivered. That
    // item still has to be freed.
    ASSERT_EQ(S_FALSE, pEnum->Next(2, types + 2, &fetched));
    EXPECT_EQ(1u, fetched);
    EXPECT_TRUE(CMediaType(*types[2]) == Out()->m_proposed[2]);
    // The last slot was not filled and is null, which DeleteMediaType accepts.
    for (AM_MEDIA_TYPE* pmt : types) {
        DeleteMediaType(pmt);
    }
    EXPECT_EQ(S_OK, pEnum->Reset());
    // Skipping exactly to the end succeeds. Only the step beyond it gives S_FALSE.
    EXPECT_EQ(S_OK, pEnum->Skip(3));
    EXPECT_EQ(S_FALSE, pEnum->Skip(1));

    IEnumMediaTypes* pClone = nullptr;
    ASSERT_EQ(S_OK, pEnum->Reset());
    ASSERT_EQ(S_OK, pEnum->Skip(2));
    // The clone starts at the original's position, so after Skip(2) its first item is the third
    // type.
    ASSERT_EQ(S_OK, pEnum->Clone(&pClone));
    AM_MEDIA_TYPE* pmt = nullptr;
    ASSERT_EQ(S_OK, pClone->Next(1, &pmt, nullptr));
    EXPECT_TRUE(CMediaType(*pmt) == Out()->m_proposed[2]);
    DeleteMediaType(pmt);

    // A change of the pin's types puts enumerators out of sync until Reset.
    Out()->IncrementTypeVersion();
    // The list itself did not change. The version number alone makes the enumerator refuse, so
    // code that alters a pin's types has to raise it.
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pEnum->Next(1, &pmt, nullptr));
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pEnum->Skip(1));
    IEnumMediaTypes* pNoClone = reinterpret_cast<IEnumMediaTypes*>(0x1);
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pEnum->Clone(&pNoClone));
    EXPECT_EQ(nullptr, pNoClone);
    EXPECT_EQ(S_OK, pEnum->Reset());
    // Reset adopts the current version and goes back to the first type.
    ASSERT_EQ(S_OK, pEnum->Next(1, &pmt, nullptr));
    DeleteMediaType(pmt);

    EXPECT_TRUE(kst_test::IsReleased(pClone));
    EXPECT_TRUE(kst_test::IsReleased(pEnum));
}

// A pin that accepts anything, for filters that only need pins to enumerate.
class CPlainPin final : public CBasePin {
public:
    CPlainPin(CBaseFilter* pFilter, CCritSec* pLock, LPCWSTR pName)
        : CBasePin(u"plain pin", pFilter, pLock, nullptr, pName, PINDIR_INPUT) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
};

// A filter with several pins whose pin set can change, for enumeration and lookup.
class CPinBoard final : public CBaseFilter {
public:
    // The base class is constructed before m_cs and can be given only its address at that point.
    // The pins are made in the body, when the lock exists.
    CPinBoard() : CBaseFilter(u"pin board", nullptr, &m_cs, CLSID_NULL) {
        for (LPCWSTR name : {u"A", u"B", u"C"}) {
            m_pins.push_back(new CPlainPin(this, &m_cs, name));
        }
    }
    int GetPinCount() override { return m_count; }
    // m_count decides how many pins can be seen. Lowering it hides pins from the end of the list
    // without deleting them.
    CBasePin* GetPin(int n) override { return n >= 0 && n < m_count ? m_pins[static_cast<size_t>(n)] : nullptr; }
    // Deletes all the pins, including hidden ones. Members are destroyed after this body, so the
    // shared lock outlives the pins.
    ~CPinBoard() override {
        for (auto* p : m_pins) {
            delete p;
        }
    }
    CCritSec m_cs;
    std::vector<CBasePin*> m_pins;
    int m_count = 3;
};

TEST(FilterPinsTest, EnumPinsFollowsThePinVersion) {
    auto* board = new CPinBoard();
    // A new filter starts with no references. Without this one, the first balanced AddRef and
    // Release on it would delete the board.
    board->NonDelegatingAddRef();
    IBaseFilter* pFilter = board;
    IEnumPins* pEnum = nullptr;
    ASSERT_EQ(S_OK, pFilter->EnumPins(&pEnum));
    IPin* pins[3] = {};
    ULONG fetched = 0;
    ASSERT_EQ(S_OK, pEnum->Next(3, pins, &fetched));
    EXPECT_EQ(3u, fetched);
    for (size_t i = 0; i < 3; ++i) {
        // The casts matter because the IPin part need not lie at the same address as the pin
        // object.
        EXPECT_EQ(static_cast<IPin*>(board->m_pins[i]), pins[i]);
        pins[i]->Release();
    }
    EXPECT_EQ(S_FALSE, pEnum->Next(1, pins, &fetched));
    EXPECT_EQ(0u, fetched);

    // A pin goes: the enumerator is out of sync until Reset, then sees two pins.
    board->m_count = 2;
    const LONG version = board->GetPinVersion();
    // Changing m_count tells the enumerator nothing. Raising the version is what makes it notice.
    board->IncrementPinVersion();
    EXPECT_EQ(version + 1, board->GetPinVersion());
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pEnum->Next(1, pins, &fetched));
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pEnum->Skip(1));
    ASSERT_EQ(S_OK, pEnum->Reset());
    // Exactly two pins can be skipped now, which shows that Reset also took over the new pin
    // count.
    EXPECT_EQ(S_OK, pEnum->Skip(2));
    EXPECT_EQ(S_FALSE, pEnum->Skip(1));
    ASSERT_EQ(S_OK, pEnum->Reset());
    ASSERT_EQ(S_FALSE, pEnum->Next(3, pins, &fetched));
    // Only two entries were filled this time, so only those two are released below.
    EXPECT_EQ(2u, fetched);
    pins[0]->Release();
    pins[1]->Release();
    EXPECT_TRUE(kst_test::IsReleased(pEnum));
    EXPECT_TRUE(kst_test::IsReleased(pFilter));
}

TEST(FilterPinsTest, FindPinByName) {
    CTestSourceFilter* source = CTestSourceFilter::Create();
    IBaseFilter* pFilter = source;
    IPin* pPin = nullptr;
    ASSERT_EQ(S_OK, pFilter->FindPin(u"Out", &pPin));
    EXPECT_EQ(static_cast<IPin*>(source->Pin()), pPin);
    pPin->Release();
    // A dummy value again, to show that a failed lookup clears the output.
    pPin = reinterpret_cast<IPin*>(0x1);
    // The name must match as a whole and in the same case: one entry differs in case, one is empty
    // and one is longer than the pin's name.
    for (LPCWSTR name : {u"out", u"", u"Out2"}) {
        EXPECT_EQ(VFW_E_NOT_FOUND, pFilter->FindPin(name, &pPin));
        EXPECT_EQ(nullptr, pPin);
    }
    EXPECT_EQ(E_POINTER, pFilter->FindPin(u"Out", nullptr));
    EXPECT_EQ(E_POINTER, pFilter->FindPin(nullptr, &pPin));
    EXPECT_TRUE(kst_test::IsReleased(pFilter));
}

} // namespace
