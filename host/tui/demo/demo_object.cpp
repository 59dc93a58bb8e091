// The demo object: settings, page list, state messages and the record of its calls.
#include "demo_object.h"

#include "../text_convert.h"

#include <algorithm>
#include <cstring>

namespace kst_tui_demo {

CDemoObject::CDemoObject() : m_pages{CLSID_KstTuiDemoSettingsPage, CLSID_KstTuiDemoInfoPage} {}

STDMETHODIMP CDemoObject::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // All three base interfaces derive from IUnknown, so a direct cast would be ambiguous. COM
    // also requires the same pointer for every IUnknown query on an object, hence the fixed route
    // through ISpecifyPropertyPages.
    if (riid == IID_IUnknown || riid == IID_ISpecifyPropertyPages) {
        *ppv = static_cast<ISpecifyPropertyPages*>(this);
    } else if (riid == IID_IKstNotifyPropertyPage) {
        *ppv = static_cast<IKstNotifyPropertyPage*>(this);
    } else if (riid == IID_IKstTuiDemoSettings) {
        *ppv = static_cast<IKstTuiDemoSettings*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CDemoObject::AddRef() { return m_refs.fetch_add(1) + 1; }

STDMETHODIMP_(ULONG) CDemoObject::Release() {
    // The count comes from the result of the subtraction, not from a second read: after the
    // decrement another thread may release the last reference. For the same reason the return uses
    // the local copy, since the object may be gone by then.
    const ULONG left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

// Takes m_lock itself, and the mutex is not recursive, so callers must have let go of it. That is
// why the setters close their locked block before recording. The flush lets a reader of the file
// see each line while the program still runs.
void CDemoObject::Record(const std::string& call) {
    std::lock_guard lock(m_lock);
    m_calls.push_back(call);
    if (m_log) {
        std::fprintf(m_log, "%s\n", call.c_str());
        std::fflush(m_log);
    }
}

STDMETHODIMP CDemoObject::GetPages(CAUUID* pPages) {
    if (pPages == nullptr) return E_POINTER;
    std::lock_guard lock(m_lock);
    // Cleared first, so that running out of memory leaves an empty list and not stray values. An
    // empty page list is a success with a null array. Otherwise the array is task memory that the
    // caller frees.
    pPages->cElems = 0;
    pPages->pElems = nullptr;
    if (m_pages.empty()) return S_OK;
    auto* elems = static_cast<GUID*>(CoTaskMemAlloc(m_pages.size() * sizeof(GUID)));
    if (elems == nullptr) return E_OUTOFMEMORY;
    std::copy(m_pages.begin(), m_pages.end(), elems);
    pPages->cElems = static_cast<ULONG>(m_pages.size());
    pPages->pElems = elems;
    return S_OK;
}

// Copies the registration and the state under the lock and sends after releasing it. SendMessageW
// waits for the window's procedure, and a handler that called back into this object would
// otherwise block on m_lock. The last parameter is 1 for stopped and 0 for running, which the
// settings page reads as "enable the controls".
void CDemoObject::SendState() {
    HWND window = nullptr;
    UINT message = 0;
    bool running = false;
    {
        std::lock_guard lock(m_lock);
        window = m_window;
        message = m_stateMsg;
        running = m_running;
    }
    if (window && message) SendMessageW(window, message, 0, running ? 0 : 1);
}

STDMETHODIMP CDemoObject::SetNotifyWindow(HWND hWnd) {
    {
        std::lock_guard lock(m_lock);
        m_window = hWnd;
    }
    Record(hWnd ? "SetNotifyWindow window" : "SetNotifyWindow null");
    // Window and message may be registered in either order: SendState stays silent until both are
    // there, so the second call delivers the current state at once. A null window ends the
    // messages.
    SendState();
    return S_OK;
}

STDMETHODIMP CDemoObject::SetStateMessage(UINT uMsg) {
    {
        std::lock_guard lock(m_lock);
        m_stateMsg = uMsg;
    }
    Record("SetStateMessage " + std::to_string(uMsg));
    SendState();
    return S_OK;
}

STDMETHODIMP CDemoObject::SetConnectionMessage(UINT) { return S_OK; }
STDMETHODIMP CDemoObject::SetChangeMessage(UINT) { return S_OK; }

STDMETHODIMP CDemoObject::GetName(LPOLESTR* ppName) {
    if (ppName == nullptr) return E_POINTER;
    std::lock_guard lock(m_lock);
    // One unit more for the terminator: "Demo" takes 5 units, 10 bytes. The copy is made under the
    // lock, so a SetName on another thread cannot change the text halfway.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(OLECHAR)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, m_name.c_str(), (m_name.size() + 1) * sizeof(OLECHAR));
    *ppName = copy;
    return S_OK;
}

STDMETHODIMP CDemoObject::SetName(LPCOLESTR pName) {
    if (pName == nullptr) return E_POINTER;
    {
        std::lock_guard lock(m_lock);
        m_name = pName;
    }
    // Uses the argument and not m_name, which may be read only under the lock.
    Record("SetName " + kst_tui::ToUtf8(std::u16string_view(pName)));
    return S_OK;
}

STDMETHODIMP CDemoObject::GetGain(INT* pIndex) {
    if (pIndex == nullptr) return E_POINTER;
    std::lock_guard lock(m_lock);
    *pIndex = m_gain;
    return S_OK;
}

STDMETHODIMP CDemoObject::SetGain(INT index) {
    // A bad index is refused before anything is stored or recorded. The range has to match the
    // four entries the settings page offers.
    if (index < 0 || index > 3) return E_INVALIDARG;
    {
        std::lock_guard lock(m_lock);
        m_gain = index;
    }
    Record("SetGain " + std::to_string(index));
    return S_OK;
}

STDMETHODIMP CDemoObject::GetEnabled(INT* pbEnabled) {
    if (pbEnabled == nullptr) return E_POINTER;
    std::lock_guard lock(m_lock);
    *pbEnabled = m_enabled;
    return S_OK;
}

STDMETHODIMP CDemoObject::SetEnabled(INT bEnabled) {
    {
        std::lock_guard lock(m_lock);
        // Stored as 0 or 1, so a call with 5 reads back as 1 and is recorded as "SetEnabled 1".
        m_enabled = bEnabled ? 1 : 0;
    }
    Record("SetEnabled " + std::to_string(bEnabled ? 1 : 0));
    return S_OK;
}

STDMETHODIMP CDemoObject::GetMode(INT* pMode) {
    if (pMode == nullptr) return E_POINTER;
    std::lock_guard lock(m_lock);
    *pMode = m_mode;
    return S_OK;
}

STDMETHODIMP CDemoObject::SetMode(INT mode) {
    if (mode < 0 || mode > 2) return E_INVALIDARG;
    {
        std::lock_guard lock(m_lock);
        m_mode = mode;
    }
    Record("SetMode " + std::to_string(mode));
    return S_OK;
}

STDMETHODIMP CDemoObject::GetRate(UINT* pRate) {
    if (pRate == nullptr) return E_POINTER;
    std::lock_guard lock(m_lock);
    *pRate = m_rate;
    return S_OK;
}

STDMETHODIMP CDemoObject::SetRate(UINT rate) {
    // Out-of-range rates are corrected, not refused: 0 becomes 1 and 200000 becomes 192000. The
    // record shows the corrected value, and callers learn it through GetRate.
    rate = std::clamp<UINT>(rate, 1, 192000);
    {
        std::lock_guard lock(m_lock);
        m_rate = rate;
    }
    Record("SetRate " + std::to_string(rate));
    return S_OK;
}

STDMETHODIMP CDemoObject::GetRunning(INT* pbRunning) {
    if (pbRunning == nullptr) return E_POINTER;
    std::lock_guard lock(m_lock);
    *pbRunning = m_running ? 1 : 0;
    return S_OK;
}

STDMETHODIMP CDemoObject::Commit() {
    // The setters have already stored their values, so there is nothing left to save here.
    Record("Commit");
    return S_OK;
}

void CDemoObject::SetPages(std::vector<CLSID> pages) {
    std::lock_guard lock(m_lock);
    m_pages = std::move(pages);
}

void CDemoObject::SetRunning(bool running) {
    {
        std::lock_guard lock(m_lock);
        m_running = running;
    }
    Record(running ? "Running" : "Stopped");
    // Sent even when the state did not change. The calling thread waits until the window's thread
    // handles the message, so that thread must keep taking messages while others call this.
    SendState();
}

void CDemoObject::SetLogFile(std::FILE* file) {
    // Once this returns, no Record call is still writing to the old file, so the caller may close
    // it.
    std::lock_guard lock(m_lock);
    m_log = file;
}

std::vector<std::string> CDemoObject::Calls() const {
    std::lock_guard lock(m_lock);
    return m_calls;
}

HWND CDemoObject::NotifyWindow() const {
    std::lock_guard lock(m_lock);
    return m_window;
}

} // namespace kst_tui_demo
