// CKstMuChSynthPropPage: the synthesizer filter's property page. Shows and edits, per
// channel, the enable switch, the sample format and the input range, and for the whole filter
// the sample rate, the overrange threshold and the media-sample and output-queue lengths.
// Every edit goes to the filter at once; Apply only clears the dirty state. After each write
// the control shows what the filter's getter reports, so a refused or adjusted setting never
// looks accepted. Two choices of this page: an edit field left while the filter is not
// stopped (its focus goes when the controls are disabled) writes nothing and shows the
// filter's value again; and every activation starts again at the first channel and shows it.
//
// Threads: the page runs on the thread that owns its dialog and takes no lock of its own. The
// filter tells the page about state and connection changes with SendMessageW to the window the
// page registered, often while a graph thread holds the filter lock that the page's own calls
// take. So the page does not register its dialog but a relay window owned by a small thread of
// its own (CNotifyRelay), which waits for nothing but its message queue: it posts each message
// on to the dialog and returns. A graph thread that sends therefore never waits for the
// dialog's thread, and the dialog's handlers, which call the filter, never run while a sender
// is blocked on them. The messages that the page's own registration causes are taken from the
// queue and handled before the registering call returns; the others are handled when the
// dialog's thread next retrieves its messages (for a change made on the dialog's thread: as
// soon as the call that made it returns to the message loop).
#pragma once

#include <baseclasses/basepropertypage.h>
#include <kairon/kstdaq.h>
#include <kairon/kstpin.h>
#include <platform/window.h>

#include <string>
#include <thread>
#include <vector>

class CKstMuChSynthPropPage : public CBasePropertyPage {
public:
    // Message ids the page registers with the filter.
    static constexpr UINT StateMessage = 1124;      // lParam 1: stopped, 0: paused or running
    static constexpr UINT ConnectionMessage = 1125; // lParam 1: a pin connected, 0: disconnected

    // The factory template's creation function: a page with dialog 101 and title 1002;
    // E_OUTOFMEMORY through phr when it cannot be made.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    explicit CKstMuChSynthPropPage(LPUNKNOWN pUnk);
    ~CKstMuChSynthPropPage() override;

    // Takes the filter's sampling interface (E_NOINTERFACE without it), reads the input
    // ranges and registers the page's messages when the filter offers IKstNotifyPropertyPage.
    HRESULT OnConnect(IUnknown* pUnknown) override;
    // Releases the interfaces and the input ranges (after unregistering a registered window).
    HRESULT OnDisconnect() override;
    // Registers the page's window with the filter and fills the channel list.
    HRESULT OnActivate() override;
    // Unregisters the window and ends the relay.
    HRESULT OnDeactivate() override;
    // Every edit is already written: nothing to do.
    HRESULT OnApplyChanges() override;
    // Filling, the state and connection messages and the control handlers.
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // An edit field whose text is read as a number when it loses the focus: values not above
    // 0 become dNotPositive, values above dMax (at or above it when bMaxIncluded) become
    // dAtMax; the result is shown with pFormat.
    struct NumberField {
        int iControl;
        double dNotPositive;
        double dMax;
        bool bMaxIncluded;
        double dAtMax;
        const WCHAR* pFormat;
    };

private:
    // A window on a thread of its own that posts the filter's page messages on to the dialog.
    class CNotifyRelay {
    public:
        CNotifyRelay() = default;
        CNotifyRelay(const CNotifyRelay&) = delete;
        CNotifyRelay& operator=(const CNotifyRelay&) = delete;
        ~CNotifyRelay() { Stop(); }

        // Starts the thread and its window, which relays to hDialog; false when that fails.
        [[nodiscard]] bool Start(HWND hDialog);
        // Ends the thread; its window goes with it (a sender still waiting gets 0).
        void Stop() noexcept;
        HWND Window() const noexcept { return m_hWnd; }

    private:
        std::thread m_thread; // started and joined on the dialog's thread
        DWORD m_dwThreadId = 0;
        HWND m_hWnd = nullptr;
    };

    // Registers hWnd (null: none) as the filter's notification window, then handles the page
    // messages this caused.
    void RegisterNotifyWindow(HWND hWnd);
    // Handles the page messages already waiting in the dialog's queue.
    void HandleQueuedPageMessages();

    // Fills the per-channel controls and the filter-wide fields for the current channel.
    void FillControls();
    void FillEnabled();
    void FillSampleFormat();
    void FillInputRange();
    void ShowFrequency();
    void ShowNumber(const NumberField& field, HRESULT (IKstDaqSampling7::*getter)(double*));
    // Shows the filter's value in one of the four edit fields.
    void ShowField(int iControl);
    // Enables (the filter is stopped) or disables every control that edits the filter.
    void EnableControls();

    void OnCommand(int iControl, int iCode);
    void CommitFrequency();
    // Reads, clamps, shows and returns the number of a field.
    double ReadNumber(const NumberField& field);
    // Text set by the page: it does not make the page dirty.
    void SetText(int iControl, const std::u16string& text);

    IKstDaqSampling7* m_pKstDaqSampling = nullptr;              // held while connected
    IKstNotifyPropertyPage* m_pKstNotifyPropertyPage = nullptr; // optional; held while connected
    int m_iCurrentChannel = 0;
    std::vector<double> m_vec_dInputRange; // full-scale voltages, read at connection
    int m_iInputRangeCount = 0;

    CNotifyRelay m_cNotifyRelay;
    bool m_bWindowRegistered = false; // the relay window is the filter's notification window
    bool m_bFilterStopped = true;     // from the last state message; true without messages
    bool m_bChannelHasPin = false;    // the current channel's pin was found by the last fill
    bool m_bFilling = false;          // the page itself is setting texts
};
