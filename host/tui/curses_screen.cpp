// ncurses behind the Screen: wide characters and the line set, attributes, the cursor, keys and
// mouse clicks.
#include "curses_screen.h"

#ifndef _XOPEN_SOURCE_EXTENDED
// Has to stand before curses.h is included: the header declares cchar_t, wget_wch and the WACS_
// line characters used below only when wide-character support is asked for.
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <curses.h>
#include <term.h>

#include <clocale>
#include <cstdio>
#include <cwchar>

namespace kst_tui {

namespace {

// Each flag is tested on its own, so attributes combine: kAttrBold | kAttrReverse gives A_BOLD |
// A_REVERSE. Bits without a test here are dropped.
attr_t ToCurses(unsigned attrs) {
    attr_t a = A_NORMAL;
    if (attrs & kAttrDim) a |= A_DIM;
    if (attrs & kAttrReverse) a |= A_REVERSE;
    if (attrs & kAttrUnderline) a |= A_UNDERLINE;
    if (attrs & kAttrBold) a |= A_BOLD;
    return a;
}

// Null means an ordinary character, which Put then draws itself. The WACS_ entries depend on the
// terminal and are filled in when curses starts, so call this only with a running screen.
const cchar_t* LineChar(char32_t c) {
    switch (c) {
    case kLineHorizontal:
        return WACS_HLINE;
    case kLineVertical:
        return WACS_VLINE;
    case kCornerTopLeft:
        return WACS_ULCORNER;
    case kCornerTopRight:
        return WACS_URCORNER;
    case kCornerBottomLeft:
        return WACS_LLCORNER;
    case kCornerBottomRight:
        return WACS_LRCORNER;
    case kTeeLeft:
        return WACS_LTEE;
    case kTeeRight:
        return WACS_RTEE;
    default:
        return nullptr;
    }
}

// The key code the terminal description gives an extended key name, or 0.
int ExtendedKey(const char* name) {
    // tigetstr has two failure values: null for a capability the terminal lacks and -1 for a name
    // that is not a string capability. key_defined can also answer 0 or a negative number, so only
    // a positive code is passed on.
    char* sequence = tigetstr(const_cast<char*>(name));
    if (sequence == nullptr || sequence == reinterpret_cast<char*>(-1)) return 0;
    int code = key_defined(sequence);
    return code > 0 ? code : 0;
}

} // namespace

CursesScreen::CursesScreen() {
    // Copied into a string because the next setlocale call may overwrite the text behind the
    // returned pointer.
    if (const char* ctype = std::setlocale(LC_CTYPE, nullptr)) m_savedCtype = ctype;
    std::setlocale(LC_CTYPE, ""); // wide characters in the user's encoding
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        // The destructor does nothing without a screen, so a failed start has to restore the
        // locale here.
        std::setlocale(LC_CTYPE, m_savedCtype.c_str());
        return;
    }
    m_screen = screen;
    set_term(screen);
    raw(); // Ctrl+C arrives as a key, so the frame closes its pages before the program ends
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    // After an escape byte curses waits this many milliseconds for the rest of a key sequence. A
    // longer wait would make the Escape key itself feel slow.
    set_escdelay(25);
    curs_set(0);
    mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr);
    // Without an interval curses does not hold a press back to see whether it becomes a click.
    mouseinterval(0);
    m_ctrlPageUp = ExtendedKey("kPRV5");
    m_ctrlPageDown = ExtendedKey("kNXT5");
}

CursesScreen::~CursesScreen() {
    if (m_screen == nullptr) return;
    curs_set(1);
    // endwin restores the terminal modes and needs the screen that delscreen then frees, so the
    // order is fixed.
    endwin();
    delscreen(static_cast<SCREEN*>(m_screen));
    std::setlocale(LC_CTYPE, m_savedCtype.c_str());
}

int CursesScreen::Columns() const { return m_screen ? getmaxx(stdscr) : 0; }
int CursesScreen::Rows() const { return m_screen ? getmaxy(stdscr) : 0; }

void CursesScreen::Clear() {
    if (!m_screen) return;
    werase(stdscr);
    m_cursorShown = false;
}

// Clips to the screen, one cell per element of text. With 80 columns, four characters at column 78
// fill 78 and 79 and the rest is dropped; at column -2 the first two are skipped and the third
// lands in column 0.
void CursesScreen::Put(int row, int col, std::u32string_view text, unsigned attrs) {
    if (!m_screen || row < 0 || row >= Rows()) return;
    const attr_t a = ToCurses(attrs);
    const int width = Columns();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int c = col + static_cast<int>(i);
        if (c < 0) continue;
        if (c >= width) break;
        cchar_t cell;
        if (const cchar_t* line = LineChar(text[i])) {
            // The ready-made line cell carries attributes of its own, such as the alternate
            // character set. It is taken apart and rebuilt with both sets of attributes; using a
            // alone could turn the line into a letter.
            wchar_t wch[CCHARW_MAX + 1] = {};
            attr_t lineAttrs = 0;
            short pair = 0;
            getcchar(line, wch, &lineAttrs, &pair, nullptr);
            setcchar(&cell, wch, lineAttrs | a, pair, nullptr);
        } else {
            wchar_t wch[2] = {static_cast<wchar_t>(text[i]), 0};
            // wcwidth gives 2 for wide, 0 for combining and -1 for unprintable characters. Any of
            // these would break the rule that character i sits in column col + i.
            if (wcwidth(wch[0]) != 1) wch[0] = L'?';
            setcchar(&cell, wch, a, 0, nullptr);
        }
        // The last cell of the screen moves the cursor beyond it; curses reports that, harmlessly.
        mvwadd_wch(stdscr, row, c, &cell);
    }
}

void CursesScreen::SetCursor(int row, int col) {
    // Only remembered until Present. Without a screen both sizes are 0, so the cursor counts as
    // hidden.
    m_cursorShown = row >= 0 && row < Rows() && col >= 0 && col < Columns();
    m_cursorRow = row;
    m_cursorCol = col;
}

void CursesScreen::Present() {
    if (!m_screen) return;
    if (m_cursorShown) {
        curs_set(1);
        // Put moves the curses cursor with each cell, so the wanted position is set last, just
        // before the refresh that shows it.
        wmove(stdscr, m_cursorRow, m_cursorCol);
    } else {
        curs_set(0);
    }
    wrefresh(stdscr);
}

TuiKey CursesScreen::ReadKey(int timeoutMs) {
    if (!m_screen) return TuiKey{};
    // A negative timeout waits without limit and 0 returns at once.
    wtimeout(stdscr, timeoutMs);
    wint_t ch = 0;
    int result = wget_wch(stdscr, &ch);
    if (result == ERR) return TuiKey{};
    // OK means ch is a character, otherwise it is a key code. The two number ranges overlap, so
    // they are decoded separately.
    if (result == OK) {
        switch (ch) {
        case 9:
            return TuiKey::Of(KeyCode::kTab);
        case 10:
        case 13:
            return TuiKey::Of(KeyCode::kEnter);
        case 27:
            return TuiKey::Of(KeyCode::kEscape);
        case 8:
        case 127:
            return TuiKey::Of(KeyCode::kBackspace);
        case 3:
            return TuiKey::Of(KeyCode::kInterrupt);
        default:
            // Remaining control characters are reported as no key, so they never reach the caller
            // as text.
            if (ch < 32) return TuiKey{};
            return TuiKey::Char(static_cast<char32_t>(ch));
        }
    }
    const int key = static_cast<int>(ch);
    if (key >= KEY_F(1) && key <= KEY_F(12)) return TuiKey::F(key - KEY_F0);
    // These codes are found at run time and cannot be case labels. Zero means the terminal has no
    // such key.
    if (m_ctrlPageUp && key == m_ctrlPageUp) return TuiKey::Of(KeyCode::kCtrlPageUp);
    if (m_ctrlPageDown && key == m_ctrlPageDown) return TuiKey::Of(KeyCode::kCtrlPageDown);
    switch (key) {
    case KEY_BTAB:
        return TuiKey::Of(KeyCode::kBackTab);
    case KEY_ENTER:
        return TuiKey::Of(KeyCode::kEnter);
    case KEY_BACKSPACE:
        return TuiKey::Of(KeyCode::kBackspace);
    case KEY_DC:
        return TuiKey::Of(KeyCode::kDelete);
    case KEY_LEFT:
        return TuiKey::Of(KeyCode::kLeft);
    case KEY_RIGHT:
        return TuiKey::Of(KeyCode::kRight);
    case KEY_UP:
        return TuiKey::Of(KeyCode::kUp);
    case KEY_DOWN:
        return TuiKey::Of(KeyCode::kDown);
    case KEY_SLEFT:
        return TuiKey::Of(KeyCode::kLeft, true);
    case KEY_SRIGHT:
        return TuiKey::Of(KeyCode::kRight, true);
    case KEY_HOME:
        return TuiKey::Of(KeyCode::kHome);
    case KEY_END:
        return TuiKey::Of(KeyCode::kEnd);
    case KEY_SHOME:
        return TuiKey::Of(KeyCode::kHome, true);
    case KEY_SEND:
        return TuiKey::Of(KeyCode::kEnd, true);
    case KEY_PPAGE:
        return TuiKey::Of(KeyCode::kPageUp);
    case KEY_NPAGE:
        return TuiKey::Of(KeyCode::kPageDown);
    case KEY_RESIZE:
        return TuiKey::Of(KeyCode::kResize);
    case KEY_MOUSE: {
        MEVENT event{};
        // getmouse takes the event off the queue. Events without a press or click of the first
        // button count as no key.
        if (getmouse(&event) != OK) return TuiKey{};
        if (event.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) return TuiKey::Click(event.y, event.x);
        return TuiKey{};
    }
    default:
        return TuiKey{};
    }
}

} // namespace kst_tui
