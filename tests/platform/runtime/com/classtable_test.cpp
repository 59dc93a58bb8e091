// Classes registered in the process: registration, revocation, creation and its failures.
#include <platform/com.h>

#include "com_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Interface identifiers bind to their types at global scope.
struct ICounter : IUnknown {
    STDMETHOD_(LONG, Next)() PURE;
};
PLATFORM_INTERFACE_IID(ICounter, 0x6B2E1A10, 0x11AA, 0x4BB2, 0x9C, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x09);

namespace {

using kst_test::IsReleased;

PLATFORM_DEFINE_GUID(CLSID_Counter, 0x6B2E1A01, 0x11AA, 0x4BB2, 0x9C, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07);
// Has no registration during the failure test; the concurrency test registers and revokes it in a
// loop.
PLATFORM_DEFINE_GUID(CLSID_Unregistered, 0x6B2E1A02, 0x11AA, 0x4BB2, 0x9C, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08);

// A class of its own, because the fixture's factory is already registered for CLSID_Counter and
// would be found first.
PLATFORM_DEFINE_GUID(CLSID_Aggregating, 0x6B2E1A03, 0x11AA, 0x4BB2, 0x9C, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0A);

// Minimal reference counting for the test's objects.
template <class Base>
class Counted : public Base {
public:
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The result is kept in a local because m_refs is gone after delete this.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Virtual so that delete this in the base template destroys the whole derived object.
    virtual ~Counted() = default;
    // Starts at 1: whoever creates an object owns that reference and must release it.
    std::atomic<ULONG> m_refs{1};
};

class Counter final : public Counted<ICounter> {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ICounter) {
            *ppv = static_cast<ICounter*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // A plain increment is enough because the tests use each Counter from a single thread.
    STDMETHODIMP_(LONG) Next() override { return ++m_value; }

private:
    LONG m_value = 0;
};

// Creates Counters; records the outer unknown it was given and may refuse aggregation.
class CounterFactory final : public Counted<IClassFactory> {
public:
    explicit CounterFactory(bool allowAggregation = false) : m_allowAggregation(allowAggregation) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        // Noted before the refusal below, so a test can see the outer pointer even when creation
        // fails. No reference is taken; the pointer serves for comparison alone.
        m_lastOuter = pUnkOuter;
        if (pUnkOuter != nullptr && !m_allowAggregation) return CLASS_E_NOAGGREGATION;
        auto* counter = new Counter;
        const HRESULT hr = counter->QueryInterface(riid, ppv);
        // Drops the creation reference. After a successful query the count goes from 2 to 1, owned
        // by the caller; after a failed one it reaches 0 and the object is deleted.
        counter->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
    // Atomic because the concurrency test calls CreateInstance from several threads at once.
    std::atomic<IUnknown*> m_lastOuter{nullptr};

private:
    const bool m_allowAggregation;
};

// Registers a factory for the test's duration and revokes it at the end.
class ClassTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture keeps the creation reference beside the one the table takes, so m_factory
        // stays valid after a test revokes the registration.
        m_factory = new CounterFactory;
        ASSERT_EQ(S_OK,
                  CoRegisterClassObject(CLSID_Counter, m_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie));
        EXPECT_NE(0u, m_cookie);
    }
    void TearDown() override {
        // Zero means that the test revoked the registration itself, or that it was never made.
        if (m_cookie != 0) {
            EXPECT_EQ(S_OK, CoRevokeClassObject(m_cookie));
        }
        EXPECT_TRUE(IsReleased(m_factory)) << "revoking dropped the table's reference";
    }
    CounterFactory* m_factory = nullptr;
    DWORD m_cookie = 0;
};

TEST_F(ClassTableTest, CreatesThroughTheRegisteredFactory) {
    ICounter* counter = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)));
    EXPECT_EQ(1, counter->Next());
    // A second value of 2 shows that the count lives in the object and goes on between calls.
    EXPECT_EQ(2, counter->Next());
    EXPECT_TRUE(IsReleased(counter));

    IClassFactory* factory = nullptr;
    // CLSCTX_ALL includes the in-process context the factory was registered for; an overlap is
    // enough for a match.
    ASSERT_EQ(S_OK, CoGetClassObject(CLSID_Counter, CLSCTX_ALL, nullptr, IID_PPV_ARGS(&factory)));
    // The very same pointer comes back, so callers talk to the registered object directly.
    EXPECT_EQ(static_cast<IClassFactory*>(m_factory), factory);
    factory->Release();
}

TEST_F(ClassTableTest, FailuresClearTheOutput) {
    struct Case {
        const char* name;
        const CLSID* clsid;
        DWORD context;
        const IID* iid;
        HRESULT result;
    };
    const Case cases[] = {
        {"unknown class", &CLSID_Unregistered, CLSCTX_INPROC_SERVER, &IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"registered in another context", &CLSID_Counter, CLSCTX_LOCAL_SERVER, &IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"interface the object lacks", &CLSID_Counter, CLSCTX_INPROC_SERVER, &IID_IStream, E_NOINTERFACE},
        {"no context", &CLSID_Counter, 0, &IID_IUnknown, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Any non-null value will do; it makes the null check after the call prove that the output
        // was cleared.
        void* out = this;
        EXPECT_EQ(c.result, CoCreateInstance(*c.clsid, nullptr, c.context, *c.iid, &out));
        EXPECT_EQ(nullptr, out);
    }
    void* out = this;
    EXPECT_EQ(E_NOINTERFACE, CoGetClassObject(CLSID_Counter, CLSCTX_INPROC_SERVER, nullptr, IID_IStream, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_POINTER, CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr));
    EXPECT_EQ(E_POINTER, CoGetClassObject(CLSID_Counter, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, nullptr));
}

TEST_F(ClassTableTest, TheOuterUnknownReachesTheFactory) {
    ICounter* outer = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&outer)));
    void* inner = this;
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(CLSID_Counter, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &inner));
    EXPECT_EQ(nullptr, inner);
    // The refusal came from the factory itself, not from the table, since the factory saw the
    // outer pointer.
    EXPECT_EQ(static_cast<IUnknown*>(outer), m_factory->m_lastOuter.load());

    auto* aggregating = new CounterFactory(true);
    DWORD cookie = 0;
    ASSERT_EQ(S_OK,
              CoRegisterClassObject(CLSID_Aggregating, aggregating, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
    IUnknown* made = nullptr;
    // The type of made asks for IUnknown, the interface COM requires when an outer object is
    // given.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Aggregating, outer, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&made)));
    EXPECT_EQ(static_cast<IUnknown*>(outer), aggregating->m_lastOuter.load());
    // The factory makes an ordinary Counter that ignores the outer object, so made and outer have
    // separate counts and each must reach zero on its own.
    EXPECT_TRUE(IsReleased(made));
    EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
    EXPECT_TRUE(IsReleased(aggregating));
    EXPECT_TRUE(IsReleased(outer));
}

TEST_F(ClassTableTest, RevocationAndRegistrationOrder) {
    // A second registration of the same class waits behind the first.
    auto* second = new CounterFactory;
    DWORD secondCookie = 0;
    ASSERT_EQ(S_OK,
              CoRegisterClassObject(CLSID_Counter, second, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &secondCookie));
    EXPECT_NE(m_cookie, secondCookie);
    IClassFactory* found = nullptr;
    ASSERT_EQ(S_OK, CoGetClassObject(CLSID_Counter, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&found)));
    EXPECT_EQ(static_cast<IClassFactory*>(m_factory), found);
    // CoGetClassObject returned a counted reference; keeping it would make the release check in
    // TearDown fail.
    found->Release();

    ASSERT_EQ(S_OK, CoRevokeClassObject(m_cookie));
    EXPECT_EQ(E_INVALIDARG, CoRevokeClassObject(m_cookie)) << "a cookie is good once";
    // Tells TearDown that nothing is left to revoke.
    m_cookie = 0;
    // With the first registration gone, the same lookup now reaches the second factory.
    ASSERT_EQ(S_OK, CoGetClassObject(CLSID_Counter, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&found)));
    EXPECT_EQ(static_cast<IClassFactory*>(second), found);
    found->Release();
    ASSERT_EQ(S_OK, CoRevokeClassObject(secondCookie));
    EXPECT_TRUE(IsReleased(second));
}

TEST(ClassTable, RegistrationArguments) {
    // A non-zero start shows that a refused registration resets the cookie.
    DWORD cookie = 5;
    auto* factory = new CounterFactory;
    EXPECT_EQ(E_INVALIDARG,
              CoRegisterClassObject(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
    EXPECT_EQ(0u, cookie);
    EXPECT_EQ(E_INVALIDARG,
              CoRegisterClassObject(CLSID_Counter, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, nullptr));
    EXPECT_EQ(E_INVALIDARG, CoRevokeClassObject(0));
    EXPECT_TRUE(IsReleased(factory)) << "refused registrations keep no reference";
}

TEST(ClassTable, SingleUseRegistrationIsHandedOutOnce) {
    auto* factory = new CounterFactory;
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_Counter, factory, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie));
    IUnknown* first = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&first)));
    void* second = nullptr;
    // The first creation used up the registration, so the class now looks unregistered although
    // its cookie has not been revoked.
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &second));
    EXPECT_TRUE(IsReleased(first));
    // The cookie stays valid after its single use, and revoking it is still the caller's job.
    EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
    EXPECT_TRUE(IsReleased(factory));
}

// Creation on several threads while another registers and revokes classes of its own.
TEST_F(ClassTableTest, ConcurrentCreationAndRegistration) {
    // The threads count failures here and the main thread checks the total once they are joined,
    // so no assertion runs on a worker.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Three threads with 200 rounds make 600 creations, against 200 pairs of registering and
    // revoking.
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&failures] {
            for (int i = 0; i < 200; ++i) {
                ICounter* counter = nullptr;
                if (FAILED(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)))) {
                    ++failures;
                    // A failed creation leaves no object to use or release.
                    continue;
                }
                counter->Next();
                counter->Release();
            }
        });
    }
    threads.emplace_back([&failures] {
        for (int i = 0; i < 200; ++i) {
            auto* other = new CounterFactory;
            DWORD cookie = 0;
            // This class differs from the one being created, so the table changes under the other
            // threads while their lookups should still succeed. If registration fails, || skips
            // the revocation and the round counts as one failure.
            if (FAILED(CoRegisterClassObject(CLSID_Unregistered, other, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                             &cookie)) ||
                FAILED(CoRevokeClassObject(cookie))) {
                ++failures;
            }
            // Gives up the creation reference; after a successful revocation it is the last one
            // and deletes the factory.
            other->Release();
        }
    });
    // Must finish before failures goes out of scope, because the threads hold a reference to it.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
}

} // namespace
