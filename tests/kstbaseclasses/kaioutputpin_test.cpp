// Output pin: defaults, identity and reference count, the pin-properties component, the
// allocator choice, the enable switch and preroll count along the connection, connection
// messages, disconnection rules, and delivery with and without an output queue.
#include "framework_graph.h"
#include "standin_components.h"

#include <baseclasses/comptr.h>
#include <baseclasses/outputqueue.h>
#include <com_checks.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kst_test::CCapturePin;
using kst_test::CCaptureSink;
using kst_test::CFrameworkPin;
using kst_test::CFrameworkSource;
using kst_test::CMessageWindow;
using kst_test::CStandInPinProperties;
using kst_test::kChangeMsg;
using kst_test::kConnectMsg;
using kst_test::StandInControl;
using Message = CMessageWindow::Message;

// A source of three pins and a sink; the page window listens to connection messages. Every
// test ends stopped, disconnected and with every object released.
class OutputPinTest : public ::testing::Test {
protected:
    // The baseline is read before the filters exist, so both count as the test's own. With a
    // window present, SetConnectionMessage reports on the pins at once; Take discards what came,
    // so a test starts with an empty list.
    void SetUp() override {
        m_baseline = CBaseObject::ObjectsActive();
        m_pSource = CFrameworkSource::Create(3);
        m_pSink = kst_test::CreateRecordingSink();
        m_pSource->SetNotifyWindow(m_window.Handle());
        m_pSource->SetConnectionMessage(kConnectMsg);
        m_window.Take();
    }
    // The order is needed: a running pin refuses Disconnect with VFW_E_NOT_STOPPED, and a
    // connected pin keeps its peer referenced, so both filters stop first, then the pins
    // disconnect, then the filters are released. The results of stopping and disconnecting are
    // ignored because a test may have done either already.
    void TearDown() override {
        m_pSink->Stop();
        m_pSource->Stop();
        // Pin returns null past the last pin, so the loop also fits a test that removed one.
        for (int i = 0; Pin(i) != nullptr; ++i)
            Pin(i)->AsPin()->Disconnect();
        SinkPin()->AsPin()->Disconnect();
        EXPECT_TRUE(kst_test::IsReleased(m_pSource->AsFilter()));
        EXPECT_TRUE(kst_test::IsReleased(m_pSink->AsFilter()));
        EXPECT_EQ(m_baseline, CBaseObject::ObjectsActive());
    }
    CFrameworkPin* Pin(int i = 0) { return m_pSource->Pin(i); }
    CCapturePin* SinkPin() { return m_pSink->Pin(); }
    HRESULT Connect(int i = 0) { return Pin(i)->AsPin()->Connect(SinkPin()->AsPin(), nullptr); }
    // Both filters running, downstream first as the graph does.
    void Run() {
        ASSERT_EQ(S_OK, m_pSink->Run(0));
        ASSERT_EQ(S_OK, m_pSource->Run(0));
    }
    void Stop() {
        ASSERT_EQ(S_OK, m_pSink->Stop());
        ASSERT_EQ(S_OK, m_pSource->Stop());
    }
    // Fills and delivers one sample of the pin's allocator.
    HRESULT SendSample(CFrameworkPin* pPin) {
        CComPtr<IMediaSample> sample;
        const HRESULT hr = pPin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        return pPin->Deliver(sample);
    }
    // The casts are unchecked. They hold because m_components has the pin create a
    // CStandInPinProperties; for a pin without a component the result is null, since a cast of
    // null stays null.
    CStandInPinProperties* Component(CFrameworkPin* pPin) {
        return static_cast<CStandInPinProperties*>(static_cast<IKaiPinProperties*>(pPin->PinProperties()));
    }

    kst_test::StandInRegistration m_components;
    LONG m_baseline = 0;
    CFrameworkSource* m_pSource = nullptr;
    CCaptureSink* m_pSink = nullptr;
    CMessageWindow m_window;
};

TEST_F(OutputPinTest, ANewPinIsEnabledWithoutPrerollOrQueue) {
    CFrameworkPin* pPin = Pin();
    INT bEnabled = FALSE;
    EXPECT_EQ(S_OK, pPin->GetEnabled(&bEnabled));
    EXPECT_EQ(TRUE, bEnabled);
    EXPECT_EQ(TRUE, pPin->IsEnabled());
    UINT dwPreroll = 99;
    EXPECT_EQ(S_OK, pPin->GetPrerollSampleCount(&dwPreroll));
    EXPECT_EQ(0u, dwPreroll);
    EXPECT_FALSE(pPin->UsesOutputQueue());
    // The queue parameters are kept apart from the switch that turns the queue on: bQueue is TRUE
    // by default although UsesOutputQueue answers false.
    const CFrameworkPin::QueueParams p = pPin->Params();
    EXPECT_EQ(TRUE, p.bAuto);
    EXPECT_EQ(TRUE, p.bQueue);
    EXPECT_EQ(1, p.lBatchSize);
    EXPECT_EQ(FALSE, p.bBatchExact);
    EXPECT_EQ(100, p.lListSize);
    EXPECT_EQ(0u, p.dwPriority);
    EXPECT_NE(nullptr, pPin->PinProperties());
    EXPECT_EQ(E_POINTER, pPin->GetEnabled(nullptr));
    EXPECT_EQ(E_POINTER, pPin->GetPrerollSampleCount(nullptr));

    // Except for bQueue, the new values differ from the defaults, so a parameter that is not
    // stored shows up.
    pPin->SetOutputQueueParams(FALSE, TRUE, 2, TRUE, 10, 5);
    pPin->SetUseOutputQueue(TRUE);
    const CFrameworkPin::QueueParams q = pPin->Params();
    EXPECT_EQ((std::vector<LONG>{FALSE, TRUE, 2, TRUE, 10, 5}),
              (std::vector<LONG>{q.bAuto, q.bQueue, q.lBatchSize, q.bBatchExact, q.lListSize,
                                 static_cast<LONG>(q.dwPriority)}));
    EXPECT_TRUE(pPin->UsesOutputQueue());
}

TEST_F(OutputPinTest, ThePinCountsItsOwnReferences) {
    CFrameworkPin* pPin = Pin();
    const LONG filterRefs = m_pSource->RefCount();
    // In the DirectShow base classes a pin passes AddRef and Release on to its filter; this pin
    // keeps its own count. Both interfaces feed the same counter: 1, then 2 and 3, then back to 2
    // and 1, while the filter's count stays put.
    EXPECT_EQ(1, pPin->OwnRefCount()); // the filter's list
    EXPECT_EQ(2u, pPin->AsPin()->AddRef());
    EXPECT_EQ(3u, pPin->AsKstPin()->AddRef());
    EXPECT_EQ(filterRefs, m_pSource->RefCount());
    pPin->AsKstPin()->Release();
    EXPECT_EQ(1u, pPin->AsPin()->Release());
}

TEST_F(OutputPinTest, AnswersItsInterfacesAndLeavesTheComponentsToTheComponent) {
    IUnknown* pUnk = Pin()->AsPin();
    for (REFIID riid : {IID_IKstPin, IID_IPin, IID_IQualityControl, IID_IUnknown})
        EXPECT_TRUE(kst_test::SupportsInterface(pUnk, riid));
    CComPtr<IUnknown> props;
    ASSERT_EQ(S_OK, pUnk->QueryInterface(IID_IKaiPinProperties, reinterpret_cast<void**>(&props)));
    EXPECT_EQ(Pin()->PinProperties(), props.p);
    // The pin hands out the component's pointer, but the component has an identity of its own:
    // asked for IUnknown, it does not answer with the pin's.
    EXPECT_FALSE(props.IsEqualObject(pUnk));
    CComPtr<IUnknown> viaKstPin;
    ASSERT_EQ(S_OK, Pin()->GetPinProperties(&viaKstPin));
    EXPECT_EQ(props.p, viaKstPin.p);
    EXPECT_EQ(E_POINTER, Pin()->GetPinProperties(nullptr));

    EXPECT_EQ(E_NOTIMPL, Pin()->QueryInternalConnections(nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, Pin()->Notify(nullptr, Quality{}));
    EXPECT_EQ(E_UNEXPECTED, Pin()->EndOfStream());
    EXPECT_EQ(E_UNEXPECTED, Pin()->BeginFlush());
    EXPECT_EQ(E_UNEXPECTED, Pin()->EndFlush());
}

TEST_F(OutputPinTest, QueryIdIsThePositionPlusOneAndFindPinReadsItBack) {
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        LPWSTR pId = nullptr;
        ASSERT_EQ(S_OK, Pin(i)->QueryId(&pId));
        EXPECT_EQ(std::u16string(1, static_cast<char16_t>(u'1' + i)), std::u16string(pId));
        CComPtr<IPin> found;
        EXPECT_EQ(S_OK, m_pSource->FindPin(pId, &found));
        EXPECT_EQ(Pin(i)->AsPin(), found.p);
        CoTaskMemFree(pId);
    }
    EXPECT_EQ(E_POINTER, Pin()->QueryId(nullptr));

    // A pin its filter no longer lists has no identifier.
    CFrameworkPin* pRemoved = Pin(0);
    // Without this reference the removal would destroy the pin that is queried next.
    pRemoved->AsPin()->AddRef();
    ASSERT_EQ(S_OK, m_pSource->RemoveOutputPin(pRemoved));
    LPWSTR pId = reinterpret_cast<LPWSTR>(0x1);
    EXPECT_EQ(VFW_E_NOT_FOUND, pRemoved->QueryId(&pId));
    EXPECT_TRUE(kst_test::IsReleased(pRemoved->AsPin()));
    // The identifier follows the pin's current position: this pin was third and had the identifier
    // 3, and after the removal it is second and answers 2.
    ASSERT_EQ(S_OK, Pin(1)->QueryId(&pId));
    EXPECT_EQ(u"2", std::u16string(pId));
    CoTaskMemFree(pId);
}

TEST_F(OutputPinTest, WithoutComponentThePinWorksButItsComponentCallsFail) {
    // Has to be set before the pin is made, because the constructor creates the component. Its
    // error comes back in hr, yet the pin object exists and is used below.
    StandInControl::hrCreatePinProperties = E_ACCESSDENIED;
    HRESULT hr = S_OK;
    auto* pPin = new CFrameworkPin(m_pSource, m_pSource->FilterLock(), &hr, u"lonely");
    // This pin is in no filter list, so nobody else holds a reference to it; the test supplies the
    // one that IsReleased gives up.
    pPin->AsPin()->AddRef();
    EXPECT_EQ(E_ACCESSDENIED, hr);
    EXPECT_EQ(nullptr, pPin->PinProperties());

    IUnknown* pAny = m_pSource->AsFilter();
    IUnknown* pOut = nullptr;
    void* pv = nullptr;
    // A missing component gives E_FAIL here, not the code from its creation; QueryInterface
    // further down answers with its usual E_NOINTERFACE.
    EXPECT_EQ(E_FAIL, pPin->GetPinProperties(&pOut));
    EXPECT_EQ(E_FAIL, pPin->SetSourceProperties(pAny));
    EXPECT_EQ(E_FAIL, pPin->DeliverPinProperties());
    EXPECT_EQ(E_FAIL, pPin->GetChannelInfo(&pv));
    EXPECT_EQ(E_FAIL, pPin->ForwardChannelInfo(pAny));
    EXPECT_EQ(E_FAIL, pPin->GetSignalInfo(&pv));
    EXPECT_EQ(E_FAIL, pPin->ForwardSignalInfo(pAny));
    EXPECT_EQ(E_NOINTERFACE, pPin->AsPin()->QueryInterface(IID_IKaiPinProperties, &pv));
    EXPECT_EQ(nullptr, pv);
    // The switch and the count do not need the component.
    EXPECT_EQ(S_OK, pPin->SetEnabled(FALSE));
    EXPECT_EQ(FALSE, pPin->IsEnabled());
    EXPECT_EQ(S_OK, pPin->SetPrerollSampleCount(12));
    EXPECT_TRUE(kst_test::IsReleased(pPin->AsPin()));
}

TEST_F(OutputPinTest, ComponentCallsReachTheirSlots) {
    CStandInPinProperties* pComponent = Component(Pin());
    ASSERT_NE(nullptr, pComponent);
    // Another pin's component serves as the argument: a real object whose address differs from
    // that of pComponent, so the pointer comparisons show that the argument itself was passed on.
    IUnknown* pUpstream = Component(Pin(1))->GetNonDelegatingUnknown();

    // S_FALSE stands out from a plain S_OK, so getting it back proves that the component's answer
    // is returned unchanged.
    pComponent->m_hrSlot12 = S_FALSE;
    EXPECT_EQ(S_FALSE, Pin()->SetSourceProperties(pUpstream));
    EXPECT_EQ(1, pComponent->m_calls[12].load());
    EXPECT_EQ(pUpstream, pComponent->m_pSourceProperties);
    // Null is refused here, whereas ForwardSourceProperties hands null on to the component.
    EXPECT_EQ(E_POINTER, Pin()->SetSourceProperties(nullptr));

    EXPECT_EQ(S_FALSE, Pin()->ForwardChannelInfo(pUpstream));
    EXPECT_EQ(1, pComponent->m_forwardedChannelInfoCalls.load());
    EXPECT_EQ(pUpstream, pComponent->m_pChannelArg);
    EXPECT_EQ(S_FALSE, Pin()->ForwardSignalInfo(pUpstream));
    EXPECT_EQ(1, pComponent->m_forwardedSignalInfoCalls.load());
    EXPECT_EQ(pUpstream, pComponent->m_pSignalArg);

    CComPtr<IUnknown> channelInfo;
    EXPECT_EQ(S_OK, Pin()->GetChannelInfo(reinterpret_cast<void**>(&channelInfo)));
    EXPECT_TRUE(channelInfo.IsEqualObject(Pin()->PinProperties()));
    CComPtr<IUnknown> signalInfo;
    EXPECT_EQ(S_OK, Pin()->GetSignalInfo(reinterpret_cast<void**>(&signalInfo)));
    EXPECT_TRUE(signalInfo.IsEqualObject(Pin()->PinProperties()));
    EXPECT_EQ(E_POINTER, Pin()->GetChannelInfo(nullptr));
    EXPECT_EQ(E_POINTER, Pin()->GetSignalInfo(nullptr));
    // No other slot was touched.
    for (int slot = 3; slot <= 20; ++slot) {
        // Slot 12 was called above through SetSourceProperties and is left out. Slots 0 to 2 of a
        // COM interface belong to IUnknown, which is why the numbering starts at 3.
        if (slot != 12) {
            EXPECT_EQ(0, pComponent->m_calls[slot].load()) << slot;
        }
    }
}

// The eighteen forwarders in slot order; each reaches its own slot only.
std::vector<std::pair<int, std::function<HRESULT(CFrameworkPin*)>>> Forwarders() {
    // Static, because the lambdas capture nothing and run after this function has returned; they
    // can still name these variables and pass on their addresses.
    static double d = 0.0;
    static INT i = 0;
    static BSTR b = nullptr;
    static IUnknown* p = nullptr;
    return {{3, [](CFrameworkPin* pin) { return pin->GetScaleNorm(&d); }},
            {4, [](CFrameworkPin* pin) { return pin->SetScaleNorm(0.5); }},
            {5, [](CFrameworkPin* pin) { return pin->GetScaleVolt(&d); }},
            {6, [](CFrameworkPin* pin) { return pin->SetScaleVolt(0.25); }},
            {7, [](CFrameworkPin* pin) { return pin->GetOffset(&d); }},
            {8, [](CFrameworkPin* pin) { return pin->SetOffset(1.0); }},
            {9, [](CFrameworkPin* pin) { return pin->GetUnit(&b); }},
            {10, [](CFrameworkPin* pin) { return pin->SetUnit(u"V"); }},
            {11, [](CFrameworkPin* pin) { return pin->GetSourceProperties(&p); }},
            {12, [](CFrameworkPin* pin) { return pin->ForwardSourceProperties(nullptr); }},
            {13, [](CFrameworkPin* pin) { return pin->GetLabel(&b); }},
            {14, [](CFrameworkPin* pin) { return pin->SetLabel(u"label"); }},
            {15, [](CFrameworkPin* pin) { return pin->GetSensitivity(&d); }},
            {16, [](CFrameworkPin* pin) { return pin->SetSensitivity(2.0); }},
            {17, [](CFrameworkPin* pin) { return pin->GetScaleVoltCopy(&d); }},
            {18, [](CFrameworkPin* pin) { return pin->SetScaleVoltCopy(0.125); }},
            {19, [](CFrameworkPin* pin) { return pin->GetResolution(&i); }},
            {20, [](CFrameworkPin* pin) { return pin->SetResolution(24); }}};
}

TEST_F(OutputPinTest, EachForwarderCallsItsSlotOfTheComponent) {
    CStandInPinProperties* pComponent = Component(Pin());
    pComponent->m_hrSlot12 = S_FALSE;
    for (const auto& [slot, call] : Forwarders()) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(slot == 12 ? S_FALSE : S_OK, call(Pin()));
        // The table runs in slot order, so the counts add up: after the entry for slot 5, slots 3
        // to 5 stand at 1 and 6 to 20 at 0. A forwarder that calls a neighbour's slot is caught in
        // its own round.
        for (int s = 3; s <= 20; ++s)
            EXPECT_EQ(s <= slot ? 1 : 0, pComponent->m_calls[s].load()) << "slot " << s;
    }
    EXPECT_EQ(24, pComponent->m_lastInt);
    EXPECT_EQ(nullptr, pComponent->m_pSourceProperties); // passed on unchanged: null forgets

    // Without a component every forwarder fails.
    StandInControl::hrCreatePinProperties = E_ACCESSDENIED;
    HRESULT hr = S_OK;
    auto* pLonely = new CFrameworkPin(m_pSource, m_pSource->FilterLock(), &hr, u"lonely");
    pLonely->AsPin()->AddRef();
    for (const auto& [slot, call] : Forwarders())
        EXPECT_EQ(E_FAIL, call(pLonely)) << slot;
    EXPECT_TRUE(kst_test::IsReleased(pLonely->AsPin()));
}

// ---- Allocator choice ------------------------------------------------------------------------

TEST_F(OutputPinTest, AForeignAllocatorIsReplacedByTheMakersAndNotified) {
    ASSERT_EQ(S_OK, Connect());
    EXPECT_EQ(1, SinkPin()->m_notifyAllocatorCalls.load());
    ASSERT_NE(nullptr, SinkPin()->m_pOfferedAllocator);
    // The sink offers an allocator, but the pin does not take it and puts one in its place that
    // answers IKaiAllocator. The sink is told of the replacement once, as not read-only.
    EXPECT_NE(SinkPin()->m_pOfferedAllocator, SinkPin()->m_pNotifiedAllocator);
    EXPECT_EQ(Pin()->Allocator(), SinkPin()->m_pNotifiedAllocator);
    EXPECT_EQ(FALSE, SinkPin()->m_bNotifiedReadOnly);
    EXPECT_TRUE(kst_test::SupportsInterface(Pin()->Allocator(), IID_IKaiAllocator));
    // The last value is 1 for a connection made and 0 for one taken apart.
    EXPECT_EQ((std::vector<Message>{{kConnectMsg, 0, 1}}), m_window.Take());
}

TEST_F(OutputPinTest, ADownstreamAllocatorOfTheMakerIsUsed) {
    // Set up before Connect, since the allocator is chosen during the connection.
    kst_test::OfferMakerAllocator(SinkPin());
    ASSERT_EQ(S_OK, Connect());
    ASSERT_NE(nullptr, SinkPin()->m_pOfferedAllocator);
    EXPECT_EQ(SinkPin()->m_pOfferedAllocator, SinkPin()->m_pNotifiedAllocator);
    EXPECT_EQ(SinkPin()->m_pOfferedAllocator, Pin()->Allocator());
    EXPECT_EQ(FALSE, SinkPin()->m_bNotifiedReadOnly);
}

// Connections that fail leave both pins unconnected and send no connection message.
TEST_F(OutputPinTest, FailedConnectionsReturnTheCauseAndSendNothing) {
    const struct {
        const char* name;
        HRESULT hrAllocator;
        HRESULT hrBufferSize;
        bool refuseTypes;
        HRESULT expected;
    } cases[] = {{"maker's allocator unavailable", E_ACCESSDENIED, S_OK, false, E_ACCESSDENIED},
                 {"buffer sizes refused", S_OK, E_OUTOFMEMORY, false, E_OUTOFMEMORY},
                 {"types refused", S_OK, S_OK, true, VFW_E_NO_ACCEPTABLE_TYPES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three settings are written in every round, so the failure of the round before is
        // undone and just one cause is active.
        StandInControl::hrCreateAllocator = c.hrAllocator;
        Pin()->m_hrDecideBufferSize = c.hrBufferSize;
        SinkPin()->m_bRefuseTypes = c.refuseTypes;
        EXPECT_EQ(c.expected, Connect());
        EXPECT_FALSE(Pin()->IsConnected());
        EXPECT_FALSE(SinkPin()->IsConnected());
        EXPECT_EQ(nullptr, Pin()->Allocator());
        EXPECT_TRUE(m_window.Take().empty());
    }
    StandInControl::hrCreateAllocator = S_OK;
    Pin()->m_hrDecideBufferSize = S_OK;
    SinkPin()->m_bRefuseTypes = false;
    // The same two pins connect once the causes are gone, so the failed attempts left nothing
    // behind that blocks a connection.
    EXPECT_EQ(S_OK, Connect());
}

// ---- Switch, count and properties along the connection --------------------------------------------

TEST_F(OutputPinTest, TheEnableSwitchReachesTheNextKstPinDownstream) {
    // The pins exchange the switch while connecting, so the sink pin must offer IKstPin before
    // that. The counter then stands at 1, and a later call that passes through adds 1.
    SinkPin()->m_bKstPin = true;
    ASSERT_EQ(S_OK, Connect());
    EXPECT_EQ(1, SinkPin()->m_setEnabledCalls.load()); // exchanged on connection
    EXPECT_EQ(TRUE, SinkPin()->m_bEnabled.load());

    EXPECT_EQ(S_OK, Pin()->SetEnabled(FALSE));
    EXPECT_EQ(FALSE, Pin()->IsEnabled());
    EXPECT_EQ(FALSE, SinkPin()->m_bEnabled.load());
    EXPECT_EQ(2, SinkPin()->m_setEnabledCalls.load());

    // An unconnected pin changes only its own switch.
    EXPECT_EQ(S_OK, Pin(1)->SetEnabled(FALSE));
    EXPECT_EQ(FALSE, Pin(1)->IsEnabled());
    EXPECT_EQ(2, SinkPin()->m_setEnabledCalls.load());

    // A downstream failure is returned; the pin's own switch is set regardless.
    SinkPin()->m_hrSetEnabled = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, Pin()->SetEnabled(TRUE));
    EXPECT_EQ(TRUE, Pin()->IsEnabled());
}

TEST_F(OutputPinTest, ThePrerollCountComesUpstreamAndDisconnectionClearsIt) {
    SinkPin()->m_bKstPin = true;
    SinkPin()->m_dwPrerollReport = 480;
    m_pSource->SetChangeMessage(kChangeMsg);
    m_window.Take();
    ASSERT_EQ(S_OK, Connect());
    UINT dwCount = 0;
    EXPECT_EQ(S_OK, Pin()->GetPrerollSampleCount(&dwCount));
    EXPECT_EQ(480u, dwCount);
    // The filter hears of the new count once on connecting and, further down, once more when
    // Disconnect sets it back to 0.
    EXPECT_EQ(1, m_pSource->m_prerollChanges);
    EXPECT_EQ((std::vector<Message>{{kConnectMsg, 0, 1}, {kChangeMsg, 0, 0}}), m_window.Take());

    // While running the pin stays connected and keeps its count.
    Run();
    // The refusal must come before the pin touches its count or sends a message; otherwise a
    // failed disconnect would leave a connected pin reporting 0.
    EXPECT_EQ(VFW_E_NOT_STOPPED, Pin()->AsPin()->Disconnect());
    EXPECT_TRUE(Pin()->IsConnected());
    EXPECT_EQ(S_OK, Pin()->GetPrerollSampleCount(&dwCount));
    EXPECT_EQ(480u, dwCount);
    EXPECT_TRUE(m_window.Take().empty());
    Stop();

    // The filter is told, so that its largest preroll no longer counts the pin.
    EXPECT_EQ(S_OK, Pin()->AsPin()->Disconnect());
    EXPECT_EQ((std::vector<Message>{{kConnectMsg, 0, 0}, {kChangeMsg, 0, 0}}), m_window.Take());
    EXPECT_EQ(S_OK, Pin()->GetPrerollSampleCount(&dwCount));
    EXPECT_EQ(0u, dwCount);
    EXPECT_EQ(2, m_pSource->m_prerollChanges);
}

TEST_F(OutputPinTest, PinPropertiesAreDeliveredToTheNextKstPin) {
    SinkPin()->m_bKstPin = true;
    ASSERT_EQ(S_OK, Connect());
    EXPECT_EQ(S_OK, Pin()->DeliverPinProperties());
    EXPECT_EQ(Pin()->PinProperties(), SinkPin()->m_pSourceProperties);
    // Without a KstPin downstream there is nobody to tell.
    EXPECT_EQ(S_OK, Pin(1)->DeliverPinProperties());
}

TEST_F(OutputPinTest, ReconnectOnceAsksOnceUntilTheNextConnect) {
    // Outside a graph the filter cannot reconnect: the first request says so, the second
    // is taken as pending.
    EXPECT_EQ(E_NOINTERFACE, Pin()->ReconnectOnce(nullptr));
    EXPECT_EQ(S_OK, Pin()->ReconnectOnce(nullptr));
    ASSERT_EQ(S_OK, Connect());
    // The new connection cleared the pending request, so the pin asks again and meets the same
    // refusal. The request had been marked as pending even though it failed.
    EXPECT_EQ(E_NOINTERFACE, Pin()->ReconnectOnce(nullptr));
}

// ---- Delivery --------------------------------------------------------------------------------------

TEST_F(OutputPinTest, FlushesArePassedOnOncePerBeginAndEnd) {
    ASSERT_EQ(S_OK, Connect());
    // The pin remembers whether a flush is under way: a second begin, or an end without a begin,
    // succeeds without reaching the sink, so the sink sees one of each.
    EXPECT_EQ(S_OK, Pin()->DeliverEndFlush()); // no flush begun: nothing
    EXPECT_EQ(S_OK, Pin()->DeliverBeginFlush());
    EXPECT_EQ(S_OK, Pin()->DeliverBeginFlush());
    EXPECT_EQ(1u, SinkPin()->BeginFlushes());
    EXPECT_EQ(S_OK, Pin()->DeliverEndFlush());
    EXPECT_EQ(S_OK, Pin()->DeliverEndFlush());
    EXPECT_EQ(1u, SinkPin()->EndFlushes());

    // Unconnected: never fails.
    EXPECT_EQ(S_OK, Pin(1)->DeliverBeginFlush());
    EXPECT_EQ(S_OK, Pin(1)->DeliverEndFlush());
    EXPECT_EQ(S_OK, Pin(1)->DeliverEndOfStream());
    // Unlike the flush and end-of-stream calls, a new segment on an unconnected pin is reported as
    // an error.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, Pin(1)->DeliverNewSegment(0, 10, 1.0));
}

TEST_F(OutputPinTest, DeliveryWithoutQueue) {
    ASSERT_EQ(S_OK, Connect());
    Run();
    {
        // Pin 1 has no connection and so no allocator to take a buffer from; the sample comes from
        // pin 0. The block gives it back before the next delivery.
        CComPtr<IMediaSample> sample;
        ASSERT_EQ(S_OK, Pin()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0));
        EXPECT_EQ(VFW_E_NOT_CONNECTED, Pin(1)->Deliver(sample));
    }
    EXPECT_EQ(S_OK, SendSample(Pin()));
    EXPECT_EQ(1u, SinkPin()->SampleCount());
    EXPECT_EQ(S_OK, Pin()->DeliverNewSegment(0, 10, 1.0));
    EXPECT_EQ(S_OK, Pin()->DeliverEndOfStream());
    EXPECT_EQ(1u, SinkPin()->EndOfStreams());

    // Disabled: dropped without failing.
    Pin()->SetEnabled(FALSE);
    // The pin was enabled when the filter started, so it still hands out buffers; the sample is
    // dropped in Deliver, and the sink's count stays at 1.
    EXPECT_EQ(S_OK, SendSample(Pin()));
    EXPECT_EQ(1u, SinkPin()->SampleCount());
    Pin()->SetEnabled(TRUE);

    // The downstream answer is returned.
    SinkPin()->m_hrReceive = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, SendSample(Pin()));
    // The sink is still set to fail with E_ACCESSDENIED, so E_POINTER shows that null is rejected
    // before the sink is asked.
    EXPECT_EQ(E_POINTER, Pin()->Deliver(nullptr));
}

// A sink that blocks in Receive until it is flushed: without a queue, the flush, the segment
// and the end of stream reach it while the streaming thread is still inside Receive.
TEST_F(OutputPinTest, WithoutQueueAFlushReachesASinkBlockedInReceive) {
    ASSERT_EQ(S_OK, Connect());
    Run();
    std::mutex mutex;
    std::condition_variable changed;
    bool bEntered = false;
    bool bFlushed = false;
    // Runs on the streaming thread inside Receive. The wait gives up the mutex, so the flush
    // callback can take it and set bFlushed.
    SinkPin()->m_onSample = [&](IMediaSample*) {
        std::unique_lock<std::mutex> lock(mutex);
        bEntered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return bFlushed; });
    };
    SinkPin()->m_onBeginFlush = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        bFlushed = true;
        changed.notify_all();
    };
    HRESULT hrDelivered = E_FAIL;
    std::thread streaming([&] { hrDelivered = SendSample(Pin()); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return bEntered; });
    }
    // The streaming thread is inside Receive now.
    EXPECT_EQ(S_OK, Pin()->DeliverNewSegment(0, 10, 1.0));
    EXPECT_EQ(S_OK, Pin()->DeliverEndOfStream());
    EXPECT_EQ(1u, SinkPin()->EndOfStreams());
    EXPECT_EQ(S_OK, Pin()->DeliverBeginFlush());
    // Joining earlier would wait for good, since only the flush ends the sample callback.
    streaming.join();
    EXPECT_EQ(S_OK, hrDelivered);
    EXPECT_EQ(1u, SinkPin()->BeginFlushes());
    EXPECT_EQ(S_OK, Pin()->DeliverEndFlush());
    EXPECT_EQ(1u, SinkPin()->EndFlushes());
    // The callbacks refer to local variables of this test, while the sink lives on into TearDown.
    SinkPin()->m_onSample = nullptr;
    SinkPin()->m_onBeginFlush = nullptr;
}

TEST_F(OutputPinTest, DeliveryThroughAQueueThread) {
    Pin()->SetUseOutputQueue(TRUE);
    // With bAuto FALSE and bQueue TRUE the queue uses a thread in any case, and a batch size of 1
    // passes a sample on without waiting for more.
    Pin()->SetOutputQueueParams(FALSE, TRUE, 1, FALSE, 10, 0);
    ASSERT_EQ(S_OK, Connect());
    // The queue exists while the filter is active: connecting does not create it, starting does,
    // and stopping removes it.
    EXPECT_EQ(nullptr, Pin()->Queue());
    Run();
    ASSERT_NE(nullptr, Pin()->Queue());
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(S_OK, SendSample(Pin()));
    // Deliver returns once the queue has the sample, so the sink's count may lag behind and must
    // be waited for.
    EXPECT_TRUE(SinkPin()->WaitForSamples(5));
    EXPECT_EQ(S_OK, Pin()->DeliverNewSegment(0, 10, 1.0));
    // A sample taken before the stop and delivered after it goes nowhere: the stop took the
    // queue away, and the pin does not pass the sample downstream beside it.
    CComPtr<IMediaSample> late;
    // Taken while the allocator is committed; after the stop no buffer would be given out.
    ASSERT_EQ(S_OK, Pin()->GetDeliveryBuffer(&late, nullptr, nullptr, 0));
    Stop();
    EXPECT_EQ(nullptr, Pin()->Queue());
    EXPECT_EQ(VFW_E_NOT_COMMITTED, Pin()->Deliver(late));
    EXPECT_EQ(5u, SinkPin()->SampleCount());
}

TEST_F(OutputPinTest, ADisabledPinIsNotActivated) {
    Pin()->SetUseOutputQueue(TRUE);
    ASSERT_EQ(S_OK, Connect());
    // The switch is off when the filter starts, so the start succeeds but creates no queue and
    // commits no allocator, and GetDeliveryBuffer fails. Switching off a running pin is different:
    // it goes on handing out buffers and drops the samples.
    Pin()->SetEnabled(FALSE);
    Run();
    EXPECT_EQ(nullptr, Pin()->Queue());
    CComPtr<IMediaSample> sample;
    EXPECT_EQ(VFW_E_NOT_COMMITTED, Pin()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0));
}

// A client thread switches the pin on and off while the streaming thread delivers.
TEST_F(OutputPinTest, TheSwitchMayChangeWhileDelivering) {
    SinkPin()->m_bKstPin = true;
    ASSERT_EQ(S_OK, Connect());
    Run();
    constexpr int kRounds = 300;
    std::atomic<bool> failed{false};
    std::thread client([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (FAILED(Pin()->SetEnabled(i % 2))) failed = true;
        }
        // In the loop, i % 2 switches off on even rounds and on again on odd ones. The explicit
        // last call fixes the end state, which is compared after the join.
        if (FAILED(Pin()->SetEnabled(TRUE))) failed = true;
    });
    for (int i = 0; i < kRounds; ++i) {
        // A sample that meets a switched-off pin is dropped with S_OK, so any other result is a
        // failure.
        if (SendSample(Pin()) != S_OK) failed = true;
    }
    client.join();
    EXPECT_FALSE(failed.load());
    // How many samples are dropped depends on timing, so only the upper limit of 300 is certain.
    EXPECT_LE(SinkPin()->SampleCount(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(TRUE, SinkPin()->m_bEnabled.load());
}

} // namespace
