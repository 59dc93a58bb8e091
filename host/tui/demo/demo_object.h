// A stand-in object for the terminal property frame: it names two demo pages, keeps a few
// settings behind a small interface of its own, tells a page's window whether it is running,
// as the maker's filters do, and records every call it gets.
#pragma once

#include <kairon/kstpin.h>
#include <platform/ole.h>
#include <platform/window.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// The demo object's settings.
struct IKstTuiDemoSettings : IUnknown {
    // The name, as task memory the caller frees.
    STDMETHOD(GetName)(LPOLESTR* ppName) PURE;
    STDMETHOD(SetName)(LPCOLESTR pName) PURE;
    // Index of the gain (0 to 3: x1, x2, x5, x10).
    STDMETHOD(GetGain)(INT* pIndex) PURE;
    STDMETHOD(SetGain)(INT index) PURE;
    STDMETHOD(GetEnabled)(INT* pbEnabled) PURE;
    STDMETHOD(SetEnabled)(INT bEnabled) PURE;
    // 0 sine, 1 square, 2 noise.
    STDMETHOD(GetMode)(INT* pMode) PURE;
    STDMETHOD(SetMode)(INT mode) PURE;
    STDMETHOD(GetRate)(UINT* pRate) PURE;
    // Clamped to 1 to 192000.
    STDMETHOD(SetRate)(UINT rate) PURE;
    STDMETHOD(GetRunning)(INT* pbRunning) PURE;
    // What the settings page's Apply calls.
    STDMETHOD(Commit)() PURE;
};
PLATFORM_INTERFACE_IID(IKstTuiDemoSettings, 0x6F1C2A30, 0x8B4D, 0x4C5E, 0x9A, 0x10, 0x3D, 0x52, 0x7E, 0x61, 0x0A, 0x01);

PLATFORM_DEFINE_GUID(CLSID_KstTuiDemoSettingsPage, 0x6F1C2A31, 0x8B4D, 0x4C5E, 0x9A, 0x10, 0x3D, 0x52, 0x7E, 0x61, 0x0A,
                     0x01);
PLATFORM_DEFINE_GUID(CLSID_KstTuiDemoInfoPage, 0x6F1C2A32, 0x8B4D, 0x4C5E, 0x9A, 0x10, 0x3D, 0x52, 0x7E, 0x61, 0x0A,
                     0x01);

namespace kst_tui_demo {

// Lock model: m_lock guards the settings, the call record, the log file and the window and
// message registration; windows are sent to outside it. Any thread may call.
class CDemoObject final : public ISpecifyPropertyPages, public IKstNotifyPropertyPage, public IKstTuiDemoSettings {
public:
    // Created with one reference for the caller; names the settings page and the info page.
    CDemoObject();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetPages(CAUUID* pPages) override;

    STDMETHODIMP SetNotifyWindow(HWND hWnd) override;
    STDMETHODIMP SetStateMessage(UINT uMsg) override;
    STDMETHODIMP SetConnectionMessage(UINT uMsg) override;
    STDMETHODIMP SetChangeMessage(UINT uMsg) override;

    STDMETHODIMP GetName(LPOLESTR* ppName) override;
    STDMETHODIMP SetName(LPCOLESTR pName) override;
    STDMETHODIMP GetGain(INT* pIndex) override;
    STDMETHODIMP SetGain(INT index) override;
    STDMETHODIMP GetEnabled(INT* pbEnabled) override;
    STDMETHODIMP SetEnabled(INT bEnabled) override;
    STDMETHODIMP GetMode(INT* pMode) override;
    STDMETHODIMP SetMode(INT mode) override;
    STDMETHODIMP GetRate(UINT* pRate) override;
    STDMETHODIMP SetRate(UINT rate) override;
    STDMETHODIMP GetRunning(INT* pbRunning) override;
    STDMETHODIMP Commit() override;

    // The pages GetPages names, in order.
    void SetPages(std::vector<CLSID> pages);
    // Starts or stops "running" and tells the registered window with the state message, sent
    // from the calling thread.
    void SetRunning(bool running);
    // Every call also goes to this file as a line (null: none); the caller keeps the file.
    void SetLogFile(std::FILE* file);
    // The calls so far, one text each, such as "SetName Hello" or "Commit".
    std::vector<std::string> Calls() const;
    HWND NotifyWindow() const;
    ULONG References() const { return m_refs.load(); }

private:
    ~CDemoObject() = default;
    void Record(const std::string& call);
    // Sends the state message when a window and the message are registered.
    void SendState();

    std::atomic<ULONG> m_refs{1};
    mutable std::mutex m_lock;
    std::vector<CLSID> m_pages;
    std::u16string m_name = u"Demo";
    INT m_gain = 0;
    INT m_enabled = 0;
    INT m_mode = 0;
    UINT m_rate = 48000;
    bool m_running = false;
    HWND m_window = nullptr;
    UINT m_stateMsg = 0;
    std::vector<std::string> m_calls;
    std::FILE* m_log = nullptr;
};

} // namespace kst_tui_demo
