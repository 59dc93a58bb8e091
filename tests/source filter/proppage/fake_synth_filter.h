// A stand-in for the synthesizer filter as its property page sees it: the sampling interface
// with the filter's ranges and limits, the page-message registration with the filter's
// sending rules, the filter states, and channel pins with their enable switch. It records the
// calls that change something, so tests can check what reached the filter, and refuses them
// on request. It takes a value as sent: what the engine makes of one (rounding, its own
// limits) is tested over the real filter.
//
// Lock model: m_csFilter stands for the filter lock (reentrant). It is taken by the methods
// that take the real filter's lock (the sampling methods except the overrange threshold,
// Pause, Run, Stop, a pin's connection) and is held while the state messages and the
// connection message of a connection are sent, as the real filter does. m_mutexLog is a leaf
// lock around the call log. Everything else is atomic or fixed after construction.
#pragma once

#include <kairon/kstdaq.h>
#include <kairon/kstpin.h>
#include <platform/dshow.h>
#include <platform/window.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace proppage_test {

class FakeChannelPin;

class FakeSynthFilter final : public IBaseFilter, public IKstDaqSampling7, public IKstNotifyPropertyPage {
public:
    // A filter with 16 channels and iPins pins (channels from iPins on have none), one
    // reference for the caller; bNotify: whether it answers IKstNotifyPropertyPage.
    explicit FakeSynthFilter(int iPins = 16, bool bNotify = true);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPersist, IMediaFilter, IBaseFilter
    STDMETHODIMP GetClassID(CLSID* pClassID) override;
    // The state changes send the state message while the filter lock is held.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // IKstDaqSampling7
    STDMETHODIMP GetChannelInputRange(INT iChannel, double* pdRange) override;
    STDMETHODIMP GetInputRangeCount(INT* piCount) override;
    STDMETHODIMP GetInputRangeValue(INT iIndex, double* pdRange) override;
    STDMETHODIMP SetChannelInputRange(INT iChannel, double dRange) override;
    STDMETHODIMP GetInputMode(INT iChannel, INT* piMode) override;
    STDMETHODIMP SetInputMode(INT iChannel, INT iMode) override;
    STDMETHODIMP GetInputModeCount(INT* piCount) override;
    STDMETHODIMP GetInputModeDefault(BOOL bFlag, INT* piMode) override;
    STDMETHODIMP GetFrequency(double* pdFrequency) override;
    STDMETHODIMP GetFrequencyMax(double* pdMaxFrequency) override;
    STDMETHODIMP GetFrequencyMin(double* pdMinFrequency) override;
    STDMETHODIMP GetFrequencyNearest(double* pdFrequency, INT iMode) override;
    STDMETHODIMP SetFrequency(double dFrequency, INT iMode) override;
    STDMETHODIMP GetSamplingOption16(INT* pValue) override;
    STDMETHODIMP GetSamplingOption17(INT* pValue) override;
    STDMETHODIMP GetSamplingOption18(INT* pValue) override;
    STDMETHODIMP GetSamplingOption19(INT* pValue) override;
    STDMETHODIMP SamplingReserved20() override;
    STDMETHODIMP GetChannelEnable(INT iChannel, BOOL* pbEnable) override;
    STDMETHODIMP SetChannelEnable(INT iChannel, BOOL bEnable) override;
    STDMETHODIMP GetChannelCountMax(INT* piCount) override;
    STDMETHODIMP GetChannelCount(INT* piCount) override;
    STDMETHODIMP GetRingBufferLength(DWORD* pdwSamples) override;
    STDMETHODIMP SetRingBufferLength(DWORD dwSamples) override;
    STDMETHODIMP GetBufferLenTime(double* pdSeconds) override;
    STDMETHODIMP SetBufferLenTime(double dSeconds) override;
    STDMETHODIMP GetMediaSampleLenTime(double* pdSeconds) override;
    STDMETHODIMP SetMediaSampleLenTime(double dSeconds) override;
    STDMETHODIMP GetSampleFormat(INT iChannel, WORD* pwFormatTag, WORD* pwBitsPerSample) override;
    STDMETHODIMP SetSampleFormat(INT iChannel, WORD wFormatTag, WORD wBitsPerSample) override;
    STDMETHODIMP GetOverrangeThreshold(double* pdPercent) override;
    STDMETHODIMP SetOverrangeThreshold(double dPercent) override;
    STDMETHODIMP SamplingReserved35() override { return E_NOTIMPL; }
    STDMETHODIMP SamplingReserved36() override { return E_NOTIMPL; }
    STDMETHODIMP GetSignalAmplOn(BOOL* pbSignalAmplOn) override;
    STDMETHODIMP SetSignalAmplOn(BOOL bOn) override;
    STDMETHODIMP GetSignalAmplInterval(double* pdIntervalInSec) override;
    STDMETHODIMP SetSignalAmplInterval(double dIntervalInSec) override;
    STDMETHODIMP GetActSignalAmpl(INT* piChannel, double* pdSignalAmpl) override;
    STDMETHODIMP SamplingReserved42() override { return E_NOTIMPL; }
    STDMETHODIMP SamplingReserved43() override { return E_NOTIMPL; }
    STDMETHODIMP SamplingReserved44() override { return E_NOTIMPL; }
    STDMETHODIMP SamplingReserved45() override { return E_NOTIMPL; }
    STDMETHODIMP SamplingReserved46() override { return E_NOTIMPL; }
    STDMETHODIMP SamplingReserved47() override { return E_NOTIMPL; }
    STDMETHODIMP SamplingReserved48() override { return E_NOTIMPL; }
    STDMETHODIMP SamplingReserved49() override { return E_NOTIMPL; }
    STDMETHODIMP SamplingReserved50() override { return E_NOTIMPL; }
    STDMETHODIMP SamplingReserved51() override { return E_NOTIMPL; }
    STDMETHODIMP SamplingReserved52() override { return E_NOTIMPL; }
    STDMETHODIMP SamplingReserved53() override { return E_NOTIMPL; }
    STDMETHODIMP SamplingReserved54() override { return E_NOTIMPL; }
    STDMETHODIMP SamplingReserved55() override { return E_NOTIMPL; }

    // IKstNotifyPropertyPage: no lock; each sends at once as the real filter does.
    STDMETHODIMP SetNotifyWindow(HWND hWnd) override;
    STDMETHODIMP SetStateMessage(UINT uMsg) override;
    STDMETHODIMP SetConnectionMessage(UINT uMsg) override;
    STDMETHODIMP SetChangeMessage(UINT uMsg) override;

    // ---- For the tests ----
    // Connects pin i (the connection message 1 goes out under the filter lock) or disconnects
    // it (message 0, without the lock).
    void ConnectPin(int i);
    void DisconnectPin(int i);
    // Channel settings set behind the page's back, as another client would.
    void SetChannelState(int iChannel, int iGainCode, WORD wFormatTag, WORD wBitsPerSample, BOOL bEnabled);
    // Makes SetFrequency fail with hr without changing the rate (S_OK: normal behaviour).
    void FailSetFrequency(HRESULT hr) { m_hrSetFrequencyFailure = hr; }
    // Makes SetMediaSampleLenTime fail with hr without changing the length (S_OK: normal).
    void FailSetMediaSampleLenTime(HRESULT hr) { m_hrSetMediaSampleFailure = hr; }
    // Makes SetChannelEnable, SetSampleFormat and SetChannelInputRange fail with hr without
    // changing anything, as the real filter refuses them (S_OK: normal behaviour).
    void FailChannelSetters(HRESULT hr) { m_hrChannelSetterFailure = hr; }

    // The filter lock, as a graph thread would hold it.
    void LockFilter() { m_csFilter.lock(); }
    void UnlockFilter() { m_csFilter.unlock(); }
    // Blocks until another thread waits for the filter lock.
    void WaitForLockWaiter();

    // The recorded calls ("SetFrequency(1000, 1)", "SetNotifyWindow(window)", ...) and the
    // page messages sent ("sent 1124 1"), in order.
    std::vector<std::string> Calls() const;
    void ClearCalls();
    // Only the calls whose text begins with prefix.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    HWND NotifyWindow() const { return m_hNotifyWnd.load(); }
    // What the filter holds now.
    double Frequency() const { return m_dFrequency.load(); }
    double OverrangeThreshold() const { return m_dOverrangeThreshold.load(); }
    double MediaSampleLenTime() const { return m_dMediaSampleLenTime.load(); }
    double BufferLenTime() const { return m_dBufferLenTime.load(); }
    int GainCode(int iChannel) const;
    BOOL PinEnabled(int iChannel) const;
    void SampleFormat(int iChannel, WORD* pwFormatTag, WORD* pwBitsPerSample) const;

    // The full-scale voltages of the gain codes 0, 10, ..., 70.
    static const double kInputRanges[8];
    static constexpr int kChannels = 16;

private:
    ~FakeSynthFilter();
    // The lock for a locked method; counts the threads that have to wait for it.
    std::unique_lock<std::recursive_mutex> Lock();
    void Record(const std::string& call);
    // Sends a page message when both the window and the id are set.
    void SendPageMessage(UINT uMsg, LPARAM lParam);
    FakeChannelPin* PinOf(int iChannel) const; // null without a pin

    std::atomic<ULONG> m_cRef{1};
    const bool m_bNotify;
    std::vector<FakeChannelPin*> m_vecPins; // one reference each; fixed after construction

    mutable std::recursive_mutex m_csFilter;
    std::mutex m_mutexWaiters;
    std::condition_variable m_cvWaiters;
    int m_iWaiters = 0; // guarded by m_mutexWaiters

    mutable std::mutex m_mutexLog;
    std::vector<std::string> m_vecCalls; // guarded by m_mutexLog

    std::atomic<FILTER_STATE> m_state{State_Stopped};
    std::atomic<double> m_dFrequency{12800.0};
    std::atomic<double> m_dOverrangeThreshold{99.85};
    std::atomic<double> m_dMediaSampleLenTime{0.1};
    std::atomic<double> m_dBufferLenTime{1.0};
    std::atomic<BOOL> m_bSignalAmplOn{FALSE};
    std::atomic<double> m_dSignalAmplInterval{1.0};
    std::atomic<int> m_iGainCode[kChannels] = {};
    std::atomic<HRESULT> m_hrSetFrequencyFailure{S_OK};
    std::atomic<HRESULT> m_hrSetMediaSampleFailure{S_OK};
    std::atomic<HRESULT> m_hrChannelSetterFailure{S_OK};

    std::atomic<HWND> m_hNotifyWnd{nullptr};
    std::atomic<UINT> m_uStateMsg{0};
    std::atomic<UINT> m_uConnectMsg{0};
    std::atomic<UINT> m_uChangeMsg{0};
};

// A channel pin: an output pin with the maker's pin interface, whose enable switch and sample
// format the filter's channel methods use.
class FakeChannelPin final : public IPin, public IKstPin {
public:
    FakeChannelPin(FakeSynthFilter* pFilter, int iChannel);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPin: an output pin; connections are made by the filter's test helpers.
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
    STDMETHODIMP ConnectedTo(IPin** pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return VFW_E_NOT_CONNECTED; }
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_FALSE; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IKstPin: the enable switch; the pin-property plumbing is not reached by the page.
    STDMETHODIMP GetPinProperties(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP SetSourceProperties(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP DeliverPinProperties() override { return E_NOTIMPL; }
    STDMETHODIMP GetChannelInfo(void**) override { return E_NOTIMPL; }
    STDMETHODIMP ForwardChannelInfo(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSignalInfo(void**) override { return E_NOTIMPL; }
    STDMETHODIMP ForwardSignalInfo(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP GetEnabled(INT* pbEnabled) override;
    STDMETHODIMP SetEnabled(INT bEnabled) override;
    STDMETHODIMP DeliverEnabled() override { return S_OK; }
    STDMETHODIMP GetPrerollSampleCount(UINT* pdwCount) override;
    STDMETHODIMP SetPrerollSampleCount(UINT) override { return S_OK; }
    STDMETHODIMP UpdatePrerollSampleCount() override { return S_OK; }

    std::atomic<INT> m_bEnabled{1};
    std::atomic<bool> m_bConnected{false};
    std::atomic<WORD> m_wFormatTag{0xB370};
    std::atomic<WORD> m_wBitsPerSample{32};
    const int m_iChannel;

private:
    ~FakeChannelPin() = default;
    std::atomic<ULONG> m_cRef{1};
    FakeSynthFilter* const m_pFilter; // not referenced: the filter owns the pin
};

} // namespace proppage_test
