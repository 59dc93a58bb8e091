// CKaiBaseFilter: the maker's base filter. Adds to the platform's filter two pin lists filled
// through virtual pin factories with numbered names, pin lookup by decimal identifier,
// persistence, property pages with the maker's common page, the window messages of
// IKstNotifyPropertyPage, and the plumbing that passes pin properties, enable switches and
// preroll counts along the connections of the maker's pins.
//
// Lock model: m_csFilter, the filter lock, is the platform filter's lock and is shared with
// the pins. It guards Pause, Stop, GetPages, the pin counters, and the connections (inside the
// platform's pin logic). The pin lists are changed under m_csFilter and m_csPinLists (in that
// order) and read under either: m_csPinLists is a leaf lock that is never held while calling
// out, so GetPin and the IKstNotifyPropertyPage methods, which a page calls from its dialog
// thread, never wait for a graph thread that holds the filter lock while it sends the page a
// message. Both locks are reentrant. The message window and ids are atomics, set without a
// lock. State messages and the connection message of a successful connection are sent while
// the filter lock is held; the other messages without it. The pin version is atomic.
#pragma once

#include <baseclasses/basefilter.h>
#include <baseclasses/basepin.h>
#include <baseclasses/critsec.h>
#include <baseclasses/persiststream.h>
#include <kairon/kstpin.h>
#include <platform/dshow.h>
#include <platform/ole.h>

#include <atomic>
#include <vector>

class CKaiOutputPin;

class CKaiBaseFilter : public CBaseFilter,
                       public CPersistStream,
                       public ISpecifyPropertyPages,
                       public IKstNotifyPropertyPage {
public:
    CKaiBaseFilter(LPCWSTR pObjectName, LPUNKNOWN pUnk, REFCLSID clsid);
    // Releases every listed pin (input list first) under the filter lock.
    ~CKaiBaseFilter() override;

    DECLARE_IUNKNOWN
    // IKstNotifyPropertyPage, IPersistStream, ISpecifyPropertyPages, then the platform
    // filter's interfaces.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Positions run over the input pins first, then the output pins; null outside.
    CBasePin* GetPin(int n) override;
    const AMOVIESETUP_FILTER* GetSetupData() override { return nullptr; }

    // IPersist (shared by the filter and the stream persistence).
    STDMETHODIMP GetClassID(CLSID* pClsID) override;
    // IMediaFilter: from stopped, checks the settings first (a failed check disables the
    // input pins) and sends the state message with lParam 0 after success.
    STDMETHODIMP Pause() override;
    // Sends the state message after success (lParam 1 when stopped).
    STDMETHODIMP Stop() override;
    // IBaseFilter: the pin whose position + 1 is the leading decimal number of Id.
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // ISpecifyPropertyPages: the filter's own pages, then the maker's common page.
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    // IKstNotifyPropertyPage
    STDMETHODIMP SetNotifyWindow(HWND hWnd) override;
    STDMETHODIMP SetStateMessage(UINT uMsg) override;
    STDMETHODIMP SetConnectionMessage(UINT uMsg) override;
    STDMETHODIMP SetChangeMessage(UINT uMsg) override;

    // Virtual operations this class adds; their declaration order is their order in the virtual
    // table, after CBaseFilter's (platform/include/baseclasses/basefilter.h).
    // Pin factories: a new pin (not referenced; the list takes the reference) named pPinName
    // with number iNumber. A failure, or success without a pin, adds nothing.
    virtual HRESULT CreateInputPin(LPCWSTR pObjectName, LPCWSTR pPinName, int iNumber, CBasePin** ppPin) = 0;
    virtual HRESULT CreateOutputPin(LPCWSTR pObjectName, LPCWSTR pPinName, int iNumber, CKaiOutputPin** ppPin) = 0;
    // Appends to found (one reference each) the first objects implementing riid along the
    // connection of pPin: the peer pin, else its filter, else the same search from that
    // filter's pins of direction iDirection, depth first.
    virtual HRESULT CollectConnectedInterfaces(int iDirection, IPin* pPin, REFIID riid, std::vector<IUnknown*>& found);
    // Creates, names and lists the next numbered pin; a failure leaves the counter as it was.
    virtual HRESULT AddInputPin();
    virtual HRESULT AddOutputPin();
    // Append to the list with one reference; the pin version is not changed.
    virtual HRESULT InsertInputPin(CBasePin* pPin);
    virtual HRESULT InsertOutputPin(CKaiOutputPin* pPin);
    // Remove from the list, release it and change the pin version; E_INVALIDARG if not listed.
    virtual HRESULT RemoveInputPin(CBasePin* pPin);
    virtual HRESULT RemoveOutputPin(CKaiOutputPin* pPin);
    // "Input%d" / "Output%d" for the number, as a BSTR for the caller.
    virtual HRESULT GetInputPinName(int iNumber, BSTR* pbstrName);
    virtual HRESULT GetOutputPinName(int iNumber, BSTR* pbstrName);
    // The i-th listed pin (not referenced), null outside the list.
    virtual CBasePin* GetInputPin(int i);
    virtual CKaiOutputPin* GetOutputPin(int i);
    // Position in the combined order (input pins first), -1 when not listed.
    virtual int GetPinIndex(CBasePin* pPin);
    // True when every input pin is ready (its IKstPin switch is on); true without input pins.
    virtual BOOL QueryInputPins();
    // Whether the settings allow streaming; *piError receives a reason code. Here always TRUE.
    virtual BOOL CheckSettings(int* piError);
    // The filter's own property pages (the common page is added by GetPages).
    virtual int GetPropertyPageCount();
    virtual void GetPropertyPages(int iCount, GUID* pPages);
    // Sends the change message.
    virtual HRESULT NotifyChange();
    // Sets the switch of every output pin to the input side's readiness.
    virtual HRESULT PropagateInputEnable();
    // The largest preroll count of the output pins goes to the input pins; then the change message.
    virtual HRESULT OutputPrerollSampleCountChanged(CKaiOutputPin* pPin, unsigned dwCount);
    // Copies flags, times, media times and the maker's property block of a received sample to
    // an outgoing one (filters with input pins).
    virtual HRESULT CopySampleProperties(const AM_SAMPLE2_PROPERTIES* pInputProps, IMediaSample* pInSample,
                                         IMediaSample* pOutSample);
    // *pValue = QueryInputPins().
    virtual HRESULT GetInputEnable(int* pValue);
    // Reserved hooks of the table; nothing overrides them here.
    virtual int ReservedHook1();
    virtual BOOL ReservedHook2();

    // The messages, sent only when the window and the message id are both set.
    void SendStateMessage();
    void SendConnectionMessage(BOOL bConnected);
    void SendChangeMessage();

    CCritSec* FilterLock() noexcept { return &m_csFilter; }

protected:
    // The message if both window and id are set; never fails.
    void SendPageMessage(UINT uMsg, LPARAM lParam);

    std::vector<CBasePin*> m_vecInputPins;       // one reference each; see the lock model
    std::vector<CKaiOutputPin*> m_vecOutputPins; // one reference each; see the lock model
    int m_iInputPinNumber = 0;                   // guarded by m_csFilter
    int m_iOutputPinNumber = 0;                  // guarded by m_csFilter
    CCritSec m_csFilter;
    std::atomic<HWND> m_hNotifyWnd{nullptr};
    std::atomic<UINT> m_uStateMsg{0};
    std::atomic<UINT> m_uConnectMsg{0};
    std::atomic<UINT> m_uChangeMsg{0};
    CCritSec m_csPinLists; // leaf lock of the pin lists
};
