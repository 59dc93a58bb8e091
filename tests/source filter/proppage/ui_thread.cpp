// The window-owning test thread and its task window.
#include "ui_thread.h"

#include <platform/kernel.h>

#include <memory>
#include <utility>

namespace proppage_test {

namespace {

constexpr UINT kTaskMessage = WM_APP + 1;

LRESULT TaskWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == kTaskMessage) {
        // Takes over the task that Post allocated and frees it after the run. An exception from
        // the task is kept in its future and does not leave the window procedure.
        std::unique_ptr<std::packaged_task<void()>> task(reinterpret_cast<std::packaged_task<void()>*>(lParam));
        (*task)();
        return 0;
    }
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

} // namespace

// Returns only when the thread has reported its window and id, so Post and the destructor can rely
// on both.
UiThread::UiThread() {
    std::promise<std::pair<HWND, DWORD>> started;
    auto answer = started.get_future();
    m_thread = std::thread([started = std::move(started)]() mutable {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue
        HWND hTaskWindow = CreateWindowExW(0, WC_STATICW, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        // Replacing the procedure of a predefined class saves registering one for this window.
        SetWindowLongPtrW(hTaskWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TaskWindowProc));
        started.set_value({hTaskWindow, GetCurrentThreadId()});
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // A window can only be destroyed by the thread that created it.
        DestroyWindow(hTaskWindow);
    });
    std::tie(m_hTaskWindow, m_dwThreadId) = answer.get();
}

UiThread::~UiThread() {
    // Tasks already queued run before the quit message ends the loop.
    PostThreadMessageW(m_dwThreadId, WM_QUIT, 0, 0);
    m_thread.join();
}

std::future<void> UiThread::Post(std::function<void()> task) {
    auto* packaged = new std::packaged_task<void()>(std::move(task));
    // Taken before posting, since the thread may run and delete the task at once.
    std::future<void> done = packaged->get_future();
    // A task that cannot be queued is dropped: waiting for it raises std::future_error.
    if (!PostMessageW(m_hTaskWindow, kTaskMessage, 0, reinterpret_cast<LPARAM>(packaged))) delete packaged;
    return done;
}

} // namespace proppage_test
