// User input (focus, clicks, typing, list picks, keys) carried out on the window's owner thread,
// and the state snapshots a front end draws from.
#include "window/windowimpl.h"

#include <platform/kernel.h>

#include <algorithm>

namespace platform_window {

namespace {

// Success is positive and errors are negative, which leaves 0 for a window that gave no real
// answer. Fail(5) returns -5, and RunInput turns it back into last error 5.
constexpr LRESULT kDone = 1;
LRESULT Fail(DWORD error) { return -static_cast<LRESULT>(error); }

// Sends the request to the owner thread; its answer is kDone or a negated error code.
BOOL RunInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The send waits for the answer, so a text pointer passed in lParam stays valid while the
    // owner thread reads it.
    LRESULT result = SendMessageW(hwnd, message, wParam, lParam);
    if (result == kDone) return TRUE;
    SetLastError(result < 0 ? static_cast<DWORD>(-result) : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

// Copies the values under the lock. An unknown handle reads as Custom with style 0, so tests for
// an edit or a combo box fail for it.
Kind KindOf(HWND hwnd, DWORD* style = nullptr) {
    std::lock_guard lock(G().lock);
    Window* w = FindLocked(hwnd);
    if (style) *style = w ? w->style : 0;
    return w ? w->kind : Kind::Custom;
}

// Labels and group boxes refuse the focus; other kinds accept it, whether or not they are tab
// stops.
bool TakesFocus(HWND hwnd) {
    DWORD style = 0;
    Kind kind = KindOf(hwnd, &style);
    if (kind == Kind::Static) return false;
    if (kind == Kind::Button && (style & BS_TYPEMASK) == BS_GROUPBOX) return false;
    return true;
}

// Focus as a click into the window gives it: an edit's caret goes after its text.
void ClickFocus(HWND hwnd) {
    if (GetFocus() != hwnd) SetFocus(hwnd);
    // SetFocus can run handlers that move the focus or destroy the window, so the window is looked
    // up afresh and the caret moves only if the focus really arrived. Equal anchor and caret mean
    // an empty selection.
    std::lock_guard lock(G().lock);
    Window* w = FindLocked(hwnd);
    if (w && w->kind == Kind::Edit && w->queue && w->queue->focus == hwnd) {
        w->anchor = w->caret = static_cast<DWORD>(w->text.size());
    }
}

LRESULT InputType(HWND hwnd, LPCWSTR text, bool replace) {
    if (!text) return Fail(ERROR_INVALID_PARAMETER);
    if (KindOf(hwnd) != Kind::Edit) return Fail(ERROR_NOT_SUPPORTED);
    // Plain typing into an edit that already has the focus keeps its caret and selection, so the
    // text goes in there and not at the end.
    if (GetFocus() != hwnd || replace) ClickFocus(hwnd);
    if (GetFocus() != hwnd) return Fail(ERROR_ACCESS_DENIED);
    if (replace) {
        // With everything selected, the first typed character replaces the old text. Empty text
        // has no such character, so a Delete key press removes the selection instead.
        CallWindow(hwnd, EM_SETSEL, 0, -1);
        if (!*text) {
            CallWindow(hwnd, WM_KEYDOWN, VK_DELETE, 1);
            CallWindow(hwnd, WM_KEYUP, VK_DELETE, 0xC0000001);
        }
    }
    for (const WCHAR* p = text; *p; ++p) {
        // A handler may disable the edit or move the focus while the user types.
        if (!UserCanReach(hwnd) || GetFocus() != hwnd) return Fail(ERROR_ACCESS_DENIED);
        // Sends one UTF-16 unit at a time, so a character outside the basic plane arrives as two
        // messages. Units typed before a failure remain in the edit.
        CallWindow(hwnd, WM_CHAR, *p, 1);
    }
    return kDone;
}

// The outermost dialog among the window and its ancestors, or null.
HWND OutermostDialog(HWND hwnd) {
    std::lock_guard lock(G().lock);
    HWND dialog = nullptr;
    // Climbs through child windows and stops at the first window without WS_CHILD, so a popup's
    // owner is not searched. Later finds overwrite earlier ones, so a dialog nested as a child
    // yields to the one around it.
    for (Window* w = FindLocked(hwnd); w; w = (w->style & WS_CHILD) ? FindLocked(w->parent) : nullptr) {
        if (w->kind == Kind::Dialog) dialog = w->handle;
    }
    return dialog;
}

LRESULT InputKey(HWND hwnd, UINT vk, UINT modifiers) {
    HWND focus = GetFocus();
    bool inside = false;
    {
        std::lock_guard lock(G().lock);
        // Focus already inside the window stays put, so a key sent to a dialog reaches its focused
        // control. Otherwise the window gets the focus and may pass it on, which is why it is read
        // again.
        inside = focus && IsSelfOrDescendantLocked(hwnd, focus);
    }
    if (!inside) {
        SetFocus(hwnd);
        focus = GetFocus();
    }
    if (!focus || !UserCanReach(focus)) return Fail(ERROR_ACCESS_DENIED);

    auto queue = CurrentQueue();
    UINT saved = queue->modifiers;
    // In force only while this key is handled; the earlier value is put back below so that it does
    // not affect later input.
    queue->modifiers = modifiers;
    HWND dialog = OutermostDialog(focus);
    // The dialog gets the key first, as in IsDialogMessageW, and the control sees WM_KEYDOWN only
    // if DialogKeyDown declines it.
    if (!dialog || !DialogKeyDown(dialog, focus, vk)) {
        CallWindow(focus, WM_KEYDOWN, vk, 1);
        WCHAR ch = TranslateKey(vk, modifiers);
        bool managerKey = dialog && (ch == VK_TAB || ch == VK_RETURN || ch == VK_ESCAPE);
        if (ch && !managerKey && GetFocus() == focus) CallWindow(focus, WM_CHAR, ch, 1);
    }
    // The release goes to whichever window has the focus now: after Tab moves from A to B, B
    // receives WM_KEYUP.
    if (HWND up = GetFocus()) CallWindow(up, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001));
    queue->modifiers = saved;
    return kDone;
}

// A disabled ancestor disables the control too. The walk ends at the first window without
// WS_CHILD, so a modal dialog still counts as enabled although its owner is disabled. Caller holds
// g.lock.
bool EnabledChainLocked(Window* w) {
    for (; w; w = (w->style & WS_CHILD) ? FindLocked(w->parent) : nullptr) {
        if (w->style & WS_DISABLED) return false;
    }
    return true;
}

// Same walk for visibility: a control with WS_VISIBLE inside a hidden dialog is reported as not
// visible.
bool VisibleChainLocked(Window* w) {
    for (; w; w = (w->style & WS_CHILD) ? FindLocked(w->parent) : nullptr) {
        if (!(w->style & WS_VISIBLE)) return false;
    }
    return true;
}

UINT ControlKindLocked(const Window& w) {
    switch (w.kind) {
    case Kind::Dialog:
        return PLATFORM_CONTROL_DIALOG;
    case Kind::Edit:
        return PLATFORM_CONTROL_EDIT;
    case Kind::Combo:
        return PLATFORM_CONTROL_COMBOBOX;
    case Kind::Button:
        // Button types are exclusive values under BS_TYPEMASK, not flags to test one by one. Types
        // not listed count as push buttons.
        switch (w.style & BS_TYPEMASK) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE:
            return PLATFORM_CONTROL_CHECKBOX;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return PLATFORM_CONTROL_RADIOBUTTON;
        case BS_GROUPBOX:
            return PLATFORM_CONTROL_GROUPBOX;
        default:
            return PLATFORM_CONTROL_PUSHBUTTON;
        }
    case Kind::Static: {
        DWORD type = w.style & SS_TYPEMASK;
        if (type == SS_ETCHEDHORZ || type == SS_ETCHEDVERT || type == SS_ETCHEDFRAME)
            return PLATFORM_CONTROL_ETCHEDLINE;
        if (type >= SS_BLACKRECT && type <= 0x09) return PLATFORM_CONTROL_STATICFRAME;
        return PLATFORM_CONTROL_LABEL;
    }
    default:
        return PLATFORM_CONTROL_WINDOW;
    }
}

// The text a window shows; caller holds g.lock.
std::u16string ShownTextLocked(const Window& w) {
    // A drop-down list has no edit field, so its text is that of the selected item, or empty when
    // nothing valid is selected.
    if (w.kind == Kind::Combo && (w.style & 3) == CBS_DROPDOWNLIST) {
        return w.curSel >= 0 && static_cast<std::size_t>(w.curSel) < w.items.size()
                   ? w.items[static_cast<std::size_t>(w.curSel)].text
                   : std::u16string();
    }
    return w.text;
}

void FillInfoLocked(Window& w, PLATFORM_CONTROL_INFO* info) {
    // The caller's size is kept across the reset, which clears the whole structure.
    DWORD cbSize = info->cbSize;
    *info = PLATFORM_CONTROL_INFO{};
    info->cbSize = cbSize;
    info->hwnd = w.handle;
    // For a window without WS_CHILD the parent and id are reported as null and 0, so an owner is
    // not mistaken for a parent.
    info->hwndParent = (w.style & WS_CHILD) ? w.parent : nullptr;
    info->id = (w.style & WS_CHILD) ? w.id : 0;
    info->kind = ControlKindLocked(w);
    info->style = w.style;
    info->exStyle = w.exStyle;
    info->rect = RECT{w.x, w.y, w.x + w.cx, w.y + w.cy};
    info->enabled = EnabledChainLocked(&w) ? TRUE : FALSE;
    info->visible = VisibleChainLocked(&w) ? TRUE : FALSE;
    // Focus belongs to the queue of the window's own thread, so windows of different threads can
    // each be reported as focused.
    info->focused = w.queue && w.queue->focus == w.handle ? TRUE : FALSE;
    info->checkState = w.kind == Kind::Button ? w.check : 0;
    info->curSel = w.kind == Kind::Combo ? w.curSel : CB_ERR;
    info->itemCount = w.kind == Kind::Combo ? static_cast<int>(w.items.size()) : 0;
    info->droppedDown = w.kind == Kind::Combo && w.dropped ? TRUE : FALSE;
    auto length = static_cast<DWORD>(w.text.size());
    // The anchor lies after the caret when text is selected backwards, and both are cut to the
    // text length. Anchor 8 and caret 3 in a text of 5 give 3 to 5.
    info->selStart = w.kind == Kind::Edit ? std::min(std::min(w.anchor, w.caret), length) : 0;
    info->selEnd = w.kind == Kind::Edit ? std::min(std::max(w.anchor, w.caret), length) : 0;
    info->textLimit = w.kind == Kind::Edit ? w.limit : 0;
    // Measures the shown text and not w.text, so it agrees with PlatformGetControlText for index
    // -1.
    info->textLength = static_cast<UINT>(ShownTextLocked(w).size());
}

} // namespace

LRESULT HandleInputMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return Safe<LRESULT>(Fail(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LRESULT {
        // Tested on the owner thread just before acting, so a window disabled after the request
        // was made still refuses it.
        if (!UserCanReach(hwnd)) return Fail(ERROR_ACCESS_DENIED);
        switch (message) {
        case kInputFocus:
            if (!TakesFocus(hwnd)) return Fail(ERROR_NOT_SUPPORTED);
            ClickFocus(hwnd);
            return kDone;
        case kInputClick:
            // Sends the button messages alone and sets no focus here; what a click does is up to
            // the window's own procedure.
            CallWindow(hwnd, WM_LBUTTONDOWN, 0, 0);
            CallWindow(hwnd, WM_LBUTTONUP, 0, 0);
            return kDone;
        case kInputType:
        case kInputReplace:
            return InputType(hwnd, reinterpret_cast<LPCWSTR>(lParam), message == kInputReplace);
        case kInputSelect: {
            if (KindOf(hwnd) != Kind::Combo) return Fail(ERROR_NOT_SUPPORTED);
            // The index arrives in an unsigned parameter, and the cast restores its sign so that
            // -1 is rejected and not read as a huge number.
            auto index = static_cast<INT_PTR>(wParam);
            if (index < 0 || index >= CallWindow(hwnd, CB_GETCOUNT, 0, 0)) return Fail(ERROR_INVALID_PARAMETER);
            ComboUserSelect(hwnd, static_cast<int>(index));
            return kDone;
        }
        case kInputKey:
            return InputKey(hwnd, static_cast<UINT>(wParam), static_cast<UINT>(lParam));
        default:
            return Fail(ERROR_INVALID_PARAMETER);
        }
    });
}

} // namespace platform_window

using namespace platform_window;

PLATFORM_API BOOL PlatformInputSetFocus(HWND hWnd) { return RunInput(hWnd, kInputFocus, 0, 0); }

PLATFORM_API BOOL PlatformInputClick(HWND hWnd) { return RunInput(hWnd, kInputClick, 0, 0); }

PLATFORM_API BOOL PlatformInputType(HWND hWndEdit, LPCWSTR text) {
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return RunInput(hWndEdit, kInputType, 0, reinterpret_cast<LPARAM>(text));
}

PLATFORM_API BOOL PlatformInputReplaceText(HWND hWndEdit, LPCWSTR text) {
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return RunInput(hWndEdit, kInputReplace, 0, reinterpret_cast<LPARAM>(text));
}

PLATFORM_API BOOL PlatformInputSelect(HWND hWndCombo, int index) {
    // Widening through INT_PTR extends the sign, which HandleInputMessage relies on for its range
    // check.
    return RunInput(hWndCombo, kInputSelect, static_cast<WPARAM>(static_cast<INT_PTR>(index)), 0);
}

PLATFORM_API BOOL PlatformInputKey(HWND hWnd, UINT vk, UINT modifiers) {
    // Falls back to the calling thread's focus; if there is none, RunInput fails with an invalid
    // handle error.
    if (!hWnd) hWnd = GetFocus();
    return RunInput(hWnd, kInputKey, vk, static_cast<LPARAM>(modifiers));
}

PLATFORM_API BOOL PlatformGetControlInfo(HWND hWnd, PLATFORM_CONTROL_INFO* info) {
    // The caller must set cbSize first. A smaller size is refused because the whole structure gets
    // written.
    if (!info || info->cbSize < sizeof(PLATFORM_CONTROL_INFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        FillInfoLocked(*w, info);
        return TRUE;
    });
}

PLATFORM_API int PlatformGetControlText(HWND hWnd, int index, LPWSTR buffer, int cchMax) {
    return Safe<int>(-1, [&]() -> int {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        std::u16string text;
        // Index -1 asks for the shown text; 0 and up pick an item of a combo box. Other
        // combinations fail with -1.
        if (index == -1) {
            text = ShownTextLocked(*w);
        } else if (w->kind == Kind::Combo && index >= 0 && static_cast<std::size_t>(index) < w->items.size()) {
            text = w->items[static_cast<std::size_t>(index)].text;
        } else {
            SetLastError(ERROR_INVALID_INDEX);
            return -1;
        }
        // Without a usable buffer the call reports the length, not counting the terminator, so the
        // caller needs room for one more character.
        if (!buffer || cchMax <= 0) return static_cast<int>(text.size());
        return static_cast<int>(CopyText(text, static_cast<WPARAM>(cchMax), reinterpret_cast<LPARAM>(buffer)));
    });
}

PLATFORM_API BOOL PlatformEnumDialogControls(HWND hDlg, PLATFORM_ENUMCONTROLSPROC proc, LPARAM lParam) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        std::vector<HWND> all;
        {
            std::lock_guard lock(G().lock);
            if (!FindLocked(hDlg)) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            // Depth first, children in creation order (which is the tab order of a template).
            std::vector<HWND> stack{hDlg};
            while (!stack.empty()) {
                HWND h = stack.back();
                stack.pop_back();
                if (h != hDlg) all.push_back(h);
                if (Window* w = FindLocked(h)) {
                    // Pushed in reverse, so the first child is on top and comes off first.
                    // Children A, holding A1, and B are listed as A, A1, B.
                    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
                        stack.push_back(*it);
                }
            }
        }
        // The callback runs without the lock on a list of handles taken earlier. Each window's
        // state is read just before its call, and windows destroyed meanwhile are skipped.
        for (HWND h : all) {
            PLATFORM_CONTROL_INFO info{};
            info.cbSize = sizeof(info);
            if (!PlatformGetControlInfo(h, &info)) continue;
            // A zero answer stops the enumeration early, yet the function still returns TRUE.
            if (!proc(&info, lParam)) break;
        }
        return TRUE;
    });
}
