// The in-memory screen.
#include "text_screen.h"

#include "text_convert.h"

#include <algorithm>

namespace kst_tui {

// Stores the cells row by row in one vector whose size is fixed here, with negative dimensions
// taken as 0. The dimensions are declared before the vector, so they are set when its size is
// computed. Put and the readers check their bounds: drawing outside is dropped, and reading
// outside gives a blank with normal attributes. Row and Text read through At, while AttrsOf relies
// on Find for the place to look.
TextScreen::TextScreen(int columns, int rows)
    : m_columns(std::max(columns, 0)), m_rows(std::max(rows, 0)),
      m_cells(static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(m_rows)) {}

void TextScreen::Clear() {
    std::fill(m_cells.begin(), m_cells.end(), Cell{});
    m_cursorShown = false;
}

void TextScreen::Put(int row, int col, std::u32string_view text, unsigned attrs) {
    if (row < 0 || row >= m_rows) return;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int c = col + static_cast<int>(i);
        // Text that starts left of the screen may still reach it: "abcd" at column -2 puts c and d
        // in columns 0 and 1. Past the right edge nothing more can show, so the loop ends there.
        if (c < 0) continue;
        if (c >= m_columns) break;
        m_cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(m_columns) + static_cast<std::size_t>(c)] =
            Cell{text[i], attrs};
    }
}

void TextScreen::SetCursor(int row, int col) {
    // The position is stored even when it lies outside, so it means something only while the shown
    // flag is set.
    m_cursorShown = row >= 0 && row < m_rows && col >= 0 && col < m_columns;
    m_cursorRow = row;
    m_cursorCol = col;
}

std::string TextScreen::Row(int row) const {
    if (row < 0 || row >= m_rows) return {};
    std::u32string text;
    for (int c = 0; c < m_columns; ++c)
        text += At(row, c);
    // Leading blanks stay, which keeps the columns aligned.
    while (!text.empty() && text.back() == U' ')
        text.pop_back();
    return ToUtf8(text);
}

std::string TextScreen::Text() const {
    std::string all;
    for (int r = 0; r < m_rows; ++r) {
        all += Row(r);
        // The last row gets a newline too, and a blank row still yields an empty line, so the line
        // count equals the row count.
        all += '\n';
    }
    return all;
}

char32_t TextScreen::At(int row, int col) const {
    if (row < 0 || row >= m_rows || col < 0 || col >= m_columns) return U' ';
    return m_cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(m_columns) + static_cast<std::size_t>(col)]
        .ch;
}

unsigned TextScreen::AttrsAt(int row, int col) const {
    if (row < 0 || row >= m_rows || col < 0 || col >= m_columns) return kAttrNormal;
    return m_cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(m_columns) + static_cast<std::size_t>(col)]
        .attrs;
}

bool TextScreen::Find(std::string_view text, int* row, int* col) const {
    std::u32string wanted = ToU32(Utf8ToU16(text));
    // An empty text would otherwise match at the first cell.
    if (wanted.empty()) return false;
    for (int r = 0; r < m_rows; ++r) {
        // A match has to fit within one row, so text that continues on the next row is not found.
        // Rows are searched from the top and each from the left, and the column reported is a
        // cell, not a byte offset.
        for (int c = 0; c + static_cast<int>(wanted.size()) <= m_columns; ++c) {
            bool match = true;
            for (std::size_t i = 0; i < wanted.size() && match; ++i)
                match = At(r, c + static_cast<int>(i)) == wanted[i];
            if (match) {
                if (row) *row = r;
                if (col) *col = c;
                return true;
            }
        }
    }
    return false;
}

unsigned TextScreen::AttrsOf(std::string_view text) const {
    int row = 0, col = 0;
    if (!Find(text, &row, &col)) return kAttrNormal;
    // Starts with every bit set so that each cell can only remove some: a bold underlined cell
    // followed by a bold one leaves kAttrBold. Find rejects empty text, so at least one cell is
    // combined and the starting value is never returned.
    unsigned common = ~0u;
    std::size_t length = ToU32(Utf8ToU16(text)).size();
    for (std::size_t i = 0; i < length; ++i)
        common &= AttrsAt(row, col + static_cast<int>(i));
    return common;
}

} // namespace kst_tui
