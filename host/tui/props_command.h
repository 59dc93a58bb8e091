// The property pages of an object in the terminal: what the kst program's props subcommand
// runs once it has created (and perhaps loaded) the object.
#pragma once

#include <platform/com.h>

#include <cstddef>
#include <functional>
#include <string>

namespace kst_tui {

// Results of RunPropsTui.
inline constexpr int kPropsClosed = 0;     // the user closed the frame (or WM_QUIT arrived)
inline constexpr int kPropsNoPages = 1;    // the object names no pages it could show
inline constexpr int kPropsNoTerminal = 2; // standard input and output are not a usable terminal

struct PropsOptions {
    std::string caption = "Properties"; // the frame's caption, UTF-8
    std::size_t firstPage = 0;          // the page shown first (counted from 0)
    // Draw the frame once as text on standard output and return, without a terminal: for
    // scripts and tests. The text is as wide and high as the frame needs.
    bool print = false;
    // Run after the pages applied their changes (F5), for example to save the object's settings;
    // the text it returns is shown on the frame's key line (empty: "Applied.").
    std::function<std::string()> afterApply;
    std::string programName = "kst props"; // begins the error messages on standard error
};

// Shows the pages of object (which answers ISpecifyPropertyPages) until the user closes them,
// on the calling thread, which owns the pages' windows and handles their messages meanwhile.
// The object stays the caller's; every page is deactivated and released before the return.
int RunPropsTui(IUnknown* object, const PropsOptions& options);

} // namespace kst_tui
