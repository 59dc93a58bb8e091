// Notification container: connection-point rules, slot order and reuse, error information,
// failing and misbehaving sinks, sinks that change the connections from their callback, and
// notifications on several threads.
#include <baseclasses/combstr.h>
#include <baseclasses/comptr.h>
#include <baseclasses/unknown.h>
#include <com_checks.h>
#include <kairon/kstnotify.h>
#include <kstbaseclasses/kstnotifyimpl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives one notifying COM object through its two connection points and checks which sinks hear
// what. Each test takes its notifier and both points from the fixture, connects sinks through
// Advise, fires notifications on the notifier, then reads a shared log that the sinks fill while
// they are being called. Sinks count their own references, so a test can also prove what a
// connection keeps and gives back. At the end the fixture drops the points, then the container,
// and last the sinks, because a container with live connections still holds references to them.
PLATFORM_DEFINE_GUID(kSourceIid, 0xD23D42D1, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);
// The set top bit makes this a failure code. The cast is needed because the literal does not fit a
// signed 32-bit HRESULT.
constexpr HRESULT kUndescribed = static_cast<HRESULT>(0x80430000u);

// A filter-like object with the notification container; error 1 is "Invalid settings!".
class CNotifier final : public CUnknown, public CKstNotifyImpl {
public:
    CNotifier() : CUnknown(u"notifier", nullptr) {}
    // CUnknown does the counting, and the interface requests end in the override below.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IConnectionPointContainer)
            return GetInterface(static_cast<IConnectionPointContainer*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    // On success the caller owns the returned string and must free it. For any code but 1 the
    // output is left untouched, so callers must look at the result before reading it.
    HRESULT GetErrorDescription(int iError, BSTR* pbstrErrorDesc) override {
        if (iError != 1) return kUndescribed;
        *pbstrErrorDesc = SysAllocString(u"Invalid settings!");
        return *pbstrErrorDesc != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    IConnectionPointContainer* Container() { return static_cast<IConnectionPointContainer*>(this); }
    // The tests compare this pointer with the sender that the sinks receive, so a notification
    // must pass the object's own unknown and not one of its other interfaces.
    IUnknown* Identity() { return GetNonDelegatingUnknown(); }
};

// What the sinks were called with, in call order.
struct Call {
    std::string sink;
    // Kept for comparison only: no reference is taken, so it must not be called through once the
    // notifier is gone.
    IUnknown* sender;
    IID riid;
    int code;
    std::u16string description; // errors only
    IID errorGuid;              // errors only
};

// Sinks may log from several threads, so both the append and the removal hold the mutex.
class CallLog {
public:
    void Add(Call call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::vector<Call> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Call> calls;
        // Swapping empties the log in the same locked step, so the next Take returns only calls
        // made after this one.
        calls.swap(m_calls);
        return calls;
    }
    std::vector<std::string> TakeNames() {
        std::vector<std::string> names;
        // Take does the locking. Locking here as well would deadlock, since std::mutex is not
        // recursive.
        for (const Call& c : Take())
            names.push_back(c.sink);
        return names;
    }

private:
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// A client sink for both points; answers each interface only while allowed to.
class CSink final : public IKstNotifyClient, public IKstNotifyError {
public:
    CSink(std::string name, CallLog* pLog) : m_name(std::move(name)), m_pLog(pLog) {}

    // IUnknown is answered whatever the flags say, so a sink can still be handed to Advise while
    // it refuses the notification interface that the point asks for.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || (riid == IID_IKstNotifyClient && m_bClient.load()))
            *ppv = static_cast<IKstNotifyClient*>(this);
        else if (riid == IID_IKstNotifyError && m_bError.load())
            *ppv = static_cast<IKstNotifyError*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        // The count goes into a local first because the members no longer exist after delete this.
        const LONG c = --m_cRef;
        if (c == 0) delete this;
        return static_cast<ULONG>(c);
    }
    STDMETHODIMP OnNotify(IUnknown* pSender, REFIID riid, INT iCode) override {
        ++m_calls;
        if (m_pLog != nullptr) m_pLog->Add({m_name, pSender, riid, iCode, {}, {}});
        // Runs after the call has been counted and logged, so the log keeps call order even when
        // the callback changes connections.
        if (m_onCall) m_onCall();
        return m_hrReturn;
    }
    STDMETHODIMP OnError(IUnknown* pSender, REFIID riid, IErrorInfo* pErrorInfo, INT iError) override {
        ++m_calls;
        Call call{m_name, pSender, riid, iError, {}, {}};
        if (pErrorInfo != nullptr) {
            // CComBSTR frees the string that GetDescription allocates when the block ends.
            CComBSTR description;
            pErrorInfo->GetDescription(&description);
            // A null BSTR is a valid empty string in COM, but assigning a null pointer to
            // std::u16string is undefined, so the text then stays empty.
            if (description.m_str != nullptr) call.description = description.m_str;
            pErrorInfo->GetGUID(&call.errorGuid);
        }
        if (m_pLog != nullptr) m_pLog->Add(std::move(call));
        if (m_onCall) m_onCall();
        return m_hrReturn;
    }
    LONG RefCount() const { return m_cRef.load(); }

    // Both flags may be cleared after a successful Advise, which imitates a sink that stops
    // answering while it is connected.
    std::atomic<bool> m_bClient{true};
    std::atomic<bool> m_bError{true};
    HRESULT m_hrReturn = S_OK;
    std::function<void()> m_onCall;
    // Counts OnNotify and OnError together.
    std::atomic<int> m_calls{0};

private:
    // The creator owns this first reference. The fixture gives it up in TearDown for the sinks in
    // m_sinks; other sinks must be released by their test.
    std::atomic<LONG> m_cRef{1};
    std::string m_name;
    // Not owned; null turns logging off.
    CallLog* m_pLog;
};

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pNotifier = new CNotifier();
        // A CUnknown object starts with a count of zero, so this takes the reference that TearDown
        // gives back.
        m_pNotifier->Container()->AddRef();
        ASSERT_EQ(S_OK, m_pNotifier->FindConnectionPoint(IID_IKstNotifyClient, &m_clientPoint));
        ASSERT_EQ(S_OK, m_pNotifier->FindConnectionPoint(IID_IKstNotifyError, &m_errorPoint));
    }
    void TearDown() override {
        // The fixture's own pointers to the points go first, so that they cannot count as
        // outstanding references when the container is checked.
        m_clientPoint.Release();
        m_errorPoint.Release();
        EXPECT_TRUE(kst_test::IsReleased(m_pNotifier->Container()));
        // Has to follow the container check: sinks that a test left connected lose their last
        // extra references only when the container goes.
        for (CSink* pSink : m_sinks)
            EXPECT_TRUE(kst_test::IsReleased(static_cast<IKstNotifyClient*>(pSink)));
    }
    CSink* NewSink(const char* name) {
        m_sinks.push_back(new CSink(name, &m_log));
        return m_sinks.back();
    }
    // CSink inherits IUnknown twice, through each notification interface, so a direct conversion
    // would be ambiguous. This picks the same base that QueryInterface returns for IUnknown.
    static IUnknown* Unk(CSink* pSink) { return static_cast<IKstNotifyClient*>(pSink); }
    DWORD Advise(IConnectionPoint* pPoint, CSink* pSink) {
        DWORD dwCookie = 0;
        EXPECT_EQ(S_OK, pPoint->Advise(Unk(pSink), &dwCookie));
        return dwCookie;
    }

    CNotifier* m_pNotifier = nullptr;
    CComPtr<IConnectionPoint> m_clientPoint;
    CComPtr<IConnectionPoint> m_errorPoint;
    CallLog m_log;
    std::vector<CSink*> m_sinks;
};

TEST_F(NotifyTest, WithoutSinksBothSucceedAndCallNothing) {
    EXPECT_EQ(S_OK, m_pNotifier->NotifyClient(kSourceIid, 1));
    EXPECT_EQ(S_OK, m_pNotifier->NotifyError(kSourceIid, 1));
    EXPECT_TRUE(m_log.Take().empty());
}

TEST_F(NotifyTest, ClientSinksAreCalledInSlotOrderAndAFreedSlotIsReused) {
    CSink* a = NewSink("A");
    CSink* b = NewSink("B");
    const DWORD cookieA = Advise(m_clientPoint, a);
    const DWORD cookieB = Advise(m_clientPoint, b);
    // Cookies count slots from 1: the first free slot gives 1, the next one 2.
    EXPECT_EQ(1u, cookieA);
    EXPECT_EQ(2u, cookieB);

    ASSERT_EQ(S_OK, m_pNotifier->NotifyClient(kSourceIid, 2));
    const std::vector<Call> calls = m_log.Take();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("A", calls[0].sink);
    EXPECT_EQ("B", calls[1].sink);
    for (const Call& c : calls) {
        EXPECT_EQ(m_pNotifier->Identity(), c.sender);
        EXPECT_EQ(kSourceIid, c.riid);
        EXPECT_EQ(2, c.code);
    }

    EXPECT_EQ(S_OK, m_clientPoint->Unadvise(cookieA));
    CSink* c = NewSink("C");
    // C takes A's freed slot and gets cookie 1 again, so it is called before B although it
    // connected later.
    EXPECT_EQ(cookieA, Advise(m_clientPoint, c));
    ASSERT_EQ(S_OK, m_pNotifier->NotifyClient(kSourceIid, 3));
    EXPECT_EQ((std::vector<std::string>{"C", "B"}), m_log.TakeNames());
    EXPECT_EQ(1, a->m_calls.load()); // A heard only the first event

    // This cookie now stands for C's connection, not A's.
    EXPECT_EQ(S_OK, m_clientPoint->Unadvise(cookieA));
    EXPECT_EQ(S_OK, m_clientPoint->Unadvise(cookieB));
}

TEST_F(NotifyTest, ErrorSinksGetDescriptionAndIdentifier) {
    CSink* a = NewSink("A");
    CSink* b = NewSink("B");
    Advise(m_errorPoint, a);
    Advise(m_errorPoint, b);
    // Connected to the other point, this sink must stay silent: two logged calls, not three, are
    // expected below.
    Advise(m_clientPoint, NewSink("client only"));

    ASSERT_EQ(S_OK, m_pNotifier->NotifyError(kSourceIid, 1));
    const std::vector<Call> calls = m_log.Take();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("A", calls[0].sink);
    EXPECT_EQ("B", calls[1].sink);
    for (const Call& c : calls) {
        EXPECT_EQ(m_pNotifier->Identity(), c.sender);
        EXPECT_EQ(kSourceIid, c.riid);
        EXPECT_EQ(1, c.code);
        EXPECT_EQ(u"Invalid settings!", c.description);
        EXPECT_EQ(kSourceIid, c.errorGuid);
    }
}

// Every error reaches the sinks: one the filter cannot describe with a text naming its code,
// and a failure's result code after the text, described or not.
TEST_F(NotifyTest, EveryErrorReachesTheSinksWithADescription) {
    Advise(m_errorPoint, NewSink("A"));
    // Example: code 5 has no text in CNotifier, so the sinks get "Error 5", and E_INVALIDARG adds
    // " (result 0x80070057)". S_FALSE is a success code, so code 1 keeps its plain text.
    struct Case {
        int iError;
        HRESULT hrCause;
        const char16_t* description;
    } const cases[] = {
        {5, S_OK, u"Error 5"},
        {5, E_INVALIDARG, u"Error 5 (result 0x80070057)"},
        {1, E_FAIL, u"Invalid settings! (result 0x80004005)"},
        {1, S_FALSE, u"Invalid settings!"}, // no failure, no cause
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iError);
        EXPECT_EQ(S_OK, m_pNotifier->NotifyErrorOfResult(kSourceIid, c.iError, c.hrCause));
        const std::vector<Call> calls = m_log.Take();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.iError, calls[0].code);
        EXPECT_EQ(kSourceIid, calls[0].errorGuid);
        EXPECT_EQ(std::u16string(c.description), calls[0].description);
    }
    EXPECT_EQ(S_OK, m_pNotifier->NotifyError(kSourceIid, 7));
    const std::vector<Call> calls = m_log.Take();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(u"Error 7", calls[0].description);
}

TEST_F(NotifyTest, AFailingSinkDoesNotStopTheOthers) {
    CSink* a = NewSink("A");
    // The sink's failure must not show in the notifier's result either: both notifications below
    // still return S_OK.
    a->m_hrReturn = E_FAIL;
    Advise(m_clientPoint, a);
    Advise(m_errorPoint, a);
    CSink* b = NewSink("B");
    Advise(m_clientPoint, b);
    Advise(m_errorPoint, b);
    EXPECT_EQ(S_OK, m_pNotifier->NotifyClient(kSourceIid, 1));
    EXPECT_EQ(S_OK, m_pNotifier->NotifyError(kSourceIid, 1));
    EXPECT_EQ((std::vector<std::string>{"A", "B", "A", "B"}), m_log.TakeNames());
}

TEST_F(NotifyTest, ASinkThatNoLongerAnswersEndsTheNotification) {
    CSink* a = NewSink("A");
    CSink* b = NewSink("B");
    Advise(m_clientPoint, a);
    Advise(m_clientPoint, b);
    // Cleared only after Advise, which would otherwise refuse the sink. The notification then
    // fails at A, the first slot, so B is not called either.
    a->m_bClient = false;
    EXPECT_EQ(E_POINTER, m_pNotifier->NotifyClient(kSourceIid, 1));
    EXPECT_TRUE(m_log.Take().empty());
}

TEST_F(NotifyTest, AdviseAndUnadviseRules) {
    CSink* errorOnly = NewSink("error only");
    errorOnly->m_bClient = false;
    // A nonzero start value shows that a refused Advise itself sets the cookie to 0.
    DWORD dwCookie = 77;
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, m_clientPoint->Advise(Unk(errorOnly), &dwCookie));
    EXPECT_EQ(0u, dwCookie);
    EXPECT_EQ(1, errorOnly->RefCount()); // nothing kept

    EXPECT_EQ(E_POINTER, m_clientPoint->Advise(nullptr, &dwCookie));
    EXPECT_EQ(E_POINTER, m_clientPoint->Advise(Unk(errorOnly), nullptr));

    dwCookie = Advise(m_errorPoint, errorOnly);
    // One reference from creation and one from the connection.
    EXPECT_EQ(2, errorOnly->RefCount());
    EXPECT_EQ(CONNECT_E_NOCONNECTION, m_errorPoint->Unadvise(dwCookie + 1));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, m_clientPoint->Unadvise(dwCookie)); // another point's cookie
    EXPECT_EQ(S_OK, m_errorPoint->Unadvise(dwCookie));
    // A cookie is spent once it has been disconnected; using it again must not release the sink
    // twice.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, m_errorPoint->Unadvise(dwCookie));
    EXPECT_EQ(1, errorOnly->RefCount());
}

TEST_F(NotifyTest, ContainerListsBothPointsInOrder) {
    IID iid{};
    ASSERT_EQ(S_OK, m_clientPoint->GetConnectionInterface(&iid));
    EXPECT_EQ(IID_IKstNotifyClient, iid);
    ASSERT_EQ(S_OK, m_errorPoint->GetConnectionInterface(&iid));
    EXPECT_EQ(IID_IKstNotifyError, iid);

    CComPtr<IConnectionPoint> none;
    EXPECT_EQ(CONNECT_E_NOCONNECTION, m_pNotifier->FindConnectionPoint(kSourceIid, &none));

    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(S_OK, m_pNotifier->EnumConnectionPoints(&points));
    IConnectionPoint* listed[3] = {};
    ULONG cFetched = 0;
    // Three are requested but only two exist, so Next reports S_FALSE and the count tells how many
    // entries are valid.
    EXPECT_EQ(S_FALSE, points->Next(3, listed, &cFetched));
    ASSERT_EQ(2u, cFetched);
    EXPECT_EQ(m_clientPoint.p, listed[0]);
    EXPECT_EQ(m_errorPoint.p, listed[1]);
    // Next hands out counted pointers. Without these releases the container check in TearDown
    // would find references left over.
    listed[0]->Release();
    listed[1]->Release();

    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, m_clientPoint->GetConnectionPointContainer(&container));
    EXPECT_EQ(m_pNotifier->Container(), container.p);
}

TEST_F(NotifyTest, ASinkMayChangeTheConnectionsFromItsCallback) {
    CSink* a = NewSink("A");
    CSink* b = NewSink("B");
    CSink* d = NewSink("D");
    const DWORD cookieA = Advise(m_clientPoint, a);
    Advise(m_clientPoint, b);
    // Runs inside A's OnNotify, so Unadvise and Advise must both succeed while NotifyClient is
    // still under way.
    a->m_onCall = [&] {
        EXPECT_EQ(S_OK, m_clientPoint->Unadvise(cookieA));
        EXPECT_EQ(cookieA, Advise(m_clientPoint, d));
        a->m_onCall = nullptr;
    };
    // This notification works on its snapshot: A and B; the next one sees D in A's slot.
    ASSERT_EQ(S_OK, m_pNotifier->NotifyClient(kSourceIid, 1));
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), m_log.TakeNames());
    ASSERT_EQ(S_OK, m_pNotifier->NotifyClient(kSourceIid, 2));
    EXPECT_EQ((std::vector<std::string>{"D", "B"}), m_log.TakeNames());
}

TEST_F(NotifyTest, SinksStillConnectedAreReleasedWithTheContainer) {
    CSink* a = NewSink("A");
    Advise(m_clientPoint, a);
    Advise(m_errorPoint, a);
    // Creation, client point and error point hold one reference each.
    EXPECT_EQ(3, a->RefCount());
    // TearDown releases the container first, then checks that A is left with one reference.
}

// Two threads notify while a third connects and disconnects sinks: each notification works on
// its own snapshot, and the permanent sink hears every event.
TEST_F(NotifyTest, NotificationsOnSeveralThreadsWhileSinksComeAndGo) {
    // No log is needed here, as the call counter is enough; the sink still joins m_sinks so that
    // TearDown checks its references.
    CSink* steady = new CSink("steady", nullptr);
    m_sinks.push_back(steady);
    Advise(m_clientPoint, steady);
    Advise(m_errorPoint, steady);
    constexpr int kEvents = 500;
    std::atomic<bool> failed{false};
    // The workers only raise a flag; the test thread judges it after the joins.
    const auto notify = [&] {
        CoInitialize(nullptr);
        for (int i = 0; i < kEvents; ++i) {
            if (m_pNotifier->NotifyClient(kSourceIid, i) != S_OK) failed = true;
            if (m_pNotifier->NotifyError(kSourceIid, 1) != S_OK) failed = true;
        }
        CoUninitialize();
    };
    std::thread t1(notify);
    std::thread t2(notify);
    std::thread churn([&] {
        for (int i = 0; i < kEvents; ++i) {
            // Not added to m_sinks: a running notification may still hold this sink after the
            // Release below, and whichever thread drops the last reference deletes it.
            CSink* transient = new CSink("transient", nullptr);
            DWORD dwCookie = 0;
            if (m_clientPoint->Advise(Unk(transient), &dwCookie) != S_OK || m_clientPoint->Unadvise(dwCookie) != S_OK)
                failed = true;
            transient->Release();
        }
    });
    // All three threads use locals of this test by reference, so they must end before the results
    // are read and the locals go away.
    t1.join();
    t2.join();
    churn.join();
    EXPECT_FALSE(failed.load());
    // Two threads times 500 rounds times two notifications make 2000 calls, none lost to the sinks
    // that come and go.
    EXPECT_EQ(4 * kEvents, steady->m_calls.load());
}

} // namespace
