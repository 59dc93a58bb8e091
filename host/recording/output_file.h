// A file being written, or standard output, whose every failure becomes a RecordingError
// naming the file and the system's reason; and the replacement of a small file in one step.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace kst::recording {

class OutputFile {
public:
    OutputFile() = default;
    // Creates (or truncates) the file; "-" is standard output, which is never closed.
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;

    bool IsOpen() const { return m_file != nullptr; }
    const std::string& Path() const { return m_path; }
    void Write(const void* data, std::size_t bytes);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    // Hands everything written to the system.
    void Flush();
    void Close();
    // Closes without reporting (after a failure).
    void Abandon() noexcept;

private:
    std::string m_path;
    std::FILE* m_file = nullptr;
    bool m_standardOutput = false;
};

// Replaces `path` with `text` through a temporary file and a rename, so that a reader sees the
// old or the new text, never a mix.
void ReplaceFile(const std::string& path, const std::string& text);

// Sends every later write through the descriptor to an anonymous scratch file instead, while
// it stays open for its owner to close: after a failed write, a library that finishes its file on
// closing (headers, index) must not change what its last flush left readable, and its close
// must still succeed (a failed close can leave the library's own state broken).
void DiscardFurtherWrites(int descriptor) noexcept;

// The system's reason for the last failure (strerror of errno).
std::string SystemReason();

} // namespace kst::recording
