// The terminal as a Screen, through ncurses: cells with attributes, the cursor, and the keys and
// mouse clicks read from the terminal decoded into TuiKey. One at a time per process.
#pragma once

#include "screen.h"
#include "tui_key.h"

#include <string>

namespace kst_tui {

class CursesScreen final : public Screen {
public:
    // Takes over the terminal on standard input and output; Started() tells whether it could.
    CursesScreen();
    // Gives the terminal back as it was.
    ~CursesScreen() override;
    CursesScreen(const CursesScreen&) = delete;
    CursesScreen& operator=(const CursesScreen&) = delete;

    bool Started() const { return m_screen != nullptr; }

    int Columns() const override;
    int Rows() const override;
    void Clear() override;
    // Characters that do not take exactly one cell are drawn as "?".
    void Put(int row, int col, std::u32string_view text, unsigned attrs) override;
    void SetCursor(int row, int col) override;
    void HideCursor() override { m_cursorShown = false; }
    void Present() override;

    // The next key or click, waiting at most timeoutMs; KeyCode::kNone when none came.
    TuiKey ReadKey(int timeoutMs);

private:
    void* m_screen = nullptr; // SCREEN*
    std::string m_savedCtype;
    int m_ctrlPageUp = 0; // key codes of the terminal's Ctrl+Page Up and Down, when it has them
    int m_ctrlPageDown = 0;
    bool m_cursorShown = false;
    int m_cursorRow = 0;
    int m_cursorCol = 0;
};

} // namespace kst_tui
