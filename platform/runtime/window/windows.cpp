// Window objects: classes, creation and destruction, relations, window data, enabled and
// visible state, focus, text and rectangles.
#include "window/windowimpl.h"

#include <platform/kernel.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace platform_window {

void SetOutOfMemory() noexcept { SetLastError(ERROR_NOT_ENOUGH_MEMORY); }

namespace {

// The procedures a program can reach through GWLP_WNDPROC, so nothing is thrown out of them.
template <WNDPROC Proc>
LRESULT SafeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The procedure is a template argument because a WNDPROC is a bare function pointer and cannot
    // carry which procedure to wrap.
    return Safe<LRESULT>(0, [&] { return Proc(hwnd, message, wParam, lParam); });
}

struct BuiltinClass {
    const char16_t* name;
    Kind kind;
    WNDPROC proc;
};
// The position in this table fixes the atom: the first row is 0x0080 and the fifth 0x0084.
// Reordering rows changes the atoms that programs may hold, so new classes belong at the end.
const BuiltinClass kBuiltins[] = {
    {WC_BUTTONW, Kind::Button, SafeProc<ButtonProc>}, {WC_EDITW, Kind::Edit, SafeProc<EditProc>},
    {WC_STATICW, Kind::Static, SafeProc<StaticProc>}, {WC_COMBOBOXW, Kind::Combo, SafeProc<ComboProc>},
    {WC_DIALOGW, Kind::Dialog, DefDlgProcW},
};
constexpr ATOM kBuiltinAtomBase = 0x0080;
// Registered classes count up from here, well above the built-in atoms, so the two ranges do not
// meet.
constexpr ATOM kClassAtomBase = 0xC000;

// Finds a class by name or atom; caller holds g.lock.
bool LookupClassLocked(LPCWSTR name, WindowClass* out) {
    // A pointer value below 0x10000 is an atom rather than a string. Null falls in here as atom 0,
    // which matches no class.
    if (IS_INTRESOURCE(name)) {
        auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
        for (std::size_t i = 0; i < std::size(kBuiltins); ++i) {
            if (atom == kBuiltinAtomBase + i) {
                *out = WindowClass{kBuiltins[i].name, atom, kBuiltins[i].kind, kBuiltins[i].proc, 0, nullptr};
                return true;
            }
        }
        // The class is copied out because the list may grow or shrink once the lock is released.
        for (auto& c : G().classes) {
            if (c.atom == atom) {
                *out = c;
                return true;
            }
        }
        return false;
    }
    std::u16string_view view(name);
    // Built-in names are tried first and compared without case. RegisterClassW uses this lookup to
    // refuse a name already taken, so a program cannot replace a built-in class.
    for (std::size_t i = 0; i < std::size(kBuiltins); ++i) {
        if (EqualNoCase(view, kBuiltins[i].name)) {
            *out = WindowClass{kBuiltins[i].name,
                               static_cast<ATOM>(kBuiltinAtomBase + i),
                               kBuiltins[i].kind,
                               kBuiltins[i].proc,
                               0,
                               nullptr};
            return true;
        }
    }
    for (auto& c : G().classes) {
        if (EqualNoCase(view, c.name)) {
            *out = c;
            return true;
        }
    }
    return false;
}

// The window and its descendants, parents before children; caller holds g.lock.
void CollectSubtreeLocked(HWND hwnd, std::vector<HWND>& out) {
    Window* w = FindLocked(hwnd);
    if (!w) return;
    // For A with children B and C, and D inside B, the order is A, B, D, C. DestroyWindow relies
    // on it, forwards for WM_DESTROY and backwards for WM_NCDESTROY. Unknown handles add nothing.
    out.push_back(hwnd);
    for (HWND child : w->children)
        CollectSubtreeLocked(child, out);
}

void CollectDescendantsLocked(HWND hwnd, std::vector<HWND>& out) {
    Window* w = FindLocked(hwnd);
    if (!w) return;
    // Leaves out the window itself, which is what EnumChildWindows needs.
    for (HWND child : w->children)
        CollectSubtreeLocked(child, out);
}

// Removes windows from the table; the objects are handed back to be released after the lock.
void RemoveLocked(const std::vector<HWND>& handles, std::vector<std::shared_ptr<Window>>& released) {
    auto& g = G();
    for (HWND h : handles) {
        auto it = g.table.find(reinterpret_cast<std::uintptr_t>(h));
        // A handle that has already gone is skipped, so a list gathered before handlers ran can
        // still be used.
        if (it == g.table.end()) continue;
        auto w = it->second;
        // When the parent came earlier in the list it has left the table already, and there is
        // nothing to unlink.
        if (Window* parent = FindLocked(w->parent)) std::erase(parent->children, h);
        // Clears the queue's focus so that it does not go on naming a removed window.
        if (w->queue && w->queue->focus == h) w->queue->focus = nullptr;
        g.table.erase(it);
        // The shared_ptr moves to the caller's list, so the last reference, and with it the
        // window's strings and vectors, is not freed under g.lock.
        released.push_back(std::move(w));
    }
}

HWND ParentOrOwnerLocked(const Window& w) {
    // The child style wins over the popup style. A window with neither reports null even when it
    // has an owner.
    if (w.style & WS_CHILD) return w.parent;
    if (w.style & WS_POPUP) return w.owner;
    return nullptr;
}

// Runs f on the window under g.lock and returns what it returns; for a handle that is no window,
// sets ERROR_INVALID_WINDOW_HANDLE and returns failed without calling f.
template <class R, class F>
R WithWindow(HWND hwnd, R failed, F&& f) {
    std::lock_guard lock(G().lock);
    Window* w = FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return failed;
    }
    return f(*w);
}

// The same for an f that returns nothing: whether the handle was a window.
template <class F>
bool WithWindow(HWND hwnd, F&& f) {
    return WithWindow(hwnd, false, [&](Window& w) {
        f(w);
        return true;
    });
}

// The dialogs among a window's ancestors, innermost first; caller holds g.lock.
void DialogAncestorsLocked(HWND hwnd, std::vector<Window*>& out) {
    Window* w = FindLocked(hwnd);
    // Starts at the parent, so a dialog passed in is not listed itself, and stops after the first
    // window that is not a child. The pointers are valid only during the caller's lock hold.
    while (w && (w->style & WS_CHILD)) {
        w = FindLocked(w->parent);
        if (w && w->kind == Kind::Dialog) out.push_back(w);
    }
}

} // namespace

// Null counts as empty text, because building a string from a null pointer is not allowed.
std::u16string TextOf(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

LRESULT CopyText(const std::u16string& text, WPARAM cch, LPARAM buffer) {
    auto* out = reinterpret_cast<WCHAR*>(buffer);
    // The zero test also protects the subtraction below: cch is unsigned, and 0 - 1 would become a
    // huge limit.
    if (!out || cch == 0) return 0;
    // With cch 4, "hello" is copied as "hel" plus the terminator, and 3 is returned.
    std::size_t n = std::min<std::size_t>(text.size(), cch - 1);
    std::copy_n(text.data(), n, out);
    out[n] = 0;
    return static_cast<LRESULT>(n);
}

bool IsSelfOrDescendantLocked(HWND ancestor, HWND hwnd) {
    Window* w = FindLocked(hwnd);
    while (w) {
        if (w->handle == ancestor) return true;
        // Only parent links are climbed. A popup owned by the ancestor is not its descendant, and
        // an unknown handle gives false.
        if (!(w->style & WS_CHILD)) return false;
        w = FindLocked(w->parent);
    }
    return false;
}

bool UserCanReach(HWND hwnd) {
    std::lock_guard lock(G().lock);
    Window* w = FindLocked(hwnd);
    if (!w) return false;
    while (w) {
        // Each level is tested, so a visible control inside a hidden or disabled dialog is out of
        // reach. A chain that breaks before a top-level window also ends in false.
        if (w->destroying || (w->style & WS_DISABLED) || !(w->style & WS_VISIBLE)) return false;
        if (!(w->style & WS_CHILD)) return true;
        w = FindLocked(w->parent);
    }
    return false;
}

HWND SetFocusInternal(HWND hwnd) {
    auto queue = CurrentQueue();
    HWND previous = nullptr;
    {
        std::lock_guard lock(G().lock);
        previous = queue->focus;
        // A focus handle whose window has gone counts as no focus, so no WM_KILLFOCUS goes to it.
        if (previous && !FindLocked(previous)) previous = nullptr;
        if (previous == hwnd) return previous;
        // Set before the messages go out, so a WM_KILLFOCUS handler that calls GetFocus already
        // sees the new window.
        queue->focus = hwnd;
        if (hwnd) {
            std::vector<Window*> dialogs;
            // Each enclosing dialog, nested ones included, records the control, and so knows which
            // of its controls had the focus last.
            DialogAncestorsLocked(hwnd, dialogs);
            for (Window* d : dialogs)
                d->focusSave = hwnd;
        }
    }
    // Called without the lock, as the handler may move the focus again or destroy windows. That is
    // why the focus is compared once more before WM_SETFOCUS.
    if (previous) CallWindow(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd) {
        {
            std::lock_guard lock(G().lock);
            if (queue->focus != hwnd) return previous; // the kill-focus handler moved the focus on
        }
        CallWindow(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    }
    return previous;
}

void NotifyParent(HWND control, WORD code) {
    HWND parent = nullptr;
    int id = 0;
    {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(control);
        // Top-level windows have no parent to notify, so they are left out silently.
        if (!w || !(w->style & WS_CHILD)) return;
        parent = w->parent;
        id = w->id;
    }
    // The id goes in the low word and the code in the high word: id 5 with code 0x0300 gives
    // 0x03000005. Parent and id were copied out because SendMessageW takes g.lock itself.
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(control));
}

} // namespace platform_window

using namespace platform_window;

// ---- Classes --------------------------------------------------------------------------------

PLATFORM_API ATOM RegisterClassW(const WNDCLASSW* lpWndClass) {
    return Safe<ATOM>(0, [&]() -> ATOM {
        // A class needs a real name, so an atom in its place is refused, as are a missing
        // procedure and a negative extra size.
        if (!lpWndClass || !lpWndClass->lpszClassName || IS_INTRESOURCE(lpWndClass->lpszClassName) ||
            !lpWndClass->lpfnWndProc || lpWndClass->cbWndExtra < 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::lock_guard lock(G().lock);
        WindowClass existing;
        // Lookup and insertion share one lock hold, so two threads cannot both register the same
        // name.
        if (LookupClassLocked(lpWndClass->lpszClassName, &existing)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
        auto& classes = G().classes;
        // The new atom is one above the highest in use. With 0xC000 and 0xC001 registered the next
        // is 0xC002, even after 0xC000 has been removed; removing the highest frees its number for
        // the next class.
        ATOM atom = kClassAtomBase;
        for (auto& c : classes)
            atom = std::max<ATOM>(atom, static_cast<ATOM>(c.atom + 1));
        classes.push_back(WindowClass{lpWndClass->lpszClassName, atom, Kind::Custom, lpWndClass->lpfnWndProc,
                                      lpWndClass->cbWndExtra, lpWndClass->hInstance});
        return atom;
    });
}

PLATFORM_API BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        if (!lpClassName) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return FALSE;
        }
        std::lock_guard lock(G().lock);
        auto& classes = G().classes;
        // Only registered classes are searched, so a built-in name ends in the error below the
        // loop.
        for (auto it = classes.begin(); it != classes.end(); ++it) {
            bool match = IS_INTRESOURCE(lpClassName)
                             ? it->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpClassName))
                             : EqualNoCase(lpClassName, it->name);
            if (!match) continue;
            // Windows keep a copy of the class name, not a link to the class, so use is found by
            // comparing names over the whole table, windows of other threads included. The lock is
            // held until the erase, so no window of the class can be created in between.
            for (auto& [handle, w] : G().table) {
                if (EqualNoCase(w->className, it->name)) {
                    SetLastError(ERROR_CLASS_HAS_WINDOWS);
                    return FALSE;
                }
            }
            classes.erase(it);
            return TRUE;
        }
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    });
}

// ---- Creation and destruction ------------------------------------------------------------------

PLATFORM_API HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int x,
                                  int y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                  LPVOID lpParam) {
    return Safe<HWND>(nullptr, [&]() -> HWND {
        if (!lpClassName) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // This style decides what two arguments mean. For a child, hWndParent is the parent and
        // hMenu carries the control id; otherwise hWndParent is the owner and the id stays 0.
        bool child = (dwStyle & WS_CHILD) != 0;
        if (child && !hWndParent) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        // Fetched before the lock below, because CurrentQueue takes g.lock when it has to create
        // the queue.
        auto queue = CurrentQueue();
        auto w = std::make_shared<Window>();
        HWND handle = nullptr;
        {
            std::lock_guard lock(G().lock);
            WindowClass cls;
            if (!LookupClassLocked(lpClassName, &cls)) {
                SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
                return nullptr;
            }
            Window* parent = hWndParent ? FindLocked(hWndParent) : nullptr;
            // A parent under destruction is refused because DestroyWindow has already gathered its
            // subtree, and a child added now would be missed.
            if (hWndParent && (!parent || parent->destroying)) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            auto& g = G();
            handle = reinterpret_cast<HWND>(g.nextHandle);
            // Handles run 0x10010, 0x10014 and so on, and the counter does not go back, so an old
            // handle does not come to mean a newer window.
            g.nextHandle += 4;
            w->handle = handle;
            w->queue = queue;
            w->kind = cls.kind;
            w->className = cls.name;
            w->proc = cls.proc;
            w->hInstance = hInstance;
            w->style = dwStyle;
            w->exStyle = dwExStyle;
            if (w->kind == Kind::Dialog && (dwStyle & DS_CONTROL)) w->exStyle |= WS_EX_CONTROLPARENT;
            w->x = x;
            w->y = y;
            // Negative sizes are stored as 0, while the creation structure below passes on the
            // values the caller gave.
            w->cx = std::max(0, nWidth);
            w->cy = std::max(0, nHeight);
            if (child) {
                w->parent = hWndParent;
                w->id = static_cast<int>(reinterpret_cast<INT_PTR>(hMenu));
            } else {
                w->owner = hWndParent;
            }
            // The low two style bits hold the combo box type. A drop-down list does not take the
            // window name as its text.
            if (!(w->kind == Kind::Combo && (dwStyle & 3) == CBS_DROPDOWNLIST)) w->text = TextOf(lpWindowName);
            // The extra bytes start as zeros, so reading them before the first write gives 0.
            w->extra.assign(static_cast<std::size_t>(cls.cbWndExtra), 0);
            // The window enters the table before any message is sent, since its procedure receives
            // the handle and must be able to use it during creation. From here other threads can
            // find it too.
            g.table.emplace(reinterpret_cast<std::uintptr_t>(handle), w);
            if (child) parent->children.push_back(handle);
        }
        CREATESTRUCTW cs{lpParam,
                         hInstance,
                         hMenu,
                         hWndParent,
                         nHeight,
                         nWidth,
                         y,
                         x,
                         static_cast<LONG>(dwStyle),
                         lpWindowName,
                         IS_INTRESOURCE(lpClassName) ? nullptr : lpClassName,
                         dwExStyle};
        // Returning 0 from WM_NCCREATE cancels creation. The window then gets only WM_NCDESTROY,
        // without WM_DESTROY, and is taken out of the table directly.
        if (!CallWindow(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
            CallWindow(handle, WM_NCDESTROY, 0, 0);
            std::vector<std::shared_ptr<Window>> released;
            // Declared after the list, so the lock is released first and the window object is
            // freed outside it.
            std::lock_guard lock(G().lock);
            RemoveLocked({handle}, released);
            return nullptr;
        }
        // By now the window is complete and may have children, so a refusal goes through the full
        // destruction.
        if (CallWindow(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
            DestroyWindow(handle);
            return nullptr;
        }
        // A creation handler may have destroyed the window itself; the caller must not receive a
        // dead handle.
        return IsWindow(handle) ? handle : nullptr;
    });
}

PLATFORM_API BOOL DestroyWindow(HWND hWnd) {
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        // This reference keeps the object alive while handlers run, even if it leaves the table
        // meanwhile.
        auto w = Find(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (!OwnedByCurrentThread(hWnd)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        std::vector<HWND> owned;
        {
            std::lock_guard lock(G().lock);
            // A handler that destroys the window again during its own destruction ends up here,
            // which stops the recursion.
            if (w->destroying) return TRUE;
            // Owned top-level windows of the same thread go first. Their handles are gathered and
            // destroyed after the block, because each call takes g.lock and changes the table
            // being walked.
            for (auto& [handle, other] : G().table) {
                if (other->owner == hWnd && !(other->style & WS_CHILD) && other->queue == w->queue &&
                    !other->destroying) {
                    owned.push_back(other->handle);
                }
            }
        }
        for (HWND o : owned)
            DestroyWindow(o);

        std::vector<HWND> subtree;
        HWND focus = nullptr;
        HWND newFocus = nullptr;
        {
            std::lock_guard lock(G().lock);
            CollectSubtreeLocked(hWnd, subtree);
            // The whole subtree is marked in one lock hold before any handler runs, so
            // CreateWindowExW refuses new children in it from now on. The lookups cannot fail, as
            // the handles were collected under this same lock.
            for (HWND h : subtree)
                FindLocked(h)->destroying = true;
            focus = w->queue->focus;
            // Focus inside a child window being destroyed passes to its parent, if that parent
            // lives on and belongs to the same thread. For a top-level window it passes to no
            // window.
            if (focus && IsSelfOrDescendantLocked(hWnd, focus) && (w->style & WS_CHILD)) {
                Window* parent = FindLocked(w->parent);
                if (parent && !parent->destroying && parent->queue == w->queue) newFocus = w->parent;
            }
            // Focus outside the subtree is left alone; clearing the local copy skips the change
            // below.
            if (focus && !IsSelfOrDescendantLocked(hWnd, focus)) focus = nullptr;
        }
        if (focus) SetFocusInternal(newFocus);
        // Parents get WM_DESTROY before their children, and the loop below sends WM_NCDESTROY to
        // children before parents. The subtree stays in the table through both rounds, so a
        // handler can still read its controls.
        for (HWND h : subtree)
            SendMessageW(h, WM_DESTROY, 0, 0);
        for (auto it = subtree.rbegin(); it != subtree.rend(); ++it)
            SendMessageW(*it, WM_NCDESTROY, 0, 0);

        std::vector<std::shared_ptr<Window>> released;
        std::lock_guard lock(G().lock);
        // The list is declared before the lock, so the window objects are released after it is
        // dropped.
        RemoveLocked(subtree, released);
        return TRUE;
    });
}

PLATFORM_API BOOL IsWindow(HWND hWnd) { return Find(hWnd) ? TRUE : FALSE; }

PLATFORM_API LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return Safe<LRESULT>(0, [&]() -> LRESULT {
        switch (Msg) {
        case WM_NCCREATE:
            // Needed for creation to go on: a window procedure that hands WM_NCCREATE here must
            // get a nonzero answer, or CreateWindowExW gives up.
            return TRUE;
        case WM_SETTEXT: {
            // The copy is made before locking, so the lock covers only a move.
            std::u16string text = TextOf(reinterpret_cast<LPCWSTR>(lParam));
            std::lock_guard lock(G().lock);
            Window* w = FindLocked(hWnd);
            if (!w) return FALSE;
            w->text = std::move(text);
            return TRUE;
        }
        case WM_GETTEXT: {
            std::lock_guard lock(G().lock);
            Window* w = FindLocked(hWnd);
            return w ? CopyText(w->text, wParam, lParam) : 0;
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard lock(G().lock);
            Window* w = FindLocked(hWnd);
            return w ? static_cast<LRESULT>(w->text.size()) : 0;
        }
        case WM_CLOSE:
            // A window procedure can keep its window open by handling WM_CLOSE itself and not
            // passing it on.
            DestroyWindow(hWnd);
            return 0;
        default:
            return 0;
        }
    });
}

PLATFORM_API LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // Lets a subclassing procedure forward a message to the one it replaced. The call is direct:
    // no thread check, no queue and no diversion of input requests. Exceptions end here with 0, as
    // in CallWindow.
    if (!lpPrevWndFunc) return 0;
    try {
        return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

PLATFORM_API int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
    return Safe<int>(0, [&]() -> int {
        if (!lpClassName || nMaxCount <= 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        return WithWindow(hWnd, 0, [&](Window& w) {
            return static_cast<int>(
                CopyText(w.className, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpClassName)));
        });
    });
}

PLATFORM_API DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    DWORD thread = 0;
    // A window whose thread has ended has no queue any more, hence the null test. For an unknown
    // handle the process id is left unwritten.
    if (!WithWindow(hWnd, [&](Window& w) { thread = w.queue ? w.queue->threadId : 0; })) return 0;
    // The table holds only windows of this process, so the process is the current one.
    if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
    return thread;
}

PLATFORM_API UINT RegisterWindowMessageW(LPCWSTR lpString) {
    return Safe<UINT>(0, [&]() -> UINT {
        if (!lpString || !*lpString) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::lock_guard lock(G().lock);
        auto& names = G().windowMessages;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The number is 0xC000 plus the position in the list, so the second name registered is
            // 0xC001. Names differing only in ASCII case share a number, and entries must stay in
            // place for numbers to keep their meaning.
            if (EqualNoCase(names[i], lpString)) return static_cast<UINT>(0xC000 + i);
        }
        // 0x4000 names fill 0xC000 to 0xFFFF exactly; one more would leave the 16-bit range.
        if (names.size() >= 0x4000) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        names.emplace_back(lpString);
        return static_cast<UINT>(0xC000 + names.size() - 1);
    });
}

// ---- Relations ----------------------------------------------------------------------------------

PLATFORM_API HWND GetParent(HWND hWnd) {
    HWND parent = nullptr;
    // Null can mean no parent or an unknown handle; only the second sets the last error.
    WithWindow(hWnd, [&](Window& w) { parent = ParentOrOwnerLocked(w); });
    return parent;
}

PLATFORM_API BOOL IsChild(HWND hWndParent, HWND hWnd) {
    std::lock_guard lock(G().lock);
    Window* w = FindLocked(hWnd);
    // The handles are compared first because the helper counts a window as its own descendant.
    return w && hWnd != hWndParent && (w->style & WS_CHILD) && IsSelfOrDescendantLocked(hWndParent, hWnd) ? TRUE
                                                                                                          : FALSE;
}

PLATFORM_API HWND GetWindow(HWND hWnd, UINT uCmd) {
    return WithWindow<HWND>(hWnd, nullptr, [&](Window& w) -> HWND {
        if (uCmd == GW_CHILD) return w.children.empty() ? nullptr : w.children.front();
        if (uCmd == GW_OWNER) return (w.style & WS_CHILD) ? nullptr : w.owner;
        Window* parent = (w.style & WS_CHILD) ? FindLocked(w.parent) : nullptr;
        if (!parent) return uCmd == GW_HWNDFIRST || uCmd == GW_HWNDLAST ? hWnd : nullptr;
        const auto& siblings = parent->children;
        auto it = std::find(siblings.begin(), siblings.end(), hWnd);
        switch (uCmd) {
        case GW_HWNDFIRST:
            return siblings.front();
        case GW_HWNDLAST:
            return siblings.back();
        case GW_HWNDNEXT:
            return (it == siblings.end() || it + 1 == siblings.end()) ? nullptr : *(it + 1);
        case GW_HWNDPREV:
            return (it == siblings.end() || it == siblings.begin()) ? nullptr : *(it - 1);
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    });
}

PLATFORM_API HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    return WithWindow<HWND>(hDlg, nullptr, [&](Window& w) -> HWND {
        for (HWND child : w.children) {
            Window* c = FindLocked(child);
            if (c && c->id == nIDDlgItem) return child;
        }
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
        return nullptr;
    });
}

PLATFORM_API int GetDlgCtrlID(HWND hWnd) {
    int id = 0;
    // Top-level windows answer 0, even if an id was stored through GWLP_ID.
    WithWindow(hWnd, [&](Window& w) { id = (w.style & WS_CHILD) ? w.id : 0; });
    return id;
}

PLATFORM_API BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        if (!lpEnumFunc) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::vector<HWND> all;
        if (!WithWindow(hWndParent, [&](Window&) { CollectDescendantsLocked(hWndParent, all); })) return FALSE;
        for (HWND h : all) {
            if (!IsWindow(h)) continue;
            if (!lpEnumFunc(h, lParam)) break;
        }
        return TRUE;
    });
}

// ---- Window data -------------------------------------------------------------------------------

namespace {

bool ExtraAccess(Window& w, int index, std::size_t size) {
    // The whole value must fit. With 12 extra bytes, a 4-byte value at index 8 fits, but an 8-byte
    // one there would need 16. The sign test comes first, as the cast would turn a negative index
    // into a huge one.
    return index >= 0 && static_cast<std::size_t>(index) + size <= w.extra.size();
}

bool GetLongLocked(Window& w, int index, LONG_PTR* value) {
    // The GWL and GWLP indexes are negative and handled here for every kind of window. What
    // remains is a dialog slot or an offset into the extra bytes.
    switch (index) {
    case GWLP_WNDPROC:
        *value = reinterpret_cast<LONG_PTR>(w.proc);
        return true;
    case GWLP_HINSTANCE:
        *value = reinterpret_cast<LONG_PTR>(w.hInstance);
        return true;
    case GWLP_HWNDPARENT:
        *value = reinterpret_cast<LONG_PTR>((w.style & WS_CHILD) ? w.parent : w.owner);
        return true;
    case GWLP_ID:
        *value = w.id;
        return true;
    // Passing through LONG extends the sign: where LONG_PTR has 64 bits, style 0x80000000 reads as
    // 0xFFFFFFFF80000000. Casting back to 32 bits restores it.
    case GWL_STYLE:
        *value = static_cast<LONG>(w.style);
        return true;
    case GWL_EXSTYLE:
        *value = static_cast<LONG>(w.exStyle);
        return true;
    case GWLP_USERDATA:
        *value = w.userData;
        return true;
    default:
        break;
    }
    // Dialogs accept only their three named slots; other indexes fail without looking at the extra
    // bytes.
    if (w.kind == Kind::Dialog) {
        if (index == static_cast<int>(DWLP_MSGRESULT))
            *value = w.msgResult;
        else if (index == static_cast<int>(DWLP_DLGPROC))
            *value = reinterpret_cast<LONG_PTR>(w.dlgProc);
        else if (index == static_cast<int>(DWLP_USER))
            *value = w.dlgUser;
        else
            return false;
        return true;
    }
    if (!ExtraAccess(w, index, sizeof(LONG_PTR))) return false;
    // A byte copy, because the index may be any offset, aligned or not.
    std::memcpy(value, w.extra.data() + index, sizeof(LONG_PTR));
    return true;
}

bool SetLongLocked(Window& w, int index, LONG_PTR value) {
    switch (index) {
    case GWLP_WNDPROC:
        // A window keeps a procedure at all times, so null is refused and the old one stays.
        if (!value) return false;
        w.proc = reinterpret_cast<WNDPROC>(value);
        return true;
    case GWLP_HINSTANCE:
        w.hInstance = reinterpret_cast<HINSTANCE>(value);
        return true;
    case GWLP_HWNDPARENT:
        // A child's parent cannot be changed this way, since the parent's child list would no
        // longer agree. For other windows the new owner is stored without checking the handle.
        if (w.style & WS_CHILD) return false;
        w.owner = reinterpret_cast<HWND>(value);
        return true;
    case GWLP_ID:
        w.id = static_cast<int>(value);
        return true;
    case GWL_STYLE:
        // Stores the bits only. Unlike EnableWindow and ShowWindow, this sends no message and
        // moves no focus.
        w.style = static_cast<DWORD>(value);
        return true;
    case GWL_EXSTYLE:
        w.exStyle = static_cast<DWORD>(value);
        return true;
    case GWLP_USERDATA:
        w.userData = value;
        return true;
    default:
        break;
    }
    if (w.kind == Kind::Dialog) {
        if (index == static_cast<int>(DWLP_MSGRESULT))
            w.msgResult = value;
        else if (index == static_cast<int>(DWLP_DLGPROC))
            w.dlgProc = reinterpret_cast<DLGPROC>(value);
        else if (index == static_cast<int>(DWLP_USER))
            w.dlgUser = value;
        else
            return false;
        return true;
    }
    if (!ExtraAccess(w, index, sizeof(LONG_PTR))) return false;
    std::memcpy(w.extra.data() + index, &value, sizeof(LONG_PTR));
    return true;
}

} // namespace

PLATFORM_API LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
    return WithWindow(hWnd, LONG_PTR{0}, [&](Window& w) -> LONG_PTR {
        LONG_PTR value = 0;
        if (!GetLongLocked(w, nIndex, &value)) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        return value;
    });
}

PLATFORM_API LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    return WithWindow(hWnd, LONG_PTR{0}, [&](Window& w) -> LONG_PTR {
        LONG_PTR previous = 0;
        if (!GetLongLocked(w, nIndex, &previous) || !SetLongLocked(w, nIndex, dwNewLong)) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        return previous;
    });
}

namespace {

// GetWindowLongW and SetWindowLongW: the LONG at nIndex, replaced by *pNewLong when given. A
// window's extra bytes are read here; other indexes and a dialog's values go through the
// pointer-sized form.
LONG WindowLong(HWND hWnd, int nIndex, const LONG* pNewLong) {
    if (nIndex == GWLP_WNDPROC || nIndex == GWLP_HINSTANCE || nIndex == GWLP_HWNDPARENT) {
        SetLastError(ERROR_INVALID_INDEX); // pointers do not fit
        return 0;
    }
    if (nIndex >= 0) {
        const std::optional<LONG> previous =
            WithWindow(hWnd, std::optional<LONG>(0), [&](Window& w) -> std::optional<LONG> {
                if (w.kind == Kind::Dialog) return std::nullopt;
                if (!ExtraAccess(w, nIndex, sizeof(LONG))) {
                    SetLastError(ERROR_INVALID_INDEX);
                    return 0;
                }
                LONG extra = 0;
                std::memcpy(&extra, w.extra.data() + nIndex, sizeof(LONG));
                if (pNewLong) std::memcpy(w.extra.data() + nIndex, pNewLong, sizeof(LONG));
                return extra;
            });
        if (previous) return *previous;
    }
    return static_cast<LONG>(pNewLong ? SetWindowLongPtrW(hWnd, nIndex, *pNewLong) : GetWindowLongPtrW(hWnd, nIndex));
}

} // namespace

PLATFORM_API LONG GetWindowLongW(HWND hWnd, int nIndex) { return WindowLong(hWnd, nIndex, nullptr); }

PLATFORM_API LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) { return WindowLong(hWnd, nIndex, &dwNewLong); }

// ---- State --------------------------------------------------------------------------------------

PLATFORM_API BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        bool enable = bEnable != FALSE;
        bool wasDisabled = false;
        bool ownFocusInside = false;
        auto self = CurrentQueue();
        if (!WithWindow(hWnd, [&](Window& w) {
                wasDisabled = (w.style & WS_DISABLED) != 0;
                if (enable == wasDisabled) {
                    if (enable)
                        w.style &= ~static_cast<DWORD>(WS_DISABLED);
                    else
                        w.style |= WS_DISABLED;
                }
                ownFocusInside =
                    !enable && w.queue == self && self->focus && IsSelfOrDescendantLocked(hWnd, self->focus);
            })) {
            return FALSE;
        }
        if (enable == wasDisabled) {
            // A window that is disabled loses the focus.
            if (ownFocusInside) SetFocusInternal(nullptr);
            SendMessageW(hWnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
        }
        return wasDisabled ? TRUE : FALSE;
    });
}

PLATFORM_API BOOL IsWindowEnabled(HWND hWnd) {
    bool enabled = false;
    // Looks at this window's own style bit; a disabled parent does not count here, though SetFocus
    // and UserCanReach do consider it.
    WithWindow(hWnd, [&](Window& w) { enabled = !(w.style & WS_DISABLED); });
    return enabled ? TRUE : FALSE;
}

PLATFORM_API BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        bool show = nCmdShow != SW_HIDE;
        bool wasVisible = false;
        bool moveFocus = false;
        HWND newFocus = nullptr;
        auto self = CurrentQueue();
        if (!WithWindow(hWnd, [&](Window& w) {
                wasVisible = (w.style & WS_VISIBLE) != 0;
                if (show == wasVisible) return;
                if (!show && w.queue == self && self->focus && IsSelfOrDescendantLocked(hWnd, self->focus)) {
                    moveFocus = true;
                    newFocus = (w.style & WS_CHILD) ? w.parent : nullptr;
                }
            })) {
            return FALSE;
        }
        if (show == wasVisible) return wasVisible ? TRUE : FALSE;
        SendMessageW(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        WithWindow(hWnd, [&](Window& w) {
            if (show)
                w.style |= WS_VISIBLE;
            else
                w.style &= ~static_cast<DWORD>(WS_VISIBLE);
        });
        // Hiding the focus window gives the focus to the parent.
        if (moveFocus) SetFocusInternal(IsWindow(newFocus) ? newFocus : nullptr);
        return wasVisible ? TRUE : FALSE;
    });
}

PLATFORM_API BOOL IsWindowVisible(HWND hWnd) {
    std::lock_guard lock(G().lock);
    Window* w = FindLocked(hWnd);
    while (w) {
        // A hidden ancestor makes the window invisible although its own bit is set. An unknown
        // handle or a missing parent also gives FALSE.
        if (!(w->style & WS_VISIBLE)) return FALSE;
        if (!(w->style & WS_CHILD)) return TRUE;
        w = FindLocked(w->parent);
    }
    return FALSE;
}

PLATFORM_API HWND SetFocus(HWND hWnd) {
    return Safe<HWND>(nullptr, [&]() -> HWND {
        if (!hWnd) return SetFocusInternal(nullptr);
        auto self = CurrentQueue();
        const bool canTake = WithWindow(hWnd, false, [&](Window& w) {
            if (w.queue != self) {
                SetLastError(ERROR_ACCESS_DENIED);
                return false;
            }
            // Neither a disabled window nor a child of a disabled window takes the focus.
            for (Window* p = &w; p; p = (p->style & WS_CHILD) ? FindLocked(p->parent) : nullptr) {
                if (p->style & WS_DISABLED) return false;
            }
            return true;
        });
        return canTake ? SetFocusInternal(hWnd) : nullptr;
    });
}

PLATFORM_API HWND GetFocus() {
    return Safe<HWND>(nullptr, [&]() -> HWND {
        auto self = CurrentQueue();
        std::lock_guard lock(G().lock);
        // The stored handle is checked against the table, so a window that has gone is not
        // reported.
        return FindLocked(self->focus) ? self->focus : nullptr;
    });
}

PLATFORM_API BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The text is sent, not posted, so the pointer needs to stay valid only for this call, even
    // across threads. A zero or negative answer from the window procedure counts as failure.
    return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) > 0 ? TRUE : FALSE;
}

PLATFORM_API int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0) return 0;
    // Terminated up front, so the caller gets an empty string when the handle is unknown or the
    // procedure does not answer WM_GETTEXT.
    lpString[0] = 0;
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(
        SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

PLATFORM_API int GetWindowTextLengthW(HWND hWnd) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // 0 stands for empty text too; only an unknown handle sets the last error here.
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

// ---- Rectangles ---------------------------------------------------------------------------------

PLATFORM_API BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return WithWindow(hWnd,
                      [&](Window& w) {
                          LONG left = 0, top = 0;
                          for (Window* p = &w; p; p = (p->style & WS_CHILD) ? FindLocked(p->parent) : nullptr) {
                              left += p->x;
                              top += p->y;
                          }
                          *lpRect = RECT{left, top, left + w.cx, top + w.cy};
                      })
               ? TRUE
               : FALSE;
}

PLATFORM_API BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // No frame or caption is subtracted: the client area is the full size, moved to 0,0.
    return WithWindow(hWnd, [&](Window& w) { *lpRect = RECT{0, 0, w.cx, w.cy}; }) ? TRUE : FALSE;
}

PLATFORM_API BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
    bool moved = false, sized = false;
    // Clamped as in CreateWindowExW, and before the comparison, so passing -5 for a width that is
    // already 0 is no change.
    nWidth = std::max(0, nWidth);
    nHeight = std::max(0, nHeight);
    if (!WithWindow(hWnd, [&](Window& w) {
            // Both comparisons must precede the assignments, which overwrite the old values.
            moved = w.x != X || w.y != Y;
            sized = w.cx != nWidth || w.cy != nHeight;
            w.x = X;
            w.y = Y;
            w.cx = nWidth;
            w.cy = nHeight;
        })) {
        return FALSE;
    }
    // Sent after the lock is released, and only for what changed.
    if (moved) SendMessageW(hWnd, WM_MOVE, 0, MAKELPARAM(X, Y));
    // Each value is packed into 16 bits, width in the low word: 300 by 200 gives 0x00C8012C.
    if (sized) SendMessageW(hWnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(nWidth, nHeight));
    return TRUE;
}

PLATFORM_API BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The rectangle is left as it is, so one dialog unit equals one pixel in this runtime; only
    // the handle is checked.
    return IsWindow(hDlg) ? TRUE : (SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE);
}
