// A key press or mouse click of the terminal, decoded from the terminal's input so that the
// logic that acts on it needs no terminal.
#pragma once

namespace kst_tui {

enum class KeyCode {
    kNone,
    kChar, // a printable character (ch)
    kTab,
    kBackTab, // Shift+Tab
    kEnter,
    kEscape,
    kBackspace,
    kDelete,
    kLeft,
    kRight,
    kUp,
    kDown,
    kHome,
    kEnd,
    kPageUp,
    kPageDown,
    kCtrlPageUp,
    kCtrlPageDown,
    kFunction,   // F1 to F12 (number)
    kInterrupt,  // Ctrl+C
    kMouseClick, // left button at (row, col) of the screen
    kResize,
};

struct TuiKey {
    KeyCode code = KeyCode::kNone;
    char32_t ch = 0;
    int number = 0; // function key number
    bool shift = false;
    int row = 0;
    int col = 0;

    static TuiKey Char(char32_t c) { return TuiKey{KeyCode::kChar, c}; }
    static TuiKey Of(KeyCode code, bool shift = false) { return TuiKey{code, 0, 0, shift}; }
    static TuiKey F(int n) { return TuiKey{KeyCode::kFunction, 0, n}; }
    static TuiKey Click(int row, int col) { return TuiKey{KeyCode::kMouseClick, 0, 0, false, row, col}; }
};

} // namespace kst_tui
