// Helpers of the settings-store tests: a private store folder per test, file access,
// and forked children synchronised through pipes.
#pragma once

#include <platform/registry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace regtest {

// Points the store at a fresh temporary folder for the test's lifetime.
class TempStore {
public:
    TempStore() {
        if (const char* old = std::getenv("KST_REGISTRY_DIR")) m_old = old;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kst-registry-test-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_folder = pattern;
        setenv("KST_REGISTRY_DIR", m_folder.c_str(), 1);
    }
    ~TempStore() {
        if (m_old) {
            setenv("KST_REGISTRY_DIR", m_old->c_str(), 1);
        } else {
            unsetenv("KST_REGISTRY_DIR");
        }
        std::error_code ec;
        std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_folder, ec);
    }
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    const std::string& Folder() const { return m_folder; }
    std::string File(const char* root = "HKEY_LOCAL_MACHINE") const { return m_folder + "/" + root + ".reg"; }

private:
    std::optional<std::string> m_old;
    std::string m_folder;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces a file the way another process's writer does (new inode, so the store sees it).
inline void WriteFile(const std::string& path, const std::string& bytes) {
    const std::string temp = path + ".test-new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::filesystem::rename(temp, path);
}

// Changes a file's modification time only, so the store parses the same text again.
inline void Touch(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec -= 10;
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

inline std::u16string LastStoreError() {
    std::vector<WCHAR> buffer(RegGetLastStoreErrorW(nullptr, 0));
    RegGetLastStoreErrorW(buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::u16string(buffer.data());
}

inline std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

inline std::vector<BYTE> Bytes(const std::u16string& text, bool terminated = true) {
    std::vector<BYTE> out;
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    if (terminated) out.insert(out.end(), {0, 0});
    return out;
}

inline LSTATUS SetValue(HKEY key, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
    return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// The type and bytes of a value, or the error code of the query.
struct ReadResult {
    LSTATUS status = ERROR_SUCCESS;
    DWORD type = 0;
    std::vector<BYTE> data;
};
inline ReadResult GetValue(HKEY key, const char16_t* name) {
    ReadResult r;
    DWORD size = 0;
    r.status = RegQueryValueExW(key, name, nullptr, &r.type, nullptr, &size);
    if (r.status != ERROR_SUCCESS) return r;
    r.data.resize(size);
    r.status = RegQueryValueExW(key, name, nullptr, &r.type, r.data.data(), &size);
    r.data.resize(size);
    return r;
}

// A created key closed at scope end.
class Key {
public:
    Key() = default;
    Key(HKEY parent, const char16_t* path, REGSAM access = KEY_ALL_ACCESS) {
        status = RegCreateKeyExW(parent, path, 0, nullptr, 0, access, nullptr, &h, &disposition);
    }
    ~Key() {
        if (h) RegCloseKey(h);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    operator HKEY() const { return h; }

    HKEY h = nullptr;
    LSTATUS status = ERROR_SUCCESS;
    DWORD disposition = 0;
};

// A one-way pipe for a forked child and its parent.
class Pipe {
public:
    Pipe() {
        if (pipe(m_fd) != 0) throw std::runtime_error("pipe failed");
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void Send(char c = 'x') {
        while (::write(m_fd[1], &c, 1) != 1) {}
    }
    // The next byte, or 0 when the other side closed the pipe.
    char Receive() {
        char c = 0;
        while (true) {
            const ssize_t n = ::read(m_fd[0], &c, 1);
            if (n == 1) return c;
            if (n == 0 || errno != EINTR) return 0;
        }
    }
    void CloseRead() {
        if (m_fd[0] >= 0) ::close(m_fd[0]);
        m_fd[0] = -1;
    }
    void CloseWrite() {
        if (m_fd[1] >= 0) ::close(m_fd[1]);
        m_fd[1] = -1;
    }

private:
    int m_fd[2] = {-1, -1};
};

// Forks a child that runs body and exits with its result (0 for success).
inline pid_t Fork(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {}
        _exit(code);
    }
    return pid;
}

// Waits for a child; its exit code, or 128 + signal.
inline int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace regtest
