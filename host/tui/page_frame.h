// A property frame in the terminal: the pages an object names through ISpecifyPropertyPages,
// each created by its class identifier, given a site and the object, and activated inside a
// window of the frame. One page shows at a time, under a tab line with the pages' titles:
//
//   +- caption ------------------------------------+
//   | Page one | Page two                           |   tabs (the current one highlighted)
//   +----------------------------------------------+
//   |   the current page's dialog                  |
//   +----------------------------------------------+
//   | F2/F3 Page  F5 Apply  F10 Close     modified |   keys (a click on one acts too)
//   +- a message, until the next key --------------+
//
// Keys: F2 and F3 (or Ctrl+Page Up and Ctrl+Page Down) switch pages, F5 applies every changed
// page, F10 or Escape closes (once more when changes are not applied), Ctrl+C closes at once,
// F1 shows the keys of the dialogs; every other key goes to the page's dialog (DialogInput). Applying,
// switching and closing first take the focus away from the page, as a click on the frame's
// buttons would, so that an edit hears that it lost the focus before.
//
// The frame lives on one thread, which owns the windows and must pump messages (Pump) so that
// messages sent or posted to the pages from other threads are handled.
#pragma once

#include "dialog_input.h"
#include "dialog_view.h"
#include "page_site.h"
#include "screen.h"
#include "terminal_loop.h"
#include "tui_key.h"

#include <platform/ole.h>

#include <functional>
#include <string>
#include <vector>

namespace kst_tui {

class PageFrame final : public TerminalView, private PageSiteOwner {
public:
    explicit PageFrame(std::u16string caption);
    ~PageFrame();
    PageFrame(const PageFrame&) = delete;
    PageFrame& operator=(const PageFrame&) = delete;

    // Creates the object's pages and shows the first. E_NOINTERFACE when the object names no
    // pages; a page that cannot be created or refuses the object keeps its tab and shows why.
    HRESULT Open(IUnknown* object);
    // Deactivates every page, takes its objects and its site away and releases it, then the
    // window and the object; the frame may be opened again.
    void Close();

    std::size_t PageCount() const { return m_pages.size(); }
    std::size_t CurrentPage() const { return m_current; }
    const std::u16string& PageTitle(std::size_t page) const { return m_pages.at(page).title; }
    // Why the page cannot be shown (S_OK when it can).
    HRESULT PageError(std::size_t page) const { return m_pages.at(page).error; }
    // The current page's dialog, or null.
    HWND PageDialog() const;
    // The window the pages are activated in.
    HWND Window() const { return m_window; }

    // Hides the current page and shows another (activating it the first time).
    HRESULT ShowPage(std::size_t page);
    // Applies every page whose site reported a change; the first failure is returned.
    HRESULT Apply();
    // Whether a page reported a change that is not applied.
    bool Dirty() const;
    // Run after a successful Apply; the text it returns is shown (empty: "Applied.").
    void SetAfterApply(std::function<std::string()> afterApply) { m_afterApply = std::move(afterApply); }
    // The line shown in the frame's bottom edge, until the next key.
    const std::u16string& Message() const { return m_message; }

    // Delivers sent and posted messages; false once WM_QUIT arrived (its code in QuitCode).
    bool Pump() override;
    int QuitCode() const { return m_quitCode; }

    // The cells the frame needs; a smaller screen shows what size is needed instead.
    CellSize NeededSize() const;
    // Draws the whole screen (not Present).
    void Draw(Screen& screen) override;
    // Whether the screen would look different now than at the last Draw.
    bool Changed(const Screen& screen) const override;
    // Acts on a key or click; false when the frame is to close.
    bool HandleKey(const TuiKey& key) override;

private:
    struct PageEntry {
        CLSID clsid{};
        IPropertyPage* page = nullptr; // one reference; null when it could not be created
        PageSite* site = nullptr;      // one reference
        std::u16string title;
        SIZE units{0, 0};
        HRESULT error = S_OK;
        bool active = false;
        bool dirty = false;
        HWND dialog = nullptr; // the page's dialog, found among the frame window's children
    };
    // What the screen showed at the last Draw.
    struct Drawn {
        int columns = -1;
        int rows = -1;
        std::size_t page = 0;
        bool dirty = false;
        std::u16string message;
        int highlight = -1;
        DialogSnapshot snapshot;
        bool operator==(const Drawn&) const = default;
    };
    struct Span {
        int row;
        int col;
        int end;
        int action; // page index, or one of the button actions
    };

    void OnPageStatusChange(std::size_t page, DWORD flags) override;
    void CreatePage(const CLSID& clsid);
    void TakeFocusFromPages();
    bool RequestClose();
    void Help();
    Drawn Current(const Screen& screen) const;
    bool Click(int row, int col);

    std::u16string m_caption;
    IUnknown* m_object = nullptr; // one reference while open
    HWND m_window = nullptr;
    std::vector<PageEntry> m_pages;
    std::size_t m_current = 0;
    SIZE m_pageUnits{0, 0}; // the page area: the largest page
    std::u16string m_message;
    bool m_closeWarned = false;
    bool m_quit = false;
    int m_quitCode = 0;
    std::function<std::string()> m_afterApply;

    DialogInput m_input;
    Drawn m_drawn;
    DialogLayout m_layout; // of m_drawn.snapshot
    bool m_tooSmall = false;
    int m_dialogRow = 0; // where the page's dialog was drawn
    int m_dialogCol = 0;
    std::vector<Span> m_spans; // tabs and keys that a click acts on
};

} // namespace kst_tui
