// CBaseInputPin: an input pin receiving media samples through IMemInputPin: allocator
// offer and notification, Receive with the state, flushing and format-change checks, and
// the flush protocol.
//
// Lock model: allocator changes and flush state changes take the filter lock m_pLock.
// Receive runs on the upstream streaming thread without it; the flushing and run-time
// error flags are atomic. m_SampleProps belongs to the streaming thread.
#pragma once

#include <atomic>

#include <baseclasses/basepin.h>

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    // IMemInputPin, then the CBasePin interfaces.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    // Our allocator (created on first request) with one reference.
    HRESULT GetAllocator(IMemAllocator** ppAllocator) override;
    // Takes the allocator the output pin decided on.
    HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    // E_NOTIMPL: no particular requirements.
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // Checks the streaming state (CheckStreaming: VFW_E_WRONG_STATE when stopped, S_FALSE
    // while flushing, VFW_E_RUNTIME_ERROR after a run-time error), records the sample's
    // properties and checks a changed media type. Derived pins call this first and process
    // the sample when it returns S_OK.
    HRESULT Receive(IMediaSample* pSample) override;
    // Receive for each sample until one does not answer S_OK.
    HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
    // S_OK when a downstream pin of the filter may block (or there is none), else S_FALSE.
    HRESULT ReceiveCanBlock() override;

    // IPin
    HRESULT BeginFlush() override;
    // Ends the flush and clears the run-time error flag.
    HRESULT EndFlush() override;

    // IQualityControl: passes the message on to the quality sink when one is set.
    HRESULT Notify(IBaseFilter* pSender, Quality q) override;

    // Decommits and releases the allocator.
    HRESULT BreakConnect() override;
    // Decommits the allocator, ends a flush and clears the run-time error flag.
    HRESULT Inactive() override;

    BOOL IsReadOnly() const noexcept { return m_bReadOnly ? TRUE : FALSE; }
    BOOL IsFlushing() const noexcept { return m_bFlushing.load() ? TRUE : FALSE; }
    // S_OK when samples may be received now.
    virtual HRESULT CheckStreaming();
    // Sends a quality message to the quality sink (VFW_E_NOT_FOUND without one).
    HRESULT PassNotify(Quality& q);
    // The properties of the sample being received.
    AM_SAMPLE2_PROPERTIES* SampleProps() noexcept { return &m_SampleProps; }

protected:
    IMemAllocator* m_pAllocator = nullptr; // referenced; guarded by m_pLock
    bool m_bReadOnly = false;
    std::atomic<bool> m_bFlushing{false};
    AM_SAMPLE2_PROPERTIES m_SampleProps{};

private:
    void FreeSampleMediaType();
    AM_MEDIA_TYPE* m_pOwnedSampleType = nullptr; // a changed type copied out of a sample
};
