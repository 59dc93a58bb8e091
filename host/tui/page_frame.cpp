// The terminal's property frame: pages, tabs, apply, close, and drawing of the whole screen.
#include "page_frame.h"

#include "text_convert.h"

#include <platform/kernel.h>

#include <algorithm>
#include <cstdio>

namespace kst_tui {

namespace {

// Hosts a COM object's property pages inside a real but plain window and paints a character-cell
// picture of them on the terminal. Open asks the object for its page classes, creates the pages
// and the parent window, and shows page 0; Close undoes this. Keys and clicks either act on the
// frame (switch page, apply, close) or go to the current page's dialog through m_input. Draw
// records what it painted in m_drawn, the layout and the clickable spans, so Changed can tell when
// to repaint and Click can map a cell back, which means a Draw has to precede clicks.
constexpr const char16_t* kWindowClass = u"KstTuiPageFrame";
constexpr int kMinInnerColumns = 44;        // room for the key list and the change marker
// Top border, tab line, rule, then the page, then rule, key line and bottom border: six rows
// besides the page. Draw places rows by these offsets, so a new row must be counted here too.
constexpr int kChromeRows = 6;              // borders, tab line and key line around the page area
constexpr SIZE kDefaultPageUnits{227, 120}; // a page that gives no size
constexpr SIZE kNoPageUnits{176, 32};       // room for the messages when no page could be created

// Negative so that one Span field can hold either an action or a tab's page index, which is zero
// or more.
enum Action { kActionPages = -1, kActionApply = -2, kActionClose = -3 };

// The column ranges of the spans in Draw are counted from this text; changing its wording or
// spacing moves the click targets.
const char32_t* const kKeyList = U" F2/F3 Page  F5 Apply  F10 Close";
const char32_t* const kHelp = U" Tab next  Space check  Enter list  Esc close";

LRESULT FrameWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A class left registered by an earlier frame counts as success, so opening a second frame in the
// same process works.
bool RegisterFrameClass() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = FrameWindowProc;
    wc.lpszClassName = kWindowClass;
    if (RegisterClassW(&wc)) return true;
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

std::u16string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    return Utf8ToU16(text);
}

std::u16string GuidText(const GUID& guid) {
    OLECHAR text[64] = {};
    StringFromGUID2(guid, text, 64);
    return std::u16string(text);
}

bool IsInside(HWND ancestor, HWND hwnd) { return hwnd && ancestor && (hwnd == ancestor || IsChild(ancestor, hwnd)); }

} // namespace

PageFrame::PageFrame(std::u16string caption) : m_caption(std::move(caption)) {}

PageFrame::~PageFrame() { Close(); }

// Errors before m_object is set leave the frame as it was; a window failure after that goes
// through Close. A page that cannot be created does not fail Open: its entry stays as a tab that
// shows the error. A second Open without Close returns E_UNEXPECTED.
HRESULT PageFrame::Open(IUnknown* object) {
    if (object == nullptr) return E_POINTER;
    if (m_object != nullptr) return E_UNEXPECTED;
    ISpecifyPropertyPages* specify = nullptr;
    HRESULT hr = object->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
    if (FAILED(hr) || specify == nullptr) return E_NOINTERFACE;
    CAUUID pages{0, nullptr};
    hr = specify->GetPages(&pages);
    specify->Release();
    if (FAILED(hr)) return hr;
    std::vector<CLSID> clsids(pages.pElems, pages.pElems + (pages.pElems ? pages.cElems : 0));
    CoTaskMemFree(pages.pElems);
    if (clsids.empty()) return E_NOINTERFACE;
    if (!RegisterFrameClass()) return HRESULT_FROM_WIN32(GetLastError());

    // Must be set before the pages are created, because CreatePage hands m_object to each one.
    m_object = object;
    m_object->AddRef();
    for (const CLSID& clsid : clsids)
        CreatePage(clsid);
    // Takes the largest width and height separately, so pages of 200x100 and 150x140 units give an
    // area of 200x140 that fits both.
    for (const PageEntry& entry : m_pages) {
        m_pageUnits.cx = std::max(m_pageUnits.cx, entry.units.cx);
        m_pageUnits.cy = std::max(m_pageUnits.cy, entry.units.cy);
    }
    if (m_pageUnits.cx <= 0 || m_pageUnits.cy <= 0) m_pageUnits = kNoPageUnits;
    m_window = CreateWindowExW(0, kWindowClass, m_caption.c_str(), WS_OVERLAPPED | WS_VISIBLE, 0, 0, m_pageUnits.cx,
                               m_pageUnits.cy, nullptr, nullptr, nullptr, nullptr);
    if (m_window == nullptr) {
        // Read before Close, whose own calls may overwrite the last error. If no error was
        // recorded this converts to S_OK, hence the E_FAIL fallback below.
        hr = HRESULT_FROM_WIN32(GetLastError());
        Close();
        return FAILED(hr) ? hr : E_FAIL;
    }
    m_current = 0;
    ShowPage(0);
    return S_OK;
}

// Adds an entry whether or not the page works, so positions in m_pages match the object's page
// list. After a failure entry.page and entry.site are null and entry.error says why.
void PageFrame::CreatePage(const CLSID& clsid) {
    PageEntry entry;
    entry.clsid = clsid;
    entry.title = u"Page " + Utf8ToU16(std::to_string(m_pages.size() + 1));
    IPropertyPage* page = nullptr;
    entry.error =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, reinterpret_cast<void**>(&page));
    if (SUCCEEDED(entry.error) && page == nullptr) entry.error = E_NOINTERFACE;
    if (SUCCEEDED(entry.error)) {
        // The index this entry will have after push_back. Until then OnPageStatusChange ignores it
        // as out of range, so a status reported during setup has no effect.
        entry.site = new PageSite(this, m_pages.size());
        page->SetPageSite(entry.site);
        PROPPAGEINFO info{};
        info.cb = sizeof(info);
        if (SUCCEEDED(page->GetPageInfo(&info))) {
            // The title is copied before the strings are freed; the caller of GetPageInfo owns all
            // three, and CoTaskMemFree accepts null.
            if (info.pszTitle && *info.pszTitle) entry.title = info.pszTitle;
            entry.units = info.size;
            CoTaskMemFree(info.pszTitle);
            CoTaskMemFree(info.pszDocString);
            CoTaskMemFree(info.pszHelpFile);
        }
        IUnknown* objects[] = {m_object};
        entry.error = page->SetObjects(1, objects);
        if (FAILED(entry.error)) {
            page->SetPageSite(nullptr);
            page->Release();
            page = nullptr;
        }
    }
    if (page == nullptr && entry.site) {
        // Detached before the release, since a reference held elsewhere could keep the site alive
        // after the frame is done with it.
        entry.site->Detach();
        entry.site->Release();
        entry.site = nullptr;
    }
    // Turns other success codes such as S_FALSE into S_OK.
    if (SUCCEEDED(entry.error)) entry.error = S_OK;
    if (page && (entry.units.cx <= 0 || entry.units.cy <= 0)) entry.units = kDefaultPageUnits;
    entry.page = page;
    m_pages.push_back(std::move(entry));
}

// Also cleans up a half-finished Open, and does nothing harmful when called again. Focus leaves
// the pages first, then pages are deactivated and released while their parent window still exists,
// then the window goes, and the object last.
void PageFrame::Close() {
    if (m_window) TakeFocusFromPages();
    for (PageEntry& entry : m_pages) {
        if (entry.page) {
            if (entry.active) entry.page->Deactivate();
            entry.page->SetObjects(0, nullptr);
            entry.page->SetPageSite(nullptr);
            entry.page->Release();
            entry.page = nullptr;
        }
        if (entry.site) {
            entry.site->Detach();
            entry.site->Release();
            entry.site = nullptr;
        }
    }
    m_pages.clear();
    if (m_window) DestroyWindow(m_window);
    m_window = nullptr;
    if (m_object) m_object->Release();
    m_object = nullptr;
    m_current = 0;
    m_pageUnits = SIZE{0, 0};
    m_message.clear();
    m_closeWarned = false;
    m_drawn = Drawn{};
    m_layout = DialogLayout{};
    m_spans.clear();
}

// Null when the current page is not active or its window has gone; callers take that as "no dialog
// to draw or send input to".
HWND PageFrame::PageDialog() const {
    if (m_current >= m_pages.size()) return nullptr;
    const PageEntry& entry = m_pages[m_current];
    return entry.active && IsWindow(entry.dialog) ? entry.dialog : nullptr;
}

void PageFrame::TakeFocusFromPages() {
    if (IsInside(m_window, GetFocus()) && GetFocus() != m_window) PlatformInputSetFocus(m_window);
}

// The index becomes current even if the page fails, so Draw can show its error. Pages are
// activated on first showing and afterwards just hidden and shown, which keeps their controls'
// contents.
HRESULT PageFrame::ShowPage(std::size_t index) {
    if (index >= m_pages.size()) return E_INVALIDARG;
    PageEntry& old = m_pages[m_current];
    // Choosing the current page again does nothing, except that a page whose activation failed is
    // tried once more.
    if (index == m_current && (old.active || !old.page)) return old.error;
    if (old.active) {
        TakeFocusFromPages();
        old.page->Show(SW_HIDE);
    }
    m_current = index;
    PageEntry& entry = m_pages[index];
    if (!entry.page) return entry.error;
    if (!entry.active) {
        // Activate does not return the window it makes, so the dialog is found as the child that
        // was not there before the call.
        std::vector<HWND> before;
        for (HWND child = GetWindow(m_window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            before.push_back(child);
        RECT area{0, 0, m_pageUnits.cx, m_pageUnits.cy};
        HRESULT hr = entry.page->Activate(m_window, &area, FALSE);
        if (FAILED(hr)) {
            entry.error = hr;
            return hr;
        }
        entry.active = true;
        for (HWND child = GetWindow(m_window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (std::find(before.begin(), before.end(), child) == before.end()) {
                entry.dialog = child;
                break;
            }
        }
    } else {
        entry.page->Show(SW_SHOW);
    }
    if (HWND dialog = PageDialog(); dialog && !IsInside(dialog, GetFocus())) PlatformInputSetFocus(dialog);
    return S_OK;
}

// Dirty wins if both flags are set. A new change also rearms the close warning, so the user is
// asked again.
void PageFrame::OnPageStatusChange(std::size_t page, DWORD flags) {
    if (page >= m_pages.size()) return;
    if (flags & PROPPAGESTATUS_DIRTY) {
        m_pages[page].dirty = true;
        m_closeWarned = false;
    } else if (flags & PROPPAGESTATUS_CLEAN) {
        m_pages[page].dirty = false;
    }
}

bool PageFrame::Dirty() const {
    return std::any_of(m_pages.begin(), m_pages.end(), [](const PageEntry& e) { return e.dirty; });
}

// Focus moves to the frame window before the pages apply and returns afterwards if the control
// still exists in the current dialog. One page's failure does not stop the others; the first error
// is the one reported.
HRESULT PageFrame::Apply() {
    HWND focus = GetFocus();
    TakeFocusFromPages();
    HRESULT result = S_OK;
    for (PageEntry& entry : m_pages) {
        if (!entry.page || !entry.dirty) continue;
        HRESULT hr = entry.page->Apply();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        // Asks the page rather than assuming success, so a page that still reports changes stays
        // marked as modified.
        entry.dirty = entry.page->IsPageDirty() == S_OK;
    }
    if (FAILED(result)) {
        m_message = u" Apply failed (" + Hex(result) + u").";
    } else {
        // Runs when no page failed, even if none was dirty; a text it returns replaces "Applied."
        std::string after = m_afterApply ? m_afterApply() : std::string();
        m_message = after.empty() ? std::u16string(u" Applied.") : u" " + Utf8ToU16(after);
    }
    if (HWND dialog = PageDialog(); dialog && IsInside(dialog, focus) && IsWindow(focus)) PlatformInputSetFocus(focus);
    return result;
}

// Once quitting has been seen it stays seen: later calls return false without pumping.
bool PageFrame::Pump() {
    if (!m_quit && !PumpMessages(PageDialog(), &m_quitCode)) m_quit = true;
    return !m_quit;
}

CellSize PageFrame::NeededSize() const {
    CellSize page = DialogSizeToCells(m_pageUnits.cx, m_pageUnits.cy);
    return CellSize{std::max(page.cols, kMinInnerColumns) + 2, page.rows + kChromeRows};
}

// Gathers the state that Changed compares with the last drawing. Anything new that Draw shows and
// that can vary must be added here, or the screen will not be refreshed for it.
PageFrame::Drawn PageFrame::Current(const Screen& screen) const {
    Drawn now;
    now.columns = screen.Columns();
    now.rows = screen.Rows();
    now.page = m_current;
    now.dirty = Dirty();
    now.message = m_message;
    now.snapshot = TakeSnapshot(PageDialog());
    now.highlight = m_input.ListHighlight(now.snapshot);
    return now;
}

bool PageFrame::Changed(const Screen& screen) const { return !(Current(screen) == m_drawn); }

void PageFrame::Draw(Screen& screen) {
    // Kept as a member because m_layout points into its snapshot, so the snapshot has to live as
    // long as the layout.
    m_drawn = Current(screen);
    m_spans.clear();
    screen.Clear();
    const CellSize needed = NeededSize();
    m_tooSmall = screen.Columns() < needed.cols || screen.Rows() < needed.rows;
    if (m_tooSmall) {
        m_layout = DialogLayout{};
        DrawTooSmall(screen, needed, U"the property pages");
        return;
    }
    const int top = (screen.Rows() - needed.rows) / 2;
    const int left = (screen.Columns() - needed.cols) / 2;
    const int inner = needed.cols - 2;
    const CellSize page = DialogSizeToCells(m_pageUnits.cx, m_pageUnits.cy);

    DrawBox(screen, top, left, needed.rows, needed.cols, kAttrNormal);
    if (!m_caption.empty()) {
        std::u32string caption = U" " + ToU32(m_caption) + U" ";
        screen.Put(top, left + 1, caption.substr(0, static_cast<std::size_t>(inner)), kAttrBold);
    }

    // Tabs: every title gets an equal share when they do not all fit.
    const int count = static_cast<int>(m_pages.size());
    int total = 0;
    for (const PageEntry& entry : m_pages)
        total += static_cast<int>(ToU32(entry.title).size()) + 3;
    // The 3 covers the two spaces and the separator of a tab. With 44 inner columns and 4 pages
    // that do not fit, each title gets 44 / 4 - 3 = 8 characters.
    const int share = total > inner ? std::max(1, inner / std::max(count, 1) - 3) : inner;
    int col = left + 1;
    for (int i = 0; i < count && col < left + 1 + inner; ++i) {
        std::u32string title = ToU32(m_pages[static_cast<std::size_t>(i)].title);
        if (static_cast<int>(title.size()) > share) title.resize(static_cast<std::size_t>(share));
        std::u32string tab = U" " + title + U" ";
        tab = tab.substr(0, static_cast<std::size_t>(left + 1 + inner - col));
        const bool current = static_cast<std::size_t>(i) == m_current;
        screen.Put(top + 1, col, tab, current ? (kAttrReverse | kAttrBold) : kAttrNormal);
        m_spans.push_back(Span{top + 1, col, col + static_cast<int>(tab.size()), i});
        col += static_cast<int>(tab.size());
        if (i + 1 < count && col < left + 1 + inner) screen.Put(top + 1, col++, std::u32string(1, kLineVertical), 0);
    }
    const int pageTop = top + 3;
    for (int row : {top + 2, pageTop + page.rows}) {
        screen.Put(row, left, std::u32string(1, kTeeLeft), kAttrNormal);
        PutRepeated(screen, row, left + 1, kLineHorizontal, inner, kAttrNormal);
        screen.Put(row, left + inner + 1, std::u32string(1, kTeeRight), kAttrNormal);
    }

    // The key line, and a message in the frame's bottom edge.
    const int keyRow = pageTop + page.rows + 1;
    screen.Put(keyRow, left + 1, kKeyList, kAttrNormal);
    // End columns are exclusive. "F2/F3 Page" is 10 characters starting one after left + 1, so it
    // covers left + 2 to left + 11.
    m_spans.push_back(Span{keyRow, left + 2, left + 12, kActionPages});
    m_spans.push_back(Span{keyRow, left + 14, left + 22, kActionApply});
    m_spans.push_back(Span{keyRow, left + 24, left + 33, kActionClose});
    if (Dirty()) screen.Put(keyRow, left + inner - 8, U"modified", kAttrBold);
    if (!m_message.empty()) {
        std::u32string message = ToU32(m_message) + U" ";
        screen.Put(keyRow + 1, left + 1, message.substr(0, static_cast<std::size_t>(inner)), kAttrBold);
    }

    // Click subtracts this origin to turn screen cells into the dialog cells m_layout uses.
    m_dialogRow = pageTop;
    m_dialogCol = left + 1;
    const PageEntry* entry = m_current < m_pages.size() ? &m_pages[m_current] : nullptr;
    if (entry && PageDialog()) {
        m_layout = LayOutDialog(m_drawn.snapshot, m_drawn.highlight, screen.Rows() - pageTop);
        DrawDialogControls(screen, m_layout, pageTop, left + 1);
    } else {
        m_layout = DialogLayout{};
        screen.HideCursor();
        if (entry) {
            std::u32string why = U"This page cannot be shown: " + ToU32(GuidText(entry->clsid)) + U" (" +
                                 ToU32(Hex(FAILED(entry->error) ? entry->error : E_UNEXPECTED)) + U").";
            int row = pageTop + 1;
            for (const auto& line : WrapWords(why, inner - 2))
                screen.Put(row++, left + 2, line, kAttrNormal);
        }
    }
}

// Returns true to stay open and false to close, as HandleKey does. With unapplied changes the
// first request just warns and the next one closes, even if other keys came between, unless a page
// reported a new change.
bool PageFrame::RequestClose() {
    if (Dirty() && !m_closeWarned) {
        m_closeWarned = true;
        m_message = u" Not applied yet: F5 applies, F10 closes.";
        return true;
    }
    return false;
}

void PageFrame::Help() { m_message = ToU16(kHelp); }

// Spans hold screen positions and are tried first; any other click goes to the page's controls.
// False comes back only from a close request.
bool PageFrame::Click(int row, int col) {
    for (const Span& span : m_spans) {
        if (row != span.row || col < span.col || col >= span.end) continue;
        if (span.action >= 0) {
            ShowPage(static_cast<std::size_t>(span.action));
        } else if (span.action == kActionPages) {
            ShowPage((m_current + 1) % std::max<std::size_t>(m_pages.size(), 1));
        } else if (span.action == kActionApply) {
            Apply();
        } else if (span.action == kActionClose) {
            return RequestClose();
        }
        return true;
    }
    if (PageDialog()) m_input.HandleClick(m_layout, row - m_dialogRow, col - m_dialogCol);
    return true;
}

// Returns false when the frame should end. Resize events return before the message is cleared, so
// a message lasts until the next real key or click. An interrupt ends at once, without the warning
// about unapplied changes.
bool PageFrame::HandleKey(const TuiKey& key) {
    if (key.code == KeyCode::kResize || key.code == KeyCode::kNone) return true;
    if (key.code == KeyCode::kInterrupt) return false;
    m_message.clear();
    const bool closeKey = key.code == KeyCode::kEscape || (key.code == KeyCode::kFunction && key.number == 10);
    if (m_tooSmall) return closeKey ? RequestClose() : true;
    const std::size_t count = m_pages.size();
    switch (key.code) {
    case KeyCode::kMouseClick:
        return Click(key.row, key.col);
    case KeyCode::kCtrlPageUp:
        // Adding count first keeps the unsigned subtraction from wrapping: from page 0 of 3, (0 +
        // 3 - 1) % 3 = 2, the last page.
        if (count) ShowPage((m_current + count - 1) % count);
        return true;
    case KeyCode::kCtrlPageDown:
        if (count) ShowPage((m_current + 1) % count);
        return true;
    case KeyCode::kFunction:
        switch (key.number) {
        case 1:
            Help();
            return true;
        case 2:
            if (count) ShowPage((m_current + count - 1) % count);
            return true;
        case 3:
            if (count) ShowPage((m_current + 1) % count);
            return true;
        case 5:
            Apply();
            return true;
        case 10:
            return RequestClose();
        default:
            return true;
        }
    default:
        break;
    }
    // The controls see Escape before the frame does, so it requests closing only when m_input has
    // no use for it; F10 was handled above and does so regardless.
    if (m_input.HandleKey(TakeSnapshot(PageDialog()), key)) return true;
    if (key.code == KeyCode::kEscape) return RequestClose();
    return true;
}

} // namespace kst_tui
