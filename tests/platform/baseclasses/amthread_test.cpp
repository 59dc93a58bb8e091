// CAMThread: the request/answer handshake between senders and the worker.
#include <baseclasses/amthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kQuit = 0;

// Answers every request r with r + 1000 until asked to quit; counts the requests it saw.
class CEchoThread : public CAMThread {
public:
    ~CEchoThread() override {
        if (ThreadExists()) {
            CallWorker(kQuit);
        }
        Close();
    }
    std::atomic<int> m_requests{0};

protected:
    DWORD ThreadProc() override {
        for (;;) {
            const DWORD r = GetRequest();
            ++m_requests;
            if (r == kQuit) {
                Reply(S_OK);
                return 7;
            }
            Reply(r + 1000);
        }
    }
};

TEST(CAMThreadTest, CallWorkerReturnsTheWorkersReply) {
    CEchoThread thread;
    EXPECT_FALSE(thread.ThreadExists());
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), thread.CallWorker(5)); // no thread yet

    ASSERT_TRUE(thread.Create());
    EXPECT_TRUE(thread.ThreadExists());
    EXPECT_FALSE(thread.Create()); // one thread at a time
    EXPECT_EQ(1005u, thread.CallWorker(5));
    EXPECT_EQ(1006u, thread.CallWorker(6));

    EXPECT_EQ(static_cast<DWORD>(S_OK), thread.CallWorker(kQuit));
    thread.Close();
    EXPECT_FALSE(thread.ThreadExists());
    EXPECT_EQ(3, thread.m_requests.load());

    // A closed thread can be created anew.
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(1001u, thread.CallWorker(1));
}

// Several senders at once: the access lock serialises them, so each gets its own answer.
TEST(CAMThreadTest, ConcurrentSendersEachGetTheirOwnAnswer) {
    CEchoThread thread;
    ASSERT_TRUE(thread.Create());
    constexpr int kSenders = 4;
    constexpr int kCalls = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 1; i <= kCalls; ++i) {
                const DWORD request = static_cast<DWORD>(s * 10000 + i);
                if (thread.CallWorker(request) != request + 1000) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : senders) {
        t.join();
    }
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(kSenders * kCalls, thread.m_requests.load());
}

// A worker that watches its request handle next to a stop event of its own, looks at a
// request without taking it (CheckRequest, GetRequestParam), and answers it.
class CWaitingThread : public CAMThread {
public:
    CAMEvent m_stop{TRUE};
    CAMEvent m_sawRequest;
    CAMEvent m_mayReply;
    DWORD m_checked = 0;

protected:
    DWORD ThreadProc() override {
        const HANDLE handles[2] = {m_stop, GetRequestHandle()};
        for (;;) {
            const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            if (wait != WAIT_OBJECT_0 + 1) {
                return 0;
            }
            DWORD param = 0;
            if (!CheckRequest(&param) || !CheckRequest(nullptr)) { // looking does not consume
                return 1;
            }
            m_checked = param;
            m_sawRequest.Set();
            m_mayReply.Wait();
            Reply(GetRequestParam() * 2);
        }
    }
};

TEST(CAMThreadTest, WorkerCanWaitOnTheRequestHandleAndPeekAtRequests) {
    CWaitingThread thread;
    ASSERT_TRUE(thread.Create());
    DWORD answer = 0;
    std::thread sender([&] { answer = thread.CallWorker(21); });
    ASSERT_TRUE(thread.m_sawRequest.Wait());
    EXPECT_EQ(21u, thread.m_checked);
    thread.m_mayReply.Set();
    sender.join();
    EXPECT_EQ(42u, answer);
    // The request event was reset by the reply: the worker waits again until stopped.
    thread.m_stop.Set();
    thread.Close();
    EXPECT_FALSE(thread.ThreadExists());
}

// A worker that ends without answering: the sender gets E_FAIL instead of waiting forever.
class CVanishingThread : public CAMThread {
protected:
    DWORD ThreadProc() override {
        GetRequest();
        return 3;
    }
};

// A worker that answers its last request and ends at once: the sender always gets the answer,
// and no answer is left over for the next worker's first request.
TEST(CAMThreadTest, AnAnswerPostedJustBeforeTheWorkerEndsIsNeverLost) {
    CEchoThread thread;
    int lost = 0;
    int stale = 0;
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(thread.Create());
        if (thread.CallWorker(kQuit) != static_cast<DWORD>(S_OK)) ++lost;
        thread.Close();
        ASSERT_TRUE(thread.Create());
        if (thread.CallWorker(5) != 1005u) ++stale;
        if (thread.CallWorker(kQuit) != static_cast<DWORD>(S_OK)) ++lost;
        thread.Close();
    }
    EXPECT_EQ(0, lost);
    EXPECT_EQ(0, stale);
}

TEST(CAMThreadTest, CallWorkerFailsWhenTheThreadEndsWithoutAnswering) {
    CVanishingThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), thread.CallWorker(9));
    EXPECT_TRUE(thread.ThreadExists()); // ended, but its handle is kept until Close
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), thread.CallWorker(10));
    thread.Close();
    EXPECT_FALSE(thread.ThreadExists());
}

} // namespace
