// The terminal loop of the property frame: messages, redraws and keys.
#include "props_command.h"

#include "curses_screen.h"
#include "page_frame.h"
#include "terminal_loop.h"
#include "text_convert.h"
#include "text_screen.h"

#include <cstdio>
#include <unistd.h>

namespace kst_tui {

namespace {

// Takes an object's property pages from opening to closing: a frame is opened on the object and
// the first page chosen, then the frame is either drawn once as text or handed to the terminal
// loop. Failures become a line on standard error and a result code. Once Open has succeeded, each
// way out closes the frame before returning.
void Report(const PropsOptions& options, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", options.programName.c_str(), text.c_str());
}

std::string Hex(HRESULT hr) {
    char text[16];
    // Ten characters and the terminator fit the buffer; E_NOINTERFACE gives 0x80004002.
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    return text;
}

} // namespace

int RunPropsTui(IUnknown* object, const PropsOptions& options) {
    if (object == nullptr) {
        Report(options, "there is no object to show the property pages of.");
        return kPropsNoPages;
    }
    PageFrame frame(Utf8ToU16(options.caption));
    frame.SetAfterApply(options.afterApply);
    HRESULT hr = frame.Open(object);
    if (FAILED(hr)) {
        Report(options, "the object names no property pages that can be shown (" + Hex(hr) + ").");
        return kPropsNoPages;
    }
    // An index past the end leaves the page that Open showed: with 3 pages, a firstPage of 3 is
    // ignored.
    if (options.firstPage < frame.PageCount()) frame.ShowPage(options.firstPage);
    // Print mode never enters the loop, so messages posted while the pages were created are
    // handled here, before the drawing.
    frame.Pump();

    if (options.print) {
        CellSize size = frame.NeededSize();
        TextScreen screen(size.cols, size.rows);
        frame.Draw(screen);
        std::fputs(screen.Text().c_str(), stdout);
        std::fflush(stdout);
        frame.Close();
        return kPropsClosed;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        frame.Close();
        Report(options, "the property pages need a terminal on standard input and output.");
        return kPropsNoTerminal;
    }
    // Kept beyond the screen's scope: pumping took WM_QUIT off the queue, so it must be posted
    // again for the caller to see it.
    bool quit = false;
    {
        CursesScreen screen;
        if (!screen.Started()) {
            frame.Close();
            Report(options, "the terminal could not be used (is TERM set?).");
            return kPropsNoTerminal;
        }
        quit = RunTerminalLoop(screen, frame) == LoopEnd::kQuit;
        frame.Close();
    }
    // The caller's own message loop ends as well, as after a modal dialog.
    if (quit) PostQuitMessage(frame.QuitCode());
    return kPropsClosed;
}

} // namespace kst_tui
