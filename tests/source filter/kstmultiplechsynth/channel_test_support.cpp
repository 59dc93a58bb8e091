// Fixtures of the channel pin tests.
#include "channel_test_support.h"

#include "class_factory.h"

#include <common/diagnostics/kaiexception.h>

#include <atomic>

namespace kst_test {

namespace {

// Only the constructor below uses this identifier, to give the stub's base class an identity;
// nothing here registers it with COM.
constexpr CLSID kClsidStubDaqFilter = {0x6B3C0D10, 0x5A2E, 0x4F61, {0x9C, 0x1D, 0x2E, 0x7A, 0x40, 0x11, 0x83, 0x5C}};

} // namespace

CStubDaqFilter::CStubDaqFilter() : CStubSlotsDaq(nullptr, kClsidStubDaqFilter, nullptr) {}

// ---- Pin properties ----------------------------------------------------------------------------

CRecordingPinProperties::CRecordingPinProperties() : CUnknown(u"recording pin properties", nullptr) {}

// Each interface is cast to its own base first, because every base subobject has its own vtable
// pointer and a plain this would hand out the wrong one. GetInterface takes the reference the
// caller must release. IUnknown and unknown identifiers fall through to the base class.
HRESULT CRecordingPinProperties::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IKaiPinProperties) return GetInterface(static_cast<IKaiPinProperties*>(this), ppv);
    if (riid == IID_IKaiChannelInfo) return GetInterface(static_cast<IKaiChannelInfo*>(this), ppv);
    if (riid == IID_IKaiSignalInfo) return GetInterface(static_cast<IKaiSignalInfo*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The result is borrowed: both references taken on the way are released again, so callers must not
// release it and may use it only while the pin lives.
CRecordingPinProperties* CRecordingPinProperties::Of(CKaiOutputPin* pPin) {
    IUnknown* pProps = nullptr;
    if (FAILED(pPin->GetPinProperties(&pProps)) || pProps == nullptr) return nullptr;
    IKaiPinProperties* pMain = nullptr;
    CRecordingPinProperties* pRecorder = nullptr;
    if (SUCCEEDED(pProps->QueryInterface(IID_IKaiPinProperties, reinterpret_cast<void**>(&pMain)))) {
        // A component of another class also answers this interface; the cast then gives null
        // instead of a wrongly typed pointer.
        pRecorder = dynamic_cast<CRecordingPinProperties*>(pMain);
        pMain->Release();
    }
    pProps->Release();
    return pRecorder; // the pin keeps it alive
}

// The call count lets a test tell a repeated call with an unchanged value from no call at all,
// which the stored value alone cannot show.
STDMETHODIMP CRecordingPinProperties::SetScaleNorm(double d) {
    m_record.dScaleNorm = d;
    ++m_record.iScaleNormCalls;
    return S_OK;
}
STDMETHODIMP CRecordingPinProperties::SetScaleVolt(double d) {
    m_record.dScaleVolt = d;
    ++m_record.iScaleVoltCalls;
    return S_OK;
}
STDMETHODIMP CRecordingPinProperties::SetScaleVoltCopy(double d) {
    m_record.dScaleVoltCopy = d;
    ++m_record.iScaleVoltCopyCalls;
    return S_OK;
}
STDMETHODIMP CRecordingPinProperties::SetResolution(INT i) {
    m_record.iResolution = i;
    return S_OK;
}
STDMETHODIMP CRecordingPinProperties::SetChannelIndex(INT i) {
    m_record.iChannelIndex = i;
    return S_OK;
}
STDMETHODIMP CRecordingPinProperties::SetSignal(INT iKind, INT iChannel) {
    m_record.iSignalKind = iKind;
    m_record.iSignalChannel = iChannel;
    ++m_record.iSignalCalls;
    return S_OK;
}

// A new CUnknown object starts with a count of zero, so the factory function holds a reference of
// its own during the query. On success the count goes 0, 1, 2, 1 and the caller owns the last
// reference; on failure it goes 0, 1, 0 and the release deletes the object.
CRecordingPinPropertiesRegistration::CRecordingPinPropertiesRegistration()
    : m_pFactory(new CFunctionFactory([](REFIID riid, void** ppv) {
          auto* pObject = new CRecordingPinProperties();
          pObject->NonDelegatingAddRef();
          const HRESULT hr = pObject->NonDelegatingQueryInterface(riid, ppv);
          pObject->NonDelegatingRelease();
          return hr;
      })) {
    // The registration serves repeated creations, so one instance covers all the pins of a test.
    // COM must already be initialised on this thread.
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_KaiPinProperties, m_pFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                          &m_dwRegister));
}

CRecordingPinPropertiesRegistration::~CRecordingPinPropertiesRegistration() {
    // Revoking comes first, so that COM stops handing out the factory before this object gives up
    // its own reference.
    CoRevokeClassObject(m_dwRegister);
    m_pFactory->Release();
}

// ---- Samples and allocator ---------------------------------------------------------------------

CRecordingSample::CRecordingSample(CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
    : CMediaSample(u"recording sample", pAllocator, phr, pBuffer, length) {}

// Like the pin variant, this lends a pointer without a reference; it is valid only while the
// caller's sample is held.
CRecordingSample* CRecordingSample::Of(IMediaSample* pSample) {
    if (pSample == nullptr) return nullptr;
    IKaiSampleProperties2* pProps = nullptr;
    if (FAILED(pSample->QueryInterface(IID_IKaiSampleProperties2, reinterpret_cast<void**>(&pProps)))) return nullptr;
    auto* pRecorder = dynamic_cast<CRecordingSample*>(pProps);
    pProps->Release();
    return pRecorder;
}

STDMETHODIMP CRecordingSample::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // One pointer answers both identifiers. Its AddRef and Release forward to CMediaSample, so
    // references taken through either side share one count.
    if (riid == IID_IKaiSampleProperties2 || riid == IID_IKaiSampleProperties) {
        *ppv = static_cast<IKaiSampleProperties2*>(this);
        AddRef();
        return S_OK;
    }
    return CMediaSample::QueryInterface(riid, ppv);
}

// Only the flag goes through Set, so one call with three values still leaves a single entry, 22,
// in the slot list.
STDMETHODIMP CRecordingSample::SetMediaTimes(double dStart, double dStop, BOOL bValid) {
    m_props.dMediaStart = dStart;
    m_props.dMediaStop = dStop;
    return Set(22, m_props.bMediaTimesValid, bValid);
}

STDMETHODIMP CRecordingSample::SetTimeCorrection(double dStart, double dStop) {
    // The stop value is stored directly, so that the call is logged once, as slot 43.
    m_props.dStopCorrection = dStop;
    return Set(43, m_props.dStartCorrection, dStart);
}

// Slot 31 is pushed after the clear, so it is the first entry of each new recording: a reset
// followed by SetOverrange gives 31, 4. The sequence index restarts at -1, which keeps an unset
// index distinct from index 0.
STDMETHODIMP CRecordingSample::ResetProperties() {
    m_props = KAI_SAMPLE_PROPERTIES{};
    m_props.cbSize = sizeof(KAI_SAMPLE_PROPERTIES);
    m_props.lSequenceIndex = -1;
    m_vecSlots.clear();
    m_vecSlots.push_back(31);
    return S_OK;
}

CRecordingAllocator::CRecordingAllocator(HRESULT* phr) : CMemAllocator(u"recording allocator", nullptr, phr) {}

// The sample gets this allocator as its owner; a construction failure is reported through phr, not
// by the returned pointer.
CMediaSample* CRecordingAllocator::CreateSample(LPBYTE pBuffer, LONG length, HRESULT* phr) {
    return new CRecordingSample(this, phr, pBuffer, length);
}

// ---- Pin ---------------------------------------------------------------------------------------

HRESULT CTestChannelPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd,
                                           DWORD dwFlags) {
    // Counted before any exit, so refused requests count too and a test can prove that no request
    // was made.
    ++m_iDeliveryBufferCalls;
    if (FAILED(m_hrDeliveryBuffer)) return m_hrDeliveryBuffer;
    // S_FALSE is a success code and passes the FAILED check above, so it needs its own branch to
    // simulate success with a null sample.
    if (m_hrDeliveryBuffer == S_FALSE) {
        *ppSample = nullptr;
        return S_OK;
    }
    if (m_pTestAllocator == nullptr) return E_NOINTERFACE;
    // Never waits: a test that leaks a sample fails instead of hanging.
    return m_pTestAllocator->GetBuffer(ppSample, pStart, pEnd, dwFlags | AM_GBF_NOWAIT);
}

// Both texts are copied from the same error object before it is released, so description and
// source belong to one error.
CErrorText LastErrorText() {
    CErrorText text;
    IErrorInfo* pInfo = Kairon::Exception::GetLastErrorInfo();
    text.description = Kairon::Exception::DescriptionFromErrorInfo(pInfo);
    text.source = Kairon::Exception::SourceFromErrorInfo(pInfo);
    if (pInfo != nullptr) pInfo->Release();
    return text;
}

} // namespace kst_test
