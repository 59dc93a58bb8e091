// Helpers for the window tests: a dialog procedure that records what a dialog hears, a UI
// thread that owns windows and pumps their messages, and text conversions for messages.
#pragma once

#include <platform/kernel.h>
#include <platform/window.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace window_test {

inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

inline std::u16string TextOf(HWND hwnd) {
    WCHAR buffer[256];
    GetWindowTextW(hwnd, buffer, 256);
    return buffer;
}

inline std::u16string ClassOf(HWND hwnd) {
    WCHAR buffer[64] = {};
    GetClassNameW(hwnd, buffer, 64);
    return buffer;
}

// The name of a notification code as the class of the control that sent it names it.
inline std::string CodeName(HWND control, WORD code) {
    std::u16string cls = ClassOf(control);
    struct Name {
        const char16_t* cls;
        WORD code;
        const char* name;
    };
    static const Name names[] = {
        {u"Button", BN_CLICKED, "BN_CLICKED"},
        {u"Button", BN_SETFOCUS, "BN_SETFOCUS"},
        {u"Button", BN_KILLFOCUS, "BN_KILLFOCUS"},
        {u"Edit", EN_SETFOCUS, "EN_SETFOCUS"},
        {u"Edit", EN_KILLFOCUS, "EN_KILLFOCUS"},
        {u"Edit", EN_CHANGE, "EN_CHANGE"},
        {u"Edit", EN_UPDATE, "EN_UPDATE"},
        {u"Edit", EN_MAXTEXT, "EN_MAXTEXT"},
        {u"ComboBox", CBN_SELCHANGE, "CBN_SELCHANGE"},
        {u"ComboBox", CBN_SETFOCUS, "CBN_SETFOCUS"},
        {u"ComboBox", CBN_KILLFOCUS, "CBN_KILLFOCUS"},
        {u"ComboBox", CBN_DROPDOWN, "CBN_DROPDOWN"},
        {u"ComboBox", CBN_CLOSEUP, "CBN_CLOSEUP"},
        {u"ComboBox", CBN_SELENDOK, "CBN_SELENDOK"},
        {u"Static", STN_CLICKED, "STN_CLICKED"},
    };
    for (const auto& n : names) {
        if (cls == n.cls && code == n.code) return n.name;
    }
    return Narrow(cls) + " code " + std::to_string(code);
}

// What a dialog procedure heard, as readable lines: "INITDIALOG", "COMMAND 103 EN_CHANGE",
// "DESTROY". The hook, when set, runs first and may answer the message itself.
struct Recorder {
    std::vector<std::string> notes;
    LPARAM initParam = 0;
    WPARAM initFocus = 0;
    DWORD threadId = 0; // thread of the last message
    std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> hook;
    INT_PTR initAnswer = TRUE;

    void Clear() { notes.clear(); }
    // Only the notes that mention the text.
    std::vector<std::string> With(const std::string& part) const {
        std::vector<std::string> out;
        for (const auto& n : notes) {
            if (n.find(part) != std::string::npos) out.push_back(n);
        }
        return out;
    }
};

inline INT_PTR RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    auto* r = reinterpret_cast<Recorder*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!r) return FALSE;
    r->threadId = GetCurrentThreadId();
    if (r->hook) {
        if (INT_PTR answer = r->hook(hwnd, message, wParam, lParam)) return answer;
    }
    switch (message) {
    case WM_INITDIALOG:
        r->initParam = lParam;
        r->initFocus = wParam;
        r->notes.push_back("INITDIALOG");
        return r->initAnswer;
    case WM_COMMAND: {
        auto control = reinterpret_cast<HWND>(lParam);
        r->notes.push_back("COMMAND " + std::to_string(static_cast<short>(LOWORD(wParam))) + " " +
                           (control ? CodeName(control, HIWORD(wParam)) : "menu " + std::to_string(HIWORD(wParam))));
        return TRUE;
    }
    case WM_DESTROY:
        r->notes.push_back("DESTROY");
        return TRUE;
    default:
        return FALSE;
    }
}

// A thread that owns windows: Start runs setup on it, then it pumps messages (through the
// dialog manager of `dialog` when set) until Stop.
class UiThread {
public:
    ~UiThread() { Stop(); }

    // Runs setup on the thread and waits for it; what setup returns is kept as the dialog.
    void Start(std::function<HWND()> setup) {
        std::promise<void> ready;
        auto started = ready.get_future();
        m_thread = std::thread([this, setup = std::move(setup), ready = std::move(ready)]() mutable {
            m_threadId = GetCurrentThreadId();
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // creates the queue
            m_dialog = setup();
            ready.set_value();
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                if (m_dialog && IsDialogMessageW(m_dialog, &msg)) continue;
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (m_dialog && IsWindow(m_dialog)) DestroyWindow(m_dialog);
        });
        started.wait();
    }

    void Stop() {
        if (!m_thread.joinable()) return;
        PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }

    DWORD ThreadId() const { return m_threadId; }
    HWND Dialog() const { return m_dialog; }

private:
    std::thread m_thread;
    DWORD m_threadId = 0;
    HWND m_dialog = nullptr;
};

} // namespace window_test
