// Internal model of the window runtime: the window table, window objects and the per-thread
// message queues shared by the window, message, dialog, control and input sources.
//
// Lock model:
// - g.lock (Globals::lock) guards the table, the class list, the thread-queue map, every field of
//   every Window and MessageQueue::focus. It is held only for short reads and writes; window
//   procedures are always called without it.
// - MessageQueue::mutex guards that queue's sent and posted lists, quit and closed flags, and the
//   reply fields of the SentMessage records whose sender is that queue.
// - Order: a queue mutex may be taken before g.lock, never the other way round; no two queue
//   mutexes are ever held together.
#pragma once

#include <platform/casefold.h>
#include <platform/window.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform_window {

enum class Kind { Custom, Dialog, Button, Edit, Static, Combo };

struct MessageQueue;

// A message sent to another thread's window; the sender waits until done.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::shared_ptr<MessageQueue> sender; // null: nobody waits for the result
    LRESULT result = 0;                   // guarded by sender->mutex
    bool done = false;                    // guarded by sender->mutex
};

struct MessageQueue {
    DWORD threadId = 0;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<SentMessage>> sent; // guarded by mutex
    std::deque<MSG> posted;                        // guarded by mutex
    bool quitPosted = false;                       // guarded by mutex
    int quitCode = 0;                              // guarded by mutex
    bool closed = false;                           // guarded by mutex: the thread has ended
    HWND focus = nullptr;                          // guarded by g.lock
    UINT modifiers = 0;                            // owner thread only: keys held during input
};

struct ListEntry {
    std::u16string text;
    LPARAM data = 0;
};

// Every field is guarded by g.lock.
struct Window {
    HWND handle = nullptr;
    std::shared_ptr<MessageQueue> queue; // of the owner thread
    Kind kind = Kind::Custom;
    std::u16string className;
    WNDPROC proc = nullptr;
    HINSTANCE hInstance = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr; // child windows
    HWND owner = nullptr;  // top-level windows
    std::vector<HWND> children;
    int id = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::u16string text;
    LONG_PTR userData = 0;
    std::vector<unsigned char> extra;
    bool destroying = false;

    // Dialogs.
    DLGPROC dlgProc = nullptr;
    LONG_PTR msgResult = 0;
    LONG_PTR dlgUser = 0;
    bool ended = false;
    INT_PTR endResult = 0;
    HWND focusSave = nullptr;
    int defId = IDOK;
    std::u16string fontName;
    WORD pointSize = 0;

    // Buttons.
    UINT check = BST_UNCHECKED;
    bool pushed = false;

    // Edits: the selection runs from anchor to caret.
    UINT limit = 30000;
    DWORD anchor = 0;
    DWORD caret = 0;
    bool modified = false;

    // Combo boxes.
    std::vector<ListEntry> items;
    int curSel = CB_ERR;
    bool dropped = false;
};

struct WindowClass {
    std::u16string name;
    ATOM atom = 0;
    Kind kind = Kind::Custom;
    WNDPROC proc = nullptr;
    int cbWndExtra = 0;
    HINSTANCE hInstance = nullptr;
};

struct Globals {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> table;
    std::uintptr_t nextHandle = 0x10010;
    std::unordered_map<DWORD, std::weak_ptr<MessageQueue>> queues;
    std::vector<WindowClass> classes;           // registered classes (built-in ones are fixed)
    std::vector<std::u16string> windowMessages; // RegisterWindowMessageW names
};
// Never destroyed, so threads ending during process exit still find it.
Globals& G();

// Looks a handle up; caller holds g.lock. Null for unknown or destroyed handles.
Window* FindLocked(HWND hwnd);
std::shared_ptr<Window> Find(HWND hwnd);

// The calling thread's queue, created on first use.
std::shared_ptr<MessageQueue> CurrentQueue();
bool OwnedByCurrentThread(HWND hwnd);

// Calls the window's procedure on the calling thread (which must own it); 0 when it is gone.
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Sends WM_COMMAND with the control's id and the code to the control's parent.
void NotifyParent(HWND control, WORD code);
// Focus change on the calling thread, with WM_KILLFOCUS and WM_SETFOCUS; returns the previous focus.
HWND SetFocusInternal(HWND hwnd);
// True when the window or one of its ancestors is being focused; caller holds g.lock.
bool IsSelfOrDescendantLocked(HWND ancestor, HWND hwnd);
// True when the window and all its ancestors are enabled and visible (a user can reach it).
bool UserCanReach(HWND hwnd);

// The siblings in the group of a control (a WS_GROUP control starts a group), in order;
// caller holds g.lock.
std::vector<HWND> GroupMembersLocked(HWND control);

// Built-in class procedures.
LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ComboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The user's pick of a combo box entry (index checked by the caller).
void ComboUserSelect(HWND hwnd, int index);
// Dialog manager handling of a key pressed on target inside dialog; true when consumed.
bool DialogKeyDown(HWND dialog, HWND target, UINT vk);
// Puts the focus on a control as the dialog manager does (edits get all their text selected).
void DialogFocusControl(HWND control);

// Input requests carried to the owner thread as private messages of the reserved system range;
// they never reach a window procedure.
constexpr UINT kInputFirst = 0x03F0;
constexpr UINT kInputFocus = 0x03F0;
constexpr UINT kInputClick = 0x03F1;
constexpr UINT kInputType = 0x03F2;
constexpr UINT kInputReplace = 0x03F3;
constexpr UINT kInputSelect = 0x03F4;
constexpr UINT kInputKey = 0x03F5;
constexpr UINT kInputLast = 0x03F5;
LRESULT HandleInputMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The character a key produces in WM_CHAR, or 0.
WCHAR TranslateKey(UINT vk, UINT modifiers);

// Class names, atom names and list searches ignore case (<platform/casefold.h>); sorted
// lists order by the lower-case forms.
using platform::CompareNoCase;
using platform::EqualNoCase;
std::u16string TextOf(LPCWSTR text);
// WM_GETTEXT semantics: copies at most cch - 1 characters and a terminator; returns the count.
LRESULT CopyText(const std::u16string& text, WPARAM cch, LPARAM buffer);

// Runs the body of an exported function: nothing is thrown out of the runtime; an exception
// (memory exhausted) gives the failure value with ERROR_NOT_ENOUGH_MEMORY.
void SetOutOfMemory() noexcept;
template <class R, class F>
R Safe(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        SetOutOfMemory();
        return failure;
    }
}

} // namespace platform_window
