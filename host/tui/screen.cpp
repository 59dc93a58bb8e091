// Drawing helpers shared by the screens.
#include "screen.h"

#include <string>

namespace kst_tui {

// Builds runs of one character and box outlines on Put alone, so they work on any Screen and leave
// clipping to it. DrawBox writes just the border, and the cells inside keep their contents.
void PutRepeated(Screen& screen, int row, int col, char32_t c, int count, unsigned attrs) {
    // A negative count would turn into a huge length in the cast below.
    if (count <= 0) return;
    screen.Put(row, col, std::u32string(static_cast<std::size_t>(count), c), attrs);
}

void DrawBox(Screen& screen, int row, int col, int rows, int cols, unsigned attrs) {
    if (rows < 2 || cols < 2) return;
    const int bottom = row + rows - 1;
    const int right = col + cols - 1;
    screen.Put(row, col, std::u32string_view(&kCornerTopLeft, 1), attrs);
    // The corners take two cells: a box 5 wide gets 3 line cells, one 2 wide gets none.
    PutRepeated(screen, row, col + 1, kLineHorizontal, cols - 2, attrs);
    screen.Put(row, right, std::u32string_view(&kCornerTopRight, 1), attrs);
    for (int r = row + 1; r < bottom; ++r) {
        screen.Put(r, col, std::u32string_view(&kLineVertical, 1), attrs);
        screen.Put(r, right, std::u32string_view(&kLineVertical, 1), attrs);
    }
    screen.Put(bottom, col, std::u32string_view(&kCornerBottomLeft, 1), attrs);
    PutRepeated(screen, bottom, col + 1, kLineHorizontal, cols - 2, attrs);
    screen.Put(bottom, right, std::u32string_view(&kCornerBottomRight, 1), attrs);
}

} // namespace kst_tui
