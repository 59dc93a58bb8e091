// A thread that owns windows, as the thread of a property frame does: it pumps its messages
// and runs tasks posted to it in order with everything else posted to that thread.
#pragma once

#include <platform/window.h>

#include <functional>
#include <future>
#include <thread>

namespace proppage_test {

class UiThread {
public:
    UiThread();
    ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    // Queues the task behind the messages already posted to the thread; the future is ready
    // once it has run.
    std::future<void> Post(std::function<void()> task);
    // Post, then wait until the task has run.
    void Run(std::function<void()> task) { Post(std::move(task)).get(); }
    DWORD ThreadId() const { return m_dwThreadId; }

private:
    std::thread m_thread;
    DWORD m_dwThreadId = 0;
    HWND m_hTaskWindow = nullptr; // owned by the thread; receives the tasks
};

} // namespace proppage_test
