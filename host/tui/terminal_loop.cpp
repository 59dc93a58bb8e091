// The terminal's event loop and the pieces the views share.
#include "terminal_loop.h"

#include "text_convert.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kst_tui {

// Alternates between the thread's messages and the terminal's keys: each round pumps, draws if
// needed and then waits briefly for a key. Pumping comes first so that changes made by messages
// are drawn in the same round. PumpMessages and DrawTooSmall are helpers that a view can call from
// its own Pump and Draw.
LoopEnd RunTerminalLoop(CursesScreen& screen, TerminalView& view) {
    bool redraw = true;
    for (;;) {
        if (!view.Pump()) return LoopEnd::kQuit;
        if (redraw || view.Changed(screen)) {
            view.Draw(screen);
            screen.Present();
            redraw = false;
        }
        TuiKey key = screen.ReadKey(kPollMs);
        // A wait without a key leaves redraw false, so Changed alone decides; a handled key forces
        // a drawing even if Changed would see no difference.
        if (key.code == KeyCode::kNone) continue;
        if (!view.HandleKey(key)) return LoopEnd::kLeft;
        redraw = true;
    }
}

bool PumpMessages(HWND dialog, int* quitCode) {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            if (quitCode) *quitCode = static_cast<int>(msg.wParam);
            return false;
        }
        // The window is checked for each message, since one dispatched earlier may have destroyed
        // it. When IsDialogMessageW returns true it has already processed the message, and
        // dispatching it again would deliver it twice.
        if (!dialog || !IsWindow(dialog) || !IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

void DrawTooSmall(Screen& screen, CellSize needed, std::u32string_view what) {
    const std::u32string lines[] = {
        U"The terminal is too small for " + std::u32string(what) + U".",
        ToU32(Utf8ToU16("It needs " + std::to_string(needed.cols) + " columns x " + std::to_string(needed.rows) +
                        " rows; it has " + std::to_string(screen.Columns()) + " x " + std::to_string(screen.Rows()) +
                        ".")),
        U"Enlarge it, or press F10 to close.",
    };
    std::vector<std::u32string> wrapped;
    for (const auto& line : lines)
        for (auto& part : WrapWords(line, screen.Columns()))
            wrapped.push_back(std::move(part));
    // Three lines on 10 rows start at row 3; with more lines than rows the text starts at row 0
    // and Put drops the rest.
    int row = std::max(0, (screen.Rows() - static_cast<int>(wrapped.size())) / 2);
    for (const auto& line : wrapped) {
        int col = std::max(0, (screen.Columns() - static_cast<int>(line.size())) / 2);
        screen.Put(row++, col, line, kAttrBold);
    }
    screen.HideCursor();
}

} // namespace kst_tui
