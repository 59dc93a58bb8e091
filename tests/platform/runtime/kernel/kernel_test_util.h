// Helpers for the kernel tests: handle ownership, threads running lambdas, text helpers
// and the paths of the test modules.
#pragma once

#include <platform/kernel.h>

#include <wide_text.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kernel_test {

// Closes its handle on destruction, so that a failing assertion does not leak it.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h = nullptr) noexcept : m_h(h) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : m_h(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) {
            if (m_h) CloseHandle(m_h);
            m_h = other.release();
        }
        return *this;
    }
    ~ScopedHandle() {
        if (m_h) CloseHandle(m_h);
    }
    HANDLE get() const noexcept { return m_h; }
    HANDLE release() noexcept {
        HANDLE h = m_h;
        m_h = nullptr;
        return h;
    }
    explicit operator bool() const noexcept { return m_h != nullptr; }

private:
    HANDLE m_h;
};

// Starts a thread that runs body and returns its result as the exit code.
inline HANDLE StartThread(std::function<DWORD()> body, DWORD flags = 0, DWORD* id = nullptr) {
    auto* heap = new std::function<DWORD()>(std::move(body));
    HANDLE h = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* f = static_cast<std::function<DWORD()>*>(p);
            const DWORD result = (*f)();
            delete f;
            return result;
        },
        heap, flags, id);
    if (!h) delete heap;
    return h;
}

// Waits for a thread (bounded generously, so that a broken test fails instead of hanging).
inline void Join(HANDLE thread) { ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 60000)); }

inline std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

#ifndef KST_TEST_BIN_DIR
#define KST_TEST_BIN_DIR "."
#endif
inline std::u16string TestModulePath(const char* fileName) {
    return kst_test::AsciiToWide(std::string(KST_TEST_BIN_DIR) + "/" + fileName);
}
inline constexpr const char* kResourceModule = "libkernel_test_resources.so";
inline constexpr const char* kDependentModule = "libkernel_test_dependent.so";

// Restores the thread's UI language and locale when a test ends.
class ThreadLanguageGuard {
public:
    ThreadLanguageGuard() = default;
    ~ThreadLanguageGuard() {
        SetThreadUILanguage(0);
        SetThreadLocale(LOCALE_USER_DEFAULT);
    }
};

} // namespace kernel_test
