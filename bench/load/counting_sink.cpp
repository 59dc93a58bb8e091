// The counting sink filter of the load program.
#include "counting_sink.h"

#include "load_stats.h"

#include <baseclasses/mediatype.h>

#include <cstring>
#include <string>

namespace kst_load {

namespace {

const CLSID CLSID_CountingSink = {0x3B0E6D52, 0x8E21, 0x4C1F, {0xA7, 0x4D, 0x19, 0x62, 0x0F, 0x5A, 0xC3, 0x11}};

// Reads every byte once: a sum of the 64-bit words and the bytes after them.
std::uint64_t Touch(const BYTE* p, std::size_t cb) noexcept {
    // The sum wraps modulo 2^64, which is well defined for unsigned arithmetic. With cb = 20,
    // nWords is 2: the first loop adds bytes 0 to 15 as two words and the second adds bytes 16 to
    // 19 one by one.
    std::uint64_t sum = 0;
    const std::size_t nWords = cb / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < nWords; ++i) {
        std::uint64_t w;
        // Copied rather than read through a cast pointer, because p need not be aligned for a
        // 64-bit word.
        std::memcpy(&w, p + i * sizeof w, sizeof w);
        sum += w;
    }
    for (std::size_t i = nWords * sizeof(std::uint64_t); i < cb; ++i)
        sum += p[i];
    return sum;
}

} // namespace

CCountingInputPin::CCountingInputPin(CCountingSinkFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                                     int iIndex, CDeliveryRecorder* pRecorder, LONG cBuffers)
    : CBaseInputPin(u"counting input pin", pFilter, pLock, phr, pName), m_iIndex(iIndex), m_pRecorder(pRecorder),
      m_cBuffers(cBuffers) {}

HRESULT CCountingInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    // The count is tested before the pointer, so a pin without a requirement answers E_NOTIMPL
    // even for a null pProps.
    if (m_cBuffers <= 0) return E_NOTIMPL;
    if (pProps == nullptr) return E_POINTER;
    *pProps = ALLOCATOR_PROPERTIES{};
    // Size, alignment and prefix stay zero, so the pin states a wish about the buffer count alone.
    pProps->cBuffers = m_cBuffers;
    return S_OK;
}

HRESULT CCountingInputPin::CheckMediaType(const CMediaType* pmt) {
    // A block shorter than WAVEFORMATEX is turned down here, which keeps types that SetMediaType
    // could not read from being accepted. S_FALSE means "not this type" and is not a failure code.
    if (pmt == nullptr || pmt->Format() == nullptr || pmt->FormatLength() < sizeof(WAVEFORMATEX)) return S_FALSE;
    return *pmt->Type() == MEDIATYPE_Audio && *pmt->FormatType() == FORMAT_WaveFormatEx ? S_OK : S_FALSE;
}

HRESULT CCountingInputPin::SetMediaType(const CMediaType* pmt) {
    if (pmt != nullptr && pmt->Format() != nullptr && pmt->FormatLength() >= sizeof(WAVEFORMATEX)) {
        WAVEFORMATEX wfx;
        std::memcpy(&wfx, pmt->Format(), sizeof wfx);
        // 16 bits give 2 bytes and 24 bits give 3. Below 8 bits the result is held at 1, because
        // Receive divides by this value.
        m_iBytesPerValue = wfx.wBitsPerSample >= 8 ? wfx.wBitsPerSample / 8 : 1;
    }
    return CBaseInputPin::SetMediaType(pmt);
}

HRESULT CCountingInputPin::Receive(IMediaSample* pSample) {
    // Taken before the base class runs, so the reported duration covers its checks as well as the
    // reading of the data.
    const std::int64_t llBegin = NowNs();
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    // S_FALSE, the base class's answer while flushing, also ends here: a sample that was not
    // accepted leaves the counters and the recorder untouched.
    if (hr != S_OK) return hr;
    BYTE* pData = nullptr;
    pSample->GetPointer(&pData);
    const LONG lActual = pSample->GetActualDataLength();
    // The base class's Receive has just filled m_SampleProps for this sample. The flag is counted
    // before the test for data, so an empty sample can raise both counters.
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0)
        m_cDiscontinuities.fetch_add(1, std::memory_order_relaxed);
    if (pData == nullptr || lActual <= 0) {
        m_cEmptySamples.fetch_add(1, std::memory_order_relaxed);
        return S_OK;
    }
    const auto cb = static_cast<std::size_t>(lActual);
    m_ullChecksum.fetch_add(Touch(pData, cb), std::memory_order_relaxed);
    m_cbBytes.fetch_add(cb, std::memory_order_relaxed);
    // The value before the increment is the block number, starting at 0. Empty samples returned
    // earlier and take no number, which keeps the numbering equal across pins; the recorder
    // matches the pins' deliveries by it.
    const std::uint64_t ullBlock = m_cDataSamples.fetch_add(1, std::memory_order_relaxed);
    // The recorder gets values, not bytes: 4000 bytes at 2 bytes per value are 2000 values. The
    // end time is read here, after Touch has gone through the data.
    if (m_pRecorder != nullptr)
        m_pRecorder->OnReceive(m_iIndex, ullBlock, cb / static_cast<std::size_t>(m_iBytesPerValue), llBegin, NowNs());
    return S_OK;
}

CCountingSinkFilter::CCountingSinkFilter(int nPins, CDeliveryRecorder* pRecorder, LONG cBuffers)
    : CBaseFilter(u"counting sink", nullptr, &m_csFilter, CLSID_CountingSink) {
    for (int i = 0; i < nPins; ++i) {
        const std::string digits = std::to_string(i + 1);
        // Decimal digits are ASCII, so widening them char by char gives the right UTF-16 text;
        // index 0 becomes "In1".
        const std::u16string name = u"In" + std::u16string(digits.begin(), digits.end());
        HRESULT hr = S_OK;
        m_pins.push_back(
            std::make_unique<CCountingInputPin>(this, &m_csFilter, &hr, name.c_str(), i, pRecorder, cBuffers));
    }
}

// m_pins is declared after m_csFilter, so the pins are destroyed before the lock they were given.
CCountingSinkFilter::~CCountingSinkFilter() = default;

CCountingSinkFilter* CCountingSinkFilter::Create(int nPins, CDeliveryRecorder* pRecorder, LONG cBuffers) {
    auto* pFilter = new CCountingSinkFilter(nPins, pRecorder, cBuffers);
    // A new base-class object starts with a reference count of zero. This call makes the one
    // reference that the caller owns and ends with Release.
    pFilter->NonDelegatingAddRef();
    return pFilter;
}

int CCountingSinkFilter::GetPinCount() { return static_cast<int>(m_pins.size()); }

CBasePin* CCountingSinkFilter::GetPin(int n) { return Pin(n); }

CCountingInputPin* CCountingSinkFilter::Pin(int n) {
    return n >= 0 && static_cast<std::size_t>(n) < m_pins.size() ? m_pins[static_cast<std::size_t>(n)].get() : nullptr;
}

} // namespace kst_load
