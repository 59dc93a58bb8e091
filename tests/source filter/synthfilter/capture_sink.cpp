// The capturing sink filter: input pins that record what arrives.
#include "capture_sink.h"

#include <baseclasses/comptr.h>
#include <baseclasses/mediatype.h>
#include <kairon/kstmediatypes.h>

#include <cstring>
#include <string>

namespace capture {

namespace {

const CLSID CLSID_CaptureSink = {0x6A1F0C3E, 0x52D4, 0x4B77, {0x9A, 0x10, 0x3C, 0x5E, 0x77, 0x12, 0x40, 0x01}};

} // namespace

CCaptureInputPin::CCaptureInputPin(CCaptureSinkFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(u"capture input pin", pFilter, pLock, phr, pName) {}

// Refusal is S_FALSE, not an error code. Audio needs both the major type and the wave format type
// to match, while for the double-rate type the major type and a non-null format block are enough.
HRESULT CCaptureInputPin::CheckMediaType(const CMediaType* pmt) {
    if (m_onCheckMediaType) m_onCheckMediaType();
    if (pmt == nullptr || pmt->Format() == nullptr || m_bRefuseTypes.load()) return S_FALSE;
    if (*pmt->Type() == MEDIATYPE_Audio && *pmt->FormatType() == FORMAT_WaveFormatEx) return S_OK;
    if (*pmt->Type() == MEDIATYPE_KstDoubleRateWave) return S_OK;
    return S_FALSE;
}

// Only samples the base class answers with S_OK are recorded; any other result goes back to the
// caller unchanged. The base call must come first, because the flags and times below are read from
// m_SampleProps, which it fills for this sample.
HRESULT CCaptureInputPin::Receive(IMediaSample* pSample) {
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    CapturedSample captured;
    BYTE* pData = nullptr;
    pSample->GetPointer(&pData);
    const LONG lActual = pSample->GetActualDataLength();
    // A sample with no actual data is still recorded, with an empty vector, so it counts towards
    // WaitForSamples.
    if (pData != nullptr && lActual > 0) captured.data.assign(pData, pData + lActual);
    const DWORD dwFlags = m_SampleProps.dwSampleFlags;
    captured.tStart = m_SampleProps.tStart;
    captured.tStop = m_SampleProps.tStop;
    captured.bTimeValid = (dwFlags & AM_SAMPLE_TIMEVALID) != 0;
    captured.bDiscontinuity = (dwFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
    captured.bPreroll = (dwFlags & AM_SAMPLE_PREROLL) != 0;
    CComPtr<IKaiSampleProperties> props;
    if (SUCCEEDED(pSample->QueryInterface(IID_IKaiSampleProperties, reinterpret_cast<void**>(&props))) && props) {
        BYTE* pBlock = nullptr;
        DWORD cbBlock = 0;
        // The size check keeps the memcpy from reading past a block shorter than the structure;
        // such a sample is kept with bHasProperties false.
        if (SUCCEEDED(props->GetPropertyBlock(&pBlock, &cbBlock)) && pBlock != nullptr &&
            cbBlock >= sizeof(KAI_SAMPLE_PROPERTIES)) {
            std::memcpy(&captured.props, pBlock, sizeof(KAI_SAMPLE_PROPERTIES));
            captured.bHasProperties = true;
        }
        // The block is freed here whether or not it was used; CoTaskMemFree accepts null.
        CoTaskMemFree(pBlock);
    }
    // The lock is taken only once the sample is fully copied, so readers are held up just for the
    // push.
    std::lock_guard lock(m_mutex);
    m_samples.push_back(std::move(captured));
    m_arrived.notify_all();
    return S_OK;
}

// The count starts again after Clear: with three samples cleared, waiting for 1 needs a fourth
// arrival.
void CCaptureInputPin::WaitForSamples(std::size_t n) {
    std::unique_lock lock(m_mutex);
    m_arrived.wait(lock, [&] { return m_samples.size() >= n; });
}

// Returns a copy made under the lock, so the caller can read it while more samples arrive.
std::vector<CapturedSample> CCaptureInputPin::Samples() {
    std::lock_guard lock(m_mutex);
    return m_samples;
}

std::size_t CCaptureInputPin::SampleCount() {
    std::lock_guard lock(m_mutex);
    return m_samples.size();
}

void CCaptureInputPin::Clear() {
    std::lock_guard lock(m_mutex);
    m_samples.clear();
}

CCaptureSinkFilter::CCaptureSinkFilter(int nPins)
    : CBaseFilter(u"capture sink", nullptr, &m_csFilter, CLSID_CaptureSink) {
    for (int i = 0; i < nPins; ++i) {
        // Names count from 1 but indices from 0, so Pin(0) is "In1".
        const std::string digits = std::to_string(i + 1);
        const std::u16string name = u"In" + std::u16string(digits.begin(), digits.end());
        HRESULT hr = S_OK;
        m_pins.push_back(std::make_unique<CCaptureInputPin>(this, &m_csFilter, &hr, name.c_str()));
    }
}

CCaptureSinkFilter::~CCaptureSinkFilter() = default;

CCaptureSinkFilter* CCaptureSinkFilter::Create(int nPins) {
    auto* pFilter = new CCaptureSinkFilter(nPins);
    // A base class object starts with a count of zero; this reference belongs to the caller, whose
    // Release destroys the filter.
    pFilter->NonDelegatingAddRef();
    return pFilter;
}

int CCaptureSinkFilter::GetPinCount() { return static_cast<int>(m_pins.size()); }

CBasePin* CCaptureSinkFilter::GetPin(int n) { return Pin(n); }

// An index outside the range gives null, and GetPin relies on that. The pointer stays owned by
// m_pins, with no reference added.
CCaptureInputPin* CCaptureSinkFilter::Pin(int n) {
    return n >= 0 && static_cast<std::size_t>(n) < m_pins.size() ? m_pins[static_cast<std::size_t>(n)].get() : nullptr;
}

} // namespace capture
