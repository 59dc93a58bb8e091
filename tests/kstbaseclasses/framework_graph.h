// Test filters on the framework: a source of numbered framework pins, a filter with input
// pins, the capturing sink set up for the suite (its pin can carry IKstPin), a plain
// pass-through filter, and a window that records the messages it is sent.
#pragma once

#include "capture_sink.h"

#include <baseclasses/inputpin.h>
#include <baseclasses/mediatype.h>
#include <kairon/kstpin.h>
#include <kstbaseclasses/kaioutputpin.h>
#include <kstbaseclasses/kaisourcefilter.h>
#include <platform/window.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace kst_test {

// The type every test pin proposes and accepts: audio, IEEE float, 32 bits.
CMediaType TestMediaType();

// ---- Framework source ------------------------------------------------------------------------

class CFrameworkPin final : public CKaiOutputPin {
public:
    CFrameworkPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    // Two buffers of 64 bytes.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

    IPin* AsPin() { return static_cast<IPin*>(this); }
    IKstPin* AsKstPin() { return static_cast<IKstPin*>(this); }
    IMemAllocator* Allocator() const { return m_pAllocator; }
    COutputQueue* Queue() const { return m_pOutputQueue; }
    IUnknown* PinProperties() const { return m_pPinProperties; }
    BOOL UsesOutputQueue() const { return m_bUseOutputQueue; }
    struct QueueParams {
        BOOL bAuto, bQueue;
        LONG lBatchSize;
        BOOL bBatchExact;
        LONG lListSize;
        DWORD dwPriority;
    };
    QueueParams Params() const { return {bAuto, bQueue, lBatchSize, bBatchExact, lListSize, dwPriority}; }
    LONG OwnRefCount() const { return m_cRef.load(); }

    HRESULT m_hrDecideBufferSize = S_OK;
};

// A source filter over CKaiSourceFilter whose output pins are CFrameworkPin.
class CFrameworkSource : public CKaiSourceFilter {
public:
    // A new filter with one reference and nPins output pins.
    static CFrameworkSource* Create(int nPins);

    int GetPinCount() override;
    HRESULT CreateOutputPin(LPCWSTR pObjectName, LPCWSTR pPinName, int iNumber, CKaiOutputPin** ppPin) override;
    int GetPropertyPageCount() override { return static_cast<int>(m_ownPages.size()); }
    void GetPropertyPages(int iCount, GUID* pPages) override;
    HRESULT OutputPrerollSampleCountChanged(CKaiOutputPin* pPin, unsigned dwCount) override;

    IBaseFilter* AsFilter() { return static_cast<IBaseFilter*>(this); }
    CFrameworkPin* Pin(int i) { return static_cast<CFrameworkPin*>(GetOutputPin(i)); }
    int OutputPinNumber() const { return m_iOutputPinNumber; }
    size_t OutputPinCount() const { return m_vecOutputPins.size(); }
    LONG RefCount() const { return m_cRef.load(); }

    // Pin factory knobs: the next calls fail with m_hrFactory (after creating a pin when
    // m_bFactoryFailWithPin), or succeed without a pin.
    HRESULT m_hrFactory = S_OK;
    bool m_bFactoryFailWithPin = false;
    bool m_bFactoryNoPin = false;
    std::vector<int> m_factoryNumbers; // iNumber of every factory call
    std::vector<GUID> m_ownPages;
    int m_prerollChanges = 0;

protected:
    explicit CFrameworkSource(REFCLSID clsid);
};

// ---- Sink and pass-through ---------------------------------------------------------------------

// Sets a capturing pin up for the suite: it accepts and proposes the test type.
void UseTestType(CCapturePin* pPin);
// Makes the pin offer the maker's allocator (the stand-in) instead of the platform's.
void OfferMakerAllocator(CCapturePin* pPin);
// A capturing sink with one pin "In" set up for the suite; one reference.
CCaptureSink* CreateRecordingSink();

// A plain output pin of the platform.
class CPlainOutputPin final : public CBaseOutputPin {
public:
    CPlainOutputPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
};

// A filter of another maker: an input pin and an output pin, neither with IKstPin.
class CPassThrough final : public CBaseFilter {
public:
    static CPassThrough* Create();
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    CCapturePin* In() { return &m_in; }
    CPlainOutputPin* Out() { return &m_out; }
    IBaseFilter* AsFilter() { return static_cast<IBaseFilter*>(this); }

private:
    CPassThrough();
    CCritSec m_csFilter;
    CCapturePin m_in;
    CPlainOutputPin m_out;
};

// ---- A filter with input pins --------------------------------------------------------------------

// A CKaiBaseFilter whose input pins are capturing pins with IKstPin that count their own
// references.
class CFrameworkTransform final : public CKaiBaseFilter {
public:
    static CFrameworkTransform* Create(int nInputs, int nOutputs);
    int GetPinCount() override;
    HRESULT CreateInputPin(LPCWSTR pObjectName, LPCWSTR pPinName, int iNumber, CBasePin** ppPin) override;
    HRESULT CreateOutputPin(LPCWSTR pObjectName, LPCWSTR pPinName, int iNumber, CKaiOutputPin** ppPin) override;
    BOOL CheckSettings(int* piError) override;
    CCapturePin* Input(int i) { return static_cast<CCapturePin*>(GetInputPin(i)); }
    CFrameworkPin* Output(int i) { return static_cast<CFrameworkPin*>(GetOutputPin(i)); }
    IBaseFilter* AsFilter() { return static_cast<IBaseFilter*>(this); }

    BOOL m_bSettingsValid = TRUE;
    int m_checkSettingsCalls = 0;

private:
    CFrameworkTransform();
};

// ---- Message window --------------------------------------------------------------------------------

// A window of the calling thread whose procedure records every message at or above WM_APP.
class CMessageWindow {
public:
    struct Message {
        UINT uMsg;
        WPARAM wParam;
        LPARAM lParam;
        bool operator==(const Message&) const = default;
    };
    CMessageWindow();
    ~CMessageWindow();
    CMessageWindow(const CMessageWindow&) = delete;
    CMessageWindow& operator=(const CMessageWindow&) = delete;

    HWND Handle() const { return m_hWnd; }
    // The messages so far; Take also forgets them.
    std::vector<Message> Messages() const;
    std::vector<Message> Take();

private:
    static LRESULT Procedure(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    HWND m_hWnd = nullptr;
};

inline constexpr UINT kStateMsg = WM_APP + 1;
inline constexpr UINT kConnectMsg = WM_APP + 2;
inline constexpr UINT kChangeMsg = WM_APP + 3;

} // namespace kst_test
