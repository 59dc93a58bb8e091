// Stand-ins for the maker's pin-properties component and allocator.
#include "standin_components.h"

#include "class_factory.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kst_test {

// Supplies replacement COM objects for two class IDs, so that code which creates them through COM
// gets objects a test can steer and inspect. A StandInRegistration registers both factories for
// its lifetime, and each creation first consults one of the result codes here, where a failure
// stops it before an object is made. Pin-properties objects enter themselves in a shared list on
// construction and blank their entry on destruction. The codes and the list are process-wide, so
// they are reset when a registration begins and when it ends.
std::atomic<HRESULT> StandInControl::hrCreatePinProperties{S_OK};
std::atomic<HRESULT> StandInControl::hrCreateAllocator{S_OK};

namespace {

// Guards the list that Created returns. Created does not lock, so the code here takes the mutex
// around each use of the list.
std::mutex g_createdMutex;

} // namespace

std::vector<CStandInPinProperties*>& StandInControl::Created() {
    static std::vector<CStandInPinProperties*> created;
    return created;
}

void StandInControl::Reset() {
    hrCreatePinProperties = S_OK;
    hrCreateAllocator = S_OK;
    std::lock_guard<std::mutex> lock(g_createdMutex);
    // Only forgets the pointers; the list owns no objects. One destroyed later finds no entry and
    // changes nothing.
    Created().clear();
}

// ---- Pin properties --------------------------------------------------------------------------

CStandInPinProperties::CStandInPinProperties() : CUnknown(u"stand-in pin properties", nullptr) {
    std::lock_guard<std::mutex> lock(g_createdMutex);
    StandInControl::Created().push_back(this);
}

CStandInPinProperties::~CStandInPinProperties() {
    // Done before locking: releasing a foreign object can run arbitrary destructors, and one that
    // needed this mutex would deadlock.
    if (m_pSourceProperties != nullptr) m_pSourceProperties->Release();
    std::lock_guard<std::mutex> lock(g_createdMutex);
    auto& created = StandInControl::Created();
    for (auto& p : created) {
        // The entry is blanked, not erased, so later objects keep their index: with two objects,
        // destroying the first leaves null and the second.
        if (p == this) p = nullptr;
    }
}

HRESULT CStandInPinProperties::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IKaiPinProperties) return GetInterface(static_cast<IKaiPinProperties*>(this), ppv);
    if (riid == IID_IKaiChannelInfo) return GetInterface(static_cast<IKaiChannelInfo*>(&m_channelInfo), ppv);
    if (riid == IID_IKaiSignalInfo) return GetInterface(static_cast<IKaiSignalInfo*>(&m_signalInfo), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CStandInPinProperties::SetSourceProperties(IUnknown* pSourceProperties) {
    // Counted even when the configured result is a failure, which leaves the stored pointer
    // unchanged.
    ++m_calls[12];
    if (FAILED(m_hrSlot12)) return m_hrSlot12;
    // The new object is referenced before the old one is released, so setting the same object
    // again cannot destroy it. Null just clears the property.
    if (pSourceProperties != nullptr) pSourceProperties->AddRef();
    if (m_pSourceProperties != nullptr) m_pSourceProperties->Release();
    m_pSourceProperties = pSourceProperties;
    return m_hrSlot12;
}

STDMETHODIMP CStandInPinProperties::SetResolution(INT i) {
    m_lastInt = i;
    return Count(20);
}

// ---- Allocator -------------------------------------------------------------------------------

CStandInAllocator::CStandInAllocator(HRESULT* phr) : CMemAllocator(u"stand-in allocator", nullptr, phr) {}

HRESULT CStandInAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IKaiAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CMemAllocator::NonDelegatingQueryInterface(riid, ppv);
}

// ---- Factories -------------------------------------------------------------------------------

namespace {

// Makes one object through `create` (null: out of memory) unless *phrFail is a failure.
kst_test::CFunctionFactory* NewFactory(CUnknown* (*create)(HRESULT* phr), std::atomic<HRESULT>* phrFail) {
    return new kst_test::CFunctionFactory([create, phrFail](REFIID riid, void** ppv) {
        // Read at every creation, so a test can switch failures on or off after registration.
        const HRESULT hrFail = phrFail->load();
        if (FAILED(hrFail)) return hrFail;
        HRESULT hr = S_OK;
        CUnknown* pObject = create(&hr);
        if (pObject == nullptr) return E_OUTOFMEMORY;
        // A new object has a count of zero. This temporary reference keeps it alive through the
        // query: on success the count goes 1, 2, 1 and the caller owns the rest; on failure the
        // release below deletes it.
        pObject->NonDelegatingAddRef();
        if (SUCCEEDED(hr)) hr = pObject->NonDelegatingQueryInterface(riid, ppv);
        pObject->NonDelegatingRelease();
        return hr;
    });
}

CUnknown* CreatePinProperties(HRESULT*) { return new CStandInPinProperties(); }
CUnknown* CreateAllocator(HRESULT* phr) { return new CStandInAllocator(phr); }

} // namespace

StandInRegistration::StandInRegistration() {
    StandInControl::Reset();
    m_pPinPropertiesFactory = NewFactory(&CreatePinProperties, &StandInControl::hrCreatePinProperties);
    m_pAllocatorFactory = NewFactory(&CreateAllocator, &StandInControl::hrCreateAllocator);
    // Multiple use lets one registration serve any number of creations.
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_KaiPinProperties, m_pPinPropertiesFactory, CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &m_dwPinProperties));
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_KaiAllocator, m_pAllocatorFactory, CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &m_dwAllocator));
}

StandInRegistration::~StandInRegistration() {
    // Revoking drops COM's hold on the factories before the references kept here are given up.
    CoRevokeClassObject(m_dwPinProperties);
    CoRevokeClassObject(m_dwAllocator);
    m_pPinPropertiesFactory->Release();
    m_pAllocatorFactory->Release();
    StandInControl::Reset();
}

} // namespace kst_test
