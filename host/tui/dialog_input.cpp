// Terminal keys and clicks to the window model's input API.
#include "dialog_input.h"

#include "text_convert.h"

#include <platform/casefold.h>

#include <algorithm>

namespace kst_tui {

namespace {

// Turns one terminal key or click into PlatformInput calls on a control of the dialog. HandleKey
// offers a key first to an open list through ListKey, and only a key the list refuses goes on to
// the focused control. HandleClick goes by the laid-out cells instead of the focus. The highlight
// of an open list is kept here, not in the combo box: moving it calls nothing, and the combo box
// hears of it when Enter picks the entry. m_listCombo names the combo box the highlight belongs
// to, so a highlight from another list is not applied.
constexpr int kListPage = 5; // entries Page Up and Page Down move in an open list

UINT Modifiers(bool shift) { return shift ? PLATFORM_INPUT_SHIFT : 0; }

// Letters of the basic plane ignore case (<platform/casefold.h>) when a key picks an entry.
char32_t Fold(char32_t c) { return c <= 0xFFFF ? platform::ToUpperCase(static_cast<char16_t>(c)) : c; }

bool IsLetterOrDigit(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// The next entry after `from` (wrapping round) whose text begins with c, or -1.
int FindByFirstChar(const std::vector<std::u16string>& items, int from, char32_t c) {
    const int count = static_cast<int>(items.size());
    for (int n = 1; n <= count; ++n) {
        // With three entries and from at 2 the order is 0, 1, 2: the current entry comes last, so
        // a sole match is found again. Adding count before the second remainder keeps the index
        // from going negative when from is.
        int i = ((from + n) % count + count) % count;
        std::u32string text = ToU32(items[static_cast<std::size_t>(i)]);
        if (!text.empty() && Fold(text.front()) == Fold(c)) return i;
    }
    return -1;
}

} // namespace

int DialogInput::ListHighlight(const DialogSnapshot& snapshot) const {
    // A list that was not opened or handled here gives -1, and the layout then falls back to the
    // combo box's own selection.
    const ControlState* open = snapshot.OpenList();
    return open && open->hwnd == m_listCombo ? m_highlight : -1;
}

void DialogInput::Opened(const ControlState& combo) {
    m_listCombo = combo.hwnd;
    // Without a selection curSel is negative, and the highlight starts on the first entry.
    m_highlight = combo.curSel >= 0 ? combo.curSel : 0;
}

bool DialogInput::ListKey(const ControlState& combo, const TuiKey& key) {
    // The list may have been opened by other means than a key or click handled here; its highlight
    // then starts from its selection.
    if (combo.hwnd != m_listCombo) Opened(combo);
    // An empty list gives 0 rather than -1, which keeps the limits below in order for std::clamp.
    const int last = std::max(0, static_cast<int>(combo.items.size()) - 1);
    switch (key.code) {
    case KeyCode::kUp:
        m_highlight = std::max(0, m_highlight - 1);
        return true;
    case KeyCode::kDown:
        m_highlight = std::min(last, m_highlight + 1);
        return true;
    case KeyCode::kPageUp:
        m_highlight = std::max(0, m_highlight - kListPage);
        return true;
    case KeyCode::kPageDown:
        m_highlight = std::min(last, m_highlight + kListPage);
        return true;
    case KeyCode::kHome:
        m_highlight = 0;
        return true;
    case KeyCode::kEnd:
        m_highlight = last;
        return true;
    case KeyCode::kLeft:
    case KeyCode::kRight:
        return true; // the list keeps its entry
    case KeyCode::kChar:
        if (int found = FindByFirstChar(combo.items, m_highlight, key.ch); found >= 0) m_highlight = found;
        // The key counts as used even without a match, so it does not reach the closed-list
        // handling in HandleKey.
        return true;
    case KeyCode::kEnter:
        // The entries can have become fewer since the highlight was set, hence the clamp. An empty
        // list has nothing to select, so a click on the field closes it instead.
        if (!combo.items.empty())
            PlatformInputSelect(combo.hwnd, std::clamp(m_highlight, 0, last));
        else
            PlatformInputClick(combo.hwnd);
        m_listCombo = nullptr;
        return true;
    case KeyCode::kEscape:
        PlatformInputClick(combo.hwnd); // a click on the field closes the list
        m_listCombo = nullptr;
        return true;
    default:
        // Refused keys, Tab among them, go on to the focused control while the list is still open.
        return false;
    }
}

bool DialogInput::HandleKey(const DialogSnapshot& snapshot, const TuiKey& key) {
    if (!snapshot.dialog) return false;
    if (const ControlState* open = snapshot.OpenList()) {
        if (ListKey(*open, key)) return true;
    }
    const ControlState* focus = snapshot.Focused();
    // Without a focused control Tab and the arrows go to the dialog itself; the keys that need a
    // control are refused below.
    const HWND target = focus ? focus->hwnd : snapshot.dialog;
    const UINT kind = focus ? focus->kind : PLATFORM_CONTROL_DIALOG;
    switch (key.code) {
    case KeyCode::kTab:
    case KeyCode::kBackTab:
        // The back-tab code already implies Shift, whatever key.shift says.
        PlatformInputKey(target, VK_TAB, Modifiers(key.code == KeyCode::kBackTab || key.shift));
        return true;
    case KeyCode::kLeft:
        PlatformInputKey(target, VK_LEFT, Modifiers(key.shift));
        return true;
    case KeyCode::kRight:
        PlatformInputKey(target, VK_RIGHT, Modifiers(key.shift));
        return true;
    case KeyCode::kUp:
        PlatformInputKey(target, VK_UP, Modifiers(key.shift));
        return true;
    case KeyCode::kDown:
        PlatformInputKey(target, VK_DOWN, Modifiers(key.shift));
        return true;
    case KeyCode::kHome:
    case KeyCode::kEnd:
    case KeyCode::kDelete:
        if (!focus) return false;
        PlatformInputKey(target,
                         key.code == KeyCode::kHome  ? VK_HOME
                         : key.code == KeyCode::kEnd ? VK_END
                                                     : VK_DELETE,
                         Modifiers(key.shift));
        return true;
    case KeyCode::kBackspace:
        if (kind != PLATFORM_CONTROL_EDIT) return false;
        PlatformInputKey(target, VK_BACK, 0);
        return true;
    case KeyCode::kChar: {
        if (!focus) return false;
        if (kind == PLATFORM_CONTROL_EDIT) {
            // One code point can take two UTF-16 units, so it is typed as a string and not as a
            // single unit.
            std::u16string text = ToU16(std::u32string(1, key.ch));
            PlatformInputType(target, text.c_str());
            return true;
        }
        if (key.ch == U' ') {
            PlatformInputKey(target, VK_SPACE, 0);
            return true;
        }
        if (kind == PLATFORM_CONTROL_COMBOBOX && IsLetterOrDigit(key.ch)) {
            // Virtual-key codes of letters are the ASCII capitals: 'p' (0x70) sent as it is would
            // be VK_F1, so it becomes 'P' (0x50). Digits are their own codes.
            char32_t c = key.ch >= U'a' && key.ch <= U'z' ? key.ch - U'a' + U'A' : key.ch;
            PlatformInputKey(target, static_cast<UINT>(c), 0);
            return true;
        }
        return false;
    }
    case KeyCode::kEnter:
        if (kind == PLATFORM_CONTROL_COMBOBOX) {
            bool wasOpen = focus->dropped;
            PlatformInputClick(target);
            if (!wasOpen) Opened(*focus);
            return true;
        }
        if (kind == PLATFORM_CONTROL_PUSHBUTTON) {
            PlatformInputKey(target, VK_RETURN, 0);
            return true;
        }
        // Refusing Enter here lets DialogScreen::HandleKey send it on as VK_RETURN.
        return false;
    default:
        return false;
    }
}

bool DialogInput::HandleClick(const DialogLayout& layout, int row, int col) {
    const PlacedControl* hit = layout.ControlAt(row, col);
    if (const ControlState* open = layout.list.combo) {
        // The list is tested before the controls because it is drawn over them.
        int entry = layout.ListEntryAt(row, col);
        if (entry >= 0) {
            PlatformInputSelect(open->hwnd, entry);
            m_listCombo = nullptr;
            return true;
        }
        if (layout.list.box.Contains(row, col)) return true; // the list's border
        // A hit on nothing, or on a label, line or frame, moves no focus, so the list would stay
        // open without the click sent below.
        bool takesFocus =
            hit && hit->state->kind != PLATFORM_CONTROL_LABEL && hit->state->kind != PLATFORM_CONTROL_ETCHEDLINE &&
            hit->state->kind != PLATFORM_CONTROL_STATICFRAME && hit->state->kind != PLATFORM_CONTROL_GROUPBOX;
        if (!takesFocus) {
            // A click beside the list closes it, like a click on its field.
            PlatformInputClick(open->hwnd);
            m_listCombo = nullptr;
            return true;
        }
        // Another control takes the focus, and the list closes as its combo box loses it.
        m_listCombo = nullptr;
    }
    if (!hit) return false;
    const ControlState& c = *hit->state;
    PlatformInputClick(c.hwnd);
    // c still holds the state before the click. A click on the field of an open list finds dropped
    // set and starts no new highlight.
    if (c.kind == PLATFORM_CONTROL_COMBOBOX && !c.dropped) Opened(c);
    return true;
}

} // namespace kst_tui
