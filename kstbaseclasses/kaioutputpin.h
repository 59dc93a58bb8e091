// CKaiOutputPin: the maker's output pin base. Adds to the platform's output pin the IKstPin
// interface, a pin-properties component per pin, an enable switch and a preroll sample count
// that travel along the connections, optional delivery through an output queue, and the
// rule that the samples it fills always come from an allocator of the maker.
//
// Lock model: connection, disconnection and media-type work run under the filter lock
// (m_pLock, the filter's m_csFilter) inside the platform's pin logic. Deliver and the other
// deliveries run on the streaming thread without it. The output queue is created by Active
// and deleted by Inactive, which a client's Stop may run while the streaming thread is still
// delivering: m_csDelivery, held by every delivery while it uses the queue, guards
// m_pOutputQueue. A delivery without a queue calls the downstream pin without m_csDelivery,
// so a sink blocked in Receive still gets the flush that frees it. The allocator changes only
// while the filter is stopped. m_bEnabled, m_dwPrerollSamples and m_bReconnectPending are
// atomics: client threads write them while the worker reads them. The reference count is the
// pin's own (atomic), not the filter's.
#pragma once

#include <baseclasses/critsec.h>
#include <baseclasses/outputpin.h>
#include <kairon/kstcomponents.h>
#include <kairon/kstpin.h>

#include <atomic>
#include <vector>

class COutputQueue;
class CKaiBaseFilter;

class CKaiOutputPin : public CBaseOutputPin, public IKstPin {
public:
    // Creates the pin-properties component; a failure goes to *phr and leaves the pin
    // without one (its forwarders and IKstPin slots 3 to 9 then answer E_FAIL).
    CKaiOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    // Releases the component and the queue.
    ~CKaiOutputPin() override;

    DECLARE_IUNKNOWN
    // IKstPin; the pin-properties main interface (answered by the component); then IPin,
    // IQualityControl, IUnknown.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // The pin's own count; the pin deletes itself at zero.
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // IPin
    // Clears the pending reconnection, then connects.
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    // On success: the connection message with lParam 0, and the preroll count drops to 0.
    STDMETHODIMP Disconnect() override;
    // The decimal text of the pin's position in its filter + 1 (task memory).
    STDMETHODIMP QueryId(LPWSTR* pId) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    // IKstPin
    STDMETHODIMP GetPinProperties(IUnknown** ppProps) override;
    STDMETHODIMP SetSourceProperties(IUnknown* pProps) override;
    STDMETHODIMP DeliverPinProperties() override;
    STDMETHODIMP GetChannelInfo(void** ppChannelInfo) override;
    STDMETHODIMP ForwardChannelInfo(IUnknown* pInfo) override;
    STDMETHODIMP GetSignalInfo(void** ppSignalInfo) override;
    STDMETHODIMP ForwardSignalInfo(IUnknown* pInfo) override;
    STDMETHODIMP GetEnabled(INT* pbEnabled) override;
    STDMETHODIMP SetEnabled(INT bEnabled) override;
    STDMETHODIMP DeliverEnabled() override;
    STDMETHODIMP GetPrerollSampleCount(UINT* pdwCount) override;
    STDMETHODIMP SetPrerollSampleCount(UINT dwCount) override;
    STDMETHODIMP UpdatePrerollSampleCount() override;

    // Virtual operations of CBasePin and CBaseOutputPin replaced here, in their virtual-table order
    // (platform/include/baseclasses/basepin.h, then outputpin.h).
    // Commits the allocator and creates the output queue (when switched on); a disabled or
    // unconnected pin does nothing.
    HRESULT Active() override;
    // Deletes the queue, clears the run-time error flag, decommits the allocator.
    HRESULT Inactive() override;
    // Allocator, connection message, then enable switch and preroll count exchanged downstream.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // A downstream allocator of the maker is used; any other is replaced by the maker's.
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
    // Drops the sample while disabled; through the queue when there is one.
    HRESULT Deliver(IMediaSample* pSample) override;
    // Creates the maker's allocator.
    HRESULT InitAllocator(IMemAllocator** ppAlloc) override;
    // The four never fail except DeliverNewSegment on an unconnected pin without queue.
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // Virtual operations this class adds; their declaration order is their order in the virtual
    // table, after CBaseOutputPin's.
    virtual BOOL IsEnabled();
    // Asks the graph to reconnect this pin once: further calls answer S_OK until the next Connect.
    virtual HRESULT ReconnectOnce(const AM_MEDIA_TYPE* pmt);
    // Deliver through an output queue from the next activation on.
    virtual void SetUseOutputQueue(BOOL bUse);
    // The six parameters handed to the output queue's constructor.
    virtual void SetOutputQueueParams(BOOL bAutoQueue, BOOL bQueueSamples, LONG lBatch, BOOL bExact, LONG lList,
                                      DWORD dwThreadPriority);

    // Forwarders to the pin-properties component, slots 3 to 20 in order: each passes its
    // arguments unchanged and returns the component's answer; E_FAIL without a component.
    // Slot 12 is forwarded as ForwardSourceProperties, since IKstPin already has a
    // SetSourceProperties (which refuses a null pointer).
    virtual HRESULT GetScaleNorm(double* pdScale);
    virtual HRESULT SetScaleNorm(double dScale);
    virtual HRESULT GetScaleVolt(double* pdScale);
    virtual HRESULT SetScaleVolt(double dScale);
    virtual HRESULT GetOffset(double* pdOffset);
    virtual HRESULT SetOffset(double dOffset);
    virtual HRESULT GetUnit(BSTR* pbstrUnit);
    virtual HRESULT SetUnit(LPCOLESTR pszUnit);
    virtual HRESULT GetSourceProperties(IUnknown** ppProps);
    virtual HRESULT ForwardSourceProperties(IUnknown* pProps);
    virtual HRESULT GetLabel(BSTR* pbstrLabel);
    virtual HRESULT SetLabel(LPCOLESTR pszLabel);
    virtual HRESULT GetSensitivity(double* pdSensitivity);
    virtual HRESULT SetSensitivity(double dSensitivity);
    virtual HRESULT GetScaleVoltCopy(double* pdScale);
    virtual HRESULT SetScaleVoltCopy(double dScale);
    virtual HRESULT GetResolution(INT* piBits);
    virtual HRESULT SetResolution(INT iBits);

protected:
    // The filter as the maker's base filter (null when the pin belongs to another filter).
    CKaiBaseFilter* KaiFilter() const noexcept { return m_pKaiFilter; }
    // The next IKstPin objects downstream (one reference each; the caller releases them).
    HRESULT CollectDownstreamPins(std::vector<IKstPin*>& pins);

    IKaiPinProperties* m_pPinProperties = nullptr; // one reference; null if its creation failed
    std::atomic<LONG> m_bFlushing{0};              // a begin-flush went downstream and no end-flush yet
    std::atomic<LONG> m_bReconnectPending{0};
    std::atomic<LONG> m_bEnabled{1};
    std::atomic<DWORD> m_dwPrerollSamples{0};
    // Output queue parameters, handed unchanged to COutputQueue.
    BOOL bAuto = TRUE;
    BOOL bQueue = TRUE;
    LONG lBatchSize = 1;
    BOOL bBatchExact = FALSE;
    LONG lListSize = 100;
    DWORD dwPriority = 0;
    BOOL m_bUseOutputQueue = FALSE;
    COutputQueue* m_pOutputQueue = nullptr; // between Active and Inactive, when switched on; m_csDelivery

private:
    // Detaches the queue under the delivery lock; the caller deletes it.
    COutputQueue* TakeOutputQueue();
    // Deletes a detached queue. One whose thread is still inside a downstream Receive after a
    // short wait is left to a thread of its own, so that a blocked sink does not hold a stop up.
    void RetireOutputQueue(COutputQueue* pQueue);
    // Closes the threads of retired queues that have ended; with bWait, waits for all of them.
    void ReapRetiredQueues(bool bWait);

    CCritSec m_csDelivery;                 // held by the deliveries while they use m_pOutputQueue
    std::vector<HANDLE> m_vecQueueReapers; // m_csDelivery: threads deleting retired queues
    CKaiBaseFilter* const m_pKaiFilter;
};
