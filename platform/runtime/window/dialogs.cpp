// Dialogs: templates, modeless and modal creation, the default dialog procedure, the dialog
// manager's keyboard handling and the dialog item helpers.
#include "window/windowimpl.h"

#include <platform/kernel.h>

#include <algorithm>
#include <string>

namespace platform_window {

namespace {

// Messages whose answer the dialog procedure returns directly instead of through DWLP_MSGRESULT.
bool ReturnsDirectly(UINT message) {
    // For these messages the sender needs the procedure's own return value, such as the focus
    // answer to WM_INITDIALOG. DefDlgProcW would otherwise hand back msgResult, which it cleared
    // before the call.
    switch (message) {
    case WM_INITDIALOG:
    case 0x0037: // WM_QUERYDRAGICON
    case 0x0039: // WM_COMPAREITEM
    case 0x002E: // WM_VKEYTOITEM
    case 0x002F: // WM_CHARTOITEM
        return true;
    default:
        // The colour messages have consecutive numbers, so one range test covers them; their
        // answer is a brush handle.
        return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC;
    }
}

// Looks at the window's own styles and not at its parents: TabOrderLocked already leaves out what
// lies in a hidden or disabled container. Caller holds g.lock.
bool IsTabCandidateLocked(const Window& w) {
    return !w.destroying && (w.style & WS_TABSTOP) && (w.style & WS_VISIBLE) && !(w.style & WS_DISABLED);
}

// Descendants in tab order, entering windows that hold controls of their own
// (WS_EX_CONTROLPARENT); caller holds g.lock.
void TabOrderLocked(HWND parent, std::vector<HWND>& out) {
    Window* w = FindLocked(parent);
    if (!w) return;
    for (HWND child : w->children) {
        Window* c = FindLocked(child);
        if (!c || c->destroying) continue;
        // A container is replaced in the order by its contents, or dropped with them when it is
        // hidden or disabled. Children A, P holding B and C, then D come out as A, B, C, D.
        if (c->exStyle & WS_EX_CONTROLPARENT) {
            if ((c->style & WS_VISIBLE) && !(c->style & WS_DISABLED)) TabOrderLocked(child, out);
            continue;
        }
        // Labels, hidden and disabled controls are listed as well, so that GetNextDlgTabItem can
        // start from a control that is not itself a tab stop. It applies IsTabCandidateLocked
        // afterwards.
        out.push_back(child);
    }
}

// Runs the control's window procedure, so callers here use it without holding g.lock.
LRESULT DialogCode(HWND control) { return SendMessageW(control, WM_GETDLGCODE, 0, 0); }

// Asks by message instead of reading defId, so a dialog procedure can supply its own answer.
// Without DC_HASDEFID in the high word the id falls back to IDOK. The id is set even when no such
// control exists and the result is null.
HWND DefaultButton(HWND dialog, int* id) {
    LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    *id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
    return GetDlgItem(dialog, *id);
}

// The default processing of a dialog for messages its procedure left alone.
LRESULT DialogDefault(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return 0;
    case WM_CLOSE: {
        // Closing becomes a click on Cancel and destroys nothing here; the dialog procedure has to
        // act on IDCANCEL. A disabled Cancel button blocks the close, while a dialog without one
        // still gets the command, with a null control handle.
        HWND cancel = GetDlgItem(hDlg, IDCANCEL);
        if (cancel && !IsWindowEnabled(cancel)) return 0;
        SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case WM_SETFOCUS: {
        // The dialog passes the focus on to its last focused control, else to its first tab stop.
        HWND target = nullptr;
        {
            std::lock_guard lock(G().lock);
            Window* d = FindLocked(hDlg);
            if (!d) return 0;
            Window* saved = FindLocked(d->focusSave);
            // Since it was saved, the control may have been destroyed, moved elsewhere, hidden or
            // disabled, and then the first tab stop is used. Comparing with hDlg keeps the dialog
            // from handing the focus to itself.
            if (saved && saved->handle != hDlg && IsSelfOrDescendantLocked(hDlg, saved->handle) &&
                IsTabCandidateLocked(*saved)) {
                target = saved->handle;
            }
        }
        // GetNextDlgTabItem takes the lock itself, which is why the block above ends first.
        if (!target) target = GetNextDlgTabItem(hDlg, nullptr, FALSE);
        if (target) SetFocusInternal(target);
        return 0;
    }
    case WM_NEXTDLGCTL: {
        // wParam has two meanings: a window handle when lParam is nonzero, otherwise a direction,
        // where nonzero steps backwards from the current focus.
        HWND target = lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(hDlg, GetFocus(), wParam != 0);
        if (target) DialogFocusControl(target);
        return 0;
    }
    case DM_GETDEFID: {
        std::lock_guard lock(G().lock);
        Window* d = FindLocked(hDlg);
        // The id travels in the low 16 bits. A vanished dialog answers 0, which DefaultButton
        // reads as having no default id.
        return d ? MAKELRESULT(static_cast<WORD>(d->defId), DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
        std::lock_guard lock(G().lock);
        if (Window* d = FindLocked(hDlg)) d->defId = static_cast<int>(wParam);
        return TRUE;
    }
    default:
        return DefWindowProcW(hDlg, message, wParam, lParam);
    }
}

// Keys outside the switch, such as Return and Escape, belong to the control only if it asks for
// DLGC_WANTALLKEYS; Tab and the arrows each have a narrower flag too.
bool WantsKey(LRESULT code, UINT vk) {
    if (code & DLGC_WANTALLKEYS) return true;
    switch (vk) {
    case VK_TAB:
        return (code & DLGC_WANTTAB) != 0;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
        return (code & DLGC_WANTARROWS) != 0;
    default:
        return false;
    }
}

} // namespace

// A control that reports DLGC_HASSETSEL gets its whole text selected, so typing replaces it. Focus
// given by a simulated click goes through ClickFocus instead, which puts the caret at the end.
void DialogFocusControl(HWND control) {
    SetFocusInternal(control);
    if (DialogCode(control) & DLGC_HASSETSEL) SendMessageW(control, EM_SETSEL, 0, -1);
}

// Returns true when the key is used up, even if nothing moved, and false when the caller must
// deliver it to the control. A null target claims no keys, so the dialog's own handling applies.
bool DialogKeyDown(HWND dialog, HWND target, UINT vk) {
    LRESULT code = target ? DialogCode(target) : 0;
    if (WantsKey(code, vk)) return false;
    switch (vk) {
    case VK_TAB: {
        // GetKeyState sets the top bit of a signed result while the key is down, hence the test
        // for a negative value.
        HWND next = GetNextDlgTabItem(dialog, target, GetKeyState(VK_SHIFT) < 0);
        if (next && next != target) DialogFocusControl(next);
        return true;
    }
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: {
        if (!target) return true;
        // GetNextDlgGroupItem returns the target itself when no other member can be used, so the
        // comparison below avoids focusing and clicking the same control again.
        HWND next = GetNextDlgGroupItem(dialog, target, vk == VK_LEFT || vk == VK_UP);
        if (next && next != target) {
            DialogFocusControl(next);
            LRESULT nextCode = DialogCode(next);
            // Arrowing onto an automatic radio button also picks it, through a click rather than a
            // bare state change. Button types are values under BS_TYPEMASK, not separate flags, so
            // the masked value is compared as a whole.
            if ((nextCode & DLGC_RADIOBUTTON) &&
                (static_cast<DWORD>(GetWindowLongW(next, GWL_STYLE)) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
                SendMessageW(next, BM_CLICK, 0, 0);
            }
        }
        return true;
    }
    case VK_RETURN: {
        int id = IDOK;
        HWND button = DefaultButton(dialog, &id);
        // A focused push button takes precedence over the dialog's default. With OK as default and
        // the focus on a button with id 20, Enter sends the command for 20.
        if (target && (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
            button = target;
            id = GetDlgCtrlID(target);
        }
        // A disabled button swallows Enter without a command. If no control has the id, the
        // command still goes out with a null handle.
        if (button && !IsWindowEnabled(button)) return true;
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
        return true;
    }
    case VK_ESCAPE: {
        // Same rule as for WM_CLOSE: a disabled Cancel button blocks the command, a missing one
        // does not.
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (cancel && !IsWindowEnabled(cancel)) return true;
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return true;
    }
    default:
        return false;
    }
}

} // namespace platform_window

using namespace platform_window;

// Offers each message to the dialog procedure first and falls back to DialogDefault when it
// returns zero. The procedure pointer is copied under the lock and called after release, since the
// procedure may call window functions that lock again.
PLATFORM_API LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
    DLGPROC proc = nullptr;
    {
        std::lock_guard lock(G().lock);
        Window* d = FindLocked(hDlg);
        if (!d) return 0;
        proc = d->dlgProc;
        // Cleared per message so that an answer left by an earlier one is not returned. Messages
        // nested inside the procedure clear it too, so the procedure has to set its result after
        // sending them.
        d->msgResult = 0;
    }
    INT_PTR handled = 0;
    if (proc) {
        try {
            handled = proc(hDlg, Msg, wParam, lParam);
        } catch (...) {
            // An exception counts as an unhandled message: it stops here and the default
            // processing runs.
            handled = 0;
        }
    }
    if (handled) {
        if (ReturnsDirectly(Msg)) return handled;
        std::lock_guard lock(G().lock);
        // The procedure may have destroyed the dialog, so the pointer found before the call cannot
        // be reused.
        Window* d = FindLocked(hDlg);
        return d ? d->msgResult : 0;
    }
    return Safe<LRESULT>(0, [&] { return DialogDefault(hDlg, Msg, wParam, lParam); });
}

// Asks the module's exported function for its resource directory and searches that by number. The
// result points at the directory's own entry and is not a copy. The last error tells a missing
// directory, a missing dialog table and an unknown id apart.
PLATFORM_API const PLATFORM_DIALOG_TEMPLATE* PlatformFindDialogTemplate(HINSTANCE hInstance, UINT id) {
    HMODULE module = hInstance ? hInstance : GetModuleHandleW(nullptr);
    if (!module) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    auto entry =
        reinterpret_cast<PFN_PLATFORM_MODULE_RESOURCES>(GetProcAddress(module, PLATFORM_MODULE_RESOURCES_SYMBOL));
    // Only the module's own directory counts, not one found in a library it depends on.
    if (!entry || PlatformModuleFromAddress(reinterpret_cast<const void*>(entry)) != module) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const PLATFORM_RESOURCE_DIRECTORY* directory = entry();
    if (!directory || !directory->dialogs) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    for (SIZE_T i = 0; i < directory->dialogCount; ++i) {
        const PLATFORM_DIALOG_TEMPLATE* t = directory->dialogs[i];
        // Null entries are skipped, and with duplicate ids the first one wins.
        if (t && t->id == id) return t;
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

PLATFORM_API HWND CreateDialogIndirectParamW(HINSTANCE hInstance, const PLATFORM_DIALOG_TEMPLATE* lpTemplate,
                                             HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    return Safe<HWND>(nullptr, [&]() -> HWND {
        if (!lpTemplate || (lpTemplate->itemCount > 0 && !lpTemplate->items)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const DWORD style = lpTemplate->style;
        // Created without WS_VISIBLE so that the dialog stays hidden while its controls are added
        // and initialised; the template's wish is honoured at the end.
        HWND dialog = CreateWindowExW(lpTemplate->exStyle, WC_DIALOGW, lpTemplate->caption,
                                      style & ~static_cast<DWORD>(WS_VISIBLE), lpTemplate->x, lpTemplate->y,
                                      lpTemplate->cx, lpTemplate->cy, hWndParent, nullptr, hInstance, nullptr);
        if (!dialog) return nullptr;
        {
            std::lock_guard lock(G().lock);
            if (Window* d = FindLocked(dialog)) {
                d->fontName = TextOf(lpTemplate->fontName);
                d->pointSize = lpTemplate->pointSize;
            }
        }
        for (UINT i = 0; i < lpTemplate->itemCount; ++i) {
            const PLATFORM_DIALOG_ITEM& item = lpTemplate->items[i];
            // WS_VISIBLE is forced on, so a control that should start hidden has to be hidden in
            // WM_INITDIALOG. For a child window the menu argument carries the control id.
            HWND control = CreateWindowExW(item.exStyle, item.className, item.text, item.style | WS_CHILD | WS_VISIBLE,
                                           item.x, item.y, item.cx, item.cy, dialog,
                                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), hInstance, nullptr);
            if (!control && !(style & DS_NOFAILCREATE)) {
                // DestroyWindow may change the last error, so the cause of the failed control is
                // saved across it.
                DWORD error = GetLastError();
                DestroyWindow(dialog);
                SetLastError(error);
                return nullptr;
            }
        }
        {
            std::lock_guard lock(G().lock);
            // Attached after the controls exist, so messages from their creation do not reach the
            // procedure, and WM_INITDIALOG can already look up the controls.
            if (Window* d = FindLocked(dialog)) d->dlgProc = lpDialogFunc;
        }
        HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
        LRESULT setFocus = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), dwInitParam);
        // WM_INITDIALOG may have destroyed the dialog or the first control, so both are checked
        // again. A zero answer means the procedure placed the focus itself and it is left alone.
        if (!IsWindow(dialog)) return nullptr;
        if (setFocus && first && IsWindow(first)) DialogFocusControl(first);
        if (style & WS_VISIBLE) ShowWindow(dialog, SW_SHOWNORMAL);
        return dialog;
    });
}

PLATFORM_API HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                                     LPARAM dwInitParam) {
    if (!IS_INTRESOURCE(lpTemplateName)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND); // dialogs are found by number only
        return nullptr;
    }
    // A numeric resource name is the id stored in the pointer value, so it is cast back and not
    // dereferenced.
    const PLATFORM_DIALOG_TEMPLATE* found =
        PlatformFindDialogTemplate(hInstance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(lpTemplateName)));
    if (!found) return nullptr;
    return CreateDialogIndirectParamW(hInstance, found, hWndParent, lpDialogFunc, dwInitParam);
}

PLATFORM_API INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, const PLATFORM_DIALOG_TEMPLATE* lpTemplate,
                                             HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    return Safe<INT_PTR>(-1, [&]() -> INT_PTR {
        HWND dialog = CreateDialogIndirectParamW(hInstance, lpTemplate, hWndParent, lpDialogFunc, dwInitParam);
        if (!dialog) return -1;
        // EnableWindow returns nonzero if the window was already disabled. The parent is therefore
        // enabled again later only if this call disabled it, which keeps nested modal dialogs from
        // unlocking an outer parent too early.
        bool reenable = hWndParent && !EnableWindow(hWndParent, FALSE);
        // Shown even if the template lacks WS_VISIBLE. If WM_INITDIALOG already called EndDialog,
        // the loop below does not run.
        ShowWindow(dialog, SW_SHOWNORMAL);
        auto ended = [&] {
            std::lock_guard lock(G().lock);
            Window* d = FindLocked(dialog);
            // A dialog destroyed without EndDialog also ends the loop; its result is then 0.
            return !d || d->ended;
        };
        MSG msg{};
        while (!ended()) {
            BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) {
                PostQuitMessage(static_cast<int>(msg.wParam)); // the enclosing loop ends too
                break;
            }
            if (got == -1) break;
            // The loop fetches messages for the whole thread, so those for other windows are
            // dispatched normally and these keep working.
            if (!IsDialogMessageW(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        INT_PTR result = 0;
        {
            std::lock_guard lock(G().lock);
            // Read before DestroyWindow, because the result is stored in the window's own record.
            if (Window* d = FindLocked(dialog)) result = d->ended ? d->endResult : 0;
        }
        // The parent is enabled before the dialog goes away, so that it can take the activation
        // back.
        if (reenable) EnableWindow(hWndParent, TRUE);
        if (IsWindow(dialog)) DestroyWindow(dialog);
        return result;
    });
}

PLATFORM_API INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                                     LPARAM dwInitParam) {
    if (!IS_INTRESOURCE(lpTemplateName)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    const PLATFORM_DIALOG_TEMPLATE* found =
        PlatformFindDialogTemplate(hInstance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(lpTemplateName)));
    if (!found) return -1;
    return DialogBoxIndirectParamW(hInstance, found, hWndParent, lpDialogFunc, dwInitParam);
}

PLATFORM_API BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
    {
        std::lock_guard lock(G().lock);
        Window* d = FindLocked(hDlg);
        if (!d || d->kind != Kind::Dialog) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Only records the end: the handler that called this finishes first, and the loop in
        // DialogBoxIndirectParamW then sees the flag, destroys the dialog and returns the result.
        d->ended = true;
        d->endResult = nResult;
    }
    PostMessageW(hDlg, WM_NULL, 0, 0); // wakes the modal loop
    return TRUE;
}

// ---- Dialog manager ------------------------------------------------------------------------------

PLATFORM_API HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    return Safe<HWND>(nullptr, [&]() -> HWND {
        std::lock_guard lock(G().lock);
        if (!FindLocked(hDlg)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        std::vector<HWND> order;
        TabOrderLocked(hDlg, order);
        if (order.empty()) return nullptr;
        auto n = static_cast<std::ptrdiff_t>(order.size());
        auto at = std::find(order.begin(), order.end(), hCtl);
        // An unknown or null control starts just outside the range, so step 1 lands on an end of
        // the list. With four entries, forward starts at 3 and reaches 0; backward starts at 0 and
        // reaches 3.
        std::ptrdiff_t start = at == order.end() ? (bPrevious ? 0 : n - 1) : at - order.begin();
        for (std::ptrdiff_t step = 1; step <= n; ++step) {
            // The remainder of a negative number is negative in C++, hence the added n. With n =
            // 4, start = 1 and step = 2 backwards, -1 becomes 3. Step n comes back to the start,
            // so a lone tab stop returns itself.
            std::ptrdiff_t i = bPrevious ? ((start - step) % n + n) % n : (start + step) % n;
            Window* c = FindLocked(order[static_cast<std::size_t>(i)]);
            if (c && IsTabCandidateLocked(*c)) return c->handle;
        }
        return nullptr;
    });
}

PLATFORM_API HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    return Safe<HWND>(nullptr, [&]() -> HWND {
        std::lock_guard lock(G().lock);
        if (!FindLocked(hDlg)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (!hCtl) {
            std::vector<HWND> order;
            TabOrderLocked(hDlg, order);
            // The first entry is returned as it stands, without testing whether it is visible or
            // enabled.
            return order.empty() ? nullptr : order.front();
        }
        std::vector<HWND> group = GroupMembersLocked(hCtl);
        auto n = static_cast<std::ptrdiff_t>(group.size());
        auto at = std::find(group.begin(), group.end(), hCtl);
        if (at == group.end()) return hCtl;
        std::ptrdiff_t start = at - group.begin();
        // Stops before a full turn, since that would give hCtl, the fallback anyway. Members need
        // no WS_TABSTOP here, unlike in GetNextDlgTabItem, because the arrows move among controls
        // that share one tab stop.
        for (std::ptrdiff_t step = 1; step < n; ++step) {
            std::ptrdiff_t i = bPrevious ? ((start - step) % n + n) % n : (start + step) % n;
            Window* c = FindLocked(group[static_cast<std::size_t>(i)]);
            if (c && !c->destroying && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED)) return c->handle;
        }
        return hCtl;
    });
}

PLATFORM_API BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        // TRUE means the message was fully processed, including dispatch, so the caller must not
        // dispatch it again. Messages without a window stay with the caller.
        if (!lpMsg || !IsWindow(hDlg) || !lpMsg->hwnd) return FALSE;
        if (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd)) return FALSE;
        if (lpMsg->message == WM_KEYDOWN && DialogKeyDown(hDlg, lpMsg->hwnd, static_cast<UINT>(lpMsg->wParam))) {
            return TRUE;
        }
        if (lpMsg->message == WM_CHAR) {
            // Characters of keys the dialog manager handles do not reach the control.
            LRESULT code = DialogCode(lpMsg->hwnd);
            WPARAM ch = lpMsg->wParam;
            // These key codes equal the character codes of Tab, Return and Escape, so WM_CHAR
            // values can be compared with them directly.
            if ((ch == VK_TAB && !(code & (DLGC_WANTTAB | DLGC_WANTALLKEYS))) ||
                ((ch == VK_RETURN || ch == VK_ESCAPE) && !(code & DLGC_WANTALLKEYS))) {
                return TRUE;
            }
        }
        TranslateMessage(lpMsg);
        DispatchMessageW(lpMsg);
        return TRUE;
    });
}

// ---- Dialog items ------------------------------------------------------------------------------------

PLATFORM_API LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SendMessageW(item, Msg, wParam, lParam) : 0;
}

PLATFORM_API BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SetWindowTextW(item, lpString) : FALSE;
}

PLATFORM_API UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
    // Emptied first, so a missing control leaves an empty string and not old buffer contents.
    if (lpString && cchMax > 0) lpString[0] = 0;
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? static_cast<UINT>(GetWindowTextW(item, lpString, cchMax)) : 0;
}

PLATFORM_API BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        // The same bits print differently: 0xFFFFFFFF gives "-1" when signed and "4294967295"
        // otherwise.
        std::string digits = bSigned ? std::to_string(static_cast<INT>(uValue)) : std::to_string(uValue);
        std::u16string text(digits.begin(), digits.end());
        return SetDlgItemTextW(hDlg, nIDDlgItem, text.c_str());
    });
}

PLATFORM_API UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
    // Stays FALSE on each failing path, which lets the caller tell a failure from a genuine 0.
    if (lpTranslated) *lpTranslated = FALSE;
    WCHAR text[64];
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    if (!item) return 0;
    GetWindowTextW(item, text, static_cast<int>(std::size(text)));
    // Leading blanks, an optional sign (signed only), decimal digits up to the first other character.
    const WCHAR* p = text;
    while (*p == u' ' || *p == u'\t')
        ++p;
    bool negative = false;
    // In unsigned mode a sign is not skipped, so "-5" fails at the digit test below.
    if (bSigned && (*p == u'-' || *p == u'+')) negative = *p++ == u'-';
    if (*p < u'0' || *p > u'9') return 0;
    unsigned long long value = 0;
    // The negative range reaches one further, so "-2147483648" is accepted and "2147483648" is not
    // when signed. Testing after each digit also keeps the 64-bit value far from overflow.
    const unsigned long long limit = bSigned ? (negative ? 0x80000000ull : 0x7FFFFFFFull) : 0xFFFFFFFFull;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        value = value * 10 + static_cast<unsigned>(*p - u'0');
        if (value > limit) return 0;
    }
    if (lpTranslated) *lpTranslated = TRUE;
    // Negating in unsigned arithmetic avoids signed overflow: "-5" returns 0xFFFFFFFB. Text after
    // the digits is ignored, so "12abc" gives 12.
    return negative ? static_cast<UINT>(0u - static_cast<UINT>(value)) : static_cast<UINT>(value);
}

PLATFORM_API BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    HWND item = GetDlgItem(hDlg, nIDButton);
    if (!item) return FALSE;
    SendMessageW(item, BM_SETCHECK, uCheck, 0);
    // Reports that the control exists, not that it accepted the state.
    return TRUE;
}

PLATFORM_API UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    HWND item = GetDlgItem(hDlg, nIDButton);
    // A missing control is indistinguishable from an unchecked one.
    return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

PLATFORM_API BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        // Collected under the lock and messaged after its release, because the button procedures
        // run during the sends.
        std::vector<std::pair<HWND, int>> buttons;
        {
            std::lock_guard lock(G().lock);
            Window* d = FindLocked(hDlg);
            if (!d) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            // Looks at direct children only, with both ends of the id range included. If
            // nIDCheckButton lies outside the range, the buttons found are all cleared.
            for (HWND child : d->children) {
                Window* c = FindLocked(child);
                if (c && c->id >= nIDFirstButton && c->id <= nIDLastButton) buttons.emplace_back(child, c->id);
            }
        }
        for (auto [button, id] : buttons)
            SendMessageW(button, BM_SETCHECK, id == nIDCheckButton ? 1 : 0, 0);
        return TRUE;
    });
}
