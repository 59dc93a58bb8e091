// A modeless dialog of the window model in the terminal, as a window of its own: a box with the
// dialog's caption around its controls, centred. Keys go to the dialog as DialogInput maps them;
// Enter and Escape that the controls do not use go to the dialog manager (IDOK and IDCANCEL
// reach the dialog procedure, which may destroy the dialog); F10 and Ctrl+C leave it as it is.
#pragma once

#include "dialog_input.h"
#include "dialog_view.h"
#include "terminal_loop.h"

namespace kst_tui {

class DialogScreen final : public TerminalView {
public:
    explicit DialogScreen(HWND dialog) : m_dialog(dialog) {}

    // Whether the dialog still exists.
    bool Alive() const { return IsWindow(m_dialog) != FALSE; }
    // The cells the dialog's window needs, with the key line under it.
    CellSize NeededSize() const;

    bool Pump() override;
    bool Changed(const Screen& screen) const override;
    void Draw(Screen& screen) override;
    // False when the dialog is gone, or the user left it.
    bool HandleKey(const TuiKey& key) override;
    int QuitCode() const { return m_quitCode; }

private:
    struct Drawn {
        int columns = -1;
        int rows = -1;
        int highlight = -1;
        DialogSnapshot snapshot;
        bool operator==(const Drawn&) const = default;
    };
    Drawn Current(const Screen& screen) const;

    HWND m_dialog;
    DialogInput m_input;
    Drawn m_drawn;
    DialogLayout m_layout; // of m_drawn.snapshot
    bool m_tooSmall = false;
    int m_row = 0; // where the dialog's client area was drawn
    int m_col = 0;
    int m_quitCode = 0;
};

// Results of RunDialogTui.
inline constexpr int kDialogEnded = 0;      // the dialog was destroyed (or WM_QUIT arrived)
inline constexpr int kDialogLeft = 1;       // the user left it with F10 or Ctrl+C; it still exists
inline constexpr int kDialogNoTerminal = 2; // standard input and output are not a usable terminal

// Shows the dialog, which belongs to the calling thread, until it is destroyed or the user
// leaves it; the thread's messages are delivered meanwhile.
int RunDialogTui(HWND dialog);

} // namespace kst_tui
