// A folder of the test's own in the system's temporary folder (TMPDIR, else /tmp), removed with
// everything in it at the end. Header-only and free of GoogleTest, so that programs outside the
// test suites (the fuzzers' seed writer) take it too.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

namespace kst_test {

class TempFolder {
public:
    // The folder's name starts with `prefix`. Throws std::runtime_error where none can be made
    // (a test reports it as a failure).
    explicit TempFolder(const std::string& prefix = "kst-test") {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder from " + pattern);
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace kst_test
