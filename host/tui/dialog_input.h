// Keys and mouse clicks of the terminal carried out on a dialog through the window model's
// input API (PlatformInputKey, PlatformInputType, PlatformInputClick, PlatformInputSelect),
// so that the dialog procedure hears what a user at a Win32 dialog would cause:
//   Tab, Shift+Tab       PlatformInputKey VK_TAB (the dialog manager moves the focus)
//   arrows               radio groups and buttons: the dialog manager moves in the group and
//                        checks the radio button; a closed combo box changes its selection;
//                        an edit moves its caret (Shift selects); an open list moves its
//                        highlighted entry without selecting it
//   Home, End, Delete    to the focused control (edits; combo boxes: first and last entry)
//   Space                VK_SPACE on buttons (a check box toggles, a radio button is checked);
//                        in an edit a typed blank
//   characters           typed into an edit; a closed combo box selects the next entry that
//                        begins with a letter or digit; an open list highlights such an entry
//   Backspace            VK_BACK in an edit
//   Enter                a combo box opens its list (a click), and an open list picks the
//                        highlighted entry (a list pick); a push button is pressed
//   Escape               an open list closes without a change (a click on its field)
//   click                an open list's entry is picked; another control is clicked (it takes
//                        the focus; buttons act, combo boxes open or close); a click beside an
//                        open list closes it
// Keys the dialog does not use (Enter and Escape elsewhere, function keys) are left to the caller.
#pragma once

#include "dialog_view.h"
#include "tui_key.h"

namespace kst_tui {

class DialogInput {
public:
    // The entry an open list's keys are on, for LayOutDialog (-1: the list's selected entry).
    int ListHighlight(const DialogSnapshot& snapshot) const;

    // Carries out a key on the snapshot's dialog; false when the dialog has no use for it.
    bool HandleKey(const DialogSnapshot& snapshot, const TuiKey& key);
    // A click at (row, col) relative to the dialog's origin in the layout; false when it hit
    // nothing of the dialog.
    bool HandleClick(const DialogLayout& layout, int row, int col);

private:
    bool ListKey(const ControlState& combo, const TuiKey& key);
    void Opened(const ControlState& combo);

    HWND m_listCombo = nullptr; // the combo box whose open list the highlight belongs to
    int m_highlight = -1;
};

} // namespace kst_tui
