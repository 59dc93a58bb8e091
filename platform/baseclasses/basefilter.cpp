// CBaseFilter: filter state, clock, graph membership and pin access.
#include <baseclasses/basefilter.h>

#include <baseclasses/basepin.h>
#include <baseclasses/enumpins.h>

#include <platform/comguard.h>

using platform::ComGuard;

namespace {

// Writes or removes a filter's setup data through the older mapper.
HRESULT RegisterSetupData(const AMOVIESETUP_FILTER* pSetup, IFilterMapper* pMapper, bool bRegister) {
    if (pSetup->clsID == nullptr) {
        return E_POINTER;
    }
    const CLSID clsid = *pSetup->clsID;
    // Any earlier entry is removed first, so registering again starts from nothing. When
    // registering, this result is overwritten below, so a filter that was not registered yet is no
    // error.
    HRESULT hr = pMapper->UnregisterFilter(clsid);
    if (!bRegister) {
        return hr;
    }
    hr = pMapper->RegisterFilter(clsid, pSetup->strName, pSetup->dwMerit);
    // hr is part of both loop conditions, so the first failure ends the pins and the types
    // together.
    for (UINT p = 0; SUCCEEDED(hr) && p < pSetup->nPins && pSetup->lpPin != nullptr; ++p) {
        const AMOVIESETUP_PIN& pin = pSetup->lpPin[p];
        hr = pMapper->RegisterPin(clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                                  pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter : CLSID_NULL,
                                  pin.strConnectsToPin);
        for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes && pin.lpMediaType != nullptr; ++t) {
            const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
            hr = pMapper->RegisterPinType(clsid, pin.strName,
                                          type.clsMajorType != nullptr ? *type.clsMajorType : GUID_NULL,
                                          type.clsMinorType != nullptr ? *type.clsMinorType : GUID_NULL);
        }
    }
    // A half-written registration is taken out again, while hr keeps the error that caused it.
    if (FAILED(hr)) {
        pMapper->UnregisterFilter(clsid);
    }
    return hr;
}

HRESULT RegisterWithOldMapper(const AMOVIESETUP_FILTER* pSetup, bool bRegister) {
    // A filter without setup data has nothing to write. S_FALSE still counts as success.
    if (pSetup == nullptr) {
        return S_FALSE;
    }
    const HRESULT hrInit = CoInitialize(nullptr);
    IFilterMapper* pMapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                  reinterpret_cast<void**>(&pMapper));
    if (SUCCEEDED(hr)) {
        hr = RegisterSetupData(pSetup, pMapper, bRegister);
        pMapper->Release();
    }
    CoFreeUnusedLibraries();
    // Only a successful CoInitialize may be balanced. If the thread already uses another COM mode,
    // the call fails and there is nothing to undo.
    if (SUCCEEDED(hrInit)) {
        CoUninitialize();
    }
    return hr;
}

} // namespace

CBaseFilter::CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock) {}

CBaseFilter::CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* /*phr*/)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

CBaseFilter::~CBaseFilter() {
    if (m_pClock != nullptr) {
        m_pClock->Release();
        m_pClock = nullptr;
    }
}

// Each interface is returned through its own cast, because the bases of this object may lie at
// different addresses.
HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IBaseFilter) {
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    }
    if (riid == IID_IMediaFilter) {
        return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    }
    if (riid == IID_IPersist) {
        return GetInterface(static_cast<IPersist*>(this), ppv);
    }
    if (riid == IID_IAMovieSetup) {
        return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* pClsID) {
    if (pClsID == nullptr) {
        return E_POINTER;
    }
    *pClsID = m_clsid;
    return S_OK;
}

// Deactivates the connected pins and then marks the filter stopped, even when a pin fails. The
// first error is the one reported, and the remaining pins are still processed.
HRESULT CBaseFilter::Stop() {
    return ComGuard([&] {
        CAutoLock lock(m_pLock);
        HRESULT hr = S_OK;
        if (m_State.load() != State_Stopped) {
            const int cPins = GetPinCount();
            for (int c = 0; c < cPins; ++c) {
                CBasePin* pPin = GetPin(c);
                // A null pin ends the loop, in case fewer pins exist than GetPinCount announced.
                if (pPin == nullptr) {
                    break;
                }
                if (pPin->IsConnected()) {
                    const HRESULT hrTmp = pPin->Inactive();
                    if (FAILED(hrTmp) && SUCCEEDED(hr)) {
                        hr = hrTmp;
                    }
                }
            }
        }
        m_State.store(State_Stopped);
        return hr;
    });
}

// Only the step up from stopped activates pins. Coming from running, just the state changes.
HRESULT CBaseFilter::Pause() {
    return ComGuard([&] {
        CAutoLock lock(m_pLock);
        if (m_State.load() == State_Stopped) {
            const int cPins = GetPinCount();
            for (int c = 0; c < cPins; ++c) {
                CBasePin* pPin = GetPin(c);
                if (pPin == nullptr) {
                    break;
                }
                // Unconnected pins are passed over, so they cannot keep the filter from starting.
                if (pPin->IsConnected()) {
                    const HRESULT hr = pPin->Active();
                    if (FAILED(hr)) {
                        // The filter stays stopped, so a later Stop would not reach the pins
                        // activated so far: they are deactivated here.
                        for (int d = 0; d < c; ++d) {
                            // If pin 2 fails, pins 0 and 1 are deactivated; the failing pin itself
                            // is not called.
                            CBasePin* pActive = GetPin(d);
                            if (pActive != nullptr && pActive->IsConnected()) pActive->Inactive();
                        }
                        return hr;
                    }
                }
            }
        }
        // Stored after the pins are active, so IsActive does not report TRUE while a start may
        // still fail.
        m_State.store(State_Paused);
        return S_OK;
    });
}

HRESULT CBaseFilter::Run(REFERENCE_TIME tStart) {
    return ComGuard([&] {
        CAutoLock lock(m_pLock);
        // Stored before the pins are run, and also when the filter is already running, so
        // StreamTime follows the newest start time.
        m_tStart = tStart;
        if (m_State.load() == State_Stopped) {
            // A stopped filter passes through Pause first, which activates its pins. Pause takes
            // m_pLock again, so the lock has to allow re-entry by the same thread.
            const HRESULT hr = Pause();
            if (FAILED(hr)) {
                return hr;
            }
        }
        if (m_State.load() != State_Running) {
            const int cPins = GetPinCount();
            for (int c = 0; c < cPins; ++c) {
                CBasePin* pPin = GetPin(c);
                if (pPin == nullptr) {
                    break;
                }
                if (pPin->IsConnected()) {
                    const HRESULT hr = pPin->Run(tStart);
                    if (FAILED(hr)) {
                        // The state is not advanced, so the filter stays paused and a later Stop
                        // still deactivates the pins.
                        return hr;
                    }
                }
            }
        }
        m_State.store(State_Running);
        return S_OK;
    });
}

// Answers at once from the atomic state, without the lock and without using the timeout.
HRESULT CBaseFilter::GetState(DWORD /*dwMSecs*/, FILTER_STATE* State) {
    if (State == nullptr) {
        return E_POINTER;
    }
    *State = m_State.load();
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    // Referencing the new clock before releasing the old one keeps it alive when both are the same
    // object.
    if (pClock != nullptr) {
        pClock->AddRef();
    }
    if (m_pClock != nullptr) {
        m_pClock->Release();
    }
    m_pClock = pClock;
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    if (pClock == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    // The caller receives its own reference, taken under the lock so that SetSyncSource cannot
    // release the clock in between. Without a clock the result is null and still S_OK.
    if (m_pClock != nullptr) {
        m_pClock->AddRef();
    }
    *pClock = m_pClock;
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    return ComGuard([&] {
        *ppEnum = new CEnumPins(this, nullptr);
        return S_OK;
    });
}

HRESULT CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (ppPin == nullptr) {
        return E_POINTER;
    }
    *ppPin = nullptr;
    if (Id == nullptr) {
        return E_POINTER;
    }
    return ComGuard([&] {
        CAutoLock lock(m_pLock);
        const std::u16string_view id(Id);
        const int cPins = GetPinCount();
        for (int i = 0; i < cPins; ++i) {
            CBasePin* pPin = GetPin(i);
            if (pPin == nullptr) {
                break;
            }
            // Pins are identified by name, compared exactly; the first match wins, and a pin
            // without a name is skipped.
            if (pPin->Name() != nullptr && id == pPin->Name()) {
                *ppPin = pPin;
                // The reference belongs to the caller, who must release it.
                pPin->AddRef();
                return S_OK;
            }
        }
        return VFW_E_NOT_FOUND;
    });
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (pInfo == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    // Leaves room for the terminator, since copy does not write one. A longer name is cut to
    // MAX_FILTER_NAME - 1 characters.
    const size_t n = m_strName.size() < MAX_FILTER_NAME - 1 ? m_strName.size() : MAX_FILTER_NAME - 1;
    m_strName.copy(pInfo->achName, n);
    pInfo->achName[n] = u'\0';
    pInfo->pGraph = m_pGraph;
    if (m_pGraph != nullptr) {
        // The graph pointer in pInfo carries a reference that the caller has to release.
        m_pGraph->AddRef();
    }
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    return ComGuard([&] {
        CAutoLock lock(m_pLock);
        // The graph is stored without AddRef; a counted reference here would form a cycle if the
        // graph holds its filters. A null pGraph means leaving, which clears the sink and the
        // graph together.
        m_pGraph = pGraph;
        m_pSink = nullptr;
        if (m_pGraph != nullptr) {
            IMediaEventSink* pSink = nullptr;
            if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&pSink))) &&
                pSink != nullptr) {
                // Not kept referenced: the graph outlives its membership.
                m_pSink = pSink;
                pSink->Release();
            }
        }
        m_strName = pName != nullptr ? std::u16string(pName) : std::u16string();
        return S_OK;
    });
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR* /*pVendorInfo*/) { return E_NOTIMPL; }

HRESULT CBaseFilter::Register() {
    return ComGuard([&] { return RegisterWithOldMapper(GetSetupData(), true); });
}

HRESULT CBaseFilter::Unregister() {
    return ComGuard([&] { return RegisterWithOldMapper(GetSetupData(), false); });
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
    CAutoLock lock(m_pLock);
    if (m_pClock == nullptr) {
        return VFW_E_NO_CLOCK;
    }
    const HRESULT hr = m_pClock->GetTime(&rtStream);
    if (FAILED(hr)) {
        return hr;
    }
    // Stream time is clock time less the start given to Run: a clock at 5000 with a start of 3000
    // gives 2000. Before the start time is reached the result is negative.
    rtStream -= m_tStart;
    return S_OK;
}

LONG CBaseFilter::GetPinVersion() { return m_PinVersion.load(); }

// Raised when the set of pins changes, so a holder of an older GetPinVersion value can tell that
// it is out of date.
void CBaseFilter::IncrementPinVersion() { m_PinVersion.fetch_add(1); }

BOOL CBaseFilter::IsActive() {
    const FILTER_STATE state = m_State.load();
    return (state == State_Paused || state == State_Running) ? TRUE : FALSE;
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    // Read into a local without taking m_pLock, so the sink is not called with the filter locked
    // by this function.
    IMediaEventSink* pSink = m_pSink;
    if (pSink == nullptr) {
        return E_NOTIMPL;
    }
    // For EC_COMPLETE the second parameter names the sending filter, so the value passed by the
    // caller is replaced.
    if (EventCode == EC_COMPLETE) {
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    }
    return pSink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt) {
    IFilterGraph* pGraph = m_pGraph;
    if (pGraph == nullptr) {
        return E_NOINTERFACE;
    }
    IFilterGraph2* pGraph2 = nullptr;
    // IFilterGraph2 is preferred because ReconnectEx can be given the media type.
    if (SUCCEEDED(pGraph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&pGraph2))) &&
        pGraph2 != nullptr) {
        const HRESULT hr = pGraph2->ReconnectEx(pPin, pmt);
        pGraph2->Release();
        return hr;
    }
    // The plain Reconnect has no parameter for a type, so pmt is dropped on this path.
    return pGraph->Reconnect(pPin);
}
