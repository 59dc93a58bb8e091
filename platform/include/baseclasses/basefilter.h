// CBaseFilter: the IBaseFilter/IMediaFilter side of a filter: state, clock, graph, pin
// enumeration and lookup, and the state changes that activate and deactivate the pins.
//
// Lock model: the filter lock m_pLock (given by the derived class, usually shared with its
// pins) guards the state changes, the clock, the graph and name, and connections. m_State is
// atomic so that streaming threads may look at it without the lock. The graph and its event
// sink are not referenced (the graph holds the filter).
#pragma once

#include <atomic>

#include <baseclasses/critsec.h>
#include <baseclasses/unknown.h>
#include <platform/dshow.h>

#include <string>

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
    friend class CBasePin;

public:
    CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
    CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup, then IUnknown.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    HRESULT GetClassID(CLSID* pClsID) override;

    // IMediaFilter
    // Deactivates the connected pins (Inactive) when leaving pause or run; the first failure
    // is returned, the state is stopped in any case.
    HRESULT Stop() override;
    // From stopped, activates the connected pins (Active); a failure is returned at once and
    // leaves the state unchanged.
    HRESULT Pause() override;
    // Pauses first when stopped (through the virtual Pause), then runs the connected pins.
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    HRESULT SetSyncSource(IReferenceClock* pClock) override;
    HRESULT GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter
    HRESULT EnumPins(IEnumPins** ppEnum) override;
    // The pin whose name is Id.
    HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;
    // Remembers the graph (not referenced) and its event sink, and takes the name.
    HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // IAMovieSetup: (un)registers GetSetupData through the older filter mapper; S_FALSE
    // without setup data.
    HRESULT Register() override;
    HRESULT Unregister() override;

    // Stream time: the clock's time minus the start time (VFW_E_NO_CLOCK without a clock).
    virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);
    // Changes whenever the set of pins changes; enumerators compare it.
    virtual LONG GetPinVersion();
    virtual int GetPinCount() = 0;
    // The pin at position n (not referenced), null when there is none.
    virtual CBasePin* GetPin(int n) = 0;
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    BOOL IsActive();
    BOOL IsStopped() const { return m_State.load() == State_Stopped ? TRUE : FALSE; }
    IFilterGraph* GetFilterGraph() const { return m_pGraph; }
    // Reports an event to the graph's event sink (E_NOTIMPL without one); EC_COMPLETE gets
    // this filter as its second parameter.
    HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
    // Asks the graph to reconnect a pin: IFilterGraph2::ReconnectEx with pmt when the graph
    // has it, else IFilterGraph::Reconnect; E_NOINTERFACE outside a graph.
    HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);
    void IncrementPinVersion();

protected:
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    IReferenceClock* m_pClock = nullptr; // referenced; guarded by m_pLock
    REFERENCE_TIME m_tStart = 0;         // guarded by m_pLock
    CLSID m_clsid;
    CCritSec* const m_pLock;
    std::u16string m_strName;           // guarded by m_pLock
    IFilterGraph* m_pGraph = nullptr;   // not referenced
    IMediaEventSink* m_pSink = nullptr; // not referenced
    std::atomic<LONG> m_PinVersion{1};
};
