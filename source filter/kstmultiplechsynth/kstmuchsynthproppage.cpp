// The synthesizer's property page: connection to the filter, filling, the filter's state and
// connection messages, the control handlers with their clamping, and the notification relay.
#include "kstmuchsynthproppage.h"

#include "kstmuchsynthproppage_dialog.h"
#include "kstmultiplechsynth_strings.h"

#include <baseclasses/comptr.h>
#include <common/diagnostics/kaiexception.h>
#include <common/text/kaitext.h>
#include <kairon/kstmediatypes.h>
#include <platform/dshow.h>
#include <platform/kernel.h>

#include <charconv>
#include <cmath>
#include <future>
#include <limits>
#include <new>
#include <string>
#include <utility>

// Edits a filter through the sampling interface that OnConnect obtains and OnDisconnect gives up.
// FillControls reads the filter's settings into the dialog, and OnCommand writes a changed setting
// and then reads it back into its control. State and connection messages take a detour: the filter
// addresses a hidden window on the relay's own thread, which posts them to the dialog, where
// OnReceiveMessage handles them. m_bFilterStopped decides whether the controls can be used, and
// m_bFilling marks text changes made by the page itself so that they don't count as edits.
KAI_SOURCE("source filter/kstmultiplechsynth/kstmuchsynthproppage");

namespace {

// The four sample formats, by radio button: (format tag, bits per sample).
struct SampleFormat {
    int iControl;
    WORD wFormatTag;
    WORD wBitsPerSample;
};
// Read in both directions: FillSampleFormat looks for the pair the filter reports, OnCommand for
// the button that was clicked.
constexpr SampleFormat kSampleFormats[] = {
    {IDC_KSTMUCHSYNTH_FORMAT_INT16, WAVE_FORMAT_KST_INTEGER, 16},
    {IDC_KSTMUCHSYNTH_FORMAT_INT32, WAVE_FORMAT_KST_INTEGER, 32},
    {IDC_KSTMUCHSYNTH_FORMAT_FLOAT32, WAVE_FORMAT_IEEE_FLOAT, 32},
    {IDC_KSTMUCHSYNTH_FORMAT_FLOAT64, WAVE_FORMAT_IEEE_FLOAT, 64},
};

// The controls that edit the filter: enabled only while it is stopped.
constexpr int kEditingControls[] = {
    IDC_KSTMUCHSYNTH_CHANNEL,        IDC_KSTMUCHSYNTH_INPUTRANGE,   IDC_KSTMUCHSYNTH_ENABLED,
    IDC_KSTMUCHSYNTH_FORMAT_INT16,   IDC_KSTMUCHSYNTH_FORMAT_INT32, IDC_KSTMUCHSYNTH_FORMAT_FLOAT32,
    IDC_KSTMUCHSYNTH_FORMAT_FLOAT64, IDC_KSTMUCHSYNTH_FREQUENCY,    IDC_KSTMUCHSYNTH_THRESHOLD,
    IDC_KSTMUCHSYNTH_MEDIASAMPLE,    IDC_KSTMUCHSYNTH_OUTPUTQUEUE,
};

using NumberField = CKstMuChSynthPropPage::NumberField;
// An entry of zero or less becomes 0.0001 and one of 100 or more becomes 99.9999, so the value
// sent always lies below 100.
constexpr NumberField kThreshold{IDC_KSTMUCHSYNTH_THRESHOLD, 0.0001, 100.0, true, 99.9999, u"%.5f"};
// Here the maximum itself is allowed: 2.0 stays and 2.5 becomes 2.0. The 0.01 only replaces
// entries that are not positive; 0.005 goes to the filter as typed.
constexpr NumberField kMediaSample{IDC_KSTMUCHSYNTH_MEDIASAMPLE, 0.01, 2.0, false, 2.0, u"%.4f"};
constexpr NumberField kOutputQueue{IDC_KSTMUCHSYNTH_OUTPUTQUEUE, 0.01, 100.0, false, 100.0, u"%.4f"};

// The edits are read up to this many characters.
constexpr int kMaxNumberText = 50;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r'; }
// ASCII digits only, which is what lets DoubleFromText narrow the accepted characters to char
// without loss.
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A whole number from the start of the text: blanks, an optional sign, decimal digits. No
// digits give 0, a negative number 0, one beyond the 32-bit range the largest value.
UINT UnsignedFromText(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    // The sign is consumed whichever it is, and only a minus is remembered.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    unsigned long long value = 0;
    bool any = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        any = true;
        // Growth stops once the value has passed 32 bits, so the 64-bit variable can't overflow
        // however many digits follow: the largest value still multiplied is 4294967295, giving at
        // most 42949672959.
        if (value <= 0xFFFFFFFFull) value = value * 10 + static_cast<unsigned>(text[i] - u'0');
    }
    // Reading ends at the first character that is no digit, so "12.7" gives 12, while "-5" and
    // "abc" give 0.
    if (!any || negative) return 0;
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<UINT>(value);
}

// A floating number from the start of the text, as the runtime's wide-text conversion reads
// it: blanks, an optional sign, digits with an optional decimal point, an optional exponent;
// 0 when the text does not begin with a number. Decimal notation only, whatever the locale;
// a magnitude beyond the double range becomes infinite, one below it 0.
double DoubleFromText(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    // The accepted characters are gathered as plain ASCII for std::from_chars, which ignores the
    // locale but takes neither leading blanks nor a leading plus; both are dropped here.
    std::string number;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-') number += '-';
        ++i;
    }
    std::size_t digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++digits)
        number += static_cast<char>(text[i]);
    if (i < text.size() && text[i] == u'.') {
        number += '.';
        for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits)
            number += static_cast<char>(text[i]);
    }
    // Digits on both sides of the point are counted together, so ".5" and "5." are numbers, while
    // "." or a lone sign is not.
    if (digits == 0) return 0.0;
    bool positiveExponent = true;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        // The exponent is collected apart and joined only once a digit has followed it, so "3e"
        // and "3e+" both read as 3.
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) {
            positiveExponent = text[j] != u'-';
            exponent += static_cast<char>(text[j++]);
        }
        if (j < text.size() && IsDigit(text[j])) {
            for (; j < text.size() && IsDigit(text[j]); ++j)
                exponent += static_cast<char>(text[j]);
            number += exponent;
        } else {
            // An exponent without digits is ignored, and its minus sign must not steer the range
            // handling below.
            positiveExponent = true;
        }
    }
    double value = 0.0;
    const char* first = number.data();
    const char* last = first + number.size();
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double; the digits alone decide only in odd cases
        // (many leading zeros), which the exponent's sign stands in for here.
        const double sign = number.front() == '-' ? -1.0 : 1.0;
        // std::from_chars leaves the value unchanged when the result is out of range, so it is
        // made here: "1e400" gives infinity, which ReadNumber then turns into the field's dAtMax,
        // and "1e-400" gives 0.
        return positiveExponent ? sign * std::numeric_limits<double>::infinity() : 0.0;
    }
    return result.ec == std::errc() ? value : 0.0;
}

// A double as an unsigned whole number, truncated; out-of-range values stop at the limits.
UINT TruncatedUnsigned(double d) {
    // Written as a negation so that NaN also gives 0. Converting NaN or a value outside the range
    // of UINT would be undefined, hence the limits before the cast; 44100.9 gives 44100.
    if (!(d > 0.0)) return 0;
    if (d >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<UINT>(d);
}

// The relay window's procedure: hands the page's messages on to the dialog without waiting.
LRESULT RelayWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Runs on the relay's thread. Posting returns at once, so whoever sends to this window never
    // waits for the dialog's thread, which may itself be inside a call into the filter.
    if (uMsg == CKstMuChSynthPropPage::StateMessage || uMsg == CKstMuChSynthPropPage::ConnectionMessage) {
        auto dialog = reinterpret_cast<HWND>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (dialog != nullptr) PostMessageW(dialog, uMsg, wParam, lParam);
        return 0;
    }
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

} // namespace

// ---- Notification relay ------------------------------------------------------------------------

bool CKstMuChSynthPropPage::CNotifyRelay::Start(HWND hDialog) {
    // Ends an earlier relay first: assigning to a std::thread that is still joinable would
    // terminate the process.
    Stop();
    // Carries the window and the thread id back to the caller, since both come into being on the
    // new thread.
    std::promise<std::pair<HWND, DWORD>> created;
    auto answer = created.get_future();
    m_thread = std::thread([hDialog, created = std::move(created)]() mutable {
        MSG msg;
        // Creating the queue before the answer goes out makes sure that a WM_QUIT posted by Stop
        // finds one; PostThreadMessageW fails for a thread without a queue.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue
        // A plain hidden window of a built-in class with the relay procedure, so that no
        // class of this module outlives it.
        HWND hWnd = CreateWindowExW(0, WC_STATICW, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        if (hWnd != nullptr) {
            // The dialog handle goes in first, so the relay procedure finds it from its first
            // message on.
            SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(hDialog));
            SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RelayWindowProc));
        }
        // Answered even when no window was created; otherwise Start would not learn of the failure
        // from this value.
        created.set_value({hWnd, GetCurrentThreadId()});
        if (hWnd == nullptr) return;
        // Ends on WM_QUIT, for which GetMessageW returns 0, and also on an error, for which it
        // returns -1.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        // A window can be destroyed only by the thread that created it, so this can't move to
        // Stop.
        DestroyWindow(hWnd);
    });
    // Blocks until the thread has answered, so the window exists, or is known to have failed, when
    // Start returns.
    const auto [hWnd, dwThreadId] = answer.get();
    m_dwThreadId = dwThreadId;
    m_hWnd = hWnd;
    if (m_hWnd == nullptr) {
        // The thread ends by itself in this case; joining it leaves nothing joinable, so a later
        // Stop returns at once.
        m_thread.join();
        return false;
    }
    return true;
}

void CKstMuChSynthPropPage::CNotifyRelay::Stop() noexcept {
    // Makes repeated calls harmless and covers a relay that was never started or failed to start.
    if (!m_thread.joinable()) return;
    // Goes to the thread rather than the window; the loop takes messages of both kinds. The join
    // then waits until the window is gone. The relay only posts to the dialog, so it doesn't wait
    // in turn for the thread that is joining it.
    PostThreadMessageW(m_dwThreadId, WM_QUIT, 0, 0);
    m_thread.join();
    m_hWnd = nullptr;
    m_dwThreadId = 0;
}

// ---- Creation -----------------------------------------------------------------------------------

CUnknown* CKstMuChSynthPropPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    // The nothrow form turns lack of memory into a null page and E_OUTOFMEMORY. On success *phr
    // keeps the value the caller gave it.
    auto* page = new (std::nothrow) CKstMuChSynthPropPage(pUnk);
    if (page == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
    return page;
}

CKstMuChSynthPropPage::CKstMuChSynthPropPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Kairon Multiple Channel Synthesizer Property Page", pUnk, IDD_KSTMUCHSYNTHPROPPAGE,
                        IDS_KSTMULTIPLECHSYNTH_TITLE) {}

CKstMuChSynthPropPage::~CKstMuChSynthPropPage() {
    // Covers a page destroyed without OnDeactivate or OnDisconnect: the relay thread has to be
    // joined before its std::thread member is destroyed, and references still held are given back.
    m_cNotifyRelay.Stop();
    if (m_pKstDaqSampling != nullptr) m_pKstDaqSampling->Release();
    if (m_pKstNotifyPropertyPage != nullptr) m_pKstNotifyPropertyPage->Release();
}

// ---- Hooks ----------------------------------------------------------------------------------------

HRESULT CKstMuChSynthPropPage::OnConnect(IUnknown* pUnknown) {
    KAI_TRY("CKstMuChSynthPropPage::OnConnect") {
        if (pUnknown == nullptr) return E_POINTER;
        CComPtr<IKstDaqSampling7> sampling;
        // The sampling interface is required and its absence refuses the connection, whereas the
        // notification interface further down is optional.
        if (FAILED(pUnknown->QueryInterface(IID_IKstDaqSampling, reinterpret_cast<void**>(&sampling))) ||
            sampling == nullptr) {
            return E_NOINTERFACE;
        }

        // The ranges are collected in locals, so that a failure up to the replacement below leaves
        // an earlier connection as it was. If the count can't be had the list is empty, and a
        // range whose value can't be read stays 0.
        INT iCount = 0;
        if (FAILED(sampling->GetInputRangeCount(&iCount)) || iCount < 0) iCount = 0;
        std::vector<double> ranges(static_cast<std::size_t>(iCount), 0.0);
        for (INT i = 0; i < iCount; ++i)
            sampling->GetInputRangeValue(i, &ranges[static_cast<std::size_t>(i)]);

        CComPtr<IKstNotifyPropertyPage> notify;
        if (FAILED(pUnknown->QueryInterface(IID_IKstNotifyPropertyPage, reinterpret_cast<void**>(&notify))))
            notify.Release();

        // Replaces what an earlier connection left.
        if (m_pKstDaqSampling != nullptr) m_pKstDaqSampling->Release();
        if (m_pKstNotifyPropertyPage != nullptr) m_pKstNotifyPropertyPage->Release();
        // Detach hands the references over to the members; OnDisconnect or the destructor releases
        // them.
        m_pKstDaqSampling = sampling.Detach();
        m_pKstNotifyPropertyPage = notify.Detach();
        m_vec_dInputRange = std::move(ranges);
        m_iInputRangeCount = iCount;
        // Assumed until a state message says otherwise.
        m_bFilterStopped = true;

        if (m_pKstNotifyPropertyPage != nullptr) {
            // The message numbers are set before a window is registered, which happens only in
            // OnActivate.
            m_pKstNotifyPropertyPage->SetStateMessage(StateMessage);
            m_pKstNotifyPropertyPage->SetConnectionMessage(ConnectionMessage);
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstMuChSynthPropPage::OnDisconnect() {
    // Has to come before the interface is released, because the unregistration goes through it.
    // The flag is still set only if OnDeactivate has not unregistered the window.
    if (m_bWindowRegistered) RegisterNotifyWindow(nullptr);
    if (m_pKstDaqSampling != nullptr) {
        m_pKstDaqSampling->Release();
        m_pKstDaqSampling = nullptr;
    }
    // List and count are cleared together: FillInputRange indexes the list by the count.
    m_vec_dInputRange.clear();
    m_iInputRangeCount = 0;
    if (m_pKstNotifyPropertyPage != nullptr) {
        m_pKstNotifyPropertyPage->Release();
        m_pKstNotifyPropertyPage = nullptr;
    }
    return S_OK;
}

HRESULT CKstMuChSynthPropPage::OnActivate() {
    KAI_TRY("CKstMuChSynthPropPage::OnActivate") {
        if (m_pKstNotifyPropertyPage != nullptr) {
            // If the relay can't start, the page still works but gets no notifications.
            if (m_cNotifyRelay.Start(m_Dlg)) RegisterNotifyWindow(m_cNotifyRelay.Window());
        }

        INT iChannels = 0;
        if (m_pKstDaqSampling == nullptr || FAILED(m_pKstDaqSampling->GetChannelCount(&iChannels))) iChannels = 0;
        // WM_INITDIALOG has already filled the dialog by now, using the channel left from the last
        // activation. If that was index 3, the controls show channel 4 while the list is about to
        // select channel 1, so they are filled again below.
        const int iPrevious = m_iCurrentChannel;
        m_iCurrentChannel = 0;
        SendDlgItemMessageW(m_Dlg, IDC_KSTMUCHSYNTH_CHANNEL, CB_RESETCONTENT, 0, 0);
        // The list counts from 1 but the filter from 0, so an item's position in the box is its
        // channel index.
        for (INT i = 1; i <= iChannels; ++i) {
            const std::u16string text = Kairon::Text::DecimalText(i);
            SendDlgItemMessageW(m_Dlg, IDC_KSTMUCHSYNTH_CHANNEL, CB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(text.c_str()));
        }
        // Selecting by message raises no CBN_SELCHANGE, so this does not refill the controls.
        SendDlgItemMessageW(m_Dlg, IDC_KSTMUCHSYNTH_CHANNEL, CB_SETCURSEL, 0, 0);
        // The dialog was filled for the channel of the last activation.
        if (iPrevious != m_iCurrentChannel) FillControls();
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstMuChSynthPropPage::OnDeactivate() {
    // The filter is told to forget the window before Stop destroys it; in the other order it would
    // hold a dead handle for a while.
    if (m_pKstNotifyPropertyPage != nullptr) RegisterNotifyWindow(nullptr);
    m_cNotifyRelay.Stop();
    return S_OK;
}

// Nothing is left to apply: the handlers write a setting when it is chosen, or when its field
// loses the focus.
HRESULT CKstMuChSynthPropPage::OnApplyChanges() { return S_OK; }

INT_PTR CKstMuChSynthPropPage::OnReceiveMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    KAI_TRY("CKstMuChSynthPropPage::OnReceiveMessage") {
        switch (uMsg) {
        case WM_INITDIALOG:
        case ConnectionMessage:
            FillControls();
            return TRUE;
        case WM_DESTROY:
            return TRUE;
        case StateMessage:
            // A nonzero lParam means that the filter is stopped.
            m_bFilterStopped = lParam != 0;
            EnableControls();
            return TRUE;
        case WM_COMMAND:
            OnCommand(static_cast<int>(LOWORD(wParam)), static_cast<int>(HIWORD(wParam)));
            return TRUE;
        default:
            return FALSE;
        }
    }
    KAI_CATCH_DISCARD;
    // Reached after an exception, which ends here instead of passing into the window procedure;
    // the message counts as handled.
    return TRUE;
}

// ---- Registration ---------------------------------------------------------------------------------

void CKstMuChSynthPropPage::RegisterNotifyWindow(HWND hWnd) {
    if (m_pKstNotifyPropertyPage == nullptr) return;
    // A null window unregisters.
    m_pKstNotifyPropertyPage->SetNotifyWindow(hWnd);
    m_bWindowRegistered = hWnd != nullptr;
    // The filter answered the registration through the relay, which posted it before the
    // call returned.
    HandleQueuedPageMessages();
}

void CKstMuChSynthPropPage::HandleQueuedPageMessages() {
    if (m_Dlg == nullptr) return;
    MSG msg;
    // Takes only the page's own messages, from StateMessage to ConnectionMessage, and leaves input
    // and painting in the queue. Thus the controls already match the filter's state when the
    // registration returns. The range needs StateMessage to be the smaller number.
    while (PeekMessageW(&msg, m_Dlg, StateMessage, ConnectionMessage, PM_REMOVE))
        DispatchMessageW(&msg);
}

// ---- Filling --------------------------------------------------------------------------------------

void CKstMuChSynthPropPage::FillControls() {
    if (m_Dlg == nullptr || m_pKstDaqSampling == nullptr) return;
    m_bFilling = true;
    // Clears the flag even if a step below throws; a flag left set would keep later edits from
    // marking the page as changed.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_bFilling};
    FillEnabled();
    FillSampleFormat();
    FillInputRange();
    for (int iControl : {IDC_KSTMUCHSYNTH_FREQUENCY, IDC_KSTMUCHSYNTH_THRESHOLD, IDC_KSTMUCHSYNTH_MEDIASAMPLE,
                         IDC_KSTMUCHSYNTH_OUTPUTQUEUE})
        ShowField(iControl);
    // Comes last because it depends on m_bChannelHasPin, which FillEnabled has just set.
    EnableControls();
}

void CKstMuChSynthPropPage::FillEnabled() {
    // The pin of the channel: the filter's pins enumerate in channel order.
    CComPtr<IPin> pin;
    CComPtr<IBaseFilter> filter;
    CComPtr<IEnumPins> pins;
    if (SUCCEEDED(m_pKstDaqSampling->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))) &&
        filter != nullptr && SUCCEEDED(filter->EnumPins(&pins)) && pins != nullptr) {
        // Index 2 skips two pins, and Next then yields the third. With too few pins Skip doesn't
        // return S_OK and the pin stays null.
        if (m_iCurrentChannel == 0 || pins->Skip(static_cast<ULONG>(m_iCurrentChannel)) == S_OK) {
            ULONG fetched = 0;
            if (pins->Next(1, &pin, &fetched) != S_OK || fetched != 1) pin.Release();
        }
    }
    // Without a pin EnableControls keeps the check box disabled, since there is nothing to switch.
    m_bChannelHasPin = pin != nullptr;
    UINT uCheck = BST_UNCHECKED;
    if (pin != nullptr) {
        CComPtr<IKstPin> kstPin;
        INT bEnabled = 0;
        if (SUCCEEDED(pin->QueryInterface(IID_IKstPin, reinterpret_cast<void**>(&kstPin))) && kstPin != nullptr &&
            SUCCEEDED(kstPin->GetEnabled(&bEnabled)) && bEnabled != 0) {
            uCheck = BST_CHECKED;
        }
    }
    CheckDlgButton(m_Dlg, IDC_KSTMUCHSYNTH_ENABLED, uCheck);
}

// If the query fails, or the filter reports a pair that is not in the table, all four buttons end
// up unchecked.
void CKstMuChSynthPropPage::FillSampleFormat() {
    WORD wFormatTag = 0;
    WORD wBitsPerSample = 0;
    const bool known = SUCCEEDED(m_pKstDaqSampling->GetSampleFormat(m_iCurrentChannel, &wFormatTag, &wBitsPerSample));
    for (const SampleFormat& format : kSampleFormats) {
        const bool match = known && format.wFormatTag == wFormatTag && format.wBitsPerSample == wBitsPerSample;
        CheckDlgButton(m_Dlg, format.iControl, match ? BST_CHECKED : BST_UNCHECKED);
    }
}

void CKstMuChSynthPropPage::FillInputRange() {
    double dRange = 0.0;
    const bool known = SUCCEEDED(m_pKstDaqSampling->GetChannelInputRange(m_iCurrentChannel, &dRange));
    SendDlgItemMessageW(m_Dlg, IDC_KSTMUCHSYNTH_INPUTRANGE, CB_RESETCONTENT, 0, 0);
    int iSelected = CB_ERR;
    for (int i = 0; i < m_iInputRangeCount; ++i) {
        const double dVolts = m_vec_dInputRange[static_cast<std::size_t>(i)];
        const std::u16string text = Kairon::Text::Format(u"+- %.6lg V", dVolts);
        SendDlgItemMessageW(m_Dlg, IDC_KSTMUCHSYNTH_INPUTRANGE, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(text.c_str()));
        // An exact comparison, so an entry is selected only if the filter reports precisely a
        // listed value; among equal entries the last one wins.
        if (known && dVolts == dRange) iSelected = i;
    }
    // With no match iSelected is CB_ERR, that is -1, which clears the selection.
    SendDlgItemMessageW(m_Dlg, IDC_KSTMUCHSYNTH_INPUTRANGE, CB_SETCURSEL, static_cast<WPARAM>(iSelected), 0);
}

// Shows whole numbers, cutting off any fraction: 48000.7 appears as 48000. A failed query empties
// the field rather than leaving an old value in it.
void CKstMuChSynthPropPage::ShowFrequency() {
    double dFrequency = 0.0;
    if (FAILED(m_pKstDaqSampling->GetFrequency(&dFrequency))) {
        SetText(IDC_KSTMUCHSYNTH_FREQUENCY, std::u16string());
        return;
    }
    SetText(IDC_KSTMUCHSYNTH_FREQUENCY, Kairon::Text::Format(u"%u", TruncatedUnsigned(dFrequency)));
}

// The getter comes as a member pointer, so the three decimal fields share the reading, formatting
// and failure handling.
void CKstMuChSynthPropPage::ShowNumber(const NumberField& field, HRESULT (IKstDaqSampling7::*getter)(double*)) {
    double dValue = 0.0;
    if (FAILED((m_pKstDaqSampling->*getter)(&dValue))) {
        SetText(field.iControl, std::u16string());
        return;
    }
    SetText(field.iControl, Kairon::Text::Format(field.pFormat, dValue));
}

void CKstMuChSynthPropPage::ShowField(int iControl) {
    switch (iControl) {
    case IDC_KSTMUCHSYNTH_FREQUENCY:
        ShowFrequency();
        break;
    case IDC_KSTMUCHSYNTH_THRESHOLD:
        ShowNumber(kThreshold, &IKstDaqSampling7::GetOverrangeThreshold);
        break;
    case IDC_KSTMUCHSYNTH_MEDIASAMPLE:
        ShowNumber(kMediaSample, &IKstDaqSampling7::GetMediaSampleLenTime);
        break;
    case IDC_KSTMUCHSYNTH_OUTPUTQUEUE:
        ShowNumber(kOutputQueue, &IKstDaqSampling7::GetBufferLenTime);
        break;
    default:
        break;
    }
}

void CKstMuChSynthPropPage::EnableControls() {
    if (m_Dlg == nullptr) return;
    for (int iControl : kEditingControls) {
        BOOL bEnable = m_bFilterStopped ? TRUE : FALSE;
        // Two controls need more than a stopped filter: the range box needs at least one range,
        // and the check box needs a pin for the channel.
        if (iControl == IDC_KSTMUCHSYNTH_INPUTRANGE && m_iInputRangeCount <= 0) bEnable = FALSE;
        if (iControl == IDC_KSTMUCHSYNTH_ENABLED && !m_bChannelHasPin) bEnable = FALSE;
        EnableWindow(GetDlgItem(m_Dlg, iControl), bEnable);
    }
}

void CKstMuChSynthPropPage::SetText(int iControl, const std::u16string& text) {
    // Setting the text makes the edit send EN_CHANGE before the call returns, and the flag keeps
    // that from marking the page as changed. The earlier value is restored rather than false,
    // because FillControls may still be filling.
    const bool bWasFilling = std::exchange(m_bFilling, true);
    SetDlgItemTextW(m_Dlg, iControl, text.c_str());
    m_bFilling = bWasFilling;
}

// ---- Control handlers -----------------------------------------------------------------------------

void CKstMuChSynthPropPage::OnCommand(int iControl, int iCode) {
    if (m_Dlg == nullptr || m_pKstDaqSampling == nullptr) return;
    const int c = m_iCurrentChannel;
    switch (iControl) {
    case IDC_KSTMUCHSYNTH_CHANNEL:
        if (iCode == CBN_SELCHANGE) {
            const auto iSelected =
                static_cast<int>(SendDlgItemMessageW(m_Dlg, IDC_KSTMUCHSYNTH_CHANNEL, CB_GETCURSEL, 0, 0));
            if (iSelected != CB_ERR) {
                m_iCurrentChannel = iSelected;
                // All other controls show settings read for the current channel or the filter, so
                // a new channel refills them.
                FillControls();
            }
        }
        return;
    // After each write the control shows what the filter reports, so that a refused or
    // adjusted setting never looks accepted.
    case IDC_KSTMUCHSYNTH_ENABLED:
        m_pKstDaqSampling->SetChannelEnable(c, IsDlgButtonChecked(m_Dlg, IDC_KSTMUCHSYNTH_ENABLED) == BST_CHECKED);
        FillEnabled();
        return;
    case IDC_KSTMUCHSYNTH_FORMAT_INT16:
    case IDC_KSTMUCHSYNTH_FORMAT_INT32:
    case IDC_KSTMUCHSYNTH_FORMAT_FLOAT32:
    case IDC_KSTMUCHSYNTH_FORMAT_FLOAT64:
        for (const SampleFormat& format : kSampleFormats) {
            if (format.iControl == iControl)
                m_pKstDaqSampling->SetSampleFormat(c, format.wFormatTag, format.wBitsPerSample);
        }
        FillSampleFormat();
        return;
    case IDC_KSTMUCHSYNTH_INPUTRANGE:
        if (iCode == CBN_SELCHANGE) {
            const auto iSelected =
                static_cast<int>(SendDlgItemMessageW(m_Dlg, IDC_KSTMUCHSYNTH_INPUTRANGE, CB_GETCURSEL, 0, 0));
            // Also rejects CB_ERR, which is negative, before it could be used as an index.
            if (iSelected >= 0 && iSelected < m_iInputRangeCount) {
                m_pKstDaqSampling->SetChannelInputRange(c, m_vec_dInputRange[static_cast<std::size_t>(iSelected)]);
                FillInputRange();
            }
        }
        return;
    case IDC_KSTMUCHSYNTH_FREQUENCY:
    case IDC_KSTMUCHSYNTH_THRESHOLD:
    case IDC_KSTMUCHSYNTH_MEDIASAMPLE:
    case IDC_KSTMUCHSYNTH_OUTPUTQUEUE:
        // Typing only marks the page as changed; the number goes to the filter when the field
        // loses the focus, so half-typed values are never sent.
        if (iCode == EN_CHANGE) {
            if (!m_bFilling) SetDirty();
            return;
        }
        if (iCode != EN_KILLFOCUS) return;
        if (!m_bFilterStopped) {
            // The focus went because the controls were disabled: the filter is no longer
            // stopped and takes no settings, so the field shows the filter's value again.
            if (!m_bFilling) ShowField(iControl);
            return;
        }
        if (iControl == IDC_KSTMUCHSYNTH_FREQUENCY) {
            CommitFrequency();
        } else if (iControl == IDC_KSTMUCHSYNTH_THRESHOLD) {
            m_pKstDaqSampling->SetOverrangeThreshold(ReadNumber(kThreshold));
        } else if (iControl == IDC_KSTMUCHSYNTH_MEDIASAMPLE) {
            m_pKstDaqSampling->SetMediaSampleLenTime(ReadNumber(kMediaSample));
        } else {
            m_pKstDaqSampling->SetBufferLenTime(ReadNumber(kOutputQueue));
        }
        ShowField(iControl); // the value the filter took, or kept when it refused
        return;
    default:
        return;
    }
}

void CKstMuChSynthPropPage::CommitFrequency() {
    WCHAR text[kMaxNumberText + 1] = {};
    // The size passed includes the terminating null, which leaves room for 50 characters.
    GetDlgItemTextW(m_Dlg, IDC_KSTMUCHSYNTH_FREQUENCY, text, kMaxNumberText + 1);
    UINT f = UnsignedFromText(text);
    double dMin = 0.0;
    double dMax = 0.0;
    // Each limit applies only if the filter reports it. With limits of 1000 and 200000, an entry
    // of 20 becomes 1000 and one of 500000 becomes 200000; text without a number counts as 0 and
    // so ends at the minimum.
    if (SUCCEEDED(m_pKstDaqSampling->GetFrequencyMin(&dMin)) && dMin > f) f = TruncatedUnsigned(dMin);
    if (SUCCEEDED(m_pKstDaqSampling->GetFrequencyMax(&dMax)) && f > dMax) f = TruncatedUnsigned(dMax);
    m_pKstDaqSampling->SetFrequency(static_cast<double>(f), 1);
    ShowFrequency(); // the rate the filter really took
}

double CKstMuChSynthPropPage::ReadNumber(const NumberField& field) {
    WCHAR text[kMaxNumberText + 1] = {};
    GetDlgItemTextW(m_Dlg, field.iControl, text, kMaxNumberText + 1);
    // Text that is no number gives 0 and is therefore treated like an entry that is not positive.
    double v = DoubleFromText(text);
    if (v <= 0.0) {
        v = field.dNotPositive;
    } else if (field.bMaxIncluded ? v >= field.dMax : v > field.dMax) {
        v = field.dAtMax;
    }
    // The field shows the rounded text, but the caller gets the unrounded value: with four
    // decimals 0.123456 appears as 0.1235 and is returned as 0.123456.
    SetText(field.iControl, Kairon::Text::Format(field.pFormat, v));
    return v;
}
