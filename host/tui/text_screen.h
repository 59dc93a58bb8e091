// A screen in memory: the cells drawn, their attributes and the cursor, readable as text.
// Tests draw on it, and the print mode of the page frame writes it out.
#pragma once

#include "screen.h"

#include <string>
#include <vector>

namespace kst_tui {

class TextScreen final : public Screen {
public:
    TextScreen(int columns, int rows);

    int Columns() const override { return m_columns; }
    int Rows() const override { return m_rows; }
    void Clear() override;
    void Put(int row, int col, std::u32string_view text, unsigned attrs) override;
    void SetCursor(int row, int col) override;
    void HideCursor() override { m_cursorShown = false; }
    void Present() override { ++m_presented; }

    // A row as UTF-8, trailing blanks removed; empty outside the screen.
    std::string Row(int row) const;
    // All rows joined with newlines.
    std::string Text() const;
    char32_t At(int row, int col) const;
    unsigned AttrsAt(int row, int col) const;
    // The first cell where the UTF-8 text starts on a row: false when it is nowhere.
    bool Find(std::string_view text, int* row, int* col) const;
    // The attributes common to every cell of the first occurrence of text (0 when missing).
    unsigned AttrsOf(std::string_view text) const;

    bool CursorShown() const { return m_cursorShown; }
    int CursorRow() const { return m_cursorRow; }
    int CursorCol() const { return m_cursorCol; }
    int Presented() const { return m_presented; }

private:
    struct Cell {
        char32_t ch = U' ';
        unsigned attrs = kAttrNormal;
    };
    int m_columns;
    int m_rows;
    std::vector<Cell> m_cells;
    bool m_cursorShown = false;
    int m_cursorRow = 0;
    int m_cursorCol = 0;
    int m_presented = 0;
};

} // namespace kst_tui
