// CBasePin: the IPin connection logic shared by input and output pins: media type
// agreement (the receiving pin's types first, then ours), connection and disconnection
// hooks, and the streaming notifications.
//
// Lock model: the pin uses its filter's lock m_pLock for connection, disconnection and the
// connection media type. The connected pin pointer is read and written atomically so that
// streaming threads and the peer (ConnectedTo) may look at it without the lock. Lifetime:
// the pin's references go to its filter (NonDelegatingAddRef/Release delegate to it); the
// filter owns and deletes its pins. A derived pin may count itself instead.
#pragma once

#include <atomic>

#include <baseclasses/basefilter.h>
#include <baseclasses/critsec.h>
#include <baseclasses/mediatype.h>
#include <baseclasses/unknown.h>
#include <platform/dshow.h>

#include <string>

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
             PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    // IPin, IQualityControl, then IUnknown.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Count the pin's references (m_cRef) and pass them on to the filter.
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // IPin
    // Connects to pReceivePin: with a fully specified pmt only that type is tried; otherwise
    // the receiving pin's types, then ours, each matching the partial pmt when given.
    HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    // Refused with VFW_E_NOT_STOPPED while the filter is not stopped; S_FALSE when not connected.
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pPin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    HRESULT QueryPinInfo(PIN_INFO* pInfo) override;
    HRESULT QueryDirection(PIN_DIRECTION* pPinDir) override;
    // The pin's name, in task memory.
    HRESULT QueryId(LPWSTR* Id) override;
    // S_OK when CheckMediaType accepts the type, else S_FALSE.
    HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override = 0;
    HRESULT EndFlush() override = 0;
    // Remembers the segment (CurrentStartTime, CurrentStopTime, CurrentRate).
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl
    HRESULT Notify(IBaseFilter* pSender, Quality q) override;
    // Remembers the sink (not referenced).
    HRESULT SetSink(IQualityControl* piqc) override;

    // Changes whenever the list of proposed media types changes; enumerators compare it.
    virtual LONG GetMediaTypeVersion();
    // Called by the filter on the connected pins: from stopped to paused, from paused to
    // stopped, and when running starts.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME tStart);
    // S_OK when the pin can use the type; anything else refuses it.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // Stores the agreed type as the connection media type.
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    // Checks a prospective peer before any type is tried (here: opposite direction).
    virtual HRESULT CheckConnect(IPin* pPin);
    // Undoes CheckConnect and whatever a failed or ended connection left behind.
    virtual HRESULT BreakConnect();
    // Called once both pins agreed on a type; a failure undoes the connection.
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    // The media type at iPosition that the pin proposes: S_OK, VFW_S_NO_MORE_ITEMS past
    // the end; here E_UNEXPECTED (no types).
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);

    BOOL IsConnected() const noexcept { return GetConnected() != nullptr ? TRUE : FALSE; }
    // The connected pin (not referenced), null when not connected.
    IPin* GetConnected() const noexcept { return __atomic_load_n(&m_Connected, __ATOMIC_ACQUIRE); }
    BOOL IsStopped() const noexcept { return m_pFilter->IsStopped(); }
    const CMediaType& CurrentMediaType() const noexcept { return m_mt; }
    LPCWSTR Name() const noexcept { return m_strName.c_str(); }
    REFERENCE_TIME CurrentStartTime() const noexcept { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const noexcept { return m_tStop; }
    double CurrentRate() const noexcept { return m_dRate; }
    bool CanReconnectWhenActive() const noexcept { return m_bCanReconnectWhenActive; }
    void SetReconnectWhenActive(bool bCanReconnect) noexcept { m_bCanReconnectWhenActive = bCanReconnect; }
    void IncrementTypeVersion() noexcept { m_TypeVersion.fetch_add(1); }
    // References counted on the pin itself (what NonDelegatingAddRef added and not released).
    LONG PinRefCount() const noexcept { return m_cRef.load(); }

protected:
    // Breaks the connection without the state check (filter lock held).
    HRESULT DisconnectInternal();
    // Tries one media type with the receiving pin (filter lock held).
    HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    // Tries every type of pEnum that matches the partial type pmt.
    HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
    HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    // Sets the connected pin (referenced by the caller's AddRef) with a release store.
    void SetConnected(IPin* pPin) noexcept { __atomic_store_n(&m_Connected, pPin, __ATOMIC_RELEASE); }

    std::u16string m_strName;
    IPin* m_Connected = nullptr; // referenced; written under m_pLock, read atomically
    const PIN_DIRECTION m_dir;
    CCritSec* const m_pLock;
    std::atomic<bool> m_bRunTimeError{false};
    bool m_bCanReconnectWhenActive = false;
    bool m_bTryMyTypesFirst = false;
    CBaseFilter* const m_pFilter;
    IQualityControl* m_pQSink = nullptr; // not referenced
    std::atomic<LONG> m_TypeVersion{1};
    CMediaType m_mt; // the connection media type; guarded by m_pLock
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0x7FFFFFFFFFFFFFFFLL;
    double m_dRate = 1.0;
};

// A copy of psz in task memory for *ppszReturn.
HRESULT AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn);
