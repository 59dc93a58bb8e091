// A single dialog in the terminal.
#include "dialog_tui.h"

#include <unistd.h>

namespace kst_tui {

namespace {

// Shows one dialog centred on the screen and passes terminal input to it. RunDialogTui checks the
// handle and the terminal, then hands a DialogScreen to RunTerminalLoop. Draw keeps the snapshot,
// layout and client origin it used; Changed compares a new reading with that snapshot, and clicks
// are judged by that layout, so they match what is on the screen. Input can destroy the dialog,
// which is why HandleKey asks Alive again after sending it.
constexpr std::u32string_view kKeys = U" F10 leaves ";

} // namespace

CellSize DialogScreen::NeededSize() const {
    DialogSnapshot snapshot = TakeSnapshot(m_dialog);
    // The size comes from the dialog's client area alone; an open list adds nothing to it.
    DialogLayout layout = LayOutDialog(snapshot, -1, 0);
    return DialogWindowSize(layout);
}

bool DialogScreen::Pump() { return PumpMessages(m_dialog, &m_quitCode); }

DialogScreen::Drawn DialogScreen::Current(const Screen& screen) const {
    Drawn now;
    now.columns = screen.Columns();
    now.rows = screen.Rows();
    now.snapshot = TakeSnapshot(m_dialog);
    // Moving the highlight changes nothing in the dialog itself, so it has to be part of the
    // comparison for a redraw to follow.
    now.highlight = m_input.ListHighlight(now.snapshot);
    return now;
}

bool DialogScreen::Changed(const Screen& screen) const { return !(Current(screen) == m_drawn); }

void DialogScreen::Draw(Screen& screen) {
    // Stored before the layout is made, because the layout points into m_drawn.snapshot; a layout
    // of a temporary snapshot would be left dangling.
    m_drawn = Current(screen);
    screen.Clear();
    // This first layout only measures. It is made again below, once the row of the client area and
    // thus the room for an open list are known.
    m_layout = LayOutDialog(m_drawn.snapshot, m_drawn.highlight, 0);
    if (!m_drawn.snapshot.dialog) {
        m_layout = DialogLayout{};
        return;
    }
    const CellSize needed = DialogWindowSize(m_layout);
    m_tooSmall = screen.Columns() < needed.cols || screen.Rows() < needed.rows;
    if (m_tooSmall) {
        // An empty layout keeps clicks from reaching controls that are not on the screen.
        m_layout = DialogLayout{};
        DrawTooSmall(screen, needed, U"the dialog");
        return;
    }
    const int top = (screen.Rows() - needed.rows) / 2;
    const int left = (screen.Columns() - needed.cols) / 2;
    // The border takes one cell: on 80 columns a window 40 wide starts at 20 and its client area
    // at 21.
    m_row = top + 1;
    m_col = left + 1;
    // The list of an open combo box may reach down to the screen's last row.
    m_layout = LayOutDialog(m_drawn.snapshot, m_drawn.highlight, screen.Rows() - m_row);
    DrawDialogWindow(screen, m_drawn.snapshot, m_layout, top, left);
    // The hint has 12 characters, so it appears from a width of 15: it then covers columns 2 to
    // 13, just before the corner at 14.
    if (static_cast<int>(kKeys.size()) + 2 < needed.cols)
        screen.Put(top + needed.rows - 1, left + needed.cols - 1 - static_cast<int>(kKeys.size()), kKeys, kAttrNormal);
}

bool DialogScreen::HandleKey(const TuiKey& key) {
    if (!Alive()) return false;
    switch (key.code) {
    case KeyCode::kNone:
    case KeyCode::kResize:
        return true;
    case KeyCode::kInterrupt:
        return false;
    case KeyCode::kFunction:
        return key.number != 10;
    default:
        break;
    }
    // With only the size notice on the screen, Escape leaves the view and other keys are dropped
    // instead of acting on controls the user cannot see.
    if (m_tooSmall) return key.code != KeyCode::kEscape;
    if (key.code == KeyCode::kMouseClick) {
        m_input.HandleClick(m_layout, key.row - m_row, key.col - m_col);
        return Alive();
    }
    DialogSnapshot snapshot = TakeSnapshot(m_dialog);
    // Of the keys the controls refuse, only Enter and Escape are sent on; the rest are dropped.
    if (!m_input.HandleKey(snapshot, key) && (key.code == KeyCode::kEnter || key.code == KeyCode::kEscape)) {
        const ControlState* focus = snapshot.Focused();
        PlatformInputKey(focus ? focus->hwnd : m_dialog, key.code == KeyCode::kEnter ? VK_RETURN : VK_ESCAPE, 0);
    }
    return Alive();
}

int RunDialogTui(HWND dialog) {
    if (!IsWindow(dialog)) return kDialogEnded;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return kDialogNoTerminal;
    DialogScreen view(dialog);
    CursesScreen screen;
    if (!screen.Started()) return kDialogNoTerminal;
    LoopEnd end = RunTerminalLoop(screen, view);
    if (end == LoopEnd::kQuit) {
        // The quit message is posted again with its code, so that a message loop of the caller
        // ends as well.
        PostQuitMessage(view.QuitCode());
        return kDialogEnded;
    }
    return view.Alive() ? kDialogLeft : kDialogEnded;
}

} // namespace kst_tui
