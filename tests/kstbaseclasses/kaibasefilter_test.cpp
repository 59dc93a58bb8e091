// Base filter: pin lookup by decimal identifier, pin lists and factories, pin version,
// property pages, the property page's messages, the walks along connections, and the
// input-pin side (settings check, readiness, preroll counts, sample property copying).
#include "framework_graph.h"
#include "standin_components.h"

#include <baseclasses/allocator.h>
#include <baseclasses/comptr.h>
#include <com_checks.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

using kst_test::CCaptureSink;
using kst_test::CFrameworkSource;
using kst_test::CFrameworkTransform;
using kst_test::CMessageWindow;
using kst_test::CPassThrough;
using kst_test::kChangeMsg;
using kst_test::kConnectMsg;
using kst_test::kStateMsg;
using Message = CMessageWindow::Message;

// The two page identifiers of the test's own are arbitrary but differ, so that a swapped or
// repeated entry in GetPages shows. kCommonPage has to equal the identifier the filter appends by
// itself; changing it here alone makes the page test fail.
PLATFORM_DEFINE_GUID(kOwnPage1, 0x5A5A0001, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x01);
PLATFORM_DEFINE_GUID(kOwnPage2, 0x5A5A0002, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x02);
PLATFORM_DEFINE_GUID(kCommonPage, 0x1D1798E2, 0xFE3C, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);

// Every test ends with all its objects released: the live-object count returns to where it was.
class BaseFilterTest : public ::testing::Test {
protected:
    // The fixture's members exist before SetUp runs, so whatever m_components holds is already
    // part of the baseline. Objects made in the test body come on top of it and must be gone again
    // by TearDown.
    void SetUp() override { m_baseline = CBaseObject::ObjectsActive(); }
    void TearDown() override { EXPECT_EQ(m_baseline, CBaseObject::ObjectsActive()); }

    kst_test::StandInRegistration m_components;
    LONG m_baseline = 0;
};

// QueryPinInfo hands out the filter with a reference added, so it is released here; otherwise
// IsReleased would fail at the end of the calling test. EXPECT is used because gtest's ASSERT
// macros cannot stand in a function that returns a value. If the query fails, the zeroed structure
// yields an empty name.
std::u16string PinName(IPin* pPin) {
    PIN_INFO info{};
    EXPECT_EQ(S_OK, pPin->QueryPinInfo(&info));
    if (info.pFilter != nullptr) info.pFilter->Release();
    return info.achName;
}

// Identifiers of a filter of 16 pins: the leading decimal number names the pin position + 1.
TEST_F(BaseFilterTest, FindPinReadsTheLeadingDecimalNumber) {
    CFrameworkSource* pFilter = CFrameworkSource::Create(16);
    // A blank or a plus sign before the number is skipped, and reading stops at the first
    // character that is not a digit: "3abc" reads as 3 and gives position 2. Zero, negative
    // numbers, numbers past the pin count and text without a leading number name no pin. Eleven
    // nines do not fit in 32 bits and must end the same way.
    const struct {
        const char16_t* id;
        int position; // -1: not found
    } cases[] = {{u"3", 2},   {u"1", 0},    {u"16", 15}, {u" 3", 2},  {u"3abc", 2},         {u"+3", 2},  {u"0", -1},
                 {u"17", -1}, {u"abc", -1}, {u"", -1},   {u"-1", -1}, {u"99999999999", -1}, {u"-0", -1}, {u"a3", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position);
        // A non-null start value proves that FindPin itself writes null when it finds nothing.
        IPin* pPin = reinterpret_cast<IPin*>(0x1);
        if (c.position < 0) {
            EXPECT_EQ(VFW_E_NOT_FOUND, pFilter->FindPin(c.id, &pPin));
            EXPECT_EQ(nullptr, pPin);
        } else {
            ASSERT_EQ(S_OK, pFilter->FindPin(c.id, &pPin));
            EXPECT_EQ(pFilter->Pin(c.position)->AsPin(), pPin);
            EXPECT_EQ(2, pFilter->Pin(c.position)->OwnRefCount()); // the list's and ours
            pPin->Release();
        }
    }
    IPin* pPin = nullptr;
    EXPECT_EQ(VFW_E_NOT_FOUND, pFilter->FindPin(nullptr, &pPin));
    EXPECT_EQ(E_POINTER, pFilter->FindPin(u"3", nullptr));
    // IsReleased gives up the reference that came from Create and expects it to have been the last
    // one. After this the pointer is dead, so the call stands at the end of the test.
    EXPECT_TRUE(kst_test::IsReleased(pFilter->AsFilter()));
}

// Position, name and index have to agree: position 0 is called Output1 and GetPinIndex maps it
// back to 0. The expected name ends in a single character, u'1' + i, so this way of building it
// works for at most nine pins.
TEST_F(BaseFilterTest, PinsAreNumberedAndPositionedInListOrder) {
    CFrameworkSource* pFilter = CFrameworkSource::Create(3);
    EXPECT_EQ(3, pFilter->GetPinCount());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(static_cast<CBasePin*>(pFilter->Pin(i)), pFilter->GetPin(i));
        EXPECT_EQ(u"Output" + std::u16string(1, static_cast<char16_t>(u'1' + i)), PinName(pFilter->Pin(i)->AsPin()));
        EXPECT_EQ(i, pFilter->GetPinIndex(pFilter->Pin(i)));
    }
    // Positions run from 0 to 2 here, so -1 and 3 are the nearest wrong ones on either side.
    EXPECT_EQ(nullptr, pFilter->GetPin(-1));
    EXPECT_EQ(nullptr, pFilter->GetPin(3));
    EXPECT_EQ(nullptr, pFilter->GetOutputPin(3));
    EXPECT_EQ(nullptr, pFilter->GetInputPin(0));
    EXPECT_EQ(-1, pFilter->GetPinIndex(nullptr));
    EXPECT_TRUE(kst_test::IsReleased(pFilter->AsFilter()));
}

TEST_F(BaseFilterTest, AnswersItsInterfaces) {
    CFrameworkSource* pFilter = CFrameworkSource::Create(0);
    IUnknown* pUnk = pFilter->AsFilter();
    for (REFIID riid : {IID_IKstNotifyPropertyPage, IID_IPersistStream, IID_ISpecifyPropertyPages, IID_IBaseFilter,
                        IID_IMediaFilter, IID_IPersist, IID_IAMovieSetup, IID_IUnknown})
        EXPECT_TRUE(kst_test::SupportsInterface(pUnk, riid));
    void* pv = reinterpret_cast<void*>(0x1);
    // IKstPin belongs to the pins, so the filter refuses it, and it must clear the caller's
    // pointer as COM requires of a failed QueryInterface.
    EXPECT_EQ(E_NOINTERFACE, pUnk->QueryInterface(IID_IKstPin, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(E_POINTER, pUnk->QueryInterface(IID_IBaseFilter, nullptr));

    CComPtr<IPersistStream> persist;
    ASSERT_EQ(S_OK, pUnk->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)));
    CLSID fromStream{};
    CLSID fromFilter{};
    // IPersistStream and IBaseFilter both derive from IPersist, so there are two ways to reach
    // GetClassID, and they must name the same class.
    EXPECT_EQ(S_OK, persist->GetClassID(&fromStream));
    EXPECT_EQ(S_OK, pFilter->AsFilter()->GetClassID(&fromFilter));
    EXPECT_EQ(fromFilter, fromStream);
    // The smart pointer would hold its reference until the end of the scope, which is after
    // IsReleased has checked the count, so it is dropped by hand.
    persist.Release();

    LPWSTR pVendor = nullptr;
    EXPECT_EQ(E_NOTIMPL, pFilter->QueryVendorInfo(&pVendor));
    EXPECT_TRUE(kst_test::IsReleased(pUnk));
}

// The common page always comes last, after the filter's own pages.
TEST_F(BaseFilterTest, GetPagesListsOwnPagesThenTheCommonPage) {
    const std::vector<std::vector<GUID>> cases = {{}, {kOwnPage1}, {kOwnPage1, kOwnPage2}};
    for (const std::vector<GUID>& own : cases) {
        SCOPED_TRACE(own.size());
        CFrameworkSource* pFilter = CFrameworkSource::Create(1);
        pFilter->m_ownPages = own;
        CAUUID pages{};
        ASSERT_EQ(S_OK, pFilter->GetPages(&pages));
        ASSERT_EQ(own.size() + 1, pages.cElems);
        for (size_t i = 0; i < own.size(); ++i)
            EXPECT_EQ(own[i], pages.pElems[i]);
        EXPECT_EQ(kCommonPage, pages.pElems[own.size()]);
        // The array is the caller's to free, with the COM task allocator that
        // ISpecifyPropertyPages prescribes. ObjectsActive counts objects and would not notice if
        // it were kept.
        CoTaskMemFree(pages.pElems);
        EXPECT_EQ(E_POINTER, pFilter->GetPages(nullptr));
        EXPECT_TRUE(kst_test::IsReleased(pFilter->AsFilter()));
    }
}

TEST_F(BaseFilterTest, StateMessageOnRegistrationRunPauseAndStop) {
    // Take hands over the messages collected so far and empties the list, so each comparison below
    // covers just the calls since the previous Take. In a state message the last value is 1 for
    // stopped and 0 for paused or running.
    CMessageWindow window;
    CFrameworkSource* pFilter = CFrameworkSource::Create(2);

    // No window yet: nothing goes out.
    EXPECT_EQ(S_OK, pFilter->SetStateMessage(kStateMsg));
    EXPECT_TRUE(window.Take().empty());
    // Registering the window sends the state at once: stopped.
    EXPECT_EQ(S_OK, pFilter->SetNotifyWindow(window.Handle()));
    EXPECT_EQ((std::vector<Message>{{kStateMsg, 0, 1}}), window.Take());

    // Run from stopped pauses first: one message, not stopped.
    ASSERT_EQ(S_OK, pFilter->Run(0));
    EXPECT_EQ((std::vector<Message>{{kStateMsg, 0, 0}}), window.Take());
    ASSERT_EQ(S_OK, pFilter->Stop());
    EXPECT_EQ((std::vector<Message>{{kStateMsg, 0, 1}}), window.Take());

    // Pausing a paused filter does not leave the stopped state: no message.
    ASSERT_EQ(S_OK, pFilter->Pause());
    ASSERT_EQ(S_OK, pFilter->Pause());
    // Both pauses are covered by one Take, so a message from the second would show up as an extra
    // entry.
    EXPECT_EQ((std::vector<Message>{{kStateMsg, 0, 0}}), window.Take());
    // Re-registering the id while paused reports "not stopped".
    EXPECT_EQ(S_OK, pFilter->SetStateMessage(kStateMsg));
    EXPECT_EQ((std::vector<Message>{{kStateMsg, 0, 0}}), window.Take());
    ASSERT_EQ(S_OK, pFilter->Stop());
    EXPECT_EQ((std::vector<Message>{{kStateMsg, 0, 1}}), window.Take());

    // An id of 0 switches the message off.
    EXPECT_EQ(S_OK, pFilter->SetStateMessage(0));
    ASSERT_EQ(S_OK, pFilter->Run(0));
    ASSERT_EQ(S_OK, pFilter->Stop());
    EXPECT_TRUE(window.Take().empty());
    EXPECT_TRUE(kst_test::IsReleased(pFilter->AsFilter()));
}

TEST_F(BaseFilterTest, ConnectionAndChangeMessagesOnRegistration) {
    CMessageWindow window;
    // Without pins the registration sends nothing.
    CFrameworkSource* pEmpty = CFrameworkSource::Create(0);
    pEmpty->SetNotifyWindow(window.Handle());
    EXPECT_EQ(S_OK, pEmpty->SetConnectionMessage(kConnectMsg));
    EXPECT_EQ(S_OK, pEmpty->SetChangeMessage(kChangeMsg));
    EXPECT_TRUE(window.Take().empty());
    // The change message goes out on request all the same.
    EXPECT_EQ(S_OK, pEmpty->NotifyChange());
    EXPECT_EQ((std::vector<Message>{{kChangeMsg, 0, 0}}), window.Take());
    EXPECT_TRUE(kst_test::IsReleased(pEmpty->AsFilter()));

    // With a pin: its connection state (not connected), and the change message.
    CFrameworkSource* pFilter = CFrameworkSource::Create(1);
    // Setting the id without a window sends nothing, and registering the window later does not
    // make up for it: SetNotifyWindow reports the state message alone. The id has to be set once
    // more to bring the connection state out.
    EXPECT_EQ(S_OK, pFilter->SetConnectionMessage(kConnectMsg)); // no window yet
    pFilter->SetNotifyWindow(window.Handle());
    EXPECT_TRUE(window.Take().empty()); // no state message id
    EXPECT_EQ(S_OK, pFilter->SetConnectionMessage(kConnectMsg));
    EXPECT_EQ(S_OK, pFilter->SetChangeMessage(kChangeMsg));
    EXPECT_EQ((std::vector<Message>{{kConnectMsg, 0, 0}, {kChangeMsg, 0, 0}}), window.Take());
    // The window can be taken away again.
    EXPECT_EQ(S_OK, pFilter->SetNotifyWindow(nullptr));
    EXPECT_EQ(S_OK, pFilter->NotifyChange());
    EXPECT_TRUE(window.Take().empty());
    EXPECT_TRUE(kst_test::IsReleased(pFilter->AsFilter()));
}

// A page registers its messages from its own thread while a graph thread holds the filter
// lock (and may be waiting for the page to handle a message): registration must not wait.
TEST_F(BaseFilterTest, RegistrationDoesNotWaitForTheFilterLock) {
    CMessageWindow window;
    CFrameworkSource* pFilter = CFrameworkSource::Create(1);
    std::mutex mutex;
    std::condition_variable changed;
    bool bLocked = false;
    bool bRelease = false;
    std::thread graph([&] {
        // The thread first takes the filter lock and then announces it under the mutex. The wait
        // gives up the mutex but keeps the filter lock, so the main thread can go on while the
        // filter stays locked.
        CAutoLock lock(pFilter->FilterLock());
        std::unique_lock<std::mutex> guard(mutex);
        bLocked = true;
        changed.notify_all();
        changed.wait(guard, [&] { return bRelease; });
    });
    {
        std::unique_lock<std::mutex> guard(mutex);
        // Registration may begin only when the lock is known to be held; otherwise the test could
        // pass without testing anything.
        changed.wait(guard, [&] { return bLocked; });
    }
    // If one of these calls took the filter lock, it would block for good, because the graph
    // thread lets go only after bRelease is set further down by this same thread. The test would
    // then hang, not fail.
    EXPECT_EQ(S_OK, pFilter->SetNotifyWindow(window.Handle()));
    EXPECT_EQ(S_OK, pFilter->SetStateMessage(kStateMsg));
    EXPECT_EQ(S_OK, pFilter->SetConnectionMessage(kConnectMsg));
    EXPECT_EQ(S_OK, pFilter->SetChangeMessage(kChangeMsg));
    // One message each for the state, the single pin's connection and the change. SetNotifyWindow
    // added none, as no state id was set at that time.
    EXPECT_EQ(3u, window.Take().size());
    {
        std::lock_guard<std::mutex> guard(mutex);
        bRelease = true;
    }
    changed.notify_all();
    graph.join();
    EXPECT_TRUE(kst_test::IsReleased(pFilter->AsFilter()));
}

TEST_F(BaseFilterTest, PinVersionChangesOnRemovalOnly) {
    CFrameworkSource* pFilter = CFrameworkSource::Create(2);
    const LONG version = pFilter->GetPinVersion();
    ASSERT_EQ(S_OK, pFilter->AddOutputPin());
    EXPECT_EQ(version, pFilter->GetPinVersion());

    kst_test::CFrameworkPin* pFirst = pFilter->Pin(0);
    kst_test::CFrameworkPin* pSecond = pFilter->Pin(1);
    // Removal drops the list's reference, which would be the last; the extra one keeps pFirst
    // usable for the checks below.
    pFirst->AsPin()->AddRef();
    ASSERT_EQ(S_OK, pFilter->RemoveOutputPin(pFirst));
    EXPECT_EQ(version + 1, pFilter->GetPinVersion());
    EXPECT_EQ(pSecond, pFilter->Pin(0)); // later pins move up
    EXPECT_EQ(2u, pFilter->OutputPinCount());
    EXPECT_EQ(1, pFirst->OwnRefCount()); // the list's reference went

    // A pin already removed, a null pin and an output pin handed to the input side are refused,
    // and a refused removal must not move the version.
    EXPECT_EQ(E_INVALIDARG, pFilter->RemoveOutputPin(pFirst));
    EXPECT_EQ(E_INVALIDARG, pFilter->RemoveOutputPin(nullptr));
    EXPECT_EQ(E_INVALIDARG, pFilter->RemoveInputPin(pSecond));
    EXPECT_EQ(version + 1, pFilter->GetPinVersion());
    EXPECT_EQ(-1, pFilter->GetPinIndex(pFirst));
    EXPECT_TRUE(kst_test::IsReleased(pFirst->AsPin()));
    EXPECT_TRUE(kst_test::IsReleased(pFilter->AsFilter()));
}

// A pin factory that fails (with or without a pin) or succeeds without a pin adds nothing,
// and the number is given again to the next pin.
TEST_F(BaseFilterTest, AFailedPinRequestDoesNotConsumeANumber) {
    // withPin makes the factory return a pin along with its failure code, and noPin makes it
    // report success and return none. The filter passes a failure code on but turns success
    // without a pin into S_FALSE, so that a caller can tell it from a pin really added.
    const struct {
        const char* name;
        HRESULT hr;
        bool withPin;
        bool noPin;
        HRESULT expected;
    } cases[] = {{"failure", E_OUTOFMEMORY, false, false, E_OUTOFMEMORY},
                 {"failure with a pin", E_UNEXPECTED, true, false, E_UNEXPECTED},
                 {"success without a pin", S_OK, false, true, S_FALSE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFrameworkSource* pFilter = CFrameworkSource::Create(2);
        // Taken after Create, so the filter and its two pins are included and a pin left over from
        // the failing request would raise the count.
        const LONG live = CBaseObject::ObjectsActive();
        pFilter->m_hrFactory = c.hr;
        pFilter->m_bFactoryFailWithPin = c.withPin;
        pFilter->m_bFactoryNoPin = c.noPin;
        EXPECT_EQ(c.expected, pFilter->AddOutputPin());
        EXPECT_EQ(2, pFilter->OutputPinNumber());
        EXPECT_EQ(2u, pFilter->OutputPinCount());
        EXPECT_EQ(live, CBaseObject::ObjectsActive()); // a pin that came back was destroyed

        pFilter->m_hrFactory = S_OK;
        pFilter->m_bFactoryFailWithPin = false;
        pFilter->m_bFactoryNoPin = false;
        ASSERT_EQ(S_OK, pFilter->AddOutputPin());
        // Numbers the factory was asked for: 1 and 2 from Create, 3 for the request that failed
        // and 3 again for the one that worked. The new pin is therefore Output3, without a gap.
        EXPECT_EQ((std::vector<int>{1, 2, 3, 3}), pFilter->m_factoryNumbers);
        EXPECT_EQ(u"Output3", PinName(pFilter->Pin(2)->AsPin()));
        EXPECT_TRUE(kst_test::IsReleased(pFilter->AsFilter()));
    }
}

TEST_F(BaseFilterTest, ASourceFilterRefusesInputPins) {
    CFrameworkSource* pFilter = CFrameworkSource::Create(1);
    EXPECT_EQ(E_FAIL, pFilter->AddInputPin());
    CBasePin* pPin = reinterpret_cast<CBasePin*>(0x1);
    EXPECT_EQ(E_FAIL, pFilter->CreateInputPin(u"Input", u"Input1", 1, &pPin));
    EXPECT_EQ(nullptr, pPin);
    EXPECT_EQ(nullptr, pFilter->GetInputPin(0));
    EXPECT_EQ(1, pFilter->GetPinCount());
    // Without input pins the input side is ready, so every output pin gets switched on.
    int iEnable = 0;
    EXPECT_EQ(S_OK, pFilter->GetInputEnable(&iEnable));
    EXPECT_EQ(TRUE, iEnable);
    // Switched off by hand first, so that PropagateInputEnable has something to change.
    pFilter->Pin(0)->SetEnabled(FALSE);
    EXPECT_EQ(S_OK, pFilter->PropagateInputEnable());
    EXPECT_EQ(TRUE, pFilter->Pin(0)->IsEnabled());
    EXPECT_TRUE(kst_test::IsReleased(pFilter->AsFilter()));
}

// ---- Walks along connections -----------------------------------------------------------------

class ConnectedFilterTest : public BaseFilterTest {
protected:
    // Pins are disconnected before the filters are released, because a connected pin holds a
    // reference to its peer and IsReleased would find it still counted. The base class check of
    // the live objects comes last, when nothing made by the test should be left.
    void TearDown() override {
        for (IPin* pPin : m_connected)
            pPin->Disconnect();
        for (IBaseFilter* pFilter : m_filters)
            EXPECT_TRUE(kst_test::IsReleased(pFilter));
        BaseFilterTest::TearDown();
    }
    // Takes over the reference from Create, which TearDown gives up; a filter kept here must not
    // be released by the test itself.
    template <class F>
    F* Keep(F* pFilter) {
        m_filters.push_back(pFilter->AsFilter());
        return pFilter;
    }
    // Both ends are recorded since Disconnect works on one pin at a time. A failing ASSERT leaves
    // this helper but not the test that called it, so the test would go on with the pins
    // unconnected.
    void Connect(IPin* pOut, IPin* pIn) {
        ASSERT_EQ(S_OK, pOut->Connect(pIn, nullptr));
        m_connected.push_back(pOut);
        m_connected.push_back(pIn);
    }
    // Collects riid downstream of pPin and releases what was found, returning it for comparison.
    static std::vector<IUnknown*> Collect(CFrameworkSource* pFilter, IPin* pPin, REFIID riid, HRESULT expected = S_OK) {
        std::vector<IUnknown*> found;
        EXPECT_EQ(expected, pFilter->CollectConnectedInterfaces(PINDIR_OUTPUT, pPin, riid, found));
        for (IUnknown* p : found)
            p->Release();
        // The returned pointers are good for comparing only. They carry no reference any more; the
        // objects live on because the fixture still holds their filters.
        return found;
    }

    std::vector<IBaseFilter*> m_filters;
    std::vector<IPin*> m_connected;
};

TEST_F(ConnectedFilterTest, CollectFindsThePeerPinItsFilterOrTheirDownstreamPins) {
    // Output 0 leads to a sink whose pin offers IKstPin, output 1 to one whose pin does not, and
    // output 2 through a pass-through filter to a further sink whose pin does. One graph thus
    // covers the steps of the search: the peer pin, the peer's filter, then the pins behind that
    // filter.
    CFrameworkSource* pSource = Keep(CFrameworkSource::Create(3));
    CCaptureSink* pKstSink = Keep(kst_test::CreateRecordingSink());
    pKstSink->Pin()->m_bKstPin = true;
    CCaptureSink* pPlainSink = Keep(kst_test::CreateRecordingSink());
    CPassThrough* pPass = Keep(CPassThrough::Create());
    CCaptureSink* pBehind = Keep(kst_test::CreateRecordingSink());
    pBehind->Pin()->m_bKstPin = true;

    Connect(pSource->Pin(0)->AsPin(), pKstSink->Pin()->AsPin());
    Connect(pSource->Pin(1)->AsPin(), pPlainSink->Pin()->AsPin());
    Connect(pSource->Pin(2)->AsPin(), pPass->In()->AsPin());
    Connect(static_cast<IPin*>(pPass->Out()), pBehind->Pin()->AsPin());

    // The peer pin itself.
    EXPECT_EQ((std::vector<IUnknown*>{static_cast<IKstPin*>(pKstSink->Pin())}),
              Collect(pSource, pSource->Pin(0)->AsPin(), IID_IKstPin));
    // A peer without the interface whose filter has it: the filter.
    EXPECT_EQ((std::vector<IUnknown*>{static_cast<IBaseFilter*>(pPlainSink)}),
              Collect(pSource, pSource->Pin(1)->AsPin(), IID_IBaseFilter));
    // Neither: nothing, since the sink has no output pins.
    EXPECT_TRUE(Collect(pSource, pSource->Pin(1)->AsPin(), IID_IKstPin).empty());
    // Through a filter of another maker to the pin behind it.
    EXPECT_EQ((std::vector<IUnknown*>{static_cast<IKstPin*>(pBehind->Pin())}),
              Collect(pSource, pSource->Pin(2)->AsPin(), IID_IKstPin));
}

TEST_F(ConnectedFilterTest, CollectChecksDirectionAndConnection) {
    CFrameworkSource* pSource = Keep(CFrameworkSource::Create(1));
    CCaptureSink* pSink = Keep(kst_test::CreateRecordingSink());
    std::vector<IUnknown*> found;
    // The direction given has to be the pin's own. A sink's input pin asked as output and a
    // source's output pin asked as input are both refused, while an output pin that is not
    // connected is a success with nothing found.
    EXPECT_EQ(E_INVALIDARG,
              pSource->CollectConnectedInterfaces(PINDIR_OUTPUT, pSink->Pin()->AsPin(), IID_IKstPin, found));
    EXPECT_EQ(E_INVALIDARG,
              pSource->CollectConnectedInterfaces(PINDIR_INPUT, pSource->Pin(0)->AsPin(), IID_IKstPin, found));
    EXPECT_EQ(E_POINTER, pSource->CollectConnectedInterfaces(PINDIR_OUTPUT, nullptr, IID_IKstPin, found));
    EXPECT_EQ(S_OK, pSource->CollectConnectedInterfaces(PINDIR_OUTPUT, pSource->Pin(0)->AsPin(), IID_IKstPin, found));
    EXPECT_TRUE(found.empty());
}

// ---- The input-pin side -----------------------------------------------------------------------

TEST_F(BaseFilterTest, AFailedSettingsCheckDisablesTheInputPinsButPauses) {
    // Input pins come first in the filter's numbering: positions 0 and 1 are the inputs and 2 is
    // the output.
    CFrameworkTransform* pFilter = CFrameworkTransform::Create(2, 1);
    ASSERT_EQ(3, pFilter->GetPinCount());
    EXPECT_EQ(static_cast<CBasePin*>(pFilter->Input(1)), pFilter->GetPin(1));
    EXPECT_EQ(static_cast<CBasePin*>(pFilter->Output(0)), pFilter->GetPin(2));
    EXPECT_EQ(2, pFilter->GetPinIndex(pFilter->Output(0)));

    // The settings are checked on leaving the stopped state. When they are valid the input pins
    // are left alone, so the counter stays 0; the Stop below is needed to make the next Pause
    // check again.
    ASSERT_EQ(S_OK, pFilter->Pause());
    EXPECT_EQ(1, pFilter->m_checkSettingsCalls);
    EXPECT_EQ(0, pFilter->Input(0)->m_setEnabledCalls.load());
    ASSERT_EQ(S_OK, pFilter->Pause()); // not from stopped: no check
    EXPECT_EQ(1, pFilter->m_checkSettingsCalls);
    ASSERT_EQ(S_OK, pFilter->Stop());

    pFilter->m_bSettingsValid = FALSE;
    ASSERT_EQ(S_OK, pFilter->Pause());
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(S_OK, pFilter->GetState(0, &state));
    EXPECT_EQ(State_Paused, state);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(1, pFilter->Input(i)->m_setEnabledCalls.load());
        EXPECT_EQ(FALSE, pFilter->Input(i)->m_bEnabled.load());
    }
    // The input side is no longer ready: the output pins follow.
    EXPECT_FALSE(pFilter->QueryInputPins());
    EXPECT_EQ(S_OK, pFilter->PropagateInputEnable());
    EXPECT_EQ(FALSE, pFilter->Output(0)->IsEnabled());
    ASSERT_EQ(S_OK, pFilter->Stop());
    EXPECT_TRUE(kst_test::IsReleased(pFilter->AsFilter()));
}

TEST_F(BaseFilterTest, TheLargestOutputPrerollCountGoesToTheInputPins) {
    CMessageWindow window;
    CFrameworkTransform* pFilter = CFrameworkTransform::Create(2, 2);
    pFilter->SetNotifyWindow(window.Handle());
    pFilter->SetChangeMessage(kChangeMsg);
    // Setting the change id with pins present sends a message at once; it is thrown away so that
    // the loop sees just its own.
    window.Take();

    // Compared unsigned: 0x80000000 is the largest.
    const struct {
        int output;
        UINT count;
        UINT expectedMax;
    } steps[] = {{0, 300, 300}, {1, 100, 300}, {1, 0x80000000u, 0x80000000u}, {1, 5, 300}};
    // Step by step: 300 on output 0 sets the maximum; 100 on output 1 stays below it; 0x80000000
    // replaces it, although as a signed number it would be negative and lose to 300; lowering
    // output 1 to 5 brings the maximum back to 300. That last step fails if the old maximum is
    // kept instead of being worked out afresh from the outputs.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.count);
        EXPECT_EQ(S_OK, pFilter->Output(s.output)->SetPrerollSampleCount(s.count));
        EXPECT_EQ(s.expectedMax, pFilter->Input(0)->m_dwPrerollSet);
        EXPECT_EQ(s.expectedMax, pFilter->Input(1)->m_dwPrerollSet);
        // The change message goes out for each new count, even in the second step, where the
        // maximum stays at 300.
        EXPECT_EQ((std::vector<Message>{{kChangeMsg, 0, 0}}), window.Take());
    }
    EXPECT_TRUE(kst_test::IsReleased(pFilter->AsFilter()));
}

// A received sample's flags, times and media times go to the outgoing sample; the outgoing
// sample keeps its own type-changed flag.
TEST_F(BaseFilterTest, CopySamplePropertiesCopiesFlagsAndTimes) {
    CFrameworkSource* pFilter = CFrameworkSource::Create(0);
    HRESULT hr = S_OK;
    auto* pAllocator = new CMemAllocator(u"copy test", nullptr, &hr);
    CComPtr<IMemAllocator> allocator(pAllocator);
    // Two buffers of 16 bytes, because in and out are held at the same time; with one, the second
    // GetBuffer would wait for good. Properties are set before Commit, since a committed allocator
    // refuses them.
    ALLOCATOR_PROPERTIES request{2, 16, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(S_OK, allocator->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, allocator->Commit());
    CComPtr<IMediaSample> in;
    CComPtr<IMediaSample> out;
    ASSERT_EQ(S_OK, allocator->GetBuffer(&in, nullptr, nullptr, 0));
    ASSERT_EQ(S_OK, allocator->GetBuffer(&out, nullptr, nullptr, 0));

    LONGLONG mediaStart = 100;
    LONGLONG mediaStop = 200;
    // Media times are set on the sample because AM_SAMPLE2_PROPERTIES has no field for them. Flags
    // and stream times come from props instead: in itself is never given any here, yet 10 and 20
    // must arrive at out.
    ASSERT_EQ(S_OK, in->SetMediaTime(&mediaStart, &mediaStop));
    AM_SAMPLE2_PROPERTIES props{};
    props.cbData = sizeof(props);
    props.dwTypeSpecificFlags = 7;
    props.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY |
                          AM_SAMPLE_TYPECHANGED;
    props.tStart = 10;
    props.tStop = 20;

    ASSERT_EQ(S_OK, pFilter->CopySampleProperties(&props, in, out));
    CComQIPtr<IMediaSample2> out2(static_cast<IUnknown*>(out.p));
    ASSERT_TRUE(out2);
    AM_SAMPLE2_PROPERTIES result{};
    ASSERT_EQ(S_OK, out2->GetProperties(sizeof(result), reinterpret_cast<BYTE*>(&result)));
    EXPECT_EQ(7u, result.dwTypeSpecificFlags);
    // The type-changed flag is set in props but missing here, because out did not have it and
    // keeps its own setting.
    EXPECT_EQ(
        static_cast<DWORD>(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY),
        result.dwSampleFlags);
    EXPECT_EQ(10, result.tStart);
    EXPECT_EQ(20, result.tStop);
    LONGLONG start = 0;
    LONGLONG stop = 0;
    ASSERT_EQ(S_OK, out->GetMediaTime(&start, &stop));
    EXPECT_EQ(100, start);
    EXPECT_EQ(200, stop);

    // An input without media times clears them on the output.
    ASSERT_EQ(S_OK, in->SetMediaTime(nullptr, nullptr));
    EXPECT_EQ(S_OK, pFilter->CopySampleProperties(&props, in, out));
    // out still carried 100 to 200 from the first copy, so this shows the times being removed and
    // not merely left alone.
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, out->GetMediaTime(&start, &stop));

    EXPECT_EQ(E_POINTER, pFilter->CopySampleProperties(nullptr, in, out));
    EXPECT_EQ(E_POINTER, pFilter->CopySampleProperties(&props, nullptr, out));
    EXPECT_EQ(E_POINTER, pFilter->CopySampleProperties(&props, in, nullptr));

    // The samples go back before Decommit, so the allocator can free its buffers at once instead
    // of waiting for the last one to return.
    in.Release();
    out.Release();
    ASSERT_EQ(S_OK, allocator->Decommit());
    allocator.Release();
    EXPECT_TRUE(kst_test::IsReleased(pFilter->AsFilter()));
}

} // namespace
