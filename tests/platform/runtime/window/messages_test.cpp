// Message queues: sending across threads (delivered on the owner thread while the sender
// waits and keeps serving its own windows), posting, retrieval order and filters, quit and
// thread messages, and what a thread's end does to its windows. Threads synchronise through
// the message calls themselves and through futures; nothing sleeps.
#include "window_test_util.h"

#include <platform/kernel.h>
#include <platform/window.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace window_test;

namespace {

constexpr UINT kAsk = WM_USER + 1;     // answers wParam * 2, noting the thread
constexpr UINT kAskBack = WM_USER + 2; // sends kAsk to the window in lParam and adds 1
constexpr UINT kRecord = WM_USER + 3;  // appends wParam to the log
constexpr UINT kSignal = WM_USER + 4;  // fulfils the promise in lParam

// The window procedure fills this in and the tests read it. The log has no lock, so a test reads
// it on the owner thread or after joining that thread. The thread id is atomic because kAsk may
// run on another thread than the one checking it, and 0 means kAsk has not run.
struct Probe {
    std::vector<std::string> log; // touched only on the owner thread
    std::atomic<DWORD> thread{0};
};
// Set before the class is registered and cleared after it is unregistered, so the procedure has a
// probe for as long as windows of the class can exist.
Probe* g_probe = nullptr;

LRESULT ProbeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kAsk:
        g_probe->thread = GetCurrentThreadId();
        return static_cast<LRESULT>(wParam * 2);
    case kAskBack:
        // Runs while the first sender is still blocked in its own SendMessageW. If that sender did
        // not serve incoming sends during the wait, both threads would hang here.
        return SendMessageW(reinterpret_cast<HWND>(lParam), kAsk, wParam, 0) + 1;
    case kRecord:
        g_probe->log.push_back(std::to_string(wParam));
        return 0;
    case kSignal:
        // The promise belongs to the sending test and must still be alive on delivery. It can be
        // fulfilled once only, as a second set_value throws.
        reinterpret_cast<std::promise<void>*>(lParam)->set_value();
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_probe = &probe;
        WNDCLASSW cls{};
        cls.lpfnWndProc = ProbeProc;
        cls.lpszClassName = u"Probe";
        ASSERT_NE(0, RegisterClassW(&cls));
    }
    // The order matters: a class cannot be unregistered while windows of it exist, so the UI
    // thread's windows and then this thread's go first.
    void TearDown() override {
        ui.Stop();
        for (HWND h : mine)
            DestroyWindow(h);
        EXPECT_TRUE(UnregisterClassW(u"Probe", nullptr));
        g_probe = nullptr;
    }
    // The window belongs to whichever thread calls this, so the place of the call decides where
    // its messages are delivered.
    static HWND MakeProbe() {
        return CreateWindowExW(0, u"Probe", u"probe", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    }
    Probe probe;
    UiThread ui;
    // Only windows created on the test thread belong here, since TearDown destroys them from that
    // thread and DestroyWindow refuses other threads' windows.
    std::vector<HWND> mine;
};

TEST_F(MessagesTest, SendToAnotherThreadsWindowRunsOnItsThreadWhileTheSenderWaits) {
    HWND remote = nullptr;
    // The handle comes out through the captured variable, and the callback itself returns null
    // because there is no dialog to report.
    ui.Start([&] {
        remote = MakeProbe();
        return static_cast<HWND>(nullptr);
    });
    ASSERT_NE(nullptr, remote);
    EXPECT_EQ(ui.ThreadId(), GetWindowThreadProcessId(remote, nullptr));

    EXPECT_EQ(42, SendMessageW(remote, kAsk, 21, 0)) << "the answer comes back to the sender";
    EXPECT_EQ(ui.ThreadId(), probe.thread.load()) << "delivered on the owner thread";

    // The remote procedure sends back to a window of this thread: the waiting sender serves it.
    HWND local = MakeProbe();
    mine.push_back(local);
    // The remote thread sends 5 back to the local window, which answers 10, and the remote adds 1
    // to make 11. The inner kAsk overwrites the recorded thread id with this thread's.
    EXPECT_EQ(11, SendMessageW(remote, kAskBack, 5, reinterpret_cast<LPARAM>(local)));
    EXPECT_EQ(GetCurrentThreadId(), probe.thread.load());

    // Text and state calls work across threads as well.
    EXPECT_TRUE(SetWindowTextW(remote, u"renamed"));
    EXPECT_EQ(u"renamed", TextOf(remote));
    EXPECT_FALSE(DestroyWindow(remote)) << "only the owner destroys a window";
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

TEST_F(MessagesTest, AThreadsEndDestroysItsWindows) {
    HWND remote = nullptr;
    std::thread owner([&] { remote = MakeProbe(); });
    owner.join();
    ASSERT_NE(nullptr, remote);
    EXPECT_FALSE(IsWindow(remote));
    // Clears the error left by earlier calls, so the code checked below can only come from the
    // send.
    SetLastError(0);
    EXPECT_EQ(0, SendMessageW(remote, kAsk, 1, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
}

TEST_F(MessagesTest, AThreadsEndAnswersTheSendersStillWaitingForIt) {
    // The owner learns that the send is queued from a notification the waiting sender serves,
    // then ends without ever retrieving its messages.
    HWND local = MakeProbe();
    mine.push_back(local);
    HWND remote = nullptr;
    std::promise<void> created, queued;
    auto createdF = created.get_future();
    auto queuedF = queued.get_future();
    std::thread owner([&] {
        remote = MakeProbe();
        created.set_value();
        // A notification does not wait for the receiver, so the owner can go on to block on the
        // future. The test thread handles it only inside its SendMessageW below, because waiting
        // on a future serves no messages.
        SendNotifyMessageW(local, kSignal, 0, reinterpret_cast<LPARAM>(&queued));
        queuedF.wait();
    });
    createdF.wait();
    // A delivered kAsk would have answered 42, so 0 shows that the procedure did not supply the
    // result.
    EXPECT_EQ(0, SendMessageW(remote, kAsk, 21, 0)) << "answered by the thread's end, not by the window";
    owner.join();
    EXPECT_FALSE(IsWindow(remote));
    EXPECT_EQ(0u, probe.thread.load()) << "the window procedure never ran";
}

TEST_F(MessagesTest, SendNotifyReturnsAtOnceAndIsDeliveredWhenTheOwnerPumps) {
    HWND remote = nullptr;
    std::promise<void> created, notified;
    auto createdF = created.get_future();
    auto notifiedF = notified.get_future();
    std::thread owner([&] {
        remote = MakeProbe();
        created.set_value();
        notifiedF.wait(); // not pumping until the sender has returned
        MSG msg;
        // The sent message runs the procedure inside this call and is not handed back in msg, so
        // no dispatch is needed.
        PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); // delivers the sent message
        DestroyWindow(remote);
    });
    createdF.wait();
    EXPECT_TRUE(SendNotifyMessageW(remote, kRecord, 7, 0));
    // Reached only once the notification call has returned. Had that call waited for delivery, the
    // owner would never have started pumping and the test would hang.
    notified.set_value();
    owner.join();
    EXPECT_EQ(std::vector<std::string>{"7"}, probe.log);
}

TEST_F(MessagesTest, SentMessagesComeBeforePostedOnesWhichKeepTheirOrder) {
    HWND w = MakeProbe();
    HWND other = MakeProbe();
    mine = {w, other};
    MSG msg;
    // Empties the queue of anything window creation left behind, so the checks below see only the
    // messages posted here.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
    for (WPARAM i = 1; i <= 3; ++i)
        ASSERT_TRUE(PostMessageW(w, kRecord, i, 0));
    ASSERT_TRUE(PostMessageW(other, kRecord, 9, 0));
    ASSERT_TRUE(PostMessageW(nullptr, kRecord, 8, 0)) << "null posts to the thread";
    EXPECT_TRUE(probe.log.empty()) << "posting does not deliver";

    // Peeking without removing leaves the message first in line; filters pick by window and range.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(1u, msg.wParam);
    // Takes 9 out from behind 1, 2 and 3, which stay queued in their order.
    ASSERT_TRUE(PeekMessageW(&msg, other, 0, 0, PM_REMOVE));
    EXPECT_EQ(9u, msg.wParam);
    // A window handle of -1 matches only messages posted to the thread with no window, here the 8.
    ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(8u, msg.wParam);
    EXPECT_EQ(nullptr, msg.hwnd);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER + 10, WM_USER + 20, PM_REMOVE));

    std::vector<WPARAM> order;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        order.push_back(msg.wParam);
        DispatchMessageW(&msg);
    }
    EXPECT_EQ((std::vector<WPARAM>{1, 2, 3}), order);
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), probe.log);

    // A quit request comes after the posted messages and ends GetMessageW.
    PostQuitMessage(3);
    // Posted after the quit request yet retrieved before it, because WM_QUIT is produced only when
    // no posted messages remain.
    PostMessageW(w, kRecord, 4, 0);
    ASSERT_EQ(TRUE, GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(4u, msg.wParam);
    ASSERT_EQ(FALSE, GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), msg.message);
    EXPECT_EQ(3u, msg.wParam);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "the quit request is taken once";

    // Bad arguments.
    EXPECT_EQ(-1, GetMessageW(nullptr, nullptr, 0, 0));
    // An invalid window gives -1, which is not FALSE, so a loop that tests only for nonzero would
    // keep running on the error.
    EXPECT_EQ(-1, GetMessageW(&msg, reinterpret_cast<HWND>(0x4444), 0, 0));
    EXPECT_FALSE(PeekMessageW(nullptr, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(0, DispatchMessageW(nullptr));
}

TEST_F(MessagesTest, ThreadMessagesReachThreadsWithAQueueOnly) {
    std::promise<DWORD> started;
    auto startedF = started.get_future();
    std::promise<std::vector<WPARAM>> received;
    auto receivedF = received.get_future();
    std::thread owner([&] {
        MSG msg;
        // Must come before the id is published, since posting to a thread that has no queue fails.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // creates the queue
        started.set_value(GetCurrentThreadId());
        std::vector<WPARAM> got;
        // Stops on 0 for WM_QUIT and also on -1 for an error.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            got.push_back(msg.wParam);
        got.push_back(msg.wParam); // the quit code
        received.set_value(got);
    });
    DWORD id = startedF.get();
    EXPECT_TRUE(PostThreadMessageW(id, kRecord, 1, 0));
    EXPECT_TRUE(PostThreadMessageW(id, kRecord, 2, 0));
    EXPECT_TRUE(PostThreadMessageW(id, WM_QUIT, 5, 0));
    EXPECT_EQ((std::vector<WPARAM>{1, 2, 5}), receivedF.get());
    owner.join();
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(id, kRecord, 3, 0)) << "the thread has ended";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_THREAD_ID), GetLastError());
}

TEST_F(MessagesTest, WaitMessageReturnsWhenSomethingArrives) {
    std::promise<DWORD> started;
    auto startedF = started.get_future();
    std::thread owner([&] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        started.set_value(GetCurrentThreadId());
        // The post may land before or after this call starts. Either way it counts as new input,
        // because the peek above ran before the id was handed out.
        WaitMessage();
        EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(6u, msg.wParam);
    });
    EXPECT_TRUE(PostThreadMessageW(startedF.get(), kRecord, 6, 0));
    owner.join();
}

TEST(CrossThreadInput, IsCarriedOutOnTheThreadThatOwnsTheDialog) {
    static const PLATFORM_DIALOG_ITEM items[] = {
        {1, WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 0, 0, 40, 10, u"Check"},
        {2, WC_EDITW, WS_TABSTOP, 0, 0, 20, 40, 12, nullptr},
    };
    static const PLATFORM_DIALOG_TEMPLATE tmpl = {1, WS_POPUP | WS_VISIBLE, 0, 0, 0, 60, 40, nullptr, nullptr, 0, items,
                                                  2};
    // Declared before the UI thread object so that it is destroyed after it, as the dialog
    // procedure holds its address.
    Recorder recorder;
    UiThread ui;
    ui.Start([&] {
        return CreateDialogIndirectParamW(nullptr, &tmpl, nullptr, RecordingProc, reinterpret_cast<LPARAM>(&recorder));
    });
    HWND dialog = ui.Dialog();
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(PlatformInputClick(GetDlgItem(dialog, 1)));
    EXPECT_EQ(ui.ThreadId(), recorder.threadId);
    EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dialog, 1));
    ASSERT_TRUE(PlatformInputType(GetDlgItem(dialog, 2), u"ab"));
    ASSERT_TRUE(PlatformInputKey(dialog, VK_TAB, 0));
    EXPECT_EQ(u"ab", TextOf(GetDlgItem(dialog, 2)));
    // Typing gives one EN_UPDATE and EN_CHANGE pair per character, so "ab" gives two. The Tab key
    // then moves the focus off the edit, which adds EN_KILLFOCUS.
    EXPECT_EQ((std::vector<std::string>{"COMMAND 1 BN_CLICKED", "COMMAND 2 EN_SETFOCUS", "COMMAND 2 EN_UPDATE",
                                        "COMMAND 2 EN_CHANGE", "COMMAND 2 EN_UPDATE", "COMMAND 2 EN_CHANGE",
                                        "COMMAND 2 EN_KILLFOCUS"}),
              recorder.With("COMMAND"));
    // GetFocus reports only the calling thread's focus, so it is null here even though a control
    // in the dialog has it.
    EXPECT_EQ(nullptr, GetFocus()) << "the focus is the owner thread's";
    ui.Stop();
    EXPECT_FALSE(IsWindow(dialog));
}

} // namespace
