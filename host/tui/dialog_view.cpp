// Layout and drawing of a dialog's controls in character cells.
#include "dialog_view.h"

#include "text_convert.h"

#include <algorithm>

namespace kst_tui {

namespace {

// Turns a snapshot into character cells and draws them. LayOutDialog converts each control's
// rectangle and builds its text, then places the texts that share a row, and last fits in an open
// list; DrawDialogWindow draws the border and leaves the rest to DrawDialogControls. Layout
// positions count from the client area, and the drawing functions add the screen position.
// ControlAt and ListEntryAt read the same cells, so clicks agree with the drawing. A layout points
// into its snapshot, which must outlive it unchanged.
bool IsFrameKind(UINT kind) { return kind == PLATFORM_CONTROL_GROUPBOX || kind == PLATFORM_CONTROL_STATICFRAME; }

bool TakesInput(UINT kind) {
    switch (kind) {
    case PLATFORM_CONTROL_PUSHBUTTON:
    case PLATFORM_CONTROL_CHECKBOX:
    case PLATFORM_CONTROL_RADIOBUTTON:
    case PLATFORM_CONTROL_EDIT:
    case PLATFORM_CONTROL_COMBOBOX:
        return true;
    default:
        return false;
    }
}

// A label high enough for two lines of text wraps; a lower one is one line whatever its cells.
bool IsMultiRowLabel(const PlacedControl& p) {
    // Both tests are needed: a label 12 units high may touch two rows of cells, yet has less than
    // the 16 units that two lines take.
    return p.state->kind == PLATFORM_CONTROL_LABEL && p.cells.rows > 1 &&
           p.state->units.bottom - p.state->units.top >= 2 * kUnitsPerRow;
}

// The static control types are numbers in the low bits, not single flags, so the style is masked
// and compared whole.
bool IsEtchedVertical(const ControlState& c) { return (c.style & SS_TYPEMASK) == SS_ETCHEDVERT; }
bool IsEtchedHorizontal(const ControlState& c) { return (c.style & SS_TYPEMASK) == SS_ETCHEDHORZ; }

// The rows a control draws on, as the spans it takes there for the placement of texts.
void SpansOnRow(const PlacedControl& p, int row, std::vector<ColumnSpan>& out) {
    const CellRect& r = p.cells;
    const UINT kind = p.state->kind;
    if (kind == PLATFORM_CONTROL_ETCHEDLINE && IsEtchedHorizontal(*p.state)) {
        if (row == r.row) out.push_back(ColumnSpan{r.col, r.Right()});
        return;
    }
    if (kind == PLATFORM_CONTROL_ETCHEDLINE && IsEtchedVertical(*p.state)) {
        if (r.Contains(row, r.col)) out.push_back(ColumnSpan{r.col, r.col + 1});
        return;
    }
    // An etched line that is neither horizontal nor vertical is treated as a frame.
    if (IsFrameKind(kind) || kind == PLATFORM_CONTROL_ETCHEDLINE) {
        if (row == r.row || row == r.Bottom() - 1) {
            out.push_back(ColumnSpan{r.col, r.Right()});
        } else if (row > r.row && row < r.Bottom() - 1) {
            // Between its top and bottom rows a frame takes only its two side columns, which
            // leaves the inside free for the texts of other controls.
            out.push_back(ColumnSpan{r.col, r.col + 1});
            out.push_back(ColumnSpan{r.Right() - 1, r.Right()});
        }
        return;
    }
    if (IsMultiRowLabel(p)) {
        if (row >= r.row && row < r.Bottom()) out.push_back(ColumnSpan{r.col, r.Right()});
        return;
    }
    // A text may reach beyond its rectangle: as far as it could go is taken.
    const bool texted = kind == PLATFORM_CONTROL_LABEL || kind == PLATFORM_CONTROL_CHECKBOX ||
                        kind == PLATFORM_CONTROL_RADIOBUTTON || kind == PLATFORM_CONTROL_PUSHBUTTON;
    // A check box at column 2 with 6 cells and a text of 10 characters takes columns 2 to 11. The
    // text already includes its marks, so LayOutDialog must have set it.
    const int end = texted ? std::max(r.Right(), r.col + static_cast<int>(p.text.size())) : r.Right();
    if (row == r.row) out.push_back(ColumnSpan{r.col, end});
}

// Returns the text with its marks and also moves shown.mnemonic past them, so the caller must read
// the mnemonic after this call. For a checked radio button "Sine" with mnemonic 0, the text
// becomes "(*) Sine" and the mnemonic 4; -1 stays -1.
std::u32string Decorated(const ControlState& c, ShownText& shown) {
    switch (c.kind) {
    case PLATFORM_CONTROL_CHECKBOX: {
        const char32_t* box = c.check == BST_CHECKED ? U"[x] " : c.check == BST_INDETERMINATE ? U"[-] " : U"[ ] ";
        if (shown.mnemonic >= 0) shown.mnemonic += 4;
        return box + shown.text;
    }
    case PLATFORM_CONTROL_RADIOBUTTON:
        if (shown.mnemonic >= 0) shown.mnemonic += 4;
        return (c.check == BST_CHECKED ? U"(*) " : U"( ) ") + shown.text;
    case PLATFORM_CONTROL_PUSHBUTTON:
        if (shown.mnemonic >= 0) shown.mnemonic += 2;
        return U"[ " + shown.text + U" ]";
    default:
        return shown.text;
    }
}

// In edits and combo boxes an ampersand is part of the content and has to stay visible.
bool HasMnemonics(const ControlState& c) {
    if (c.kind == PLATFORM_CONTROL_LABEL) return !(c.style & SS_NOPREFIX);
    return c.kind == PLATFORM_CONTROL_CHECKBOX || c.kind == PLATFORM_CONTROL_RADIOBUTTON ||
           c.kind == PLATFORM_CONTROL_PUSHBUTTON || c.kind == PLATFORM_CONTROL_GROUPBOX;
}

// The index in code points of a position given in UTF-16 units.
int CodePointIndex(const std::u16string& text, DWORD units) {
    int index = 0;
    for (std::size_t i = 0; i < text.size() && i < units; ++i) {
        // The second half of a surrogate pair is not counted: for a letter, an emoji and a letter,
        // unit position 3 gives index 2.
        if (text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF) continue;
        ++index;
    }
    return index;
}

void LayOutList(DialogLayout& layout, const ControlState& combo, const CellRect& field, int highlight, int rowsBelow) {
    OpenListLayout& list = layout.list;
    list.combo = &combo;
    const int count = static_cast<int>(combo.items.size());
    // A negative highlight falls back to the selection, and a missing selection to entry 0. The
    // clamp also covers a highlight beyond a list that has become shorter.
    list.highlight = std::clamp(highlight >= 0 ? highlight : std::max(combo.curSel, 0), 0, std::max(count - 1, 0));
    // The template's height is that of the field (12 units) with the open list under it, whose
    // entries are a row (8 units) each.
    const LONG height = combo.units.bottom - combo.units.top;
    // A combo box 60 units high asks for (60 - 12) / 8 = 6 entries. The result is at most the
    // number of entries and at least 1, even for a template no higher than the field.
    int wanted = std::clamp(static_cast<int>((height - 12) / kUnitsPerRow), 1, std::max(count, 1));
    // With 10 rows below the client's top and the field on row 3, 10 - 4 - 1 = 5 entries fit under
    // it and 3 - 1 = 2 over it.
    int below = rowsBelow - (field.row + 1) - 1; // entries that fit under the field, above a border
    int above = field.row - 1;                   // entries that fit over the field, under a border
    // The list opens upwards only when it does not fit below and there is more room above. With
    // the numbers above and 6 entries wanted it opens downwards and shows 5.
    bool down = below >= wanted || below >= above;
    // One entry is shown even where neither side has room, so visible is never 0.
    list.visible = std::max(1, std::min(wanted, down ? below : above));
    if (count == 0) list.visible = 1;
    // Scrolls just far enough to make the highlight the last visible entry: highlight 7 with 5
    // rows gives first 3, showing 3 to 7.
    list.first = list.highlight < list.visible ? 0 : list.highlight - list.visible + 1;
    list.first = std::min(list.first, std::max(0, count - list.visible));
    if (down) {
        list.entryRow = field.row + 1;
        // One row more than the entries, since only the edge away from the field is drawn; the
        // field closes the other side. Three columns are the least that hold two edges and a
        // character.
        list.box = CellRect{field.row + 1, field.col, list.visible + 1, std::max(field.cols, 3)};
    } else {
        list.entryRow = field.row - list.visible;
        // Opening upwards, the box starts with its border row, so the entries begin one row below
        // the top of the box.
        list.box = CellRect{field.row - list.visible - 1, field.col, list.visible + 1, std::max(field.cols, 3)};
    }
}

unsigned StateAttrs(const ControlState& c) {
    unsigned attrs = kAttrNormal;
    if (!c.enabled) attrs |= kAttrDim;
    // An edit is left out because DrawEdit uses reverse for the selected characters and bold for
    // the focus.
    if (c.focused && c.kind != PLATFORM_CONTROL_EDIT) attrs |= kAttrReverse;
    return attrs;
}

void PutClipped(Screen& screen, int row, int col, const std::u32string& text, int width, unsigned attrs, int mnemonic) {
    if (width <= 0) return;
    std::u32string shown = text.substr(0, static_cast<std::size_t>(width));
    screen.Put(row, col, shown, attrs);
    // The mnemonic's character is drawn a second time over the text; one that was clipped away is
    // skipped.
    if (mnemonic >= 0 && mnemonic < static_cast<int>(shown.size()))
        screen.Put(row, col + mnemonic, shown.substr(static_cast<std::size_t>(mnemonic), 1), attrs | kAttrUnderline);
}

// Word-wrapped text of a label that covers several rows.
void DrawWrapped(Screen& screen, const PlacedControl& p, int row, int col, unsigned attrs) {
    const std::u32string& text = p.text;
    std::size_t at = 0;
    for (int line = 0; line < p.cells.rows && at < text.size(); ++line) {
        // Drops the blank at which the previous line broke, so that no line starts with it.
        while (at < text.size() && text[at] == U' ')
            ++at;
        std::size_t width = static_cast<std::size_t>(p.cells.cols);
        std::size_t end = std::min(text.size(), at + width);
        if (end < text.size()) {
            // The search includes the position just after the last cell, so a word that exactly
            // fills the row stays whole: "Hello world" in 5 cells breaks at index 5. A word longer
            // than the row has no blank after its start and is cut at the width.
            std::size_t space = text.rfind(U' ', end);
            if (space != std::u32string::npos && space > at) end = space;
        }
        screen.Put(row + p.cells.row + line, col + p.cells.col, text.substr(at, end - at), attrs);
        at = end;
    }
}

void DrawEdit(Screen& screen, const PlacedControl& p, int row, int col, bool* cursorSet) {
    const ControlState& c = *p.state;
    const int width = p.cells.cols;
    std::u32string text = ToU32(c.text);
    // The text is already in code points here, so there is one star for each character and the
    // caret index below still fits.
    if (c.style & ES_PASSWORD) text.assign(text.size(), U'*');
    const int caret = CodePointIndex(c.text, c.selEnd);
    const int selStart = CodePointIndex(c.text, c.selStart);
    // Scrolls a focused edit so that the caret stays in view: with 10 cells and the caret at 12
    // the offset is 3, which puts the caret in the last cell. Without the focus the text shows
    // from its start.
    const int offset = c.focused && caret >= width ? caret - width + 1 : 0;
    unsigned attrs = kAttrUnderline | (c.enabled ? 0u : kAttrDim) | (c.focused ? kAttrBold : 0u);
    std::u32string field(static_cast<std::size_t>(width), U' ');
    for (int i = 0; i < width && offset + i < static_cast<int>(text.size()); ++i)
        field[static_cast<std::size_t>(i)] = text[static_cast<std::size_t>(offset + i)];
    const int r = row + p.cells.row;
    const int c0 = col + p.cells.col;
    screen.Put(r, c0, field, attrs);
    if (c.focused) {
        // Starts no further left than the first character in view; the part of the selection
        // scrolled out has no cell.
        for (int i = std::max(selStart, offset); i < caret && i - offset < width; ++i)
            screen.Put(r, c0 + i - offset, field.substr(static_cast<std::size_t>(i - offset), 1), attrs | kAttrReverse);
        // When this is skipped, cursorSet stays false and DrawDialogControls hides the cursor.
        if (c.enabled) {
            screen.SetCursor(r, c0 + std::min(caret - offset, width - 1));
            *cursorSet = true;
        }
    }
}

void DrawCombo(Screen& screen, const PlacedControl& p, int row, int col) {
    const ControlState& c = *p.state;
    // The last cell holds the arrow, so two cells are the least that leave room for a character of
    // the text.
    const int width = std::max(p.cells.cols, 2);
    std::u32string field(static_cast<std::size_t>(width), U' ');
    std::u32string text = ToU32(c.text);
    for (int i = 0; i < width - 1 && i < static_cast<int>(text.size()); ++i)
        field[static_cast<std::size_t>(i)] = text[static_cast<std::size_t>(i)];
    field[static_cast<std::size_t>(width - 1)] = c.dropped ? U'^' : U'v';
    screen.Put(row + p.cells.row, col + p.cells.col, field, kAttrUnderline | StateAttrs(c));
}

void DrawList(Screen& screen, const OpenListLayout& list, int row, int col) {
    const ControlState& c = *list.combo;
    const CellRect& box = list.box;
    const int inner = box.cols - 2;
    const int count = static_cast<int>(c.items.size());
    // The direction is read off the layout: only a list opening downwards has its first entry on
    // the first row of its box.
    const bool down = list.entryRow == box.row;
    for (int i = 0; i < list.visible; ++i) {
        const int index = list.first + i;
        const int r = row + list.entryRow + i;
        std::u32string entry(static_cast<std::size_t>(inner), U' ');
        if (index < count) {
            std::u32string text = ToU32(c.items[static_cast<std::size_t>(index)]);
            for (int k = 0; k < inner && k < static_cast<int>(text.size()); ++k)
                entry[static_cast<std::size_t>(k)] = text[static_cast<std::size_t>(k)];
        }
        screen.Put(r, col + box.col, std::u32string(1, kLineVertical), kAttrNormal);
        // An empty list still has one blank row, which must not look like a highlighted entry.
        screen.Put(r, col + box.col + 1, entry, index == list.highlight && index < count ? kAttrReverse : kAttrNormal);
        // The right edge shows whether entries are hidden above or below.
        char32_t edge = kLineVertical;
        if (i == 0 && list.first > 0) edge = U'^';
        // Comes second on purpose: in a list with one visible row and entries hidden on both
        // sides, the lower mark wins.
        if (i == list.visible - 1 && index + 1 < count) edge = U'v';
        screen.Put(r, col + box.Right() - 1, std::u32string(1, edge), kAttrNormal);
    }
    const int edgeRow = row + (down ? box.Bottom() - 1 : box.row);
    std::u32string edge(static_cast<std::size_t>(box.cols), kLineHorizontal);
    edge.front() = down ? kCornerBottomLeft : kCornerTopLeft;
    edge.back() = down ? kCornerBottomRight : kCornerTopRight;
    screen.Put(edgeRow, col + box.col, edge, kAttrNormal);
}

void DrawFrame(Screen& screen, const PlacedControl& p, int row, int col) {
    const ControlState& c = *p.state;
    const unsigned attrs = c.enabled ? kAttrNormal : kAttrDim;
    const CellRect& r = p.cells;
    if (c.kind == PLATFORM_CONTROL_ETCHEDLINE && IsEtchedHorizontal(c)) {
        PutRepeated(screen, row + r.row, col + r.col, kLineHorizontal, r.cols, attrs);
        return;
    }
    if (c.kind == PLATFORM_CONTROL_ETCHEDLINE && IsEtchedVertical(c)) {
        for (int i = 0; i < r.rows; ++i)
            screen.Put(row + r.row + i, col + r.col, std::u32string(1, kLineVertical), attrs);
        return;
    }
    // A box needs two rows and two columns for its corners; anything smaller is drawn as a line.
    if (r.rows >= 2 && r.cols >= 2) {
        DrawBox(screen, row + r.row, col + r.col, r.rows, r.cols, attrs);
    } else {
        PutRepeated(screen, row + r.row, col + r.col, kLineHorizontal, r.cols, attrs);
    }
    if (c.kind == PLATFORM_CONTROL_GROUPBOX && !p.text.empty() && r.cols > 4) {
        // The blank in front shifts the caption by one, so the mnemonic moves along with it.
        std::u32string caption = U" " + p.text + U" ";
        PutClipped(screen, row + r.row, col + r.col + 1, caption, r.cols - 2, attrs,
                   p.mnemonic >= 0 ? p.mnemonic + 1 : -1);
    }
}

} // namespace

const PlacedControl* DialogLayout::ControlAt(int row, int col) const {
    // Controls overlap, such as a check box within a group box. The first hit that takes input
    // wins at once; otherwise a label or line is preferred to a frame, whatever their order.
    const PlacedControl* fallback = nullptr;
    for (const PlacedControl& p : controls) {
        const CellRect& r = p.cells;
        bool hit = false;
        if (p.state->kind == PLATFORM_CONTROL_COMBOBOX || p.state->kind == PLATFORM_CONTROL_EDIT) {
            hit = row == r.row && col >= r.col && col < r.Right();
        } else if (IsFrameKind(p.state->kind) || p.state->kind == PLATFORM_CONTROL_ETCHEDLINE) {
            hit = r.Contains(row, col);
        } else if (IsMultiRowLabel(p)) {
            hit = r.Contains(row, col);
        } else {
            // Such a control is hit where its text was placed, which can differ from its
            // rectangle. An empty text still counts as one cell wide.
            hit = row == r.row && col >= p.placement.col && col < p.placement.col + std::max(p.placement.width, 1);
        }
        if (!hit) continue;
        if (TakesInput(p.state->kind)) return &p;
        if (!fallback || (IsFrameKind(fallback->state->kind) && !IsFrameKind(p.state->kind))) fallback = &p;
    }
    return fallback;
}

int DialogLayout::ListEntryAt(int row, int col) const {
    if (!list.combo) return -1;
    if (row < list.entryRow || row >= list.entryRow + list.visible) return -1;
    // The side edges count as part of the entry's row, so a click on them picks the entry too.
    if (col < list.box.col || col >= list.box.Right()) return -1;
    // With first 3 and the entries starting on row 5, a click on row 6 gives entry 4. The blank
    // row of an empty list gives -1.
    int index = list.first + row - list.entryRow;
    return index < static_cast<int>(list.combo->items.size()) ? index : -1;
}

const PlacedControl* DialogLayout::Find(HWND hwnd) const {
    for (const PlacedControl& p : controls)
        if (p.state->hwnd == hwnd) return &p;
    return nullptr;
}

DialogLayout LayOutDialog(const DialogSnapshot& snapshot, int highlight, int rowsBelow) {
    DialogLayout layout;
    layout.size = DialogSizeToCells(snapshot.units.cx, snapshot.units.cy);
    layout.controls.reserve(snapshot.controls.size());
    for (const ControlState& c : snapshot.controls) {
        PlacedControl p;
        p.state = &c;
        p.cells = UnitsToCells(c.units.ToRect());
        std::u32string raw = ToU32(c.text);
        ShownText shown = HasMnemonics(c) ? StripMnemonic(raw) : ShownText{raw, -1};
        p.text = Decorated(c, shown);
        p.mnemonic = shown.mnemonic;
        layout.controls.push_back(std::move(p));
    }
    // Texts on one row: each runs up to the next control, or moves left into free room.
    for (PlacedControl& p : layout.controls) {
        const UINT kind = p.state->kind;
        const int length = static_cast<int>(p.text.size());
        if (kind == PLATFORM_CONTROL_EDIT || kind == PLATFORM_CONTROL_COMBOBOX) {
            p.placement = TextPlacement{p.cells.col, p.cells.cols};
            continue;
        }
        if (IsFrameKind(kind) || kind == PLATFORM_CONTROL_ETCHEDLINE || IsMultiRowLabel(p)) {
            p.placement = TextPlacement{p.cells.col, std::min(length, p.cells.cols)};
            continue;
        }
        int col = p.cells.col;
        // Alignment matters only when the text fits: 6 characters in 10 cells start 2 cells in
        // when centred and 4 when right-aligned. A longer text starts at the left edge.
        if (length <= p.cells.cols) {
            DWORD align = p.state->style & SS_TYPEMASK;
            if (kind == PLATFORM_CONTROL_PUSHBUTTON) {
                col += (p.cells.cols - length) / 2;
            } else if (kind == PLATFORM_CONTROL_LABEL && align == SS_CENTER) {
                col += (p.cells.cols - length) / 2;
            } else if (kind == PLATFORM_CONTROL_LABEL && align == SS_RIGHT) {
                col += p.cells.cols - length;
            }
        }
        // This needs a pass of its own, because SpansOnRow reads the text and cells of the other
        // controls. It does not read their placement, so the order in which texts are placed has
        // no effect.
        std::vector<ColumnSpan> others;
        for (const PlacedControl& other : layout.controls)
            if (&other != &p) SpansOnRow(other, p.cells.row, others);
        p.placement = PlaceText(col, length, others, layout.size.cols);
    }
    if (const ControlState* open = snapshot.OpenList()) {
        // The list is placed relative to the field's cells, so this has to follow their
        // conversion.
        if (const PlacedControl* p = layout.Find(open->hwnd)) LayOutList(layout, *open, p->cells, highlight, rowsBelow);
    }
    return layout;
}

void DrawDialogControls(Screen& screen, const DialogLayout& layout, int row, int col) {
    bool cursorSet = false;
    // Frames and lines first, so that the controls inside them stay readable.
    for (const PlacedControl& p : layout.controls) {
        if (IsFrameKind(p.state->kind) || p.state->kind == PLATFORM_CONTROL_ETCHEDLINE) DrawFrame(screen, p, row, col);
    }
    for (const PlacedControl& p : layout.controls) {
        const ControlState& c = *p.state;
        switch (c.kind) {
        case PLATFORM_CONTROL_GROUPBOX:
        case PLATFORM_CONTROL_STATICFRAME:
        case PLATFORM_CONTROL_ETCHEDLINE:
            break;
        case PLATFORM_CONTROL_EDIT:
            DrawEdit(screen, p, row, col, &cursorSet);
            break;
        case PLATFORM_CONTROL_COMBOBOX:
            DrawCombo(screen, p, row, col);
            break;
        case PLATFORM_CONTROL_LABEL:
            if (IsMultiRowLabel(p)) {
                DrawWrapped(screen, p, row, col, StateAttrs(c));
                break;
            }
            [[fallthrough]];
        case PLATFORM_CONTROL_CHECKBOX:
        case PLATFORM_CONTROL_RADIOBUTTON:
        case PLATFORM_CONTROL_PUSHBUTTON:
            // The row comes from the rectangle and the column from the placement, the same pair
            // ControlAt tests.
            PutClipped(screen, row + p.cells.row, col + p.placement.col, p.text, p.placement.width, StateAttrs(c),
                       p.mnemonic);
            break;
        default:
            break; // windows of other classes draw nothing here
        }
    }
    // Drawn last, because the open list covers the controls next to its field.
    if (layout.list.combo) DrawList(screen, layout.list, row, col);
    if (!cursorSet) screen.HideCursor();
}

// The border adds one cell on each side.
CellSize DialogWindowSize(const DialogLayout& layout) { return CellSize{layout.size.cols + 2, layout.size.rows + 2}; }

void DrawDialogWindow(Screen& screen, const DialogSnapshot& snapshot, const DialogLayout& layout, int row, int col) {
    CellSize outer = DialogWindowSize(layout);
    DrawBox(screen, row, col, outer.rows, outer.cols, snapshot.enabled ? kAttrNormal : kAttrDim);
    if (!snapshot.caption.empty() && outer.cols > 4) {
        std::u32string caption = U" " + ToU32(snapshot.caption) + U" ";
        // The clipping width leaves both corners of the border intact however long the caption is.
        PutClipped(screen, row, col + 1, caption, outer.cols - 2, kAttrBold, -1);
    }
    // Skips the border; DialogScreen::Draw adds the same 1 to m_row and m_col, and clicks would
    // miss if the two differed.
    DrawDialogControls(screen, layout, row + 1, col + 1);
}

} // namespace kst_tui
