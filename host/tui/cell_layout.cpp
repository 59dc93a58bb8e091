// Dialog units to cells, and the placement of texts on their rows.
#include "cell_layout.h"

#include <algorithm>

namespace kst_tui {

namespace {

// floor((units + half) / per) for either sign.
int RoundToCell(int units, int per) {
    int shifted = units + per / 2;
    return shifted >= 0 ? shifted / per : -((-shifted + per - 1) / per);
}

} // namespace

int UnitsToColumn(int x) { return RoundToCell(x, kUnitsPerColumn); }
int UnitsToRow(int y) { return RoundToCell(y, kUnitsPerRow); }

CellRect UnitsToCells(const RECT& units) {
    CellRect cells;
    cells.col = UnitsToColumn(units.left);
    cells.row = UnitsToRow(units.top);
    cells.cols = std::max(1, UnitsToColumn(units.right) - cells.col);
    cells.rows = std::max(1, UnitsToRow(units.bottom) - cells.row);
    return cells;
}

CellSize DialogSizeToCells(int cx, int cy) {
    return CellSize{std::max(1, UnitsToColumn(cx)), std::max(1, UnitsToRow(cy))};
}

TextPlacement PlaceText(int col, int length, const std::vector<ColumnSpan>& others, int rowWidth) {
    length = std::max(length, 0);
    int limit = rowWidth;
    bool controlFollows = false;
    int leftEnd = 0; // where the nearest control to the left ends
    for (const ColumnSpan& span : others) {
        if (span.col > col && span.col < limit) {
            limit = span.col;
            controlFollows = true;
        }
        if (span.end <= col) leftEnd = std::max(leftEnd, span.end);
    }
    const int earliest = leftEnd > 0 ? leftEnd + 1 : 0;
    const int gap = controlFollows ? 1 : 0; // a blank before the next control, not before the row's end
    if (col + length + gap <= limit) return TextPlacement{col, length};
    if (limit - gap - length >= earliest) return TextPlacement{limit - gap - length, length};
    int start = std::min(col, std::max(earliest, limit - length));
    return TextPlacement{start, std::max(0, std::min(length, limit - start))};
}

} // namespace kst_tui
