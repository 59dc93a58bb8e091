// Where the terminal front end draws: a grid of character cells with attributes and a cursor.
// The ncurses screen and the in-memory text screen implement it, so that everything that
// decides what to draw is tested without a terminal.
#pragma once

#include <string_view>

namespace kst_tui {

// Cell attributes; they combine.
enum Attr : unsigned {
    kAttrNormal = 0,
    kAttrDim = 1u << 0,       // disabled controls
    kAttrReverse = 1u << 1,   // the focused control, selected text, an open list's entry
    kAttrUnderline = 1u << 2, // input fields, the mnemonic of a label
    kAttrBold = 1u << 3,      // captions, the active tab
};

// Line characters: the screens draw these code points with the terminal's line set.
inline constexpr char32_t kLineHorizontal = U'\u2500';
inline constexpr char32_t kLineVertical = U'\u2502';
inline constexpr char32_t kCornerTopLeft = U'\u250C';
inline constexpr char32_t kCornerTopRight = U'\u2510';
inline constexpr char32_t kCornerBottomLeft = U'\u2514';
inline constexpr char32_t kCornerBottomRight = U'\u2518';
inline constexpr char32_t kTeeLeft = U'\u251C';  // a horizontal line leaving a left border
inline constexpr char32_t kTeeRight = U'\u2524'; // a horizontal line meeting a right border

class Screen {
public:
    virtual ~Screen() = default;
    virtual int Columns() const = 0;
    virtual int Rows() const = 0;
    // Blanks every cell and hides the cursor.
    virtual void Clear() = 0;
    // Writes text from (row, col) on, one cell per code point; cells outside the screen are dropped.
    virtual void Put(int row, int col, std::u32string_view text, unsigned attrs) = 0;
    // Shows the cursor at (row, col); outside the screen it is hidden.
    virtual void SetCursor(int row, int col) = 0;
    virtual void HideCursor() = 0;
    // Makes what was drawn visible.
    virtual void Present() = 0;
};

// Helpers over Put.
void PutRepeated(Screen& screen, int row, int col, char32_t c, int count, unsigned attrs);
// A box whose outer edge is the given rectangle (at least 2 x 2 cells).
void DrawBox(Screen& screen, int row, int col, int rows, int cols, unsigned attrs);

} // namespace kst_tui
