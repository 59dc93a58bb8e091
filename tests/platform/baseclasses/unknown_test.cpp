// CUnknown: reference counting, interface lookup, aggregation and the live-object count.
#include <baseclasses/unknown.h>

#include <com_checks.h>

#include <gtest/gtest.h>

namespace {

// Checks the reference counting base class with two small objects: a CThing that reports its own
// destruction, and a COuter that aggregates one. The tests query, add and release references, then
// compare the returned counts, the destruction flag and the number of live objects. Objects start
// with a count of zero, so the first successful query or NonDelegatingAddRef gives them their
// first reference. In the aggregated case the counts seen through either object's interfaces are
// those of the outer one.
struct ITestThing : IUnknown {
    STDMETHOD_(int, Value)() PURE;
};
} // namespace
PLATFORM_INTERFACE_IID(ITestThing, 0x1B3F5A70, 0x2C4D, 0x4E6F, 0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7);

namespace {

// An object answering ITestThing; records its destruction.
class CThing : public CUnknown, public ITestThing {
public:
    CThing(LPUNKNOWN pOuter, bool* pDestroyed) : CUnknown(u"thing", pOuter), m_pDestroyed(pDestroyed) {}
    // The flag must outlive the object, which is why the tests declare it before creating one.
    ~CThing() override { *m_pDestroyed = true; }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // A null ppv falls through to the base class, which answers E_POINTER.
        if (ppv != nullptr && riid == uuidof<ITestThing>()) {
            return GetInterface(static_cast<ITestThing*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    int Value() override { return 42; }

private:
    bool* m_pDestroyed;
};

// An outer object that aggregates a CThing and exposes its ITestThing as its own.
class COuter : public CUnknown, public IPersist {
public:
    COuter(bool* pInnerDestroyed) : CUnknown(u"outer", nullptr) {
        // Passing this object's owner makes the inner object's ordinary IUnknown calls land on the
        // outer one.
        m_pInner = new CThing(GetOwner(), pInnerDestroyed);
        m_pInnerUnknown = m_pInner->GetNonDelegatingUnknown();
        // The one count the inner object itself holds. The destructor gives it back, and that
        // deletes the inner object.
        m_pInnerUnknown->AddRef();
    }
    ~COuter() override { m_pInnerUnknown->Release(); }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv != nullptr && riid == IID_IPersist) {
            return GetInterface(static_cast<IPersist*>(this), ppv);
        }
        if (ppv != nullptr && riid == uuidof<ITestThing>()) {
            // Goes through the non-delegating unknown, as asking the inner ITestThing would come
            // straight back here and recurse. The reference handed out is still counted on the
            // outer object.
            return m_pInnerUnknown->QueryInterface(riid, ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetClassID(CLSID* pClsid) override {
        *pClsid = CLSID_NULL;
        return S_OK;
    }
    LONG RefCount() const { return m_cRef.load(); }

private:
    CThing* m_pInner = nullptr;
    IUnknown* m_pInnerUnknown = nullptr;
};

TEST(CUnknownTest, CountsReferencesAndDeletesAtZero) {
    const LONG before = CBaseObject::ObjectsActive();
    bool destroyed = false;
    auto* thing = new CThing(nullptr, &destroyed);
    EXPECT_EQ(before + 1, CBaseObject::ObjectsActive());

    ITestThing* pThing = nullptr;
    // Takes the count from 0 to 1, so the AddRef below returns 2 and the Release returns 1.
    ASSERT_EQ(S_OK, thing->NonDelegatingQueryInterface(IID_ITestThing, reinterpret_cast<void**>(&pThing)));
    EXPECT_EQ(42, pThing->Value());
    EXPECT_EQ(2u, pThing->AddRef());
    EXPECT_EQ(1u, pThing->Release());
    EXPECT_TRUE(kst_test::SupportsInterface(pThing, IID_ITestThing));

    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(kst_test::IsReleased(pThing));
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(before, CBaseObject::ObjectsActive());
}

TEST(CUnknownTest, RefusesUnknownInterfacesAndNullOutPointers) {
    bool destroyed = false;
    auto* thing = new CThing(nullptr, &destroyed);
    // Holds the object at 1 throughout, so the final release returning 0 shows that the failed
    // queries added nothing.
    thing->NonDelegatingAddRef();

    // Starts as a non-null value so that the check below proves the failed query cleared it.
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(E_NOINTERFACE, thing->NonDelegatingQueryInterface(IID_IPersist, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_POINTER, thing->NonDelegatingQueryInterface(IID_ITestThing, nullptr));
    EXPECT_EQ(E_POINTER, thing->NonDelegatingQueryInterface(IID_IUnknown, nullptr));
    EXPECT_EQ(E_POINTER, GetInterface(thing->GetNonDelegatingUnknown(), nullptr));

    EXPECT_EQ(0u, thing->NonDelegatingRelease());
    EXPECT_TRUE(destroyed);
}

// The inner object's interfaces delegate identity and lifetime to the outer object; only
// its non-delegating IUnknown reaches the inner object itself.
TEST(CUnknownTest, AggregatedObjectDelegatesToItsOuterObject) {
    bool innerDestroyed = false;
    auto* outer = new COuter(&innerDestroyed);
    IPersist* pPersist = nullptr;
    ASSERT_EQ(S_OK, outer->NonDelegatingQueryInterface(IID_IPersist, reinterpret_cast<void**>(&pPersist)));
    EXPECT_EQ(1, outer->RefCount());

    ITestThing* pThing = nullptr;
    ASSERT_EQ(S_OK, pPersist->QueryInterface(IID_ITestThing, reinterpret_cast<void**>(&pThing)));
    EXPECT_EQ(2, outer->RefCount()); // the reference went to the outer object
    EXPECT_EQ(42, pThing->Value());

    // Asked through the inner interface, the outer object's interfaces answer too.
    IPersist* pPersist2 = nullptr;
    // Raises the outer count from 2 to 3. The release of pPersist2 brings it back to 2, and that
    // of pThing to the 1 expected below.
    ASSERT_EQ(S_OK, pThing->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&pPersist2)));
    EXPECT_EQ(pPersist, pPersist2);
    pPersist2->Release();
    EXPECT_TRUE(kst_test::SupportsInterface(pThing, IID_IPersist));

    EXPECT_EQ(1u, pThing->Release());
    EXPECT_FALSE(innerDestroyed);
    // Dropping the last outer reference runs the outer destructor, which in turn destroys the
    // inner object.
    EXPECT_TRUE(kst_test::IsReleased(pPersist));
    EXPECT_TRUE(innerDestroyed);
}

} // namespace
