// A dialog made from a template in the test, whose procedure records the notifications its
// controls send (WM_COMMAND), so that a test sees what a dialog procedure would hear.
#pragma once

#include <platform/window.h>

#include <vector>

namespace kst_tui_test {

struct Notification {
    int id;
    int code;
    bool operator==(const Notification&) const = default;
};

class TestDialog {
public:
    // A modeless dialog owned by the calling thread; WM_INITDIALOG answers TRUE (focus on the
    // first tab stop).
    explicit TestDialog(const PLATFORM_DIALOG_TEMPLATE& dialogTemplate, HWND parent = nullptr);
    ~TestDialog();
    TestDialog(const TestDialog&) = delete;
    TestDialog& operator=(const TestDialog&) = delete;

    HWND Handle() const { return m_hwnd; }
    HWND Item(int id) const { return GetDlgItem(m_hwnd, id); }
    const std::vector<Notification>& Notifications() const { return m_notes; }
    bool Heard(int id, int code) const;
    void Forget() { m_notes.clear(); }

private:
    static INT_PTR Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hwnd = nullptr;
    std::vector<Notification> m_notes;
};

// A template over items, in a dialog of cx x cy dialog units.
PLATFORM_DIALOG_TEMPLATE MakeTemplate(const PLATFORM_DIALOG_ITEM* items, UINT count, short cx, short cy,
                                      LPCWSTR caption = nullptr);

} // namespace kst_tui_test
