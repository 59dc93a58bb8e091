// CBaseOutputPin: an output pin that delivers media samples to a connected IMemInputPin:
// allocator negotiation at connection, commit and decommit with the streaming state, and
// delivery of samples, end of stream, flushes and segments.
//
// Lock model: connection work runs under the filter lock (CBasePin). Delivery runs on the
// streaming thread without it; the allocator and input pin pointers change only while the
// filter is stopped.
#pragma once

#include <baseclasses/basepin.h>

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);

    // Negotiates the allocator once the type is agreed.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // The peer must be an input pin offering IMemInputPin.
    HRESULT CheckConnect(IPin* pPin) override;
    // Decommits and releases the allocator and releases the peer's IMemInputPin.
    HRESULT BreakConnect() override;
    // Commit the allocator (VFW_E_NO_ALLOCATOR without one).
    HRESULT Active() override;
    // Decommit the allocator and clear the run-time error flag.
    HRESULT Inactive() override;

    // The input pin's allocator when DecideBufferSize and NotifyAllocator accept it, else our
    // own (InitAllocator) with the same steps; the input pin's requirements are passed to
    // DecideBufferSize (an alignment of 0 becomes 1). *ppAlloc is null on failure.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
    // Sets the buffer count and size on pAlloc (SetProperties), given the input pin's request.
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
    // A free sample of the allocator (E_NOINTERFACE without one).
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                      DWORD dwFlags);
    // Hands the sample to the input pin's Receive (VFW_E_NOT_CONNECTED when unconnected); the
    // caller keeps its reference.
    virtual HRESULT Deliver(IMediaSample* pSample);
    // A new allocator: the registered memory allocator class, else a CMemAllocator.
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // Streaming calls flow downstream only: E_UNEXPECTED on an output pin.
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

protected:
    IMemAllocator* m_pAllocator = nullptr; // referenced while connected
    IMemInputPin* m_pInputPin = nullptr;   // the peer's IMemInputPin, referenced while connected
};

// A memory allocator: the registered memory allocator class, else a new CMemAllocator.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);
