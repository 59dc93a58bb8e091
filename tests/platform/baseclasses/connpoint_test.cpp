// Connection-point container and points: advise order and slot reuse, refusals, cookies,
// enumerators, identity and references.
#include <baseclasses/comptr.h>
#include <baseclasses/connpoint.h>
#include <baseclasses/unknown.h>

#include "com_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Exercises connection points through their COM interfaces, using small objects that count their
// own references. A test gets a point from CSource or CNotifyingObject, connects a CSink with
// Advise and keeps the cookie that Unadvise needs. Fire copies the connected sinks under the
// source's lock and calls them after releasing it; the sinks write to a shared log, which shows
// who was called and in what order. References to a point count on the object that owns it, so
// they have to be given back before a test can check that the owner and its sinks are released.
struct ITestEvents : IUnknown {
    STDMETHOD(OnEvent)(IUnknown* pSender, int iCode) PURE;
};
PLATFORM_INTERFACE_IID(ITestEvents, 0x0b5c1e20, 0x5d4f, 0x4a6b, 0x8e, 0x11, 0x3c, 0x27, 0x90, 0x4d, 0x61, 0x01);
// Gives CSource a second outgoing interface, so that listing and lookup have more than one point
// to tell apart; no sink implements it.
struct ITestErrors : IUnknown {
    STDMETHOD(OnError)(int iError) PURE;
};
PLATFORM_INTERFACE_IID(ITestErrors, 0x0b5c1e20, 0x5d4f, 0x4a6b, 0x8e, 0x11, 0x3c, 0x27, 0x90, 0x4d, 0x61, 0x02);
// An IID that is in neither connection point map, used to make a lookup fail.
PLATFORM_DEFINE_GUID(IID_ITestUnknownOutgoing, 0x0b5c1e20, 0x5d4f, 0x4a6b, 0x8e, 0x11, 0x3c, 0x27, 0x90, 0x4d, 0x61,
                     0x03);

namespace {

// Base for the counted test objects.
template <class Itf>
class CCountedObject : public Itf {
public:
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override {
        // Read once into a local: after the delete the member no longer exists, and a second read
        // could see another thread's change.
        const ULONG left = --m_cRef;
        if (left == 0) delete this;
        return left;
    }
    ULONG Count() const { return m_cRef; }

protected:
    // Virtual so that the delete in Release destroys the derived object, protected so that code
    // holding this base cannot bypass the count.
    virtual ~CCountedObject() = default;
    // The creator owns the first reference and must release it.
    std::atomic<ULONG> m_cRef{1};
};

// An event sink that writes its name into a shared log; it may refuse its interface or fail
// the query in another way.
class CSink final : public CCountedObject<ITestEvents> {
public:
    // The log is borrowed and has to outlive the sink's last event. A failing queryResult affects
    // the query for ITestEvents only; IUnknown is still granted.
    CSink(std::string name, std::vector<std::string>* log, HRESULT queryResult = S_OK)
        : m_name(std::move(name)), m_log(log), m_queryResult(queryResult) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
        } else if (riid == IID_ITestEvents) {
            // Returns before AddRef with *ppv already null, so a refused query leaves the count
            // unchanged.
            if (FAILED(m_queryResult)) return m_queryResult;
            *ppv = static_cast<ITestEvents*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP OnEvent(IUnknown*, int iCode) override {
        // The push is not locked, so sinks sharing a log must not be fired from two threads at
        // once.
        if (m_log != nullptr) m_log->push_back(m_name + ":" + std::to_string(iCode));
        return E_FAIL; // the source ignores the answer
    }

private:
    std::string m_name;
    std::vector<std::string>* m_log;
    HRESULT m_queryResult;
};

// An object with two outgoing interfaces, as a filter with notifications has them.
class CSource final : public CCountedObject<IUnknown>,
                      public IConnectionPointContainerImpl<CSource>,
                      public IConnectionPointImpl<CSource, &IID_ITestEvents>,
                      public IConnectionPointImpl<CSource, &IID_ITestErrors> {
    using EventPoint = IConnectionPointImpl<CSource, &IID_ITestEvents>;

public:
    // The order of the entries is the order in which the container enumerates its points.
    BEGIN_CONNECTION_POINT_MAP(CSource)
    CONNECTION_POINT_ENTRY(IID_ITestEvents)
    CONNECTION_POINT_ENTRY(IID_ITestErrors)
    END_CONNECTION_POINT_MAP()

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        // IUnknown is inherited along several paths. Choosing the same base each time gives the
        // object one identity pointer, the one Identity returns.
        if (riid == IID_IUnknown) {
            *ppv = static_cast<CCountedObject<IUnknown>*>(this);
        } else if (riid == IID_IConnectionPointContainer) {
            *ppv = static_cast<IConnectionPointContainer*>(this);
        } else {
            *ppv = nullptr;
            // The points themselves are not handed out here; callers reach them through the
            // container.
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // Overrides AddRef for every base at once, so references taken through the container or a
    // point land in the same m_cRef.
    STDMETHODIMP_(ULONG) AddRef() override { return CCountedObject<IUnknown>::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CCountedObject<IUnknown>::Release(); }

    IUnknown* Identity() { return static_cast<CCountedObject<IUnknown>*>(this); }

    // Calls the connected event sinks in slot order, outside the lock.
    void Fire(int iCode) {
        // Counted pointers keep each sink alive after the lock is released, even if another thread
        // disconnects it meanwhile. Such a sink can still get this one event.
        std::vector<CComPtr<ITestEvents>> sinks;
        {
            CComCritSecLock<CSource> lock(*this);
            // Both point bases have an m_vec, so the name must be qualified to pick the event
            // sinks.
            for (IUnknown* p : EventPoint::m_vec) {
                // A null entry is a slot freed by Unadvise. The static cast relies on the slot
                // holding the pointer that the sink returned for ITestEvents.
                if (p != nullptr) sinks.emplace_back(static_cast<ITestEvents*>(p));
            }
        }
        for (auto& sink : sinks)
            sink->OnEvent(Identity(), iCode);
    }

    // The returned pointer holds a reference on the source. If the lookup fails the test is marked
    // as failed and the result is null.
    CComPtr<IConnectionPoint> Point(REFIID riid) {
        CComPtr<IConnectionPoint> point;
        EXPECT_EQ(S_OK, FindConnectionPoint(riid, &point));
        return point;
    }
};

// Owns a source, its event point and the sinks of one test. The fixture keeps the creator's
// reference to each of them and gives it up in TearDown.
class ConnectionPoints : public ::testing::Test {
protected:
    void TearDown() override {
        // This reference counts on the source, so it has to go first; otherwise the source would
        // outlive the check below.
        events.Release();
        EXPECT_TRUE(kst_test::IsReleased(source->Identity()));
        // Destroying the source released the sinks it still held.
        for (CSink* sink : sinks)
            EXPECT_TRUE(kst_test::IsReleased(sink));
    }
    // The pointer is borrowed: the fixture releases the sink, so a test must not.
    CSink* NewSink(const std::string& name, HRESULT queryResult = S_OK) {
        sinks.push_back(new CSink(name, &log, queryResult));
        return sinks.back();
    }

    // Must stay declared before events, whose initialiser calls source->Point.
    CSource* source = new CSource;
    CComPtr<IConnectionPoint> events = source->Point(IID_ITestEvents);
    std::vector<CSink*> sinks;
    std::vector<std::string> log;
};

TEST_F(ConnectionPoints, FreedSlotIsReusedAndKeepsTheCallOrder) {
    CSink* a = NewSink("A");
    CSink* b = NewSink("B");
    CSink* c = NewSink("C");
    DWORD cookieA = 0, cookieB = 0, cookieC = 0;
    ASSERT_EQ(S_OK, events->Advise(a, &cookieA));
    ASSERT_EQ(S_OK, events->Advise(b, &cookieB));
    EXPECT_EQ(1u, cookieA);
    // A cookie is the slot index plus one: slots 0 and 1 give 1 and 2, which leaves 0 free to mean
    // no connection.
    EXPECT_EQ(2u, cookieB);
    EXPECT_EQ(2u, a->Count()); // the point holds one reference
    source->Fire(1);
    EXPECT_EQ((std::vector<std::string>{"A:1", "B:1"}), log);

    ASSERT_EQ(S_OK, events->Unadvise(cookieA));
    EXPECT_EQ(1u, a->Count());
    ASSERT_EQ(S_OK, events->Advise(c, &cookieC));
    EXPECT_EQ(cookieA, cookieC); // C takes A's slot, so it is called first
    log.clear();
    source->Fire(2);
    // B kept slot 1 throughout, so C is called before it although C connected later.
    EXPECT_EQ((std::vector<std::string>{"C:2", "B:2"}), log);
}

TEST_F(ConnectionPoints, RefusesSinksWithoutThePointsInterface) {
    // Cases: no interface; a query failing otherwise; null arguments.
    CSink* refusing = NewSink("R", E_NOINTERFACE);
    // E_NOINTERFACE is reported as CONNECT_E_CANNOTCONNECT, while another failure such as this one
    // reaches the caller unchanged.
    CSink* failing = NewSink("F", E_UNEXPECTED);
    // A value no test step would produce, so the zero checked later proves that the failing call
    // wrote the cookie. It is set again before the second attempt.
    DWORD cookie = 77;
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, events->Advise(refusing, &cookie));
    EXPECT_EQ(0u, cookie);
    EXPECT_EQ(1u, refusing->Count());
    cookie = 77;
    EXPECT_EQ(E_UNEXPECTED, events->Advise(failing, &cookie));
    EXPECT_EQ(0u, cookie);
    EXPECT_EQ(E_POINTER, events->Advise(nullptr, &cookie));
    EXPECT_EQ(E_POINTER, events->Advise(refusing, nullptr));

    // Nothing was connected.
    source->Fire(3);
    EXPECT_TRUE(log.empty());
}

TEST_F(ConnectionPoints, UnadviseOfAnUnknownCookieFails) {
    CSink* a = NewSink("A");
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, events->Advise(a, &cookie));
    // Only cookie 1 is in use. The list tries the null cookie, the one just past the last slot, a
    // distant one and the largest DWORD.
    for (DWORD bad : {0u, 2u, 99u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(CONNECT_E_NOCONNECTION, events->Unadvise(bad));
    }
    EXPECT_EQ(S_OK, events->Unadvise(cookie));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, events->Unadvise(cookie)); // twice
    // One reference, the fixture's: the failed calls did not release the sink a second time.
    EXPECT_EQ(1u, a->Count());
}

TEST_F(ConnectionPoints, EnumConnectionsGivesASnapshotWithCookies) {
    CSink* a = NewSink("A");
    CSink* b = NewSink("B");
    CSink* c = NewSink("C");
    DWORD cookies[3] = {};
    ASSERT_EQ(S_OK, events->Advise(a, &cookies[0]));
    ASSERT_EQ(S_OK, events->Advise(b, &cookies[1]));
    ASSERT_EQ(S_OK, events->Advise(c, &cookies[2]));
    // Leaves a hole in the middle slot. The enumeration skips it, but C keeps cookie 3.
    ASSERT_EQ(S_OK, events->Unadvise(cookies[1]));

    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(S_OK, events->EnumConnections(&connections));
    EXPECT_TRUE(kst_test::SupportsInterface(connections, IID_IEnumConnections));
    // A later change does not reach the snapshot.
    ASSERT_EQ(S_OK, events->Unadvise(cookies[2]));

    CONNECTDATA got[3] = {};
    ULONG fetched = 0;
    // Three were asked for and two exist: a short read returns S_FALSE yet still delivers what
    // there is.
    EXPECT_EQ(S_FALSE, connections->Next(3, got, &fetched));
    ASSERT_EQ(2u, fetched);
    EXPECT_EQ(static_cast<IUnknown*>(a), got[0].pUnk);
    EXPECT_EQ(1u, got[0].dwCookie);
    EXPECT_EQ(static_cast<IUnknown*>(c), got[1].pUnk);
    EXPECT_EQ(3u, got[1].dwCookie);
    // Next hands the caller a reference with each entry.
    for (ULONG i = 0; i < fetched; ++i)
        got[i].pUnk->Release();

    EXPECT_EQ(S_OK, connections->Reset());
    // Moves past A, so the clone made next starts at C.
    EXPECT_EQ(S_OK, connections->Skip(1));
    CComPtr<IEnumConnections> clone;
    ASSERT_EQ(S_OK, connections->Clone(&clone));
    // Only C was left, so skipping five runs off the end; this moves the original and not the
    // clone.
    EXPECT_EQ(S_FALSE, connections->Skip(5));
    // The clone keeps the position it was made at.
    EXPECT_EQ(S_OK, clone->Next(1, got, nullptr));
    EXPECT_EQ(static_cast<IUnknown*>(c), got[0].pUnk);
    got[0].pUnk->Release();
    EXPECT_EQ(S_FALSE, clone->Next(1, got, &fetched));
    EXPECT_EQ(0u, fetched);
    // The count may be left out when one element is requested, as above, but not for two, since
    // the caller could not tell how many arrived.
    EXPECT_EQ(E_POINTER, clone->Next(2, got, nullptr));
    EXPECT_EQ(E_POINTER, events->EnumConnections(nullptr));

    // Only the snapshot still holds C.
    EXPECT_EQ(2u, c->Count());
    connections.Release();
    clone.Release();
    EXPECT_EQ(1u, c->Count());
}

TEST_F(ConnectionPoints, ContainerListsAndFindsItsPoints) {
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_PPV_ARGS(&container)));
    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(S_OK, container->EnumConnectionPoints(&points));

    IConnectionPoint* got[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(S_FALSE, points->Next(3, got, &fetched));
    ASSERT_EQ(2u, fetched);
    // Same order as the entries in CSource's map.
    const IID* expected[] = {&IID_ITestEvents, &IID_ITestErrors};
    for (ULONG i = 0; i < fetched; ++i) {
        IID iid{};
        EXPECT_EQ(S_OK, got[i]->GetConnectionInterface(&iid));
        EXPECT_EQ(*expected[i], iid);
        got[i]->Release();
    }
    // Compares addresses only; the reference in got[0] was already returned, and events keeps the
    // object alive.
    EXPECT_EQ(static_cast<IConnectionPoint*>(events), got[0]);

    CComPtr<IEnumConnectionPoints> clone;
    EXPECT_EQ(S_OK, points->Reset());
    EXPECT_EQ(S_OK, points->Skip(1));
    ASSERT_EQ(S_OK, points->Clone(&clone));
    EXPECT_EQ(S_OK, clone->Next(1, got, nullptr));
    // The temporary from Point gives its reference back at the end of this statement.
    EXPECT_EQ(static_cast<IConnectionPoint*>(source->Point(IID_ITestErrors)), got[0]);
    got[0]->Release();

    // A non-null start value shows that the failed lookup sets the result to null.
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_ITestUnknownOutgoing, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_POINTER, container->FindConnectionPoint(IID_ITestEvents, nullptr));
    EXPECT_EQ(E_POINTER, container->EnumConnectionPoints(nullptr));
}

TEST_F(ConnectionPoints, PointsShareTheOwnersLifetime) {
    // Already 2 here: one from new and one through events.
    const ULONG before = source->Count();
    CComPtr<IConnectionPoint> again;
    ASSERT_EQ(S_OK, events->QueryInterface(IID_PPV_ARGS(&again)));
    EXPECT_EQ(static_cast<IConnectionPoint*>(events), static_cast<IConnectionPoint*>(again));
    EXPECT_EQ(before + 1, source->Count()); // the point's references are the owner's

    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, events->GetConnectionPointContainer(&container));
    EXPECT_EQ(static_cast<IConnectionPointContainer*>(source), static_cast<IConnectionPointContainer*>(container));
    IID iid{};
    EXPECT_EQ(E_POINTER, events->GetConnectionInterface(nullptr));
    EXPECT_EQ(S_OK, events->GetConnectionInterface(&iid));
    EXPECT_EQ(IID_ITestEvents, iid);
    CComPtr<IStream> wrong;
    EXPECT_EQ(E_NOINTERFACE, events->QueryInterface(IID_PPV_ARGS(&wrong)));
}

// Sinks connect and disconnect on several threads while another one snapshots them.
TEST_F(ConnectionPoints, ConcurrentAdviseAndUnadvise) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    for (int t = 0; t < kThreads; ++t)
        NewSink("T" + std::to_string(t));
    // The workers only raise this flag, and the main thread turns it into a test failure after the
    // joins.
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The sink pointer is copied into the lambda, so a thread depends neither on t, which
        // changes, nor on the vector.
        threads.emplace_back([&, sink = sinks[static_cast<std::size_t>(t)]] {
            for (int i = 0; i < kRounds; ++i) {
                DWORD cookie = 0;
                if (events->Advise(sink, &cookie) != S_OK || cookie == 0) failed = true;
                if (events->Unadvise(cookie) != S_OK) failed = true;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Destroyed in each round, so the sink references it took are released while others
            // connect and disconnect.
            CComPtr<IEnumConnections> snapshot;
            if (events->EnumConnections(&snapshot) != S_OK) failed = true;
        }
    });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
    log.clear();
    // Every successful Advise was paired with an Unadvise, so no slot may still hold a sink and
    // nothing is logged.
    source->Fire(0);
    EXPECT_TRUE(log.empty());
}

// The points on an object of the filter base classes, as a filter with notifications has
// them: the references reach the object's own count and the sinks go with the object.
class CNotifyingObject final : public CUnknown,
                               public IConnectionPointContainerImpl<CNotifyingObject>,
                               public IConnectionPointImpl<CNotifyingObject, &IID_ITestEvents> {
public:
    // With no outer object, the IUnknown calls forwarded by DECLARE_IUNKNOWN end at this object's
    // own count.
    CNotifyingObject() : CUnknown(u"Notifying object", nullptr) {}
    DECLARE_IUNKNOWN
    BEGIN_CONNECTION_POINT_MAP(CNotifyingObject)
    CONNECTION_POINT_ENTRY(IID_ITestEvents)
    END_CONNECTION_POINT_MAP()
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IConnectionPointContainer) {
            // GetInterface adds the reference that the caller receives.
            return GetInterface(static_cast<IConnectionPointContainer*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    LONG RefCount() const { return m_cRef.load(); }
};

TEST(ConnectionPointsOnBaseClasses, ShareTheObjectsCountAndReleaseTheirSinks) {
    // The count covers the whole process, so the checks compare against its value at the start.
    const LONG baseline = CBaseObject::ObjectsActive();
    // Unlike CCountedObject, this starts with no references: the query below takes the first one,
    // and the raw pointer is valid only while one is held.
    auto* object = new CNotifyingObject;
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, object->NonDelegatingQueryInterface(IID_PPV_ARGS(&container)));
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_ITestEvents, &point));
    // One through the container and one through the point, both on the object's own count.
    EXPECT_EQ(2, object->RefCount());
    std::vector<std::string> log;
    auto* sink = new CSink("S", &log);
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(sink, &cookie));
    // Enumerators are objects of the module while they live.
    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(S_OK, point->EnumConnections(&connections));
    // The object itself and the enumerator.
    EXPECT_EQ(baseline + 2, CBaseObject::ObjectsActive());
    connections.Release();
    // The container still holds the object, so it survives this. After the next release the raw
    // pointer must not be used.
    point.Release();
    container.Release(); // the last reference: the object goes and releases the sink
    EXPECT_EQ(baseline, CBaseObject::ObjectsActive());
    // Holds only if the dying object gave back its reference, leaving the one from new.
    EXPECT_TRUE(kst_test::IsReleased(sink));
}

} // namespace
