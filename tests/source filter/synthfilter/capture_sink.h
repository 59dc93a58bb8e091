// A capturing sink filter on the platform's base classes: any number of input pins that accept
// the synthesizer's sample formats and record every media sample with its data, times, flags
// and the maker's sample properties. Tests wait for samples on the condition the pins signal.
#pragma once

#include <baseclasses/basefilter.h>
#include <baseclasses/inputpin.h>
#include <kairon/kstcomponents.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace capture {

// One received media sample.
struct CapturedSample {
    std::vector<BYTE> data; // the actual data
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 0;
    bool bTimeValid = false;
    bool bDiscontinuity = false;
    bool bPreroll = false;
    bool bHasProperties = false; // the sample carried the maker's sample properties
    KAI_SAMPLE_PROPERTIES props{};

    // The data as values of type T.
    template <class T>
    std::vector<T> Values() const {
        std::vector<T> values(data.size() / sizeof(T));
        if (!values.empty()) std::memcpy(values.data(), data.data(), values.size() * sizeof(T));
        return values;
    }
};

class CCaptureSinkFilter;

class CCaptureInputPin final : public CBaseInputPin {
public:
    CCaptureInputPin(CCaptureSinkFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);

    // Standard audio and double-rate wave types with a format block.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;

    // Blocks until at least n samples have arrived (no time limit: wait only for samples that
    // were handed to the pin's queue).
    void WaitForSamples(std::size_t n);
    std::vector<CapturedSample> Samples();
    std::size_t SampleCount();
    // Forgets what arrived so far.
    void Clear();

    // While set, the pin refuses every type (connections and QueryAccept).
    std::atomic<bool> m_bRefuseTypes{false};
    // Called first in every type check (connections and QueryAccept), on the asking thread.
    std::function<void()> m_onCheckMediaType;

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<CapturedSample> m_samples; // guarded by m_mutex
};

class CCaptureSinkFilter final : public CBaseFilter {
public:
    // A sink with nPins input pins named "In1", "In2", ..., with one reference.
    static CCaptureSinkFilter* Create(int nPins);
    ~CCaptureSinkFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    CCaptureInputPin* Pin(int n);

private:
    explicit CCaptureSinkFilter(int nPins);
    CCritSec m_csFilter;
    std::vector<std::unique_ptr<CCaptureInputPin>> m_pins;
};

} // namespace capture
