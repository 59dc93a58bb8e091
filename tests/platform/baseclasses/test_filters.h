// Test filters on the filter base classes: a source with one output pin that delivers
// through its allocator (optionally through a COutputQueue), and the capturing sink set up
// for the suite.
#pragma once

#include "capture_sink.h"

#include <baseclasses/streams.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace kst_test {

// An audio media type with a WAVEFORMATEX of the given tag and bits (one channel).
CMediaType AudioType(WORD wFormatTag, WORD wBitsPerSample, DWORD nSamplesPerSec = 1000);

class CTestSourceFilter;

class CTestOutputPin final : public CBaseOutputPin {
public:
    CTestOutputPin(CTestSourceFilter* pFilter, CCritSec* pLock, HRESULT* phr);
    ~CTestOutputPin() override;

    // Accepts the types in m_accepted (any type when it is empty).
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Proposes m_proposed in order.
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    // Asks for m_cBuffers buffers of m_cbBuffer bytes, or more if the input pin wants.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    // Creates the output queue (when m_bUseQueue) and commits the allocator.
    HRESULT Active() override;
    // Deletes the queue, then decommits.
    HRESULT Inactive() override;
    // Through the queue when there is one (it takes a reference of its own).
    HRESULT Deliver(IMediaSample* pSample) override;
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // Fills a sample with cb bytes of value and start time t and delivers it.
    HRESULT SendSample(BYTE value, REFERENCE_TIME t, LONG cb = 4);
    IMemAllocator* Allocator() const { return m_pAllocator; }
    COutputQueue* Queue() const { return m_pQueue; }

    std::vector<CMediaType> m_proposed;
    std::vector<CMediaType> m_accepted;
    LONG m_cBuffers = 2;
    LONG m_cbBuffer = 64;
    bool m_bUseQueue = false;
    int m_completeConnects = 0;

private:
    COutputQueue* m_pQueue = nullptr;
};

class CTestSourceFilter final : public CBaseFilter {
public:
    // A new source with one reference.
    static CTestSourceFilter* Create();
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    CTestOutputPin* Pin() { return &m_pin; }
    LONG RefCount() const { return m_cRef.load(); }

private:
    CTestSourceFilter();
    CCritSec m_csFilter;
    CTestOutputPin m_pin;
};

// The suite's sink: the capturing sink with one pin "In" that accepts every type until a test
// lists the ones it accepts; one reference.
CCaptureSink* CreateTestSink();

} // namespace kst_test
