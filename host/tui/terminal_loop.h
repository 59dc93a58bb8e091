// The terminal's event loop, shared by the property frame and the dialog runner: deliver the
// thread's messages, redraw when something shown changed, wait a little for a key, act on it.
#pragma once

#include "cell_layout.h"
#include "curses_screen.h"
#include "screen.h"
#include "tui_key.h"

#include <platform/window.h>

#include <string_view>

namespace kst_tui {

// What the loop drives; it lives on the thread that owns its windows.
class TerminalView {
public:
    // Delivers sent and posted messages; false once WM_QUIT arrived.
    virtual bool Pump() = 0;
    // Whether the screen would look different now than at the last Draw.
    virtual bool Changed(const Screen& screen) const = 0;
    // Draws the whole screen (not Present).
    virtual void Draw(Screen& screen) = 0;
    // Acts on a key or click; false when the view is to end.
    virtual bool HandleKey(const TuiKey& key) = 0;

protected:
    ~TerminalView() = default;
};

enum class LoopEnd {
    kLeft, // HandleKey said so
    kQuit, // WM_QUIT arrived
};

// Runs the view on the screen until it ends. Keys are waited for kPollMs at a time, so messages
// of other threads are delivered and changes are drawn within that time.
inline constexpr int kPollMs = 40;
LoopEnd RunTerminalLoop(CursesScreen& screen, TerminalView& view);

// Delivers the calling thread's sent and posted messages, keyboard messages through the dialog
// manager of dialog (when not null); false once WM_QUIT came, with its code in *quitCode.
bool PumpMessages(HWND dialog, int* quitCode);

// Draws, centred on a blank screen, that it is too small for what (such as "the dialog") and the
// size needed in columns and rows.
void DrawTooSmall(Screen& screen, CellSize needed, std::u32string_view what);

} // namespace kst_tui
