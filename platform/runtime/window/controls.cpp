// The built-in controls: buttons (push, check box, radio, group box), single-line edits,
// statics (labels, etched lines) and combo boxes. State lives in the window object; changes
// reach the parent as WM_COMMAND notifications.
#include "window/windowimpl.h"

#include <algorithm>

namespace platform_window {

// Implements the window procedures of the built-in controls on top of the state kept in each
// Window. Handlers look the window up by handle under G().lock, change or read its fields, and
// release the lock before they notify the parent, since that can run other window procedures.
// Helpers therefore hand back what changed, and the notification follows once the new state is in
// place. User input and program messages share the same helpers where their effects agree, but
// differ in which notifications they send.
std::vector<HWND> GroupMembersLocked(HWND control) {
    std::vector<HWND> members;
    Window* w = FindLocked(control);
    // Windows without WS_CHILD have no siblings to group with, so the result is empty, as it is
    // for a dead handle.
    if (!w || !(w->style & WS_CHILD)) return members;
    Window* parent = FindLocked(w->parent);
    if (!parent) return members;
    const auto& siblings = parent->children;
    auto at = std::find(siblings.begin(), siblings.end(), control);
    if (at == siblings.end()) return members;
    // The walk back starts at the control itself, so a control with WS_GROUP opens its own group.
    // With children A (WS_GROUP), B, C (WS_GROUP), D, asking for B stops at A and yields A and B.
    // Without a marked sibling the group begins at the first child.
    auto first = at;
    while (first != siblings.begin()) {
        Window* s = FindLocked(*first);
        if (s && (s->style & WS_GROUP)) break;
        --first;
    }
    for (auto it = first; it != siblings.end(); ++it) {
        Window* s = FindLocked(*it);
        // The opener carries WS_GROUP too, so the test must skip it or the group would end before
        // it began.
        if (it != first && s && (s->style & WS_GROUP)) break;
        if (s) members.push_back(*it);
    }
    return members;
}

namespace {

// ---- Buttons ---------------------------------------------------------------------------------

DWORD ButtonType(DWORD style) { return style & BS_TYPEMASK; }
// Buttons that are neither check nor radio type ignore BM_SETCHECK and report BST_UNCHECKED.
bool IsCheckType(DWORD type) {
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
}
bool IsRadioType(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

// A completed click: auto buttons change their check first, then the parent hears BN_CLICKED.
void ButtonClicked(HWND hwnd) {
    // Filled under the lock and used after it is released, because BM_SETCHECK takes the lock
    // itself.
    std::vector<HWND> uncheck;
    {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return;
        switch (ButtonType(w->style)) {
        case BS_AUTOCHECKBOX:
            // Any state other than unchecked, including a third state left from an earlier style,
            // goes back to unchecked.
            w->check = w->check == BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED;
            break;
        case BS_AUTO3STATE:
            // Cycles unchecked, checked, indeterminate and back: 0, 1, 2, 0.
            w->check = (w->check + 1) % 3;
            break;
        case BS_AUTORADIOBUTTON:
            // A second click on a checked radio button leaves it checked; only another member of
            // the group can clear it by a click.
            w->check = BST_CHECKED;
            for (HWND member : GroupMembersLocked(hwnd)) {
                Window* m = FindLocked(member);
                // A group may also hold edits, labels or push buttons, so kind and type are both
                // tested. Plain BS_RADIOBUTTON members are cleared along with the auto ones.
                if (member != hwnd && m && m->kind == Kind::Button && IsRadioType(ButtonType(m->style)) &&
                    m->check != BST_UNCHECKED) {
                    uncheck.push_back(member);
                }
            }
            break;
        // The non-auto types keep their check as it is; the parent can set it in response to
        // BN_CLICKED.
        default:
            break;
        }
    }
    for (HWND other : uncheck)
        SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
    // Sent last, so that a parent reading the group in its handler finds the new check and the
    // cleared neighbours.
    NotifyParent(hwnd, BN_CLICKED);
}

// BS_NOTIFY gates only the focus notifications; BN_CLICKED goes out without it.
bool ButtonNotifies(HWND hwnd) {
    std::lock_guard lock(G().lock);
    Window* w = FindLocked(hwnd);
    return w && (w->style & BS_NOTIFY);
}

} // namespace

// A click takes two steps: a press sets pushed, and a release clicks only if pushed was still set.
// Anything that clears pushed in between, such as losing the focus, cancels the click.
LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_GETDLGCODE: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return 0;
        DWORD type = ButtonType(w->style);
        if (type == BS_GROUPBOX) return DLGC_STATIC;
        if (IsRadioType(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        // Check boxes and the remaining types have no special code of their own.
        return DLGC_BUTTON;
    }
    case BM_GETCHECK: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return 0;
        DWORD type = ButtonType(w->style);
        return (IsCheckType(type) || IsRadioType(type)) ? w->check : BST_UNCHECKED;
    }
    case BM_SETCHECK: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return 0;
        DWORD type = ButtonType(w->style);
        // The three-state types clamp, so 7 becomes 2, while the two-state types treat any nonzero
        // value as checked. The minimum is taken at full WPARAM width, before the cast could cut
        // off high bits.
        if (type == BS_3STATE || type == BS_AUTO3STATE)
            w->check = static_cast<UINT>(std::min<WPARAM>(wParam, 2));
        else if (IsCheckType(type) || IsRadioType(type))
            w->check = wParam ? BST_CHECKED : BST_UNCHECKED;
        return 0;
    }
    case BM_GETSTATE: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return 0;
        // The check value is 0 to 2 and shares the result with separate flag bits, so a checked
        // button that is held down reports BST_CHECKED | BST_PUSHED.
        LRESULT state = w->check | (w->pushed ? BST_PUSHED : 0);
        // Focus is kept per queue, so a window without one reports no focus.
        if (w->queue && w->queue->focus == hwnd) state |= BST_FOCUS;
        return state;
    }
    case BM_SETSTATE: {
        std::lock_guard lock(G().lock);
        // Sends no click, but a mouse or space release that follows finds pushed set and completes
        // one.
        if (Window* w = FindLocked(hwnd)) w->pushed = wParam != 0;
        return 0;
    }
    case BM_SETSTYLE: {
        std::lock_guard lock(G().lock);
        if (Window* w = FindLocked(hwnd)) {
            // The low 16 bits hold the button's own style. The high half holds the WS_ bits, among
            // them WS_CHILD and WS_GROUP, which GroupMembersLocked depends on. For example,
            // 0x50010000 with wParam 9 becomes 0x50010009.
            w->style = (w->style & ~static_cast<DWORD>(0xFFFF)) | (static_cast<DWORD>(wParam) & 0xFFFF);
        }
        return 0;
    }
    case BM_CLICK:
        if (!IsWindowEnabled(hwnd)) return 0;
        // Replays a press and a release, so the button takes the focus and a group box stays
        // inert, just as with the mouse.
        CallWindow(hwnd, WM_LBUTTONDOWN, 0, 0);
        CallWindow(hwnd, WM_LBUTTONUP, 0, 0);
        return 0;
    case WM_LBUTTONDOWN: {
        bool group = false;
        {
            std::lock_guard lock(G().lock);
            Window* w = FindLocked(hwnd);
            if (!w) return 0;
            group = ButtonType(w->style) == BS_GROUPBOX;
            if (!group) w->pushed = true;
        }
        // Called without the lock, because a focus change runs the WM_KILLFOCUS and WM_SETFOCUS
        // handlers, which take it. The type was copied out above for this reason.
        if (!group && GetFocus() != hwnd) SetFocus(hwnd);
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_KEYUP: {
        // Releasing any other key while space is held must not complete the click.
        if (message == WM_KEYUP && wParam != VK_SPACE) return 0;
        bool wasPushed = false;
        {
            std::lock_guard lock(G().lock);
            Window* w = FindLocked(hwnd);
            if (!w) return 0;
            // Read and cleared in one locked step, so one press gives at most one click.
            wasPushed = w->pushed;
            w->pushed = false;
        }
        if (wasPushed) ButtonClicked(hwnd);
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == VK_SPACE) {
            // Key repeat merely sets the flag again, so holding space down still gives a single
            // click on release.
            std::lock_guard lock(G().lock);
            Window* w = FindLocked(hwnd);
            if (w && ButtonType(w->style) != BS_GROUPBOX) w->pushed = true;
        }
        return 0;
    case WM_CHAR:
        // Space has already acted through WM_KEYDOWN and WM_KEYUP, so its character is consumed
        // here.
        return 0;
    case WM_SETFOCUS:
        if (ButtonNotifies(hwnd)) NotifyParent(hwnd, BN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS: {
        {
            std::lock_guard lock(G().lock);
            // Cancels a press in progress; the release that follows finds pushed clear and does
            // nothing.
            if (Window* w = FindLocked(hwnd)) w->pushed = false;
        }
        if (ButtonNotifies(hwnd)) NotifyParent(hwnd, BN_KILLFOCUS);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// ---- Edits -------------------------------------------------------------------------------------

namespace {

// Carries the outcome of an edit out of the locked helpers, so that the caller can notify the
// parent after the lock is gone. Both flags stay false when the input had no effect on the text.
struct EditChange {
    bool changed = false;
    bool refused = false; // over the limit
};

// The anchor is the fixed end of the selection and the caret the moving one, so either may be
// lower: anchor 5 and caret 2 select 2 to 5.
DWORD SelStart(const Window& w) { return std::min(w.anchor, w.caret); }
DWORD SelEnd(const Window& w) { return std::max(w.anchor, w.caret); }

// Replaces the selection with text; caller holds g.lock.
void ReplaceSelectionLocked(Window& w, const std::u16string& text) {
    // The selection must already lie within the text, since replace throws for a start beyond the
    // end; callers clamp first. Replacing 1 to 3 of "abcd" with "X" gives "aXd" and puts both ends
    // at 2.
    DWORD start = SelStart(w), end = SelEnd(w);
    w.text.replace(start, end - start, text);
    w.anchor = w.caret = start + static_cast<DWORD>(text.size());
}

// Pulls stale offsets back to the end of the text; an offset already inside it is left alone.
void ClampSelectionLocked(Window& w) {
    auto length = static_cast<DWORD>(w.text.size());
    w.anchor = std::min(w.anchor, length);
    w.caret = std::min(w.caret, length);
}

// Must be called without the lock. The text is already the new one when EN_UPDATE arrives.
void NotifyEditChanged(HWND hwnd) {
    NotifyParent(hwnd, EN_UPDATE);
    NotifyParent(hwnd, EN_CHANGE);
}

// Applies the rules for typed characters: read-only first, then backspace, the character filters,
// the case styles and last the length limit. Text set through WM_SETTEXT passes none of these.
EditChange EditTypeChar(HWND hwnd, WCHAR ch) {
    EditChange change;
    std::lock_guard lock(G().lock);
    Window* w = FindLocked(hwnd);
    if (!w || (w->style & ES_READONLY)) return change;
    ClampSelectionLocked(*w);
    if (ch == VK_BACK) {
        // With nothing selected, the selection is first stretched one unit back: caret 3 gives 2
        // to 3, which is then removed. At position 0 there is nothing to delete and no
        // notification follows.
        if (w->anchor == w->caret) {
            if (w->caret == 0) return change;
            w->anchor = w->caret - 1;
        }
        ReplaceSelectionLocked(*w, std::u16string());
        w->modified = true;
        change.changed = true;
        return change;
    }
    if (ch < 0x20) return change; // other control characters do nothing in a single-line edit
    if ((w->style & ES_NUMBER) && (ch < u'0' || ch > u'9')) return change;
    // Only the letters A to Z are converted by the case styles; others are stored as typed.
    if ((w->style & ES_UPPERCASE) && ch >= u'a' && ch <= u'z') ch = static_cast<WCHAR>(ch - u'a' + u'A');
    if ((w->style & ES_LOWERCASE) && ch >= u'A' && ch <= u'Z') ch = static_cast<WCHAR>(ch - u'A' + u'a');
    // Counts the text as it would be afterwards: 10 units with 3 selected give 8. Typing over a
    // selection therefore still works when the text is at its limit.
    std::size_t newLength = w->text.size() - (SelEnd(*w) - SelStart(*w)) + 1;
    if (newLength > w->limit) {
        change.refused = true;
        return change;
    }
    ReplaceSelectionLocked(*w, std::u16string(1, ch));
    w->modified = true;
    change.changed = true;
    return change;
}

// Handles Delete and caret movement. Movement leaves the result empty, so it sends no change
// notification, and it works in read-only edits too.
EditChange EditKey(HWND hwnd, UINT vk, bool shift) {
    EditChange change;
    std::lock_guard lock(G().lock);
    Window* w = FindLocked(hwnd);
    if (!w) return change;
    ClampSelectionLocked(*w);
    auto length = static_cast<DWORD>(w->text.size());
    DWORD caret = w->caret;
    switch (vk) {
    case VK_DELETE:
        if (w->style & ES_READONLY) return change;
        // With nothing selected, the caret is moved one unit right so that the replacement removes
        // the unit after it. At the end of the text nothing happens.
        if (w->anchor == w->caret) {
            if (w->caret >= length) return change;
            w->caret = w->caret + 1;
        }
        ReplaceSelectionLocked(*w, std::u16string());
        w->modified = true;
        change.changed = true;
        return change;
    case VK_LEFT:
        // The caret is unsigned, so the test keeps a step left from 0 from wrapping round.
        caret = caret > 0 ? caret - 1 : 0;
        break;
    case VK_RIGHT:
        caret = std::min(caret + 1, length);
        break;
    case VK_HOME:
        caret = 0;
        break;
    case VK_END:
        caret = length;
        break;
    default:
        return change;
    }
    w->caret = caret;
    // With shift held the anchor stays and the selection grows or shrinks; otherwise both ends
    // meet at the new caret.
    if (!shift) w->anchor = caret;
    return change;
}

} // namespace

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_GETDLGCODE: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        // A multi-line edit also claims keys a dialog would otherwise use for itself.
        if (w && (w->style & ES_MULTILINE)) code |= DLGC_WANTALLKEYS;
        return code;
    }
    case WM_SETTEXT: {
        // Text set by the program is not limited, and is announced like the user's typing.
        std::u16string text = TextOf(reinterpret_cast<LPCWSTR>(lParam));
        {
            std::lock_guard lock(G().lock);
            Window* w = FindLocked(hwnd);
            if (!w) return FALSE;
            w->text = std::move(text);
            // The old offsets may lie beyond the new text, so the selection returns to the start.
            w->anchor = w->caret = 0;
            // Text from the program counts as unmodified, even though the parent hears of the
            // change below.
            w->modified = false;
        }
        NotifyEditChanged(hwnd);
        return TRUE;
    }
    case EM_LIMITTEXT: {
        std::lock_guard lock(G().lock);
        // Zero asks for the largest limit, and larger requests are cut to it. Text already longer
        // than the limit is kept; only later typing is refused.
        if (Window* w = FindLocked(hwnd))
            w->limit = wParam ? static_cast<UINT>(std::min<WPARAM>(wParam, 0x7FFFFFFE)) : 0x7FFFFFFE;
        return 0;
    }
    case EM_GETLIMITTEXT: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        return w ? static_cast<LRESULT>(w->limit) : 0;
    }
    case EM_SETSEL: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return 0;
        auto length = static_cast<LONG>(w->text.size());
        // The cast through a signed type lets -1 passed in a WPARAM be recognised as negative.
        auto start = static_cast<LONG>(static_cast<INT_PTR>(wParam));
        auto end = static_cast<LONG>(lParam);
        if (start == -1) {
            w->anchor = w->caret; // removes the selection
            return 0;
        }
        // An end of -1 means the end of the text, so 0 and -1 select all: for five units, anchor 0
        // and caret 5. Other values out of range also go to the end. A start above the end is kept
        // in that order, with the caret at the lower side.
        if (end == -1 || end > length) end = length;
        if (start < 0 || start > length) start = length;
        if (end < 0) end = length;
        w->anchor = static_cast<DWORD>(start);
        w->caret = static_cast<DWORD>(end);
        return 0;
    }
    case EM_GETSEL: {
        DWORD start = 0, end = 0;
        {
            std::lock_guard lock(G().lock);
            Window* w = FindLocked(hwnd);
            if (!w) return 0;
            ClampSelectionLocked(*w);
            start = SelStart(*w);
            end = SelEnd(*w);
        }
        // Either pointer may be null. They receive the full offsets, written after the lock is
        // released.
        if (wParam) *reinterpret_cast<DWORD*>(wParam) = start;
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = end;
        // Each half of the result has 16 bits, so an offset of 70000 is reported as 0xFFFF here
        // rather than wrapping round.
        return MAKELRESULT(std::min<DWORD>(start, 0xFFFF), std::min<DWORD>(end, 0xFFFF));
    }
    case EM_REPLACESEL: {
        std::u16string text = TextOf(reinterpret_cast<LPCWSTR>(lParam));
        {
            std::lock_guard lock(G().lock);
            Window* w = FindLocked(hwnd);
            if (!w) return 0;
            ClampSelectionLocked(*w);
            ReplaceSelectionLocked(*w, text);
        }
        NotifyEditChanged(hwnd);
        return 0;
    }
    case EM_GETMODIFY: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        return w && w->modified ? TRUE : FALSE;
    }
    case EM_SETMODIFY: {
        std::lock_guard lock(G().lock);
        if (Window* w = FindLocked(hwnd)) w->modified = wParam != 0;
        return 0;
    }
    case EM_SETREADONLY: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return FALSE;
        // Read-only stops typing and deleting by the user; WM_SETTEXT and EM_REPLACESEL still
        // change the text.
        if (wParam)
            w->style |= ES_READONLY;
        else
            w->style &= ~static_cast<DWORD>(ES_READONLY);
        return TRUE;
    }
    case EM_GETLINECOUNT:
        return 1;
    case WM_CHAR: {
        EditChange change = EditTypeChar(hwnd, static_cast<WCHAR>(wParam));
        // A refused character leaves the text alone, so EN_MAXTEXT is never joined by the change
        // notifications.
        if (change.refused) NotifyParent(hwnd, EN_MAXTEXT);
        if (change.changed) NotifyEditChanged(hwnd);
        return 0;
    }
    case WM_KEYDOWN: {
        // GetKeyState returns a negative value while the key is down.
        EditChange change = EditKey(hwnd, static_cast<UINT>(wParam), GetKeyState(VK_SHIFT) < 0);
        if (change.changed) NotifyEditChanged(hwnd);
        return 0;
    }
    case WM_LBUTTONDOWN: {
        // The focus moves before the lock is taken, because that runs other handlers.
        if (GetFocus() != hwnd) SetFocus(hwnd);
        std::lock_guard lock(G().lock);
        // The click position is not used: any click drops the selection and puts the caret at the
        // end.
        if (Window* w = FindLocked(hwnd)) w->anchor = w->caret = static_cast<DWORD>(w->text.size());
        return 0;
    }
    case WM_SETFOCUS:
        // Edits report focus changes without a style bit, unlike buttons, which need BS_NOTIFY.
        NotifyParent(hwnd, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        NotifyParent(hwnd, EN_KILLFOCUS);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// ---- Statics ------------------------------------------------------------------------------------

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_LBUTTONUP: {
        // No press is tracked, so a release alone counts as a click, and only with SS_NOTIFY.
        bool notify = false;
        {
            std::lock_guard lock(G().lock);
            Window* w = FindLocked(hwnd);
            notify = w && (w->style & SS_NOTIFY);
        }
        if (notify) NotifyParent(hwnd, STN_CLICKED);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// ---- Combo boxes -----------------------------------------------------------------------------------

namespace {

// The low two bits select the kind of combo box; masking keeps styles such as CBS_SORT out of the
// comparison.
bool IsDropList(const Window& w) { return (w.style & 3) == CBS_DROPDOWNLIST; }

// One unsigned comparison also rejects negative values, since -1 becomes a huge index.
bool ValidIndex(const Window& w, WPARAM index) { return static_cast<std::size_t>(index) < w.items.size(); }

// Search from the entry after start, wrapping round; exact or prefix match without regard to case.
int FindEntryLocked(const Window& w, WPARAM start, LPCWSTR text, bool exact) {
    // The empty list must be caught here, because the count is used as a divisor below.
    if (!text || w.items.empty()) return CB_ERR;
    std::u16string_view wanted(text);
    std::size_t count = w.items.size();
    // With 4 entries and start 2 the order is 3, 0, 1, 2, so the start entry itself is tried last.
    // A start of -1 or beyond the list begins at entry 0, and starting from the last entry wraps
    // through the modulo.
    std::size_t first = static_cast<INT_PTR>(start) < 0 || start >= count ? 0 : start + 1;
    for (std::size_t n = 0; n < count; ++n) {
        const auto& entry = w.items[(first + n) % count].text;
        bool match = exact ? EqualNoCase(entry, wanted)
                           : entry.size() >= wanted.size() &&
                                 EqualNoCase(std::u16string_view(entry).substr(0, wanted.size()), wanted);
        if (match) return static_cast<int>((first + n) % count);
    }
    return CB_ERR;
}

// Keeps curSel and the text in step. The index must be valid or negative; a negative one clears
// the selection and, except in a drop-down list, the text. No notification is sent from here.
void SelectLocked(Window& w, int index) {
    w.curSel = index;
    if (!IsDropList(w)) w.text = index >= 0 ? w.items[static_cast<std::size_t>(index)].text : std::u16string();
}

// Opens or closes the list, with CBN_DROPDOWN or CBN_CLOSEUP when that changes.
void ShowDropDown(HWND hwnd, bool show) {
    {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        // A request for the state the list is already in ends here, so no notification is
        // repeated.
        if (!w || w->dropped == show) return;
        // On closing, the flag changes before the parent hears of it, the reverse of opening.
        if (!show) w->dropped = false;
    }
    if (show) {
        NotifyParent(hwnd, CBN_DROPDOWN); // sent before the list opens
        std::lock_guard lock(G().lock);
        // Looked up again, because the parent's handler may have destroyed the window.
        if (Window* w = FindLocked(hwnd)) w->dropped = true;
    } else {
        NotifyParent(hwnd, CBN_CLOSEUP);
    }
}

// Keyboard selection: changes the selection and sends CBN_SELCHANGE when it moved.
void ComboKeySelect(HWND hwnd, UINT vk, WCHAR ch) {
    bool changed = false;
    {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w || w->items.empty()) return;
        int count = static_cast<int>(w->items.size());
        int sel = w->curSel;
        if (ch) {
            WCHAR prefix[2] = {ch, 0};
            // The search begins after the selection, so repeating a letter steps through its
            // matches. With Alpha, Beta, Apple and Alpha selected, "a" goes to Apple and the next
            // "a" back to Alpha.
            int found = FindEntryLocked(*w, static_cast<WPARAM>(static_cast<INT_PTR>(sel)), prefix, false);
            if (found != CB_ERR) sel = found;
        } else if (vk == VK_DOWN || vk == VK_RIGHT) {
            // Without a selection sel is -1, so both directions land on entry 0. At either end the
            // value stays put.
            sel = std::min(sel + 1, count - 1);
        } else if (vk == VK_UP || vk == VK_LEFT) {
            sel = std::max(sel - 1, 0);
        } else if (vk == VK_HOME) {
            sel = 0;
        } else if (vk == VK_END) {
            sel = count - 1;
        } else {
            return;
        }
        // A key that leads back to the same entry sends nothing.
        changed = sel != w->curSel;
        if (changed) SelectLocked(*w, sel);
    }
    if (changed) NotifyParent(hwnd, CBN_SELCHANGE);
}

} // namespace

// Plays a full mouse choice: focus, open, select, notify, close. The parent hears CBN_SELCHANGE
// even when the same entry is chosen again, unlike with the keyboard.
void ComboUserSelect(HWND hwnd, int index) {
    if (GetFocus() != hwnd) SetFocus(hwnd);
    ShowDropDown(hwnd, true);
    {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        // Checked only after the list was opened, because the parent may change the entries while
        // handling CBN_DROPDOWN.
        if (!w || !ValidIndex(*w, static_cast<WPARAM>(index))) return;
        SelectLocked(*w, index);
    }
    NotifyParent(hwnd, CBN_SELENDOK);
    NotifyParent(hwnd, CBN_SELCHANGE);
    ShowDropDown(hwnd, false);
}

LRESULT ComboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Meaningful only for the messages that carry a string; for others lParam is a plain value or
    // an output buffer.
    auto* text = reinterpret_cast<LPCWSTR>(lParam);
    switch (message) {
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case CB_ADDSTRING: {
        if (!text) return CB_ERR;
        std::u16string entry(text);
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return CB_ERR;
        std::size_t at = w->items.size();
        if (w->style & CBS_SORT) {
            at = 0;
            // Equal entries are passed over, so a new one goes behind them and they keep their
            // order of arrival.
            while (at < w->items.size() && CompareNoCase(w->items[at].text, entry) <= 0)
                ++at;
        }
        w->items.insert(w->items.begin() + static_cast<std::ptrdiff_t>(at), ListEntry{std::move(entry), 0});
        // An entry inserted at or before the selection moves it down: selection 2 and insertion at
        // 1 give 3. With no selection curSel is -1 and stays so.
        if (w->curSel >= static_cast<int>(at)) ++w->curSel;
        return static_cast<LRESULT>(at);
    }
    case CB_INSERTSTRING: {
        if (!text) return CB_ERR;
        std::u16string entry(text);
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return CB_ERR;
        auto index = static_cast<INT_PTR>(wParam);
        // Index -1 appends. The given position is used even with CBS_SORT.
        if (index == -1) index = static_cast<INT_PTR>(w->items.size());
        if (index < 0 || static_cast<std::size_t>(index) > w->items.size()) return CB_ERR;
        w->items.insert(w->items.begin() + index, ListEntry{std::move(entry), 0});
        if (w->curSel >= index) ++w->curSel;
        return index;
    }
    case CB_DELETESTRING: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w || !ValidIndex(*w, wParam)) return CB_ERR;
        auto index = static_cast<int>(wParam);
        w->items.erase(w->items.begin() + index);
        // Removing the selected entry clears the selection, while removing an earlier one shifts
        // it: selection 3 with entry 1 deleted becomes 2.
        if (w->curSel == index)
            SelectLocked(*w, CB_ERR);
        else if (w->curSel > index)
            --w->curSel;
        return static_cast<LRESULT>(w->items.size());
    }
    case CB_RESETCONTENT: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return CB_ERR;
        w->items.clear();
        SelectLocked(*w, CB_ERR);
        return CB_OKAY;
    }
    case CB_GETCOUNT: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        return w ? static_cast<LRESULT>(w->items.size()) : CB_ERR;
    }
    case CB_SETCURSEL: {
        // A selection by the program sends no notification.
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return CB_ERR;
        if (!ValidIndex(*w, wParam)) {
            // An index out of range, -1 included, clears the selection, and CB_ERR is returned for
            // that as well.
            SelectLocked(*w, CB_ERR);
            return CB_ERR;
        }
        SelectLocked(*w, static_cast<int>(wParam));
        return static_cast<LRESULT>(wParam);
    }
    case CB_GETCURSEL: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        return w ? w->curSel : CB_ERR;
    }
    case CB_GETLBTEXT: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w || !ValidIndex(*w, wParam) || !lParam) return CB_ERR;
        const auto& entry = w->items[wParam].text;
        // The buffer must hold the entry and its terminator, one unit more than CB_GETLBTEXTLEN
        // reports.
        return CopyText(entry, entry.size() + 1, lParam);
    }
    case CB_GETLBTEXTLEN: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w || !ValidIndex(*w, wParam)) return CB_ERR;
        return static_cast<LRESULT>(w->items[wParam].text.size());
    }
    case CB_SETITEMDATA: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w || !ValidIndex(*w, wParam)) return CB_ERR;
        // New entries start with 0 here. The value is stored in the entry and so moves with it
        // when others are inserted or deleted.
        w->items[wParam].data = lParam;
        return CB_OKAY;
    }
    case CB_GETITEMDATA: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w || !ValidIndex(*w, wParam)) return CB_ERR;
        return w->items[wParam].data;
    }
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        return w ? FindEntryLocked(*w, wParam, text, message == CB_FINDSTRINGEXACT) : CB_ERR;
    }
    case CB_SELECTSTRING: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return CB_ERR;
        int found = FindEntryLocked(*w, wParam, text, false);
        // Matches by prefix; when nothing matches, the present selection stays.
        if (found != CB_ERR) SelectLocked(*w, found);
        return found;
    }
    case CB_SHOWDROPDOWN:
        // Opening or closing by message notifies the parent too, in contrast to CB_SETCURSEL.
        ShowDropDown(hwnd, wParam != 0);
        return TRUE;
    case CB_GETDROPPEDSTATE: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        return w && w->dropped ? TRUE : FALSE;
    }
    case CB_LIMITTEXT:
        return TRUE;
    case WM_SETTEXT: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return CB_ERR;
        if (IsDropList(*w)) {
            // A drop-down list shows only its entries: the text selects a matching one.
            int found = FindEntryLocked(*w, static_cast<WPARAM>(-1), text ? text : u"", true);
            if (found == CB_ERR) return CB_ERR;
            SelectLocked(*w, found);
            return TRUE;
        }
        w->text = TextOf(text);
        return TRUE;
    }
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return 0;
        std::u16string shown = w->text;
        // A drop-down list never has its text set by SelectLocked, so what it shows is read from
        // the selected entry and is empty without one.
        if (IsDropList(*w)) shown = w->curSel >= 0 ? w->items[static_cast<std::size_t>(w->curSel)].text : u"";
        if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(shown.size());
        return CopyText(shown, wParam, lParam);
    }
    case WM_LBUTTONDOWN: {
        if (GetFocus() != hwnd) SetFocus(hwnd);
        bool dropped = SendMessageW(hwnd, CB_GETDROPPEDSTATE, 0, 0) != 0;
        // A click toggles the list, using the state read after the focus has moved.
        ShowDropDown(hwnd, !dropped);
        return 0;
    }
    case WM_KEYDOWN:
        ComboKeySelect(hwnd, static_cast<UINT>(wParam), 0);
        return 0;
    case WM_CHAR:
        // Zero would mean a virtual key to ComboKeySelect, and control characters are no prefix to
        // search for, so both are dropped.
        if (wParam >= 0x20) ComboKeySelect(hwnd, 0, static_cast<WCHAR>(wParam));
        return 0;
    case WM_SETFOCUS:
        NotifyParent(hwnd, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        // The list closes first, so an open one reports CBN_CLOSEUP before CBN_KILLFOCUS.
        ShowDropDown(hwnd, false);
        NotifyParent(hwnd, CBN_KILLFOCUS);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

} // namespace platform_window
