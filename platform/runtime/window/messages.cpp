// Per-thread message queues: sending within and across threads, posting, retrieving and
// dispatching messages.
#include "window/windowimpl.h"

#include <platform/kernel.h>

#include <chrono>

namespace platform_window {

// The first caller builds the object, and the language makes concurrent first calls wait for it,
// so no start-up step is needed.
Globals& G() {
    static Globals* globals = new Globals;
    return *globals;
}

// The plain pointer is good only while g.lock stays held, because another thread may erase the
// table entry afterwards.
Window* FindLocked(HWND hwnd) {
    auto& table = G().table;
    auto it = table.find(reinterpret_cast<std::uintptr_t>(hwnd));
    return it == table.end() ? nullptr : it->second.get();
}

// Takes g.lock itself, and a std::mutex is not recursive, so a caller holding that lock must use
// FindLocked. The result keeps the object alive after its removal from the table, but its fields
// still need the lock.
std::shared_ptr<Window> Find(HWND hwnd) {
    std::lock_guard lock(G().lock);
    auto& table = G().table;
    auto it = table.find(reinterpret_cast<std::uintptr_t>(hwnd));
    return it == table.end() ? nullptr : it->second;
}

namespace {

// Writes the result before done, both under the mutex SendMessageW waits on, so the waiter can
// neither miss the wake-up nor read a half-written answer. Messages from SendNotifyMessageW have
// no sender and end at the first line.
void Reply(SentMessage& sent, LRESULT result) {
    if (!sent.sender) return;
    {
        std::lock_guard lock(sent.sender->mutex);
        sent.result = result;
        sent.done = true;
    }
    sent.sender->wake.notify_all();
}

// Ends a thread's queue: waiting senders get 0, the thread's windows vanish without messages.
void CloseQueue(const std::shared_ptr<MessageQueue>& queue) {
    // The list is moved out first because Reply locks the sender's mutex, and two queue mutexes
    // are never held together.
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
        std::lock_guard lock(queue->mutex);
        // Senders and posters test this flag under the same mutex. They either got in before and
        // are answered or dropped here, or they see it set and fail.
        queue->closed = true;
        pending.swap(queue->sent);
        queue->posted.clear();
    }
    for (auto& sent : pending)
        Reply(*sent, 0);

    std::vector<std::shared_ptr<Window>> gone; // released after the lock
    std::lock_guard lock(G().lock);
    auto& g = G();
    auto it = g.queues.find(queue->threadId);
    // The entry goes only if it still refers to this very queue; one registered by another queue
    // under the same id stays.
    if (it != g.queues.end() && it->second.lock() == queue) g.queues.erase(it);
    queue->focus = nullptr;
    for (auto w = g.table.begin(); w != g.table.end();) {
        if (w->second->queue == queue) {
            gone.push_back(w->second);
            w = g.table.erase(w);
        } else {
            ++w;
        }
    }
    // A second pass, when all windows of the thread have left the table, so FindLocked finds only
    // parents that belong to other threads.
    for (auto& w : gone) {
        if (Window* parent = FindLocked(w->parent)) std::erase(parent->children, w->handle);
        w->queue.reset();
    }
}

// As a thread_local object its destructor runs when the thread ends, and that is what closes the
// queue. A thread that never needed a queue has a null pointer here and skips it.
struct QueueHolder {
    std::shared_ptr<MessageQueue> queue;
    ~QueueHolder() {
        if (queue) CloseQueue(queue);
    }
};
thread_local QueueHolder t_queue;

// Cut to 32 bits, the value wraps after 2^32 ms, about 49.7 days, so only unsigned differences
// between two times mean anything.
DWORD NowMs() {
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The copied shared_ptr keeps the queue usable after the lock is released, even if the window or
// its thread ends meanwhile.
std::shared_ptr<MessageQueue> QueueOf(HWND hwnd) {
    std::lock_guard lock(G().lock);
    Window* w = FindLocked(hwnd);
    return w ? w->queue : nullptr;
}

// Delivers one message sent by another thread and answers its sender.
void DeliverSent(const std::shared_ptr<SentMessage>& sent) {
    LRESULT result = 0;
    // Ownership is tested again because the window may have been destroyed since the message was
    // queued. The sender then still gets an answer, 0, instead of waiting on.
    if (OwnedByCurrentThread(sent->hwnd)) result = CallWindow(sent->hwnd, sent->message, sent->wParam, sent->lParam);
    Reply(*sent, result);
}

// Delivers every message waiting in the sent list; the lock is released around each delivery.
void DeliverSentLocked(MessageQueue& queue, std::unique_lock<std::mutex>& lock) {
    while (!queue.sent.empty()) {
        auto sent = queue.sent.front();
        // Removed before delivery, because the window procedure may itself enter a message
        // function on this thread and walk the same list; otherwise the message would run twice.
        queue.sent.pop_front();
        lock.unlock();
        DeliverSent(sent);
        lock.lock();
    }
}

bool MatchesFilter(const MSG& msg, HWND hwnd, UINT first, UINT last) {
    // Zero for both ends means no range. With 0x0100 and 0x0109, message 0x0102 passes and 0x0200
    // does not.
    if (first != 0 || last != 0) {
        if (msg.message < first || msg.message > last) return false;
    }
    if (hwnd == nullptr) return true;
    // The value -1 picks messages that have no window, such as those from PostThreadMessageW.
    if (hwnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return msg.hwnd == nullptr;
    if (msg.hwnd == hwnd) return true;
    // Taken while the queue mutex is held, which is the allowed order. A message whose window has
    // been destroyed matches no ancestor, since its lookup fails.
    std::lock_guard lock(G().lock);
    return msg.hwnd != nullptr && IsSelfOrDescendantLocked(hwnd, msg.hwnd);
}

// Takes (or copies) the first posted message that passes the filter; queue.mutex held.
bool TakePostedLocked(MessageQueue& queue, MSG* out, HWND hwnd, UINT first, UINT last, bool remove) {
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!MatchesFilter(*it, hwnd, first, last)) continue;
        *out = *it;
        if (remove) queue.posted.erase(it);
        return true;
    }
    // Quit is a flag, not a list entry, so it surfaces only when no posted message passes the
    // filter. The window filter does not apply to it but the range does: WM_QUIT is 0x0012, so a
    // range of 0x0100 to 0x0109 holds it back.
    if (queue.quitPosted && (first == 0 && last == 0 ? true : (WM_QUIT >= first && WM_QUIT <= last))) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, NowMs(), {}};
        if (remove) queue.quitPosted = false;
        return true;
    }
    return false;
}

bool Post(const std::shared_ptr<MessageQueue>& queue, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    {
        std::lock_guard lock(queue->mutex);
        // Tested in the same lock hold as the push, so nothing can be added after CloseQueue has
        // emptied the list.
        if (queue->closed) return false;
        queue->posted.push_back(MSG{hwnd, message, wParam, lParam, NowMs(), {}});
    }
    queue->wake.notify_all();
    return true;
}

bool ValidFilterWindow(HWND hwnd) {
    return hwnd == nullptr || hwnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) || Find(hwnd) != nullptr;
}

} // namespace

std::shared_ptr<MessageQueue> CurrentQueue() {
    // The holder belongs to this thread, so reading it needs no lock. The global map keeps only a
    // weak reference, and a thread can be reached by PostThreadMessageW only once this has run on
    // it.
    if (!t_queue.queue) {
        auto queue = std::make_shared<MessageQueue>();
        queue->threadId = GetCurrentThreadId();
        std::lock_guard lock(G().lock);
        G().queues[queue->threadId] = queue;
        t_queue.queue = queue;
    }
    return t_queue.queue;
}

bool OwnedByCurrentThread(HWND hwnd) {
    auto queue = QueueOf(hwnd);
    // The null test matters: an unknown window and a thread without a queue both give null, and
    // comparing them alone would report ownership. Reading the holder directly also avoids
    // creating a queue just to ask.
    return queue && queue == t_queue.queue;
}

LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard lock(G().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return 0;
        // The procedure is copied out and called without the lock, since it will call back into
        // functions that take g.lock. Replacing it during a call affects the next call only.
        proc = w->proc;
    }
    // Input requests are diverted before the procedure is considered, so a subclassed window does
    // not see them.
    if (message >= kInputFirst && message <= kInputLast) return HandleInputMessage(hwnd, message, wParam, lParam);
    if (!proc) return 0;
    try {
        return proc(hwnd, message, wParam, lParam);
    } catch (...) {
        return 0; // a window procedure's exception stops here
    }
}

} // namespace platform_window

using namespace platform_window;

PLATFORM_API LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return Safe<LRESULT>(0, [&]() -> LRESULT {
        auto self = CurrentQueue();
        auto target = QueueOf(hWnd);
        if (!target) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A send within the thread is a direct call and runs ahead of whatever already waits in
        // the queue.
        if (target == self) return CallWindow(hWnd, Msg, wParam, lParam);

        auto sent = std::make_shared<SentMessage>();
        sent->hwnd = hWnd;
        sent->message = Msg;
        sent->wParam = wParam;
        sent->lParam = lParam;
        // Naming this queue as sender makes Reply set the answer under its mutex and wake it.
        sent->sender = self;
        {
            // The block ends before the own mutex is locked below, so the two are never held
            // together.
            std::lock_guard lock(target->mutex);
            if (target->closed) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            target->sent.push_back(sent);
        }
        target->wake.notify_all();

        // Wait for the answer, delivering what other threads send to this thread meanwhile.
        std::unique_lock lock(self->mutex);
        // Delivering while waiting lets two threads send to each other without deadlock: if A
        // waits for B and B sends to A, A handles that message here and B goes on. The wake signal
        // also fires for posted messages, so done is tested on each round; posted messages stay
        // queued.
        while (!sent->done) {
            if (!self->sent.empty()) {
                DeliverSentLocked(*self, lock);
                continue;
            }
            self->wake.wait(lock);
        }
        return sent->result;
    });
}

PLATFORM_API BOOL SendNotifyMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        auto self = CurrentQueue();
        auto target = QueueOf(hWnd);
        if (!target) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (target == self) {
            CallWindow(hWnd, Msg, wParam, lParam);
            return TRUE;
        }
        // The sender stays null, so no one waits for the result. TRUE means queued, not handled,
        // and memory that the parameters point to must outlive this call.
        auto sent = std::make_shared<SentMessage>();
        sent->hwnd = hWnd;
        sent->message = Msg;
        sent->wParam = wParam;
        sent->lParam = lParam;
        {
            std::lock_guard lock(target->mutex);
            if (target->closed) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            target->sent.push_back(sent);
        }
        target->wake.notify_all();
        return TRUE;
    });
}

PLATFORM_API BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        // Without a window the message goes to the caller's own queue; DispatchMessageW later
        // ignores it, so the message loop has to handle it itself.
        std::shared_ptr<MessageQueue> target = hWnd == nullptr ? CurrentQueue() : QueueOf(hWnd);
        if (!target || !Post(target, hWnd, Msg, wParam, lParam)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        return TRUE;
    });
}

PLATFORM_API BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        std::shared_ptr<MessageQueue> target;
        {
            std::lock_guard lock(G().lock);
            auto it = G().queues.find(idThread);
            // The weak reference is turned into a strong one under g.lock, but Post runs after the
            // block, because a queue mutex must not be taken while g.lock is held.
            if (it != G().queues.end()) target = it->second.lock();
        }
        if (!target || !Post(target, nullptr, Msg, wParam, lParam)) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        return TRUE;
    });
}

PLATFORM_API void PostQuitMessage(int nExitCode) {
    Safe<int>(0, [&]() -> int {
        auto self = CurrentQueue();
        {
            std::lock_guard lock(self->mutex);
            // Calling this twice before the quit is retrieved yields one WM_QUIT, with the later
            // code.
            self->quitPosted = true;
            self->quitCode = nExitCode;
        }
        self->wake.notify_all();
        return 0;
    });
}

PLATFORM_API BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    return Safe<BOOL>(-1, [&]() -> BOOL {
        if (!lpMsg) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        if (!ValidFilterWindow(hWnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        auto self = CurrentQueue();
        std::unique_lock lock(self->mutex);
        for (;;) {
            if (!self->sent.empty()) {
                DeliverSentLocked(*self, lock);
                continue;
            }
            if (TakePostedLocked(*self, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
                // The failure value -1 is nonzero too, so a loop that tests only for nonzero keeps
                // running on an invalid window. A WM_QUIT posted as an ordinary message also ends
                // with FALSE.
                return lpMsg->message == WM_QUIT ? FALSE : TRUE;
            }
            // Both lists were checked in this same lock hold, so a message added afterwards is
            // sure to wake the wait.
            self->wake.wait(lock);
        }
    });
}

PLATFORM_API BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        if (!lpMsg) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (!ValidFilterWindow(hWnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        auto self = CurrentQueue();
        std::unique_lock lock(self->mutex);
        // Peeking runs the waiting sent messages even when it then reports nothing, so window
        // procedures may be called from here.
        DeliverSentLocked(*self, lock);
        return TakePostedLocked(*self, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0)
                   ? TRUE
                   : FALSE;
    });
}

PLATFORM_API BOOL WaitMessage() {
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        auto self = CurrentQueue();
        std::unique_lock lock(self->mutex);
        for (;;) {
            if (!self->sent.empty()) {
                DeliverSentLocked(*self, lock);
                return TRUE;
            }
            // Messages left in place by an earlier peek count as well, so the wait returns at once
            // while they remain. TRUE does not promise a posted message, as delivering a sent one
            // also ends the wait.
            if (!self->posted.empty() || self->quitPosted) return TRUE;
            self->wake.wait(lock);
        }
    });
}

namespace {

// The character a key produces, or 0.
WCHAR CharOfKey(UINT vk, UINT modifiers) {
    // With Control held no key gives a character, so key combinations arrive only as WM_KEYDOWN.
    if (modifiers & PLATFORM_INPUT_CONTROL) return 0;
    switch (vk) {
    case VK_BACK:
    case VK_TAB:
    case VK_RETURN:
    case VK_ESCAPE:
    case VK_SPACE:
        return static_cast<WCHAR>(vk);
    default:
        break;
    }
    if (vk >= '0' && vk <= '9') return static_cast<WCHAR>(vk);
    if (vk >= 'A' && vk <= 'Z') {
        // Letter key codes equal the capitals: 0x43 gives 'C' with Shift and 0x63, 'c', without.
        // Digits above ignore Shift.
        return static_cast<WCHAR>((modifiers & PLATFORM_INPUT_SHIFT) ? vk : vk - 'A' + 'a');
    }
    return 0;
}

} // namespace

namespace platform_window {
WCHAR TranslateKey(UINT vk, UINT modifiers) { return CharOfKey(vk, modifiers); }
} // namespace platform_window

PLATFORM_API BOOL TranslateMessage(const MSG* lpMsg) {
    return Safe<BOOL>(FALSE, [&]() -> BOOL {
        if (!lpMsg || lpMsg->message != WM_KEYDOWN) return FALSE;
        // Uses the modifiers as they are now, not as they were when the key message was posted.
        // The WM_CHAR goes to the end of the posted list, behind messages already waiting.
        WCHAR ch = CharOfKey(static_cast<UINT>(lpMsg->wParam), CurrentQueue()->modifiers);
        if (!ch) return FALSE;
        return PostMessageW(lpMsg->hwnd, WM_CHAR, ch, lpMsg->lParam);
    });
}

PLATFORM_API LRESULT DispatchMessageW(const MSG* lpMsg) {
    return Safe<LRESULT>(0, [&]() -> LRESULT {
        if (!lpMsg || !lpMsg->hwnd) return 0;
        // The window may have been destroyed after its message was retrieved; the error code tells
        // that case from a window of another thread.
        if (!OwnedByCurrentThread(lpMsg->hwnd)) {
            SetLastError(IsWindow(lpMsg->hwnd) ? ERROR_WINDOW_OF_OTHER_THREAD : ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        return CallWindow(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
    });
}

PLATFORM_API SHORT GetKeyState(int nVirtKey) {
    return Safe<SHORT>(0, [&]() -> SHORT {
        UINT modifiers = CurrentQueue()->modifiers;
        bool down = (nVirtKey == VK_SHIFT && (modifiers & PLATFORM_INPUT_SHIFT)) ||
                    (nVirtKey == VK_CONTROL && (modifiers & PLATFORM_INPUT_CONTROL));
        // The top bit makes the SHORT negative, so callers can test for a value below 0. Keys
        // other than Shift and Control read as up, and the toggle bit is not reported.
        return down ? static_cast<SHORT>(0x8000) : static_cast<SHORT>(0);
    });
}
