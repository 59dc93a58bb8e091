// Dialog units to character cells: 4 horizontal and 8 vertical dialog units make one cell.
// Edges are rounded to the nearest cell, halves upwards (x = 2 goes to column 1, y = 4 to row 1),
// so that controls whose edges lie within half a cell of each other share a row or a column;
// every control covers at least one cell. Texts that are longer than their control's room in
// the terminal (a proportional font needs less room than a cell per character) are placed by
// PlaceText.
#pragma once

#include <platform/types.h>

#include <vector>

namespace kst_tui {

inline constexpr int kUnitsPerColumn = 4;
inline constexpr int kUnitsPerRow = 8;

struct CellRect {
    int row = 0;
    int col = 0;
    int rows = 1;
    int cols = 1;
    int Bottom() const { return row + rows; } // one past the last row
    int Right() const { return col + cols; }  // one past the last column
    bool Contains(int r, int c) const { return r >= row && r < Bottom() && c >= col && c < Right(); }
    bool operator==(const CellRect&) const = default;
};

struct CellSize {
    int cols = 0;
    int rows = 0;
    bool operator==(const CellSize&) const = default;
};

// The column and row of an edge in dialog units (negative units round the same way).
int UnitsToColumn(int x);
int UnitsToRow(int y);
// A rectangle in dialog units as cells: rounded edges, at least one cell each way.
CellRect UnitsToCells(const RECT& units);
// The cells a dialog of this size in dialog units needs (its right and bottom edges rounded).
CellSize DialogSizeToCells(int cx, int cy);

// A span of columns [col, end) taken by another control on the same row.
struct ColumnSpan {
    int col;
    int end;
};

// Where a text goes on its row.
struct TextPlacement {
    int col;
    int width; // cells shown; the rest of the text is cut off
    bool operator==(const TextPlacement&) const = default;
};

// Places a text of `length` cells that starts at `col` on a row of `rowWidth` cells, before the
// next control that starts to its right (or the row's end) with a blank between them. When it
// does not fit there, it moves left into free room, keeping a blank after a control that ends to
// its left; without room for both blanks it may touch the next control; and what still does not
// fit is cut off.
TextPlacement PlaceText(int col, int length, const std::vector<ColumnSpan>& others, int rowWidth);

} // namespace kst_tui
