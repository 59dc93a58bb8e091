// The load program's sink filter: one input pin per channel on the platform's base classes,
// as an application's consumer would be. Each Receive reads every byte of the sample's data
// (a checksum over it), counts the sample and reports it to the delivery recorder. The pins
// take the upstream allocator (the maker's), so samples arrive through the source pins'
// output queues exactly as in an application's graph.
#pragma once

#include "delivery_recorder.h"

#include <baseclasses/basefilter.h>
#include <baseclasses/inputpin.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kst_load {

class CCountingSinkFilter;

class CCountingInputPin final : public CBaseInputPin {
public:
    CCountingInputPin(CCountingSinkFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, int iIndex,
                      CDeliveryRecorder* pRecorder, LONG cBuffers);

    // Standard audio types with a wave format block.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Notes the bytes per value of the connection.
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    // The buffer count asked of the upstream allocator, as an application that wants deeper
    // buffering would; E_NOTIMPL (no requirement) when it is 0.
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;

    std::uint64_t DataSamples() const noexcept { return m_cDataSamples.load(); }
    std::uint64_t EmptySamples() const noexcept { return m_cEmptySamples.load(); }
    std::uint64_t Bytes() const noexcept { return m_cbBytes.load(); }
    std::uint64_t Discontinuities() const noexcept { return m_cDiscontinuities.load(); }
    std::uint64_t Checksum() const noexcept { return m_ullChecksum.load(); }
    int BytesPerValue() const noexcept { return m_iBytesPerValue; }

private:
    const int m_iIndex;
    CDeliveryRecorder* const m_pRecorder;
    const LONG m_cBuffers;
    int m_iBytesPerValue = 1; // set while connecting
    std::atomic<std::uint64_t> m_cDataSamples{0};
    std::atomic<std::uint64_t> m_cEmptySamples{0};
    std::atomic<std::uint64_t> m_cbBytes{0};
    std::atomic<std::uint64_t> m_cDiscontinuities{0};
    std::atomic<std::uint64_t> m_ullChecksum{0};
};

class CCountingSinkFilter final : public CBaseFilter {
public:
    // A sink with nPins pins named "In1", "In2", ..., with one reference; each pin asks for
    // cBuffers buffers (0: no requirement).
    static CCountingSinkFilter* Create(int nPins, CDeliveryRecorder* pRecorder, LONG cBuffers = 0);
    ~CCountingSinkFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    CCountingInputPin* Pin(int n);

private:
    CCountingSinkFilter(int nPins, CDeliveryRecorder* pRecorder, LONG cBuffers);
    CCritSec m_csFilter;
    std::vector<std::unique_ptr<CCountingInputPin>> m_pins;
};

} // namespace kst_load
