// The recording test dialog.
#include "test_dialog.h"

#include <algorithm>

namespace kst_tui_test {

TestDialog::TestDialog(const PLATFORM_DIALOG_TEMPLATE& dialogTemplate, HWND parent) {
    // The `this` pointer travels as the creation parameter, which Proc receives as the lParam of
    // WM_INITDIALOG.
    m_hwnd = CreateDialogIndirectParamW(nullptr, &dialogTemplate, parent, Proc, reinterpret_cast<LPARAM>(this));
}

TestDialog::~TestDialog() {
    // The window may already be gone, for example destroyed along with its parent.
    if (IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
}

bool TestDialog::Heard(int id, int code) const {
    return std::find(m_notes.begin(), m_notes.end(), Notification{id, code}) != m_notes.end();
}

INT_PTR TestDialog::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        return TRUE;
    }
    // Messages that come before WM_INITDIALOG find no pointer stored here and go unhandled.
    auto* self = reinterpret_cast<TestDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self && message == WM_COMMAND) {
        // The low word is the control's id, the high word its notification code: 0x00010005
        // records {5, 1}.
        self->m_notes.push_back(Notification{LOWORD(wParam), HIWORD(wParam)});
        return TRUE;
    }
    return FALSE;
}

PLATFORM_DIALOG_TEMPLATE MakeTemplate(const PLATFORM_DIALOG_ITEM* items, UINT count, short cx, short cy,
                                      LPCWSTR caption) {
    // WS_VISIBLE shows the dialog without a ShowWindow call; a null caption leaves out the title
    // bar.
    DWORD style = DS_SETFONT | WS_VISIBLE | (caption ? WS_CAPTION : 0);
    return PLATFORM_DIALOG_TEMPLATE{0, style, 0, 0, 0, cx, cy, caption, u"MS Shell Dlg", 8, items, count};
}

} // namespace kst_tui_test
