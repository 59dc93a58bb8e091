// Limits the size of the files the process writes while it lives, as a disk that fills up does:
// writes beyond the limit fail with EFBIG (for every user, the superuser included) instead of
// raising SIGXFSZ. The limit and the signal's handling are put back at the end.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace kst_test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes) {
        m_saved = ::getrlimit(RLIMIT_FSIZE, &m_previous) == 0;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        if (!m_saved) return;
        struct rlimit limit = m_previous;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        if (m_saved) ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit m_previous {};
    bool m_saved = false;
    void (*m_handler)(int) = nullptr;
};

} // namespace kst_test
